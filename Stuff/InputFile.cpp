/*
 * Reads a regular file or a pipe through one fixed buffer, as lines, as raw bytes or as a look
 * ahead. open() must succeed first. The bytes between begin_ and end_ are the unread ones, and
 * line(), read() and peek() all draw on them, so the calls can be mixed. When they run short,
 * fill() fetches more from the descriptor; it returns false at the end of the data or on an error,
 * which it describes in error_. position_ follows the bytes consumed, not those buffered.
 */
#include "Stuff/InputFile.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orla {

namespace {

std::string kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  return "is not a regular file";
}

}  // namespace

// An empty result means a regular file. A pipe is reported here as well, although open() accepts
// one.
std::string describe_non_regular(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "does not exist"
                           : std::string("cannot be read: ") + std::strerror(errno);
  return kind_of(st);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  error_.clear();
  begin_ = end_ = 0;
  line_number_ = 0;
  position_ = 0;
  size_ = -1;
  eof_ = false;
  waited_ = false;
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    why = path + ": " +
          (e == ENOENT ? std::string("does not exist")
                       : std::string("cannot be opened: ") + std::strerror(e));
    return false;
  }
  struct stat st;
  // Asks about the open descriptor rather than the path, so the answer belongs to the file that
  // will be read.
  if (::fstat(fd, &st) != 0) {
    why = path + ": cannot be read: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    why = path + ": " + kind_of(st);
    ::close(fd);
    return false;
  }
  // Reads wait for data again (a FIFO whose writer has not written yet).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  if (regular_) size_ = static_cast<long long>(st.st_size);
  return true;
}

bool InputFile::fill() {
  if (eof_ || fd_ < 0 || failed()) return false;
  // Moves the unread bytes to the front so that the free space is one run at the end: with begin_
  // 100 and end_ 130, 30 bytes go to offset 0 and end_ becomes 30.
  if (begin_ > 0) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Without this return, the read below would be asked for 0 bytes and its result 0 would be taken
  // for the end of the file.
  if (end_ == sizeof buffer_) return true;
  if (!regular_ && !waited_) {
    // A FIFO without a writer would read as empty, and one whose writer never comes would
    // block forever: the first read waits for the writer's first bytes (or its close) a while.
    waited_ = true;
    pollfd p{fd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, kPipeWaitSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      error_ = path_ + ": a pipe that nothing was written to within " +
               std::to_string(kPipeWaitSeconds) + " s (no writer)";
      return false;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_ + end_, sizeof buffer_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) continue;  // a descriptor still non-blocking: wait by retrying
    error_ = path_ + ": read error: " + std::strerror(errno);
    return false;
  }
}

bool InputFile::line(std::string& out, std::size_t max_length) {
  out.clear();
  bool any = false;
  for (;;) {
    if (begin_ == end_ && !fill()) break;
    const char* start = buffer_ + begin_;
    const std::size_t available = end_ - begin_;
    const void* nl = std::memchr(start, '\n', available);
    const std::size_t take =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : available;
    // A '\r' at the end may still be cut off: allow one byte over the limit for it.
    if (out.size() + take > max_length + 1) {
      error_ = path_ + ": line " + std::to_string(line_number_ + 1) + " is longer than " +
               std::to_string(max_length) + " bytes";
      return false;
    }
    out.append(start, take);
    // Set even when take is 0, so an empty line counts as a line while the end of the data does
    // not.
    any = true;
    begin_ += take;
    position_ += static_cast<long long>(take);
    if (nl) {
      ++begin_;
      ++position_;
      break;
    }
  }
  if (failed() || !any) return false;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // The exact check, made once the '\r' is gone. With max_length 5, "hello\r" has 6 bytes, passes
  // the first test and is cut to 5, whereas "hello!" passes there too but is refused here.
  if (out.size() > max_length) {
    error_ = path_ + ": line " + std::to_string(line_number_ + 1) + " is longer than " +
             std::to_string(max_length) + " bytes";
    return false;
  }
  ++line_number_;
  return true;
}

std::size_t InputFile::read(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (begin_ == end_ && !fill()) break;
    const std::size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(out + done, buffer_ + begin_, take);
    begin_ += take;
    done += take;
    position_ += static_cast<long long>(take);
  }
  return done;
}

std::size_t InputFile::peek(char* out, std::size_t n) {
  // The loop below needs this cap: with a full buffer fill() returns true without adding anything,
  // so a larger n would never be reached.
  n = std::min(n, sizeof buffer_);
  while (end_ - begin_ < n && fill()) {
  }
  const std::size_t take = std::min(n, end_ - begin_);
  std::memcpy(out, buffer_ + begin_, take);
  return take;
}

}  // namespace orla
