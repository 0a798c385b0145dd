// The PNG encoder: signature, IHDR, IDAT (filtered scanlines in a zlib stream), IEND.
#include "render/png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Stuff/AtomicFile.h"
#include "render/deflate.h"

namespace render {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(&out[start], out.size() - start));
}

// Predictor of the Paeth filter: whichever of left, above, upper-left is nearest a + b - c.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The scanlines, each led by its filter type: per row the filter (None, Sub, Up, Average,
// Paeth) whose output has the smallest sum of absolute values as signed bytes; ties go to the
// lower type.
std::vector<std::uint8_t> filtered_scanlines(const Image& image) {
  constexpr std::size_t bpp = 3;
  const std::size_t row = static_cast<std::size_t>(image.width) * bpp;
  std::vector<std::uint8_t> out;
  out.reserve((row + 1) * static_cast<std::size_t>(image.height));
  const std::vector<std::uint8_t> zeros(row, 0);
  std::vector<std::uint8_t> trial[5];
  for (auto& t : trial) t.resize(row);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* cur = image.rgb.data() + static_cast<std::size_t>(y) * row;
    const std::uint8_t* up = y > 0 ? cur - row : zeros.data();
    long best_sum = -1;
    int best = 0;
    for (int type = 0; type < 5; ++type) {
      std::uint8_t* t = trial[type].data();
      long sum = 0;
      for (std::size_t i = 0; i < row; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        const int pred = type == 0   ? 0
                         : type == 1 ? a
                         : type == 2 ? b
                         : type == 3 ? (a + b) / 2
                                     : paeth(a, b, c);
        t[i] = static_cast<std::uint8_t>(cur[i] - pred);
        sum += std::abs(static_cast<int>(static_cast<std::int8_t>(t[i])));
      }
      if (best_sum < 0 || sum < best_sum) best_sum = sum, best = type;
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), trial[best].begin(), trial[best].end());
  }
  return out;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static std::uint32_t table[256];
  static bool ready = [] {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return true;
  }();
  (void)ready;
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the modulo.
  while (size > 0) {
    const std::size_t n = std::min<std::size_t>(size, 5552);
    for (std::size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521u;
    b %= 65521u;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

std::vector<std::uint8_t> encode_png(const Image& image) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(image.width));
  put32(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr.insert(ihdr.end(),
              {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filtering, no interlace
  chunk(out, "IHDR", ihdr);
  const std::vector<std::uint8_t> raw = filtered_scanlines(image);
  std::vector<std::uint8_t> z = {0x78, 0x9C};  // deflate, 32 KiB window, no preset dictionary
  const std::vector<std::uint8_t> packed = deflate_compress(raw.data(), raw.size());
  z.insert(z.end(), packed.begin(), packed.end());
  put32(z, adler32(raw.data(), raw.size()));
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

bool write_png(const std::string& path, const Image& image, std::string* error) {
  const std::vector<std::uint8_t> data = encode_png(image);
  return orla::try_replace_file(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

}  // namespace render
