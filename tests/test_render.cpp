// PNG encoding (checksums, chunk layout, stored deflate blocks) and the point splatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/png.h"
#include "render/splat.h"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

}  // namespace

TEST(RenderPng, ChecksumsMatchKnownValues) {
  EXPECT_EQ(render::crc32(bytes("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(render::crc32(bytes(""), 0), 0u);
  EXPECT_EQ(render::adler32(bytes("Wikipedia"), 9), 0x11E60398u);
  // Continuing a checksum equals checksumming the whole.
  EXPECT_EQ(render::crc32(bytes("6789"), 4, render::crc32(bytes("12345"), 5)), 0xCBF43926u);
  EXPECT_EQ(render::adler32(bytes("pedia"), 5, render::adler32(bytes("Wiki"), 4)), 0x11E60398u);
}

TEST(RenderPng, FileHoldsValidChunksAndTheRawScanlines) {
  // Large enough for several stored blocks.
  render::Image img(300, 120);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  const auto png = render::encode_png(img);
  const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_EQ(std::memcmp(png.data(), sig, 8), 0);
  std::size_t at = 8;
  std::vector<std::string> types;
  std::vector<std::uint8_t> idat;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    ASSERT_LE(at + 12 + len, png.size());
    EXPECT_EQ(be32(png, at + 8 + len), render::crc32(&png[at + 4], len + 4)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(png, at + 8), 300u);
      EXPECT_EQ(be32(png, at + 12), 120u);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 2);  // RGB
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    types.push_back(type);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // zlib header, stored blocks, Adler-32 of the raw data.
  ASSERT_GE(idat.size(), 6u);
  EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);
  std::vector<std::uint8_t> raw;
  std::size_t p = 2;
  bool last = false;
  while (!last) {
    ASSERT_LT(p + 5, idat.size());
    last = idat[p] & 1;
    EXPECT_EQ(idat[p] >> 1, 0);  // stored
    const unsigned len = idat[p + 1] | (idat[p + 2] << 8), nlen = idat[p + 3] | (idat[p + 4] << 8);
    EXPECT_EQ(len ^ 0xFFFFu, nlen);
    raw.insert(raw.end(), idat.begin() + p + 5, idat.begin() + p + 5 + len);
    p += 5 + len;
  }
  EXPECT_EQ(be32(idat, p), render::adler32(raw.data(), raw.size()));
  ASSERT_EQ(raw.size(), 120u * (300 * 3 + 1));
  for (int y = 0; y < 120; ++y) {
    EXPECT_EQ(raw[y * 901], 0);
    EXPECT_EQ(std::memcmp(&raw[y * 901 + 1], img.pixel(0, y), 900), 0);
  }
}

TEST(RenderPng, UnwritablePathIsReported) {
  std::string error;
  EXPECT_FALSE(render::write_png("/nonexistent/dir/x.png", render::Image(2, 2), &error));
  EXPECT_NE(error.find("/nonexistent/dir/x.png"), std::string::npos);
}

TEST(RenderSplat, NearestPointWinsAndColoursAreShaded) {
  // Two points on the same line of sight (front view looks along +y): the nearer (smaller y)
  // is red, the farther is blue; a third point makes the picture wider.
  render::Points p = {{0, -1, 0}, {0, 1, 0}, {1, 0, 1}};
  render::Points n = {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
  render::Points c = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  render::RenderOptions o = render::view_options(render::View::Front, 101, 101);
  o.point_radius_px = 3;
  const render::Image img = render::render_points(p, n, c, o);
  ASSERT_EQ(img.width, 101);
  // The first two points project to the left-bottom corner region; find the red pixel there.
  bool red = false, blue = false;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* q = img.pixel(x, y);
      if (q[0] > 100 && q[1] < 50 && q[2] < 50) red = true;
      if (q[2] > 100 && q[0] < 50 && q[1] < 50) blue = true;
    }
  EXPECT_TRUE(red);
  EXPECT_FALSE(blue);
  // Nothing to draw: the background.
  const render::Image empty = render::render_points({}, {}, {}, o);
  for (std::uint8_t b : empty.rgb) ASSERT_EQ(b, 255);
  // Several views side by side.
  const render::Image row = render::render_views(p, n, c, {render::View::Iso, render::View::Top}, 40);
  EXPECT_EQ(row.width, 80);
  EXPECT_EQ(row.height, 40);
  render::View v;
  EXPECT_TRUE(render::parse_view("isoback", v));
  EXPECT_EQ(v, render::View::IsoBack);
  EXPECT_FALSE(render::parse_view("diagonal", v));
}
