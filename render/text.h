// Text in pictures through FreeType, in the DejaVu Sans face that Debian's fonts-dejavu-core
// installs (the environment variable ORLA_FONT names another TrueType file). Without a usable
// font, text is measured as empty and not drawn: the rest of a picture is still made.
#pragma once

#include <string>

#include <Eigen/Core>

#include "render/image.h"

namespace render {

// True when a font could be loaded.
bool font_available();

// Width in pixels of `text` (ASCII; other bytes are drawn as '?') at `pixel_height`.
int text_width(const std::string& text, int pixel_height);

// Draws `text` with the top of its line box at y and its left edge at x, in `color` (RGB in
// [0, 1]) blended over the image by the glyphs' coverage; clipped to the image. Returns the
// width drawn.
int draw_text(Image& image, const std::string& text, int x, int y, int pixel_height,
              const Eigen::Vector3f& color);

}  // namespace render
