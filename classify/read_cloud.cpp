/*
 * Turns a file or an array in memory into a Geometry whose float coordinates keep their precision.
 * read_cloud picks a reader by the file's extension, lets a PLY header be checked before its data
 * is loaded, and turns the failures it catches into Error with a message for the user. Positions
 * are centred once: in double by the PLY reader when an axis is stored as double, otherwise
 * afterwards by centre_float_cloud. The subtracted centre leaves through Placement, which a caller
 * needs to get back the file's coordinates. to_geometry skips files and centring and copies the
 * caller's arrays.
 */
#include "classify/read_cloud.h"

#include <cmath>
#include <filesystem>

#include <limits>
#include <new>

#include "geometry/CloudFile.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "plyio/reader.h"
#include "classify/error.h"

namespace orla::classify {

namespace {

// Refuses a file whose header lacks what a classification needs, before its data is read.
void check_vertex_header(const plyio::Reader& reader, const std::string& path, NormalsMode mode) {
  const plyio::Element* vertex = reader.findElement("vertex");
  if (!vertex) throw Error(path + ": no vertex element");
  if (!vertex->hasProperty("x") || !vertex->hasProperty("y") || !vertex->hasProperty("z"))
    throw Error(path + ": the vertex element has no x, y, z positions");
  // A triple counts only when it is complete in one spelling: nx, ny with normal_z is taken as no
  // normals. Missing normals are an error only with keep; in other modes the load goes on.
  const bool normals =
      (vertex->hasProperty("nx") && vertex->hasProperty("ny") && vertex->hasProperty("nz")) ||
      (vertex->hasProperty("normal_x") && vertex->hasProperty("normal_y") &&
       vertex->hasProperty("normal_z"));
  if (mode == NormalsMode::keep && !normals)
    throw Error(path + ": the file has no normals (nx, ny, nz) and --normals keep was given");
}

}  // namespace

namespace {

// A cloud in XYZ-like text or PCD (geometry/CloudFile.h), named so by its extension.
bool read_other_format(const std::string& path, NormalsMode mode, orla::Geometry& cloud) {
  orla::geometry::CloudFileInfo info;
  // Both failures become Error, so callers of read_cloud handle one type; the bad_alloc message
  // has to be given the path here.
  try {
    info = orla::geometry::load_cloud(path, cloud);
  } catch (const orla::geometry::CloudFileError& e) {
    throw Error(e.what());
  } catch (const std::bad_alloc&) {
    throw Error(path + ": not enough memory to read the cloud");
  }
  if (info.points == 0) throw Error(path + ": the cloud has no points");
  if (mode == NormalsMode::keep && !info.normals)
    throw Error(path + ": the file has no normals and --normals keep was given");
  // Colours of the file play no part in a classification; clear alone would keep their memory
  // allocated, hence the shrink_to_fit.
  cloud.colors().clear();
  cloud.colors().shrink_to_fit();
  return info.normals;
}

// For a file named like a mesh (STL, OBJ, OFF) that is not a PLY file: how to make a cloud of it.
std::string mesh_hint(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Only ASCII letters are lowered, so "PART.STL" matches whatever the locale is.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The empty result lets callers append the hint to any message without a test.
  if (ext != ".stl" && ext != ".obj" && ext != ".off") return {};
  return " (a mesh is classified through a sampling of its surface: orla-synth mesh " + path +
         " OUT --points N)";
}

// Centres a cloud read with float positions as Placement says (an exact float subtraction).
Placement centre_float_cloud(orla::Geometry& cloud) {
  Placement placement;
  // The inverted start (lo infinite, hi minus infinity) makes the first finite point set both
  // bounds. When no point is finite they stay infinite, and the isfinite tests below then keep the
  // centre at 0.
  Eigen::Vector3f lo = Eigen::Vector3f::Constant(std::numeric_limits<float>::infinity());
  Eigen::Vector3f hi = -lo;
  for (const auto& p : cloud.points_data()) {
    if (!p.allFinite()) continue;  // refused or dropped when the input is prepared
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  Eigen::Vector3f c = Eigen::Vector3f::Zero();
  // Each axis is decided alone. A range of 5000000 to 5000100 gives the centre 5000000 and leaves
  // 0 to 100; a range of 1 to 3 fails 3 <= 2 and is left as it is. The factor 2 is the condition
  // under which subtracting two floats has no rounding error, so loosening it would lose the exact
  // way back. Negative ranges mirror this with hi, and a range that touches or crosses 0 meets
  // neither test.
  for (int d = 0; d < 3; ++d) {
    if (lo[d] > 0.f && std::isfinite(hi[d]) && hi[d] <= 2.f * lo[d]) c[d] = lo[d];
    if (hi[d] < 0.f && std::isfinite(lo[d]) && lo[d] >= 2.f * hi[d]) c[d] = hi[d];
  }
  placement.centre = c.cast<double>();
  if (!c.isZero())
    for (auto& p : cloud.points_data()) p -= c;
  return placement;
}

}  // namespace

bool read_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud, bool verbose,
                Placement* placement) {
  // Reset first, so that a call that throws does not leave the placement of an earlier cloud
  // behind.
  if (placement) *placement = Placement();
  orla::geometry::CloudFormat format;
  // Only a recognised extension of another format leaves the PLY path; a name with an unknown
  // extension, or with none, is tried as PLY.
  if (orla::geometry::format_from_extension(path, format) &&
      format != orla::geometry::CloudFormat::ply) {
    const bool had_normals = read_other_format(path, mode, cloud);
    const Placement where = centre_float_cloud(cloud);
    if (placement) *placement = where;
    return had_normals;
  }
  orla::geometry::PLY::LoadOptions options;
  options.verbose = verbose;
  // Double positions are centred by the reader, in double, before they become float; whether
  // the file has them is known once its header is read, which is before the reader looks at
  // `centre`.
  std::size_t faces = 0;
  // This runs inside PLY::load and writes to `options` and `faces` of this function, which are
  // read again after the load. The Error thrown by check_vertex_header passes through the loader
  // to the catch clauses below.
  options.check_header = [&](const plyio::Reader& reader) {
    check_vertex_header(reader, path, mode);
    if (const plyio::Element* face = reader.findElement("face")) faces = face->count;
    const plyio::Element* vertex = reader.findElement("vertex");
    if (vertex == nullptr) return;
    // One axis stored as double is enough to have the whole cloud centred in double.
    for (const plyio::Property& p : vertex->properties())
      if ((p.name == "x" || p.name == "y" || p.name == "z") && p.type == plyio::Type::Float64)
        options.centre = true;
  };
  orla::geometry::PLY::LoadInfo load_info;
  bool loaded = false;
  try {
    // The order of the clauses matters: an Error from the header check already names the file and
    // passes unchanged, where the last clause could prefix the path again. The mesh hint is added
    // only to reading failures, since a mesh file of another format ends there.
    loaded = orla::geometry::PLY::load(path, cloud, options, &load_info);
  } catch (const Error&) {
    throw;
  } catch (const plyio::Error& e) {
    throw Error(e.what() + mesh_hint(path));
  } catch (const std::bad_alloc&) {
    throw Error(path + ": not enough memory to read the cloud");
  } catch (const std::exception& e) {
    throw Error(path + ": " + e.what() + mesh_hint(path));
  }
  if (!loaded) throw Error(path + ": no vertex element");
  if (cloud.size() == 0) throw Error(path + ": the cloud has no points");
  cloud.colors().clear();
  cloud.colors().shrink_to_fit();
  // Exactly one of the two centrings applies; doing both would lose the first offset. `faces` is
  // set after them because centre_float_cloud returns a fresh Placement that would overwrite it.
  Placement where;
  if (options.centre) {
    where.centre = load_info.offset;
    where.double_positions = true;
  } else {
    where = centre_float_cloud(cloud);
  }
  where.faces = faces;
  if (placement) *placement = where;
  // A partial set of normals counts as none, so true means that normals can be indexed like
  // points.
  return cloud.has_normals() && cloud.normals_data().size() == cloud.points_data().size();
}

std::string describe_mesh(const std::string& name, std::size_t faces, std::size_t vertices) {
  if (faces == 0) return {};
  return name + ": a mesh of " + std::to_string(faces) + (faces == 1 ? " face" : " faces") +
         ": its " + std::to_string(vertices) +
         " vertices are classified as points, but a mesh's vertices need not sample its surface"
         " (a CAD mesh has none inside its faces); orla-synth mesh " +
         name + " OUT --points N samples the surface evenly";
}

orla::Geometry to_geometry(const CloudView& view) {
  orla::Geometry cloud;
  // Points are numbered with int in the index arrays below, so a larger count could not be
  // represented.
  if (view.count > std::size_t(std::numeric_limits<int>::max()))
    throw Error("cloud: " + std::to_string(view.count) + " points are more than one run takes");
  // A null pointer is accepted for an empty view, which gives an empty cloud.
  if (view.count > 0 && !view.points) throw Error("cloud: no coordinates given");
  const std::size_t n = view.count;
  auto& points = cloud.points_data();
  points.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    points[i] = Eigen::Map<const Eigen::Vector3f>(view.points + 3 * i);
  if (view.normals) {
    auto& normals = cloud.normals_data();
    normals.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      normals[i] = Eigen::Map<const Eigen::Vector3f>(view.normals + 3 * i);
  }
  // Both index arrays start as the identity, entry i holding i, and must have as many entries as
  // there are points.
  auto& ref = cloud.ref_index_data();
  auto& swp = cloud.swp_index_data();
  ref.resize(n);
  swp.resize(n);
  for (std::size_t i = 0; i < n; ++i) ref[i] = swp[i] = int(i);
  return cloud;
}

}  // namespace orla::classify
