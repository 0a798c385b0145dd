/*
 * Turns label and selection files into vectors of ints in one forward pass. For text labels,
 * parse_label_line classifies a line, TextLabelReader skips comments and blank lines and stops at
 * the first error, and read_text_labels collects the values or gives up the whole list. Selection
 * lines go through the looser parse_int_prefix, and a bad one is dropped without ending the read.
 * The binary reader joins byte pairs across its chunks.
 */
#include "Network/data_labels.h"

#include "Network/split.h"
#include "Stuff/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace orla {
namespace Network {

// Takes the leading number and ignores what follows: "12abc" gives 12, while "abc" fails because
// strtol leaves end at begin. errno is cleared first since strtol sets it on overflow but does not
// reset it. The int range test matters where long is wider than int. On failure value is
// unchanged.
bool parse_int_prefix(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

namespace {

// The line as quoted in a message: at most 40 characters, unprintable ones as '?'.
std::string quoted(const std::string& text) {
  std::string q = text.substr(0, 40);
  for (char& c : q)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return "'" + q + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

// The '#' test comes before trimming, so " #x" is bad and not a comment. value is written only
// when the result is label.
LabelLine parse_label_line(const std::string& line, int& value) {
  if (!line.empty() && line[0] == '#') return LabelLine::comment;
  std::size_t b = 0, e = line.size();
  if (e > 0 && line[e - 1] == '\r') --e;
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  if (b == e) return LabelLine::blank;
  std::size_t d = b;
  if (line[d] == '+' || line[d] == '-') ++d;
  // A sign alone is not a number.
  if (d == e) return LabelLine::bad;
  for (std::size_t i = d; i < e; ++i)
    if (line[i] < '0' || line[i] > '9') return LabelLine::bad;
  if (e - d > 10) return LabelLine::bad;  // beyond any int
  // At most ten digits are left, which fit a long long, so stoll cannot throw. 2147483648 gets
  // this far and is refused by the range test; -2147483648 is accepted.
  const long long v = std::stoll(line.substr(b, e - b));
  if (v < INT_MIN || v > INT_MAX) return LabelLine::bad;
  value = static_cast<int>(v);
  return LabelLine::label;
}

bool TextLabelReader::open(const std::string& path) {
  path_ = path;
  // Clearing the old error lets next() work again after an earlier failure.
  error_.clear();
  std::string why;
  if (!in_.open(path, why)) {
    error_ = why;
    return false;
  }
  return true;
}

// An error is lasting: once error_ is set, further calls return false without reading on.
bool TextLabelReader::next(int& value) {
  if (!in_.is_open() || failed()) return false;
  std::string line;
  while (in_.line(line, kMaxLabelLine)) {
    switch (parse_label_line(line, value)) {
      case LabelLine::label:
        return true;
      case LabelLine::comment:
      case LabelLine::blank:
        break;
      case LabelLine::bad:
        error_ = path_ + ": line " + std::to_string(in_.line_number()) + ": not a class label " +
                 quoted(line);
        return false;
    }
  }
  // line() returns false both at the end and on a read error, so the stream is asked which it was.
  if (in_.failed()) error_ = in_.error();
  return false;
}

std::vector<int> read_text_labels(const std::string& path, std::string* why) {
  log("", 3) << "Reading file" << path;
  TextLabelReader reader;
  std::vector<int> labels;
  if (reader.open(path)) {
    int value = 0;
    while (reader.next(value)) labels.push_back(value);
  }
  // This also covers a failed open, since open() sets the same error.
  if (reader.failed()) {
    log("", 1) << "label file " << reader.error() << ", file ignored";
    if (why) *why = reader.error();
    return {};
  }
  return labels;
}

std::vector<int> read_binary_labels(const std::string& path, std::string* why) {
  InputFile in;
  std::string reason;
  if (!in.open(path, reason)) {
    log("", 1) << "binary label file " << reason;
    if (why) *why = reason;
    return {};
  }
  std::vector<int> labels;
  // The size only helps to reserve memory; the loop runs to the end of the input whatever it says.
  if (in.size() > 0) labels.reserve(static_cast<std::size_t>(in.size() / 2));
  char buffer[1 << 16];
  std::size_t carry = 0;  // an odd byte left from the previous chunk
  for (;;) {
    const std::size_t n = in.read(buffer + carry, sizeof buffer - carry);
    if (n == 0) break;
    const std::size_t have = carry + n;
    std::size_t i = 0;
    for (; i + 1 < have; i += 2) {
      // Low byte first. The casts to unsigned char prevent sign extension: the bytes FE FF give
      // 0xFFFE, which is stored as -2.
      const std::uint16_t u = static_cast<std::uint16_t>(
          static_cast<unsigned char>(buffer[i]) | (static_cast<unsigned char>(buffer[i + 1]) << 8));
      labels.push_back(static_cast<std::int16_t>(u));
    }
    // After 5 bytes i stops at 4, so the fifth byte moves to the front and the next read starts
    // behind it. A value split between two reads is thus joined.
    carry = have - i;
    if (carry) buffer[0] = buffer[i];
  }
  if (in.failed()) {
    log("", 1) << "binary label file " << in.error();
    if (why) *why = in.error();
    return {};
  }
  if (carry)
    log("", 2) << "binary label file " << path << ": odd size " << in.position()
               << ", the last byte is not a label and is ignored";
  return labels;
}

bool read_selection_file(const std::string& path, long nb_columns, std::vector<int>& columns,
                         std::vector<int>& labels) {
  InputFile in;
  std::string why;
  if (!in.open(path, why)) {
    log("", 1) << "selection file " << why;
    return false;
  }
  // Kept so that a failed read removes just what this call appended.
  const std::size_t columns_before = columns.size(), labels_before = labels.size();
  std::string line;
  long ignored = 0;
  const long max_reports = 10;  // then one summary line
  while (in.line(line, kMaxLabelLine)) {
    const long line_number = in.line_number();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = split(line, ' ');
    if (fields.size() < 2) continue;
    int column = 0;
    int label = 0;
    if (!parse_int_prefix(fields[0], column) || !parse_int_prefix(fields[1], label)) {
      // Both kinds of bad line share this counter: 13 of them give ten messages and then "3 more
      // lines ignored".
      if (++ignored <= max_reports)
        log("", 1) << "selection file " << path << ":" << line_number
                   << ": not a column and a label, line ignored";
      continue;
    }
    if (column < 0 || column >= nb_columns) {
      if (++ignored <= max_reports)
        log("", 1) << "selection file " << path << ":" << line_number << ": column " << column
                   << " outside 0.." << nb_columns - 1 << ", line ignored";
      continue;
    }
    // Pushed together, so that columns[j] and labels[j] belong to the same line.
    columns.push_back(column);
    labels.push_back(label);
  }
  if (ignored > max_reports)
    log("", 1) << "selection file " << path << ": " << ignored - max_reports
               << " more lines ignored";
  if (in.failed()) {
    log("", 1) << "selection file " << in.error() << ", file ignored";
    columns.resize(columns_before);
    labels.resize(labels_before);
    return false;
  }
  return true;
}

}  // namespace Network
}  // namespace orla
