/*
 * Writes new file content beside its target and swaps it in by rename, so that readers of the
 * target see either the old bytes or the new ones. Bytes pass from an ostream through FdBuf to the
 * descriptor of a temporary; FdBuf keeps the errno that iostreams would lose. A ReplacingFile
 * moves from open to closed (synced) to done, and its flags decide what discard() still has to
 * clean up. A set first brings every file to closed, then renames one by one, undoing earlier
 * renames when one fails.
 */
#include "Stuff/AtomicFile.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <streambuf>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orla {

namespace {

std::string cause(int error) { return std::strerror(error); }

[[noreturn]] void fail(const std::string& target, int error) {
  throw FileError(target, cause(error));
}

std::uint64_t random_bits() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  // splitmix64 of seed + counter: distinct names within the process, unpredictable across.
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ull * (counter.fetch_add(1) + 1);
  // The odd multipliers and xor-shifts are invertible, so different counter values cannot mix to
  // the same result.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Writes `size` bytes to `fd`, retrying short writes; errno of the failure, or 0.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal that arrives before any byte was written is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A buffered output stream buffer over a file descriptor that remembers the first error.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd), buffer_(1 << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    // Draining first frees the whole buffer, so storing c below has room; an eof argument asks for
    // the drain alone.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Data smaller than the free space is copied. The rest bypasses the buffer: with all 65536
    // bytes free, 65535 are buffered but 65536 go straight to the descriptor.
    if (n < epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // Bytes buffered earlier must reach the file before the direct write, or the content would be
    // out of order.
    if (!drain()) return 0;
    if (const int e = write_all(fd_, s, static_cast<std::size_t>(n))) {
      record(e);
      return 0;
    }
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    // After an error nothing more is written, so later data cannot land behind a gap.
    if (error_ != 0) return false;
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (n > 0) {
      if (const int e = write_all(fd_, pbase(), n)) {
        record(e);
        return false;
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }
  void record(int e) {
    if (error_ == 0) error_ = e;
  }

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// Keeps the trailing slash, so folder and leaf can simply be joined: "out/a.ply" gives "out/", and
// "a.ply" gives an empty string.
std::string folder_of(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

std::string leaf_of(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool process_alive(long pid) {
  // kill() takes 0 and negative numbers as process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests whether the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, owned by someone else
}

}  // namespace

std::string temporary_name_for(const std::string& target) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random_bits()));
  return folder_of(target) + "." + leaf_of(target) + kTemporaryMarker +
         std::to_string(static_cast<long>(::getpid())) + "-" + hex;
}

bool is_temporary_name(const std::string& leaf, long* pid) {
  if (leaf.size() < 2 || leaf[0] != '.') return false;
  // Searched from the end, since the target's own leaf may contain the marker. In
  // ".a.ply.orla-tmp-4242-" plus 16 hex digits the marker is at 6, the pid starts at 16 and the
  // hex digits at 21.
  const std::size_t marker = leaf.rfind(kTemporaryMarker);
  if (marker == std::string::npos || marker < 2) return false;
  std::size_t i = marker + std::strlen(kTemporaryMarker);
  long value = 0;
  std::size_t digits = 0;
  // The limit of 12 digits keeps a 64-bit value from overflowing; a longer number then fails the
  // test for '-'.
  while (i < leaf.size() && leaf[i] >= '0' && leaf[i] <= '9' && digits < 12) {
    value = value * 10 + (leaf[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= leaf.size() || leaf[i] != '-') return false;
  ++i;
  if (leaf.size() - i != 16) return false;
  for (; i < leaf.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(leaf[i]))) return false;
  if (pid) *pid = value;
  return true;
}

int remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  const long self = static_cast<long>(::getpid());
  // Names are gathered first and unlinked after the scan, so the folder does not change while
  // readdir walks it.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    const std::string leaf = entry->d_name;
    if (!is_temporary_name(leaf, &pid) || pid == self || process_alive(pid)) continue;
    stale.push_back(leaf);
  }
  ::closedir(dir);
  int removed = 0;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& leaf : stale)
    if (::unlink((prefix + leaf).c_str()) == 0) ++removed;
  return removed;
}

// ---- ReplacingFile ---------------------------------------------------------------------------

struct ReplacingFile::State {
  std::string target;
  std::string temporary;
  int fd = -1;
  std::unique_ptr<FdBuf> buffer;
  // Declared after the buffer it points to, and therefore destroyed before it.
  std::unique_ptr<std::ostream> stream;
  bool closed = false;  // data written, fsynced and closed
  bool done = false;    // renamed or discarded: nothing left to clean up
};

ReplacingFile::ReplacingFile(const std::string& target) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.target = target;
  for (int attempt = 0; attempt < 16 && s.fd < 0; ++attempt) {
    s.temporary = temporary_name_for(target);
    // O_EXCL makes the open fail with EEXIST when the name is taken, so no existing file is
    // overwritten; only that error is worth another name.
    s.fd = ::open(s.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (s.fd < 0 && errno != EEXIST) break;
  }
  if (s.fd < 0) {
    const int e = errno;
    // No temporary exists, so there is nothing to unlink.
    s.done = true;
    fail(target, e);
  }
  struct stat old;
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(s.fd, old.st_mode & 07777);
  s.buffer = std::make_unique<FdBuf>(s.fd);
  s.stream = std::make_unique<std::ostream>(s.buffer.get());
}

ReplacingFile::~ReplacingFile() { discard(); }

std::ostream& ReplacingFile::out() { return *state_->stream; }
const std::string& ReplacingFile::target() const { return state_->target; }
const std::string& ReplacingFile::temporary() const { return state_->temporary; }

// Can be called repeatedly and after a rename: fd and done record what is already released.
void ReplacingFile::discard() {
  State& s = *state_;
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  if (!s.done) ::unlink(s.temporary.c_str());
  s.done = true;
}

void ReplacingFile::check() const {
  const State& s = *state_;
  if (s.buffer && s.buffer->error() != 0) fail(s.target, s.buffer->error());
  if (s.stream && !*s.stream) fail(s.target, EIO);
}

void ReplacingFile::finish_writing() {
  State& s = *state_;
  if (s.done) throw FileError(s.target, "already finished");
  // Lets commit() follow an explicit finish_writing().
  if (s.closed) return;
  s.stream->flush();
  int e = s.buffer->error();
  if (e == 0 && !*s.stream) e = EIO;  // a write failed without a system error
  // The data must be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (e == 0 && ::fsync(s.fd) != 0) e = errno;
  const int fd = s.fd;
  // Cleared before close(), so that discard() cannot close the same descriptor again.
  s.fd = -1;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    discard();
    fail(s.target, e);
  }
  s.closed = true;
}

// Returns the error instead of throwing and keeps the temporary, so a set can roll back before it
// reports.
int ReplacingFile::rename_over_target() {
  State& s = *state_;
  if (!s.closed || s.done) return EINVAL;
  if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) return errno;
  s.done = true;
  return 0;
}

void ReplacingFile::commit() {
  finish_writing();
  if (const int e = rename_over_target()) {
    discard();
    fail(state_->target, e);
  }
}

void replace_file(const std::string& target, std::string_view bytes) {
  ReplacingFile file(target);
  file.out().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.commit();
}

bool try_replace_file(const std::string& target, std::string_view bytes, std::string* error) {
  try {
    replace_file(target, bytes);
    return true;
  } catch (const FileError& e) {
    if (error) *error = e.what();
    return false;
  }
}

// ---- ReplacingFileSet ------------------------------------------------------------------------

ReplacingFileSet::ReplacingFileSet() = default;
ReplacingFileSet::~ReplacingFileSet() = default;  // each ReplacingFile removes its temporary

ReplacingFile& ReplacingFileSet::add(const std::string& target) {
  if (done_) throw FileError(target, "the set is already committed");
  for (const auto& f : files_)
    if (f->target() == target) throw FileError(target, "named twice in one set");
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  files_.push_back(std::make_unique<ReplacingFile>(target));
  return *files_.back();
}

// A failed write does not throw here; the stream and its buffer remember it until commit().
void ReplacingFileSet::add(const std::string& target, std::string_view bytes) {
  add(target).out().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ReplacingFileSet::commit() {
  if (done_) throw FileError("(set of files)", "committed twice");
  // Set before any work: a failed commit discards the temporaries, so it cannot be repeated.
  done_ = true;
  // Everything written first: a failure here leaves every target untouched.
  try {
    for (auto& f : files_) f->finish_writing();
  } catch (...) {
    for (auto& f : files_) f->discard();
    throw;
  }
  // Then the renames, each target's old content kept through a hard link until all succeeded.
  struct Backup {
    std::string name;  // empty: the target did not exist (or could not be linked)
    bool existed = false;
  };
  std::vector<Backup> backups(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    ReplacingFile& f = *files_[i];
    Backup& b = backups[i];
    struct stat st;
    // lstat looks at the name itself, because rename replaces a symbolic link and not the file it
    // points to.
    b.existed = ::lstat(f.target().c_str(), &st) == 0;
    if (b.existed) {
      // A backup has the form of a temporary name, so remove_stale_temporaries also recognises one
      // left by a killed run.
      const std::string name = temporary_name_for(f.target());
      if (::link(f.target().c_str(), name.c_str()) == 0) b.name = name;
    }
    if (const int e = f.rename_over_target()) {
      // Roll back the targets already replaced, newest first.
      for (std::size_t j = i; j-- > 0;) {
        // If the third rename fails (i = 2), targets 1 and 0 are undone: a linked backup is
        // renamed back, and a target that did not exist before is removed.
        if (!backups[j].name.empty())
          ::rename(backups[j].name.c_str(), files_[j]->target().c_str());
        else if (!backups[j].existed)
          ::unlink(files_[j]->target().c_str());
      }
      // This target was not replaced and still has its old content, so only the extra link goes.
      if (!b.name.empty()) ::unlink(b.name.c_str());
      for (auto& g : files_) g->discard();
      fail(f.target(), e);
    }
  }
  for (const Backup& b : backups)
    if (!b.name.empty()) ::unlink(b.name.c_str());
}

}  // namespace orla
