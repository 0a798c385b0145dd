// Plot panels: axis box, ticks with labels, polylines, then framed in the common style.
#include "render/curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "render/text.h"

namespace render {
namespace {

// Blends `color` into one pixel with coverage a.
void blend(Image& img, int x, int y, const Eigen::Vector3f& color, float a) {
  // The bounds test has to come before img.pixel, which does no checking of its own.
  if (x < 0 || y < 0 || x >= img.width || y >= img.height || a <= 0) return;
  std::uint8_t* p = img.pixel(x, y);
  // Colours run from 0 to 1 and must stay there: nothing is clamped, so a larger value would wrap
  // in the cast. Black at half coverage over white gives 255 * 0.5 = 127.5, stored as 128.
  for (int k = 0; k < 3; ++k)
    p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1 - a) + 255.f * color[k] * a));
}

// A line about two pixels wide, anti-aliased by sampling its distance at each pixel near it.
void draw_line(Image& img, double x0, double y0, double x1, double y1,
               const Eigen::Vector3f& color) {
  // Coverage is full up to 0.6 pixels from the line and reaches zero at 1.6, so the 2 pixels added
  // around the segment's box below leave nothing cut off.
  const double half = 1.1;
  const int xa = static_cast<int>(std::floor(std::min(x0, x1) - 2));
  const int xb = static_cast<int>(std::ceil(std::max(x0, x1) + 2));
  const int ya = static_cast<int>(std::floor(std::min(y0, y1) - 2));
  const int yb = static_cast<int>(std::ceil(std::max(y0, y1) + 2));
  const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  for (int y = std::max(ya, 0); y <= std::min(yb, img.height - 1); ++y)
    for (int x = std::max(xa, 0); x <= std::min(xb, img.width - 1); ++x) {
      // Position of the pixel's projection along the segment, 0 at the start and 1 at the end; the
      // clamp below gives round ends. A segment of zero length uses 0, which avoids the division
      // and draws a dot.
      double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
      const double d = std::sqrt(ex * ex + ey * ey);
      const float cover = static_cast<float>(std::clamp(half + 0.5 - d, 0.0, 1.0));
      blend(img, x, y, color, cover);
    }
}

// Takes the number of decimals from the step, so all labels of an axis match: a step of 0.5 gives
// one, 0.02 gives two, 1 or more gives none. Values that are zero but for rounding are printed as
// plain 0, without a minus sign.
std::string tick_label(double v, double step) {
  char buf[32];
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < step * 1e-9 ? 0.0 : v);
  return buf;
}

Image panel_image(const Panel& panel, int width, int height) {
  Image img(width, height, 255, 255, 255);
  const int px = Style::label_px;
  // Data range.
  double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
  for (const Series& s : panel.series)
    for (std::size_t i = 0; i < std::min(s.x.size(), s.y.size()); ++i) {
      // A point counts only if both coordinates are finite, so the four bounds are set together
      // and testing xlo alone tells whether there was any point.
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      xlo = std::min(xlo, s.x[i]);
      xhi = std::max(xhi, s.x[i]);
      ylo = std::min(ylo, s.y[i]);
      yhi = std::max(yhi, s.y[i]);
    }
  if (!std::isfinite(xlo)) xlo = 0, xhi = 1, ylo = 0, yhi = 1;
  if (panel.y_from_zero && ylo > 0) ylo = 0;
  // Flat ranges are widened, since nice_ticks needs hi > lo and the mappings below divide by the
  // range. A constant -5 gives -5 to -4.5.
  if (xhi <= xlo) xhi = xlo + 1;
  if (yhi <= ylo) yhi = ylo + (ylo == 0 ? 1 : std::abs(ylo) * 0.1);
  const std::vector<double> xt = nice_ticks(xlo, xhi), yt = nice_ticks(ylo, yhi);
  // The outer ticks can lie beyond the data, so the range grows to keep their grid lines inside
  // the box. Data from 0.3 to 9.7 gets ticks 0, 2, ... 10 and the range 0 to 10.
  xlo = std::min(xlo, xt.front());
  xhi = std::max(xhi, xt.back());
  ylo = std::min(ylo, yt.front());
  yhi = std::max(yhi, yt.back());
  const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1, xstep = xt.size() > 1 ? xt[1] - xt[0] : 1;

  // Plot box.
  int label_w = 0;
  // The widest y label sets the left edge of the box, so the ticks must be known before the
  // layout.
  for (double v : yt) label_w = std::max(label_w, text_width(tick_label(v, ystep), px));
  const int left = Style::margin + (panel.y_label.empty() ? 0 : px + 6) + label_w + 8;
  const int top = Style::margin + (panel.title.empty() ? 0 : px * 2);
  const int right = width - Style::margin - 4;
  const int bottom = height - Style::margin - px - 8 - (panel.x_label.empty() ? 0 : px + 6);
  // With less than 20 pixels either way for the box, the panel stays blank.
  if (right - left < 20 || bottom - top < 20) return img;
  const auto X = [&](double v) { return left + (v - xlo) / (xhi - xlo) * (right - left); };
  // Pixel rows grow downwards, so y is flipped: ylo lands on bottom and yhi on top.
  const auto Y = [&](double v) { return bottom - (v - ylo) / (yhi - ylo) * (bottom - top); };

  if (!panel.title.empty())
    draw_text(img, panel.title, left + (right - left - text_width(panel.title, px + 2)) / 2,
              Style::margin, px + 2, Style::ink());
  for (double v : yt) {
    const int y = static_cast<int>(std::lround(Y(v)));
    fill_rect(img, left, y, right - left, 1, Style::rule());
    const std::string t = tick_label(v, ystep);
    draw_text(img, t, left - 8 - text_width(t, px), y - px / 2 - 2, px, Style::ink());
  }
  for (double v : xt) {
    const int x = static_cast<int>(std::lround(X(v)));
    fill_rect(img, x, top, 1, bottom - top, Style::rule());
    const std::string t = tick_label(v, xstep);
    draw_text(img, t, x - text_width(t, px) / 2, bottom + 6, px, Style::ink());
  }
  // The frame goes over the grid lines, which would otherwise show in the rule colour along its
  // edges.
  fill_rect(img, left, top, right - left, 1, Style::ink());
  // One pixel longer than the top edge, to close the corner at (right, bottom) that the right edge
  // stops short of.
  fill_rect(img, left, bottom, right - left + 1, 1, Style::ink());
  fill_rect(img, left, top, 1, bottom - top, Style::ink());
  fill_rect(img, right, top, 1, bottom - top, Style::ink());
  if (!panel.x_label.empty())
    draw_text(img, panel.x_label, left + (right - left - text_width(panel.x_label, px)) / 2,
              bottom + px + 12, px, Style::ink());
  if (!panel.y_label.empty()) {  // written upright, letter under letter would be hard to read
    // The label is drawn level into a scratch image and then copied turned.
    Image label(std::max(1, text_width(panel.y_label, px)), px + px / 3, 255, 255, 255);
    draw_text(label, panel.y_label, 0, 0, px, Style::ink());
    const int cx = Style::margin, cy = (top + bottom) / 2 + label.width / 2;
    for (int y = 0; y < label.height; ++y)  // rotated a quarter turn counter-clockwise
      for (int x = 0; x < label.width; ++x) {
        // Label rows become columns and label columns run upwards from cy, so the text reads from
        // bottom to top, centred on the box.
        const int tx = cx + y, ty = cy - x;
        if (tx >= 0 && ty >= 0 && tx < img.width && ty < img.height)
          std::copy(label.pixel(x, y), label.pixel(x, y) + 3, img.pixel(tx, ty));
      }
  }
  for (const Series& s : panel.series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    // True while the previous point was finite, so a segment is drawn only between two finite
    // neighbours; a gap clears it and the next point starts a new line.
    bool have = false;
    double px0 = 0, py0 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
        have = false;
        continue;
      }
      const double px1 = X(s.x[i]), py1 = Y(s.y[i]);
      if (have)
        draw_line(img, px0, py0, px1, py1, s.color);
      else if (i + 1 >= n || !std::isfinite(s.y[i + 1]))
        draw_line(img, px1, py1, px1, py1, s.color);  // a lone point
      px0 = px1, py0 = py1, have = true;
    }
  }
  return img;
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int count) {
  // Written as !(hi > lo) so that NaN is caught too. Returning lo keeps the result non-empty,
  // which panel_image relies on for front() and back().
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return {lo};
  const double raw = (hi - lo) / std::max(1, count);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  // Rounds the raw step up to the next nice one: 0 to 7 with count 5 gives 1.4, so the step is 2
  // and the ticks are 0, 2, 4, 6, 8.
  const double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
  std::vector<double> ticks;
  // The small term keeps a lo that is a multiple of the step from slipping one step down: 0.6 /
  // 0.2 comes out just under 3.
  const double first = std::floor(lo / step + 1e-9) * step;
  // Stops at the first tick reaching hi, give or take a thousandth of a step. The cap of 100 also
  // ends the loop should v be too large for step to change it.
  for (double v = first; v < hi + step * 0.999 && ticks.size() < 100; v += step)
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
  return ticks;
}

Image curves_picture(const std::vector<Panel>& panels, const std::string& caption, int width,
                     int height) {
  Image body(std::max(1, width * static_cast<int>(panels.size())), height, 255, 255, 255);
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < panels.size(); ++k) {
    body.paste(panel_image(panels[k], width, height), static_cast<int>(k) * width, 0);
    // Series are matched by name alone, so the first one met sets the legend colour for that name
    // in all panels.
    for (const Series& s : panels[k].series)
      if (std::none_of(legend.begin(), legend.end(),
                       [&](const LegendEntry& e) { return e.name == s.name; }))
        legend.push_back({s.name, s.color});
  }
  return framed(body, caption, legend);
}

}  // namespace render
