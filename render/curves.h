// Plots of curves (learning curves of a training run, or any y over x) in the common picture
// style: one or more panels side by side, each with axes, ticks and a title, and one legend for
// all of them below.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "render/image.h"
#include "render/picture.h"

namespace render {

// One curve: points (x[i], y[i]) joined in order; non-finite points break the line.
struct Series {
  std::string name;  // in the legend; series of the same name share one entry
  Eigen::Vector3f color;
  std::vector<double> x, y;
};

// One plot: its title, the axis labels and the curves.
struct Panel {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<Series> series;
  bool y_from_zero = true;  // the y axis starts at 0 (unless a value is negative)
};

// The panels side by side, each `width` x `height` pixels, framed with the caption and the
// legend of all series names.
Image curves_picture(const std::vector<Panel>& panels, const std::string& caption, int width = 560,
                     int height = 400);

// "Nice" tick values covering [lo, hi]: steps of 1, 2 or 5 times a power of ten, about
// `count` of them.
std::vector<double> nice_ticks(double lo, double hi, int count = 5);

}  // namespace render
