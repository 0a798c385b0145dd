/*
 * Turns the classes and scores of a finished run into result files. The class list and the scores
 * are written through a ReplacingFile, which takes the target's place at commit, while the
 * coloured cloud and the picture are handed to the PLY and PNG writers. Both of these take their
 * colours from class_color, so a class looks the same in either, except class 0, which the picture
 * draws grey. A failed write leaves as a WorkError with a message for the user.
 */
#include "tools/common/classify_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Network/data_replacing_file.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "render/png.h"
#include "render/splat.h"
#include "tools/common/classify_network.h"

namespace orla::tools {

namespace {

void commit_or_throw(Network::ReplacingFile& file, const std::string& path) {
  if (!file.commit()) throw WorkError(path + ": could not be written");
}

}  // namespace

Eigen::Vector4f class_color(int c) {
  if (c == 0) return {1, 1, 1, 1};
  if (c == 1) return {1, 0, 0, 1};
  if (c == 2) return {1, 1, 0, 1};
  // golden-angle hues, full saturation, for the classes of larger networks
  const float h = std::fmod(0.61803398875f * float(c), 1.f) * 6.f;
  // Class 3 as an example: 0.618 * 3 = 1.854, whose fraction 0.854 times 6 gives h = 5.125; then x
  // = 1 - |1.125 - 1| = 0.875 and the sector is 5, so the colour is (1, 0, 0.875).
  const float x = 1.f - std::abs(std::fmod(h, 2.f) - 1.f);
  const int sector = int(h) % 6;
  const float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return {rgb[sector][0], rgb[sector][1], rgb[sector][2], 1};
}

void write_class_list(const std::string& path, const std::vector<std::int32_t>& classes) {
  Network::ReplacingFile file(path, std::ios::out);
  if (!file.is_open()) throw WorkError(path + ": cannot be created");
  std::string buffer;
  buffer.reserve(1 << 16);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    buffer += std::to_string(classes[i]);
    buffer += '\n';
    // A class number takes at most 11 characters and its newline one more, so a buffer flushed
    // above 65520 characters stays below the reserved 65536 and need not grow.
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
  if (!file.is_open()) throw WorkError(path + ": cannot be created");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // The file is little-endian, so a big-endian machine turns the bytes of each float round;
  // otherwise the array is written as it lies in memory.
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
  for (std::int32_t c : classes) colors.push_back(class_color(c));
  bool saved = false;
  try {
    saved = orla::geometry::PLY::save(path, cloud, false, false, !ascii);
  } catch (const plyio::Error& e) {
    throw WorkError(e.what());
  } catch (const std::exception& e) {
    throw WorkError(path + ": " + e.what());
  }
  // The colours are needed only for the save, so their memory is given back.
  colors.clear();
  colors.shrink_to_fit();
  if (!saved) throw WorkError(path + ": could not be written");
}

void write_picture(const std::string& path, const orla::Geometry& cloud,
                   const std::vector<std::int32_t>& classes, int tile, int max_points) {
  const int n = cloud.size();
  // Division rounded up: 5000000 points with a limit of 2000000 give step 3, so points 0, 3, 6 and
  // so on are drawn, 1666667 in all. Up to the limit the step is 1.
  const int step = std::max(1, (n + max_points - 1) / std::max(max_points, 1));
  render::Points points, normals, colors;
  points.reserve(std::size_t(n / step + 1));
  normals.reserve(std::size_t(n / step + 1));
  colors.reserve(std::size_t(n / step + 1));
  const bool with_normals = cloud.has_normals();
  for (int i = 0; i < n; i += step) {
    points.push_back(cloud.point(i));
    if (with_normals) normals.push_back(cloud.normal(i));
    const Eigen::Vector4f c = class_color(classes[std::size_t(i)]);
    // white points would vanish on a white background: draw class 0 light grey
    colors.push_back(classes[std::size_t(i)] == 0 ? Eigen::Vector3f(0.82f, 0.82f, 0.82f)
                                                  : Eigen::Vector3f(c.head<3>()));
  }
  const render::Image image = render::render_views(
      points, normals, colors, {render::View::Iso, render::View::IsoBack, render::View::Top}, tile);
  std::string error;
  if (!render::write_png(path, image, &error))
    throw WorkError(path + ": " + (error.empty() ? std::string("could not be written") : error));
}

}  // namespace orla::tools
