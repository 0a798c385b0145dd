/*
 * Turns a command line into option values, numbers and output names, and tests files and folders
 * before the real work begins. The Args constructor sorts argv into a map of options and a list of
 * positionals; the numeric getters read that map and hand the text to the parse functions, which
 * judge the whole string. Mistakes in the text are thrown as UsageError, while the file and folder
 * checks throw plain std::runtime_error. run_program turns the first into exit status 2 and the
 * second into 1, so both must be thrown inside its body to be reported that way.
 */
#include "tools/common/args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>

namespace orla::tools {

namespace {
// Exact comparison, so an option must be spelled as listed: "--net" does not match "--network".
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
    // A lone "-" is shorter than two characters and counts as positional; after "--" everything
    // does, even text with a leading dash.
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
    // Only long options split, and at the first "=": "--name=a=b" gives the value "a=b", while
    // "-o=x" stays whole and is looked up under that spelling.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_value = true;
    }
    if (contains(with_value, a)) {
      // Decided by the flag and not by value.empty(), because "--name=" is a valid empty value and
      // must not swallow the next argument.
      if (!inline_value) {
        if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
        // The next argument is taken without a look at it, so a value may begin with a dash, such
        // as "-5"; the increment keeps the loop from reading it again as an option.
        value = argv[++i];
      }
      // A repeated option overwrites its earlier value, so the last one wins.
      values_[a] = value;
    } else if (contains(flags, a)) {
      if (inline_value) throw UsageError("option " + a + " takes no value");
      // An empty value is enough for has(); get() on a flag that was given returns "" and not the
      // fallback.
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

// The option doubles as the name in the error, so "--n=abc" reports "--n: 'abc' is not an
// integer". The fallback is returned as it is, without a check.
int Args::get_int(const std::string& option, int fallback) const {
  return has(option) ? parse_int(get(option, ""), option) : fallback;
}

float Args::get_float(const std::string& option, float fallback) const {
  return has(option) ? parse_float(get(option, ""), option) : fallback;
}

int parse_int(const std::string& text, const std::string& what) {
  // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The int limits matter where long is wider: 3000000000 fits a 64-bit long without ERANGE but
  // not an int. Empty text needs its own test because strtol then leaves end on the terminator,
  // which looks like a full parse.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    throw UsageError(what + ": '" + text + "' is not an integer");
  return static_cast<int>(v);
}

float parse_float(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan"; isfinite turns them away.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError(what + ": '" + text + "' is not a number");
  return static_cast<float>(v);
}

unsigned long long parse_bytes(const std::string& text, const std::string& what) {
  if (text.empty()) throw UsageError(what + ": empty size");
  std::string digits = text;
  unsigned long long unit = 1;
  // toupper is undefined for negative char values, hence the cast to unsigned char. Lower-case
  // suffixes work too.
  const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (last == 'K' || last == 'M' || last == 'G' || last == 'T') {
    digits.pop_back();
    // Units are binary and the number may have a fraction: "1.5K" is 1.5 * 1024 = 1536 bytes.
    unit = last == 'K'   ? 1ull << 10
           : last == 'M' ? 1ull << 20
           : last == 'G' ? 1ull << 30
                         : 1ull << 40;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  // !(v > 0) refuses zero, negatives and NaN in one test, where v <= 0 would let NaN through. The
  // 1e18 ceiling also stops infinity and keeps the final cast within 64 bits. A bare "G" leaves no
  // digits and is refused.
  if (digits.empty() || *end != '\0' || errno == ERANGE || !(v > 0) || v * unit > 1e18)
    throw UsageError(what + ": '" + text + "' is not a size such as 4G or 512M");
  return static_cast<unsigned long long>(v * static_cast<double>(unit));
}

std::vector<int> parse_int_list(const std::string& text, const std::string& what) {
  std::vector<int> out;
  size_t start = 0;
  // With <= the loop runs once more after a closing comma, so "1,2," yields an empty last item
  // that parse_int refuses. Empty text fails the same way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    // The search starts at index 1 so that a leading minus belongs to the number: "-3" is a single
    // value and "-3--1" splits into -3 and -1. Both ends are included, so "0-5" gives six values.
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

#ifndef ORLA_VERSION
// Used only when the build does not define ORLA_VERSION itself; a definition must be a string
// literal.
#define ORLA_VERSION "0.1.0"
#endif

const char* version() { return ORLA_VERSION; }

int help_or_version(int argc, char** argv, const std::string& program, const char* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(help, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("%s %s\n", program.c_str(), version());
      return 0;
    }
  }
  return -1;
}

int run_program(const std::string& program, const std::function<int()>& body) {
  // The order of the handlers matters: UsageError and std::bad_alloc both derive from
  // std::exception, so placed after that handler they would never be reached and usage mistakes
  // would exit with 1.
  try {
    return body();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), e.what(), program.c_str());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", program.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
}

std::string output_base(const std::string& text, const std::string& option,
                        const std::vector<std::string>& extensions) {
  if (text.empty()) throw UsageError(option + ": empty output name");
  if (text.back() == '/' || text == "." || text == ".." ||
      (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0))
    throw UsageError(option + " needs a file base, not a folder: '" + text + "'");
  for (const std::string& ext : extensions) {
    // Strictly longer, so a text that is only ".ply" is kept whole and base is never empty when
    // back() is called. One extension is dropped at most: "a.ply.ply" gives "a.ply".
    if (text.size() > ext.size() && text.compare(text.size() - ext.size(), ext.size(), ext) == 0) {
      const std::string base = text.substr(0, text.size() - ext.size());
      // Catches "out/.ply", whose base "out/" would name a folder.
      if (base.back() == '/') throw UsageError(option + ": '" + text + "' has no file name");
      return base;
    }
  }
  return text;
}

namespace {
std::string folder_of(const std::string& path) {
  // A bare name such as "scan.ply" has an empty parent, which stands for the current folder.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Creates and removes a probe file in `folder`; the errno of a failure, or 0.
int probe_folder(const std::string& folder, const std::string& leaf) {
  std::random_device rd;
  char name[64];
  // The process id and a random number keep the probes of programs running at the same time apart.
  std::snprintf(name, sizeof name, ".orla-tmp-%ld-%08x", static_cast<long>(::getpid()), rd());
  const std::string probe = folder + "/." + leaf + name;
  // O_EXCL makes the call fail on an existing name, so the unlink below can only remove a file
  // made here. The name contains the leaf, so a leaf too long for the file system fails too.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}
}  // namespace

void check_writable(const std::string& path) {
  if (path.empty()) throw std::runtime_error("empty output file name");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a folder, not a file");
    if (!S_ISREG(st.st_mode))
      throw std::runtime_error(path + ": cannot write the result there: not a regular file");
    // Without O_TRUNC the open tests permission and leaves the contents alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot write the file: " + std::strerror(errno));
    ::close(fd);
    // The file is replaced through a new file in its folder.
    const int e = probe_folder(folder_of(path), std::filesystem::path(path).filename().string());
    if (e != 0)
      throw std::runtime_error(path + ": cannot write in the folder " + folder_of(path) + ": " +
                               std::strerror(e));
    return;
  }
  // Reached when stat failed on the path, which is taken to mean a new file; the folder is then
  // tested first for a clearer message than the probe's.
  const std::string folder = folder_of(path);
  struct stat fst {};
  if (::stat(folder.c_str(), &fst) != 0)
    throw std::runtime_error(path + ": the folder " + folder + " does not exist");
  if (!S_ISDIR(fst.st_mode)) throw std::runtime_error(path + ": " + folder + " is not a folder");
  const int e = probe_folder(folder, std::filesystem::path(path).filename().string());
  if (e != 0) throw std::runtime_error(path + ": cannot write the file: " + std::strerror(e));
}

void check_writable_folder(const std::string& folder) {
  std::error_code ec;
  // An existing folder is no error here, and the error_code form keeps filesystem exceptions out,
  // so the messages stay uniform.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error(folder + ": cannot create the folder: " + ec.message());
  if (!std::filesystem::is_directory(folder, ec))
    throw std::runtime_error(folder + ": is not a folder");
  const int e = probe_folder(folder, "probe");
  if (e != 0)
    throw std::runtime_error(folder + ": cannot write in the folder: " + std::strerror(e));
}

void check_readable(const std::string& path) {
  struct stat st {};
  if (path.empty()) throw std::runtime_error("empty input file name");
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error(path + ": cannot read the file: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a folder, not a file");
  // Tested before the open because opening a pipe for reading can block until a writer appears.
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": cannot read the file: " + std::strerror(errno));
  ::close(fd);
}

std::vector<std::string> stale_outputs(const std::string& base,
                                       const std::vector<std::string>& possible,
                                       const std::vector<std::string>& written) {
  std::vector<std::string> stale;
  for (const std::string& suffix : possible) {
    if (contains(written, suffix)) continue;
    std::error_code ec;
    // A failed query counts as absent. With base "scan", possible .txt and .cbn and written .txt,
    // only an existing "scan.cbn" is listed.
    if (std::filesystem::exists(base + suffix, ec)) stale.push_back(base + suffix);
  }
  return stale;
}

void note_stale_outputs(const std::string& program, const std::string& base,
                        const std::vector<std::string>& possible,
                        const std::vector<std::string>& written) {
  for (const std::string& f : stale_outputs(base, possible, written))
    std::fprintf(stderr, "%s: note: %s is from an earlier run; this run does not write it\n",
                 program.c_str(), f.c_str());
}

}  // namespace orla::tools
