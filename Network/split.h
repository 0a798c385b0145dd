// split: the tokenizer of the library's text readers (network files, lists, label files).
//
// Cuts a text at every occurrence of one delimiter character and keeps the maximal runs of other
// characters, in order; leading, trailing and repeated delimiters give no empty tokens.
#pragma once

#include <string>
#include <vector>

namespace orla {
namespace Network {

inline std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> tokens;
  std::string::size_type pos = 0;
  const std::string::size_type n = text.size();
  while (pos < n) {
    while (pos < n && text[pos] == delimiter) ++pos;
    if (pos == n) break;
    std::string::size_type end = pos;
    while (end < n && text[end] != delimiter) ++end;
    tokens.emplace_back(text, pos, end - pos);
    pos = end;
  }
  return tokens;
}

}  // namespace Network
}  // namespace orla
