/*
 * Turns the per-epoch training points into two texts: an SVG drawing with a loss panel and an
 * accuracy panel, and an Octave text file with four matrices. For the drawing, curves_svg sorts
 * the points into series and picks the axis ranges, and panel maps them to pixels. For the
 * matrices, curves_octave fills the curve containers of Networkhandler and lets them format the
 * rows. The drawing leaves out epochs with non-finite training values, while the Octave text takes
 * every point.
 */
#include "Network/training/train_curves.h"

#include "Network/networkhandler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace orla::Network::training {

namespace {

// x and y run in parallel: panel indexes y by the positions of x, so both must have the same
// length.
struct Series {
  std::string name;
  std::string colour;
  std::vector<double> x, y;
};

// Quotes pass unchanged, so the result suits text between tags, not attribute values.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// One panel at (x0, y0) of size w x h with axes, ticks and a legend.
void panel(std::ostringstream& svg, double x0, double y0, double w, double h,
           const std::string& title, const std::vector<Series>& series, double ymin, double ymax) {
  double xmax = 0;
  for (const auto& s : series)
    for (double v : s.x) xmax = std::max(xmax, v);
  // Without points, or with epoch 0 alone, xmax would be a zero divisor in px.
  if (xmax <= 0) xmax = 1;
  // The negated test also catches a NaN bound, which a plain ymax <= ymin would miss.
  if (!(ymax > ymin)) ymax = ymin + 1;
  auto px = [&](double x) { return x0 + w * x / xmax; };
  // SVG y grows downwards, hence 1 - t. With y0 = 60, h = 260 and a range of 0 to 1, the value
  // 0.25 lands at 255. Values outside the range are drawn on the frame.
  auto py = [&](double y) {
    const double t = std::clamp((y - ymin) / (ymax - ymin), 0.0, 1.0);
    return y0 + h * (1 - t);
  };
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='white' stroke='#444'/>\n",
                x0, y0, w, h);
  svg << buf;
  std::snprintf(buf, sizeof buf, "<text x='%.1f' y='%.1f' font-size='14' text-anchor='middle'>",
                x0 + w / 2, y0 - 8);
  // The title bypasses buf, so its length is not limited by the 256 bytes.
  svg << buf << escape(title) << "</text>\n";
  for (int i = 0; i <= 4; ++i) {
    const double v = ymin + (ymax - ymin) * i / 4;
    std::snprintf(buf, sizeof buf,
                  "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>"
                  "<text x='%.1f' y='%.1f' font-size='11' text-anchor='end'>%.3g</text>\n",
                  x0, py(v), x0 + w, py(v), x0 - 4, py(v) + 4, v);
    svg << buf;
    const double e = xmax * i / 4;
    std::snprintf(buf, sizeof buf,
                  "<text x='%.1f' y='%.1f' font-size='11' text-anchor='middle'>%.3g</text>\n",
                  px(e), y0 + h + 14, e);
    svg << buf;
  }
  std::snprintf(buf, sizeof buf,
                "<text x='%.1f' y='%.1f' font-size='12' text-anchor='middle'>epoch</text>\n",
                x0 + w / 2, y0 + h + 30);
  svg << buf;
  int legend = 0;
  for (const auto& s : series) {
    // An empty series takes no legend row either, so the rows stay contiguous.
    if (s.x.empty()) continue;
    svg << "<polyline fill='none' stroke-width='1.5' stroke='" << s.colour << "' points='";
    for (std::size_t i = 0; i < s.x.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%.1f,%.1f ", px(s.x[i]), py(s.y[i]));
      svg << buf;
    }
    svg << "'/>\n";
    std::snprintf(buf, sizeof buf,
                  "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2'/>"
                  "<text x='%.1f' y='%.1f' font-size='11'>",
                  x0 + 10, y0 + 14 + 15 * legend, x0 + 30, y0 + 14 + 15 * legend, s.colour.c_str(),
                  x0 + 35, y0 + 18 + 15 * legend);
    svg << buf << escape(s.name) << "</text>\n";
    ++legend;
  }
}

}  // namespace

std::string curves_svg(const std::vector<CurvePoint>& points, const std::string& title) {
  Series tl{"train loss", "#1f77b4", {}, {}}, vl{"test loss", "#d62728", {}, {}};
  Series ta{"train accuracy", "#1f77b4", {}, {}}, va{"test accuracy", "#d62728", {}, {}},
      vm{"test MCC (edge class)", "#2ca02c", {}, {}};
  double lmax = 0;
  for (const auto& p : points) {
    // Such an epoch is dropped whole, its test values included, because a NaN cannot be placed on
    // the axes.
    if (!std::isfinite(p.train_loss) || !std::isfinite(p.train_accuracy)) continue;
    tl.x.push_back(p.epoch);
    tl.y.push_back(p.train_loss);
    ta.x.push_back(p.epoch);
    ta.y.push_back(p.train_accuracy);
    lmax = std::max(lmax, p.train_loss);
    if (p.has_test && std::isfinite(p.test_loss)) {
      vl.x.push_back(p.epoch);
      vl.y.push_back(p.test_loss);
      va.x.push_back(p.epoch);
      va.y.push_back(p.test_accuracy);
      vm.x.push_back(p.epoch);
      // An undefined MCC is drawn as 0, so the three test series keep the same epochs.
      vm.y.push_back(std::isfinite(p.test_mcc) ? p.test_mcc : 0.0);
      lmax = std::max(lmax, p.test_loss);
    }
  }
  std::ostringstream svg;
  svg << "<?xml version='1.0' encoding='UTF-8'?>\n"
      << "<svg xmlns='http://www.w3.org/2000/svg' width='900' height='380' "
         "font-family='sans-serif'>\n"
      << "<rect width='900' height='380' fill='#fafafa'/>\n"
      << "<text x='450' y='22' font-size='16' text-anchor='middle'>" << escape(title)
      << "</text>\n";
  // The top leaves 5 percent of headroom: a largest loss of 2 gives an axis up to 2.1. If all
  // losses are 0, the axis ends at 1.
  panel(svg, 60, 60, 360, 260, "loss per sample", {tl, vl}, 0, lmax > 0 ? lmax * 1.05 : 1);
  // The accuracy axis starts just below the lowest value, so that late changes stay visible.
  double amin = 1;
  for (const Series* s : {&ta, &va, &vm})
    for (double v : s->y) amin = std::min(amin, v);
  // Rounds down to a multiple of 0.05 after taking off one step: 0.83 gives floor(15.6) / 20 =
  // 0.75. The upper limit keeps the range open when every value is 1; the lower one puts negative
  // MCC values on the bottom edge.
  amin = std::clamp(std::floor(amin * 20 - 1) / 20, 0.0, 0.95);
  panel(svg, 510, 60, 360, 260, "accuracy and MCC", {ta, va, vm}, amin, 1);
  svg << "</svg>\n";
  return svg.str();
}

std::string curves_octave(const std::vector<CurvePoint>& points) {
  using H = orla::Network::Networkhandler;
  H::curvedata train, test;
  H::curveline tr, te;
  for (const auto& p : points) {
    tr.points.push_back({static_cast<float>(p.train_accuracy), static_cast<float>(p.train_loss)});
    // Epochs without a test are skipped, so the test line can hold fewer points than the training
    // line.
    if (p.has_test)
      te.points.push_back({static_cast<float>(p.test_accuracy), static_cast<float>(p.test_loss)});
  }
  train.lines.push_back(tr);
  if (!te.points.empty()) test.lines.push_back(te);
  std::ostringstream o;
  // Writes one matrix in Octave's text format: the header gives the size, then the container
  // supplies each row as text.
  auto block = [&](const char* name, const H::curvedata& d, bool accuracy) {
    o << "# name: " << name << "\n# type: matrix\n# rows: " << d.H() << "\n# columns: " << d.W()
      << "\n";
    for (int i = 0; i < d.H(); ++i)
      o << " " << (accuracy ? d.get_accuracyline(i) : d.get_lossline(i));
    o << "  \n\n\n";
  };
  o << "# data written by orla-train\n";
  block("acc", train, true);
  block("loss", train, false);
  block("Ta", test, true);
  block("Tl", test, false);
  return o.str();
}

}  // namespace orla::Network::training
