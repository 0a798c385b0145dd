// The picture of a training run's learning curves in the common style: loss per sample on the
// left, accuracy and the edge class's MCC on the right, train and test in the same colours in
// both panels.
#pragma once

#include <string>
#include <vector>

#include "render/image.h"

namespace render {

// One entry per evaluation of the run; test values are NaN where none was measured.
struct LearningCurves {
  std::vector<double> epoch;  // epochs done at the evaluation (fractional)
  std::vector<double> train_loss, train_accuracy;
  std::vector<double> test_loss, test_accuracy, test_mcc;
};

// The two panels framed with `caption` (say which training run and which network) and a legend.
Image learning_curves_picture(const LearningCurves& curves, const std::string& caption);

}  // namespace render
