// Shared helpers of the fuzz targets (fuzz/fuzz_*.cpp).
//
// Every target defines LLVMFuzzerTestOneInput. Built with -DORLA_FUZZ=ON (clang) it links
// libFuzzer; in the normal build it links replay_main.cpp, which feeds it every file of the
// target's corpus once (no fuzzing), so that a fixed finding stays fixed.
//
// The readers take file names: an input is written to a scratch folder of the process first.
// The library's console lines are silenced (they would slow fuzzing down); the sanitizers'
// reports go to file descriptor 2 directly and stay visible.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orla::fuzz {

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The scratch folder of this process, made on first use and removed at exit.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    dir_ = ((ec ? std::filesystem::path("/tmp") : base) / "orla-fuzz-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) std::abort();
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

inline const std::string& scratch() {
  static const Scratch folder;
  return folder.dir();
}

// Path of `leaf` in the scratch folder.
inline std::string scratch_path(const std::string& leaf) { return scratch() + "/" + leaf; }

// Writes the bytes to `leaf` in the scratch folder and returns its path.
inline std::string write_input(const std::string& leaf, const std::uint8_t* data,
                               std::size_t size) {
  const std::string path = scratch_path(leaf);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

inline std::string write_input(const std::string& leaf, const std::string& bytes) {
  return write_input(leaf, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Silences std::cout and std::cerr for the rest of the process (ORLA_FUZZ_VERBOSE=1 keeps them).
inline void quiet() {
  static const bool done = [] {
    const char* verbose = std::getenv("ORLA_FUZZ_VERBOSE");
    if (verbose && *verbose == '1') return true;
    // Never destroyed: the standard streams are flushed at exit, after function-local statics
    // are gone.
    static NullBuffer* const null = new NullBuffer;
    std::cout.rdbuf(null);
    std::cerr.rdbuf(null);
    return true;
  }();
  (void)done;
}

// A finding of a target's own check: reported and aborted, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  const std::string line = std::string("orla fuzz check failed: ") + what + "\n";
  if (::write(2, line.data(), line.size()) < 0) {
  }
  std::abort();
}

#define ORLA_FUZZ_CHECK(condition)                                      \
  do {                                                                  \
    if (!(condition)) ::orla::fuzz::fail(#condition " (" __FILE__ ")"); \
  } while (0)

// Bitwise equality of two floats, so that NaNs written and read back compare equal.
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Splits the input at the first occurrence of `separator`: the part before and after. Without
// the separator the whole input is the first part.
inline void split_input(const std::uint8_t* data, std::size_t size, const std::string& separator,
                        std::string& first, std::string& second) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t at = all.find(separator);
  if (at == std::string::npos) {
    first = all;
    second.clear();
  } else {
    first = all.substr(0, at);
    second = all.substr(at + separator.size());
  }
}

}  // namespace orla::fuzz
