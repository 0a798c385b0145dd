// Pictures of the classified clouds of the figure runs: a PNG beside each written PLY cloud.
#pragma once

#include <string>

namespace orla {
namespace experiments {

// Reads the cloud base + ".ply" and writes base + ".png": two opposite isometric views side by
// side on a dark background, every point in its colour. Writes nothing to standard output; a
// cloud that cannot be read or a picture that cannot be written is reported on standard error
// and returns false (the run goes on).
bool write_picture(const std::string& base);

}  // namespace experiments
}  // namespace orla
