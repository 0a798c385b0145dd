// orla::geometry::XYZ: reading a cloud from columns of numbers in a text file (.xyz, .txt, .csv
// and the like), one point per line.
//
//   - Values are separated by spaces, tabs, commas or semicolons; "1,,2" (an empty value) is an
//     error, a separator at the end of a line is not.
//   - "#" starts a comment that runs to the end of the line; blank lines are skipped.
//   - Without a header, every line holds 3 values (x y z) or every line holds 6 (x y z nx ny nz).
//   - A header: a first line of names instead of numbers (a leading "//" as CloudCompare writes
//     it is dropped), such as "x,y,z,intensity" or "//X Y Z Nx Ny Nz". It must name x, y and z
//     (any case); nx ny nz (or normal_x normal_y normal_z) give the normals; other columns are
//     skipped. Every line then holds one value per name.
//   - A first line holding a single whole number (the point count some writers put there) is
//     checked against the number of lines that follow.
//   - Lines are at most 65536 bytes; at most 2^31 - 1 points.
// Every error names the file and the line (see geometry/CloudFile.h).
#pragma once

#include <filesystem>

#include "geometry/CloudFile.h"
#include "geometry/Topology.h"

namespace orla {
namespace geometry {
namespace XYZ {

// Replaces the content of `cloud` by the points of the file. Throws CloudFileError.
CloudFileInfo load(const std::filesystem::path& path, Topology<float, 3>& cloud);

}  // namespace XYZ
}  // namespace geometry
}  // namespace orla
