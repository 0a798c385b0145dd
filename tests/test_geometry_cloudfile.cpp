// Cloud files other than PLY and the reader choice: XYZ-like text and PCD (fixtures in
// tests/data/cloud written the way other programs write them, see make_fixtures.py there), files
// that are wrong or hostile (each refused with the file, the line and the problem, without
// allocating what the file cannot hold), pipes, and PLY output with class and score columns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/CloudFile.h"
#include "geometry/Geometry.h"
#include "geometry/PCD.h"
#include "geometry/PLYColumns.h"
#include "geometry/XYZ.h"
#include "plyio/plyio.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using orla::Geometry;
using orla::geometry::CloudFileError;
using orla::geometry::CloudFileInfo;
using orla::geometry::CloudFormat;
using orla::geometry::load_cloud;
using Vec3 = Eigen::Vector3f;

namespace {

// Fixtures are read in place and never written; tests that need a file under another name copy it
// to the scratch directory first.
const fs::path kData = fs::path(ORLA_TEST_DATA_DIR) / "cloud";
// One directory serves all tests, so a file name used twice means the later write replaces the
// earlier content.
const ScratchDir kScratch("orla_test_cloudfile_");
// Kept as int to match the loop counters and Geometry::size(); comparisons with
// CloudFileInfo::points need a cast to std::size_t.
constexpr int kN = 12;  // points of every fixture

// Must agree with the values stored in the fixtures. The factors are powers of two, so every
// coordinate is exact in a float: k = 2 gives (0, -0.5, 0.5).
Vec3 fixture_point(int k) { return Vec3(0.5f * k - 1.f, -0.25f * k, 0.125f * k * k); }
// Varies with k so that swapped rows show up. For k = 2 the length is 3, giving (1/3, 2/3, -2/3).
Vec3 fixture_normal(int k) { return Vec3(1.f, float(k), -2.f).normalized(); }
// Before the division each channel is a whole number from 0 to 255 for every k below kN, so
// storing colours as bytes loses nothing: k = 11 gives 220, 35, 77 and full alpha.
Eigen::Vector4f fixture_color(int k) {
  return Eigen::Vector4f(20.f * k, 255.f - 20.f * k, 7.f * k, 255.f) / 255.f;
}

// Binary mode and the string's own length let zero bytes and carriage returns reach the disk
// unchanged. The stream closes on return, so the content is flushed before a caller loads the
// path.
std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = kScratch.path(name);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

// The message of the CloudFileError that loading `path` throws ("" when none is thrown).
std::string load_error(const std::string& path) {
  Geometry g;
  try {
    // Only CloudFileError is turned into text. Any other exception type leaves this function and
    // fails the test, which also checks that readers report problems through this one type.
    load_cloud(path, g);
  } catch (const CloudFileError& e) {
    return e.what();
  }
  return "";
}

void expect_fixture(const Geometry& g, bool normals, bool colors) {
  // The size comes first because the loop indexes up to kN - 1. A failed ASSERT leaves only this
  // helper, so the calling test carries on after it.
  ASSERT_EQ(g.size(), kN);
  // Compared in both directions: normals or colours that appear where none are expected fail as
  // well as missing ones.
  EXPECT_EQ(g.has_normals(), normals);
  EXPECT_EQ(g.has_colors(), colors);
  for (int k = 0; k < kN; ++k) {
    // The tolerance is a distance over all components together. Normals need it because
    // normalizing rounds, and colours because of the division by 255.
    EXPECT_LT((g.point(k) - fixture_point(k)).norm(), 1e-6f) << "point " << k;
    if (normals) {
      EXPECT_LT((g.normal(k) - fixture_normal(k)).norm(), 1e-6f) << "normal " << k;
    }
    if (colors) {
      EXPECT_LT((g.color(k) - fixture_color(k)).norm(), 1e-6f) << "colour " << k;
    }
  }
}

}  // namespace

// ---- fixtures as other programs write them ---------------------------------------------

TEST(CloudFile, XyzWithCommentsBlankLinesTabsAndSpaces) {
  Geometry g;
  const CloudFileInfo info = load_cloud(kData / "points.xyz", g);
  EXPECT_EQ(info.format, CloudFormat::xyz);
  EXPECT_EQ(info.points, std::size_t(kN));
  EXPECT_FALSE(info.normals);
  expect_fixture(g, false, false);
}

TEST(CloudFile, CsvWithNormalsAndCarriageReturns) {
  Geometry g;
  const CloudFileInfo info = load_cloud(kData / "normals.csv", g);
  EXPECT_TRUE(info.normals);
  expect_fixture(g, true, false);
}

TEST(CloudFile, CloudCompareHeaderNamesTheColumns) {
  Geometry g;
  const CloudFileInfo info = load_cloud(kData / "cloudcompare.asc", g);
  EXPECT_TRUE(info.normals);
  // Passing false for colours makes the skipping part of the contract: colour columns in such a
  // text file must not turn into Geometry colours.
  expect_fixture(g, true, false);  // R G B skipped
}

TEST(CloudFile, PointCountOnTheFirstLine) {
  Geometry g;
  load_cloud(kData / "count.pts", g);
  expect_fixture(g, false, false);
  const std::string bad = write_file("count_bad.xyz", "3\n1 2 3\n4 5 6\n");
  const std::string e = load_error(bad);
  EXPECT_NE(e.find(bad + ":1: the first line gives 3 points but 2 follow"), std::string::npos) << e;
}

TEST(CloudFile, PcdAscii) {
  Geometry g;
  const CloudFileInfo info = load_cloud(kData / "pcl_ascii.pcd", g);
  EXPECT_EQ(info.format, CloudFormat::pcd);
  EXPECT_TRUE(info.normals);
  EXPECT_TRUE(info.colors);
  expect_fixture(g, true, true);
}

TEST(CloudFile, PcdBinaryWithPadding) {
  Geometry g;
  // Calls the PCD reader directly, whereas the other PCD tests go through load_cloud and its
  // choice of reader.
  const CloudFileInfo info = orla::geometry::PCD::load(kData / "pcl_binary.pcd", g);
  EXPECT_TRUE(info.normals);
  expect_fixture(g, true, false);
}

TEST(CloudFile, PcdBinaryCompressed) {
  Geometry g;
  load_cloud(kData / "pcl_compressed.pcd", g);
  expect_fixture(g, true, true);
}

TEST(CloudFile, PcdCompressedByLiblzf) {
  Geometry g;
  load_cloud(kData / "lzf_compressed.pcd", g);
  ASSERT_EQ(g.size(), 400);
  for (int k = 0; k < 400; ++k) {
    // The points wind around the z axis at radius 1, so the expected normal is the point with z
    // set to 0 and already has unit length. At k = 100 the angle is 5 radians and z is 0.25.
    const Vec3 p(std::cos(k / 20.f), std::sin(k / 20.f), k / 400.f);
    ASSERT_LT((g.point(k) - p).norm(), 1e-6f) << k;
    ASSERT_LT((g.normal(k) - Vec3(p.x(), p.y(), 0.f)).norm(), 1e-6f) << k;
  }
}

TEST(CloudFile, ReaderChosenByContentUnderAnotherName) {
  const std::pair<const char*, CloudFormat> cases[] = {{"pcl_binary.pcd", CloudFormat::pcd},
                                                       {"points.xyz", CloudFormat::xyz}};
  for (const auto& [name, format] : cases) {
    // Appending to the name, as in pcl_binary.pcd.data, leaves an extension that names no format,
    // so the right reader can come only from the content.
    const std::string copy = kScratch.path(std::string(name) + ".data");
    // Overwriting keeps the copy from throwing if the file is already there.
    fs::copy_file(kData / name, copy, fs::copy_options::overwrite_existing);
    Geometry g;
    EXPECT_EQ(load_cloud(copy, g).format, format) << name;
    EXPECT_EQ(g.size(), kN);
  }
  const std::string ply = kScratch.path("cube.cloud");
  fs::copy_file(fs::path(ORLA_TEST_DATA_DIR) / "ply" / "cc_cube96_ascii.ply", ply,
                fs::copy_options::overwrite_existing);
  Geometry g;
  EXPECT_EQ(load_cloud(ply, g).format, CloudFormat::ply);
  EXPECT_EQ(g.size(), 96);
}

TEST(CloudFile, PlyThroughTheSameCall) {
  Geometry g;
  const CloudFileInfo info =
      load_cloud(fs::path(ORLA_TEST_DATA_DIR) / "ply" / "cc_cube96_sf2_binle.ply", g);
  EXPECT_EQ(info.format, CloudFormat::ply);
  EXPECT_EQ(info.points, 96u);
  const std::string none = (fs::path(ORLA_TEST_DATA_DIR) / "geometry" / "no_vertex.ply").string();
  // The whole message is compared here: this problem belongs to the file as a whole, so no line
  // number is expected.
  EXPECT_EQ(load_error(none), none + ": no vertex element");
  const std::string bad = write_file("bad.ply", "ply\nformat ascii 1.0\nelement vertex x\n");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". Only
  // the file prefix is fixed; the wording after it is left open.
  EXPECT_EQ(load_error(bad).rfind(bad + ": ", 0), 0u) << load_error(bad);
}

TEST(CloudFile, ExtensionsAndNames) {
  // Set by the calls below when they return true. After the .obj call only the return value is
  // checked, so nothing here relies on f after a failure.
  CloudFormat f;
  EXPECT_TRUE(orla::geometry::format_from_extension("a/b.XYZ", f));
  EXPECT_EQ(f, CloudFormat::xyz);
  EXPECT_TRUE(orla::geometry::format_from_extension("b.Pcd", f));
  EXPECT_EQ(f, CloudFormat::pcd);
  EXPECT_FALSE(orla::geometry::format_from_extension("b.obj", f));
  EXPECT_STREQ(orla::geometry::format_name(CloudFormat::pcd), "PCD");
}

TEST(CloudFile, ReplacesTheOldContentAndItsTree) {
  Geometry g;
  load_cloud(kData / "normals.csv", g);
  // Builds a tree over the first cloud so the next load has something stale to drop. A tree that
  // survived would index points that are gone.
  g.build_kdtree();
  load_cloud(kData / "points.xyz", g);
  EXPECT_FALSE(g.has_kdtree());
  EXPECT_FALSE(g.has_normals());
  EXPECT_EQ(g.size(), kN);
  // Building again after the replacement checks that the new content can be indexed and that doing
  // so leaves the point count alone.
  g.build_kdtree();
  EXPECT_EQ(g.size(), kN);
}

TEST(CloudFile, LargeTextRoundTrip) {
  // The fixed seed gives the same cloud on each run, so a failing index can be found again.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1e4f, 1e4f);
  std::vector<Vec3> pts;
  std::string text;
  char line[128];
  for (int i = 0; i < 20000; ++i) {
    pts.emplace_back(u(rng), u(rng), u(rng));
    // Nine significant digits are enough to restore any 32-bit float exactly, which is what allows
    // the comparison without a tolerance below. Semicolons also exercise another separator. Three
    // such numbers take at most 48 characters with separators and newline, well inside the buffer.
    std::snprintf(line, sizeof line, "%.9g;%.9g;%.9g\n", pts.back().x(), pts.back().y(),
                  pts.back().z());
    text += line;
  }
  Geometry g;
  load_cloud(write_file("large.txt", text), g);
  ASSERT_EQ(g.size(), 20000);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(g.point(i), pts[std::size_t(i)]) << i;
}

TEST(CloudFile, NonFiniteValuesAreKeptForTheCallerToJudge) {
  Geometry g;
  load_cloud(write_file("nan.xyz", "1 2 3\nnan 0 inf\n-inf +4 5e-1\n"), g);
  ASSERT_EQ(g.size(), 3);
  // NaN never equals itself, so it needs isnan; infinities compare equal and can be checked with
  // == as in the last point.
  EXPECT_TRUE(std::isnan(g.point(1).x()));
  EXPECT_TRUE(std::isinf(g.point(1).z()));
  // The same line covers a signed infinity, a leading plus and an exponent: "-inf +4 5e-1".
  EXPECT_EQ(g.point(2), Vec3(-INFINITY, 4.f, 0.5f));
}

TEST(CloudFile, PipeReadOnce) {
  const std::string fifo = kScratch.path("pipe.xyz");
  // mkfifo fails when the name already exists, so a leftover has to go first.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe blocks until the other end is opened too, so writing and loading must run in
  // different threads; in one thread the test would hang.
  std::thread writer([&] {
    std::ofstream out(fifo);
    for (int i = 0; i < 5000; ++i) out << i << " " << 2 * i << " 1\n";
  });
  Geometry g;
  // A pipe cannot be rewound. Bytes looked at to choose the reader must still reach it, or the
  // first points would be lost and the count would fall below 5000.
  const CloudFileInfo info = load_cloud(fifo, g);
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  writer.join();
  EXPECT_EQ(info.points, 5000u);
  EXPECT_EQ(g.point(4999), Vec3(4999, 9998, 1));
}

// ---- wrong and hostile files -----------------------------------------------------------

struct BadCase {
  const char* name;
  // A std::string with an explicit length can hold zero bytes, which a plain C string would cut
  // off.
  std::string bytes;
  const char* message;  // expected after "<file>"
};

TEST(CloudFile, BadTextFilesNameTheLine) {
  const BadCase cases[] = {
      {"two.xyz", "1 2\n", ":1: 2 values: expected 3 (x y z) or 6 (x y z nx ny nz)"},
      {"mixed.xyz", "1 2 3\n4 5 6 7 8 9\n", ":2: 6 values where the first point has 3"},
      {"word.xyz", "# c\n1 2 3\n1 2 abc\n", ":3: 'abc' is not a number"},
      {"empty_value.csv", "1,,2,3\n", ":1: empty value before ','"},
      {"lead.csv", ",1,2,3\n", ":1: empty value before ','"},
      {"noxyz.txt", "a b c\n1 2 3\n", ":1: the header line names no x, y and z columns"},
      {"twice.txt", "x y z x\n1 2 3 4\n", ":1: column 'x' named twice in the header"},
      {"somenormals.txt", "x y z nx\n1 2 3 4\n", ":1: the header line names only some"},
      {"header_rows.txt", "x y z intensity\n1 2 3 4\n1 2 3\n",
       ":3: 3 values where the header names 4"},
      {"zero.xyz", std::string("1 2 3\n4 \0 6\n", 12), ":2: not a text file (a zero byte)"},
      {"binary.xyz", "\x01\x02\x03 \x7f\n", ":1: not a text file"},
      {"long.xyz", "1 2 3\n" + std::string(70000, '1'), ":2: line longer than 65536 bytes"},
      {"nonl.xyz", std::string(3 << 20, ' '), ":1: line longer than 65536 bytes"},
      {"badnumber.xyz", "1 2 3e\n", ":1: '3e' is not a number"},
      {"hex.xyz", "1 2 0x10\n", ":1: '0x10' is not a number"},
  };
  for (const BadCase& c : cases) {
    const std::string path = write_file(c.name, c.bytes);
    const std::string e = load_error(path);
    // Only the start is compared, so a message may go on after the expected text, as the one for
    // somenormals.txt is allowed to. A file that loads gives "" and fails here.
    EXPECT_EQ(e.rfind(path + c.message, 0), 0u) << c.name << ": " << e;
  }
}

TEST(CloudFile, HeaderWithExtraColumnsReadsXyzByName) {
  Geometry g;
  // Names match whatever their case and with spaces after the commas. The row 7, 3, 2, 1 under
  // intensity, Z, y, X must give the point (1, 2, 3), so the order of columns matters only through
  // the header.
  load_cloud(write_file("named.csv", "intensity, Z, y, X\n7, 3, 2, 1\n8, 6, 5, 4\n"), g);
  ASSERT_EQ(g.size(), 2);
  EXPECT_EQ(g.point(0), Vec3(1, 2, 3));
  EXPECT_EQ(g.point(1), Vec3(4, 5, 6));
}

std::string pcd(const std::string& fields, const std::string& size, const std::string& type,
                const std::string& rest, const std::string& data) {
  return "# .PCD v0.7\nVERSION 0.7\nFIELDS " + fields + "\nSIZE " + size + "\nTYPE " + type + "\n" +
         rest + "DATA " + data + "\n";
}

TEST(CloudFile, BadPcdFiles) {
  const std::string xyz = pcd("x y z", "4 4 4", "F F F", "WIDTH 2\nHEIGHT 1\nPOINTS 2\n", "ascii");
  // Declared sizes are checked against each other and against the bytes present. WIDTH 2000000000
  // with 12-byte points asks for 24000000000 bytes while 100 follow. In zsize.pcd the stated 16
  // bytes differ from 2 x 12 = 24. In toomany.pcd the product still fits 64 bits, so the message
  // can print it in full.
  const BadCase cases[] = {
      {"short.pcd", xyz + "1 2 3\n", ": the header declares 2 points; the data end after 1"},
      {"values.pcd", xyz + "1 2 3\n1 2\n", ":11: 2 values; the fields hold 3"},
      {"word.pcd", xyz + "1 2 3\n1 y 3\n", ":11: y 'y' is not a number"},
      {"nodata.pcd", "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n",
       ": the header ends without a DATA line"},
      {"unknown.pcd", "VERSION 0.7\nCOLOUR 1\nDATA ascii\n", ":2: unknown header line 'COLOUR'"},
      {"notpcd.pcd", "hello world\n", ":1: not a PCD file (it starts with 'hello')"},
      {"empty.pcd", "", ": empty file"},
      {"noxyz.pcd", pcd("a b c", "4 4 4", "F F F", "WIDTH 1\nHEIGHT 1\n", "ascii") + "1 2 3\n",
       ": the header has no x, y and z fields"},
      {"count.pcd", pcd("x y z", "4 4 4", "F F F", "COUNT 3 1 1\nWIDTH 1\n", "ascii"),
       ": field x has COUNT 3; 1 expected"},
      {"size.pcd", pcd("x y z", "4 3 4", "F F F", "WIDTH 1\n", "ascii"),
       ":4: SIZE '3': 1, 2, 4 or 8 expected"},
      {"fsize.pcd", pcd("x y z", "4 2 4", "F F F", "WIDTH 1\n", "ascii"),
       ":7: field y: TYPE F with SIZE 2; 4 or 8 expected"},
      {"type.pcd", pcd("x y z", "4 4 4", "F D F", "WIDTH 1\n", "ascii"),
       ":5: TYPE 'D': F, I or U expected"},
      {"fields.pcd", pcd("x y z", "4 4", "F F F", "WIDTH 1\n", "ascii"),
       ":4: SIZE has 2 values for 3 fields"},
      {"wh.pcd", pcd("x y z", "4 4 4", "F F F", "WIDTH 2\nHEIGHT 3\nPOINTS 5\n", "ascii"),
       ": POINTS 5 is not WIDTH x HEIGHT = 6"},
      {"nowidth.pcd", pcd("x y z", "4 4 4", "F F F", "", "ascii"),
       ": the header gives neither POINTS nor WIDTH"},
      {"encoding.pcd", pcd("x y z", "4 4 4", "F F F", "WIDTH 1\n", "zip"),
       ":7: DATA 'zip': ascii, binary or binary_compressed expected"},
      {"twice.pcd", "VERSION 0.7\nWIDTH 1\nWIDTH 2\n", ":3: WIDTH given twice"},
      {"toomany.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 4294967295\nHEIGHT 4294967295\n", "binary"),
       ": 18446744065119617025 points: more than 2147483647"},
      {"binshort.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 2000000000\n", "binary") + std::string(100, '\0'),
       ": the header declares 2000000000 points of 12 bytes (24000000000 bytes) but only 100 "
       "bytes follow it"},
      {"zshort.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 2\n", "binary_compressed") + std::string(3, '\0'),
       ": binary_compressed data end before their two sizes"},
      {"zsize.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 2\n", "binary_compressed") +
           std::string("\x02\0\0\0\x10\0\0\0\0\0", 10),
       ": binary_compressed data of 16 bytes for 2 points of 12 bytes"},
      {"zratio.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 100000000\n", "binary_compressed") +
           std::string("\x02\0\0\0\0\x8c\x86\x47\x01\x02", 10),
       ": binary_compressed: 2 bytes cannot hold the 1200000000 bytes declared"},
      {"zmissing.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 1\n", "binary_compressed") +
           std::string("\x40\0\0\0\x0c\0\0\0\x0b", 9),
       ": binary_compressed data of 64 bytes but only 1 bytes follow the header"},
      // A literal run of 12 bytes claimed where only 4 are stored; a reference before the start.
      {"zlzf.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 1\n", "binary_compressed") +
           std::string("\x05\0\0\0\x0c\0\0\0\x0b\1\2\3\4", 13),
       ": binary_compressed data are not valid LZF for 12 bytes"},
      {"zback.pcd",
       pcd("x y z", "4 4 4", "F F F", "WIDTH 1\n", "binary_compressed") +
           std::string("\x04\0\0\0\x0c\0\0\0\x00\x07\x20\x05", 12),
       ": binary_compressed data are not valid LZF for 12 bytes"},
  };
  for (const BadCase& c : cases) {
    const std::string path = write_file(c.name, c.bytes);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string e = load_error(path);
    EXPECT_EQ(e.rfind(path + c.message, 0), 0u) << c.name << ": " << e;
    // The time limit guards the order of checks: a reader that reserved or filled the declared
    // gigabytes before comparing them with the file would be likely to exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.name;
  }
}

TEST(CloudFile, PcdTypesOrganisedAndTrailingData) {
  // x as double, y as int16, z as uint8; two rows of two points; bytes after the data ignored.
  std::string data;
  // Appends the raw bytes in the machine's own order with no padding, so each record is 8 + 2 + 1
  // = 11 bytes, unlike a C++ struct with these members.
  auto put = [&](const void* p, std::size_t n) { data.append(static_cast<const char*>(p), n); };
  for (int k = 0; k < 4; ++k) {
    const double x = 0.5 * k;
    // Reaches -900, which needs both the sign and the second byte; z goes up to 203, which would
    // turn negative if read as a signed byte.
    const std::int16_t y = std::int16_t(-300 * k);
    const std::uint8_t z = std::uint8_t(200 + k);
    put(&x, 8);
    put(&y, 2);
    put(&z, 1);
  }
  const std::string path = write_file(
      "types.pcd",
      pcd("x y z", "8 2 1", "F I U", "COUNT 1 1 1\nWIDTH 2\nHEIGHT 2\n", "binary") + data + "junk");
  Geometry g;
  const CloudFileInfo info = load_cloud(path, g);
  EXPECT_FALSE(info.normals);
  ASSERT_EQ(g.size(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.point(k), Vec3(0.5f * k, -300.f * k, 200.f + k)) << k;
}

TEST(CloudFile, PcdAsciiColoursAsFloatBitsAndNanPoints) {
  const std::uint32_t packed = 0x00ff8001;  // r 255, g 128, b 1
  float as_float;
  // Copies the bits rather than converting the number. The result is a tiny value near 2.3e-38,
  // which carries the colour only if its bits survive the trip through text.
  std::memcpy(&as_float, &packed, 4);
  char text[64];
  // Nine digits bring back the same bits; fewer could change the low byte, which holds blue.
  std::snprintf(text, sizeof text, "%.9g", double(as_float));
  const std::string path = write_file(
      "rgbfloat.pcd", pcd("x y z rgb", "4 4 4 4", "F F F F", "WIDTH 2\nHEIGHT 1\n", "ascii") +
                          "1 2 3 " + text + "\nnan nan nan " + text + "\n");
  Geometry g;
  load_cloud(path, g);
  ASSERT_EQ(g.size(), 2);
  // Alpha must be 1 although the top byte of the packed value is 0, since an rgb field carries no
  // alpha.
  EXPECT_LT((g.color(0) - Eigen::Vector4f(1.f, 128 / 255.f, 1 / 255.f, 1.f)).norm(), 1e-6f);
  // A point without valid coordinates stays in the cloud, so indices still match the rows of the
  // file.
  EXPECT_TRUE(std::isnan(g.point(1).x()));
}

TEST(CloudFile, SpecialFiles) {
  // The directory gets a cloud extension on purpose, so its name alone cannot be the reason for
  // the refusal.
  const std::string dir = kScratch.path("adir.xyz");
  fs::create_directories(dir);
  EXPECT_EQ(load_error(dir), dir + ": is a directory, not a cloud file");
  const std::string missing = kScratch.path("missing.pcd");
  // The text after the path is the system's own wording for a missing file.
  EXPECT_EQ(load_error(missing), missing + ": No such file or directory");
}

// ---- PLY output with class and score columns ---------------------------------------------

TEST(PlyColumns, ClassAndEdgeScoreBesideTheColours) {
  Geometry g;
  // This fixture has both normals and colours, so the added columns must come after every standard
  // one.
  load_cloud(kData / "pcl_ascii.pcd", g);
  std::vector<std::int32_t> classes(kN);
  std::vector<float> scores(kN);
  for (int k = 0; k < kN; ++k) {
    classes[std::size_t(k)] = k % 3;
    scores[std::size_t(k)] = 0.1f * k;
  }
  for (bool binary : {true, false}) {
    // A separate file for each encoding, so the second pass cannot read what the first one wrote.
    const std::string path = kScratch.path(binary ? "classes_bin.ply" : "classes_ascii.ply");
    orla::geometry::PLY::save_with_columns(
        path, g, orla::geometry::PLY::class_columns(classes, scores), binary);
    plyio::PLYData ply(path);
    const plyio::Element& v = ply.getElement("vertex");
    EXPECT_EQ(v.getPropertyNames(),
              (std::vector<std::string>{"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue",
                                        "alpha", "class", "edge_score"}));
    // The classes are 0, 1 and 2 and fit a byte, so the narrow type is chosen. Asking for them as
    // int32 below widens the values again.
    EXPECT_EQ(v.getPropertyInfo("class").type, plyio::Type::UInt8);
    EXPECT_EQ(v.getPropertyInfo("edge_score").type, plyio::Type::Float32);
    EXPECT_EQ(v.getProperty<std::int32_t>("class"), classes);
    // Compared exactly in both passes, so the ASCII output must print enough digits to restore
    // each float.
    EXPECT_EQ(v.getProperty<float>("edge_score"), scores);
    Geometry back;
    load_cloud(path, back);
    // The extra columns must not disturb an ordinary load: points, normals and colours come back
    // as in the fixture.
    expect_fixture(back, true, true);
  }
}

TEST(PlyColumns, WideClassesAsIntAndNoScores) {
  Geometry g;
  load_cloud(kData / "points.xyz", g);
  std::vector<std::int32_t> classes(kN, 1);
  // One value above 255 is enough to make the whole column Int32; a byte would store 300 as 44.
  classes[3] = 300;
  const std::string path = kScratch.path("wide.ply");
  orla::geometry::PLY::save_with_columns(path, g, orla::geometry::PLY::class_columns(classes));
  plyio::PLYData ply(path);
  const plyio::Element& v = ply.getElement("vertex");
  // With no scores given the edge_score column is left out altogether, and a cloud without normals
  // or colours adds none of theirs.
  EXPECT_EQ(v.getPropertyNames(), (std::vector<std::string>{"x", "y", "z", "class"}));
  EXPECT_EQ(v.getPropertyInfo("class").type, plyio::Type::Int32);
  EXPECT_EQ(v.getProperty<std::int32_t>("class"), classes);
}

TEST(PlyColumns, WrongSizesAndNamesWriteNothing) {
  namespace PLY = orla::geometry::PLY;
  Geometry g;
  load_cloud(kData / "normals.csv", g);
  const std::string path = kScratch.path("never.ply");
  // Three scores for twelve classes are refused while the columns are built, before any path is
  // involved.
  EXPECT_THROW(PLY::class_columns(std::vector<std::int32_t>(kN), std::vector<float>(3)),
               std::invalid_argument);
  // Five classes agree with themselves, so class_columns accepts them; only saving can see that
  // the cloud has twelve points.
  EXPECT_THROW(PLY::save_with_columns(path, g, PLY::class_columns(std::vector<std::int32_t>(5))),
               std::invalid_argument);
  // The name clashes because this cloud has normals and writes its own nx, which is why
  // normals.csv is loaded here.
  EXPECT_THROW(PLY::save_with_columns(path, g, {{"nx", std::vector<float>(kN)}}),
               std::invalid_argument);
  // PLY header lines are split at spaces, so such a name could not be read back as one property.
  EXPECT_THROW(PLY::save_with_columns(path, g, {{"two words", std::vector<float>(kN)}}),
               std::invalid_argument);
  // Every check has to run before the output is opened; otherwise a refused save would leave an
  // empty or partial file, or destroy an existing one.
  EXPECT_FALSE(fs::exists(path));
  // The arguments are valid here and only the path cannot be opened, so the error is plyio's own
  // type rather than std::invalid_argument.
  EXPECT_THROW(PLY::save_with_columns(kScratch.path("no/such/dir.ply"), g, {}), plyio::Error);
}
