// PLY load and save of a geometry: fixture files of other writers, round trips, colours, order,
// header comment, summary lines and errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "tests/file_bytes.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;
namespace PLY = orla::geometry::PLY;
using orla::Geometry;
using Vec3 = Eigen::Vector3f;
using Vec4 = Eigen::Vector4f;

namespace {

// The tests write or pick a PLY file, load it into a Geometry and compare points, normals, colours
// and property names, mostly for exact equality. Input comes from fixture files, from plyio
// directly when a test needs columns of its own choosing, or from PLY::save for round trips. The
// parameterised PlyFixture covers the fixture files case by case. The remaining tests cover
// partial property groups, errors, byte conversion, the order of points after a tree is built, and
// the printed summary. Apart from constant paths they share one scratch directory.
const fs::path kPly = fs::path(ORLA_TEST_DATA_DIR) / "ply";
const fs::path kOwn = fs::path(ORLA_TEST_DATA_DIR) / "geometry";

const ScratchDir scratch("orla_geometry_ply_");

// The tests of this file share the scratch directory, so each uses file names of its own. Only the
// path is built here, which ErrorsNameTheFile relies on: its does_not_exist.ply must not be
// created by another test.
fs::path temp_file(const std::string& name) { return scratch.path(name); }

using file_bytes::slurp;

// The same arguments give the same cloud within one build. C++ leaves the order of the draws
// inside a constructor call open, so the values may differ between compilers; compare against the
// returned geometry and not against fixed numbers.
Geometry random_geometry(int n, bool normals, bool colors, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-10, 10);
  std::uniform_int_distribution<int> byte(0, 255);
  Geometry g;
  for (int i = 0; i < n; ++i) {
    const Vec3 p(u(rng), u(rng), u(rng)), q(u(rng), u(rng), u(rng));
    // Colours are whole bytes divided by 255, since a PLY colour is saved as a byte and other
    // values could not come back equal from a round trip.
    if (colors)
      g.push_back(
          p, q,
          Vec4(float(byte(rng)), float(byte(rng)), float(byte(rng)), float(byte(rng))) / 255.0f);
    else
      g.push_back(p, q);
  }
  // Both push_back calls take a normal, so a cloud without normals is made by dropping them at the
  // end. The draws for q still happen, which keeps the points the same with and without normals.
  if (!normals) g.normals_data().clear();
  return g;
}

}  // namespace

// ---- files written by other programs -------------------------------------------------------

struct FixtureCase {
  const char* file;
  int points;
  // Where a flag is false, the matching expected values below are not looked at and may hold
  // anything.
  bool normals, colors;
  Vec3 first, first_normal, last, last_normal;
  Vec4 first_color, last_color;  // bytes
  // Null when the file has no normals.
  const char* normal_column;     // name of the registered x-normal column
};

// Test listings show a case by its file.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

// The test's name for a fixture file: its name without the extension, letters and digits only.
std::string test_name(const std::string& file) {
  std::string name = file.substr(0, file.rfind('.'));
  // isalnum is undefined for negative values, hence the cast. GoogleTest takes only letters,
  // digits and underscores in the names of parameterised tests, and they must differ within the
  // suite, so two fixture names may not differ in punctuation alone.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class PlyFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(PlyFixture, LoadsPointsNormalsAndColours) {
  const FixtureCase& c = GetParam();
  Geometry g;
  g.push_back(Vec3::Ones(), Vec3::Ones(), Vec4::Ones());  // replaced by the load
  // A property that the file does not have; it must be gone after the load and not linger with a
  // length for one point.
  g.add_property<int>("stale");
  ASSERT_TRUE(PLY::load(kPly / c.file, g, false, false));
  // Stops the test on a wrong size, because the checks below index the last expected point.
  ASSERT_EQ(g.size(), c.points);
  EXPECT_EQ(g.normals_data().size(), c.normals ? std::size_t(c.points) : 0u);
  EXPECT_EQ(g.colors().size(), c.colors ? std::size_t(c.points) : 0u);
  EXPECT_EQ(g.ref_index_data().size(), std::size_t(c.points));
  EXPECT_FALSE(g.properties().has("stale"));
  EXPECT_TRUE(g.properties().has("x") && g.properties().has("z"));
  // The count is 0 although has() finds "x": the columns that feed points, normals and colours are
  // known by name but not counted here.
  EXPECT_EQ(g.properties().size(), 0);
  // Without normals the test asks for "nx" and expects it to be absent.
  EXPECT_EQ(g.properties().has(c.normal_column ? c.normal_column : "nx"),
            c.normal_column != nullptr);
  EXPECT_EQ(g.properties().has("red"), c.colors);
  EXPECT_EQ(g.point(0), c.first);
  EXPECT_EQ(g.point(c.points - 1), c.last);
  if (c.normals) {
    EXPECT_LT((g.normal(0) - c.first_normal).norm(), 2e-3f);  // some writers round normals
    EXPECT_LT((g.normal(c.points - 1) - c.last_normal).norm(), 2e-3f);
  }
  if (c.colors) {
    // Exact equality is meant: a byte such as 11 must load as the float 11 / 255, and the file
    // with float colours must give the same values.
    EXPECT_EQ(g.color(0), c.first_color / 255.0f);
    EXPECT_EQ(g.color(c.points - 1), c.last_color / 255.0f);
  }
}

// The six cases expect the same end points, and the same normals and colours where present, so
// they differ only in how the file stores them.
const Vec3 kFirst(1, -0.75f, -0.75f), kLast(0.75f, 0.75f, -1), kNx(1, 0, 0), kNzNeg(0, 0, -1);
INSTANTIATE_TEST_SUITE_P(
    Files, PlyFixture,
    testing::Values(
        // double coordinates and normals, colours without alpha
        FixtureCase{"o3d_cube96_ascii.ply", 96, true, true, kFirst, kNx, kLast, kNzNeg,
                    Vec4(11, 3, 255, 255), Vec4(198, 200, 65, 255), "nx"},
        // normal_x names, binary big-endian
        FixtureCase{"three_cube96_custom_binbe.ply", 96, true, false, kFirst, kNx, kLast, kNzNeg,
                    Vec4::Zero(), Vec4::Zero(), "normal_x"},
        // binary big-endian with colours between the coordinates and the normals
        FixtureCase{"cc_cube96_sf2_binbe.ply", 96, true, true, kFirst, kNx, kLast, kNzNeg,
                    Vec4(11, 3, 255, 255), Vec4(198, 200, 65, 255), "nx"},
        // alpha present
        FixtureCase{"ml_cube96_binle.ply", 96, true, true, kFirst, kNx, kLast, kNzNeg,
                    Vec4(11, 3, 255, 255), Vec4(198, 200, 65, 255), "nx"},
        // coordinates only
        FixtureCase{"o3d_cube96_xyz_ascii.ply", 96, false, false, kFirst, kNx, kLast, kNzNeg,
                    Vec4::Zero(), Vec4::Zero(), nullptr},
        // colours stored as floats in 0..1
        FixtureCase{"three_cube96_floatrgb_binle.ply", 96, true, true, kFirst, kNx, kLast, kNzNeg,
                    Vec4(11, 3, 255, 255), Vec4(198, 200, 65, 255), "nx"}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return test_name(info.param.file); });

TEST(Ply, LoadRemovesTheOldTree) {
  Geometry g;
  // More points than the file's 96, so a tree that outlived the load would refer to points that no
  // longer exist.
  for (int i = 0; i < 500; ++i) g.push_back(Vec3(float(i), 0, 0), Vec3::Zero());
  g.build_kdtree();
  ASSERT_TRUE(PLY::load(kPly / "o3d_cube96_ascii.ply", g, false, false));
  EXPECT_FALSE(g.has_kdtree());
  EXPECT_EQ(g.point(0), kFirst);
}

TEST(Ply, DoubleCoordinatesAreRoundedToFloat) {
  Geometry g;
  ASSERT_TRUE(PLY::load(kPly / "cc_bigcoords_binle.ply", g, false, false));
  ASSERT_EQ(g.size(), 96);
  // Floats between 2^21 and 2^22 are 0.25 apart, so y values such as 3999999.25 are still exact
  // and the comparison needs no tolerance.
  EXPECT_EQ(g.point(0), Vec3(500001.0f, 3999999.25f, 99.25f));
  EXPECT_EQ(g.point(95), Vec3(500000.75f, 4000000.75f, 99.0f));
}

TEST(Ply, IncompletePropertyGroupsAreIgnored) {
  struct Case {
    std::vector<std::string> names;
    int points, normals, colors;
  };
  // A group counts only when complete: nx and ny without nz give no normals, and red, green and
  // alpha without blue give no colours. Alpha alone may be missing. A lone normal_x next to a full
  // nx, ny, nz does no harm.
  const std::vector<Case> cases{
      {{"x", "y"}, 0, 0, 0},
      {{"x", "y", "z", "nx", "ny"}, 3, 0, 0},
      {{"x", "y", "z", "nx", "ny", "nz", "normal_x"}, 3, 3, 0},
      {{"x", "y", "z", "red", "green", "alpha"}, 3, 0, 0},
      {{"x", "y", "z", "alpha"}, 3, 0, 0},
      {{"x", "y", "z", "red", "green", "blue"}, 3, 0, 3},
  };
  const fs::path file = temp_file("groups.ply");
  for (const Case& c : cases) {
    plyio::PLYData ply;
    ply.addElement("vertex", 3);
    auto& v = ply.getElement("vertex");
    for (const std::string& name : c.names) {
      if (name == "red" || name == "green" || name == "blue" || name == "alpha")
        v.addProperty<unsigned char>(name, {0, 128, 255});
      else
        v.addProperty<std::int32_t>(name, {-2, 0, 7});  // integers are read as floats
    }
    ply.write(file.string(), plyio::DataFormat::ASCII);
    Geometry g;
    // The load succeeds even for the case with only x and y, which yields no points: the return
    // value tells whether there is a vertex element, not whether points were found.
    ASSERT_TRUE(PLY::load(file, g, false, false));
    EXPECT_EQ(g.size(), c.points) << c.names.size();
    EXPECT_EQ(int(g.normals_data().size()), c.normals) << c.names.size();
    EXPECT_EQ(int(g.colors().size()), c.colors) << c.names.size();
    if (c.points > 0) {
      // Every non-colour column holds -2, 0, 7, so the first point has -2 in all three
      // coordinates.
      EXPECT_EQ(g.point(0), Vec3(-2, -2, -2));
    }
    if (c.colors > 0) {
      // The third row holds byte 255, which becomes 1; the missing alpha is filled with 1 as well.
      EXPECT_EQ(g.color(2), Vec4(1, 1, 1, 1));
    }
  }
}

TEST(Ply, EmptyVertexElementLoadsNothing) {
  Geometry g;
  // An element with zero rows is a success, unlike a file with no vertex element at all, which the
  // next test expects to return false.
  ASSERT_TRUE(PLY::load(kPly / "vtk_empty_ascii.ply", g, false, false));
  EXPECT_EQ(g.size(), 0);
}

TEST(Ply, NoVertexElementGivesFalseAndEmptyGeometry) {
  // The geometry starts filled, to show that a load returning false still empties it. The summary
  // is switched on, yet nothing may be printed.
  Geometry g = random_geometry(5, true, true, 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(PLY::load(kOwn / "no_vertex.ply", g, false, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g.size(), 0);
  EXPECT_FALSE(g.has_colors());
}

TEST(Ply, ErrorsNameTheFile) {
  Geometry g;
  const fs::path missing = temp_file("does_not_exist.ply");
  try {
    PLY::load(missing, g, false, false);
    FAIL() << "no error";
  } catch (const plyio::Error& e) {
    EXPECT_NE(std::string(e.what()).find("does_not_exist.ply"), std::string::npos) << e.what();
  }
  // A binary file cut short.
  const std::string whole = slurp(kPly / "cc_cube96_sf2_binle.ply");
  const fs::path cut = temp_file("cut.ply");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the load opens the file.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - 100);
  try {
    PLY::load(cut, g, false, false);
    FAIL() << "no error";
  } catch (const plyio::Error& e) {
    EXPECT_NE(std::string(e.what()).find("cut.ply"), std::string::npos) << e.what();
  }
}

// ---- writing -------------------------------------------------------------------------------

TEST(Ply, RoundTripsAsciiAndBinary) {
  for (bool binary : {false, true}) {
    for (int variant = 0; variant < 3; ++variant) {
      // Variant 0 has normals and colours, 1 only colours, 2 only normals.
      const bool normals = variant != 1, colors = variant != 2;
      // The seeds 0, 1, 2, 10, 11 and 12 give each pass its own cloud, so contents left in the
      // reused file by an earlier pass would not compare equal.
      const Geometry g = random_geometry(300, normals, colors, unsigned(variant + 10 * binary));
      const fs::path file = temp_file("roundtrip.ply");
      ASSERT_TRUE(PLY::save(file, g, false, false, binary));
      const std::string text = slurp(file);
      // The header starts with "ply" and a newline, four bytes, so the format line begins at
      // offset 4.
      EXPECT_EQ(text.find(binary ? "format binary_little_endian" : "format ascii"), 4u)
          << text.substr(0, 40);
      EXPECT_NE(text.find("comment Generated by Quillon using ORLA lib\n"), std::string::npos);
      EXPECT_EQ(text.find("element face"), std::string::npos);
      Geometry back;
      ASSERT_TRUE(PLY::load(file, back, false, false));
      // Exact also for ASCII, so the writer has to print enough digits to recover each float.
      EXPECT_EQ(back.points_data(), g.points_data()) << binary << variant;
      EXPECT_EQ(back.normals_data(), g.normals_data()) << binary << variant;
      EXPECT_EQ(back.colors(), g.colors()) << binary << variant;
    }
  }
}

TEST(Ply, PropertiesAreWrittenInOrderWithAlpha) {
  Geometry g;
  ASSERT_TRUE(PLY::load(kPly / "o3d_cube96_ascii.ply", g, false, false));  // no alpha in the file
  const fs::path file = temp_file("alpha.ply");
  ASSERT_TRUE(PLY::save(file, g, false, false, true));
  plyio::PLYData ply(file.string());
  const auto& v = ply.getElement("vertex");
  EXPECT_EQ(v.getPropertyNames(), (std::vector<std::string>{"x", "y", "z", "nx", "ny", "nz", "red",
                                                            "green", "blue", "alpha"}));
  EXPECT_EQ(v.getPropertyInfo("x").type, plyio::Type::Float32);
  EXPECT_EQ(v.getPropertyInfo("red").type, plyio::Type::UInt8);
  // The source file had no alpha; the load set it to 1 and the save wrote that as 255.
  for (unsigned char a : v.getProperty<unsigned char>("alpha")) EXPECT_EQ(a, 255);
}

TEST(Ply, EveryColourByteSurvivesARoundTrip) {
  Geometry g;
  std::vector<unsigned char> bytes(256);
  // Saving truncates, so a colour that came out slightly below c / 255 * 255 would be written as c
  // - 1. All 256 values are tried because rounding differs from value to value.
  for (int c = 0; c < 256; ++c) {
    bytes[std::size_t(c)] = static_cast<unsigned char>(c);
  }
  plyio::PLYData in;
  in.addElement("vertex", 256);
  auto& v = in.getElement("vertex");
  // Coordinates are needed for the rows to load as points; their values do not matter.
  std::vector<float> zeros(256, 0.0f);
  for (const char* name : {"x", "y", "z"}) v.addProperty<float>(name, zeros);
  for (const char* name : {"red", "green", "blue", "alpha"})
    v.addProperty<unsigned char>(name, bytes);
  const fs::path file = temp_file("bytes.ply");
  in.write(file.string(), plyio::DataFormat::Binary);
  ASSERT_TRUE(PLY::load(file, g, false, false));
  ASSERT_TRUE(PLY::save(file, g, false, false, false));
  plyio::PLYData out(file.string());
  for (const char* name : {"red", "green", "blue", "alpha"})
    EXPECT_EQ(out.getElement("vertex").getProperty<unsigned char>(name), bytes) << name;
}

TEST(Ply, ColourBytesTruncateAndWrap) {
  // The value times 255 is cut towards zero and taken modulo 256: 0.5 gives 127.5, so 127; 1.5
  // gives 382, so 126; -0.1 gives -25, so 231. For 1e20 and NaN a plain cast to an integer would
  // be undefined, and 0 is expected.
  const std::vector<std::pair<float, int>> cases{
      {1.0f, 255},  {0.5f, 127}, {0.0f, 0},  {1.5f, 126},
      {-0.1f, 231}, {2.0f, 254}, {1e20f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(int(PLY::color_byte(c.first)), c.second) << c.first;
}

TEST(Ply, TreeOrderedGeometryIsWrittenInInsertionOrder) {
  const Geometry original = random_geometry(2000, true, true, 5);
  Geometry g = original;
  g.build_kdtree();
  // Makes sure the tree really reordered the stored points; otherwise the comparisons below would
  // pass without testing anything.
  ASSERT_NE(g.points_data(), original.points_data());
  const fs::path file = temp_file("order.ply");
  ASSERT_TRUE(PLY::save(file, g, false, false, true));
  Geometry back;
  ASSERT_TRUE(PLY::load(file, back, false, false));
  EXPECT_EQ(back.points_data(), original.points_data());
  EXPECT_EQ(back.normals_data(), original.normals_data());
  EXPECT_EQ(back.colors(), original.colors());
}

TEST(Ply, MismatchedColoursAreNotWritten) {
  Geometry g = random_geometry(10, true, true, 6);
  // Leaves nine colours for ten points.
  g.colors().pop_back();
  const fs::path file = temp_file("mismatch.ply");
  // Removes a leftover file, so the final check speaks about this save alone.
  fs::remove(file);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PLY::save(file, g, false, false, false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mismatch.ply"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Ply, SummaryLines) {
  Geometry g;
  const fs::path in = kPly / "o3d_cube96_xyz_ascii.ply";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(PLY::load(in, g, false, true));
  std::string text = testing::internal::GetCapturedStdout();
  auto lines_of = [](const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream is(s);
    for (std::string line; std::getline(is, line);) {
      // The search starts at 7, the length of "ORLA - ", to find the dash after the date and not
      // the one before it. A line without the expected prefix gets a "?", which makes the
      // comparison fail and shows the line.
      const std::size_t dash = line.find(" - ", 7);  // after "ORLA - <date>"
      lines.push_back(line.rfind("ORLA - ", 0) == 0 && dash != std::string::npos
                          ? line.substr(dash + 3)
                          : "?" + line);
    }
    return lines;
  };
  // Streaming a path puts it in quotes and escapes it, so the expected text is built the same way.
  std::ostringstream quoted;
  quoted << in;
  EXPECT_EQ(lines_of(text),
            (std::vector<std::string>{"Loaded from " + quoted.str() + ":", "    points  96",
                                      "    normals 0", "    colors  0", "    faces   0"}));
  // Gives the points a colour, so the save summary shows 96 colours and the alpha line that the
  // load summary lacks.
  g.request_colors(Vec4::Ones());
  const fs::path out = temp_file("summary.ply");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(PLY::save(out, g, false, true, true));
  text = testing::internal::GetCapturedStdout();
  std::ostringstream quoted_out;
  quoted_out << out;
  EXPECT_EQ(lines_of(text),
            (std::vector<std::string>{"Saved to " + quoted_out.str() + ":", "    points  96",
                                      "    normals 0", "    colors  96", "    alpha   yes",
                                      "    faces   0"}));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(PLY::save(out, g, false, false, true));
  ASSERT_TRUE(PLY::load(out, g, false, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
