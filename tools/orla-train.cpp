// orla-train: trains one edge-classification network from a training-list file and writes it in
// the binary network format with its descriptor parameters, its loss files and its learning
// curves (Octave matrices and an SVG picture).
#include "Network/ensemble.h"
#include "Network/networkhandler.h"
#include "classify/network.h"
#include "tools/common/args.h"
#include "tools/common/progress_bar.h"
#include "Network/training/quiet_stdout.h"
#include "Network/training/train_curves.h"
#include "Network/training/train_loop.h"
#include "Network/training/train_set.h"
#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"
#include "render/learning_curves.h"
#include "render/png.h"

#include <Eigen/Core>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orla::tools::UsageError;
namespace train = orla::Network::training;

// Written by hand next to the parsing code: defaults such as 16 scales, rate 0.1 or the three
// layer rows are repeated in the parse functions below and have to be changed in both places.
const char* kHelp = R"(usage: orla-train --list FILE --output STEM [options]
       orla-train --merge NET,NET... --output STEM [--test FILE --calibrate [--cache DIR]]

Trains a network that classifies every point of a cloud from its multi-scale descriptor, on the
clouds of a training-list file, and writes
  STEM.net          the network, binary format, with the descriptor parameters below
  STEM.loss         per training batch "loss--accuracy " (loss summed over the batch); a line
                    break before the batch of every evaluation
  STEM.lossv        per evaluation "loss accuracy balanced-accuracy IoU" (test means, or the
                    held-back training columns without a test list)
  STEM_curves.dat   learning curves as Octave matrices acc, loss (train) and Ta, Tl (test)
  STEM_curve.svg    picture of the learning curves (loss, accuracy, edge MCC per evaluation)

Training-list file: one cloud path stem S per line (cloud S.ply, labels S.lb); empty lines and
lines starting with '#' are skipped; after a line "binary" the labels are S_multi.blb (16-bit
class numbers). Labels of the class count or more count as class 0.

Data:
  --list FILE          training-list file (or give it as the only positional argument)
  --test FILE          test list: one labelled cloud per line (S or S.ply, labels S.lb); the
                       network of the best evaluation (mean edge MCC over these clouds) is kept;
                       without it the last network is kept
  --cache DIR          keep the descriptors of every cloud in DIR (binary descriptor files) and
                       reuse them when they are newer than the cloud and match the parameters
  --per-class N        training columns per class after balancing (default 200000; 0 = the size
                       of the largest class): each class is drawn without repetition while it has
                       enough samples, then cycled
  --band-share F       two classes from three-class labels (a list with a "binary" line): the
                       share F (0 to below 1, default 0) of the non-edge columns is drawn from
                       the band next to an edge (label 2), the rest from the other non-edge
                       points, so that the network learns where an edge band ends
  --cloud-weight P     a cloud's share of each class's columns grows as its count of that
                       class to the power P (0 to 1, default 1): 1 every point alike, 0 every
                       cloud alike, so that sparse clouds weigh as much as dense ones
  --holdout N          training columns evaluated as the "train" figures (default 20000)

Descriptors (stored in the network file; the runner's batch runs need 16 scales of 6 values):
  --features LIST      feature ids, "0-5" or "0,1,2" (default 0-5)
  --scales N           number of scales (default 16)
  --max-scale F        largest scale: fraction of the bounding-box diagonal (default 0.1), or
                       with --scale-reference spacing a multiple of the spacing (default 8)
  --scale-reference R  box-diagonal (default): scales from the mean distance h to the tenth
                       nearest neighbour up to F x the diagonal of the cloud's bounding box;
                       spacing: from the median distance h' to the tenth nearest neighbour up
                       to F x h' (rotation, a surrounding floor and stray points leave them)

Fits (not stored in the network file):
  --plane-test T       how the fits tell planes from spheres: absolute (the experiment runner's
                       test, default with box-diagonal) or relative to the size of the
                       neighbourhood (the test orla-classify uses, default with spacing)

Decision (stored in the network file):
  --calibrate          two classes and --test only: store the edge threshold (0.05 to 0.95)
                       that gives the kept network the best mean edge MCC over the test clouds;
                       orla-classify then calls a point an edge when its edge score reaches it
                       (without it the larger score decides)

Network:
  --classes C          number of classes (default 2)
  --layers ROWS        layer rows "in,out,activation,divided;..." (activation 0 sigmoid, 1 ReLU,
                       2 softmax; divided 1 = one block of `in` rows per scale). The letter C
                       stands for the class count. Default "6,32,1,1;32,16,1,0;16,C,2,0"

Training:
  --cost K             0 squared error, 1 binary cross-entropy, 2 categorical cross-entropy
                       (default 2)
  --rate R             learning rate (default 0.1)
  --decay D            learning-rate factor per epoch (default 1)
  --momentum M         momentum (default 0.9)
  --batch N            batch size (default 64)
  --epochs N           epochs (default 10)
  --target A           stop once the evaluated accuracy reaches A (default 1)
  --evals N            evaluations per epoch (default 4)
  --no-standardise     train on raw descriptors (by default every descriptor row is centred and
                       scaled while training, and the scaling is folded into the first layer)
  --seed N             deterministic run: weights, sampling and shuffling from N (by default
                       the weights come from the random device)

Ensembles:
  --merge NETS         merge trained networks (comma-separated files, or the short names of
                       orla-classify, of the same descriptors, layer kinds and classes) into
                       the one network STEM.net that gives the mean of their logits; its edge
                       threshold is the mean of theirs, or with --calibrate the one best over
                       the --test clouds. The merged hidden layers hold zeros between the
                       members, which a classification skips: M members cost about M times one
                       network's pass

Other:
  --threads N          threads of the descriptor computation (default: OpenMP's)
  --verbose            show the library's own progress lines
  -q, --quiet          no progress on standard error
  -h, --help           this text
  --version            the program's version

The outputs are checked writable and the lists readable before any descriptor is computed;
"--output STEM.net" names the stem STEM. The summary line goes to standard output, progress
and messages to standard error.

Exit status: 0 done, 1 failure (unreadable data, diverged training, unwritable output),
2 usage error.
)";

// Turns the text into rows of four integers. With two classes the default becomes {6,32,1,1},
// {32,16,1,0} and {16,2,2,0}. Whether neighbouring rows and the descriptor fit together is left to
// build_network.
std::vector<std::vector<int>> parse_layers(const std::string& text, int classes) {
  std::vector<std::vector<int>> rows;
  std::stringstream all(text);
  std::string row;
  while (std::getline(all, row, ';')) {
    // Skipping empty rows permits a semicolon at the end of the list.
    if (row.empty()) continue;
    std::vector<int> r;
    std::stringstream fields(row);
    std::string f;
    while (std::getline(fields, f, ',')) {
      // The letter is replaced while parsing, so one layer text serves every --classes value.
      if (f == "C")
        r.push_back(classes);
      else
        r.push_back(orla::tools::parse_int(f, "--layers"));
    }
    // The length is tested first because the size test below reads the first two entries.
    if (r.size() != 4) throw UsageError("--layers: row '" + row + "' needs 4 numbers");
    if (r[0] < 1 || r[1] < 1) throw UsageError("--layers: row '" + row + "' has a size below 1");
    rows.push_back(r);
  }
  if (rows.empty()) throw UsageError("--layers: no layer");
  // The last layer gives one output per class, so a fixed number there has to agree with
  // --classes; writing C avoids the mismatch.
  if (rows.back()[1] != classes)
    throw UsageError("--layers: the last layer has " + std::to_string(rows.back()[1]) +
                     " outputs for " + std::to_string(classes) + " classes");
  return rows;
}

// What the command line asks for.
struct Command {
  std::string list, stem, test_list, cache;
  // A non-empty list is also what makes run() merge instead of train.
  std::vector<std::string> merge;  // --merge: the networks to merge instead of training
  // Used for training only; a merge takes its descriptor parameters from the member networks.
  orla::Network::DescriptorParameters params{16, 0.1f};
  orla::spherefit::PlaneTest plane_test = orla::spherefit::PlaneTest::absolute;
  // --merge: the plane test of the calibration's fits when given (else the members' scale
  // reference decides, as in training)
  std::optional<orla::spherefit::PlaneTest> merge_plane_test;
  // Its seed stays unset unless --seed is given, and the random device then takes its place.
  train::TrainOptions training;
  // Upper limit of the columns drawn per class; 0 asks for the size of the largest class.
  long per_class = 200000;
  double band_share = 0;    // --band-share
  double cloud_weight = 1;  // --cloud-weight
  bool calibrate = false;
  bool verbose = false, quiet = false;
};

// --features, --scales, --max-scale.
orla::Network::DescriptorParameters parse_descriptors(const orla::tools::Args& args) {
  // Returns parameters that have passed the range checks, so build_network and the descriptor
  // loading can take them as they are.
  orla::Network::DescriptorParameters params(16, 0.1f);
  params.features = orla::tools::parse_int_list(args.get("--features", "0-5"), "--features");
  params.nb_scales = args.get_int("--scales", 16);
  const std::string reference = args.get("--scale-reference", "box-diagonal");
  // The reference has to be known before --max-scale is read, because the default of that option
  // depends on it: 0.1 is a fraction of the box diagonal, whereas with spacing the number is a
  // multiple of the point spacing.
  if (!orla::Network::parse_scale_reference(reference, params.reference))
    throw UsageError("--scale-reference: '" + reference + "' is neither box-diagonal nor spacing");
  const bool spacing = params.reference == orla::Network::ScaleReference::spacing;
  params.max_scale =
      args.get_float("--max-scale", spacing ? orla::Network::kSpacingMaxScale : 0.1f);
  if (params.features.empty()) throw UsageError("--features: empty list");
  for (int f : params.features)
    if (f < 0 || f > 27)
      throw UsageError("--features: id " + std::to_string(f) + " is not in 0-27");
  if (params.nb_scales < 1) throw UsageError("--scales must be at least 1");
  // The negated form refuses NaN along with zero and negative values.
  if (!(params.max_scale > 0)) throw UsageError("--max-scale must be positive");
  return params;
}

// The network and training options.
train::TrainOptions parse_training(const orla::tools::Args& args) {
  train::TrainOptions o;
  o.nb_classes = args.get_int("--classes", 2);
  // Checked before the layers are parsed, since parse_layers puts this number in place of C and
  // compares the last layer with it.
  if (o.nb_classes < 2) throw UsageError("--classes must be at least 2");
  o.layers = parse_layers(args.get("--layers", "6,32,1,1;32,16,1,0;16,C,2,0"), o.nb_classes);
  o.cost_kind = args.get_int("--cost", 2);
  if (o.cost_kind < 0 || o.cost_kind > 2) throw UsageError("--cost must be 0, 1 or 2");
  o.rate = args.get_float("--rate", 0.1f);
  o.decay = args.get_float("--decay", 1.f);
  o.momentum = args.get_float("--momentum", 0.9f);
  o.batch_size = args.get_int("--batch", 64);
  o.epochs = args.get_int("--epochs", 10);
  o.target_accuracy = args.get_float("--target", 1.f);
  o.evaluations_per_epoch = args.get_int("--evals", 4);
  o.holdout = args.get_int("--holdout", 20000);
  // The option is a negative one, so its absence turns the scaling on. run() then scales the data
  // before training and folds the scaling into the network afterwards.
  o.standardise = !args.has("--no-standardise");
  if (!(o.rate > 0)) throw UsageError("--rate must be positive");
  if (!(o.decay > 0)) throw UsageError("--decay must be positive");
  // 1 is excluded because a momentum of 1 would never let earlier steps fade.
  if (o.momentum < 0 || o.momentum >= 1) throw UsageError("--momentum must be in [0, 1)");
  if (o.batch_size < 1) throw UsageError("--batch must be at least 1");
  if (o.epochs < 1) throw UsageError("--epochs must be at least 1");
  if (o.evaluations_per_epoch < 1) throw UsageError("--evals must be at least 1");
  if (o.holdout < 1) throw UsageError("--holdout must be at least 1");
  return o;
}

// "absolute" or "relative" (--plane-test).
orla::spherefit::PlaneTest parse_plane_test(const std::string& name) {
  // The names are matched exactly, and any other spelling ends in the usage error below. An option
  // that was not given never arrives here as an empty text, because the callers supply a default
  // or ask first.
  if (name == "absolute") return orla::spherefit::PlaneTest::absolute;
  if (name == "relative") return orla::spherefit::PlaneTest::relative;
  throw UsageError("--plane-test: '" + name + "' is neither absolute nor relative");
}

// --output STEM (or -o; "STEM.net" names STEM).
std::string output_stem(const orla::tools::Args& args) {
  // -o and --output are two options to the parser, so giving both is caught here instead of
  // letting one silently win.
  if (args.has("--output") && args.has("-o")) throw UsageError("-o given twice");
  if (!args.has("--output") && !args.has("-o")) throw UsageError("no output stem (--output STEM)");
  // The inner get supplies the value of -o when --output is absent. An ending .net is taken off,
  // so "--output a.net" and "--output a" both write a.net and a.loss.
  return orla::tools::output_base(args.get("--output", args.get("-o", "")), "--output", {".net"});
}

// --cache, --test and --calibrate (which needs the test clouds).
void read_tests(const orla::tools::Args& args, Command& c) {
  // Shared by training and merging. The further conditions on --test and --calibrate differ
  // between the two and are checked by the callers.
  c.cache = args.get("--cache", "");
  c.test_list = args.get("--test", "");
  c.calibrate = args.has("--calibrate");
  if (c.calibrate && c.test_list.empty())
    throw UsageError("--calibrate needs test clouds (--test FILE)");
}

// --threads N, taken into effect.
void apply_threads(const orla::tools::Args& args) {
  // Without the option nothing is touched and the OpenMP default stays in force.
  if (!args.has("--threads")) return;
  const int t = args.get_int("--threads", 1);
  if (t < 1) throw UsageError("--threads must be at least 1");
  omp_set_num_threads(t);
  Eigen::setNbThreads(t);  // also on threads that OpenMP did not start
}

// --merge NETS --output STEM [--test FILE --calibrate [--cache DIR]] [--threads N].
Command parse_merge(const orla::tools::Args& args) {
  // Reads the options of a merge and leaves the training fields at their defaults, as run_merge
  // does not look at them.
  Command c;
  // Options that would have no effect on a merge are refused, so nobody takes a changed --features
  // or --seed for applied. A new training option belongs in this list too.
  for (const char* training_only :
       {"--list",   "--per-class", "--band-share",      "--holdout", "--features", "--cloud-weight",
        "--scales", "--max-scale", "--scale-reference", "--classes", "--layers",   "--cost",
        "--rate",   "--decay",     "--momentum",        "--batch",   "--epochs",   "--target",
        "--evals",  "--seed",      "--no-standardise"})
    if (args.has(training_only))
      throw UsageError(std::string(training_only) + " is for training, not for --merge");
  // The networks come in one comma-separated value. A space after a comma would make the rest a
  // positional argument, and this check reports it.
  if (!args.positional().empty())
    throw UsageError("unexpected argument " + args.positional().back());
  std::stringstream all(args.get("--merge", ""));
  std::string net;
  while (std::getline(all, net, ','))
    if (!net.empty()) c.merge.push_back(net);
  if (c.merge.empty()) throw UsageError("--merge: no network");
  c.stem = output_stem(args);
  apply_threads(args);
  read_tests(args, c);
  // Without calibration a merge has no use for test clouds, whereas in training they also choose
  // the network that is kept.
  if (!c.test_list.empty() && !c.calibrate)
    throw UsageError("--test with --merge is for --calibrate");
  // Stays empty when the option is absent, because the default depends on the scale reference of
  // the members, which is known only after they are loaded.
  if (args.has("--plane-test")) c.merge_plane_test = parse_plane_test(args.get("--plane-test", ""));
  c.verbose = args.has("--verbose");
  c.quiet = args.has("--quiet") || args.has("-q");
  return c;
}

// The command line as a Command; throws UsageError. --threads takes effect here.
Command parse_command(int argc, char** argv) {
  orla::tools::Args args(argc, argv, {"--list",       "--output",     "-o",
                                      "--test",       "--cache",      "--per-class",
                                      "--band-share", "--holdout",    "--features",
                                      "--scales",     "--max-scale",  "--scale-reference",
                                      "--classes",    "--plane-test", "--layers",
                                      "--cost",       "--rate",       "--decay",
                                      "--momentum",   "--batch",      "--epochs",
                                      "--target",     "--evals",      "--seed",
                                      "--threads",    "--merge",      "--cloud-weight"},
                         {"--no-standardise", "--verbose", "--quiet", "-q", "--calibrate"});
  Command c;
  // Has to come before the training checks, which would otherwise refuse a merge for having no
  // training list.
  if (args.has("--merge")) return parse_merge(args);
  c.list = args.get("--list", "");
  // A single positional argument stands for the list only when --list is absent. With --list
  // given, or with two or more words, the branch below reports the last of them.
  if (c.list.empty() && args.positional().size() == 1)
    c.list = args.positional()[0];
  else if (!args.positional().empty())
    throw UsageError("unexpected argument " + args.positional().back());
  if (c.list.empty()) throw UsageError("no training list (--list FILE)");
  c.stem = output_stem(args);
  c.params = parse_descriptors(args);
  const bool spacing = c.params.reference == orla::Network::ScaleReference::spacing;
  // The default follows the scale reference, so the descriptors have to be parsed first; a given
  // option overrides it in either case.
  c.plane_test = parse_plane_test(args.get("--plane-test", spacing ? "relative" : "absolute"));
  c.training = parse_training(args);
  c.per_class = args.get_int("--per-class", 200000);
  if (c.per_class < 0) throw UsageError("--per-class must not be negative");
  c.band_share = args.get_float("--band-share", 0.f);
  // A share of 1 would leave no columns for the other non-edge points, so it is excluded. NaN
  // fails the negated test as well.
  if (!(c.band_share >= 0 && c.band_share < 1))
    throw UsageError("--band-share must be at least 0 and below 1");
  // The share divides the non-edge class of a two-class network; with three classes the band is a
  // class of its own.
  if (c.band_share > 0 && c.training.nb_classes != 2)
    throw UsageError("--band-share is for two-class networks (--classes 2)");
  c.cloud_weight = args.get_float("--cloud-weight", 1.f);
  if (!(c.cloud_weight >= 0 && c.cloud_weight <= 1))
    throw UsageError("--cloud-weight must be between 0 and 1");
  // The seed is stored only when given. Zero is a valid seed and differs from no seed at all.
  if (args.has("--seed")) {
    const int s = args.get_int("--seed", 0);
    if (s < 0) throw UsageError("--seed must not be negative");
    c.training.seed = static_cast<std::uint32_t>(s);
  }
  apply_threads(args);
  read_tests(args, c);
  // The class count comes from the options here, so this can be refused before any file is opened;
  // run_merge has to wait for the loaded networks.
  if (c.calibrate && c.training.nb_classes != 2)
    throw UsageError("--calibrate is for two-class networks (--classes 2)");
  c.verbose = args.has("--verbose");
  c.quiet = args.has("--quiet") || args.has("-q");
  return c;
}

// A fresh network of the command's layers; a layer list that does not fit the descriptors is a
// usage error.
void build_network(orla::Network::Networkhandler& handler, const Command& c) {
  // Sets up the handler in a fixed order: name and descriptor parameters, then the seed, then the
  // layers and last the check against the descriptor size.
  handler.name = c.stem;
  handler.set_parametes(c.params.nb_scales, c.params.max_scale, c.params.features);
  // set_parametes receives only the scale count, the largest scale and the features, so the
  // reference is set separately. Without this line the network would carry the handler's own value
  // instead of the one used for training.
  handler.params.reference = c.params.reference;
  // Set before the layers are built, because the starting weights are to come from this seed.
  if (c.training.seed) handler.set_seed(*c.training.seed);
  {
    // The guard lives until the end of this block, which keeps the library's lines off standard
    // output; that stream is meant for the summary.
    train::QuietStdout quiet;
    if (!handler.consructnet(c.training.layers))
      throw UsageError("--layers: the network cannot be built");
  }
  std::string why;
  // Layers that fit each other can still miss the descriptor: the default first row takes blocks
  // of 6 rows per scale, so another feature list may need other --layers. Checking here finds that
  // before any descriptor is computed.
  if (!handler.check_network(c.params.rows(), &why))
    throw UsageError("--layers: the network does not take " + std::to_string(c.params.rows()) +
                     "-row descriptors: " + why);
}

// Every file a run writes, after the output stem.
constexpr const char* kOutputSuffixes[] = {".net", ".loss", ".lossv", "_curves.dat", "_curve.svg"};

// The outputs must be writable and the lists readable before hours of work go into them.
void check_files(const Command& c) {
  // Failures of the tool helpers are thrown again as data errors, so the caller sees the same type
  // as for an unreadable cloud. The test list is optional and is checked only when named.
  try {
    for (const char* suffix : kOutputSuffixes) orla::tools::check_writable(c.stem + suffix);
    orla::tools::check_readable(c.list);
    if (!c.test_list.empty()) orla::tools::check_readable(c.test_list);
  } catch (const std::runtime_error& e) {
    throw train::TrainDataError(e.what());
  }
}

// "training set: 3 clouds (1 from the cache), ... balanced 400 columns" and empty classes.
void report_training_set(orla::tools::ProgressBar& bar, const Command& c, std::size_t clouds,
                         long points, long cached, const train::BalancedSet& set) {
  // The line is built completely and then handed to the progress bar, since printing it directly
  // would run into a bar that is being drawn.
  std::ostringstream s;
  s << "training set: " << clouds << " clouds (" << cached << " from the cache), " << points
    << " points; per class";
  // These are the counts before balancing, in class order; the balanced number of columns after
  // them shows how much was drawn or repeated.
  for (std::size_t k = 0; k < set.class_counts.size(); ++k)
    s << " " << k << ":" << set.class_counts[k];
  s << "; balanced " << set.data.cols() << " columns";
  if (set.band_columns > 0) s << " (" << set.band_columns << " of the band next to an edge)";
  bar.message(s.str());
  // Asking for a share without any label 2 in the data is not an error, so the run continues and
  // the user is told that the option had no effect.
  if (c.band_share > 0 && set.band_columns == 0)
    bar.message("warning: --band-share: the labels of " + c.list +
                " have no band next to an edge (class 2 of three-class labels, a list with a "
                "'binary' line), so the non-edge columns are drawn as they come");
  // An empty class can be a slip in the list or the labels, so each one is named here.
  for (int k : set.empty_classes)
    bar.message("warning: class " + std::to_string(k) + " has no sample in " + c.list);
}

// The PNG bytes of the run's learning curves, in the common picture style.
std::string curve_picture(const std::vector<train::CurvePoint>& curve, const std::string& caption) {
  render::LearningCurves c;
  // Stands for a value that was not measured. It keeps every column as long as the epoch column,
  // so index i means the same evaluation in all of them; a 0 would be drawn as a real loss or
  // accuracy.
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (const train::CurvePoint& p : curve) {
    c.epoch.push_back(p.epoch);
    c.train_loss.push_back(p.train_loss);
    c.train_accuracy.push_back(p.train_accuracy);
    c.test_loss.push_back(p.has_test ? p.test_loss : none);
    c.test_accuracy.push_back(p.has_test ? p.test_accuracy : none);
    c.test_mcc.push_back(p.has_test ? p.test_mcc : none);
  }
  const std::vector<std::uint8_t> png =
      render::encode_png(render::learning_curves_picture(c, caption));
  // The record writer takes the picture as a string, which here holds raw bytes and may contain
  // zeros, so it is built from the range and not from a C string.
  return std::string(png.begin(), png.end());
}

// Uses the monotonic clock, so a change of the system time during a long run cannot distort the
// durations.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Stores the edge threshold best over the test clouds in the handler; the summary's words for it.
std::string calibrate(orla::Network::Networkhandler& handler,
                      std::vector<train::TestCloud>& tests) {
  // The test clouds must be in the form the network takes at this moment: standardised right after
  // training, raw for a merged network. The handler must still be written afterwards for the new
  // threshold to reach the file.
  const train::Calibration cal = train::calibrate_edge_threshold(handler, tests);
  handler.edge_threshold = cal.threshold;
  char text[160];
  // Reports the score at the chosen threshold beside the score without one, so the gain can be
  // read from the summary line.
  std::snprintf(text, sizeof text,
                "; edge threshold %.2f (test MCC %.4f; %.4f by the larger score)", cal.threshold,
                cal.mcc, cal.mcc_largest);
  return text;
}

// Writes the network in the binary format; false (said on standard error) when it cannot.
bool write_network(orla::Network::Networkhandler& handler, const std::string& net) {
  // Declared outside the block because the guard has to be gone before the result is reported and
  // returned.
  bool ok = false;
  {
    train::QuietStdout quiet;
    ok = handler.write_net_binary(net);
  }
  if (!ok) std::fprintf(stderr, "orla-train: %s: cannot write the network\n", net.c_str());
  return ok;
}

// Merges the networks of c.merge into c.stem + ".net"; the exit status.
int run_merge(const Command& c) {
  // Loads the members, merges them, optionally calibrates the result and writes it. No training
  // takes place, so the .net file is the only output.
  train::set_library_chatter(c.verbose);
  // members owns the networks, while views holds plain pointers to them in the same order for
  // merge_networks. Growing the vector moves only the owning pointers and not the networks, so the
  // addresses in views stay valid.
  std::vector<std::unique_ptr<orla::Network::Networkhandler>> members;
  std::vector<const orla::Network::Networkhandler*> views;
  for (const std::string& file : c.merge) {
    // A shipped network's short name or a file, loaded and checked as a classification loads it.
    auto net = std::make_unique<orla::Network::Networkhandler>();
    {
      // A new guard for each member, released before the next round of the loop.
      train::QuietStdout quiet;
      orla::classify::load_network(
          *net, orla::classify::resolve_network(file, orla::classify::program_directory()), {});
    }
    net->name = file;
    views.push_back(net.get());
    members.push_back(std::move(net));
  }
  try {
    // Only the .net file is tried here, because a merge writes no loss files and no curves.
    orla::tools::check_writable(c.stem + ".net");
    if (!c.test_list.empty()) orla::tools::check_readable(c.test_list);
  } catch (const std::runtime_error& e) {
    throw train::TrainDataError(e.what());
  }
  orla::Network::Networkhandler merged;
  merged.name = c.stem;
  std::string why;
  {
    train::QuietStdout quiet;
    // Members that do not fit together make this return false with the reason in why, and the run
    // ends before anything is written.
    if (!orla::Network::merge_networks(views, merged, why))
      throw train::TrainDataError("--merge: " + why);
  }
  std::string decision;
  if (c.calibrate) {
    // The class count is known only from the loaded networks. It is read as the output size of the
    // last layer.
    if (merged.layers.back()->out_size != 2)
      throw UsageError("--calibrate is for two-class networks");
    // A given --plane-test wins. Otherwise the scale reference of the merged network decides by
    // the rule of parse_command, so the test descriptors are made the way training would have made
    // them.
    const orla::spherefit::PlaneTest plane = c.merge_plane_test.value_or(
        merged.params.reference == orla::Network::ScaleReference::spacing
            ? orla::spherefit::PlaneTest::relative
            : orla::spherefit::PlaneTest::absolute);
    orla::tools::ProgressBar bar(c.quiet);
    const std::vector<train::ListEntry> test_entries = train::read_test_list(c.test_list);
    train::check_readable(test_entries, c.test_list);
    bar.stage("descriptors of " + std::to_string(test_entries.size()) + " test clouds");
    // Uses the parameters of the merged network. No scaling is applied, since stored networks take
    // raw descriptors: run() folds the scaling in before it writes one.
    std::vector<train::TestCloud> tests = train::load_test_clouds(
        test_entries, merged.params, c.cache, [&](float f) { bar.update(f); }, plane);
    bar.done();
    decision = calibrate(merged, tests);
  } else if (merged.edge_threshold > 0.f) {
    // Reached without --calibrate when the merged network carries a threshold. At 0 there is none
    // to report, and decision stays empty.
    char text[80];
    std::snprintf(text, sizeof text, "; edge threshold %.2f (the mean of the members')",
                  merged.edge_threshold);
    decision = text;
  }
  const std::string net = c.stem + ".net";
  if (!write_network(merged, net)) return 1;
  std::printf("%s: %zu networks merged%s\n", net.c_str(), c.merge.size(), decision.c_str());
  return 0;
}

// Trains as the command says and writes the network and its records; the exit status.
int run(const Command& c) {
  // A merge shares nothing with the steps below and leaves here.
  if (!c.merge.empty()) return run_merge(c);
  const train::TrainOptions& o = c.training;
  train::set_library_chatter(c.verbose);
  orla::tools::ProgressBar bar(c.quiet);
  orla::Network::Networkhandler handler;
  // Building comes first because it is quick and shows wrong --layers before files are tried and
  // descriptors computed.
  build_network(handler, c);
  check_files(c);

  // Descriptors of the training and test clouds.
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<train::ListEntry> entries = train::read_training_list(c.list);
  std::vector<train::ListEntry> test_entries;
  if (!c.test_list.empty()) test_entries = train::read_test_list(c.test_list);
  // Tests the files named by the lists before the first descriptor, so one bad entry near the end
  // does not waste the work on the others. Without a test list the second call gets an empty
  // vector.
  train::check_readable(entries, c.list);
  train::check_readable(test_entries, c.test_list);
  // The balanced training set, cloud by cloud (only the drawn columns of each are kept).
  const std::uint32_t data_seed = o.seed ? *o.seed * 747796405u + 1u : std::random_device{}();
  bar.stage("descriptors of " + std::to_string(entries.size()) + " training clouds");
  train::LoadCounts counts;
  // The counts come back through the pointer, because the returned set holds only the drawn
  // columns and no longer knows how many points the clouds had.
  train::BalancedSet set = train::load_balanced(
      entries, c.params, c.cache, o.nb_classes, c.per_class, data_seed,
      [&](float f) { bar.update(f); }, c.plane_test, &counts, c.band_share, c.cloud_weight);
  bar.done();
  const long points = counts.points, cached = counts.cached;
  std::vector<train::TestCloud> tests;
  if (!test_entries.empty()) {
    bar.stage("descriptors of " + std::to_string(test_entries.size()) + " test clouds");
    // Takes the same parameters and plane test as the training clouds; otherwise the evaluation
    // would measure the difference between two kinds of descriptors.
    tests = train::load_test_clouds(
        test_entries, c.params, c.cache, [&](float f) { bar.update(f); }, c.plane_test);
    bar.done();
  }
  // Covers reading the lists and both loads, so a run served from the cache shows a much shorter
  // time here.
  const double descriptor_s = seconds_since(t0);

  // Standardised.
  if (set.data.cols() == 0) throw train::TrainDataError(c.list + ": no labelled point");
  // Comes before the report and the scaling, so a set that is refused costs no training time.
  train::check_usable(set, c.list);
  report_training_set(bar, c, entries.size(), points, cached, set);
  // The scaling is taken from the training columns alone, so nothing of the test clouds enters the
  // network. The offset of 17 keeps its random draws apart from those of the balancing; identity
  // lets the raw case go through the same steps.
  train::Standardisation standard = o.standardise
                                        ? train::Standardisation::of(set.data, data_seed + 17u)
                                        : train::Standardisation::identity(set.data.rows());
  standard.apply(set.data);
  // The test clouds get the scaling of the training set and not their own, because the network
  // sees its inputs in that form until the scaling is folded in.
  for (auto& t : tests) standard.apply(t.data.full_data);

  // Training.
  const auto t1 = std::chrono::steady_clock::now();
  bar.stage("training " + std::to_string(o.epochs) + " epochs");
  train::TrainResult r;
  try {
    r = train::train_network(
        handler, set, tests, o, [&](float f) { bar.update(f); },
        [&](const std::string& m) { bar.message(m); });
  } catch (const std::runtime_error& e) {
    // Ends the progress line first so that the message starts on a line of its own. The run then
    // stops without writing a network.
    bar.done();
    std::fprintf(stderr, "orla-train: %s: %s\n", c.list.c_str(), e.what());
    return 1;
  }
  bar.done();
  const double train_s = seconds_since(t1);
  std::string decision;
  if (c.calibrate) {
    // Has to happen before the folding below: the test clouds are standardised, and after the
    // folding the first layer would scale them a second time.
    decision = calibrate(handler, tests);
  }

  // The network (taking raw descriptors) and the records of the run.
  train::fold_standardisation(*handler.layers.front(), standard);
  const std::string net = c.stem + ".net";
  // The network is written before the records, so a failure with the curves or loss files still
  // leaves the trained network on disk.
  if (!write_network(handler, net)) return 1;
  const std::string title = std::filesystem::path(c.stem).filename().string() + " (" +
                            std::to_string(o.nb_classes) + " classes)";
  try {
    const std::string caption = "training " + title + "\nlist " + c.list + "  |  network " + net;
    // Receives the picture as finished bytes, so the curves are drawn before this call starts
    // writing.
    train::write_training_records(c.stem, r, title, curve_picture(r.curve, caption));
  } catch (const orla::FileError& e) {
    std::fprintf(stderr, "orla-train: cannot write the loss files or curves: %s\n", e.what());
    return 1;
  }
  // The kept epoch is printed with its score: the test MCC when there are test clouds, otherwise
  // the training accuracy. The two are different measures, so the label changes with the number.
  std::printf(
      "%s: %zu clouds, %ld points, %ld balanced columns; descriptors %.1f s, training "
      "%.1f s; kept the network of epoch %.2f (%s %.4f)%s%s\n",
      net.c_str(), entries.size(), points, static_cast<long>(set.data.cols()), descriptor_s,
      train_s, r.best_epoch, tests.empty() ? "train accuracy" : "test MCC", r.best_score,
      r.stopped_at_target ? ", target accuracy reached" : "", decision.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int early = orla::tools::help_or_version(argc, argv, "orla-train", kHelp);
  // Zero or more is the exit status after printing the help or the version; a negative value lets
  // the program go on.
  if (early >= 0) return early;
  // Parsing happens inside the lambda so that a UsageError from the options reaches run_program in
  // the same way as a failure of the training.
  return orla::tools::run_program("orla-train", [&] { return run(parse_command(argc, argv)); });
}
