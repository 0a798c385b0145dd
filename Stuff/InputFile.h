#pragma once
// "Stuff/InputFile" — reading an input file once, in one pass, with bounded lines.
//
//   orla::InputFile in;
//   std::string why, line;
//   if (!in.open(path, why)) ...;                 // "labels.lb: is a directory"
//   while (in.line(line, 4096)) ...;              // '\n' and a '\r' before it removed
//   if (in.failed()) ... in.error() ...;          // "labels.lb: line 7 is longer than 4096 bytes"
//
// Regular files and pipes (a FIFO, a shell's process substitution) are read; a directory, a
// device (/dev/zero, a terminal) or a socket is refused with a message that says what it is.
// Opening a FIFO does not wait for a writer; the first read waits at most kPipeWaitSeconds for
// the writer's first bytes (or its close), then fails ("a pipe that nothing was written to").
// Nothing is probed first and the file is opened once, so a pipe's content is read exactly once.
// Memory is one 64 KiB buffer plus the longest line asked for.

#include <cstddef>
#include <string>

namespace orla {

class InputFile {
 public:
  static constexpr int kPipeWaitSeconds = 10;

  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Opens `path` for reading. False, with the reason in `why` ("<path>: <reason>"), when it
  /// cannot be opened or is not a regular file or a pipe.
  bool open(const std::string& path, std::string& why);
  bool is_open() const { return fd_ >= 0; }

  /// The next line without its end ('\n', and a '\r' just before it). A last line without '\n'
  /// is a line too. False at the end of the file, and on a read error or a line of more than
  /// `max_length` bytes (failed() then says which, error() names the file and the line).
  bool line(std::string& out, std::size_t max_length);

  /// Up to `n` bytes into `buffer`; the number read, 0 at the end of the file or on a read error
  /// (failed()).
  std::size_t read(char* buffer, std::size_t n);

  /// Up to `n` (at most 64 KiB) of the next bytes into `buffer` without consuming them; fewer
  /// only at the end of the file or on a read error (failed()). Lets a reader choose between
  /// formats by the first bytes of a pipe, which cannot be read twice.
  std::size_t peek(char* buffer, std::size_t n);

  /// Number of the line last returned by line() (the first line is 1).
  long line_number() const { return line_number_; }
  /// Bytes consumed so far.
  long long position() const { return position_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  /// True for a regular file (false for a pipe), once open.
  bool regular() const { return regular_; }
  /// Size of a regular file when it was opened (-1 for a pipe).
  long long size() const { return size_; }

 private:
  bool fill();

  int fd_ = -1;
  std::string path_;
  std::string error_;
  char buffer_[1 << 16];
  std::size_t begin_ = 0, end_ = 0;
  long line_number_ = 0;
  long long position_ = 0;
  long long size_ = -1;
  bool regular_ = false;
  bool eof_ = false;
  bool waited_ = false;  // a pipe's first read has waited for its writer
};

/// What the file at `path` is when it is not a regular file: "is a directory", "is a device",
/// "is a pipe", "is a socket", "does not exist"; empty for a regular file. Follows symbolic links.
std::string describe_non_regular(const std::string& path);

}  // namespace orla
