// Reader's byte sources: a file (a FIFO waited for, never blocking the open) or a stream.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <string>

#include "plyio/reader_impl.h"

namespace plyio::detail {

namespace {

// Supplies input bytes through one interface, from a path or from a std::istream. The constructors
// work out the size where it can be known; the file one also waits for a FIFO's writer and then
// puts the descriptor back into blocking mode. After that, read() hands out bytes in order,
// possibly fewer than asked, and returns 0 at the end. Failures are thrown as Error with the
// source's name.
std::string errnoText(int err) { return err != 0 ? std::strerror(err) : "unknown error"; }

class FileInput : public Input {
 public:
  FileInput(const std::string& filename, const Limits& limits) : source_(filename) {
    // Opened without blocking so that a FIFO with no writer cannot hang the open; reads block.
    fd_ = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw Error(filename, "cannot open file: " + errnoText(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // Saved first because close() may overwrite errno. The descriptor is closed by hand on these
      // paths since a constructor that throws never runs the destructor.
      const int err = errno;
      ::close(fd_);
      throw Error(filename, "cannot read: " + errnoText(err));
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw Error(filename, "cannot read: is a directory");
    }
    if (S_ISFIFO(st.st_mode)) {
#ifdef F_SETPIPE_SZ
      ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kChunk));  // fewer, larger hand-overs
#endif
      // With no writer connected, read() on a FIFO returns 0, which would pass for an empty input.
      waitForWriter(limits.fifoWaitMilliseconds);
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode)) size_ = static_cast<long long>(st.st_size);
  }
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t read(char* dst, std::size_t n) override {
    while (true) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a FIFO whose flags were not cleared
        struct pollfd p {
          fd_, POLLIN, 0
        };
        ::poll(&p, 1, -1);
        continue;
      }
      throw Error(source_, "read error: " + errnoText(errno));
    }
  }

 private:
  void waitForWriter(int milliseconds) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      int wait = -1;
      if (milliseconds >= 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        // Recomputed on each pass so that signals cannot stretch the limit: of 5000 ms with 1200
        // spent, 3800 remain. The floor of 0 matters because poll() takes a negative timeout as
        // endless.
        wait = static_cast<int>(std::max<long long>(0, milliseconds - spent));
      }
      const int r = ::poll(&p, 1, wait);
      if (r > 0) return;  // data, or a writer that came and went (end of the input)
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      ::close(fd_);
      fd_ = -1;
      // Reached only on a timeout (r is 0). Whole seconds are shown as such: 2000 gives "2 s",
      // 1500 gives "1500 ms".
      throw Error(source_,
                  "is a FIFO and nothing was written to it within " +
                      (milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                : std::to_string(milliseconds) + " ms") +
                      " (no writer?)");
    }
  }

  int fd_ = -1;
  std::string source_;
};

class StreamInput : public Input {
 public:
  StreamInput(std::istream& in, const std::string& source) : in_(in), source_(source) {
    // The size of a seekable stream, so that declared counts can be checked before allocating.
    const std::istream::pos_type here = in_.tellg();
    if (here != std::istream::pos_type(-1) && in_.seekg(0, std::ios::end)) {
      const std::istream::pos_type end = in_.tellg();
      if (end != std::istream::pos_type(-1) && end >= here) {
        // Counts only what is left to read: a 1000-byte stream positioned at 200 gives 800.
        size_ = static_cast<long long>(end - here);
      }
    }
    // A failed seek leaves failbit set, which would make the seek back and later reads fail.
    in_.clear();
    if (here != std::istream::pos_type(-1)) in_.seekg(here);
  }

  std::size_t read(char* dst, std::size_t n) override {
    // A read that hits the end sets eofbit and failbit, so the call after a short one returns 0
    // here.
    if (!in_.good()) {
      if (in_.bad()) throw Error(source_, "read error");
      return 0;
    }
    in_.read(dst, static_cast<std::streamsize>(n));
    if (in_.bad()) throw Error(source_, "read error");
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
  std::string source_;
};

}  // namespace

std::unique_ptr<Input> fileInput(const std::string& filename, const Limits& limits) {
  return std::make_unique<FileInput>(filename, limits);
}

std::unique_ptr<Input> streamInput(std::istream& in, const std::string& source) {
  return std::make_unique<StreamInput>(in, source);
}

}  // namespace plyio::detail
