// orla-classify: classifies every point of a user's PLY cloud with one of the shipped networks
// (or a network file) and writes the class list, the coloured cloud and, on request, the
// per-class scores and a picture. Exit status 0 done, 1 the work failed, 2 a usage error.
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "classify/classify.h"
#include "classify/memory.h"
#include "classify/network.h"
#include "tools/common/args.h"
#include "tools/common/progress_bar.h"

namespace {

using orla::tools::Args;
using orla::tools::format_duration;
using orla::tools::parse_bytes;
using orla::tools::parse_int_list;
using orla::tools::ProgressBar;
using orla::tools::UsageError;

constexpr const char* kVersion = "0.1.0";

const char* const kHelp =
    R"(Usage: orla-classify IN.ply -o OUT_BASE [options]

Classifies every point of the cloud IN.ply as edge or non-edge (class 0 non-edge, 1 and for
three-class networks 2 edges) and writes:
  OUT_BASE.txt   the class of every point, one per line, in the order of IN.ply
  OUT_BASE.ply   the cloud with its normals, coloured by class (0 white, 1 red, 2 yellow)
Existing result files are replaced only once the new file is complete.

Options:
  -o, --output OUT_BASE   base path of the result files (required)
  --network NAME|PATH     default, 2c or abc (the shipped networks VORLAK_binary.net,
                          vorlak_2c_binary.net, vorlak_abc_binary.net, looked for next to the
                          program, in ../share/orla/Networks, in ./Networks and in the source
                          tree), or a network file STEM.net in the binary, text or old text
                          format (default: default; a file named like a short name is
                          given as ./NAME.net)
  --scales N, --max-scale F, --features LIST
                          descriptor parameters of a text-format network, which carries none
                          (binary networks carry their own; LIST like 0-5 or 0,1,2)
  --normals auto|keep|estimate
                          auto: keep the normals of the file, estimate them when it has none
                          (default); keep: a file without normals is an error; estimate: always
                          estimate them (PCA of the nearest neighbours, oriented consistently
                          and outward)
  --memory SIZE           memory budget such as 4G or 512M; the descriptors are computed in as
                          many slices as it takes for one slice to fit (default: half of the
                          available memory)
  --slices N              compute the descriptors in exactly N slices
  --descriptors FILE      descriptor cache: reused when FILE exists and was made with the
                          network's parameters for this cloud, else computed and written to FILE
  --scores                also write OUT_BASE.cbn: the network's per-class scores, float32
                          little-endian, one record of one score per class per point
  --png                   also write OUT_BASE.png: the classified cloud from three views
  --ascii                 write OUT_BASE.ply as ascii (default: binary little-endian)
  --threads N             number of threads (default: all)
  -q, --quiet             no progress on standard error
  --verbose               also show the library's log lines on standard output
  -h, --help              this text
  --version               the program's version

Exit status: 0 done; 1 the work failed (the message names the file and the problem); 2 usage
error.
)";

// Swallows what the library logs on standard output unless --verbose.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// True when a and b name the same file (whether or not it exists yet).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code e1, e2;
  const auto pa = std::filesystem::weakly_canonical(a, e1);
  const auto pb = std::filesystem::weakly_canonical(b, e2);
  return !e1 && !e2 && pa == pb;
}

// The progress of the library's run on the program's progress bar.
class BarObserver : public orla::classify::Observer {
 public:
  explicit BarObserver(orla::tools::ProgressBar& bar) : bar_(bar) {}
  void stage(const std::string& name) override { bar_.stage(name); }
  void progress(float fraction) override { bar_.update(fraction); }
  void stage_done() override { bar_.done(); }
  void message(const std::string& text) override { bar_.message(text); }

 private:
  orla::tools::ProgressBar& bar_;
};

// What the command line asks for.
struct Command {
  std::string input;     // PLY cloud
  std::string out_base;  // results: out_base + ".txt", ".ply", ".cbn", ".png"
  orla::classify::NetworkOptions network;
  orla::classify::Options options;
  orla::classify::OutputOptions output;
  bool quiet = false, verbose = false;
  bool help = false, version = false;  // nothing else is looked at then
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "orla-classify: %s\nTry 'orla-classify --help'.\n", message.c_str());
  return 2;
}

orla::classify::NormalsMode parse_normals(const std::string& text) {
  using orla::classify::NormalsMode;
  if (text == "auto") return NormalsMode::automatic;
  if (text == "keep") return NormalsMode::keep;
  if (text == "estimate") return NormalsMode::estimate;
  throw UsageError("--normals: '" + text + "' is not auto, keep or estimate");
}

// --scales, --max-scale and --features, for text-format networks.
orla::classify::ParameterOverride parse_parameters(const Args& args) {
  orla::classify::ParameterOverride p;
  if (args.has("--scales")) {
    const int s = args.get_int("--scales", 0);
    if (s < 1 || s > 10000) throw UsageError("--scales: needs 1 to 10000");
    p.nb_scales = s;
  }
  if (args.has("--max-scale")) {
    const float m = args.get_float("--max-scale", 0);
    if (!(m > 0)) throw UsageError("--max-scale: needs a positive fraction of the diagonal");
    p.max_scale = m;
  }
  if (args.has("--features")) {
    std::vector<int> f = parse_int_list(args.get("--features", ""), "--features");
    if (f.empty() || f.size() > 32767) throw UsageError("--features: needs 1 to 32767 ids");
    p.features = f;
  }
  return p;
}

// Results and cache never overwrite the cloud they come from, nor one another.
void check_distinct_files(const Command& c) {
  std::vector<std::string> outputs;
  for (const char* ext : {".txt", ".ply", ".cbn", ".png"}) outputs.push_back(c.out_base + ext);
  for (const std::string& out : outputs)
    if (same_file(out, c.input))
      throw UsageError("-o " + c.out_base + " would replace the input cloud " + c.input);
  const std::string& cache = c.options.descriptors;
  if (cache.empty()) return;
  if (same_file(cache, c.input)) throw UsageError("--descriptors " + cache + " is the input cloud");
  for (const std::string& out : outputs)
    if (same_file(cache, out))
      throw UsageError("--descriptors " + cache + " is one of the result files");
}

// The command line as a Command; throws UsageError. --threads takes effect here.
Command parse_command(int argc, char** argv) {
  const Args args(
      argc, argv,
      {"-o", "--output", "--network", "--normals", "--memory", "--slices", "--descriptors",
       "--threads", "--scales", "--max-scale", "--features"},
      {"--scores", "--png", "--ascii", "-q", "--quiet", "--verbose", "-h", "--help", "--version"});
  Command c;
  c.help = args.has("-h") || args.has("--help");
  c.version = args.has("--version");
  if (c.help || c.version) return c;
  if (args.positional().empty()) throw UsageError("no input cloud given");
  if (args.positional().size() > 1)
    throw UsageError("one input cloud expected, got " + std::to_string(args.positional().size()));
  c.input = args.positional()[0];
  if (args.has("-o") && args.has("--output")) throw UsageError("-o given twice");
  c.out_base = args.has("-o") ? args.get("-o", "") : args.get("--output", "");
  if (c.out_base.empty()) throw UsageError("no output base given (-o OUT_BASE)");
  if (c.out_base.back() == '/') throw UsageError("-o needs a file base, not a directory");
  c.network.network = args.get("--network", "default");
  if (c.network.network.empty()) throw UsageError("--network: empty name");
  c.options.normals = parse_normals(args.get("--normals", "auto"));
  if (args.has("--memory")) c.options.memory = parse_bytes(args.get("--memory", ""), "--memory");
  if (args.has("--slices")) {
    c.options.slices = args.get_int("--slices", 0);
    if (c.options.slices < 1) throw UsageError("--slices: needs at least 1");
  }
  if (args.has("--memory") && args.has("--slices"))
    throw UsageError("--memory and --slices both choose the slices; give one");
  c.options.descriptors = args.get("--descriptors", "");
  if (args.has("--descriptors") && c.options.descriptors.empty())
    throw UsageError("--descriptors: empty file name");
  if (args.has("--threads")) {
    const int threads = args.get_int("--threads", 0);
    if (threads < 1 || threads > 4096) throw UsageError("--threads: needs 1 to 4096");
    omp_set_num_threads(threads);
  }
  c.network.parameters = parse_parameters(args);
  c.output.scores = args.has("--scores");
  c.output.png = args.has("--png");
  c.output.ascii = args.has("--ascii");
  check_distinct_files(c);
  c.quiet = args.has("-q") || args.has("--quiet");
  c.verbose = args.has("--verbose");
  return c;
}

// The closing lines: class counts, the files written, the time of each stage and the memory.
void report(const orla::classify::Result& r, ProgressBar& bar) {
  std::ostringstream line;
  line << r.points << " points";
  for (std::size_t c = 0; c < r.class_counts.size(); ++c)
    line << (c ? ", " : ": ") << r.class_counts[c] << " of class " << c;
  bar.message(line.str());
  std::string files = "wrote";
  for (const std::string& f : r.written) files += " " + f;
  bar.message(files);
  const orla::classify::StageTimes& t = r.seconds;
  std::string times = "time: reading " + format_duration(t.read);
  if (r.normals_estimated) times += ", normals " + format_duration(t.normals);
  times += ", descriptors " + format_duration(t.descriptors) + ", network " +
           format_duration(t.network) + ", writing " + format_duration(t.write);
  bar.message(times + "; peak memory " +
              orla::classify::format_bytes(orla::classify::peak_resident_bytes()));
}

// Runs the command; the exit status.
int run(Command& c) {
  c.network.program_dir = orla::classify::program_directory();
  ProgressBar bar(c.quiet);
  BarObserver observer(bar);
  try {
    report(orla::classify::classify_file(c.input, c.out_base, c.network, c.options, c.output,
                                         &observer),
           bar);
    return 0;
  } catch (const orla::classify::OptionError& e) {
    bar.abandon();
    return usage_error(e.what());
  } catch (const orla::classify::Error& e) {
    bar.abandon();
    std::fprintf(stderr, "orla-classify: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    bar.abandon();
    std::fprintf(stderr,
                 "orla-classify: out of memory (try a smaller --memory or more --slices)\n");
  } catch (const std::exception& e) {
    bar.abandon();
    std::fprintf(stderr, "orla-classify: %s\n", e.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  try {
    command = parse_command(argc, argv);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  }
  if (command.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command.version) {
    std::printf("orla-classify %s\n", kVersion);
    return 0;
  }
  // Swallows what the library logs on standard output unless --verbose.
  NullBuffer null;
  std::streambuf* saved = std::cout.rdbuf();
  if (!command.verbose) std::cout.rdbuf(&null);
  const int status = run(command);
  std::cout.rdbuf(saved);
  return status;
}
