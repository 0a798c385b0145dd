// orla-batch's call into the classification of one cloud.
#include "tools/common/batch_classify.h"

#include <filesystem>

#include "tools/common/args.h"
#include "tools/common/classify.h"
#include "tools/common/train_quiet.h"

namespace orla::tools {
namespace {

NormalsMode normals_mode(const std::string& text) {
  if (text == "auto") return NormalsMode::automatic;
  if (text == "keep") return NormalsMode::keep;
  if (text == "estimate") return NormalsMode::estimate;
  throw UsageError("--normals: '" + text + "' is not auto, keep or estimate");
}

}  // namespace

BatchClassifier::BatchClassifier(const std::string& network, const std::string& normals)
    : normals_(normals), program_dir_(program_directory()) {
  normals_mode(normals);
  network_ = resolve_network(network, program_dir_);
}

std::string BatchClassifier::classify(const std::string& input, const std::string& out_base) const {
  ClassifyOptions options;
  options.input = input;
  options.out_base = out_base;
  options.network = network_;
  options.normals = normals_mode(normals_);
  options.program_dir = program_dir_;
  std::error_code ec;
  const auto parent = std::filesystem::path(out_base).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  ProgressBar quiet(true);
  QuietStdout silent;
  const ClassifySummary s = orla::tools::classify(options, quiet);
  std::string row =
      std::filesystem::path(s.network_stem).filename().string() + "," + std::to_string(s.points);
  for (std::size_t c = 0; c < 3; ++c)
    row += "," + (c < s.class_counts.size() ? std::to_string(s.class_counts[c]) : std::string());
  return row;
}

bool BatchClassifier::results_complete(const std::string& out_base) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(out_base + ".txt", ec) &&
         std::filesystem::is_regular_file(out_base + ".ply", ec);
}

}  // namespace orla::tools
