// The id of a process that has ended, for tests of what is left behind by runs that died.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline long dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long>(child);
}
