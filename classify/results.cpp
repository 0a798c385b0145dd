#include "classify/results.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Network/data_replacing_file.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "render/png.h"
#include "render/splat.h"
#include "Network/classes.h"
#include "classify/error.h"

namespace orla::classify {

namespace {

void commit_or_throw(Network::ReplacingFile& file, const std::string& path) {
  if (!file.commit()) throw Error(path + ": could not be written");
}

}  // namespace

void write_class_list(const std::string& path, const std::vector<std::int32_t>& classes) {
  Network::ReplacingFile file(path, std::ios::out);
  if (!file.is_open()) throw Error(path + ": cannot be created");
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
  commit_or_throw(file, path);
}

void write_scores(const std::string& path, const std::vector<float>& scores) {
  Network::ReplacingFile file(path, std::ios::binary);
  if (!file.is_open()) throw Error(path + ": cannot be created");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (float v : scores) {
    char b[4];
    std::memcpy(b, &v, 4);
    std::reverse(b, b + 4);
    file.out().write(b, 4);
  }
#else
  file.out().write(reinterpret_cast<const char*>(scores.data()),
                   std::streamsize(4 * scores.size()));
#endif
  commit_or_throw(file, path);
}

void write_classified_cloud(const std::string& path, orla::Geometry& cloud,
                            const std::vector<std::int32_t>& classes, bool ascii) {
  auto& colors = cloud.colors();
  colors.clear();
  colors.reserve(classes.size());
  for (std::int32_t c : classes) colors.push_back(Network::class_color(c));
  bool saved = false;
  try {
    saved = orla::geometry::PLY::save(path, cloud, false, false, !ascii);
  } catch (const plyio::Error& e) {
    throw Error(e.what());
  } catch (const std::exception& e) {
    throw Error(path + ": " + e.what());
  }
  colors.clear();
  colors.shrink_to_fit();
  if (!saved) throw Error(path + ": could not be written");
}

void write_picture(const std::string& path, const orla::Geometry& cloud,
                   const std::vector<std::int32_t>& classes, int tile, int max_points) {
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
  const render::Image image = render::render_views(
      points, normals, colors, {render::View::Iso, render::View::IsoBack, render::View::Top}, tile);
  std::string error;
  if (!render::write_png(path, image, &error))
    throw Error(path + ": " + (error.empty() ? std::string("could not be written") : error));
}

}  // namespace orla::classify
