// Pieces shared by the XYZ and PCD readers (not for other users): a file read once, front to back,
// in bounded lines or byte runs; number parsing without locale; and storing what a reader
// collected into a geometry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/CloudFile.h"

namespace orla {
namespace geometry {
namespace detail {

// An open input file. Directories are refused; a FIFO is opened without waiting for a writer.
class InputFile {
 public:
  // Throws CloudFileError when the file cannot be opened.
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const { return name_; }
  // Size of a regular file; -1 for a pipe or another stream.
  long long size() const { return size_; }
  // Bytes that follow what was consumed, for a regular file; -1 otherwise.
  long long remaining() const { return size_ < 0 ? -1 : size_ - offset_; }
  // Number of the line last returned by next_line (1-based; 0 before the first).
  long long line_number() const { return line_; }

  // Up to n bytes from the current position, not consumed (n at most 4096).
  std::string_view peek(std::size_t n);
  // The next line without its "\n" or "\r\n"; false at the end of the file. Throws when the line
  // is longer than max_length bytes.
  bool next_line(std::string_view& line, std::size_t max_length);
  // Reads up to n bytes into out; fewer only at the end of the file. Returns the count.
  std::size_t read(char* out, std::size_t n);

  [[noreturn]] void fail(const std::string& problem) const;
  [[noreturn]] void fail_at_line(const std::string& problem) const;

 private:
  // Moves the unread bytes to the front and reads more; false when nothing more came.
  bool refill();

  std::string name_;
  int fd_ = -1;
  long long size_ = -1;
  long long offset_ = 0;  // bytes consumed
  long long line_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // unread bytes of buffer_
  bool eof_ = false;
};

// Parses the whole token as a number (decimal, optional sign and exponent, "nan", "inf");
// false when it is not one.
bool parse_float(std::string_view token, float& value);
bool parse_double(std::string_view token, double& value);
// A whole token of decimal digits (optional leading '+'), no larger than max.
bool parse_count(std::string_view token, unsigned long long max, unsigned long long& value);

// Replaces the content of cloud by these points (normals and colours empty or one per point).
void store(Topology<float, 3>& cloud, Topology<float, 3>::VectorArray&& points,
           Topology<float, 3>::VectorArray&& normals, Topology<float, 3>::ColorArray&& colors);

// The readers behind XYZ::load and PCD::load, on a file that is already open (nothing consumed).
CloudFileInfo read_xyz(InputFile& in, Topology<float, 3>& cloud);
CloudFileInfo read_pcd(InputFile& in, Topology<float, 3>& cloud);

// A token of a file for a message: at most 40 bytes, bytes outside printable ASCII as \xNN.
std::string quoted(std::string_view token);

// Largest number of points a geometry can index.
constexpr unsigned long long kMaxPoints = 2147483647ull;

}  // namespace detail
}  // namespace geometry
}  // namespace orla
