// Scoring of class lists against ground-truth label files: the six scores of one cloud
// (calcScores), the score table of one network over many clouds (NetworkScores) and the median
// that turns such a table into one CSV row.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace orla {
namespace experiments {

// Compares the class list at `prediction_path` with the text label file "./PLY/" + `label_name`,
// label by label, with class 1 as the positive class, and stores precision, recall, Matthews
// correlation, F1, accuracy and intersection over union in the six outputs. Both files are read
// with the one rule of text label files (Network/data_labels.h: comments and blank lines skipped,
// carriage returns dropped); pairs whose values are not both 0 or 1 count nothing. Zero
// denominators give NaN or infinity. When either file cannot be opened, writes
// Could not open "<path>" for comparison
// to standard error and ends the process with status 1; a line that is not a class label, or
// files that hold different numbers of values (a class list of another cloud or of an earlier
// run), write "Cannot score: " and the reason (file and line) and end the process with status 1.
void calcScores(const std::string& label_name, const std::string& prediction_path, float& precision,
                float& recall, float& mcc, float& f1, float& accuracy, float& iou);

// The element that an ascending sort would put at index size / 2 (the upper middle value for an
// even size); reorders `values`. NaN values are ordered after every number, so a table with a few
// NaN scores still has a well-defined median. An empty vector gives NaN (or T() for non-floating
// types).
template <typename T>
T median(std::vector<T>& values) {
  if (values.empty()) {
    if constexpr (std::numeric_limits<T>::has_quiet_NaN)
      return std::numeric_limits<T>::quiet_NaN();
    else
      return T();
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  if constexpr (std::is_floating_point_v<T>) {
    std::nth_element(values.begin(), middle, values.end(), [](T a, T b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a < b;
    });
  } else {
    std::nth_element(values.begin(), middle, values.end());
  }
  return *middle;
}

// The six scores of one network over n clouds; entry i of every vector belongs to cloud i.
struct NetworkScores {
  explicit NetworkScores(int n);
  ~NetworkScores() = default;

  // calcScores of the two files into entry `index` of the six vectors; an index outside
  // 0 ... n-1 throws std::out_of_range.
  void addScore(const std::string& label_name, const std::string& prediction_path, int index);

  std::vector<float> precision;
  std::vector<float> recall;
  std::vector<float> mcc;
  std::vector<float> f1;
  std::vector<float> accuracy;
  std::vector<float> iou;
};

// Writes the medians of precision, recall, mcc, f1, accuracy and iou, widened to double, with the
// stream's current settings and "," between them; nothing before or after. Reorders the vectors.
std::ostream& operator<<(std::ostream& out, NetworkScores& scores);

}  // namespace experiments
}  // namespace orla
