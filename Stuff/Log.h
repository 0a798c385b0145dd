#pragma once
// orla::log and orla::LogMessage — one levelled console line per message.
//
//   orla::log("plyfile", 2) << "x";   // ORLA - 2021-03-04 17:05:09 - [warning] plyfile: x (stderr)
//   orla::log("", 3) << "eval done";   // ORLA - 2021-03-04 17:05:09 - eval done (stdout)
//
// Levels: 0 "[critical] ", 1 "[error] ", 2 "[warning] " (standard error); 3 untagged and
// 4+ "[debug] " (standard output); negative untagged (standard error). The line is written
// when the message object is destroyed, in one insertion followed by a flush. A LogCapture
// keeps the standard-error lines of its thread instead.

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace orla {

class LogMessage {
 public:
  LogMessage(int level, const std::string& name);
  LogMessage(LogMessage&& other) noexcept;
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  LogMessage& operator=(LogMessage&&) = delete;
  ~LogMessage();

  /// Sets `enabled` to `condition`: a disabled message writes nothing.
  LogMessage& iff(bool condition) {
    enabled = condition;
    return *this;
  }

  /// Streams `value` into the line with its standard stream insertion. Non-const lvalues are
  /// passed on as such (the insertion of a Progress updates the counter).
  template <typename T>
  LogMessage& operator<<(T&& value) {
    buffer << std::forward<T>(value);
    return *this;
  }

  /// Stream manipulators (std::fixed, std::setw results go through the template above).
  LogMessage& operator<<(std::ostream& (*manip)(std::ostream&)) {
    manip(buffer);
    return *this;
  }
  LogMessage& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    manip(buffer);
    return *this;
  }

  /// The text composed so far (prefix included).
  std::string str() const { return buffer.str(); }

  int level;
  bool enabled;
  std::ostringstream buffer;
};

/// A message of `level` under the context `name` (note the argument order: name first).
LogMessage log(const std::string& name, int level);

/// Whether the lines for standard output (levels 3 and above: progress and debug lines of the
/// computations) are written, for the whole process; on by default. Lines for standard error
/// are always written. An embedding such as the Python module turns them off, so that the
/// library does not write into its host's standard output.
void set_output_lines(bool on);
bool output_lines();

/// While a LogCapture lives, the lines that the thread which made it would write on standard
/// error (levels 0 to 2 and negative) are kept in text() instead, so that a caller can name a
/// library call's reason for failing without touching the process's streams, which other
/// threads write to. Captures nest: the innermost of the thread keeps the lines. Lines of other
/// threads, and lines for standard output, are written as ever.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The lines kept so far, each ending in a newline.
  const std::string& text() const { return text_; }

 private:
  friend class LogMessage;
  std::string text_;
  LogCapture* outer_;
};

}  // namespace orla
