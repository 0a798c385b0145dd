// orla-batch's call into the classification of one cloud (classify/): the network loaded once.
#include "tools/common/batch_classify.h"

#include <filesystem>

#include "classify/classify.h"
#include "classify/network.h"
#include "classify/prepare.h"
#include "tools/common/args.h"

namespace orla::tools {
// Translates the mode texts first and loads the network last, so a misspelled mode fails before
// the costly step. The options are then shared by every classify() call.
BatchClassifier::BatchClassifier(const std::string& network, const std::string& normals,
                                 const std::string& non_finite, const std::string& denoise) {
  const auto normals_mode = classify::normals_mode(normals);
  if (!normals_mode) throw UsageError("--normals: '" + normals + "' is not auto, keep or estimate");
  options_.normals = *normals_mode;
  const auto mode = classify::non_finite_mode(non_finite);
  if (!mode) throw UsageError("--non-finite: '" + non_finite + "' is not refuse or drop");
  options_.non_finite = *mode;
  const auto denoising = classify::denoise_mode(denoise);
  if (!denoising) throw UsageError("--denoise: '" + denoise + "' is not auto, on or off");
  options_.denoise = *denoising;
  classify::NetworkOptions n;
  n.network = network;
  n.program_dir = classify::program_directory();
  try {
    // An OptionError is rethrown as UsageError so that run_program exits with 2; other exceptions
    // pass through unchanged.
    classifier_ = std::make_unique<classify::Classifier>(n);
  } catch (const classify::OptionError& e) {
    throw UsageError(e.what());
  }
}

// Defaulted here, after the classify/ headers, because unique_ptr needs the complete Classifier
// type to delete it.
BatchClassifier::~BatchClassifier() = default;

std::string BatchClassifier::classify(const std::string& input, const std::string& out_base,
                                      std::string* note) const {
  std::error_code ec;
  const auto parent = std::filesystem::path(out_base).parent_path();
  // A bare output name has an empty parent and needs no folder.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  const classify::Result r = classifier_->classify_file(input, out_base, options_, {});
  // The first assignment replaces whatever the caller's string held; later parts add a newline
  // only when text precedes them. If classify_file throws, the string is left untouched.
  if (note) {
    *note = classify::describe_dropped(input, r.dropped);
    if (r.repeated > 0)
      *note += (note->empty() ? "" : "\n") + classify::describe_repeated(input, r.repeated);
    const std::string normals = classify::describe_normals(input, r.normals_replaced,
                                                           r.normals_filled, r.normals_reoriented);
    if (!normals.empty()) *note += (note->empty() ? "" : "\n") + normals;
  }
  std::string row =
      std::filesystem::path(r.network_stem).filename().string() + "," + std::to_string(r.points);
  // Runs over three columns whatever the network, to match kBatchSummaryColumns: counts 70 and 30
  // of 100 points end the row as "100,70,30," with class_2 empty.
  for (std::size_t c = 0; c < 3; ++c)
    row += "," + (c < r.class_counts.size() ? std::to_string(r.class_counts[c]) : std::string());
  return row;
}

bool BatchClassifier::results_complete(const std::string& out_base) const {
  std::error_code ec;
  // The error_code overloads make a failed query count as missing instead of throwing. Contents
  // are not looked at.
  return std::filesystem::is_regular_file(out_base + ".txt", ec) &&
         std::filesystem::is_regular_file(out_base + ".ply", ec);
}

}  // namespace orla::tools
