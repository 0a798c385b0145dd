// One classification run of a user's cloud: the network, the cloud and its normals, the slices
// that keep the descriptors within the memory budget, the descriptor cache, the network pass
// slice by slice, and the result files. The program orla-classify is this plus its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/classify_cloud.h"
#include "tools/common/classify_network.h"
#include "tools/common/progress_bar.h"

namespace orla::tools {

struct ClassifyOptions {
  std::string input;                // PLY cloud
  std::string out_base;             // results: out_base + ".txt", ".ply", ".cbn", ".png"
  std::string network = "default";  // default, 2c, abc or a network file
  ParameterOverride parameters;     // for text-format networks
  NormalsMode normals = NormalsMode::automatic;
  std::uint64_t memory = 0;  // budget in bytes; 0: default_memory_budget
  int slices = 0;            // > 0: forced number of slices
  std::string descriptors;   // descriptor cache file; empty: none
  bool ascii = false;        // ascii PLY output
  bool scores = false;       // write out_base.cbn
  bool png = false;          // write out_base.png
  std::string program_dir;   // where the program lies (network search)
};

struct StageTimes {
  double read = 0, normals = 0, descriptors = 0, network = 0, write = 0;
};

struct ClassifySummary {
  long long points = 0;
  int classes = 0;
  int slices = 0;
  bool normals_estimated = false;
  bool descriptors_reused = false;
  std::vector<long long> class_counts;
  std::string network_stem;
  StageTimes seconds;
  std::vector<std::string> written;  // result files, in order
};

// Runs the classification; throws WorkError (exit 1) or UsageError (exit 2).
ClassifySummary classify(const ClassifyOptions& options, ProgressBar& bar);

}  // namespace orla::tools
