// Image construction and pasting.
#include "render/image.h"

namespace render {

// The width is widened to size_t before multiplying, so the byte count of a large image does not
// overflow int.
Image::Image(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
}

void Image::paste(const Image& other, int x0, int y0) {
  for (int y = 0; y < other.height; ++y)
    for (int x = 0; x < other.width; ++x) {
      const int tx = x0 + x, ty = y0 + y;
      // Clipping is done per pixel, so x0 and y0 may be negative and `other` may overhang any
      // edge.
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      const std::uint8_t* s = other.pixel(x, y);
      std::uint8_t* d = pixel(tx, ty);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
}

}  // namespace render
