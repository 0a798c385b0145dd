// Network::ReplacingFile: the boolean face of orla::ReplacingFile ("Stuff/AtomicFile.h") for
// callers that test is_open() and commit() instead of catching orla::FileError. New code uses
// orla::ReplacingFile directly.
#pragma once

#include <ios>
#include <memory>
#include <ostream>
#include <string>

#include "Stuff/AtomicFile.h"

namespace orla {
namespace Network {

class ReplacingFile {
 public:
  // `mode` is accepted for the callers' sake; the bytes are written as they are.
  ReplacingFile(const std::string& target, std::ios::openmode mode);

  // False when the temporary file could not be created (error() says why).
  bool is_open() const { return file_ != nullptr; }
  // The stream for the content; a failed stream that writes nothing when !is_open().
  std::ostream& out() { return file_ ? file_->out() : null_; }
  // True when every write succeeded and the target now holds the new content; otherwise the
  // target is unchanged and error() says why.
  bool commit();
  // "<target>: cannot write the file: <cause>" after a failure, else empty.
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<orla::ReplacingFile> file_;
  std::ostream null_{nullptr};
  std::string error_;
};

}  // namespace Network
}  // namespace orla
