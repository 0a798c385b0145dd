// render::render_points: an orthographic point splatter for oriented, coloured clouds. Each point
// becomes a small disc, depth-tested, shaded by its normal with a head light; a few named views
// and a helper that tiles several views into one picture.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "render/image.h"

namespace render {

using Points = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;

enum class View { Iso, IsoBack, Front, Side, Top, Bottom };

struct RenderOptions {
  int width = 800, height = 800;
  // Direction from which the cloud is seen: azimuth around +z and elevation above the xy plane.
  float azimuth_deg = 35, elevation_deg = 25;
  float point_radius_px = 0;  // 0: chosen from the number of points and the image size
  Eigen::Vector3f background{1, 1, 1};
  float ambient = 0.3f;
  float margin = 0.05f;  // fraction of the image left free on each side
};

// Options for a named view.
RenderOptions view_options(View view, int width, int height);
// Parses "iso", "isoback", "front", "side", "top", "bottom".
bool parse_view(const std::string& name, View& view);

// Renders the cloud. colors may be empty (light grey) or hold one RGB colour in [0, 1] per point;
// normals may be empty (flat colour).
Image render_points(const Points& points, const Points& normals, const Points& colors,
                    const RenderOptions& options);
// The given views side by side in one row, each `tile` pixels square.
Image render_views(const Points& points, const Points& normals, const Points& colors,
                   const std::vector<View>& views, int tile);

}  // namespace render
