/*
 * Reads a file front to back through one buffer, turns tokens into numbers and hands collected
 * points to a cloud. The InputFile constructor opens the file and puts the descriptor back into
 * blocking mode; after that peek, next_line and read share the unread bytes between begin_ and
 * end_ and call refill for more. next_line and read advance offset_, so remaining() stays right
 * when a caller goes from lines to raw bytes, while peek consumes nothing. Views returned by peek
 * and next_line point into the buffer and hold only until the next call that reads.
 */
#include "geometry/cloud_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <numeric>
#include <utility>

namespace orla {
namespace geometry {

// The message reads "cloud.xyz:12: problem"; a line of 0 or less leaves the number out.
CloudFileError::CloudFileError(const std::string& file, const std::string& problem, long long line)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         problem),
      file_(file),
      problem_(problem),
      line_(line) {}

namespace detail {

namespace {
constexpr std::size_t kBlock = 1 << 20;  // bytes read at a time
constexpr std::size_t kMaxPeek = 4096;
constexpr int kPipeWaitSeconds = 30;
}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : name_(path.string()) {
  struct stat st {};
  if (::stat(name_.c_str(), &st) != 0) fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail("is a directory, not a cloud file");
  // O_NONBLOCK: opening a FIFO does not wait for a writer; reads block again below.
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) fail(std::string("cannot be opened: ") + std::strerror(errno));
  // Anything but a regular file keeps size_ at -1, which makes remaining() return -1 as well.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = static_cast<long long>(st.st_size);
  } else {
    // A pipe: wait (bounded) for its first bytes or its end; without a writer nothing comes.
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, kPipeWaitSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    // fail() throws out of the constructor, so the destructor will not run and the descriptor has
    // to be closed here.
    if (ready == 0) {
      ::close(fd_);
      fd_ = -1;
      fail("nothing to read after " + std::to_string(kPipeWaitSeconds) +
           " s (a pipe without a writer?)");
    }
  }
  // Left non-blocking, a read from a pipe whose writer is slow would fail with EAGAIN instead of
  // waiting.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  buffer_.resize(kBlock);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::fail(const std::string& problem) const { throw CloudFileError(name_, problem); }

void InputFile::fail_at_line(const std::string& problem) const {
  throw CloudFileError(name_, problem, line_);
}

// Moving the unread bytes invalidates every view handed out before. False means either the end of
// the file or a full buffer, so callers must make sure there is room if they take it for the end.
bool InputFile::refill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return false;  // the caller bounds what it waits for
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(std::string("read error: ") + std::strerror(errno));
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += std::size_t(got);
    return true;
  }
}

std::string_view InputFile::peek(std::size_t n) {
  // The cap is far below the buffer size, so refill always has room and the loop ends early only
  // at the end of the file.
  n = std::min(n, kMaxPeek);
  while (end_ - begin_ < n && refill()) {
  }
  return std::string_view(buffer_.data() + begin_, std::min(n, end_ - begin_));
}

bool InputFile::next_line(std::string_view& line, std::size_t max_length) {
  // Room for the longest line, its "\n" and one byte more. In a smaller buffer refill would return
  // false for lack of space, and the piece read so far would pass for the last line.
  if (buffer_.size() < max_length + 2) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buffer_.resize(max_length + 2);
  }
  // Bytes already searched for "\n", counted from begin_, so the value stays valid when refill
  // moves the data and no byte is scanned twice.
  std::size_t searched = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t have = end_ - begin_;
    const void* nl =
        have > searched ? std::memchr(start + searched, '\n', have - searched) : nullptr;
    if (nl) {
      std::size_t len = std::size_t(static_cast<const char*>(nl) - start);
      begin_ += len + 1;
      offset_ += static_cast<long long>(len + 1);
      // Counted before the length check so that the error names this line and not the one before.
      ++line_;
      if (len > max_length)
        fail_at_line("line longer than " + std::to_string(max_length) + " bytes");
      if (len > 0 && start[len - 1] == '\r') --len;
      line = std::string_view(start, len);
      return true;
    }
    // With a limit of 4, "abcd" and its "\n" take 5 bytes, so 6 bytes without a "\n" prove the
    // line too long without reading on to its end.
    if (have > max_length + 1) {
      ++line_;
      fail_at_line("line longer than " + std::to_string(max_length) + " bytes");
    }
    searched = have;
    if (!refill()) {
      const std::size_t rest = end_ - begin_;
      if (rest == 0) return false;
      // The last line has no "\n".
      start = buffer_.data() + begin_;
      begin_ = end_;
      offset_ += static_cast<long long>(rest);
      ++line_;
      std::size_t len = rest;
      if (len > max_length)
        fail_at_line("line longer than " + std::to_string(max_length) + " bytes");
      // rest is not 0 here, so start[len - 1] exists.
      if (start[len - 1] == '\r') --len;
      line = std::string_view(start, len);
      return true;
    }
  }
}

std::size_t InputFile::read(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
      // Only tried when the buffer is empty, since buffered bytes come first in the file; smaller
      // requests go through refill.
      if (n - done >= buffer_.size()) {
        // A large run goes straight to its destination.
        const ssize_t got = ::read(fd_, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(std::string("read error: ") + std::strerror(errno));
        if (got == 0) {
          eof_ = true;
          break;
        }
        done += std::size_t(got);
        offset_ += got;
        continue;
      }
      if (!refill()) break;
    }
    const std::size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(out + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
    offset_ += static_cast<long long>(take);
  }
  return done;
}

namespace {

template <typename T>
bool parse_real(std::string_view token, T& value) {
  // from_chars does not accept a leading '+'. A lone "+" becomes empty and is refused.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars ignores the locale and stops at the first character it cannot use: for "1.5mm"
  // r.ptr stays at the first 'm', short of last.
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  return r.ec != std::errc::invalid_argument && r.ptr == last;  // out of range: +-inf or 0
}

}  // namespace

bool parse_float(std::string_view token, float& value) {
  if (parse_real(token, value)) return true;
  // from_chars leaves value untouched when out of range: take the double and let it saturate.
  double d = 0;
  if (!parse_real(token, d)) return false;
  value = static_cast<float>(d);
  return true;
}

bool parse_double(std::string_view token, double& value) { return parse_real(token, value); }

bool parse_count(std::string_view token, unsigned long long max, unsigned long long& value) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  unsigned long long v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    const unsigned long long d = static_cast<unsigned long long>(c - '0');
    // Tests v * 10 + d > max without overflowing. With max 255 and v 25, the digit 5 passes (250 /
    // 10 = 25) and 6 fails (249 / 10 = 24).
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

std::string quoted(std::string_view token) {
  static const char* hex = "0123456789abcdef";
  std::string out = "'";
  const std::size_t shown = std::min<std::size_t>(token.size(), 40);
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      // The two halves of the byte index the digits: 0x1b is written as \x1b.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (shown < token.size()) out += "...";
  return out + "'";
}

void store(Topology<float, 3>& cloud, Topology<float, 3>::VectorArray&& points,
           Topology<float, 3>::VectorArray&& normals, Topology<float, 3>::ColorArray&& colors) {
  cloud.reset_kdtree();
  cloud.clear();
  cloud.properties().discard_all();
  // Read before the move below, after which points no longer holds the data.
  const std::size_t n = points.size();
  cloud.points_data() = std::move(points);
  cloud.normals_data() = std::move(normals);
  cloud.colors_data() = std::move(colors);
  auto& ref = cloud.ref_index_data();
  auto& swp = cloud.swp_index_data();
  ref.resize(n);
  swp.resize(n);
  // Both index arrays start as the identity, 0 1 2 for three points, matching the order in which
  // the points were read.
  std::iota(ref.begin(), ref.end(), 0);
  std::iota(swp.begin(), swp.end(), 0);
  cloud.properties().resize(int(n));
}

}  // namespace detail
}  // namespace geometry
}  // namespace orla
