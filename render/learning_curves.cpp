/*
 * Turns the recorded columns of a run into a loss panel and an accuracy panel, then leaves layout,
 * legend and frame to curves_picture. Values that are not finite are dropped first, because the
 * panel drawing would break the line at them.
 */
#include "render/learning_curves.h"

#include "render/curves.h"

#include <algorithm>
#include <cmath>

namespace render {

Image learning_curves_picture(const LearningCurves& c, const std::string& caption) {
  const Eigen::Vector3f train(0.12f, 0.47f, 0.71f), test(0.89f, 0.40f, 0.05f),
      mcc(0.17f, 0.63f, 0.17f);
  // Only the evaluations that measured a value: a test every few evaluations is still a line.
  const auto series = [&](const char* name, const Eigen::Vector3f& color,
                          const std::vector<double>& y) {
    Series s{name, color, {}, {}};
    // Epoch and value are pushed as a pair, so x and y stay equally long. Values 0.5, NaN, 0.3 at
    // epochs 1, 2, 3 become one line from (1, 0.5) to (3, 0.3).
    for (std::size_t i = 0; i < std::min(c.epoch.size(), y.size()); ++i)
      if (std::isfinite(y[i])) s.x.push_back(c.epoch[i]), s.y.push_back(y[i]);
    return s;
  };
  Panel loss{"loss per sample", "epoch", "loss", {}};
  loss.series = {series("train", train, c.train_loss), series("test", test, c.test_loss)};
  Panel accuracy{"accuracy and MCC", "epoch", "", {}};
  accuracy.series = {series("train", train, c.train_accuracy),
                     series("test", test, c.test_accuracy),
                     series("test MCC (edge class)", mcc, c.test_mcc)};
  accuracy.y_from_zero = false;  // late changes stay visible
  return curves_picture({loss, accuracy}, caption);
}

}  // namespace render
