// Command-line parsing shared by the ORLA programs: long options with values, flags and
// positional arguments, with usage errors reported as UsageError (exit status 2 by convention).
#pragma once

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

}  // namespace orla::tools
