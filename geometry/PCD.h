// orla::geometry::PCD: reading a cloud from a PCD file (the Point Cloud Library's format, versions
// 0.5 to 0.7), DATA ascii, binary or binary_compressed (LZF, one plane per field).
//
//   - Fields read: x y z (required), normal_x normal_y normal_z (the normals, when all three are
//     there), rgb or rgba (packed 0xAARRGGBB in 4 bytes: the colours); every other field, "_"
//     padding included, is skipped. Each of these must have COUNT 1; any TYPE/SIZE (F 4/8, I or U
//     1/2/4/8) is converted to float.
//   - The number of points is POINTS, or WIDTH x HEIGHT without it; both, when given, must agree.
//     An organised cloud (HEIGHT > 1) is read row after row; its invalid points keep their NaN.
//     VIEWPOINT is not applied.
//   - Binary data are little-endian. The data a header declares are checked against the bytes
//     that follow it before anything is allocated; compressed sizes against the largest ratio LZF
//     can reach.
// Every error names the file (and the header or data line of an ascii file).
#pragma once

#include <filesystem>

#include "geometry/CloudFile.h"
#include "geometry/Topology.h"

namespace orla {
namespace geometry {
namespace PCD {

// Replaces the content of `cloud` by the points of the file. Throws CloudFileError.
CloudFileInfo load(const std::filesystem::path& path, Topology<float, 3>& cloud);

}  // namespace PCD
}  // namespace geometry
}  // namespace orla
