// What a classification run is told: the network, how the normals, slices and descriptor cache
// are handled, which result files are written, and whom it tells its progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orla::classify {

// What is done with the normals a cloud comes with.
enum class NormalsMode {
  automatic,  // keep the cloud's normals, estimate them when it has none or they do not fit
              // its surface (geometry::check_normal_fit), and where one is zero or not finite
  keep,       // a cloud without normals, or with a zero or non-finite one, is an error
  estimate    // always estimate them (geometry/normals.h)
};

// What is done with a point that has a NaN or infinite coordinate.
enum class NonFiniteMode {
  refuse,  // the cloud is an error naming the first such point by its index
  drop     // such points are left out of the classification (classify.h says where they go)
};

// Whether the points are denoised along their normals before their descriptors are computed
// (geometry/denoise.h). The results keep the input's own positions.
enum class DenoiseMode {
  automatic,  // when the cloud is noisy (geometry::DenoiseOptions::noisy_above)
  on,         // always
  off         // never
};

// The mode named "auto", "keep" or "estimate", as the programs and the Python module take it;
// nothing for any other text.
std::optional<NormalsMode> normals_mode(const std::string& name);

// The mode named "auto", "on" or "off", as the programs and the Python module take it; nothing
// for any other text.
std::optional<DenoiseMode> denoise_mode(const std::string& name);

// The mode named "refuse" or "drop", as the programs and the Python module take it; nothing for
// any other text.
std::optional<NonFiniteMode> non_finite_mode(const std::string& name);

// Descriptor parameters for a network whose file carries none (the two text formats).
struct ParameterOverride {
  std::optional<int> nb_scales;
  std::optional<float> max_scale;
  std::optional<std::vector<int>> features;
  bool any() const { return nb_scales || max_scale || features; }
};

// Which network classifies, and where the shipped ones are looked for.
struct NetworkOptions {
  // "users" (the network for users' clouds), "default" (the experiments' default network), "2c",
  // "abc", or a network file STEM[.net|.strt]
  std::string network = "users";
  ParameterOverride parameters;  // text-format networks only (all three needed)
  std::string program_dir;       // first place of the shipped networks (see network.h)
};

// How one cloud is classified.
struct Options {
  NormalsMode normals = NormalsMode::automatic;
  NonFiniteMode non_finite = NonFiniteMode::refuse;
  DenoiseMode denoise = DenoiseMode::automatic;
  std::uint64_t memory = 0;  // budget in bytes; 0: half of the available memory (memory.h)
  int slices = 0;            // > 0: exactly this many slices (the budget is not consulted)
  std::string descriptors;   // descriptor cache file, reused when it matches; empty: none
  bool keep_scores = false;  // fill Result::scores
  // Edge threshold in place of the network's own (Networkhandler::edge_threshold): 0, the larger
  // score decides; a value in (0, 1), edge when the edge score reaches it (two-class networks
  // only). Unset: the network's own.
  std::optional<float> edge_threshold;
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
  // Asked often during a run (between its steps, and between chunks of the descriptor
  // computation), always on the thread that called the run: true stops it with Interrupted.
  // It must not throw (it is asked inside the parallel loops).
  virtual bool stop_requested() { return false; }
};

}  // namespace orla::classify
