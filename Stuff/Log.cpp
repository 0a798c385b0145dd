#include "Stuff/Log.h"

#include "Stuff/Timer.h"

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

}  // namespace

LogMessage::LogMessage(int lvl, const std::string& name) : level(lvl), enabled(true), buffer() {
  buffer << "ORLA - " << Timer::date() << " - " << level_tag(level);
  if (!name.empty()) buffer << name << ": ";
}

LogMessage::LogMessage(LogMessage&& other) noexcept
    : level(other.level), enabled(other.enabled), buffer(std::move(other.buffer)) {
  other.enabled = false;
}

LogMessage::~LogMessage() {
  if (enabled) {
    std::ostream& os = level > 2 ? std::cout : std::cerr;
    std::string text = buffer.str();
    text += '\n';
    os << text;
    os.flush();
  }
  buffer.str(std::string());
}

LogMessage log(const std::string& name, int level) { return LogMessage(level, name); }

}  // namespace orla
