// ReplacingFile: an output file that replaces its target completely or not at all.
//
// The text goes to a temporary file beside the target; commit() flushes, closes and renames it
// over the target. A file that is never committed (a failed write, an exception) is removed.
#pragma once

#include <fstream>
#include <string>

namespace orla {
namespace Network {

class ReplacingFile {
 public:
  ReplacingFile(const std::string& target, std::ios::openmode mode);
  ~ReplacingFile();

  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool is_open() const { return stream.is_open(); }
  std::ofstream& out() { return stream; }

  // True when every write succeeded and the target now holds the new content.
  bool commit();

 private:
  std::string target;
  std::string temporary;
  std::ofstream stream;
  bool committed = false;
};

}  // namespace Network
}  // namespace orla
