/*
 * Prints one formatted line per report, with a null file or message as empty text, flushed before
 * the trap can stop the program.
 */
#include "Stuff/Report.h"

#include <cstdio>

namespace orla {

void report_error(const char* file, int line, const char* message) {
  std::fprintf(stderr, "%s:%i: [Error] %s\n", file ? file : "", line, message ? message : "");
  std::fflush(stderr);
  psnip_trap();
}

void report_warning(const char* file, int line, const char* message) {
  std::fprintf(stderr, "%s:%i: [Warning] %s\n", file ? file : "", line, message ? message : "");
  std::fflush(stderr);
}

}  // namespace orla
