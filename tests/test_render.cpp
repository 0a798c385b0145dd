// PNG files (written and decoded through libpng: round trips, compression, damaged and hostile
// files, unwritable paths) and the point splatter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "render/png.h"
#include "render/splat.h"
#include "scratch_dir.h"

namespace {

// Shared by the tests below that touch the disk. Each uses its own file name inside it, so the
// tests do not depend on the order they run in.
ScratchDir scratch("orla_test_render_");

// Deterministic pseudo-random bytes.
struct Lcg {
  std::uint32_t s;
  // The state wraps modulo 2^32, which is well defined for unsigned arithmetic. The top byte is
  // returned because the low bits of such a generator repeat after short periods. Seed 7 gives
  // state 1025555898 and so the byte 61.
  std::uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(s >> 24);
  }
};

// White background with shaded grey and coloured discs, like a rendered cloud.
render::Image splats(int w, int h) {
  render::Image img(w, h);
  Lcg r{7};
  for (int k = 0; k < 60; ++k) {
    // A byte is at most 255, so byte * w / 256 stays below w: a first byte of 61 with w = 64 gives
    // cx = 15. Radii run from 3 to 22. The declarators are evaluated left to right, which keeps
    // the picture the same for a given size.
    const int cx = r.next() * w / 256, cy = r.next() * h / 256, rad = 3 + r.next() % 20;
    const std::uint8_t tint[3] = {static_cast<std::uint8_t>(r.next() | 0x40),
                                  static_cast<std::uint8_t>(r.next() | 0x40), 160};
    // The square around the disc is clamped to the image, so discs that overlap a border write no
    // pixel outside it. Brightness depends on y % 40 and runs from 60 to 99 percent: the blue
    // value 160 becomes 96 at y = 0 and 158 at y = 39.
    for (int y = std::max(0, cy - rad); y < std::min(h, cy + rad); ++y)
      for (int x = std::max(0, cx - rad); x < std::min(w, cx + rad); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad)
          for (int c = 0; c < 3; ++c)
            img.pixel(x, y)[c] = static_cast<std::uint8_t>(tint[c] * (60 + y % 40) / 100);
  }
  return img;
}

render::Image decoded(const std::vector<std::uint8_t>& png) {
  render::Image d;
  std::string error;
  // ASSERT macros need a void function, so a failure is recorded here and the caller goes on with
  // whatever image d holds.
  EXPECT_TRUE(render::decode_png(png.data(), png.size(), d, &error)) << error;
  return d;
}

// A fatal assertion in here leaves this helper but not the calling test, which continues with its
// next image; the trace text tells which image failed.
void expect_round_trip(const render::Image& img, const char* what) {
  SCOPED_TRACE(what);
  const auto png = render::encode_png(img);
  const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Must come before the memcmp, which reads eight bytes.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
  const render::Image d = decoded(png);
  EXPECT_EQ(d.width, img.width);
  EXPECT_EQ(d.height, img.height);
  EXPECT_TRUE(d.rgb == img.rgb);
  EXPECT_TRUE(render::encode_png(img) == png) << "the same image gives the same bytes";
}

// Writes v most significant byte first, the order PNG uses: 1000000 is stored as 00 0F 42 40. The
// caller must make sure that at + 3 lies inside d.
void put_be32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) d[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

}  // namespace

TEST(RenderPng, ImagesSurviveTheRoundTrip) {
  // Wider than 256, so the red channel wraps from 255 back to 0 within a row.
  render::Image xy(300, 120);
  for (int y = 0; y < xy.height; ++y)
    for (int x = 0; x < xy.width; ++x) {
      std::uint8_t* p = xy.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  expect_round_trip(xy, "x, y, x^y");
  // Raw size is 300 * 120 * 3 = 108000 bytes, so the file must stay below 27000.
  EXPECT_LT(render::encode_png(xy).size(), xy.rgb.size() / 4);  // a smooth pattern shrinks
  expect_round_trip(render::Image(64, 48, 200, 10, 30), "flat");
  render::Image noise(257, 131);
  Lcg r{1};
  // The reference is needed: a copy of each byte would leave the image unchanged.
  for (auto& b : noise.rgb) b = r.next();
  expect_round_trip(noise, "noise");
  expect_round_trip(splats(997, 211), "splats, odd width");
  expect_round_trip(render::Image(1, 1, 1, 2, 3), "1x1");
  expect_round_trip(render::Image(1, 300, 9, 9, 9), "one column");
  // A real picture of a cloud: shaded points on a white background.
  render::Points p, n, c;
  Lcg q{3};
  for (int k = 0; k < 3000; ++k) {
    const float u = q.next() / 255.0f, v = q.next() / 255.0f;
    p.push_back({u, v, 0.3f * u * v});
    n.push_back({0, 0, 1});
    // Every seventh point has little blue and looks yellow among the grey ones, so the picture is
    // not one flat tone.
    c.push_back({0.7f, 0.7f, k % 7 == 0 ? 0.1f : 0.7f});
  }
  expect_round_trip(render::render_views(
                        p, n, c, {render::View::Iso, render::View::Top, render::View::Front}, 160),
                    "rendered views");
}

TEST(RenderPng, FlatImageCompressesToWellUnderOnePercent) {
  const render::Image img(1000, 1000, 255, 255, 255);
  const auto png = render::encode_png(img);
  // The raw pixels take 3000000 bytes, which puts the limit at 15000.
  EXPECT_LT(png.size(), 3000000u / 200);  // under 0.5 % of the raw pixels
  EXPECT_TRUE(decoded(png).rgb == img.rgb);
}

TEST(RenderPng, NoiseStaysNearItsRawSize) {
  render::Image img(400, 300);
  Lcg r{11};
  for (auto& b : img.rgb) b = r.next();
  const auto png = render::encode_png(img);
  EXPECT_TRUE(decoded(png).rgb == img.rgb);
  // Row filter bytes, stored deflate blocks and chunk framing: well under 1 % above raw.
  EXPECT_LE(png.size(), img.rgb.size() + img.rgb.size() / 100 + 1000);
}

TEST(RenderPng, PictureCompressesWell) {
  const render::Image img = splats(1440, 480);
  const auto png = render::encode_png(img);
  // The picture has 1440 * 480 * 3 = 2073600 raw bytes, so the limit is 103680.
  EXPECT_LT(png.size(), img.rgb.size() / 20);
}

TEST(RenderPng, EmptyOrInconsistentImagesAreRefused) {
  EXPECT_THROW(render::encode_png(render::Image()), std::runtime_error);
  render::Image bad(4, 4);
  // A 4 x 4 image needs 48 bytes. With 5, an encoder that trusted width and height would read past
  // the end of the buffer.
  bad.rgb.resize(5);
  EXPECT_THROW(render::encode_png(bad), std::runtime_error);
  std::string error;
  // Where encode_png throws, write_png returns false and puts the path into the error text. The
  // last check makes sure that no empty file is left behind.
  EXPECT_FALSE(render::write_png(scratch.path("empty.png"), render::Image(), &error));
  EXPECT_NE(error.find("empty.png"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(scratch.path("empty.png")));
}

TEST(RenderPng, WrittenFilesReadBackAndUnwritablePathsAreReported) {
  const render::Image img = splats(120, 80);
  const std::string path = scratch.path("picture.png");
  std::string error;
  ASSERT_TRUE(render::write_png(path, img, &error)) << error;
  render::Image back;
  ASSERT_TRUE(render::read_png(path, back, &error)) << error;
  EXPECT_TRUE(back.rgb == img.rgb);
  // A missing parent folder fails for root as well, unlike a path that is merely write-protected,
  // so the result does not depend on who runs the tests.
  EXPECT_FALSE(render::write_png("/nonexistent/dir/x.png", render::Image(2, 2), &error));
  EXPECT_NE(error.find("/nonexistent/dir/x.png"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(render::read_png(scratch.dir().string(), back, &error));  // a folder
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
  // A device and a FIFO without a writer are refused at once by what they are.
  const std::string fifo = scratch.path("fifo.png");
  // An ordinary blocking open of this pipe for reading would wait for a writer that never comes,
  // so a reader without the check would hang here instead of failing. /dev/zero, in the loop
  // below, would never reach an end of file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [file, kind] :
       {std::pair<std::string, std::string>{"/dev/zero", "is a device"}, {fifo, "is a pipe"}}) {
    EXPECT_FALSE(render::read_png(file, back, &error));
    EXPECT_NE(error.find(file + ": cannot be opened (" + kind), std::string::npos) << error;
  }
}

TEST(RenderPng, DamagedAndHostileFilesAreRefused) {
  const auto png = render::encode_png(splats(64, 64));
  render::Image untouched(3, 3, 1, 2, 3);
  // Each case starts from a small known image and requires it to be unchanged after the refusal,
  // so a decoder may not fill its output before it knows the file is good. rfind with position 0
  // tests that the message starts with the given name.
  const auto refused = [&](const std::vector<std::uint8_t>& bytes, const char* what) {
    SCOPED_TRACE(what);
    render::Image img = untouched;
    std::string error;
    EXPECT_FALSE(render::decode_png(bytes.data(), bytes.size(), img, &error, "case.png"));
    EXPECT_EQ(error.rfind("case.png: ", 0), 0u) << error;
    EXPECT_TRUE(img.rgb == untouched.rgb);
  };
  refused({}, "empty");
  refused(std::vector<std::uint8_t>(png.begin(), png.begin() + 7), "signature cut short");
  // Signature and IHDR chunk take 8 + 25 = 33 bytes, so the file ends 7 bytes into what follows
  // them.
  refused(std::vector<std::uint8_t>(png.begin(), png.begin() + 40), "cut inside the data");
  refused(std::vector<std::uint8_t>(100, 'x'), "not a PNG");
  std::vector<std::uint8_t> flipped = png;
  // XOR with 0xFF flips all eight bits, so the byte is certain to differ whatever it was.
  flipped[flipped.size() / 2] ^= 0xFF;
  refused(flipped, "a byte of the compressed data changed");
  // IHDR announcing 1000000 x 1000000 pixels (CRC made right): far more than the file holds.
  std::vector<std::uint8_t> huge = png;
  put_be32(huge, 16, 1000000);
  put_be32(huge, 20, 1000000);
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
  // stored at offset 29. It has to be computed after both sizes are patched; otherwise the file
  // would be refused for a wrong CRC and the size check would not be reached.
  put_be32(huge, 29, static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17)));
  refused(huge, "huge dimensions");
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
      // The thresholds leave room for shading, which may darken a pure colour. The green third
      // point matches neither test.
      if (q[0] > 100 && q[1] < 50 && q[2] < 50) red = true;
      if (q[2] > 100 && q[0] < 50 && q[1] < 50) blue = true;
    }
  EXPECT_TRUE(red);
  // Both points have the same pixel radius, so the near disc must cover the far one completely; a
  // single blue pixel means the depth test failed.
  EXPECT_FALSE(blue);
  // Nothing to draw: the background.
  const render::Image empty = render::render_points({}, {}, {}, o);
  for (std::uint8_t b : empty.rgb) ASSERT_EQ(b, 255);
  // Several views side by side.
  const render::Image row =
      render::render_views(p, n, c, {render::View::Iso, render::View::Top}, 40);
  EXPECT_EQ(row.width, 80);
  EXPECT_EQ(row.height, 40);
  render::View v;
  EXPECT_TRUE(render::parse_view("isoback", v));
  EXPECT_EQ(v, render::View::IsoBack);
  EXPECT_FALSE(render::parse_view("diagonal", v));
}
