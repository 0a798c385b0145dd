// Orthographic splatting with a depth buffer.
#include "render/splat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

namespace render {
namespace {
// Draws point clouds as shaded discs, with a depth buffer deciding which point owns a pixel. A
// named view becomes a pair of camera angles, from which render_points builds its right, up and
// eye axes; it then fits the projected extent of the cloud to the image and splats the points one
// by one. render_views repeats this per view and pastes the results in a row. Each tile is fitted
// on its own, so the same cloud can appear at different scales in one picture. No state survives a
// call.
constexpr float kDegree = 3.14159265358979f / 180.0f;
}  // namespace

// Sets only the size and the two angles; point radius, background, ambient and margin keep the
// defaults of RenderOptions.
RenderOptions view_options(View view, int width, int height) {
  RenderOptions o;
  o.width = width;
  o.height = height;
  switch (view) {
    case View::Iso:
      o.azimuth_deg = 35;
      o.elevation_deg = 28;
      break;
    case View::IsoBack:
      o.azimuth_deg = 215;
      o.elevation_deg = 28;
      break;
    case View::Front:
      // Azimuth 270 puts the eye at (0, -1, 0), which makes +x point right and +z point up in the
      // image.
      o.azimuth_deg = 270;
      o.elevation_deg = 0;
      break;
    case View::Side:
      o.azimuth_deg = 0;
      o.elevation_deg = 0;
      break;
    case View::Top:
      o.azimuth_deg = 270;
      // Stops half a degree short of vertical: at 90 degrees the cross product that gives the
      // right axis vanishes. Here its length is still cos(89.5) = 0.0087, so with azimuth 270 +x
      // points right and +y up.
      o.elevation_deg = 89.5f;
      break;
    case View::Bottom:
      o.azimuth_deg = 270;
      o.elevation_deg = -89.5f;
      break;
  }
  return o;
}

// Matches the exact lower-case names; for an unknown name view keeps its value.
bool parse_view(const std::string& name, View& view) {
  static const std::pair<const char*, View> names[] = {
      {"iso", View::Iso},   {"isoback", View::IsoBack}, {"front", View::Front},
      {"side", View::Side}, {"top", View::Top},         {"bottom", View::Bottom}};
  for (const auto& n : names)
    if (name == n.first) {
      view = n.second;
      return true;
    }
  return false;
}

Image render_points(const Points& points, const Points& normals, const Points& colors,
                    const RenderOptions& o) {
  Image img(o.width, o.height, static_cast<std::uint8_t>(std::lround(255 * o.background.x())),
            static_cast<std::uint8_t>(std::lround(255 * o.background.y())),
            static_cast<std::uint8_t>(std::lround(255 * o.background.z())));
  if (points.empty() || o.width <= 0 || o.height <= 0) return img;
  const float az = o.azimuth_deg * kDegree, el = o.elevation_deg * kDegree;
  const Eigen::Vector3f eye(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
  Eigen::Vector3f right = Eigen::Vector3f(0, 0, 1).cross(eye);
  // Looking straight along z leaves no horizontal direction to derive, so the x axis stands in and
  // normalize() gets a usable vector.
  if (right.norm() < 1e-6f) right = Eigen::Vector3f(1, 0, 0);
  right.normalize();
  const Eigen::Vector3f up = eye.cross(right).normalized();
  const Eigen::Vector3f light = (eye * 0.8f + up * 0.5f - right * 0.35f).normalized();

  float x0 = std::numeric_limits<float>::max(), x1 = -x0, y0 = x0, y1 = -x0;
  for (const auto& p : points) {
    const float x = p.dot(right), y = p.dot(up);
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  const float usable_w = o.width * (1 - 2 * o.margin), usable_h = o.height * (1 - 2 * o.margin);
  // The tighter axis sets one scale for both, which keeps proportions. An 800 x 800 image with
  // margin 0.05 has 720 usable pixels, so an extent of 2 x 1 gives min(360, 720) = 360 pixels per
  // unit. The 1e-12 floor avoids a division by zero when the cloud has no extent along an axis.
  const float scale =
      std::min(usable_w / std::max(x1 - x0, 1e-12f), usable_h / std::max(y1 - y0, 1e-12f));
  const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
  float radius = o.point_radius_px;
  if (radius <= 0) {
    // The radius follows from the pixel area available per point: 10000 points over 720 x 360
    // pixels have 25.9 each, so the radius is 1.3 * 5.09 = 6.6. The factor makes neighbouring
    // discs overlap.
    const float covered = (x1 - x0) * (y1 - y0) * scale * scale;
    radius = std::max(1.0f, 1.3f * std::sqrt(covered / points.size()));
  }
  const int ir = static_cast<int>(std::ceil(radius));
  std::vector<float> depth(static_cast<std::size_t>(o.width) * o.height,
                           -std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3f& p = points[i];
    const float sx = o.width * 0.5f + (p.dot(right) - cx) * scale;
    // Image rows grow downwards, hence the minus sign for the up axis.
    const float sy = o.height * 0.5f - (p.dot(up) - cy) * scale;
    const float d = p.dot(eye);
    Eigen::Vector3f c = i < colors.size() ? colors[i] : Eigen::Vector3f(0.82f, 0.82f, 0.82f);
    if (i < normals.size()) {
      // The absolute value gives a normal and its opposite the same brightness, so inconsistently
      // oriented normals do not show. With ambient 0.3 the factor runs from 0.3 (normal across the
      // light) to 1 (along it).
      const float lambert = std::fabs(normals[i].normalized().dot(light));
      c *= o.ambient + (1 - o.ambient) * lambert;
    }
    const std::uint8_t r =
        static_cast<std::uint8_t>(std::lround(255 * std::min(1.0f, std::max(0.0f, c.x()))));
    const std::uint8_t g =
        static_cast<std::uint8_t>(std::lround(255 * std::min(1.0f, std::max(0.0f, c.y()))));
    const std::uint8_t b =
        static_cast<std::uint8_t>(std::lround(255 * std::min(1.0f, std::max(0.0f, c.z()))));
    const int px = static_cast<int>(std::floor(sx)), py = static_cast<int>(std::floor(sy));
    for (int y = py - ir; y <= py + ir; ++y) {
      if (y < 0 || y >= o.height) continue;
      for (int x = px - ir; x <= px + ir; ++x) {
        if (x < 0 || x >= o.width) continue;
        // Distances are measured from the pixel's centre to the unrounded projection, so the disc
        // keeps its subpixel position.
        const float dx = x + 0.5f - sx, dy = y + 0.5f - sy;
        if (dx * dx + dy * dy > radius * radius) continue;
        float& z = depth[static_cast<std::size_t>(y) * o.width + x];
        // A larger d is nearer to the viewer. On equal depth the point drawn first keeps the
        // pixel.
        if (d <= z) continue;
        z = d;
        std::uint8_t* q = img.pixel(x, y);
        q[0] = r;
        q[1] = g;
        q[2] = b;
      }
    }
  }
  return img;
}

Image render_views(const Points& points, const Points& normals, const Points& colors,
                   const std::vector<View>& views, int tile) {
  Image all(tile * static_cast<int>(views.size()), tile);
  for (std::size_t i = 0; i < views.size(); ++i)
    all.paste(render_points(points, normals, colors, view_options(views[i], tile, tile)),
              static_cast<int>(i) * tile, 0);
  return all;
}

}  // namespace render
