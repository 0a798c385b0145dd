#include "tools/common/args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orla::tools {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}
}  // namespace

Args::Args(int argc, char** argv, const std::vector<std::string>& with_value,
           const std::vector<std::string>& flags) {
  bool only_positional = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (only_positional || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    const auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_value = true;
    }
    if (contains(with_value, a)) {
      if (!inline_value) {
        if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
        value = argv[++i];
      }
      values_[a] = value;
    } else if (contains(flags, a)) {
      if (inline_value) throw UsageError("option " + a + " takes no value");
      values_[a] = "";
    } else {
      throw UsageError("unknown option " + a);
    }
  }
}

bool Args::has(const std::string& option) const { return values_.count(option) != 0; }

std::string Args::get(const std::string& option, const std::string& fallback) const {
  auto it = values_.find(option);
  return it == values_.end() ? fallback : it->second;
}

int Args::get_int(const std::string& option, int fallback) const {
  return has(option) ? parse_int(get(option, ""), option) : fallback;
}

float Args::get_float(const std::string& option, float fallback) const {
  return has(option) ? parse_float(get(option, ""), option) : fallback;
}

int parse_int(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    throw UsageError(what + ": '" + text + "' is not an integer");
  return static_cast<int>(v);
}

float parse_float(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError(what + ": '" + text + "' is not a number");
  return static_cast<float>(v);
}

unsigned long long parse_bytes(const std::string& text, const std::string& what) {
  if (text.empty()) throw UsageError(what + ": empty size");
  std::string digits = text;
  unsigned long long unit = 1;
  const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (last == 'K' || last == 'M' || last == 'G' || last == 'T') {
    digits.pop_back();
    unit = last == 'K'   ? 1ull << 10
           : last == 'M' ? 1ull << 20
           : last == 'G' ? 1ull << 30
                         : 1ull << 40;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (digits.empty() || *end != '\0' || errno == ERANGE || !(v > 0) || v * unit > 1e18)
    throw UsageError(what + ": '" + text + "' is not a size such as 4G or 512M");
  return static_cast<unsigned long long>(v * static_cast<double>(unit));
}

std::vector<int> parse_int_list(const std::string& text, const std::string& what) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-', 1);
    if (dash != std::string::npos) {
      const int a = parse_int(item.substr(0, dash), what);
      const int b = parse_int(item.substr(dash + 1), what);
      if (b < a || b - a > 1000000) throw UsageError(what + ": bad range '" + item + "'");
      for (int v = a; v <= b; ++v) out.push_back(v);
    } else {
      out.push_back(parse_int(item, what));
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace orla::tools
