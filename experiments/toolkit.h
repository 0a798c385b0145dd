// Small helpers that every run of the experiment runner shares: the console banner that opens a
// run, single-directory creation and zero-padded numbers for file names.
#pragma once

#include <string>

namespace orla {
namespace experiments {

// Writes the banner that opens every run to standard output:
//  *
//  *
//  *   title
//  *   subtitle      (only when the subtitle is not empty)
//  *
//  *
void bigMessage(const std::string& title, const std::string& subtitle);

// Creates the single directory `path` (no parents) when nothing exists there; an existing
// directory or file of that name is left alone. File-system errors propagate as
// std::filesystem::filesystem_error.
void mkdir(const std::string& path);

// The decimal text of `value` (as std::to_string writes it), with `fill` put in front until it is
// `width` characters long; longer texts are returned unchanged. (91, 4, '0') gives "0091".
std::string to_padded_string(int value, unsigned width, char fill);

}  // namespace experiments
}  // namespace orla
