#include "Network/data_labels.h"

#include "Network/split.h"
#include "Stuff/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace orla {
namespace Network {

bool parse_int_prefix(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

std::vector<int> read_text_labels(const std::string& path) {
  log("", 3) << "Reading file" << path;
  std::ifstream in(path);
  if (!in.is_open()) {
    log("", 3) << "Can't Open file :" << path;
    return {};
  }
  std::vector<int> labels;
  std::string line;
  long line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    int value = 0;
    if (!parse_int_prefix(line, value)) {
      log("", 1) << "label file " << path << ":" << line_number
                 << ": not a class label, file ignored";
      return {};
    }
    labels.push_back(value);
  }
  return labels;
}

std::vector<int> read_binary_labels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return {};
  in.seekg(0, std::ios::end);
  const long long size = static_cast<long long>(in.tellg());
  in.seekg(0, std::ios::beg);
  if (size <= 0) return {};
  if (size % 2 != 0)
    log("", 2) << "binary label file " << path << ": odd size " << size
               << ", the last byte is not a label and is ignored";

  std::vector<int> labels;
  labels.reserve(static_cast<std::size_t>(size / 2));
  unsigned char buffer[1 << 16];
  long long remaining = size - size % 2;
  while (remaining > 0) {
    const std::streamsize want =
        static_cast<std::streamsize>(std::min<long long>(remaining, sizeof buffer));
    if (!in.read(reinterpret_cast<char*>(buffer), want)) break;
    for (std::streamsize i = 0; i + 1 < want; i += 2) {
      const std::uint16_t u = static_cast<std::uint16_t>(buffer[i] | (buffer[i + 1] << 8));
      labels.push_back(static_cast<std::int16_t>(u));
    }
    remaining -= want;
  }
  return labels;
}

bool read_selection_file(const std::string& path, long nb_columns, std::vector<int>& columns,
                         std::vector<int>& labels) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  long line_number = 0;
  long ignored = 0;
  const long max_reports = 10;  // then one summary line
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = split(line, ' ');
    if (fields.size() < 2) continue;
    int column = 0;
    int label = 0;
    if (!parse_int_prefix(fields[0], column) || !parse_int_prefix(fields[1], label)) {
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
    columns.push_back(column);
    labels.push_back(label);
  }
  if (ignored > max_reports)
    log("", 1) << "selection file " << path << ": " << ignored - max_reports
               << " more lines ignored";
  return true;
}

}  // namespace Network
}  // namespace orla
