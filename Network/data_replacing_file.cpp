#include "Network/data_replacing_file.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace orla {
namespace Network {

namespace {

std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target_, std::ios::openmode mode)
    : target(target_), temporary(temporary_name(target_)) {
  stream.open(temporary, mode | std::ios::out | std::ios::trunc);
}

ReplacingFile::~ReplacingFile() {
  if (committed) return;
  if (stream.is_open()) stream.close();
  std::remove(temporary.c_str());
}

bool ReplacingFile::commit() {
  if (committed || !stream.is_open()) return false;
  stream.flush();
  const bool good = static_cast<bool>(stream);
  stream.close();
  if (!good || stream.fail()) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  committed = true;
  return true;
}

}  // namespace Network
}  // namespace orla
