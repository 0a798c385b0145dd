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
#include <string>
#include <vector>

#include "Network/classes.h"
#include "Network/descriptor_parameters.h"
#include "classify/error.h"
#include "classify/options.h"
#include "classify/read_cloud.h"
#include "geometry/Geometry.h"

namespace orla::Network {
class Networkhandler;
}

namespace orla::classify {

using Network::class_color;
using Network::class_colors;
using Network::column_class;
using Network::DescriptorParameters;
using Network::picture_color;

struct StageTimes {  // seconds
  double read = 0, normals = 0, denoise = 0, descriptors = 0, network = 0, write = 0;
};

// The outcome of one classification. Every list has a row for every point of the input, in the
// input's order, so that it lines up with the user's file: a point dropped for a non-finite
// coordinate (Options::non_finite drop) has class 0 and zero scores, is counted in class 0,
// and stays in the cloud and in OUT_BASE.ply as it was (a zero normal when the normals were
// estimated); its neighbours are classified as if it were not there.
struct Result {
  std::vector<std::int32_t> classes;  // one per point, in point order
  std::vector<float> scores;          // with keep_scores: class_count scores per point, point-major
  int class_count = 0;                // outputs of the network (2 or 3 for the shipped ones)
  std::vector<long long> class_counts;  // points per class, class_count entries
  long long points = 0;                 // of the input, dropped ones included
  std::vector<int> dropped;             // input indices of the dropped points, ascending
  long repeated = 0;  // points that repeat an earlier point's position (classified with it)
  int slices = 0;
  bool normals_estimated = false;
  bool normals_reoriented = false;  // the cloud's own normals were not consistently oriented
  long normals_filled = 0;  // the cloud's own normals that were zero or not finite (estimated)
  bool normals_replaced = false;  // the cloud's own normals did not describe its surface
  // the points were denoised along their normals for the descriptors (Options::denoise); the
  // cloud and OUT_BASE.ply keep the input's positions
  bool denoised = false;
  float noise = 0;  // the cloud's noise ratio (geometry::NoiseLevel; 0 with denoise off)
  // the share of its points with the other face of a thin wall among their 16 nearest
  // neighbours (geometry::check_thin_walls; not measured with Options::normals keep); from 0.3
  // on, said to the observer
  double thin_walls = 0;
  bool descriptors_reused = false;
  float edge_threshold = 0;  // the threshold that decided the classes; 0: the larger score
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
  // The edge threshold the network carries (0: none, the larger score decides).
  float edge_threshold() const;
  const Network::Networkhandler& handler() const { return *net_; }

  // Classifies `cloud` in place: its normals are prepared by options.normals (estimated ones
  // stay in it); its positions come back as they were given. Throws Error.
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

// One-shot forms: load the network, classify, return the result.
Result classify_cloud(const CloudView& cloud, const NetworkOptions& network, const Options& options,
                      Observer* observer = nullptr);

// What orla-classify does: reads the PLY cloud `input`, classifies it and writes
// out_base + ".txt" (one class per line), ".ply" (the cloud coloured by class) and, by `output`,
// ".cbn" and ".png". The files replace the earlier ones together, once all of them are complete:
// on a failure no file changes and no temporary stays. The output folders are checked before any
// long work, and temporaries that killed runs left in the output folder are removed.
// Result::written lists the files.
Result classify_file(const std::string& input, const std::string& out_base,
                     const NetworkOptions& network, const Options& options,
                     const OutputOptions& output, Observer* observer = nullptr);

}  // namespace orla::classify
