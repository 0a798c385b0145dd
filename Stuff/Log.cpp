/*
 * Composes each message in its own buffer, prefix first, and hands over the finished line when the
 * message object dies. Levels up to 2 go to the thread's innermost capture, or to standard error
 * without one; higher levels go to standard output unless the process-wide switch is off.
 */
#include "Stuff/Log.h"

#include "Stuff/Timer.h"

#include <atomic>
#include <iostream>

namespace orla {

namespace {

const char* level_tag(int level) {
  switch (level) {
    case 0:
      return "[critical] ";
    case 1:
      return "[error] ";
    case 2:
      return "[warning] ";
    default:
      break;
  }
  return level >= 4 ? "[debug] " : "";
}

thread_local LogCapture* capture = nullptr;
std::atomic<bool> output_lines_on{true};

}  // namespace

void set_output_lines(bool on) { output_lines_on.store(on, std::memory_order_relaxed); }

bool output_lines() { return output_lines_on.load(std::memory_order_relaxed); }

LogCapture::LogCapture() : outer_(capture) { capture = this; }

// Captures of one thread must end in reverse order of creation, or this would restore the wrong
// one.
LogCapture::~LogCapture() { capture = outer_; }

LogMessage::LogMessage(int lvl, const std::string& name) : level(lvl), enabled(true), buffer() {
  buffer << "ORLA - " << Timer::date() << " - " << level_tag(level);
  if (!name.empty()) buffer << name << ": ";
}

LogMessage::LogMessage(LogMessage&& other) noexcept
    : level(other.level), enabled(other.enabled), buffer(std::move(other.buffer)) {
  // The moved-from message is disabled so that its destructor does not write a second line.
  other.enabled = false;
}

LogMessage::~LogMessage() {
  if (enabled) {
    std::string text = buffer.str();
    text += '\n';
    const bool error_line = level <= 2;
    if (error_line && capture != nullptr) {
      capture->text_ += text;
    } else if (error_line || output_lines()) {
      std::ostream& os = error_line ? std::cerr : std::cout;
      os << text;
      os.flush();
    }
  }
  buffer.str(std::string());
}

LogMessage log(const std::string& name, int level) { return LogMessage(level, name); }

}  // namespace orla
