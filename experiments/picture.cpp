// PNG pictures of classified clouds, through the render module.
#include "experiments/picture.h"

#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "render/png.h"
#include "render/splat.h"

#include <exception>
#include <iostream>

namespace orla {
namespace experiments {
namespace {

constexpr int TILE = 480;  // pixels per view

}  // namespace

bool write_picture(const std::string& base) {
  const std::string cloud_path = base + ".ply";
  const std::string picture_path = base + ".png";
  render::Points points, normals, colors;
  try {
    geometry::FullGeometry<float, 3> cloud;
    geometry::PLY::load(cloud_path, cloud, false, false);
    points.assign(cloud.points_data().begin(), cloud.points_data().end());
    normals.assign(cloud.normals_data().begin(), cloud.normals_data().end());
    if (normals.size() != points.size()) normals.clear();
    if (cloud.colors_data().size() == points.size()) {
      colors.reserve(points.size());
      for (const auto& c : cloud.colors_data()) colors.emplace_back(c[0], c[1], c[2]);
    }
  } catch (const std::exception& e) {
    std::cerr << "Could not draw \"" << cloud_path << "\": " << e.what() << std::endl;
    return false;
  }

  render::Image picture(2 * TILE, TILE);
  const render::View views[] = {render::View::Iso, render::View::IsoBack};
  for (int k = 0; k < 2; ++k) {
    render::RenderOptions options = render::view_options(views[k], TILE, TILE);
    options.background = Eigen::Vector3f(0.16f, 0.17f, 0.2f);  // white class-0 points stay visible
    picture.paste(render::render_points(points, normals, colors, options), k * TILE, 0);
  }
  std::string error;
  if (!render::write_png(picture_path, picture, &error)) {
    std::cerr << "Could not write picture \"" << picture_path << "\": " << error << std::endl;
    return false;
  }
  return true;
}

}  // namespace experiments
}  // namespace orla
