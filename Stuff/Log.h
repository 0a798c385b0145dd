#pragma once
// orla::log and orla::LogMessage — one levelled console line per message.
//
//   orla::log("plyfile", 2) << "x";   // ORLA - 2021-03-04 17:05:09 - [warning] plyfile: x (stderr)
//   orla::log("", 3) << "eval done";   // ORLA - 2021-03-04 17:05:09 - eval done (stdout)
//
// Levels: 0 "[critical] ", 1 "[error] ", 2 "[warning] " (standard error); 3 untagged and
// 4+ "[debug] " (standard output); negative untagged (standard error). The line is written
// when the message object is destroyed, in one insertion followed by a flush.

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

}  // namespace orla
