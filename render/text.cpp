// One FreeType face shared by all pictures, loaded on first use; calls are serialised because a
// FreeType face is not safe for concurrent use.
#include "render/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace render {
namespace {

// Measures and draws single lines of text with one FreeType face, which is created on first use
// and lives until the program ends. text_width and draw_text run the same glyph walk, layout, the
// first without bitmaps and the second blending each bitmap into the image. Both hold the font's
// mutex for the whole walk, because it changes the face's pixel size and its glyph slot. If no
// face was loaded, set_size fails and the walk returns width 0 without drawing.
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int size = 0;  // pixel height currently set
  std::mutex mutex;

  Font() {
    const char* path = std::getenv("ORLA_FONT");
    // An empty variable counts as unset. A path that is set but cannot be loaded does not fall
    // back to the default font.
    if (!path || !*path) path = kDefaultFont;
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return;
    }
    if (FT_New_Face(library, path, 0, &face) != 0) face = nullptr;
  }
  ~Font() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the reverse
    // order would release it twice.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  bool set_size(int pixels) {
    if (!face) return false;
    // Asks FreeType only when the height changes. size is updated after success alone, so a failed
    // request is tried again next time.
    if (pixels != size && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0)
      return false;
    size = pixels;
    return true;
  }
};

Font& font() {
  // A local static is initialised once even when several threads arrive together, so the mutex
  // inside it exists before anyone locks it.
  static Font f;
  return f;
}

FT_ULong code_of(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Control characters, including '\n', become '?' as well. A UTF-8 character of two bytes gives
  // two question marks, since bytes are mapped one by one.
  return u >= 32 && u < 127 ? u : '?';
}

// Walks the glyphs of `text`; calls draw(bitmap, left, top) with the pen position in pixels
// relative to the line's top-left corner. Returns the advance width. Font lock held by caller.
template <typename Draw>
int layout(Font& f, const std::string& text, int pixel_height, bool render, Draw draw) {
  if (!f.set_size(std::max(1, pixel_height))) return 0;
  const int ascender = static_cast<int>(f.face->size->metrics.ascender >> 6);
  long pen = 0;  // 26.6 fixed point
  FT_UInt previous = 0;
  const bool kerning = FT_HAS_KERNING(f.face);
  for (char c : text) {
    const FT_UInt glyph = FT_Get_Char_Index(f.face, code_of(c));
    // Index 0 is the missing glyph and also marks the start of the line, so neither is kerned.
    if (kerning && previous && glyph) {
      FT_Vector delta;
      if (FT_Get_Kerning(f.face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    if (FT_Load_Glyph(f.face, glyph, render ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
    const FT_GlyphSlot slot = f.face->glyph;
    if (render)
      draw(slot->bitmap, static_cast<int>(pen >> 6) + slot->bitmap_left,
           ascender - slot->bitmap_top);
    pen += slot->advance.x;
    previous = glyph;
  }
  // Rounds up to whole pixels: a pen at 650 (10.16 pixels) gives (650 + 63) >> 6 = 11.
  return static_cast<int>((pen + 63) >> 6);
}

}  // namespace

bool font_available() {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.face != nullptr;
}

int text_width(const std::string& text, int pixel_height) {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mutex);
  return layout(f, text, pixel_height, false, [](const FT_Bitmap&, int, int) {});
}

int draw_text(Image& image, const std::string& text, int x, int y, int pixel_height,
              const Eigen::Vector3f& color) {
  Font& f = font();
  std::lock_guard<std::mutex> lock(f.mutex);
  const float ink[3] = {255.f * color.x(), 255.f * color.y(), 255.f * color.z()};
  return layout(f, text, pixel_height, true, [&](const FT_Bitmap& b, int left, int top) {
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    for (unsigned r = 0; r < b.rows; ++r) {
      const int py = y + top + static_cast<int>(r);
      if (py < 0 || py >= image.height) continue;
      // Rows are pitch bytes apart, which can exceed the width because of padding.
      const unsigned char* row = b.buffer + static_cast<long>(r) * b.pitch;
      for (unsigned col = 0; col < b.width; ++col) {
        const int px = x + left + static_cast<int>(col);
        if (px < 0 || px >= image.width || row[col] == 0) continue;
        // Coverage 128 gives a = 0.502, so a white channel (255) under ink 30.6 becomes 127.0 +
        // 15.4, rounded to 142.
        const float a = row[col] / 255.f;
        std::uint8_t* p = image.pixel(px, py);
        for (int k = 0; k < 3; ++k)
          p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1 - a) + ink[k] * a));
      }
    }
  });
}

}  // namespace render
