// PNG pictures of classified clouds, through the render module.
#include "experiments/picture.h"

#include "Network/classes.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "render/picture.h"
#include "render/png.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace orla {
namespace experiments {
namespace {

// White (class 0 in the written clouds) is drawn light grey so that it shows on the white page.
Eigen::Vector3f picture_color(const Eigen::Vector3f& c) {
  // The smallest channel reaches 1 only when all three do: white (1, 1, 1) is replaced, while
  // yellow (1, 1, 0) has minimum 0 and stays as it is.
  return c.minCoeff() >= 1.f ? Network::picture_color(0) : c;
}

// The output size of the last layer is the number of classes. A handler without layers, as a
// failed load may leave it, counts as 0 instead of calling back() on an empty list.
int class_count(const Network::Networkhandler& network) {
  return network.layers.empty() ? 0 : network.layers.back()->out_size;
}

std::vector<render::LegendEntry> legend_of(const Network::Networkhandler& network) {
  std::vector<render::LegendEntry> legend;
  // The smaller of the two counts keeps the colour index in range. Two classes with three colours
  // give two entries; no layers give an empty legend.
  const int n = std::min<int>(class_count(network), static_cast<int>(network.colors.size()));
  for (int c = 0; c < n; ++c)
    legend.push_back({Network::class_name(c),
                      picture_color(network.colors[static_cast<std::size_t>(c)].head<3>())});
  return legend;
}

}  // namespace

// Works from the written PLY file and not from data in memory, so the cloud must be on disk before
// the call. Only the loading can end in the catch below; the PNG writer reports through its return
// value and an error string.
bool write_picture(const std::string& base, const std::string& cloud,
                   const Network::Networkhandler& network) {
  const std::string cloud_path = base + ".ply";
  const std::string picture_path = base + ".png";
  render::Points points, normals, colors;
  try {
    geometry::FullGeometry<float, 3> classified;
    geometry::PLY::load(cloud_path, classified, false, false);
    points.assign(classified.points_data().begin(), classified.points_data().end());
    normals.assign(classified.normals_data().begin(), classified.normals_data().end());
    // Normals are passed on only when there is one for each point; otherwise the list is emptied
    // so that no normal is paired with the wrong point.
    if (normals.size() != points.size()) normals.clear();
    // Colours follow the same rule, staying empty on a mismatch. The fourth channel is dropped,
    // and white is swapped exactly as in the legend, so points and legend agree.
    if (classified.colors_data().size() == points.size()) {
      colors.reserve(points.size());
      for (const auto& c : classified.colors_data()) colors.push_back(picture_color(c.head<3>()));
    }
  } catch (const std::exception& e) {
    std::cerr << "Could not draw \"" << cloud_path << "\": " << e.what() << std::endl;
    return false;
  }

  // Only the last component of the network's path goes into the caption, without its folders.
  const std::string caption = "cloud " + cloud + "  |  network " +
                              std::filesystem::path(network.name).filename().string() + " (" +
                              std::to_string(class_count(network)) + " classes)";
  const render::Image picture = render::cloud_picture(
      points, normals, colors, caption, legend_of(network),
      {render::View::Iso, render::View::IsoBack, render::View::Top}, PICTURE_TILE);
  std::string error;
  if (!render::write_png(picture_path, picture, &error)) {
    std::cerr << "Could not write picture \"" << picture_path << "\": " << error << std::endl;
    return false;
  }
  return true;
}

}  // namespace experiments
}  // namespace orla
