// Readers of ground-truth label files and selection files.
//
// Text label file (the one rule, shared by every reader and by the runner's scorer): one class
// per line, a base-10 int with an optional sign, spaces and tabs around it allowed; a carriage
// return at the end of a line is dropped; lines whose first character is '#' are comments and blank
// lines (nothing but spaces, tabs or a carriage return) are skipped. Anything else is refused with
// the file name and the line number, and the file as a whole is rejected (its later labels would
// otherwise belong to the wrong points). Binary label file: signed 16-bit little-endian values,
// one per point. Selection file: "column label" per line, further fields ignored; a bad line is
// dropped (the first ten such lines are named, then their number is given).
//
// Every reader reads its file once, in one pass (a pipe works), with lines of at most
// kMaxLabelLine bytes; a directory or a device is refused.
#pragma once

#include "Stuff/InputFile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orla {
namespace Network {

constexpr std::size_t kMaxLabelLine = 4096;

// What one line of a text label file is.
enum class LabelLine { label, comment, blank, bad };
// Classifies `line` (without its '\n'; a final '\r' is ignored) and puts a label in `value`.
LabelLine parse_label_line(const std::string& line, int& value);

// Reads a text label file one label at a time (the scorer reads two side by side).
class TextLabelReader {
 public:
  // False with the reason in error() when the file cannot be read.
  bool open(const std::string& path);
  // The next label; false at the end of the labels or on an error (error() is then set:
  // "<path>: line N: not a class label 'x'", a read error, a line too long).
  bool next(int& value);
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }
  long line_number() const { return in_.line_number(); }

 private:
  InputFile in_;
  std::string path_, error_;
};

// Labels of a text label file; empty when the file cannot be opened or holds a bad line (the
// reason is logged and, when `why` is given, put there).
std::vector<int> read_text_labels(const std::string& path, std::string* why = nullptr);

// Labels of a binary label file; empty when it cannot be opened. A trailing odd byte is not a
// whole value: it is dropped and reported.
std::vector<int> read_binary_labels(const std::string& path, std::string* why = nullptr);

// Appends the selected columns and their labels of a selection file, in file order. Lines whose
// column is outside [0, nb_columns) are reported and dropped. False when the file cannot be
// read whole (a read error or a line too long: nothing appended).
bool read_selection_file(const std::string& path, long nb_columns, std::vector<int>& columns,
                         std::vector<int>& labels);

// The base-10 int at the start of text (the standard string-to-int conversion's rules); false
// when there is none or it does not fit an int.
bool parse_int_prefix(const std::string& text, int& value);

}  // namespace Network
}  // namespace orla
