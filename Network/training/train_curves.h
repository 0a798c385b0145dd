// Learning curves of a training run: one point per evaluation (train and test loss, accuracy and
// the edge class's MCC), written as an SVG picture and as Octave matrices.
#pragma once

#include <string>
#include <vector>

namespace orla::Network::training {

struct CurvePoint {
  double epoch = 0;       // epochs done at the evaluation (fractional)
  double train_loss = 0;  // mean cost per sample
  double train_accuracy = 0;
  bool has_test = false;
  double test_loss = 0;
  double test_accuracy = 0;
  double test_mcc = 0;  // edge class 1 against class 0, mean over the test clouds
};

// SVG text of the curves: loss on the left, accuracy and MCC on the right.
std::string curves_svg(const std::vector<CurvePoint>& points, const std::string& title);

// Octave text matrices "acc", "loss", "Ta", "Tl" (one row each, one column per evaluation),
// the layout of the handler's learning-curve file.
std::string curves_octave(const std::vector<CurvePoint>& points);

}  // namespace orla::Network::training
