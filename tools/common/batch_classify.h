// The one call through which orla-batch classifies a cloud of a user's collection: the network
// chosen once for the whole batch, each cloud classified and its results written, and the
// cloud's row of the batch summary.
#pragma once

#include <memory>
#include <string>

#include "classify/classify.h"

namespace orla::tools {

// The columns of a summary row (after the cloud and its path); class_2 is empty for two-class
// networks.
inline constexpr const char* kBatchSummaryColumns = "network,points,class_0,class_1,class_2";

class BatchClassifier {
 public:
  // Finds and loads the network (a short name or a file) once for every cloud; `normals`,
  // `non_finite` and `denoise` name the modes as orla-classify takes them. Throws classify::Error
  // when there is no such network, UsageError for a bad mode.
  BatchClassifier(const std::string& network, const std::string& normals,
                  const std::string& non_finite = "refuse", const std::string& denoise = "auto");
  ~BatchClassifier();
  BatchClassifier(const BatchClassifier&) = delete;
  BatchClassifier& operator=(const BatchClassifier&) = delete;

  // Classifies the cloud `input` and writes out_base + ".txt" and ".ply" (each replaced whole);
  // returns the summary row. Throws on any failure, the message naming the file. `note`, when
  // given, gets what the user should hear about the input (points dropped, repeated positions)
  // or stays empty.
  std::string classify(const std::string& input, const std::string& out_base,
                       std::string* note = nullptr) const;
  // True when both result files of out_base exist.
  bool results_complete(const std::string& out_base) const;

 private:
  classify::Options options_;
  std::unique_ptr<classify::Classifier> classifier_;
};

}  // namespace orla::tools
