// PLY load and save of a geometry, on top of the plyio library.
#include "geometry/PLY.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "Stuff/AtomicFile.h"
#include "Stuff/Log.h"
#include "plyio/convert.h"
#include "plyio/plyio.h"

namespace orla {
namespace geometry {
namespace PLY {

namespace {

using Geometry3 = FullGeometry<float, 3>;

// A triple counts only when complete: a file with nx and ny but no nz is read as having no
// normals, and the same goes for positions and colours.
bool has_all(const plyio::Element& e, const char* a, const char* b, const char* c) {
  return e.hasProperty(a) && e.hasProperty(b) && e.hasProperty(c);
}

// Decides how a colour channel is read in load: floating columns are taken as they are, the others
// are requested as bytes and divided by 255.
bool stored_as_floating(const plyio::Element& e, const std::string& name) {
  const plyio::Type t = e.getPropertyInfo(name).type;
  return t == plyio::Type::Float32 || t == plyio::Type::Float64;
}

// A position less the offset as float, with the range check of a double-to-float conversion.
struct PositionRounding {
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  // Set at the first refused value of each axis; index and value mean something only for an axis
  // whose flag is true.
  bool failed[3] = {false, false, false};
  std::size_t index[3] = {0, 0, 0};
  double value[3] = {0, 0, 0};

  // Subtracts in double before narrowing, so the small digits of large coordinates survive:
  // 500000.123 less 500000 gives about 0.123, while the nearest float to 500000.123 itself is
  // 500000.125. A value out of range is recorded and replaced by 0 instead of thrown, so the
  // caller must call throw_first once the rows are done.
  float round(int axis, double v, std::size_t row) {
    const double d = v - offset[axis];
    // The test comes before the cast because converting an out-of-range double to float is
    // undefined. NaN and infinite differences are not refused and reach the cloud as they are.
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) {
      if (!failed[axis]) {
        failed[axis] = true;
        index[axis] = row;
        value[axis] = v;
      }
      return 0.0f;
    }
    return static_cast<float>(d);
  }

  // The first refusal, x before y before z (the order in which they were always checked).
  void throw_first(const std::string& file, const plyio::Element& vertex) const {
    static const char* names[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
      if (!failed[axis]) continue;
      std::string problem = plyio::detail::conversionProblem<double, float>(
          "vertex", names[axis], index[axis], value[axis],
          vertex.getPropertyInfo(names[axis]).type);
      // The recorded value is the one in the file, which may itself fit a float; the suffix
      // explains why it was refused after the subtraction.
      if (offset != Eigen::Vector3d::Zero()) {
        problem += " once the offset " + plyio::detail::valueText(offset[axis]) + " is subtracted";
      }
      throw plyio::ConversionError(file, problem);
    }
  }
};

void log_counts(const Geometry3& g, bool verbose, bool with_alpha_line) {
  orla::log("", 3).iff(verbose) << "    points  " << g.size();
  orla::log("", 3).iff(verbose) << "    normals " << g.normals_data().size();
  orla::log("", 3).iff(verbose) << "    colors  " << g.colors_data().size();
  if (with_alpha_line)
    orla::log("", 3).iff(verbose) << "    alpha   " << (g.has_colors() ? "yes" : "no");
  orla::log("", 3).iff(verbose) << "    faces   " << g.faces_data().size();
}

}  // namespace

// Truncates and wraps modulo 256, without clamping: 1.0 gives 255, 0.5 gives 127 (from 127.5),
// 1.01 gives 1 (257.55 becomes 257) and -0.01 gives 254 (-2.55 becomes -2). NaN, infinities and
// products that overflow give 0.
unsigned char color_byte(float f) {
  const float v = 255.0f * f;
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(double(v));
  // Only the low 8 bits are kept, so reducing modulo 256 first keeps the conversion defined.
  const double m = std::fmod(t, 256.0);
  // fmod keeps the sign of its first argument, so a negative remainder is moved up by 256 to land
  // in 0 to 255.
  return static_cast<unsigned char>(static_cast<int>(m < 0 ? m + 256.0 : m) & 0xFF);
}

// Returns false when the file has no vertex element, and true otherwise, even if that element has
// no complete x y z and the cloud stays empty. Errors leave as exceptions, with the geometry
// emptied.
bool load(const std::filesystem::path& path, Geometry3& geometry, const LoadOptions& options,
          LoadInfo* info) {
  geometry.clear();
  geometry.properties().discard_all();
  try {
    const std::string file = path.generic_string();
    plyio::Reader reader(file, options.limits);
    // Runs before any row is read, so the caller can refuse a file on its header alone by
    // throwing; the handler below then cleans up as for any other error.
    if (options.check_header) options.check_header(reader);
    const plyio::Element* declared = reader.findElement("vertex");
    if (declared == nullptr) {
      reader.finish();  // the whole file is checked all the same
      return false;
    }
    while (reader.next() != declared) reader.skipElement();
    const plyio::Element& vertex = *declared;

    // What is read from the vertex element, in the order the columns are registered.
    const bool with_positions = has_all(vertex, "x", "y", "z");
    // Positions are requested as doubles when the caller wants them, when a centre must be
    // computed or when an offset is subtracted. Otherwise the reader converts to float itself, and
    // a value it refuses arrives as a ConversionError, not through PositionRounding.
    const bool wide =
        options.positions != nullptr || options.centre || options.offset != Eigen::Vector3d::Zero();
    // The index of a request is the index of its column in each block. Positions, when present,
    // take 0 to 2, and the other groups remember where they start: with x y z, normals and
    // colours, normal_column is 3 and color_column is 6. Inserting a request between these groups
    // shifts what follows.
    std::vector<plyio::Request> requests;
    const plyio::Type position_type = wide ? plyio::Type::Float64 : plyio::Type::Float32;
    if (with_positions) {
      for (const char* name : {"x", "y", "z"}) {
        requests.push_back({name, position_type});
        geometry.add_property<float>(name);
      }
    }
    // Both spellings are accepted; the first complete triple wins, so a file holding both has its
    // nx ny nz read.
    const char* normal_names[2][3] = {{"nx", "ny", "nz"}, {"normal_x", "normal_y", "normal_z"}};
    std::size_t normal_column = 0;
    bool with_normals = false;
    for (const auto& names : normal_names) {
      if (!has_all(vertex, names[0], names[1], names[2])) continue;
      normal_column = requests.size();
      for (const char* name : names) {
        requests.push_back({name, plyio::Type::Float32});
        geometry.add_property<float>(name);
      }
      with_normals = true;
      break;
    }
    const bool with_colors = has_all(vertex, "red", "green", "blue");
    const bool with_alpha = with_colors && vertex.hasProperty("alpha");
    const std::size_t color_column = requests.size();
    // Kept per channel, since a file may store some channels as bytes and others as floats.
    bool color_bytes[4] = {false, false, false, false};
    if (with_colors) {
      const char* names[4] = {"red", "green", "blue", "alpha"};
      for (int k = 0; k < (with_alpha ? 4 : 3); ++k) {
        color_bytes[k] = !stored_as_floating(vertex, names[k]);
        requests.push_back({names[k], color_bytes[k] ? plyio::Type::UInt8 : plyio::Type::Float32});
      }
      for (int k = 0; k < (with_alpha ? 4 : 3); ++k) geometry.add_property<unsigned char>(names[k]);
    }
    // Without positions the cloud has no points (the other values are still read and checked).
    const bool with_points = with_positions;

    auto& points = geometry.points_data();
    auto& normals = geometry.normals_data();
    auto& colors = geometry.colors_data();
    std::vector<Eigen::Vector3d> own_positions;
    // Null when there is only an offset to subtract: each block is then rounded directly and no
    // double copy of the cloud is kept.
    std::vector<Eigen::Vector3d>* wide_positions =
        options.positions != nullptr ? options.positions
                                     : (options.centre ? &own_positions : nullptr);
    if (wide_positions) wide_positions->clear();
    // With a known file size the count is checked against it: allocate once. Otherwise (a pipe)
    // the arrays grow with the rows actually read.
    const bool sized = reader.dataBytes() >= 0;
    // Resizes every array in use together, so a point, its normal and its colour share one index.
    // Without positions it does nothing and all of them stay empty.
    auto size_to = [&](std::size_t n) {
      if (!with_points) return;
      points.resize(n);
      if (with_normals) normals.resize(n);
      if (with_colors) colors.resize(n);
      if (wide_positions) wide_positions->resize(n);
    };
    if (sized) size_to(vertex.count);

    PositionRounding rounding;
    // A requested centre takes precedence over options.offset; it stays zero here because it is
    // known only after the last row.
    rounding.offset = options.centre ? Eigen::Vector3d::Zero() : options.offset;
    std::optional<plyio::ConversionError> refused;
    try {
      reader.read(requests, [&](const plyio::Block& b) {
        // The columns were still requested, so their values are read and converted although
        // nothing is stored.
        if (!with_points) return;
        const std::size_t first = b.firstRow, n = b.rows;
        // For a source of unknown size, the arrays grow to the end of this block before it is
        // written.
        if (!sized) size_to(first + n);
        if (wide) {
          // The type asked of column() has to match the one requested above: double here, float in
          // the other branch.
          const double* x = b.column<double>(0);
          const double* y = b.column<double>(1);
          const double* z = b.column<double>(2);
          if (wide_positions) {
            for (std::size_t i = 0; i < n; ++i)
              (*wide_positions)[first + i] = Eigen::Vector3d(x[i], y[i], z[i]);
          }
          // With a centre, the floats must wait for the pass after the read, since the offset
          // depends on the whole cloud.
          if (!options.centre) {
            for (std::size_t i = 0; i < n; ++i) {
              points[first + i] = Eigen::Vector3f(rounding.round(0, x[i], first + i),
                                                  rounding.round(1, y[i], first + i),
                                                  rounding.round(2, z[i], first + i));
            }
          }
        } else {
          const float* x = b.column<float>(0);
          const float* y = b.column<float>(1);
          const float* z = b.column<float>(2);
          for (std::size_t i = 0; i < n; ++i) points[first + i] = Eigen::Vector3f(x[i], y[i], z[i]);
        }
        if (with_normals) {
          const float* x = b.column<float>(normal_column);
          const float* y = b.column<float>(normal_column + 1);
          const float* z = b.column<float>(normal_column + 2);
          for (std::size_t i = 0; i < n; ++i)
            normals[first + i] = Eigen::Vector3f(x[i], y[i], z[i]);
        }
        if (with_colors) {
          // Colours are gathered channel by channel in runs of at most 256 rows, then interleaved.
          // A block of 600 rows takes runs of 256, 256 and 88, so the buffer has a fixed size
          // whatever the block size.
          float channel[4][256];
          for (std::size_t done = 0; done < n; done += 256) {
            const std::size_t m = std::min<std::size_t>(256, n - done);
            for (int k = 0; k < 4; ++k) {
              if (k == 3 && !with_alpha) {
                // Without an alpha column the points are opaque. This test comes first because no
                // column was requested for channel 3, and reading one would go past the requests.
                std::fill(channel[3], channel[3] + m, 1.0f);
              } else if (color_bytes[k]) {
                const unsigned char* c = b.column<unsigned char>(color_column + k) + done;
                for (std::size_t i = 0; i < m; ++i) channel[k][i] = float(c[i]) / 255.0f;
              } else {
                // Floating channels are copied without scaling or clamping, so values outside 0 to
                // 1 are kept.
                const float* c = b.column<float>(color_column + k) + done;
                std::copy(c, c + m, channel[k]);
              }
            }
            for (std::size_t i = 0; i < m; ++i) {
              colors[first + done + i] =
                  Eigen::Vector4f(channel[0][i], channel[1][i], channel[2][i], channel[3][i]);
            }
          }
        }
      });
    } catch (const plyio::ConversionError& e) {
      refused = e;  // reported once the rest of the file is known to be well-formed
    }
    // Comes before the conversion errors are thrown: a malformed file is reported as such even if
    // one of its values was also refused.
    reader.finish();

    Eigen::Vector3d offset = rounding.offset;
    if (options.centre && with_points) {
      // The centre is the middle of the bounding box, not the mean: x values 0, 1 and 10 give 5.
      // Points with a NaN or infinite coordinate are left out, as they would spoil the box for all
      // the others.
      Eigen::AlignedBox3d box;
      for (const Eigen::Vector3d& p : *wide_positions) {
        if (p.allFinite()) box.extend(p);
      }
      // With no finite point the box is empty and has no usable centre, so the offset is zero. The
      // explicit Vector3d conversions give both branches the same type.
      offset =
          box.isEmpty() ? Eigen::Vector3d(Eigen::Vector3d::Zero()) : Eigen::Vector3d(box.center());
      // Must be set before the loop, because round() subtracts it and throw_first() quotes it.
      rounding.offset = offset;
      for (std::size_t i = 0; i < wide_positions->size(); ++i) {
        const Eigen::Vector3d& p = (*wide_positions)[i];
        points[i] = Eigen::Vector3f(rounding.round(0, p.x(), i), rounding.round(1, p.y(), i),
                                    rounding.round(2, p.z(), i));
      }
    }
    // Refusals recorded while rounding positions are thrown before the one held back from the
    // reader.
    if (with_positions) rounding.throw_first(file, vertex);
    if (refused) throw *refused;

    const std::size_t n = points.size();
    auto& ref = geometry.ref_index_data();
    auto& swp = geometry.swp_index_data();
    ref.resize(n);
    swp.resize(n);
    // Both index arrays start as the identity: point i is row i of the vertex element.
    for (std::size_t i = 0; i < n; ++i) ref[i] = swp[i] = int(i);
    // Filled once nothing is left to refuse, so a failed load leaves the caller's info untouched.
    // The offset is the one really subtracted, meaning the computed centre when one was requested.
    if (info) {
      info->offset = offset;
      info->position_type =
          with_positions ? vertex.getPropertyInfo("x").type : plyio::Type::Float32;
      info->format = reader.format();
    }
  } catch (...) {
    geometry.clear();
    geometry.properties().discard_all();
    // The caller's doubles are dropped too, so a partly read cloud does not outlive the error.
    if (options.positions) options.positions->clear();
    throw;
  }

  orla::log("", 3).iff(options.verbose) << "Loaded from " << path << ":";
  log_counts(geometry, options.verbose, false);
  return true;
}

// The first flag is ignored; everything but verbose keeps the LoadOptions defaults.
bool load(const std::filesystem::path& path, Geometry3& geometry, bool, bool verbose) {
  LoadOptions options;
  options.verbose = verbose;
  return load(path, geometry, options);
}

bool load(const std::filesystem::path& path, Topology<float, 3>& geometry,
          const LoadOptions& options, LoadInfo* info) {
  // The old points are dropped, so they are not put back in insertion order first.
  geometry.clear();
  // Has to follow clear(), so that it finds no points left to reorder.
  geometry.reset_kdtree();
  // The cast selects the Geometry3 overload; without it this function would call itself forever.
  return load(path, static_cast<Geometry3&>(geometry), options, info);
}

bool load(const std::filesystem::path& path, Topology<float, 3>& geometry, bool unused,
          bool verbose) {
  geometry.clear();
  geometry.reset_kdtree();
  return load(path, static_cast<Geometry3&>(geometry), unused, verbose);
}

// Returns false only when the normals or colours do not match the points in number, before the
// file is opened; a failure to write throws plyio::Error. The first flag is ignored.
bool save(const std::filesystem::path& path, const Geometry3& geometry, bool, bool verbose,
          bool binary) {
  const int n = geometry.size();
  const bool with_normals = !geometry.normals_data().empty();
  const bool with_colors = geometry.has_colors();
  // The loop below reads a normal and a colour for each point, so unequal counts would index past
  // the end of the shorter array.
  if ((with_normals && int(geometry.normals_data().size()) != n) ||
      (with_colors && int(geometry.colors_data().size()) != n)) {
    orla::log("", 1) << "cannot save " << path << ": " << n << " points but "
                     << geometry.normals_data().size() << " normals and "
                     << geometry.colors_data().size() << " colors";
    return false;
  }

  const std::size_t un = std::size_t(n);
  // One array per property, since plyio takes whole columns; those of absent normals or colours
  // stay empty and are not added.
  std::vector<float> x(un), y(un), z(un), nx, ny, nz;
  std::vector<unsigned char> red, green, blue, alpha;
  if (with_normals) {
    nx.resize(un);
    ny.resize(un);
    nz.resize(un);
  }
  if (with_colors) {
    red.resize(un);
    green.resize(un);
    blue.resize(un);
    alpha.resize(un);
  }
  for (int i = 0; i < n; ++i) {
    const std::size_t k = std::size_t(i);
    const Eigen::Vector3f& p = geometry.vertex(i);
    x[k] = p.x();
    y[k] = p.y();
    z[k] = p.z();
    if (with_normals) {
      const Eigen::Vector3f& q = geometry.normal(i);
      nx[k] = q.x();
      ny[k] = q.y();
      nz[k] = q.z();
    }
    if (with_colors) {
      const Eigen::Vector4f& c = geometry.color(i);
      red[k] = color_byte(c[0]);
      green[k] = color_byte(c[1]);
      blue[k] = color_byte(c[2]);
      alpha[k] = color_byte(c[3]);
    }
  }

  plyio::PLYData ply;
  ply.addElement("vertex", un);
  plyio::Element& vertex = ply.getElement("vertex");
  vertex.addProperty<float>("x", x);
  vertex.addProperty<float>("y", y);
  vertex.addProperty<float>("z", z);
  if (with_normals) {
    // These are the names load() tries first, so saved normals are found again.
    vertex.addProperty<float>("nx", nx);
    vertex.addProperty<float>("ny", ny);
    vertex.addProperty<float>("nz", nz);
  }
  if (with_colors) {
    vertex.addProperty<unsigned char>("red", red);
    vertex.addProperty<unsigned char>("green", green);
    vertex.addProperty<unsigned char>("blue", blue);
    // Alpha is written whenever there are colours, even if every point is opaque (1.0 becomes
    // 255).
    vertex.addProperty<unsigned char>("alpha", alpha);
  }
  ply.comments.push_back("Generated by Quillon using ORLA lib");
  const std::string file = path.generic_string();
  try {
    // Opening, checking and committing stay inside the outer try, so a FileError from any of them
    // is turned into a plyio::Error and callers handle one type.
    orla::ReplacingFile out(file);
    try {
      ply.write(out.out(), binary ? plyio::DataFormat::Binary : plyio::DataFormat::ASCII, file);
    } catch (const plyio::Error&) {
      out.check();  // a failed write says why in the system's words
      // Reached when check() has nothing to report: the error then came from plyio itself and goes
      // on unchanged.
      throw;
    }
    // An exception from write() skips this call, so an incomplete output is not committed.
    out.commit();
  } catch (const orla::FileError& e) {
    throw plyio::Error(e.path(), "cannot write the file: " + e.cause());
  }

  orla::log("", 3).iff(verbose) << "Saved to " << path << ":";
  log_counts(geometry, verbose, true);
  return true;
}

}  // namespace PLY
}  // namespace geometry
}  // namespace orla
