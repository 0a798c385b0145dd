/*
 * Turns the exceptions of orla::ReplacingFile into an empty file_ and a stored error_ text that
 * callers can test.
 */
#include "Network/data_replacing_file.h"

namespace orla {
namespace Network {

ReplacingFile::ReplacingFile(const std::string& target, std::ios::openmode /*mode*/) {
  try {
    file_ = std::make_unique<orla::ReplacingFile>(target);
  } catch (const orla::FileError& e) {
    error_ = e.what();
  }
}

bool ReplacingFile::commit() {
  if (!file_) return false;
  try {
    file_->commit();
  } catch (const orla::FileError& e) {
    error_ = e.what();
    file_.reset();
    return false;
  }
  // Dropped after success too, so is_open() turns false and a second commit() returns false.
  file_.reset();
  return true;
}

}  // namespace Network
}  // namespace orla
