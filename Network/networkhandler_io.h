// Small file helpers of the network handler: whole-or-nothing replacement of an output file.
#pragma once

#include <string>

namespace orla {
namespace Network {

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`. False, with the
// target untouched, when the temporary file cannot be written or renamed.
bool replace_file(const std::string& path, const std::string& bytes, bool binary);

}  // namespace Network
}  // namespace orla
