/*
 * Maps class numbers to display colours and legend names; the table and the picture colours both
 * build on class_color.
 */
#include "Network/classes.h"

#include <cmath>
#include <cstddef>

namespace orla {
namespace Network {

Eigen::Vector4f class_color(int c) {
  if (c <= 0) return {1, 1, 1, 1};
  if (c == 1) return {1, 0, 0, 1};
  if (c == 2) return {1, 1, 0, 1};
  // Steps of the golden ratio's fraction spread the hues: c = 3 gives h = 5.12, sector 5, x =
  // 0.88, colour (1, 0, 0.88).
  const float h = std::fmod(0.61803398875f * float(c), 1.f) * 6.f;
  const float x = 1.f - std::abs(std::fmod(h, 2.f) - 1.f);
  const int sector = int(h) % 6;
  const float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  return {rgb[sector][0], rgb[sector][1], rgb[sector][2], 1};
}

ColorTable class_colors(int count) {
  ColorTable table;
  // Index equals class; a count of zero or less gives an empty table.
  for (int c = 0; c < count; ++c) table.push_back(class_color(c));
  return table;
}

Eigen::Vector3f picture_color(int c) {
  if (c <= 0) return {0.82f, 0.82f, 0.82f};
  return class_color(c).head<3>();
}

std::string class_name(int c) {
  if (c == 0) return "non-edge";
  if (c == 1) return "edge";
  if (c == 2) return "near edge";
  // Negative classes also land here ("class -1"), though their colours are those of class 0.
  return "class " + std::to_string(c);
}

}  // namespace Network
}  // namespace orla
