// PLY load and save of a geometry, on top of the plyio library.
#include "geometry/PLY.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Stuff/AtomicFile.h"
#include "Stuff/Log.h"
#include "plyio/plyio.h"

namespace orla {
namespace geometry {
namespace PLY {

namespace {

using Geometry3 = FullGeometry<float, 3>;

bool has_all(const plyio::Element& e, const char* a, const char* b, const char* c) {
  return e.hasProperty(a) && e.hasProperty(b) && e.hasProperty(c);
}

bool stored_as_floating(const plyio::Element& e, const std::string& name) {
  const plyio::Type t = e.getPropertyInfo(name).type;
  return t == plyio::Type::Float32 || t == plyio::Type::Float64;
}

// One colour channel as 0..1 values: bytes divided by 255, floating values taken as they are.
std::vector<float> read_channel(const plyio::Element& e, const std::string& name) {
  std::vector<float> out;
  if (stored_as_floating(e, name)) return e.getProperty<float>(name);
  const std::vector<unsigned char> bytes = e.getProperty<unsigned char>(name);
  out.resize(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) out[k] = float(bytes[k]) / 255.0f;
  return out;
}

void log_counts(const Geometry3& g, bool verbose, bool with_alpha_line) {
  orla::log("", 3).iff(verbose) << "    points  " << g.size();
  orla::log("", 3).iff(verbose) << "    normals " << g.normals_data().size();
  orla::log("", 3).iff(verbose) << "    colors  " << g.colors_data().size();
  if (with_alpha_line)
    orla::log("", 3).iff(verbose) << "    alpha   " << (g.has_colors() ? "yes" : "no");
  orla::log("", 3).iff(verbose) << "    faces   " << g.faces_data().size();
}

}  // namespace

unsigned char color_byte(float f) {
  const float v = 255.0f * f;
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(double(v));
  // Only the low 8 bits are kept, so reducing modulo 256 first keeps the conversion defined.
  const double m = std::fmod(t, 256.0);
  return static_cast<unsigned char>(static_cast<int>(m < 0 ? m + 256.0 : m) & 0xFF);
}

bool load(const std::filesystem::path& path, Geometry3& geometry, bool, bool verbose) {
  geometry.clear();
  geometry.properties().discard_all();

  plyio::PLYData ply(path.generic_string(), false);
  if (!ply.hasElement("vertex")) return false;
  const plyio::Element& vertex = ply.getElement("vertex");
  (void)vertex.getPropertyNames();

  std::vector<float> x, y, z, nx, ny, nz, red, green, blue, alpha;
  if (has_all(vertex, "x", "y", "z")) {
    x = vertex.getProperty<float>("x");
    y = vertex.getProperty<float>("y");
    z = vertex.getProperty<float>("z");
    geometry.add_property<float>("x");
    geometry.add_property<float>("y");
    geometry.add_property<float>("z");
  }
  const char* normal_names[2][3] = {{"nx", "ny", "nz"}, {"normal_x", "normal_y", "normal_z"}};
  for (const auto& names : normal_names) {
    if (!has_all(vertex, names[0], names[1], names[2])) continue;
    nx = vertex.getProperty<float>(names[0]);
    ny = vertex.getProperty<float>(names[1]);
    nz = vertex.getProperty<float>(names[2]);
    for (const char* name : names) geometry.add_property<float>(name);
    break;
  }
  const bool with_colors = has_all(vertex, "red", "green", "blue");
  bool with_alpha = false;
  if (with_colors) {
    red = read_channel(vertex, "red");
    green = read_channel(vertex, "green");
    blue = read_channel(vertex, "blue");
    geometry.add_property<unsigned char>("red");
    geometry.add_property<unsigned char>("green");
    geometry.add_property<unsigned char>("blue");
    if (vertex.hasProperty("alpha")) {
      alpha = read_channel(vertex, "alpha");
      geometry.add_property<unsigned char>("alpha");
      with_alpha = true;
    }
  }

  const std::size_t n = x.size();
  const bool with_normals = !nx.empty();
  auto& points = geometry.points_data();
  auto& normals = geometry.normals_data();
  auto& colors = geometry.colors_data();
  points.resize(n);
  if (with_normals) normals.resize(n);
  if (with_colors) colors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = Eigen::Vector3f(x[i], y[i], z[i]);
    if (with_normals) normals[i] = Eigen::Vector3f(nx[i], ny[i], nz[i]);
    if (with_colors) colors.emplace_back(red[i], green[i], blue[i], with_alpha ? alpha[i] : 1.0f);
  }
  auto& ref = geometry.ref_index_data();
  auto& swp = geometry.swp_index_data();
  ref.resize(n);
  swp.resize(n);
  for (std::size_t i = 0; i < n; ++i) ref[i] = swp[i] = int(i);

  orla::log("", 3).iff(verbose) << "Loaded from " << path << ":";
  log_counts(geometry, verbose, false);
  return true;
}

bool load(const std::filesystem::path& path, Topology<float, 3>& geometry, bool unused,
          bool verbose) {
  geometry.reset_kdtree();
  return load(path, static_cast<Geometry3&>(geometry), unused, verbose);
}

bool save(const std::filesystem::path& path, const Geometry3& geometry, bool, bool verbose,
          bool binary) {
  const int n = geometry.size();
  const bool with_normals = !geometry.normals_data().empty();
  const bool with_colors = geometry.has_colors();
  if ((with_normals && int(geometry.normals_data().size()) != n) ||
      (with_colors && int(geometry.colors_data().size()) != n)) {
    orla::log("", 1) << "cannot save " << path << ": " << n << " points but "
                     << geometry.normals_data().size() << " normals and "
                     << geometry.colors_data().size() << " colors";
    return false;
  }

  const std::size_t un = std::size_t(n);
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
    vertex.addProperty<float>("nx", nx);
    vertex.addProperty<float>("ny", ny);
    vertex.addProperty<float>("nz", nz);
  }
  if (with_colors) {
    vertex.addProperty<unsigned char>("red", red);
    vertex.addProperty<unsigned char>("green", green);
    vertex.addProperty<unsigned char>("blue", blue);
    vertex.addProperty<unsigned char>("alpha", alpha);
  }
  ply.comments.push_back("Generated by Quillon using ORLA lib");
  const std::string file = path.generic_string();
  try {
    orla::ReplacingFile out(file);
    try {
      ply.write(out.out(), binary ? plyio::DataFormat::Binary : plyio::DataFormat::ASCII, file);
    } catch (const plyio::Error&) {
      out.check();  // a failed write says why in the system's words
      throw;
    }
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
