// orla-synth: writes the labelled clouds of the benchmark suite and of the training families,
// turns a user's triangle mesh into a labelled cloud, and renders clouds to PNG pictures.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Network/classes.h"
#include "Network/data_labels.h"
#include "Stuff/InputFile.h"
#include "Stuff/Roster.h"
#include "geometry/finite.h"
#include "plyio/plyio.h"
#include "render/picture.h"
#include "tools/common/args.h"
#include "render/png.h"
#include "render/splat.h"
#include "synthetic/cloud_io.h"
#include "synthetic/mesh.h"
#include "synthetic/suite.h"

namespace {

// Defaults and ranges quoted here are plain text, not derived from the code. The 64 and 256 clouds
// of train, the 30 degrees of mesh and the option names appear again in the commands and in
// command_options(), so a change has to be made in both places.
const char* kHelp =
    "usage: orla-synth <command> ...\n"
    "\n"
    "  suite ROOT [--small-abc] [--all-abc] [--abc FROM-TO] [--abc-list N,N,...] [--other] "
    "[--scenes]\n"
    "      Writes benchmark clouds below ROOT (the runner's PLY/ folder): Other/CubeFractal2,\n"
    "      Other/Frac2Guass{1,2,3,12,14}Noise and Other/TwoPlane90 (--other), the scenes\n"
    "      Other/lans, Other/empire, Other/ChristChurch-bryw (--scenes), and CAD parts\n"
    "      ABC/NNNN: --small-abc the 17 parts of the small collection and 0133, --all-abc\n"
    "      0000-7167, --abc FROM-TO a range, --abc-list a list. Without a selection: --other\n"
    "      --scenes --small-abc. Each cloud is NAME.ply (binary, float x y z nx ny nz) with\n"
    "      NAME.lb (one label per line: 1 within h of a sharp crease, else 0). Clouds already\n"
    "      written by this generator version are skipped. --multi adds NAME_multi.blb.\n"
    "\n"
    "  train ROOT --family default|abc|users|mixed|faceted|walled|coarse [--count N]\n"
    "      Writes a training family below ROOT/FAMILY/ (clouds with .lb and _multi.blb labels;\n"
    "      seeds disjoint from the suite) and the training lists ROOT/FAMILY.txt (two classes,\n"
    "      text labels) and ROOT/FAMILY_multi.txt (three classes, binary labels). users: CAD\n"
    "      parts with the faults of users' clouds (thinner samplings, a floor, a few far\n"
    "      points, rotations, noise along the normals); mixed: the same on CAD parts,\n"
    "      turned parts, gears and cube fractals, more noise, a quarter with estimated\n"
    "      normals; faceted: mixed with half the parts sampled from a tessellation, low-poly\n"
    "      organic meshes and tangential jitter; walled: faceted with a fifth of the parts\n"
    "      thin-walled (trays, tubes, cups, finned plates, stacks of thin plates); coarse:\n"
    "      walled with 30 % of the parts sampled with 3 000 to 9 000 points. Default counts:\n"
    "      64 (default), 256 (the others).\n"
    "\n"
    "  mesh IN OUT --points N [--seed S] [--angle DEG] [--at CLOUD.ply] [--multi]\n"
    "      Reads a triangle mesh (PLY, OFF, OBJ, ascii or binary STL), welds coincident\n"
    "      vertices, orients it, marks edges whose normals differ by more than DEG (30) degrees\n"
    "      as sharp, samples N points uniformly by area and writes OUT.ply and OUT.lb\n"
    "      (d = sqrt(area / N)). With --at, the positions and normals of CLOUD.ply are labelled\n"
    "      instead of new samples.\n"
    "\n"
    "  render IN.ply OUT.png [--labels FILE] [--view iso|isoback|front|side|top|bottom|all] "
    "[--size PX]\n"
    "      Draws the cloud; with labels (.lb text or .blb binary) class 1 is red, 2 yellow.\n"
    "\n"
    "  compare A.lb B.lb\n"
    "      Prints the fraction of lines on which two label files agree.\n"
    "\n"
    "Options for every command: --threads N (default: all cores), -q/--quiet (no progress).\n"
    "orla-synth --help, orla-synth --version: this text, the version.\n"
    "\n"
    "Outputs are checked writable and inputs readable before the work; -o-like names ending in\n"
    ".ply (mesh OUT) name the base. Progress and messages go to standard error, compare's\n"
    "result to standard output.\n"
    "\n"
    "Exit status: 0 done; 1 the work failed (the message names the file); 2 usage error.\n";

using orla::tools::UsageError;

// The options of every command: those with a value, then the flags.
struct CommandOptions {
  // Names in with_value take the following word as their value, while names in flags stand alone.
  // An option moved to the wrong list would swallow or lose the word after it.
  std::vector<std::string> with_value, flags;
};

// The table is built on the first call and every later call returns the same object. run() relies
// on this when it compares an iterator from one call with end() from another.
const std::map<std::string, CommandOptions>& command_options() {
  static const std::map<std::string, CommandOptions> options = {
      {"suite",
       {{"--abc", "--abc-list", "--threads"},
        {"--small-abc", "--all-abc", "--other", "--scenes", "--multi", "-q", "--quiet"}}},
      {"train", {{"--family", "--count", "--threads"}, {"-q", "--quiet"}}},
      {"mesh",
       {{"--points", "--seed", "--angle", "--at", "--threads"}, {"--multi", "-q", "--quiet"}}},
      {"render", {{"--labels", "--view", "--size", "--threads"}, {"-q", "--quiet"}}},
      {"compare", {{"--threads"}, {"-q", "--quiet"}}},
  };
  return options;
}

// The command line after the command word, parsed with that command's options.
struct Args {
  // Both members are filled from the argument, so neither depends on the order in which they are
  // declared.
  explicit Args(const orla::tools::Args& a) : parsed(a), positional(a.positional()) {}
  bool has(const std::string& n) const { return parsed.has(n); }
  std::string get(const std::string& n, const std::string& def = "") const {
    return parsed.get(n, def);
  }
  // The short and the long spelling are separate flags for the parser, so both are looked up here
  // and the commands ask only this method.
  bool quiet() const { return has("-q") || has("--quiet"); }
  orla::tools::Args parsed;
  std::vector<std::string> positional;
};

// Parses a whole decimal number and refuses everything outside lo to hi, both ends included. The
// commands rely on these bounds when they cast the result to int.
long to_long(const std::string& s, const std::string& what, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // strtol gives 0 for an empty string and leaves end on its terminator, hence the separate test.
  // For "12x" end stops at the x, so trailing text is refused instead of being read as 12.
  if (s.empty() || *end != '\0' || v < lo || v > hi)
    throw UsageError("bad " + what + " '" + s + "' (expected an integer from " +
                     std::to_string(lo) + " to " + std::to_string(hi) + ")");
  return v;
}

void print_summary(const std::vector<synthetic::CloudReport>& reports, double seconds) {
  std::size_t written = 0, skipped = 0;
  // The conditional picks one of the two counters as an lvalue and the increment applies to that
  // one, so each report is counted exactly once.
  for (const auto& r : reports) (r.skipped ? skipped : written)++;
  std::fprintf(stderr, "%zu clouds written, %zu up to date, %.1f s\n", written, skipped, seconds);
}

// Collects the part numbers of all selections in one set, turns the selections into jobs and hands
// them to run_jobs in a single call.
int cmd_suite(const Args& a) {
  if (a.positional.size() != 1) throw UsageError("suite needs exactly one ROOT folder");
  const std::string root = a.positional[0];
  orla::tools::check_writable_folder(root);
  bool other = a.has("--other"), scenes = a.has("--scenes"), small = a.has("--small-abc");
  // A set merges overlapping selections: --abc 5-7 with --abc-list 6,9 gives 5, 6, 7 and 9, so no
  // part is queued twice and none is written by two jobs at once.
  std::set<int> numbers;
  if (a.has("--all-abc"))
    for (int i = 0; i < orla::roster::kAbcCount; ++i) numbers.insert(i);
  if (a.has("--abc")) {
    const std::string r = a.get("--abc");
    // The first dash splits the range: "10-20" gives 10 and 20. A text that starts with a dash
    // leaves an empty first number, which to_long refuses.
    const auto dash = r.find('-');
    if (dash == std::string::npos) throw UsageError("--abc needs FROM-TO, got '" + r + "'");
    const long from = to_long(r.substr(0, dash), "part number", 0, 9999999),
               to = to_long(r.substr(dash + 1), "part number", 0, 9999999);
    if (to < from) throw UsageError("--abc " + r + ": empty range");
    // TO belongs to the range, so --abc 5-5 selects one part and only a TO below FROM counts as
    // empty.
    for (long i = from; i <= to; ++i) numbers.insert(static_cast<int>(i));
  }
  if (a.has("--abc-list")) {
    std::stringstream ss(a.get("--abc-list"));
    std::string item;
    while (std::getline(ss, item, ','))
      if (!item.empty()) numbers.insert(static_cast<int>(to_long(item, "part number", 0, 9999999)));
  }
  // Has to run after all selections are read and before the small collection is expanded, because
  // it takes an empty set as a sign that no part was asked for. --multi alone is not a selection
  // and still gets the default one.
  if (!other && !scenes && !small && numbers.empty()) other = scenes = small = true;
  if (small) {
    // These rosters are added to the numbers already chosen, so --small-abc can be combined with a
    // range or a list; the set drops what they share.
    for (int n : orla::roster::kSmallAbc) numbers.insert(n);
    for (int n : orla::roster::kFigureAbc) numbers.insert(n);
  }
  std::vector<synthetic::CloudJob> jobs;
  // Heavy jobs first so that the parallel loop ends evenly.
  if (scenes)
    for (auto& j : synthetic::scene_jobs()) jobs.push_back(j);
  if (other)
    for (auto& j : synthetic::other_jobs()) jobs.push_back(j);
  // The set hands its numbers over in ascending order, so the job order does not depend on how the
  // options were written.
  for (auto& j : synthetic::abc_jobs(std::vector<int>(numbers.begin(), numbers.end())))
    jobs.push_back(j);
  if (a.has("--multi"))
    for (auto& j : jobs) {
      j.multi = true;
      // Copies hanging from a job carry a flag of their own, so setting it on the job alone would
      // leave them without the three-class labels.
      for (auto& c : j.copies) c.multi = true;
    }
  const auto t0 = std::chrono::steady_clock::now();
  const auto reports = synthetic::run_jobs(root, jobs, a.quiet());
  print_summary(reports,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

// Checks the family and the count before anything is written, then writes the clouds and the lists
// that name them.
int cmd_train(const Args& a) {
  if (a.positional.size() != 1) throw UsageError("train needs exactly one ROOT folder");
  const std::string family = a.get("--family");
  // The family also becomes part of the list file names below, so an unknown word, or a missing
  // --family that arrives here as an empty string, is stopped before any path is built from it.
  if (family != "default" && family != "abc" && family != "users" && family != "mixed" &&
      family != "faceted" && family != "walled" && family != "coarse")
    throw UsageError("--family must be default, abc, users, mixed, faceted, walled or coarse");
  // The default count depends on the family and goes through the same parser as a given one, which
  // is why it is written as text.
  const int count = static_cast<int>(
      to_long(a.get("--count", family == "default" ? "64" : "256"), "count", 1, 1000000));
  const std::string root = a.positional[0];
  orla::tools::check_writable_folder(root);
  const auto jobs = synthetic::training_jobs(family, count);
  const auto t0 = std::chrono::steady_clock::now();
  const auto reports = synthetic::run_jobs(root, jobs, a.quiet());
  // The lists are made from the same jobs as the clouds and only after run_jobs has returned. If
  // it throws, no list is written that names clouds which were never finished.
  synthetic::write_training_lists(root, family, jobs);
  print_summary(reports,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::fprintf(stderr, "training lists: %s/%s.txt, %s/%s_multi.txt\n", root.c_str(), family.c_str(),
               root.c_str(), family.c_str());
  return 0;
}

// Fills p and n with one entry per vertex, in file order, so that index i means the same point in
// both and in a label file that belongs to the cloud.
void read_cloud(const std::string& path, std::vector<synthetic::V3>& p,
                std::vector<synthetic::V3>& n) {
  plyio::PLYData ply(path);
  if (!ply.hasElement("vertex")) throw std::runtime_error(path + ": no vertex element");
  const auto& v = ply.getElement("vertex");
  // The order matters: indices 0 to 2 are the position, which must be present, and 3 to 5 the
  // normal, which may be missing.
  const char* names[6] = {"x", "y", "z", "nx", "ny", "nz"};
  std::vector<std::vector<double>> c(6);
  for (int i = 0; i < 6; ++i) {
    if (!v.hasProperty(names[i])) {
      if (i < 3) throw std::runtime_error(path + ": the vertex element has no " + names[i]);
      // A missing normal component becomes a column of zeros with the full vertex count, so the
      // loop below can read all six columns without a special case.
      c[i].assign(v.count, 0.0);
      continue;
    }
    c[i] = v.getProperty<double>(names[i]);
  }
  p.resize(v.count);
  n.resize(v.count);
  for (std::size_t i = 0; i < v.count; ++i) {
    p[i] = {c[0][i], c[1][i], c[2][i]};
    n[i] = {c[3][i], c[4][i], c[5][i]};
  }
  // A position that is not finite would spoil distances and bounds further on, so it is refused
  // here, where the path can still be named.
  orla::geometry::require_finite(p, path);
}

// Labels either new samples of the mesh or, with --at, the points of an existing cloud. Both ways
// produce a Cloud, and everything from the writing onwards is shared.
int cmd_mesh(const Args& a) {
  if (a.positional.size() != 2) throw UsageError("mesh needs IN and OUT");
  const double angle = std::strtod(a.get("--angle", "30").c_str(), nullptr);
  // Written as a negated range so that NaN fails too. Text that is no number at all gives 0 from
  // strtod and is refused by the same test.
  if (!(angle > 0 && angle < 180)) throw UsageError("--angle must be between 0 and 180 degrees");
  if (!a.has("--at") && !a.has("--points"))
    throw UsageError("mesh needs --points N (or --at CLOUD.ply)");
  orla::tools::check_readable(a.positional[0]);
  if (a.has("--at")) orla::tools::check_readable(a.get("--at"));
  const std::string out = orla::tools::output_base(a.positional[1], "OUT");
  {
    // The folder has to exist before the write checks below, which try files inside it. A bare
    // file name has an empty parent and needs no folder; ec then stays clear and the error branch
    // is not taken.
    const auto parent = std::filesystem::path(out).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec)
      throw std::runtime_error(out + ": cannot create the folder " + parent.string() + ": " +
                               ec.message());
  }
  // Holds the suffixes this run will write, so that the check before the work covers the same
  // files as the writing after it.
  std::vector<std::string> suffixes = {".ply", ".lb"};
  if (a.has("--multi")) suffixes.push_back("_multi.blb");
  for (const std::string& suffix : suffixes) orla::tools::check_writable(out + suffix);
  // The list of possible outputs and the list of this run's outputs go in separately. Their
  // difference is what an earlier run may have left behind, for example a _multi.blb when --multi
  // is not given now.
  orla::tools::note_stale_outputs("orla-synth", out, {".ply", ".lb", "_multi.blb"}, suffixes);
  const synthetic::PreparedMesh m =
      synthetic::prepare_mesh(synthetic::read_mesh(a.positional[0]), angle);
  // Sampling by area needs a positive total. The negated comparison also catches an area that is
  // NaN.
  if (m.mesh.triangles.empty() || !(m.area > 0))
    throw std::runtime_error(a.positional[0] + ": every triangle of the mesh is degenerate");
  synthetic::Cloud cloud;
  // --at takes precedence: when it is given together with --points, no sample is drawn and the
  // count and the seed have no effect.
  if (a.has("--at")) {
    std::vector<synthetic::V3> p, n;
    read_cloud(a.get("--at"), p, n);
    if (p.empty()) throw std::runtime_error(a.get("--at") + ": the cloud has no points");
    // Label the stored float positions exactly.
    cloud = synthetic::label_positions(m, p, n);
  } else {
    if (!a.has("--points")) throw UsageError("mesh needs --points N (or --at CLOUD.ply)");
    // The upper bound of 20 million fits an int, so the cast cannot change the value.
    const int points = static_cast<int>(to_long(a.get("--points"), "point count", 1, 20000000));
    const std::uint64_t seed =
        static_cast<std::uint64_t>(to_long(a.get("--seed", "1"), "seed", 0, 2147483647));
    cloud = synthetic::sample_mesh(m, points, seed);
  }
  synthetic::WriteOptions o;
  // Only the file name goes into the identity, so the same mesh read from another folder gets the
  // same one.
  o.identity = "mesh " + std::filesystem::path(a.positional[0]).filename().string();
  o.multi = a.has("--multi");
  synthetic::write_cloud(out, cloud, o);
  const auto labels = cloud.labels();
  std::size_t ones = 0;
  // The comparison yields 0 or 1, so the sum counts the points of class 1 and leaves out class 2.
  for (int l : labels) ones += l == 1;
  if (!a.quiet())
    std::fprintf(
        stderr,
        "%s: %zu triangles, area %.6g, %zu sharp edges; %zu points, d = %.6g, label 1: %.2f%%\n",
        a.positional[0].c_str(), m.mesh.triangles.size(), m.area, m.sharp_edges.size(),
        labels.size(), cloud.spacing, labels.empty() ? 0.0 : 100.0 * ones / labels.size());
  return 0;
}

// Labels of a .blb (binary: signed 16-bit little-endian) or text label file, the text one with
// the library's one rule for label files (a bad line is refused with its number). Read once; a
// directory or a device is refused.
std::vector<int> read_labels(const std::string& path) {
  std::vector<int> l;
  // The length test keeps substr within bounds. It also means that a file named just ".blb" is
  // read as text.
  if (path.size() > 4 && path.substr(path.size() - 4) == ".blb") {
    orla::InputFile in;
    std::string why;
    if (!in.open(path, why)) throw std::runtime_error(why + " (the label file)");
    // The low byte comes first: 02 00 gives 2, and FF FF gives 65535, which the cast to 16 bits
    // turns into -1. Going through unsigned char keeps a byte of 0x80 or more from being
    // sign-extended over the other byte.
    char b[2];
    while (in.read(b, 2) == 2)
      l.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(b[0]) |
                                            (static_cast<unsigned char>(b[1]) << 8)));
    // The loop ends in the same way at the end of the file and on a read error, so the error has
    // to be asked for afterwards; otherwise a partly read file would pass as a short one.
    if (in.failed()) throw std::runtime_error(in.error());
    return l;
  }
  orla::Network::TextLabelReader reader;
  if (!reader.open(path)) throw std::runtime_error(reader.error() + " (the label file)");
  int value = 0;
  while (reader.next(value)) l.push_back(value);
  // As in the binary branch, next() returning false does not tell the end of the file from a bad
  // line; failed() does.
  if (reader.failed()) throw std::runtime_error(reader.error());
  return l;
}

// Loads the cloud and its optional labels, converts them to the arrays of the renderer and draws
// one view or a sheet of four.
int cmd_render(const Args& a) {
  if (a.positional.size() != 2) throw UsageError("render needs IN.ply and OUT.png");
  orla::tools::check_readable(a.positional[0]);
  if (a.has("--labels")) orla::tools::check_readable(a.get("--labels"));
  orla::tools::check_writable(a.positional[1]);
  std::vector<synthetic::V3> p, n;
  read_cloud(a.positional[0], p, n);
  std::vector<int> labels;
  if (a.has("--labels")) {
    labels = read_labels(a.get("--labels"));
    // Labels belong to points by index alone, so a different count means that the two files do not
    // go together.
    if (labels.size() != p.size())
      throw std::runtime_error(a.get("--labels") + ": " + std::to_string(labels.size()) +
                               " labels for " + std::to_string(p.size()) + " points");
  }
  // One more than the highest label: labels 0 and 2 give 3, so the legend also lists class 1.
  // Without labels it stays 0 and the legend is empty.
  int classes = 0;
  for (int l : labels) classes = std::max(classes, l + 1);
  render::Points P, N, C;
  for (std::size_t i = 0; i < p.size(); ++i) {
    P.emplace_back(static_cast<float>(p[i].x), static_cast<float>(p[i].y),
                   static_cast<float>(p[i].z));
    N.emplace_back(static_cast<float>(n[i].x), static_cast<float>(n[i].y),
                   static_cast<float>(n[i].z));
    // C either has one colour per point or stays empty, which is how the renderer is handed a
    // cloud without labels.
    if (!labels.empty()) C.push_back(orla::Network::picture_color(labels[i]));
  }
  const int size = static_cast<int>(to_long(a.get("--size", "800"), "size", 16, 8192));
  const std::string view = a.get("--view", "iso");
  std::vector<render::View> views;
  int tile = size;
  if (view == "all") {
    views = {render::View::Iso, render::View::IsoBack, render::View::Top, render::View::Front};
    // Four views share the picture, so each gets half the edge length: --size 800 gives tiles of
    // 400.
    tile = size / 2;
  } else {
    render::View v;
    if (!render::parse_view(view, v)) throw UsageError("--view: unknown view '" + view + "'");
    views = {v};
  }
  std::vector<render::LegendEntry> legend;
  // The legend stops at 16 entries, so a stray large label cannot fill the picture with class
  // names.
  for (int c = 0; c < std::min(classes, 16); ++c)
    legend.push_back({orla::Network::class_name(c), orla::Network::picture_color(c)});
  std::string caption = "cloud " + a.positional[0];
  if (a.has("--labels")) caption += "  |  labels " + a.get("--labels");
  const render::Image img = render::cloud_picture(P, N, C, caption, legend, views, tile);
  std::string error;
  if (!render::write_png(a.positional[1], img, &error)) throw std::runtime_error(error);
  return 0;
}

// Compares line by line after reading both files completely. As both go through read_labels, a
// text file can be compared with a binary one.
int cmd_compare(const Args& a) {
  if (a.positional.size() != 2) throw UsageError("compare needs two label files");
  orla::tools::check_readable(a.positional[0]);
  orla::tools::check_readable(a.positional[1]);
  const auto x = read_labels(a.positional[0]), y = read_labels(a.positional[1]);
  if (x.size() != y.size())
    throw std::runtime_error("the label files have different lengths (" + std::to_string(x.size()) +
                             ", " + std::to_string(y.size()) + ")");
  std::size_t same = 0, ones_x = 0, ones_y = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    same += x[i] == y[i];
    ones_x += x[i] == 1;
    ones_y += y[i] == 1;
  }
  // Two empty files count as full agreement, which also avoids a division by zero. The line goes
  // to standard output because it is the result of the command.
  std::printf("%zu labels, agreement %.4f%%, label 1: %zu / %zu\n", x.size(),
              x.empty() ? 100.0 : 100.0 * same / x.size(), ones_x, ones_y);
  return 0;
}

// main calls this only with at least one word after the program name, so argv[1] exists.
int run(int argc, char** argv) {
  const std::string cmd = argv[1];
  const auto known = command_options().find(cmd);
  if (known == command_options().end()) throw UsageError("unknown command '" + cmd + "'");
  // The shared parser reads from argv[1] on: hand it the words after the command.
  std::vector<char*> rest = {argv[0]};
  // For "orla-synth mesh a.off b" the parser sees the program name, a.off and b, so the command
  // word does not turn up among the positional arguments.
  for (int i = 2; i < argc; ++i) rest.push_back(argv[i]);
  const Args a(orla::tools::Args(static_cast<int>(rest.size()), rest.data(),
                                 known->second.with_value, known->second.flags));
  // Set before the dispatch so that it holds for the parallel regions of every command.
  if (a.has("--threads"))
    omp_set_num_threads(static_cast<int>(to_long(a.get("--threads"), "thread count", 1, 1024)));
  if (cmd == "suite") return cmd_suite(a);
  if (cmd == "train") return cmd_train(a);
  if (cmd == "mesh") return cmd_mesh(a);
  if (cmd == "render") return cmd_render(a);
  // Only compare is left, since the table lookup has refused unknown words. A new command needs
  // its own branch above as well as a table entry, or it would run as compare.
  return cmd_compare(a);
}

}  // namespace

int main(int argc, char** argv) {
  // Lets "orla-synth help" take the same path as --help instead of being refused as an unknown
  // command.
  if (argc >= 2 && std::string(argv[1]) == "help") argv[1] = const_cast<char*>("--help");
  const int early = orla::tools::help_or_version(argc, argv, "orla-synth", kHelp);
  // A negative value means that neither text was asked for and the program goes on; otherwise it
  // is the exit status.
  if (early >= 0) return early;
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  return orla::tools::run_program("orla-synth", [&] { return run(argc, argv); });
}
