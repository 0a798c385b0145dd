// PNG encoding (checksums, chunk layout, filtered and compressed scanlines, decoded here by a
// small inflater of our own) and the point splatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "render/deflate.h"
#include "render/png.h"
#include "render/splat.h"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
         (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

// Reads deflate bits, least significant first; throws past the end.
class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& d, std::size_t byte) : d_(d), bit_(byte * 8) {}
  unsigned bits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      if (bit_ >= d_.size() * 8) throw std::runtime_error("stream ends early");
      v |= ((d_[bit_ >> 3] >> (bit_ & 7)) & 1u) << i;
    }
    return v;
  }
  void align() { bit_ = (bit_ + 7) / 8 * 8; }
  std::size_t byte() const { return bit_ / 8; }

 private:
  const std::vector<std::uint8_t>& d_;
  std::size_t bit_;
};

// A canonical Huffman decoder built from code lengths; the code must be complete.
class Huffman {
 public:
  explicit Huffman(const std::vector<int>& lengths) : count_(16, 0) {
    for (int l : lengths) ++count_[l];
    count_[0] = 0;
    long left = 1;  // Kraft: codes still free at the current length
    for (int l = 1; l < 16; ++l) {
      left = left * 2 - count_[l];
      if (left < 0) throw std::runtime_error("over-subscribed code");
    }
    if (left != 0) throw std::runtime_error("incomplete code");
    for (int l = 1; l < 16; ++l)
      for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == l) symbols_.push_back(static_cast<int>(s));
  }
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; ++l) {
      code |= static_cast<int>(in.bits(1));
      if (code - first < count_[l]) return symbols_[index + code - first];
      index += count_[l];
      first = (first + count_[l]) << 1;
      code <<= 1;
    }
    throw std::runtime_error("bad code");
  }

 private:
  std::vector<int> count_, symbols_;
};

const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Inflated {
  std::vector<std::uint8_t> data;
  int stored = 0, fixed = 0, dynamic = 0;  // blocks of each kind
  std::size_t end = 0;                     // byte after the last block
};

// Decodes a raw deflate stream starting at byte `at`.
Inflated inflate(const std::vector<std::uint8_t>& z, std::size_t at = 0) {
  Inflated r;
  BitReader in(z, at);
  for (bool last = false; !last;) {
    last = in.bits(1);
    const unsigned type = in.bits(2);
    if (type == 0) {
      in.align();
      const unsigned len = in.bits(16), nlen = in.bits(16);
      if ((len ^ 0xFFFFu) != nlen) throw std::runtime_error("stored length check");
      for (unsigned i = 0; i < len; ++i) r.data.push_back(static_cast<std::uint8_t>(in.bits(8)));
      ++r.stored;
      continue;
    }
    std::vector<int> lit(288, 0), dist(30, 0);
    if (type == 1) {
      for (int s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      dist.assign(32, 5);  // codes 30 and 31 complete the code but never occur
      ++r.fixed;
    } else if (type == 2) {
      const unsigned hlit = in.bits(5) + 257, hdist = in.bits(5) + 1, hclen = in.bits(4) + 4;
      const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::vector<int> cl(19, 0);
      for (unsigned i = 0; i < hclen; ++i) cl[order[i]] = static_cast<int>(in.bits(3));
      const Huffman clh(cl);
      std::vector<int> lens;
      while (lens.size() < hlit + hdist) {
        const int s = clh.decode(in);
        if (s < 16) {
          lens.push_back(s);
        } else if (s == 16) {
          if (lens.empty()) throw std::runtime_error("repeat with nothing before");
          const int prev = lens.back();
          for (unsigned n = 3 + in.bits(2); n > 0; --n) lens.push_back(prev);
        } else {
          for (unsigned n = s == 17 ? 3 + in.bits(3) : 11 + in.bits(7); n > 0; --n)
            lens.push_back(0);
        }
      }
      if (lens.size() != hlit + hdist) throw std::runtime_error("lengths overrun");
      lit.assign(lens.begin(), lens.begin() + hlit);
      dist.assign(lens.begin() + hlit, lens.end());
      ++r.dynamic;
    } else {
      throw std::runtime_error("reserved block type");
    }
    const Huffman lh(lit), dh(dist);
    for (;;) {
      const int s = lh.decode(in);
      if (s < 256) {
        r.data.push_back(static_cast<std::uint8_t>(s));
        continue;
      }
      if (s == 256) break;
      if (s > 285) throw std::runtime_error("bad length symbol");
      const int len = kLenBase[s - 257] + static_cast<int>(in.bits(kLenExtra[s - 257]));
      const int d = dh.decode(in);
      if (d >= 30) throw std::runtime_error("bad distance symbol");
      const std::size_t back = kDistBase[d] + in.bits(kDistExtra[d]);
      if (back > r.data.size() || back > 32768) throw std::runtime_error("distance too far");
      for (int i = 0; i < len; ++i) r.data.push_back(r.data[r.data.size() - back]);
    }
  }
  in.align();
  r.end = in.byte();
  return r;
}

// Undoes the PNG row filters of 8-bit RGB scanlines.
std::vector<std::uint8_t> unfilter(const std::vector<std::uint8_t>& raw, int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (raw.size() != (row + 1) * height) throw std::runtime_error("wrong amount of scanline data");
  std::vector<std::uint8_t> px(row * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t type = raw[y * (row + 1)];
    if (type > 4) throw std::runtime_error("bad filter type");
    const std::uint8_t* f = &raw[y * (row + 1) + 1];
    std::uint8_t* cur = &px[y * row];
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 3 ? cur[i - 3] : 0, b = y > 0 ? cur[i - row] : 0,
                c = (i >= 3 && y > 0) ? cur[i - row - 3] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      }
      cur[i] = static_cast<std::uint8_t>(f[i] + pred);
    }
  }
  return px;
}

// A PNG file taken apart: chunks checked (CRC, order, IHDR), IDAT inflated and unfiltered.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Inflated z;
};

Decoded decode_png(const std::vector<std::uint8_t>& png) {
  Decoded r;
  const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
  std::vector<std::string> types;
  std::vector<std::uint8_t> idat;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (at + 12 + len > png.size()) throw std::runtime_error("chunk past the end");
    EXPECT_EQ(be32(png, at + 8 + len), render::crc32(&png[at + 4], len + 4)) << type;
    if (type == "IHDR") {
      r.width = static_cast<int>(be32(png, at + 8));
      r.height = static_cast<int>(be32(png, at + 12));
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 2);  // RGB
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    types.push_back(type);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // zlib header (deflate, no dictionary), the deflate stream, Adler-32 of the scanlines.
  if (idat.size() < 6) throw std::runtime_error("IDAT too short");
  EXPECT_EQ(idat[0] & 0x0F, 8);
  EXPECT_EQ(idat[1] & 0x20, 0);
  EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);
  r.z = inflate(idat, 2);
  if (r.z.end + 4 != idat.size()) throw std::runtime_error("IDAT does not end after the Adler-32");
  EXPECT_EQ(be32(idat, r.z.end), render::adler32(r.z.data.data(), r.z.data.size()));
  r.rgb = unfilter(r.z.data, r.width, r.height);
  return r;
}

// Deterministic pseudo-random bytes.
struct Lcg {
  std::uint32_t s;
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
    const int cx = r.next() * w / 256, cy = r.next() * h / 256, rad = 3 + r.next() % 20;
    const std::uint8_t tint[3] = {static_cast<std::uint8_t>(r.next() | 0x40),
                                  static_cast<std::uint8_t>(r.next() | 0x40), 160};
    for (int y = std::max(0, cy - rad); y < std::min(h, cy + rad); ++y)
      for (int x = std::max(0, cx - rad); x < std::min(w, cx + rad); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad)
          for (int c = 0; c < 3; ++c)
            img.pixel(x, y)[c] = static_cast<std::uint8_t>(tint[c] * (60 + y % 40) / 100);
  }
  return img;
}

Decoded expect_round_trip(const render::Image& img, const char* what) {
  SCOPED_TRACE(what);
  const auto png = render::encode_png(img);
  const Decoded d = decode_png(png);
  EXPECT_EQ(d.width, img.width);
  EXPECT_EQ(d.height, img.height);
  EXPECT_TRUE(d.rgb == img.rgb);
  EXPECT_TRUE(render::encode_png(img) == png) << "the same image gives the same bytes";
  return d;
}

}  // namespace

TEST(RenderPng, ChecksumsMatchKnownValues) {
  EXPECT_EQ(render::crc32(bytes("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(render::crc32(bytes(""), 0), 0u);
  EXPECT_EQ(render::adler32(bytes("Wikipedia"), 9), 0x11E60398u);
  // Continuing a checksum equals checksumming the whole.
  EXPECT_EQ(render::crc32(bytes("6789"), 4, render::crc32(bytes("12345"), 5)), 0xCBF43926u);
  EXPECT_EQ(render::adler32(bytes("pedia"), 5, render::adler32(bytes("Wiki"), 4)), 0x11E60398u);
  // Long input (the sums are reduced in runs): equal to reducing after every byte.
  std::vector<std::uint8_t> big(100000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(255 - i % 7);
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t x : big) a = (a + x) % 65521u, b = (b + a) % 65521u;
  EXPECT_EQ(render::adler32(big.data(), big.size()), (b << 16) | a);
}

TEST(RenderPng, FileHoldsValidChunksAndTheImage) {
  render::Image img(300, 120);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  const auto png = render::encode_png(img);
  const Decoded d = decode_png(png);
  EXPECT_EQ(d.width, 300);
  EXPECT_EQ(d.height, 120);
  ASSERT_EQ(d.z.data.size(), 120u * (300 * 3 + 1));
  EXPECT_TRUE(d.rgb == img.rgb);
  EXPECT_LT(png.size(), d.z.data.size() / 4);  // a smooth pattern shrinks a lot
}

TEST(RenderPng, ImagesSurviveTheRoundTrip) {
  expect_round_trip(render::Image(64, 48, 200, 10, 30), "flat");
  render::Image noise(257, 131);
  Lcg r{1};
  for (auto& b : noise.rgb) b = r.next();
  expect_round_trip(noise, "noise");
  render::Image ramp(640, 200);
  for (int y = 0; y < ramp.height; ++y)
    for (int x = 0; x < ramp.width; ++x) {
      std::uint8_t* p = ramp.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / 639);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x + y) / 4);
    }
  expect_round_trip(ramp, "gradient");
  EXPECT_GT(expect_round_trip(splats(997, 211), "splats, odd width").z.dynamic, 0);
  expect_round_trip(render::Image(1, 1, 1, 2, 3), "1x1");
  expect_round_trip(render::Image(1, 300, 9, 9, 9), "one column");
  // A real picture of a cloud: shaded points on a white background.
  render::Points p, n, c;
  Lcg q{3};
  for (int k = 0; k < 3000; ++k) {
    const float u = q.next() / 255.0f, v = q.next() / 255.0f;
    p.push_back({u, v, 0.3f * u * v});
    n.push_back({0, 0, 1});
    c.push_back({0.7f, 0.7f, k % 7 == 0 ? 0.1f : 0.7f});
  }
  const Decoded views = expect_round_trip(
      render::render_views(p, n, c, {render::View::Iso, render::View::Top, render::View::Front},
                           160),
      "rendered views");
  EXPECT_GT(views.z.dynamic, 0);
}

TEST(RenderPng, FlatImageCompressesToWellUnderOnePercent) {
  const render::Image img(1000, 1000, 255, 255, 255);
  const auto png = render::encode_png(img);
  EXPECT_LT(png.size(), 3000000u / 200);  // under 0.5 % of the raw pixels
  const Decoded d = decode_png(png);
  EXPECT_TRUE(d.rgb == img.rgb);
  EXPECT_EQ(d.z.stored, 0);
}

TEST(RenderPng, NoiseFallsBackToStoredBlocks) {
  render::Image img(400, 300);
  Lcg r{11};
  for (auto& b : img.rgb) b = r.next();
  const auto png = render::encode_png(img);
  const Decoded d = decode_png(png);
  EXPECT_TRUE(d.rgb == img.rgb);
  EXPECT_GT(d.z.stored, 0);
  // No worse than storing: scanlines, 5 bytes per stored block, zlib and chunk framing.
  EXPECT_LE(png.size(), d.z.data.size() + 5 * (d.z.data.size() / 65535 + 2) + 100);
}

TEST(RenderDeflate, StreamsDecodeToTheirInput) {
  const auto check = [](const std::vector<std::uint8_t>& in, const char* what) {
    SCOPED_TRACE(what);
    const auto z = render::deflate_compress(in.data(), in.size());
    const Inflated out = inflate(z);
    EXPECT_EQ(out.end, z.size());
    EXPECT_TRUE(out.data == in);
    return out;
  };
  check({}, "empty");
  EXPECT_EQ(check({42}, "one byte").fixed, 1);
  const char* text = "a short text, a short text, a short text with some repeats in it";
  const Inflated t = check(std::vector<std::uint8_t>(text, text + std::strlen(text)), "text");
  EXPECT_EQ(t.stored, 0);
  // Random stretches repeated at distances near the window's end and beyond it.
  std::vector<std::uint8_t> far;
  Lcg r{5};
  std::vector<std::uint8_t> piece(32000);
  for (auto& b : piece) b = r.next();
  for (int k = 0; k < 3; ++k) far.insert(far.end(), piece.begin(), piece.end());
  for (int k = 0; k < 700; ++k) far.push_back(r.next());
  far.insert(far.end(), piece.begin(), piece.begin() + 1000);
  const Inflated f = check(far, "far repeats");
  EXPECT_LT(render::deflate_compress(far.data(), far.size()).size(), far.size() / 2);
  EXPECT_GT(f.dynamic + f.fixed, 0);
  // Long runs of one byte and of short patterns, over several blocks.
  std::vector<std::uint8_t> runs;
  for (int k = 0; k < 400; ++k)
    runs.insert(runs.end(), 1000 + k * 37 % 3000, static_cast<std::uint8_t>(k % 5 ? 0 : k));
  for (int k = 0; k < 200000; ++k)
    runs.push_back(static_cast<std::uint8_t>(k % 3 == 0 ? 17 : k % 11));
  check(runs, "runs");
}

TEST(RenderDeflate, HuffmanLengthsAreCompleteAndLimited) {
  // Kraft sum in units of 2^-15: a complete code sums to exactly 2^15.
  const auto kraft = [](const std::vector<std::uint8_t>& len) {
    long sum = 0;
    for (std::uint8_t l : len)
      if (l) sum += 1L << (15 - l);
    return sum;
  };
  // Fibonacci frequencies: an unlimited code would be 29 bits deep.
  std::vector<std::uint32_t> fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  const auto deep = render::huffman_lengths(fib, 15);
  EXPECT_EQ(*std::max_element(deep.begin(), deep.end()), 15);
  EXPECT_EQ(kraft(deep), 1L << 15);
  for (std::size_t s = 1; s < fib.size(); ++s)
    EXPECT_LE(deep[s], deep[s - 1]) << "more frequent, not longer";
  const auto seven =
      render::huffman_lengths(std::vector<std::uint32_t>(fib.begin(), fib.begin() + 19), 7);
  EXPECT_LE(*std::max_element(seven.begin(), seven.end()), 7);
  EXPECT_EQ(kraft(seven), 1L << 15);
  // Where no limit bites, the plain Huffman lengths.
  EXPECT_EQ(render::huffman_lengths({5, 1, 1, 2, 0}, 15),
            (std::vector<std::uint8_t>{1, 3, 3, 2, 0}));
  // One or no used symbol still gives a complete two-symbol code.
  EXPECT_EQ(render::huffman_lengths({0, 0, 9, 0}, 15), (std::vector<std::uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(render::huffman_lengths({0, 0, 0}, 7), (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST(RenderPng, PictureCompressesWell) {
  const render::Image img = splats(1440, 480);
  const auto png = render::encode_png(img);
  EXPECT_LT(png.size(), img.rgb.size() / 20);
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
  const render::Image row =
      render::render_views(p, n, c, {render::View::Iso, render::View::Top}, 40);
  EXPECT_EQ(row.width, 80);
  EXPECT_EQ(row.height, 40);
  render::View v;
  EXPECT_TRUE(render::parse_view("isoback", v));
  EXPECT_EQ(v, render::View::IsoBack);
  EXPECT_FALSE(render::parse_view("diagonal", v));
}
