// Command-line parsing shared by the ORLA programs (long options with values, flags and
// positional arguments, usage errors reported as UsageError) and the convention they all follow:
//   --help / -h and --version print to standard output and exit 0 before any work;
//   exit status 0 done, 1 the work failed, 2 usage error;
//   results go to files or standard output, progress and messages to standard error, and
//   -q / --quiet silences the progress;
//   outputs are checked writable and inputs readable before any long work;
//   "-o NAME.ply" names the same base NAME as "-o NAME";
//   a file of an earlier run left beside new outputs is named on standard error.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orla::tools {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  // `with_value` lists the options that take a value ("--network", "-o"); `flags` those that
  // do not. Anything else starting with '-' is a usage error; the rest are positional.
  Args(int argc, char** argv, const std::vector<std::string>& with_value,
       const std::vector<std::string>& flags);

  bool has(const std::string& option) const;
  std::string get(const std::string& option, const std::string& fallback) const;
  int get_int(const std::string& option, int fallback) const;
  float get_float(const std::string& option, float fallback) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Whole-string numeric parses; UsageError naming `what` when the text is not such a number.
int parse_int(const std::string& text, const std::string& what);
float parse_float(const std::string& text, const std::string& what);
// "4G", "512M", "100000K" or a plain byte count.
unsigned long long parse_bytes(const std::string& text, const std::string& what);
// "0-5" or "0,1,2,3" or "3".
std::vector<int> parse_int_list(const std::string& text, const std::string& what);

// The version of every ORLA program (the project's version).
const char* version();

// When an argument before "--" is -h or --help, prints `help` to standard output and returns 0;
// when one is --version, prints "PROGRAM VERSION" and returns 0; else returns -1. Called before
// any other parsing so that a help request never starts work, whatever else the line holds.
int help_or_version(int argc, char** argv, const std::string& program, const char* help);

// Runs `body` under the convention and returns the exit status: body's own, or 2 after
// "PROGRAM: message" and "Try 'PROGRAM --help'." for a UsageError, or 1 after
// "PROGRAM: message" for any other exception (std::bad_alloc: "out of memory").
int run_program(const std::string& program, const std::function<int()>& body);

// An output base given as text: a trailing extension of `extensions` (".ply" by default) is
// dropped, so that "-o scan.ply" and "-o scan" both write scan.ply, scan.txt, ... A text that
// is empty, names a folder ("out/") or ends in "/." is a UsageError naming `option`.
std::string output_base(const std::string& text, const std::string& option,
                        const std::vector<std::string>& extensions = {".ply"});

// Checks before long work that `path` can be written: an existing file must be a regular file
// that opens for writing (it is not changed), a new one must be creatable in its folder (a
// probe file is made there and removed). Throws std::runtime_error "PATH: cannot write ...: CAUSE".
void check_writable(const std::string& path);
// The same for a folder that will receive files; it is created (with its parents) when missing.
void check_writable_folder(const std::string& folder);
// Checks that `path` is a readable regular file; throws std::runtime_error "PATH: CAUSE".
void check_readable(const std::string& path);

// Files named base + suffix for the suffixes in `possible` but not in `written` that exist:
// what an earlier run left beside this run's outputs. Each is named on standard error by
// note_stale_outputs ("PROGRAM: note: F is from an earlier run; this run does not write it").
std::vector<std::string> stale_outputs(const std::string& base,
                                       const std::vector<std::string>& possible,
                                       const std::vector<std::string>& written);
void note_stale_outputs(const std::string& program, const std::string& base,
                        const std::vector<std::string>& possible,
                        const std::vector<std::string>& written);

}  // namespace orla::tools
