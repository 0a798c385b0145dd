// The one style of every picture ORLA writes: a white page with a caption line on top (which
// cloud, which network, or what a plot shows), the body (views of a cloud, or plots), and a
// legend row at the bottom naming each colour. Clouds, curves and any future picture are
// framed by `framed`, so they share margins, fonts and colours.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "render/image.h"
#include "render/splat.h"

namespace render {

// Colours and sizes of the style.
struct Style {
  static constexpr int margin = 12;      // pixels around and between the parts
  static constexpr int caption_px = 18;  // pixel height of the caption font
  static constexpr int legend_px = 16;   // pixel height of the legend font
  static constexpr int label_px = 14;    // pixel height of axis labels and ticks
  static Eigen::Vector3f page() { return {1, 1, 1}; }
  static Eigen::Vector3f ink() { return {0.12f, 0.12f, 0.14f}; }
  static Eigen::Vector3f rule() { return {0.78f, 0.78f, 0.8f}; }
};

// One entry of a legend: a colour swatch and its name.
struct LegendEntry {
  std::string name;
  Eigen::Vector3f color;
};

// `body` on the page with the caption above (one line per '\n'-separated part) and the legend
// below (wrapped into rows when it is wider than the page).
Image framed(const Image& body, const std::string& caption, const std::vector<LegendEntry>& legend);

// Fills the rectangle (clipped) with `color`.
void fill_rect(Image& image, int x, int y, int w, int h, const Eigen::Vector3f& color);

// The cloud seen from `views`, each `tile` pixels square, side by side on the white page,
// framed with the caption and legend. colors: one RGB colour per point (or empty: grey).
Image cloud_picture(const Points& points, const Points& normals, const Points& colors,
                    const std::string& caption, const std::vector<LegendEntry>& legend,
                    const std::vector<View>& views = {View::Iso, View::IsoBack, View::Top},
                    int tile = 480);

}  // namespace render
