#include "classify/results.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Network/classes.h"
#include "Stuff/AtomicFile.h"
#include "Stuff/LittleEndian.h"
#include "classify/error.h"
#include "geometry/PLYColumns.h"
#include "plyio/plyio.h"
#include "render/picture.h"
#include "render/png.h"
#include "render/splat.h"

namespace orla::classify {

void write_class_list(const std::string& path, const std::vector<std::int32_t>& classes) {
  try {
    orla::ReplacingFile file(path);
    std::string buffer;
    buffer.reserve(1 << 16);
    for (std::size_t i = 0; i < classes.size(); ++i) {
      buffer += std::to_string(classes[i]);
      buffer += '\n';
      if (buffer.size() > (1 << 16) - 16) {
        file.out().write(buffer.data(), std::streamsize(buffer.size()));
        buffer.clear();
      }
    }
    file.out().write(buffer.data(), std::streamsize(buffer.size()));
    file.commit();
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
}

void write_scores(const std::string& path, const std::vector<float>& scores) {
  try {
    orla::ReplacingFile file(path);
    std::vector<float> record(std::min<std::size_t>(scores.size(), 1 << 16));
    for (std::size_t from = 0; from < scores.size(); from += record.size()) {
      const std::size_t count = std::min(record.size(), scores.size() - from);
      std::copy_n(scores.begin() + std::ptrdiff_t(from), count, record.begin());
      orla::le::from_host(record.data(), count);
      file.out().write(reinterpret_cast<const char*>(record.data()), std::streamsize(4 * count));
    }
    file.commit();
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
}

void write_classified_cloud(const std::string& path, orla::Geometry& cloud,
                            const std::vector<std::int32_t>& classes, bool ascii,
                            const std::vector<float>& edge_scores) {
  auto& colors = cloud.colors();
  colors.clear();
  colors.reserve(classes.size());
  for (std::int32_t c : classes) colors.push_back(Network::class_color(c));
  try {
    orla::geometry::PLY::save_with_columns(
        path, cloud, orla::geometry::PLY::class_columns(classes, edge_scores), !ascii);
  } catch (const plyio::Error& e) {
    throw Error(e.what());
  } catch (const std::invalid_argument& e) {
    throw Error(e.what());  // names the file
  } catch (const std::exception& e) {
    throw Error(path + ": " + e.what());
  }
  colors.clear();
  colors.shrink_to_fit();
}

std::vector<float> edge_scores(const std::vector<float>& scores, int class_count) {
  std::vector<float> edge;
  if (class_count < 2) return edge;
  const std::size_t k = std::size_t(class_count);
  edge.resize(scores.size() / k);
  for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = scores[i * k + 1];
  return edge;
}

void write_picture(const std::string& path, const orla::Geometry& cloud,
                   const std::vector<std::int32_t>& classes, const std::string& caption,
                   int class_count, int tile, int max_points) {
  const int n = cloud.size();
  const int step = std::max(1, (n + max_points - 1) / std::max(max_points, 1));
  render::Points points, normals, colors;
  points.reserve(std::size_t(n / step + 1));
  normals.reserve(std::size_t(n / step + 1));
  colors.reserve(std::size_t(n / step + 1));
  const bool with_normals = cloud.has_normals();
  for (int i = 0; i < n; i += step) {
    points.push_back(cloud.point(i));
    if (with_normals) normals.push_back(cloud.normal(i));
    colors.push_back(Network::picture_color(classes[std::size_t(i)]));
  }
  std::vector<render::LegendEntry> legend;
  for (int c = 0; c < std::min(class_count, 16); ++c)
    legend.push_back({Network::class_name(c), Network::picture_color(c)});
  const render::Image image =
      render::cloud_picture(points, normals, colors, caption, legend,
                            {render::View::Iso, render::View::IsoBack, render::View::Top}, tile);
  std::string error;
  if (!render::write_png(path, image, &error))
    throw Error(path + ": " + (error.empty() ? std::string("could not be written") : error));
}

}  // namespace orla::classify
