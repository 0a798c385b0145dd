// Picking the reader of a cloud file: see geometry/CloudFile.h.
#include "geometry/CloudFile.h"

#include <new>
#include <string>

#include "geometry/PLY.h"
#include "geometry/cloud_input.h"
#include "plyio/plyio.h"

namespace orla {
namespace geometry {

namespace {

// Brings the failures of the PLY reader into the one error type of this module: a plyio::Error
// keeps its file and problem, while exhausted memory and a false result get a message of their
// own. The info is filled only after a successful load.
CloudFileInfo load_ply(const std::filesystem::path& path, Topology<float, 3>& cloud) {
  bool loaded = false;
  try {
    loaded = PLY::load(path, cloud, false, false);
  } catch (const plyio::Error& e) {
    throw CloudFileError(e.file(), e.problem());
  } catch (const std::bad_alloc&) {
    throw CloudFileError(path.string(), "not enough memory to read the cloud");
  }
  if (!loaded) throw CloudFileError(path.string(), "no vertex element");
  CloudFileInfo info;
  info.format = CloudFormat::ply;
  info.points = std::size_t(cloud.size());
  // Normals and colours count only when there is one per point. Without the test for points, an
  // empty cloud would report both, since 0 == 0.
  info.normals = info.points > 0 && cloud.normals_data().size() == info.points;
  info.colors = info.points > 0 && cloud.colors_data().size() == info.points;
  return info;
}

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

const char* format_name(CloudFormat format) {
  switch (format) {
    case CloudFormat::ply:
      return "PLY";
    case CloudFormat::xyz:
      return "XYZ";
    case CloudFormat::pcd:
      return "PCD";
  }
  return "?";
}

// Looks at the last extension only, with A to Z folded to lower case: "SCAN.PLY" is ply and
// "a.ply.txt" is xyz. When it returns false, format is left unwritten, so callers must not read it
// then.
bool format_from_extension(const std::filesystem::path& path, CloudFormat& format) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == ".ply") {
    format = CloudFormat::ply;
  } else if (ext == ".pcd") {
    format = CloudFormat::pcd;
  } else if (ext == ".xyz" || ext == ".xyzn" || ext == ".txt" || ext == ".csv" || ext == ".asc" ||
             ext == ".pts") {
    format = CloudFormat::xyz;
  } else {
    return false;
  }
  return true;
}

CloudFileInfo load_cloud(const std::filesystem::path& path, Topology<float, 3>& cloud) {
  CloudFormat format;
  // A file named as PLY goes to its reader by path, before an InputFile is opened on it. The &&
  // also keeps format from being read while unset.
  if (format_from_extension(path, format) && format == CloudFormat::ply)
    return load_ply(path, cloud);
  detail::InputFile in(path);
  if (!format_from_extension(path, format)) {
    const std::string_view head = in.peek(16);
    // The line end is part of the test, so a text that merely begins with "ply", such as
    // "plywood", is not taken for a PLY file.
    if (starts_with(head, "ply\n") || starts_with(head, "ply\r\n")) {
      format = CloudFormat::ply;
    } else if (starts_with(head, "# .PCD") || starts_with(head, "VERSION") ||
               starts_with(head, "FIELDS")) {
      format = CloudFormat::pcd;
    } else {
      // XYZ has no signature to test for, so it takes whatever matched nothing above, an empty
      // file included.
      format = CloudFormat::xyz;
    }
  }
  try {
    if (format == CloudFormat::pcd) return detail::read_pcd(in, cloud);
    if (format == CloudFormat::xyz) return detail::read_xyz(in, cloud);
  } catch (const std::bad_alloc&) {
    in.fail("not enough memory to read the cloud");
  }
  return load_ply(path, cloud);  // a PLY file under another name, opened again by its reader
}

}  // namespace geometry
}  // namespace orla
