// orla-classify: classifies every point of a user's PLY clouds (one, several, or a list file) with
// one of the shipped networks (or a network file), loaded once for all of them, and writes for
// each the class list, the coloured cloud and, on request, the per-class scores and a picture.
// Exit status 0 done, 1 the work failed, 2 a usage error.
#include <Eigen/Core>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>

#include "batch/batch.h"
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

// Raw literal, passed to help_or_version in main, so line breaks and quotes appear as typed; a
// closing parenthesis directly followed by a double quote inside the text would end the string
// early. The defaults it names (users, auto, refuse) and the limits are set separately in
// parse_command and its helpers, so a change there has to be repeated here.
const char* const kHelp =
    R"(Usage: orla-classify IN.ply -o OUT_BASE [options]
       orla-classify IN.ply... [--list FILE] -o OUT_FOLDER/ [options]

Classifies every point of the cloud IN.ply as edge or non-edge (class 0 non-edge, 1 and for
three-class networks 2 edges) and writes:
  OUT_BASE.txt   the class of every point, one per line, in the order of IN.ply
  OUT_BASE.ply   the cloud with its normals, coloured by class (0 white, 1 red, 2 yellow)
The classes do not depend on where the cloud lies or on its unit: positions are centred in
double and worked on at a power of two of about unit size. Points that repeat an earlier
point's position (invalid returns written as zeros, overlaps of merged scans) are classified
once and get that point's class; how many there were is said on standard error. A mesh's
vertices are classified as points (and the run says so): a CAD mesh has no vertex inside its
faces, so sample its surface first ("orla-synth mesh", see orla-synth --help).

The files of a run replace the existing ones together, once all of them are complete (on a
failure none changes); "-o scan.ply" names the base "scan". A result file of an earlier run
that this run does not write (an old OUT_BASE.png without --png) is named on standard error.

Several clouds (given on the command line, or one path a line in a list file) are classified
in one run with the network loaded once; -o then names a folder (ending in "/" or existing),
and cloud DIR/NAME.ply gets OUT_FOLDER/DIR/NAME.txt and so on. A cloud that fails is named and
the others go on; the exit status is then 1.

Options:
  -o, --output OUT_BASE   base path of the result files (required); with several clouds, the
                          output folder
  --list FILE             also classify the clouds listed in FILE (one path a line; empty
                          lines and lines starting with '#' skipped)
  --network NAME|PATH     default, 2c, abc, users, users-fast or users-cad (the shipped
                          networks VORLAK_binary.net, vorlak_2c_binary.net,
                          vorlak_abc_binary.net, vorlak_users_ensemble.net,
                          vorlak_users_faceted.net, vorlak_users_spacing.net, looked for next
                          to the program, in ../share/orla/Networks, in
                          ./Networks and in the source tree), or a network file STEM.net in
                          the binary, text or old text format (default: users; a file named
                          like a short name is given as ./NAME.net)
  --scales N, --max-scale F, --features LIST
                          descriptor parameters of a text-format network, which carries none
                          (binary networks carry their own; LIST like 0-5 or 0,1,2)
  --normals auto|keep|estimate
                          auto (default): keep the normals of the file; estimate them when it
                          has none or they do not describe its surface (at more than a fifth of
                          the flat neighbourhoods over 45 degrees off the plane), and for the
                          points whose normal is zero or not finite; re-orient them when
                          neighbouring normals point apart, and turn them over when they point
                          into the solid all over its hull (an inverted mesh's); keep: the
                          file's normals, only made unit (a file without normals or with such a
                          normal is an error);
                          estimate: always estimate them (PCA of the nearest neighbours,
                          oriented consistently and outward)
  --denoise auto|on|off   auto (default): a noisy cloud (its points scatter off the surface
                          their normals describe by more than 0.035 of the distance to the 16th
                          neighbour) is denoised along its normals before its descriptors are
                          computed, by an average of neighbours on the same side of any crease,
                          so that edges stay sharp; what was done is said on standard error; on:
                          every cloud; off: none. The results and OUT_BASE.ply keep the
                          positions of IN.ply
  --non-finite refuse|drop
                          a point with a NaN or infinite coordinate: refuse the cloud, naming
                          the point (default), or drop it: the other points are classified as
                          if it were not there, and it keeps its row in the results (class 0,
                          scores 0, written unchanged into OUT_BASE.ply) so that they line up
                          with IN.ply; how many were dropped is said on standard error
  --memory SIZE           memory budget such as 4G or 512M; the descriptors are computed in as
                          many slices as it takes for one slice to fit (default: half of the
                          available memory)
  --slices N              compute the descriptors in exactly N slices
  --descriptors FILE      descriptor cache: reused when FILE exists and was made with the
                          network's parameters for this cloud, else computed and written to FILE
  --threshold T|largest   edge when the edge score of a two-class network reaches T (between
                          0 and 1), or by the larger of the two scores (largest); default: the
                          threshold the network carries (calibrated on held-back generated
                          clouds when it was trained), else the larger score
  --scores                also write OUT_BASE.cbn: the network's per-class scores, float32
                          little-endian, one record of one score per class per point
  --png                   also write OUT_BASE.png: the classified cloud from three views
  --ascii                 write OUT_BASE.ply as ascii (default: binary little-endian)
  --threads N             number of threads (default: all)
  -q, --quiet             no progress and no closing report on standard error (what is said
                          about the data, such as dropped points, estimated or re-oriented
                          normals or a cache not reused, is still said)
  --verbose               also show the library's log lines on standard output
  -h, --help              this text
  --version               the program's version

Shipped networks (--network; without it, users):
  default   VORLAK_binary.net, the experiments' default network: three classes, 2 the band
            next to an edge; trained on generated clouds, of the four the least hurt by noise,
            but on real parts it gives many edge points class 2
  2c        vorlak_2c_binary.net: edge or not, trained on the same generated clouds; for clean
            generated parts
  abc       vorlak_abc_binary.net: edge or not, trained on CAD parts; good on real CAD models
            and scans, the best for sparse clouds; it has seen only clean clouds, so noise
            costs it most
  users     vorlak_users_ensemble.net: edge or not, its scales measured against the point
            spacing instead of the bounding box, so a rotation, a floor or scene around the
            part and stray points leave its answer as it is; three networks of one training
            (seeds 1 to 3) on CAD parts, turned parts, gears and cube fractals, half of the
            parts sampled as from an exported mesh (facet normals), a fifth of them
            thin-walled (trays, tubes, cups, finned plates), 30 % sampled with only 3 000 to
            9 000 points, with low-poly organic meshes like coarse scans, floors, far points,
            rotations, noise, tangential jitter, thinner samplings and estimated normals, half
            their non-edge training points from the band next to an edge, sparse clouds
            weighted up, merged into one that gives the mean of their logits; it
            carries an edge threshold calibrated on held-back generated
            clouds; the best on real CAD models and scans, hence the one used when --network
            is not given
  users-fast vorlak_users_faceted.net: the first of those three networks alone: the same
            descriptors and a third of the network's work, so a classification takes about
            nine tenths of the time (1 000 000 points: 5.1 s against 5.6 s at 13 threads); a
            little less accurate on real models and on held-back generated clouds
  users-cad vorlak_users_spacing.net: the earlier network for users' clouds, the same scales,
            trained on CAD parts only (floors, far points, rotations, noise, thinner
            samplings); decides by the larger score; a little better on sharp CAD creases of
            moderate angle, worse on scans

Exit status: 0 done; 1 the work failed (the message names the file and the problem); 2 usage
error.
)";

// Swallows what the library logs on standard output unless --verbose.
class NullBuffer : public std::streambuf {
 protected:
  // Returning the end-of-file value would tell the stream that the write failed and set its
  // badbit. not_eof gives back c, or some other value when c is itself end-of-file, so each
  // discarded character counts as written.
  int overflow(int c) override { return traits_type::not_eof(c); }
  // Claims that all n characters were taken; a smaller count would put the stream in a failed
  // state. Whole strings are dropped here in one call instead of going through overflow one by
  // one.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// True when a and b name the same file (whether or not it exists yet).
bool same_file(const std::string& a, const std::string& b) {
  // The error_code overloads keep weakly_canonical from throwing. It resolves symbolic links and
  // dot parts for as much of the path as exists, so "./a/../scan.ply" and "scan.ply" compare equal
  // even before the file is there. If either path can't be resolved, the answer is false, meaning
  // different files.
  std::error_code e1, e2;
  const auto pa = std::filesystem::weakly_canonical(a, e1);
  const auto pb = std::filesystem::weakly_canonical(b, e2);
  return !e1 && !e2 && pa == pb;
}

// The progress of the library's run on the program's progress bar.
class BarObserver : public orla::classify::Observer {
 public:
  // Keeps only a reference, so the bar has to outlive the observer; run declares the bar first for
  // that reason. The library reports through the Observer interface and needs to know nothing of
  // the bar.
  explicit BarObserver(orla::tools::ProgressBar& bar) : bar_(bar) {}
  void stage(const std::string& name) override { bar_.stage(name); }
  void progress(float fraction) override { bar_.update(fraction); }
  void stage_done() override { bar_.done(); }
  // what the pipeline says about the data is said even when quiet
  void message(const std::string& text) override { bar_.notice(text); }

 private:
  // Not owned; the same bar that classify_one uses for its own messages and abandons after a
  // failure.
  orla::tools::ProgressBar& bar_;
};

// One cloud to classify and where its results go.
struct Job {
  std::string input;       // PLY cloud
  std::string out_base;    // results: out_base + ".txt", ".ply", ".cbn", ".png"
  bool in_folder = false;  // out_base lies in the output folder of -o FOLDER/ (made when missing)
};

// What the command line asks for.
struct Command {
  // Filled by parse_jobs: one entry for a file base, or one entry per collected item for an output
  // folder. run works through them in this order.
  std::vector<Job> jobs;
  // The network's name and parameter overrides come from parse_command; run adds the program's
  // folder before the Classifier is built from it.
  orla::classify::NetworkOptions network;
  orla::classify::Options options;
  orla::classify::OutputOptions output;
  bool quiet = false, verbose = false;
};

// Gives back the exit status 2 so that a caller can print and return in one statement. It writes
// to standard error, which the redirection of standard output in main leaves alone.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "orla-classify: %s\nTry 'orla-classify --help'.\n", message.c_str());
  return 2;
}

// The library owns the list of accepted words and gives an empty optional for any other; this only
// turns that into a usage error. A new mode therefore needs its word in the library, and in the
// message here and the help text.
orla::classify::NormalsMode parse_normals(const std::string& text) {
  const auto mode = orla::classify::normals_mode(text);
  if (!mode) throw UsageError("--normals: '" + text + "' is not auto, keep or estimate");
  return *mode;
}

// Works like parse_normals: the optional is dereferenced only after the check, so an unknown word
// ends in a UsageError and exit status 2.
orla::classify::DenoiseMode parse_denoise(const std::string& text) {
  const auto mode = orla::classify::denoise_mode(text);
  if (!mode) throw UsageError("--denoise: '" + text + "' is not auto, on or off");
  return *mode;
}

// Same pattern again. parse_command passes "refuse" when the option is absent, so dropping points
// has to be asked for.
orla::classify::NonFiniteMode parse_non_finite(const std::string& text) {
  const auto mode = orla::classify::non_finite_mode(text);
  if (!mode) throw UsageError("--non-finite: '" + text + "' is not refuse or drop");
  return *mode;
}

// --scales, --max-scale and --features, for text-format networks.
orla::classify::ParameterOverride parse_parameters(const Args& args) {
  // Only the fields whose option was given are assigned; the others keep the defaults of
  // ParameterOverride, so one option can be given without the other two.
  orla::classify::ParameterOverride p;
  if (args.has("--scales")) {
    // The fallback 0 lies outside the accepted range, so it could not slip through as a real
    // number of scales.
    const int s = args.get_int("--scales", 0);
    if (s < 1 || s > 10000) throw UsageError("--scales: needs 1 to 10000");
    p.nb_scales = s;
  }
  if (args.has("--max-scale")) {
    const float m = args.get_float("--max-scale", 0);
    // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
    // false, which makes !(m > 0) true, whereas m <= 0 would let it pass.
    if (!(m > 0)) throw UsageError("--max-scale: needs a positive fraction of the diagonal");
    p.max_scale = m;
  }
  if (args.has("--features")) {
    std::vector<int> f = parse_int_list(args.get("--features", ""), "--features");
    // The list is already expanded here, so the limit applies to the number of ids and not to the
    // length of the text: by the help text, 0-5 stands for six ids.
    if (f.empty() || f.size() > 32767) throw UsageError("--features: needs 1 to 32767 ids");
    p.features = f;
  }
  return p;
}

// The suffixes a run can write. check_distinct_files protects all of them and classify_one looks
// for stale ones among them, so a new kind of result file has to be added here as well as to the
// list of written files in classify_one.
constexpr const char* kSuffixes[] = {".txt", ".ply", ".cbn", ".png"};

// Results and cache never overwrite the cloud they come from, nor one another.
void check_distinct_files(const Command& command, const Job& c) {
  // All four names are tested, even when --scores or --png was not given. For example, input
  // scan.ply with -o scan yields scan.ply as a result name and is refused before any work starts.
  std::vector<std::string> outputs;
  for (const char* ext : kSuffixes) outputs.push_back(c.out_base + ext);
  for (const std::string& out : outputs)
    if (same_file(out, c.input))
      throw UsageError("-o " + c.out_base + " would replace the input cloud " + c.input);
  // An empty name means no cache was asked for. parse_command has to store the --descriptors value
  // before it calls this function, or the checks below would be skipped.
  const std::string& cache = command.options.descriptors;
  if (cache.empty()) return;
  if (same_file(cache, c.input)) throw UsageError("--descriptors " + cache + " is the input cloud");
  for (const std::string& out : outputs)
    if (same_file(cache, out))
      throw UsageError("--descriptors " + cache + " is one of the result files");
}

// The clouds and their result bases: one input and a file base, or several inputs (the
// positional ones, then those of --list) into an output folder.
std::vector<Job> parse_jobs(const Args& args) {
  // Positional clouds come first and listed ones are appended, so the jobs are built from the
  // inputs in that order. With --list alone this starts out empty.
  std::vector<std::string> inputs = args.positional();
  if (args.has("--list")) {
    try {
      for (const auto& item : orla::batch::read_collection(args.get("--list", "")))
        inputs.push_back(item.path);
    } catch (const orla::batch::BatchError& e) {
      // An unreadable or malformed list counts as a mistake on the command line: the batch error
      // is rethrown as UsageError, which main turns into exit status 2.
      throw UsageError(std::string("--list: ") + e.what());
    }
  }
  if (inputs.empty()) throw UsageError("no input cloud given");
  // The two spellings are separate options to Args, so giving both has to be caught here;
  // otherwise -o would win silently in the lookup below.
  if (args.has("-o") && args.has("--output")) throw UsageError("-o given twice");
  if (!args.has("-o") && !args.has("--output"))
    throw UsageError("no output base given (-o OUT_BASE)");
  const std::string out = args.has("-o") ? args.get("-o", "") : args.get("--output", "");
  // Has to come before the folder test, since calling back() on an empty string is undefined.
  if (out.empty()) throw UsageError("-o: empty output name");
  std::error_code ec;
  // A trailing slash asks for a folder that may not exist yet; without one, the name counts as a
  // folder only if it is one already. So "-o res/" is always a folder, while "-o res" is a file
  // base until a folder res exists. With the error_code overload a missing path gives false
  // instead of throwing.
  const bool folder = out.back() == '/' || std::filesystem::is_directory(out, ec);
  if (!folder) {
    // Several clouds can't share one file base, since each would write the same names. Three
    // inputs with "-o res" get the advice to write "res/".
    if (inputs.size() > 1)
      throw UsageError("with " + std::to_string(inputs.size()) +
                       " input clouds -o names a folder: give " + out + "/");
    // in_folder keeps its default false, so classify_one creates no folder for a plain file base.
    return {{inputs[0], orla::tools::output_base(out, "-o")}};
  }
  std::vector<orla::batch::Item> items;
  try {
    // Gives each input a key that serves as its path below the output folder. Inputs it can't turn
    // into a collection end the run as a usage error, before the network is loaded.
    items = orla::batch::collection_of(inputs);
  } catch (const orla::batch::BatchError& e) {
    throw UsageError(e.what());
  }
  std::vector<Job> jobs;
  // Makes sure of exactly one joining slash when the folder was recognised because it exists. By
  // the naming in the help text, "-o res" with cloud DIR/NAME.ply gives the base res/DIR/NAME.
  const std::string prefix = out.back() == '/' ? out : out + "/";
  // The true marks the base as lying in the output folder, which lets classify_one create missing
  // parents such as res/DIR.
  for (const auto& item : items) jobs.push_back({item.path, prefix + item.key, true});
  return jobs;
}

// --threshold: "largest" (0) or a number strictly between 0 and 1.
float parse_threshold(const std::string& text) {
  // 0 can stand for the larger score because a typed 0 is refused below, so the two can't be
  // confused. report relies on the same meaning when it leaves out the threshold for 0.
  if (text == "largest") return 0.f;
  char* end = nullptr;
  const double t = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so end has to reach the end of the text:
  // "0.5x" stops after 0.5 and is refused. The range test is negated so that "nan", which strtod
  // accepts, fails as well; 0 and 1 themselves are outside.
  if (text.empty() || end != text.c_str() + text.size() || !(t > 0 && t < 1))
    throw UsageError("--threshold: '" + text + "' is not largest or a number between 0 and 1");
  return static_cast<float>(t);
}

// The command line as a Command; throws UsageError. --threads takes effect here.
Command parse_command(int argc, char** argv) {
  // The first list holds the options that take a value, the second the plain flags. A new option
  // has to be entered in the right one before the lookups below can use it.
  const Args args(argc, argv,
                  {"-o", "--output", "--network", "--normals", "--non-finite", "--denoise",
                   "--memory", "--slices", "--descriptors", "--threads", "--scales", "--max-scale",
                   "--features", "--list", "--threshold"},
                  {"--scores", "--png", "--ascii", "-q", "--quiet", "--verbose"});
  Command c;
  // Comes first, so a missing input or output is reported ahead of a bad value in the options that
  // follow.
  c.jobs = parse_jobs(args);
  c.network.network = args.get("--network", "users");
  // The default is never empty, so this catches only an explicit empty argument.
  if (c.network.network.empty()) throw UsageError("--network: empty name");
  c.options.normals = parse_normals(args.get("--normals", "auto"));
  c.options.non_finite = parse_non_finite(args.get("--non-finite", "refuse"));
  c.options.denoise = parse_denoise(args.get("--denoise", "auto"));
  // Set only when given; otherwise the default of Options stays and the library picks the budget.
  if (args.has("--memory")) c.options.memory = parse_bytes(args.get("--memory", ""), "--memory");
  if (args.has("--slices")) {
    c.options.slices = args.get_int("--slices", 0);
    if (c.options.slices < 1) throw UsageError("--slices: needs at least 1");
  }
  // A budget makes the library work out the number of slices, while --slices fixes it, so the two
  // can't both be obeyed.
  if (args.has("--memory") && args.has("--slices"))
    throw UsageError("--memory and --slices both choose the slices; give one");
  c.options.descriptors = args.get("--descriptors", "");
  // An empty name would otherwise be read as no cache, in check_distinct_files as well, and the
  // option would be ignored without a word.
  if (args.has("--descriptors") && c.options.descriptors.empty())
    throw UsageError("--descriptors: empty file name");
  if (args.has("--threads")) {
    const int threads = args.get_int("--threads", 0);
    if (threads < 1 || threads > 4096) throw UsageError("--threads: needs 1 to 4096");
    // Takes effect while the command line is still being parsed, so it is in force before run
    // loads the network and classifies.
    omp_set_num_threads(threads);
    Eigen::setNbThreads(threads);  // also on threads that OpenMP did not start
  }
  c.network.parameters = parse_parameters(args);
  // Without the option the field is left alone, which is not the same as "largest": an absent
  // option lets the network's own threshold apply, while "largest" stores 0 and asks for the
  // larger score.
  if (args.has("--threshold"))
    c.options.edge_threshold = parse_threshold(args.get("--threshold", ""));
  c.output.scores = args.has("--scores");
  c.output.png = args.has("--png");
  c.output.ascii = args.has("--ascii");
  // One cache file describes one cloud, so with several jobs each would want a different content
  // under the same name.
  if (c.jobs.size() > 1 && !c.options.descriptors.empty())
    throw UsageError("--descriptors names the cache of one cloud: give one input");
  // Placed after the cache name is stored, since the check reads it from c. A clash in any job
  // stops the whole run before a single cloud is classified.
  for (const Job& job : c.jobs) check_distinct_files(c, job);
  c.quiet = args.has("-q") || args.has("--quiet");
  c.verbose = args.has("--verbose");
  return c;
}

// The closing lines: class counts, the files written, the time of each stage and the memory.
void report(const orla::classify::Result& r, ProgressBar& bar) {
  // The loop builds one line such as "1000 points: 900 of class 0, 100 of class 1": the colon goes
  // before the first class and commas before the rest. The number of classes comes from the
  // result, so two- and three-class networks both fit.
  std::ostringstream line;
  line << r.points << " points";
  for (std::size_t c = 0; c < r.class_counts.size(); ++c)
    line << (c ? ", " : ": ") << r.class_counts[c] << " of class " << c;
  // A threshold of 0 means the larger score decided, so there is no number to show.
  if (r.edge_threshold > 0)
    line << " (edge at an edge score of " << r.edge_threshold << " or more)";
  bar.message(line.str());
  std::string files = "wrote";
  for (const std::string& f : r.written) files += " " + f;
  bar.message(files);
  const orla::classify::StageTimes& t = r.seconds;
  std::string times = "time: reading " + format_duration(t.read);
  // The times for normals and denoising are shown only when that work changed something, so the
  // line for an ordinary cloud stays short.
  if (r.normals_estimated || r.normals_reoriented || r.normals_filled > 0)
    times += ", normals " + format_duration(t.normals);
  if (r.denoised) times += ", denoising " + format_duration(t.denoise);
  times += ", descriptors " + format_duration(t.descriptors) + ", network " +
           format_duration(t.network) + ", writing " + format_duration(t.write);
  // Sent through bar.message like the rest of the report, not through bar.notice, which
  // BarObserver uses for what has to be said even when quiet.
  bar.message(times + "; peak memory " +
              orla::classify::format_bytes(orla::classify::peak_resident_bytes()));
}

// Classifies one cloud with the loaded network; false (the message printed) when it failed.
// A usage error of the cloud (options that contradict it) ends the run with status 2 when it is
// the only cloud.
bool classify_one(const orla::classify::Classifier& classifier, const Command& c, const Job& job,
                  ProgressBar& bar, BarObserver& observer, bool alone, int& status) {
  // Everything for one cloud happens inside this block, so a failure becomes a printed message and
  // a return value and run can go on with the next cloud. status is written only on failure: a
  // later success leaves an earlier 1 in place.
  try {
    if (job.in_folder) {
      const auto parent = std::filesystem::path(job.out_base).parent_path();
      std::error_code ec;
      // Creates all missing levels and reports no error when the folder is already there, so
      // several clouds can share one. The Error thrown below lands in the last handler of this
      // function.
      std::filesystem::create_directories(parent, ec);
      if (ec)
        throw orla::classify::Error(parent.string() +
                                    ": cannot create the folder: " + ec.message());
    }
    // Tests the two files that every run writes before the cloud is read, so an unwritable place
    // is reported at once and not after a long classification.
    for (const char* ext : {".txt", ".ply"}) orla::tools::check_writable(job.out_base + ext);
    // With several clouds the input's name heads its report, since the report itself gives only
    // counts, result files and times.
    if (!alone) bar.message(job.input);
    const orla::classify::Result r =
        classifier.classify_file(job.input, job.out_base, c.options, c.output, &observer);
    report(r, bar);
    // Mirrors what classify_file was asked to write. The suffixes in kSuffixes that are missing
    // from this list are the ones whose leftover files get named: without --png, an old .png
    // beside the new results. It runs only after success, when the new files are in place.
    std::vector<std::string> written = {".txt", ".ply"};
    if (c.output.scores) written.push_back(".cbn");
    if (c.output.png) written.push_back(".png");
    orla::tools::note_stale_outputs("orla-classify", job.out_base,
                                    {std::begin(kSuffixes), std::end(kSuffixes)}, written);
    return true;
  } catch (const orla::classify::OptionError& e) {
    // An exception can leave a stage begun without its stage_done, so the bar is given up before
    // the message goes to the same standard error. The other handlers do this too.
    bar.abandon();
    if (alone) {
      // With a single cloud a contradicting option is a mistake in the command itself, hence
      // status 2. With several it may fit the others, so the cloud is only named and counts as
      // failed with status 1.
      status = usage_error(e.what());
      return false;
    }
    std::fprintf(stderr, "orla-classify: %s: %s\n", job.input.c_str(), e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to stand before the general one
    // for its advice on memory to be printed.
    bar.abandon();
    std::fprintf(stderr,
                 "orla-classify: %s: out of memory (try a smaller --memory or more --slices)\n",
                 job.input.c_str());
  } catch (const std::exception& e) {
    bar.abandon();
    std::fprintf(stderr, "orla-classify: %s\n", e.what());
  }
  // Reached from every handler except the usage error of a lone cloud, which has already returned
  // with 2.
  status = 1;
  return false;
}

// Runs the command; the exit status.
int run(Command& c) {
  // Has to be set before the Classifier is built, since the shipped networks are looked for
  // relative to the program.
  c.network.program_dir = orla::classify::program_directory();
  ProgressBar bar(c.quiet);
  BarObserver observer(bar);
  int status = 0;
  std::unique_ptr<orla::classify::Classifier> classifier;
  try {
    // Loading happens once, outside the loop, and classify_one borrows the result for each cloud.
    // If it fails no cloud is touched: an option that doesn't suit the network ends with 2, any
    // other failure with 1.
    classifier = std::make_unique<orla::classify::Classifier>(c.network);
  } catch (const orla::classify::OptionError& e) {
    return usage_error(e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orla-classify: %s\n", e.what());
    return 1;
  }
  std::size_t failed = 0;
  for (const Job& job : c.jobs)
    if (!classify_one(*classifier, c, job, bar, observer, c.jobs.size() == 1, status)) {
      ++failed;
      // classify_one sets 2 only for a lone cloud, so this never cuts short a run over several.
      if (status == 2) return 2;
    }
  // A lone cloud has already printed its own message, so the summary is kept for runs over
  // several.
  if (c.jobs.size() > 1 && failed > 0)
    std::fprintf(stderr, "orla-classify: %zu of %zu clouds failed\n", failed, c.jobs.size());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before parsing, so --help works without an input or -o, and before standard output is
  // redirected, so the text is seen. A negative value means neither was asked for; otherwise it is
  // the exit status.
  const int early = orla::tools::help_or_version(argc, argv, "orla-classify", kHelp);
  if (early >= 0) return early;
  Command command;
  try {
    command = parse_command(argc, argv);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  }
  // Swallows what the library logs on standard output unless --verbose.
  NullBuffer null;
  // Only the buffer of std::cout is swapped, so the program's own messages, written with fprintf
  // to stderr, still appear.
  std::streambuf* saved = std::cout.rdbuf();
  if (!command.verbose) std::cout.rdbuf(&null);
  const int status = run(command);
  // Needed before main returns: std::cout outlives the local null and is flushed at exit, when it
  // would otherwise still point to a destroyed buffer. Without a swap this puts back the same
  // buffer and changes nothing.
  std::cout.rdbuf(saved);
  return status;
}
