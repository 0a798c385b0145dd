// Framing pictures in the common style: caption, body, legend.
#include "render/picture.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "render/text.h"

namespace render {
namespace {

// Empty text gives no lines, which framed takes as no caption, and a final newline adds none. A
// blank line in the middle is kept as an empty string and takes up its height.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int line_height(int px) { return px + px / 3; }

// Width of one legend entry: swatch, gap, name.
int entry_width(const LegendEntry& e) {
  return Style::legend_px + Style::legend_px / 2 + text_width(e.name, Style::legend_px);
}

// Rows of legend entries fitting `width` (at least one entry per row).
std::vector<std::vector<LegendEntry>> legend_rows(const std::vector<LegendEntry>& legend,
                                                  int width) {
  std::vector<std::vector<LegendEntry>> rows;
  int used = 0;
  const int gap = 2 * Style::legend_px;
  for (const LegendEntry& e : legend) {
    const int w = entry_width(e);
    // The test on `used` puts an entry into a fresh row even when it is too wide. With a gap of 30
    // and entries of 100, a width of 230 holds two; a third would need 360 and starts a new row.
    if (rows.empty() || (used > 0 && used + gap + w > width)) {
      rows.emplace_back();
      used = 0;
    }
    used += (used > 0 ? gap : 0) + w;
    rows.back().push_back(e);
  }
  return rows;
}

}  // namespace

void fill_rect(Image& image, int x, int y, int w, int h, const Eigen::Vector3f& color) {
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  // Clipping both ends up front keeps the loops inside the image; a rectangle wholly outside, or
  // with no width or height, paints nothing.
  const int x1 = std::min(image.width, x + w), y1 = std::min(image.height, y + h);
  // Clamped before scaling, so colours out of range saturate instead of wrapping; the cast
  // truncates, so 0.5 becomes 127.
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(std::clamp(color.x(), 0.f, 1.f) * 255),
                               static_cast<std::uint8_t>(std::clamp(color.y(), 0.f, 1.f) * 255),
                               static_cast<std::uint8_t>(std::clamp(color.z(), 0.f, 1.f) * 255)};
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) std::copy(rgb, rgb + 3, image.pixel(px, py));
}

Image framed(const Image& body, const std::string& caption,
             const std::vector<LegendEntry>& legend) {
  const int m = Style::margin;
  const std::vector<std::string> caption_lines = lines_of(caption);
  int width = body.width + 2 * m;
  for (const std::string& l : caption_lines)
    width = std::max(width, text_width(l, Style::caption_px) + 2 * m);
  // Rows are broken for the width that body and caption need. The widening below comes after and
  // does not break them again.
  const auto rows = legend_rows(legend, width - 2 * m);
  for (const auto& row : rows)  // a single entry wider than the page widens the page
    if (row.size() == 1) width = std::max(width, entry_width(row.front()) + 2 * m);

  // Both heights include one margin of their own, and are zero when there is nothing to show, so
  // no empty band is left.
  const int caption_h =
      caption_lines.empty() ? 0 : m + line_height(Style::caption_px) * int(caption_lines.size());
  const int legend_h = rows.empty() ? 0 : m + line_height(Style::legend_px) * int(rows.size());
  Image page(width, caption_h + m + body.height + legend_h + m, 255, 255, 255);

  int y = m;
  for (const std::string& l : caption_lines) {
    draw_text(page, l, m, y, Style::caption_px, Style::ink());
    y += line_height(Style::caption_px);
  }
  // The caption loop ends at caption_h; the extra margin separates it from the body. Without a
  // caption, y is still the top margin.
  if (caption_h > 0) y = caption_h + m;
  page.paste(body, (width - body.width) / 2, y);
  y += body.height + m;
  for (const auto& row : rows) {
    int x = m;
    const int s = Style::legend_px;
    for (const LegendEntry& e : row) {
      fill_rect(page, x, y + 2, s, s, Style::ink());  // a dark border keeps light swatches visible
      fill_rect(page, x + 1, y + 3, s - 2, s - 2, e.color);
      draw_text(page, e.name, x + s + s / 2, y, s, Style::ink());
      // This advance must match the gap of two legend_px that legend_rows counts, or full rows
      // would run past the margin.
      x += entry_width(e) + 2 * s;
    }
    y += line_height(s);
  }
  return page;
}

// The views are rendered into a single body image first, so the frame is the same as for the curve
// plots.
Image cloud_picture(const Points& points, const Points& normals, const Points& colors,
                    const std::string& caption, const std::vector<LegendEntry>& legend,
                    const std::vector<View>& views, int tile) {
  const Image body = render_views(points, normals, colors, views, tile);
  return framed(body, caption, legend);
}

}  // namespace render
