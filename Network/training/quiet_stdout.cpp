/*
 * Points standard output at /dev/null for the outermost live object and restores it from a saved
 * duplicate when the nesting depth returns to zero.
 */
#include "Network/training/quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace orla::Network::training {

namespace {
std::atomic<bool> chatter{false};
int depth = 0;
int saved_fd = -1;
}  // namespace

void set_library_chatter(bool shown) { chatter = shown; }

QuietStdout::QuietStdout() {
  if (chatter) return;
  // Remembered per object, so that the destructor lowers depth only if this constructor raised it,
  // even when chatter has changed meanwhile.
  active_ = true;
  if (depth++ > 0) return;
  std::cout.flush();
  std::fflush(stdout);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0) return;
  saved_fd = ::dup(STDOUT_FILENO);
  if (saved_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
}

QuietStdout::~QuietStdout() {
  if (!active_) return;
  if (--depth > 0) return;
  std::cout.flush();
  std::fflush(stdout);
  if (saved_fd >= 0) {
    ::dup2(saved_fd, STDOUT_FILENO);
    ::close(saved_fd);
    saved_fd = -1;
  }
}

}  // namespace orla::Network::training
