// classify/ over the other cloud formats and the class columns of its PLY output: one cloud as
// PLY, CSV and PCD gets the same classes; the classified PLY carries them as the vertex property
// "class" and, with scores, the edge score as "edge_score"; errors of the other readers name the
// file and line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "classify/classify.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"
#include "tests/classify_fixtures.h"
#include "tests/scratch_dir.h"

namespace classify = orla::classify;
using classify_fixtures::VecArray;

namespace {

// At file scope so that the static suite setup, the fixture helpers and the test bodies all build
// their paths from the same directory.
const ScratchDir scratch("orla_classify_formats_");

class ClassifyFormats : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. It leaves net3.net and the same 1000 points with
  // normals in three formats; the tests only read these inputs and write under other names.
  static void SetUpTestSuite() {
    VecArray points, normals;
    classify_fixtures::shape(1000, 5, points, normals);
    classify_fixtures::make_network(scratch.path("net3.net"), 4, 13, 3);
    orla::geometry::FullGeometry<float, 3> g;
    g.set_points(points, normals);
    ASSERT_TRUE(orla::geometry::PLY::save(scratch.path("cloud.ply"), g, false, false, true));
    std::ofstream csv(scratch.path("cloud.csv"));
    std::ofstream pcd(scratch.path("cloud.pcd"));
    // An unorganised cloud has HEIGHT 1, so WIDTH and POINTS both carry the point count, and the
    // six entries of SIZE, TYPE and COUNT line up with the six FIELDS.
    pcd << "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z normal_x normal_y normal_z\n"
           "SIZE 4 4 4 4 4 4\nTYPE F F F F F F\nCOUNT 1 1 1 1 1 1\nWIDTH "
        << points.size() << "\nHEIGHT 1\nPOINTS " << points.size() << "\nDATA ascii\n";
    csv << "x,y,z,nx,ny,nz\n";
    char line[256];
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      const auto& n = normals[i];
      // Nine significant digits are enough to read back a 32-bit float exactly. With fewer, the
      // text clouds would differ slightly from the PLY and the classes could no longer be compared
      // for equality.
      std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", p.x(), p.y(), p.z(),
                    n.x(), n.y(), n.z());
      csv << line;
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g\n", p.x(), p.y(), p.z(),
                    n.x(), n.y(), n.z());
      pcd << line;
    }
  }
  static classify::NetworkOptions network() {
    classify::NetworkOptions o;
    o.network = scratch.path("net3.net");
    return o;
  }
  // The out argument is a path without extension: "scored" is read back below as "scored.ply".
  // What classify_file prints is captured and dropped, and the returned Result is what the tests
  // compare.
  static classify::Result run(const std::string& input, const std::string& out,
                              const classify::OutputOptions& output = {}) {
    testing::internal::CaptureStdout();
    classify::Result r = classify::classify_file(input, out, network(), {}, output);
    testing::internal::GetCapturedStdout();
    return r;
  }
};

}  // namespace

TEST_F(ClassifyFormats, TextAndPcdCloudsGetThePlyClasses) {
  const classify::Result ply = run(scratch.path("cloud.ply"), scratch.path("from_ply"));
  ASSERT_EQ(ply.classes.size(), 1000u);
  // Guards the comparison below: if every point fell into class 0, the three formats would agree
  // without showing anything.
  EXPECT_GT(ply.class_counts[1] + ply.class_counts[2], 0);
  for (const char* name : {"cloud.csv", "cloud.pcd"}) {
    const classify::Result other =
        run(scratch.path(name), scratch.path(std::string("from_") + name));
    EXPECT_EQ(other.classes, ply.classes) << name;
    // The normals must come from the file's own columns, since estimated ones could change the
    // classes.
    EXPECT_FALSE(other.normals_estimated) << name;
  }
}

TEST_F(ClassifyFormats, ClassifiedPlyCarriesClassAndEdgeScore) {
  classify::OutputOptions with_scores;
  with_scores.scores = true;
  const classify::Result r = run(scratch.path("cloud.ply"), scratch.path("scored"), with_scores);
  plyio::PLYData ply(scratch.path("scored.ply"));
  const plyio::Element& v = ply.getElement("vertex");
  // Comparing whole vectors fixes the order of the properties as well and rules out extra ones.
  EXPECT_EQ(v.getPropertyNames(),
            (std::vector<std::string>{"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue",
                                      "alpha", "class", "edge_score"}));
  EXPECT_EQ(v.getProperty<std::int32_t>("class"), r.classes);
  const std::vector<float> edge = v.getProperty<float>("edge_score");
  ASSERT_EQ(edge.size(), 1000u);
  ASSERT_EQ(r.class_count, 3);
  // Scores are stored point by point, three per point, and class 1 is the edge class: point 2 has
  // its edge score at index 7.
  for (std::size_t i = 0; i < edge.size(); ++i) ASSERT_EQ(edge[i], r.scores[3 * i + 1]) << i;

  // With default output options the class column stays and only the score column goes.
  run(scratch.path("cloud.ply"), scratch.path("plain"));
  plyio::PLYData plain(scratch.path("plain.ply"));
  EXPECT_TRUE(plain.getElement("vertex").hasProperty("class"));
  EXPECT_FALSE(plain.getElement("vertex").hasProperty("edge_score"));
}

TEST_F(ClassifyFormats, ReaderErrorsAndMissingNormals) {
  {
    std::ofstream bad(scratch.path("bad.xyz"));
    bad << "1 2 3\n4 5\n";
  }
  {
    std::ofstream bare(scratch.path("bare.xyz"));
    for (int i = 0; i < 50; ++i) bare << i << " " << i * i % 7 << " " << i % 5 << "\n";
  }
  // Returns the text of the error, or an empty string when the run succeeds, so that a missing
  // error shows up as a failed comparison. The capture is ended on both paths because googletest
  // allows only one stdout capture at a time.
  const auto message = [](const std::string& input, classify::NormalsMode mode) {
    classify::Options o;
    o.normals = mode;
    try {
      testing::internal::CaptureStdout();
      classify::classify_file(input, scratch.path("never"), network(), o, {});
      testing::internal::GetCapturedStdout();
    } catch (const classify::Error& e) {
      testing::internal::GetCapturedStdout();
      return std::string(e.what());
    }
    return std::string();
  };
  // Lines count from 1, and the first point sets the number of values the later lines must have.
  EXPECT_EQ(message(scratch.path("bad.xyz"), classify::NormalsMode::automatic),
            scratch.path("bad.xyz") + ":2: 2 values where the first point has 3");
  EXPECT_EQ(message(scratch.path("bare.xyz"), classify::NormalsMode::keep),
            scratch.path("bare.xyz") + ": the file has no normals and --normals keep was given");
  EXPECT_EQ(message(scratch.path("missing.pcd"), classify::NormalsMode::automatic),
            scratch.path("missing.pcd") + ": No such file or directory");
}
