/*
 * Turns a network choice into a file stem, and the stem into a loaded network whose descriptor
 * parameters are settled and checked. resolve_network sends a short name through
 * shipped_network_name and the directories of network_search_path, and takes other text as a path
 * with its extension removed. load_network needs that bare stem because it appends the extensions
 * itself. It fills handler.params from the file or the override before it compares the descriptor
 * rows with the layers, so network_classes is to be asked after it.
 */
#include "classify/network.h"

#include "Stuff/Log.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace orla::classify {

namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory or a path
  // that cannot be examined does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The length test has to come first: for a shorter s the unsigned subtraction would wrap and
  // compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The source tree of a build tree: CMAKE_HOME_DIRECTORY of the CMakeCache.txt above the program.
std::string source_dir_of_build(const std::string& program_dir) {
  if (program_dir.empty()) return "";
  std::ifstream cache(program_dir + "/../CMakeCache.txt");
  std::string line;
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  int lines = 0;
  // A cache that did not open ends the loop at once, and the count stops the search in a huge file
  // after 99999 lines.
  while (cache && std::getline(cache, line) && ++lines < 100000)
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return "";
}

bool stem_exists(const std::string& stem) {
  return is_file(stem + ".net") || is_file(stem + ".strt");
}

// The last line the library logged, without its time-stamped prefix.
std::string last_logged_reason(const std::string& captured) {
  std::istringstream lines(captured);
  std::string line, last;
  // Empty lines are skipped so that a trailing one does not replace the reason.
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  // Cuts after the first "] ", so "[12:00] bad size" gives "bad size"; a line without it stays
  // whole.
  const auto tag = last.find("] ");
  if (tag != std::string::npos) last = last.substr(tag + 2);
  return last;
}

}  // namespace

std::string program_directory() {
  char buf[PATH_MAX + 1];
  const ssize_t len = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (len <= 0) return "";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(buf, std::size_t(len));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> network_search_path(const std::string& program_dir) {
  std::vector<std::string> dirs;
  // With an empty directory these entries would turn into paths at the file system root, such as
  // "/Networks".
  if (!program_dir.empty()) {
    dirs.push_back(program_dir + "/Networks");
    dirs.push_back(program_dir);
    dirs.push_back(program_dir + "/../share/orla/Networks");
  }
  dirs.push_back("Networks");
#ifdef ORLA_SOURCE_DIR
  dirs.push_back(std::string(ORLA_SOURCE_DIR) + "/Networks");
#endif
  const std::string source = source_dir_of_build(program_dir);
  if (!source.empty()) dirs.push_back(source + "/Networks");
  return dirs;
}

std::string shipped_network_name(const std::string& short_name) {
  if (short_name == "default") return "VORLAK_binary";
  if (short_name == "2c") return "vorlak_2c_binary";
  if (short_name == "abc") return "vorlak_abc_binary";
  if (short_name == "users") return "vorlak_users_ensemble";
  if (short_name == "users-fast") return "vorlak_users_faceted";
  if (short_name == "users-cad") return "vorlak_users_spacing";
  return "";
}

std::string resolve_network(const std::string& choice, const std::string& program_dir) {
  const std::string shipped = shipped_network_name(choice);
  // A short name wins over a file of the same name in the working directory; "./default" still
  // reaches that file.
  if (!shipped.empty()) {
    std::string looked;
    for (const std::string& dir : network_search_path(program_dir)) {
      const std::string stem = dir + "/" + shipped;
      if (stem_exists(stem)) return stem;
      looked += "\n  " + stem + ".net";
    }
    throw Error("network '" + choice + "' (" + shipped + ".net) not found; looked for:" + looked);
  }
  std::string stem = choice;
  // The extension goes only when the whole name is a file: "a.net" becomes "a", but if just
  // "a.net.net" exists the stem stays "a.net".
  if (ends_with(stem, ".net") && is_file(stem))
    stem.resize(stem.size() - 4);
  else if (ends_with(stem, ".strt") && is_file(stem))
    stem.resize(stem.size() - 5);
  if (!stem_exists(stem)) {
    if (is_file(choice))
      throw Error(choice +
                  ": a network file must be named STEM.net (or STEM.strt beside "
                  "STEM.net)");
    throw Error(choice + ": no such network file (nor " + stem + ".net)");
  }
  return stem;
}

std::string describe_parameters(int nb_scales, float max_scale, const std::vector<int>& features,
                                Network::ScaleReference reference) {
  std::ostringstream s;
  s << nb_scales << " scales up to " << max_scale
    << (reference == Network::ScaleReference::spacing ? " x the spacing" : " of the diagonal")
    << ", features ";
  for (std::size_t i = 0; i < features.size(); ++i) s << (i ? "," : "") << features[i];
  if (features.empty()) s << "none";
  return s.str();
}

void load_network(Network::Networkhandler& handler, const std::string& stem,
                  const ParameterOverride& override) {
  const std::string net = stem + ".net";
  bool differs = false;
  // A .strt beside the .net makes the network a text one without its header being read.
  const bool binary = !is_file(stem + ".strt") && handler.read_net_binary_header(net, differs);
  if (binary && override.any())
    throw OptionError("--scales, --max-scale and --features are for text-format networks; " + net +
                      " carries its own descriptor parameters");

  // The library logs why a load fails; keep its reason (this thread's lines only) for our
  // message.
  bool loaded = false;
  // Declared outside the block because the reason is needed after the capture has ended.
  std::string captured;
  {
    LogCapture capture;
    loaded = handler.load_net(stem);
    captured = capture.text();
  }
  const std::string shown = is_file(stem + ".strt") ? stem + ".strt / " + net : net;
  if (!loaded) {
    const std::string reason = last_logged_reason(captured);
    throw Error("network " + shown + " could not be loaded" +
                (reason.empty() ? std::string() : ": " + reason));
  }
  if (handler.layers.empty()) throw Error("network " + shown + ": holds no layers");

  if (!binary) {
    // any() is not enough here: a single missing value leaves the row count undefined.
    if (!(override.nb_scales && override.max_scale && override.features))
      throw Error("network " + shown +
                  ": a text-format network carries no descriptor parameters; give "
                  "--scales, --max-scale and --features");
    handler.params = Network::Networkhandler::Parameters(*override.nb_scales, *override.max_scale,
                                                         *override.features);
  }
  const auto& p = handler.params;
  // The negated comparison also rejects NaN, which "max_scale <= 0" would let through; isfinite
  // then rejects infinity.
  if (p.nb_scales < 1 || p.nb_scales > 10000 || !(p.max_scale > 0) || !std::isfinite(p.max_scale) ||
      p.features.empty())
    throw Error("network " + shown + ": unusable descriptor parameters (" +
                describe_parameters(p.nb_scales, p.max_scale, p.features, p.reference) + ")");
  // One row per scale and feature, so 4 scales with 6 features give 24; both factors are widened
  // before the product.
  const Eigen::Index rows = Eigen::Index(p.nb_scales) * Eigen::Index(p.features.size());
  std::string why;
  if (!handler.check_network(rows, &why))
    throw Error("network " + shown + " does not accept its descriptors (" + std::to_string(rows) +
                " rows: " + describe_parameters(p.nb_scales, p.max_scale, p.features, p.reference) +
                "): " + why);
}

int network_classes(const Network::Networkhandler& handler) {
  // back() on an empty list is undefined, hence 0 for a handler without layers.
  return handler.layers.empty() ? 0 : handler.layers.back()->out_size;
}

}  // namespace orla::classify
