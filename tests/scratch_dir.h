// A per-process scratch folder below the system's temporary directory for tests that write
// files: made on first use, removed with everything in it when the test program ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class ScratchDir {
 public:
  // The folder is named `prefix` followed by the process id, so parallel runs do not meet.
  explicit ScratchDir(const std::string& prefix)
      : dir_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, created if missing.
  const std::filesystem::path& dir() const {
    std::filesystem::create_directories(dir_);
    return dir_;
  }
  // A file name inside the folder.
  std::string path(const std::string& leaf) const { return (dir() / leaf).string(); }

 private:
  std::filesystem::path dir_;
};
