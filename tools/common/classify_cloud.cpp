/*
 * Reads a PLY cloud for a run and decides whether its normals can be kept. load_cloud checks the
 * path first, then has scan_ply_header look through the text header, so that a wrong file is
 * refused with a plain message before the full reader runs. The loaded points and normals are
 * checked again, because a header only says which properties are declared, not what values they
 * hold. Problems found on the way leave load_cloud as a WorkError.
 */
#include "tools/common/classify_cloud.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "tools/common/classify_network.h"

namespace orla::tools {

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
  // The limit is tested before each line. A header that runs past 1 MiB (1 << 20 bytes) leaves
  // header_complete false, and load_cloud then skips the checks that need a complete header and
  // relies on the loaded cloud.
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
      // The flag drops at the next element, so a property x of a later element is not taken for a
      // position.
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
  // One naming scheme must be complete: nx and ny together with normal_z do not count.
  info.has_normals = (nx && ny && nz) || (n2x && n2y && n2z);
  return info;
}

LoadedCloud load_cloud(const std::string& path, NormalsMode mode, orla::Geometry& cloud,
                       bool verbose) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw WorkError(path + ": " + std::strerror(errno));
  // A directory can open as a stream on Linux, so it is told apart here.
  if (S_ISDIR(st.st_mode)) throw WorkError(path + ": is a directory, not a PLY file");
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw WorkError(path + ": cannot be read");
  }
  const PlyVertexInfo info = scan_ply_header(path);
  if (!info.is_ply) throw WorkError(path + ": not a PLY file (it does not start with \"ply\")");
  if (info.header_complete && !info.has_vertex) throw WorkError(path + ": no vertex element");
  if (info.header_complete && !info.has_positions)
    throw WorkError(path + ": the vertex element has no x, y, z positions");
  if (info.header_complete && mode == NormalsMode::keep && !info.has_normals)
    throw WorkError(path + ": the file has no normals (nx, ny, nz) and --normals keep was given");

  bool loaded = false;
  try {
    loaded = orla::geometry::PLY::load(path, cloud, false, verbose);
  } catch (const plyio::Error& e) {
    throw WorkError(e.what());
  } catch (const std::bad_alloc&) {
    throw WorkError(path + ": not enough memory to read the cloud");
  } catch (const std::exception& e) {
    throw WorkError(path + ": " + e.what());
  }
  if (!loaded) throw WorkError(path + ": no vertex element");
  const int n = cloud.size();
  if (n == 0) throw WorkError(path + ": the cloud has no points");
  for (int i = 0; i < n; ++i)
    if (!cloud.point(i).allFinite())
      throw WorkError(path + ": point " + std::to_string(i) + " has a non-finite coordinate");

  LoadedCloud result;
  result.had_normals = cloud.has_normals() && int(cloud.normals_data().size()) == n;
  // Catches what the header check let through: an incomplete header, or a number of normals other
  // than n.
  if (mode == NormalsMode::keep && !result.had_normals)
    throw WorkError(path + ": the file has no normals (nx, ny, nz) and --normals keep was given");
  // Automatic mode estimates only when normals are missing; keep cannot get here without them.
  result.estimate = mode == NormalsMode::estimate || !result.had_normals;
  if (!result.estimate) {
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3f& nrm = cloud.normal(i);
      // The squared length of a tiny vector underflows: (1e-30, 0, 0) gives 1e-60, which is 0 in
      // float, so it is refused like a zero normal.
      if (!nrm.allFinite() || nrm.squaredNorm() == 0.f)
        throw WorkError(path + ": normal of point " + std::to_string(i) +
                        " is zero or not finite (use --normals estimate)");
    }
  }
  cloud.colors().clear();
  cloud.colors().shrink_to_fit();
  return result;
}

}  // namespace orla::tools
