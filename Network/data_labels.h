// Readers of ground-truth label files and selection files.
//
// Text label file: one class per line; empty lines and lines starting with '#' are skipped,
// spaces are removed and the rest is read as a base-10 int (leading white space and a sign
// accepted, trailing characters ignored). Binary label file: signed 16-bit little-endian values,
// one per point. Selection file: "column label" per line, further fields ignored.
//
// A line that holds no integer, or one out of int range, is reported with the file name and
// the line number. A text label file with such a line is rejected as a whole (its later labels
// would otherwise belong to the wrong points); in a selection file only that line is dropped
// (the first ten such lines are named, then their number is given).
#pragma once

#include <string>
#include <vector>

namespace orla {
namespace Network {

// Labels of a text label file; empty when the file cannot be opened or holds a bad line.
std::vector<int> read_text_labels(const std::string& path);

// Labels of a binary label file; empty when it cannot be opened. A trailing odd byte is not a
// whole value: it is dropped and reported.
std::vector<int> read_binary_labels(const std::string& path);

// Appends the selected columns and their labels of a selection file, in file order. Lines whose
// column is outside [0, nb_columns) are reported and dropped. False when the file cannot be
// opened (nothing appended).
bool read_selection_file(const std::string& path, long nb_columns, std::vector<int>& columns,
                         std::vector<int>& labels);

// The base-10 int at the start of text (the standard string-to-int conversion's rules); false
// when there is none or it does not fit an int.
bool parse_int_prefix(const std::string& text, int& value);

}  // namespace Network
}  // namespace orla
