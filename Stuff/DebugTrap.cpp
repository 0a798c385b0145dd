#include "Stuff/DebugTrap.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>

namespace orla {

bool debugger_attached() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return tracer != 0;
}

}  // namespace orla

void psnip_trap() {
  if (!orla::debugger_attached()) return;
  // A traced process stops on the signal even while it ignores it: the debugger sees the
  // trap, and whatever the tracer does with the signal afterwards cannot end the program.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGTRAP, &ignore, &previous) != 0) return;
  std::raise(SIGTRAP);
  sigaction(SIGTRAP, &previous, nullptr);
}
