// classify/classify.h: classifying every point of a cloud, the one pipeline that orla-classify,
// the batch program and the Python module go through. A cloud comes in (a PLY file or arrays in
// memory), its normals are prepared, its descriptors are computed (or read back from a cache)
// slice by slice within a memory budget, the network runs over each slice and every point gets
// the class of its largest score; on request the results are written next to each other.
//
//   classify::Classifier c({"default"});            // loads a network once
//   classify::Result r = c.classify(view, {});      // in-memory cloud -> classes (and scores)
//   classify::classify_file("in.ply", "out", {"2c"}, {}, {});   // what orla-classify does
//
// The class decision and the class colours are those of "Network/classes.h" (re-exported
// here): argmax of a column, lowest row on ties, NaN never wins; 0 white, 1 red, 2 yellow.
// Errors are reported by throwing classify::Error (the work failed; the message names the file
// and what is wrong) or classify::OptionError (the options contradict each other or the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Network/classes.h"
#include "Network/descriptor_parameters.h"
#include "geometry/Geometry.h"

namespace orla::Network {
class Networkhandler;
}

namespace orla::classify {

using Network::class_color;
using Network::column_class;
using Network::DescriptorParameters;

// A failure of the work itself (a command line maps it to exit status 1).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options that contradict each other or the input (a command line maps it to exit status 2).
struct OptionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// What is done with the normals a cloud comes with.
enum class NormalsMode {
  automatic,  // keep the cloud's normals, estimate them when it has none
  keep,       // a cloud without (usable) normals is an error
  estimate    // always estimate them (geometry/normals.h)
};

// Descriptor parameters for a network whose file carries none (the two text formats).
struct ParameterOverride {
  std::optional<int> nb_scales;
  std::optional<float> max_scale;
  std::optional<std::vector<int>> features;
  bool any() const { return nb_scales || max_scale || features; }
};

// Which network classifies, and where the shipped ones are looked for.
struct NetworkOptions {
  std::string network = "default";  // "default", "2c", "abc", or a network file STEM[.net|.strt]
  ParameterOverride parameters;     // text-format networks only (all three needed)
  std::string program_dir;          // first place of the shipped networks (see network.h)
};

// How one cloud is classified.
struct Options {
  NormalsMode normals = NormalsMode::automatic;
  std::uint64_t memory = 0;  // budget in bytes; 0: half of the available memory (memory.h)
  int slices = 0;            // > 0: exactly this many slices (the budget is not consulted)
  std::string descriptors;   // descriptor cache file, reused when it matches; empty: none
  bool keep_scores = false;  // fill Result::scores
};

// Which result files classify_file writes besides OUT_BASE.txt and OUT_BASE.ply.
struct OutputOptions {
  bool ascii = false;   // OUT_BASE.ply as ascii (default binary little-endian)
  bool scores = false;  // OUT_BASE.cbn: float32 little-endian scores, classes per point
  bool png = false;     // OUT_BASE.png: the classified cloud from three views
};

// Receives the progress of a run; every method does nothing unless overridden.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void stage(const std::string& /*name*/) {}  // a new stage starts at fraction 0
  virtual void progress(float /*fraction*/) {}        // of the current stage, in [0, 1]
  virtual void stage_done() {}                        // the current stage ended
  virtual void message(const std::string& /*text*/) {}
};

// A cloud in memory: `count` points as x, y, z triples one after another (a row-major n x 3
// array, as numpy holds it); `normals` likewise, or null when the cloud has none. Not owned.
struct CloudView {
  const float* points = nullptr;
  const float* normals = nullptr;
  std::size_t count = 0;
};

struct StageTimes {  // seconds
  double read = 0, normals = 0, descriptors = 0, network = 0, write = 0;
};

// The outcome of one classification.
struct Result {
  std::vector<std::int32_t> classes;  // one per point, in point order
  std::vector<float> scores;          // with keep_scores: class_count scores per point, point-major
  int class_count = 0;                // outputs of the network (2 or 3 for the shipped ones)
  std::vector<long long> class_counts;  // points per class, class_count entries
  long long points = 0;
  int slices = 0;
  bool normals_estimated = false;
  bool descriptors_reused = false;
  std::string network_stem;  // the network file that ran, without ".net"
  StageTimes seconds;
  std::vector<std::string> written;  // files written by classify_file, in order
};

// A loaded network with its descriptor parameters, ready to classify any number of clouds.
class Classifier {
 public:
  // Finds and loads the network; throws Error (missing, unreadable or unusable network) or
  // OptionError (a parameter override for a network that carries its own parameters).
  explicit Classifier(const NetworkOptions& network);
  ~Classifier();
  Classifier(Classifier&&) noexcept;
  Classifier& operator=(Classifier&&) noexcept;

  const std::string& network_stem() const { return stem_; }
  int class_count() const;
  const DescriptorParameters& parameters() const;
  const Network::Networkhandler& handler() const { return *net_; }

  // Classifies `cloud` in place: its normals are prepared by options.normals (estimated ones
  // stay in it), its kd-tree is built. Throws Error.
  Result classify(orla::Geometry& cloud, const Options& options,
                  Observer* observer = nullptr) const;
  // The same for a cloud in memory (copied into a Geometry first).
  Result classify(const CloudView& cloud, const Options& options,
                  Observer* observer = nullptr) const;
  // Reads the PLY cloud `input`, classifies it and writes the result files (see classify_file).
  Result classify_file(const std::string& input, const std::string& out_base,
                       const Options& options, const OutputOptions& output,
                       Observer* observer = nullptr) const;

 private:
  std::unique_ptr<Network::Networkhandler> net_;
  std::string stem_;
};

// A cloud in memory as a Geometry; throws Error when a coordinate is not finite.
orla::Geometry to_geometry(const CloudView& cloud);

// One-shot forms: load the network, classify, return the result.
Result classify_cloud(const CloudView& cloud, const NetworkOptions& network, const Options& options,
                      Observer* observer = nullptr);

// What orla-classify does: reads the PLY cloud `input`, classifies it and writes
// out_base + ".txt" (one class per line), ".ply" (the cloud coloured by class) and, by `output`,
// ".cbn" and ".png"; each file replaces an existing one only once it is complete. The output
// folders are checked before any long work. Result::written lists the files.
Result classify_file(const std::string& input, const std::string& out_base,
                     const NetworkOptions& network, const Options& options,
                     const OutputOptions& output, Observer* observer = nullptr);

}  // namespace orla::classify
