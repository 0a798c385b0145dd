#include "classify/read_cloud.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "geometry/CloudFile.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "classify/error.h"

namespace orla::classify {

namespace {
constexpr std::size_t kHeaderLimit = 1 << 20;  // bytes of header scanned
}

PlyVertexInfo scan_ply_header(const std::string& path) {
  PlyVertexInfo info;
  std::ifstream in(path, std::ios::binary);
  if (!in) return info;
  std::string line;
  std::size_t consumed = 0;
  bool first = true, in_vertex = false;
  bool x = false, y = false, z = false, nx = false, ny = false, nz = false, n2x = false,
       n2y = false, n2z = false;
  while (consumed < kHeaderLimit && std::getline(in, line)) {
    consumed += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      info.is_ply = line == "ply";
      if (!info.is_ply) return info;
      first = false;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "end_header") {
      info.header_complete = true;
      break;
    }
    if (word == "element") {
      std::string name;
      long long count = 0;
      words >> name >> count;
      in_vertex = name == "vertex";
      if (in_vertex) {
        info.has_vertex = true;
        info.vertex_count = count;
      }
    } else if (word == "property" && in_vertex) {
      std::string type, name;
      words >> type;
      if (type == "list") continue;
      words >> name;
      x |= name == "x";
      y |= name == "y";
      z |= name == "z";
      nx |= name == "nx";
      ny |= name == "ny";
      nz |= name == "nz";
      n2x |= name == "normal_x";
      n2y |= name == "normal_y";
      n2z |= name == "normal_z";
    }
  }
  info.has_positions = x && y && z;
  info.has_normals = (nx && ny && nz) || (n2x && n2y && n2z);
  return info;
}

namespace {

// A cloud in XYZ-like text or PCD (geometry/CloudFile.h), named so by its extension.
bool read_other_format(const std::string& path, NormalsMode mode, orla::Geometry& cloud) {
  orla::geometry::CloudFileInfo info;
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
  cloud.colors().clear();
  cloud.colors().shrink_to_fit();
  return info.normals;
}

}  // namespace

bool read_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud, bool verbose) {
  orla::geometry::CloudFormat format;
  if (orla::geometry::format_from_extension(path, format) &&
      format != orla::geometry::CloudFormat::ply)
    return read_other_format(path, mode, cloud);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error(path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error(path + ": is a directory, not a PLY file");
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw Error(path + ": cannot be read");
  }
  const PlyVertexInfo info = scan_ply_header(path);
  if (!info.is_ply) throw Error(path + ": not a PLY file (it does not start with \"ply\")");
  if (info.header_complete && !info.has_vertex) throw Error(path + ": no vertex element");
  if (info.header_complete && !info.has_positions)
    throw Error(path + ": the vertex element has no x, y, z positions");
  if (info.header_complete && mode == NormalsMode::keep && !info.has_normals)
    throw Error(path + ": the file has no normals (nx, ny, nz) and --normals keep was given");

  bool loaded = false;
  try {
    loaded = orla::geometry::PLY::load(path, cloud, false, verbose);
  } catch (const plyio::Error& e) {
    throw Error(e.what());
  } catch (const std::bad_alloc&) {
    throw Error(path + ": not enough memory to read the cloud");
  } catch (const std::exception& e) {
    throw Error(path + ": " + e.what());
  }
  if (!loaded) throw Error(path + ": no vertex element");
  if (cloud.size() == 0) throw Error(path + ": the cloud has no points");
  cloud.colors().clear();
  cloud.colors().shrink_to_fit();
  return cloud.has_normals() && cloud.normals_data().size() == cloud.points_data().size();
}

orla::Geometry to_geometry(const CloudView& view) {
  orla::Geometry cloud;
  if (view.count > std::size_t(std::numeric_limits<int>::max()))
    throw Error("cloud: " + std::to_string(view.count) + " points are more than one run takes");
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
  auto& ref = cloud.ref_index_data();
  auto& swp = cloud.swp_index_data();
  ref.resize(n);
  swp.resize(n);
  for (std::size_t i = 0; i < n; ++i) ref[i] = swp[i] = int(i);
  return cloud;
}

}  // namespace orla::classify
