// End-to-end tests of orla-classify on small clouds: results against the handler's own
// evaluation, clouds with and without normals, slices, the descriptor cache, every option, every
// error exit (status 1 naming the file, status 2 for usage errors) and the network search.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Network/data_gls_file.h"
#include "Network/networkhandler.h"
#include "geometry/PLY.h"
#include "render/picture.h"
#include "render/png.h"
#include "plyio/plyio.h"
#include "tests/classify_fixtures.h"
#include "tests/file_bytes.h"

namespace fs = std::filesystem;
using orla::Network::Networkhandler;

namespace {

const std::string kProgram = ORLA_BINARY_DIR "/tools/orla-classify";

using VecArray = orla::Geometry::VectorArray;
using classify_fixtures::make_network;
using classify_fixtures::shape;

struct Result {
  int status = -1;
  std::string out, err;
};

using file_bytes::quote;
using file_bytes::slurp;
using file_bytes::spit;

// Stops at the first thing that is not an integer. A missing file gives an empty list, so two
// missing results would compare equal; check the size or the exit status before comparing.
std::vector<int> read_classes(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> v;
  int c;
  while (in >> c) v.push_back(c);
  return v;
}

// Without normals the geometry's normal array is emptied, so the file describes a bare cloud. The
// ASSERT needs a void function and leaves only this helper: the calling test runs on after a
// failed save.
void save_cloud(const std::string& path, const VecArray& points, const VecArray& normals,
                bool binary = true) {
  orla::geometry::FullGeometry<float, 3> g;
  g.set_points(points, normals);
  if (normals.empty()) g.normals_data().clear();
  ASSERT_TRUE(orla::geometry::PLY::save(path, g, false, false, binary));
}

// Gives each test its own folder, named by process id and test name, so tests running in parallel
// processes do not meet. It starts with a cloud with normals, the same cloud without them, and a
// small binary network.
class Classify : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("orla_classify_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would otherwise bring old results into
    // the checks.
    fs::remove_all(dir);
    fs::create_directories(dir);
    shape(1500, 7, points, normals);
    save_cloud(path("cloud.ply"), points, normals);
    save_cloud(path("bare.ply"), points, VecArray());
    make_network(path("net.net"), 4, 11);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& leaf) const { return (dir / leaf).string(); }

  // Runs the program through the shell from inside the test folder, so args can use bare file
  // names; args is not quoted, and the shell splits it into words. Both output streams go to files
  // that the next run overwrites, and stdin is /dev/null so that nothing can wait for input.
  Result run(const std::string& args, const std::string& program = kProgram) const {
    Result r;
    const std::string out = path("stdout.txt"), err = path("stderr.txt");
    const std::string cmd = "cd " + quote(dir.string()) + " && " + quote(program) + " " + args +
                            " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. If the program crashes, the shell
    // normally exits with 128 plus the signal number, such as 139 for a segmentation fault, which
    // differs from the 0, 1 and 2 tested here; -1 means the shell itself did not exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // The classes the handler's own evaluation gives.
  std::vector<int> handler_classes(const std::string& cloud) {
    // Reference result: the library classifies the same cloud in this process with net.net and
    // writes handler.txt, which is read back. EXPECT is used because ASSERT cannot return from a
    // function with a value. The measures passed by reference are ignored.
    Networkhandler h;
    EXPECT_TRUE(h.load_net(path("net")));
    float confidence = 0, uf = 0, ms = 0, s = 0;
    int ui = 0;
    h.evalply(cloud, path("handler"), 2, confidence, uf, ui, ms, s, 1, false);
    return read_classes(path("handler.txt"));
  }

  fs::path dir;
  // The cloud of cloud.ply in file order; results keep that order, so entry i of a class list
  // belongs to points[i]. Entries whose index is a multiple of 3 lie on the open square, the
  // others on the sphere.
  VecArray points, normals;
};

// Compares the command line with the library on the same cloud and network, then checks that the
// coloured cloud carries the input geometry and the same classes.
TEST_F(Classify, ClassesAreThoseOfTheHandlersEvaluation) {
  const Result r = run("cloud.ply -o out --network net.net");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;  // the library's log lines stay quiet
  const std::vector<int> classes = read_classes(path("out.txt"));
  ASSERT_EQ(classes.size(), points.size());
  EXPECT_EQ(classes, handler_classes(path("cloud.ply")));
  // The network has two classes, so zeros and ones together must account for each line.
  EXPECT_EQ(
      std::count(classes.begin(), classes.end(), 0) + std::count(classes.begin(), classes.end(), 1),
      long(classes.size()));

  // the coloured cloud: binary, the input's points and normals, class colours
  const std::string ply = slurp(path("out.ply"));
  EXPECT_NE(ply.find("format binary_little_endian 1.0"), std::string::npos);
  orla::geometry::FullGeometry<float, 3> g;
  ASSERT_TRUE(orla::geometry::PLY::load(path("out.ply"), g, false, false));
  ASSERT_EQ(g.size(), int(points.size()));
  for (int i = 0; i < g.size(); ++i) {
    // Exact comparison is right here: the coordinates go from float to a binary file and back
    // without rounding.
    ASSERT_EQ(g.vertex(i), points[std::size_t(i)]);
    ASSERT_EQ(g.normal(i), normals[std::size_t(i)]);
    // Class 0 is drawn white, class 1 red.
    const Eigen::Vector4f want =
        classes[std::size_t(i)] == 0 ? Eigen::Vector4f(1, 1, 1, 1) : Eigen::Vector4f(1, 0, 0, 1);
    ASSERT_EQ(g.color(i), want);
  }
  EXPECT_NE(r.err.find("1500 points"), std::string::npos) << r.err;
}

// Covers when normals are computed: without an option if the file has none, or on request even if
// it has them. With keep, a cloud without normals is refused, since nothing may fill the gap.
TEST_F(Classify, CloudsWithoutNormalsGetEstimatedOutwardNormals) {
  struct Case {
    std::string args;
    bool estimated;
    int status;
  };
  const Case cases[] = {
      {"bare.ply -o out --network net.net", true, 0},
      {"bare.ply -o out --network net.net --normals estimate", true, 0},
      {"cloud.ply -o out --network net.net --normals estimate", true, 0},
      {"cloud.ply -o out --network net.net --normals keep", false, 0},
      {"bare.ply -o out --network net.net --normals keep", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The cases share one output base, so a file from the case before would satisfy the load or
    // break the check that a refused run writes nothing.
    fs::remove(path("out.ply"));
    const Result r = run(c.args);
    ASSERT_EQ(r.status, c.status) << r.err;
    // The shortened word matches both "estimating" and "estimated".
    EXPECT_EQ(r.err.find("estimat") != std::string::npos, c.estimated) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("bare.ply"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(path("out.ply")));
      continue;
    }
    orla::geometry::FullGeometry<float, 3> g;
    ASSERT_TRUE(orla::geometry::PLY::load(path("out.ply"), g, false, false));
    ASSERT_EQ(g.normals_data().size(), points.size());
    // the sphere is closed: outward; the open square: one side, whichever
    int inward = 0, up = 0, down = 0;
    for (int i = 0; i < g.size(); ++i) {
      // The cosine between the computed and the true normal; inside this loop the name c hides the
      // case.
      const float c = g.normal(i).dot(normals[std::size_t(i)]);
      if (i % 3)
        inward += c < 0.5f;
      else
        (c > 0.99f ? up : down) += 1;
    }
    // With 1500 points this allows 15 inward normals among the 1000 on the sphere. Estimation is
    // approximate, so a few misses are accepted.
    EXPECT_LE(inward, g.size() / 100);
    // The 500 square points may face up or down but must agree: at most 5 may be in the smaller
    // group. Anything not within 0.99 of up counts as down, tilted normals included.
    EXPECT_LE(std::min(up, down), g.size() / 300);
  }
}

// Share of the entries on which two class lists agree (0 when their sizes differ).
double agreement(const std::vector<int>& a, const std::vector<int>& b) {
  // Two empty lists also give 0, so a result file that was never written fails each threshold
  // instead of dividing by zero.
  if (a.size() != b.size() || a.empty()) return 0;
  long same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return double(same) / double(a.size());
}

// Checks that normals read from a file are scaled to unit length and given a consistent direction
// before classification, that the user is told, and that the classes stay close to those of the
// plain run.
TEST_F(Classify, FileNormalsArePreparedNotTrusted) {
  ASSERT_EQ(run("cloud.ply -o plain --network net.net").status, 0);
  const std::vector<int> plain = read_classes(path("plain.txt"));
  ASSERT_EQ(plain.size(), points.size());

  // normals of length 0.5 or 5: made unit, and said so
  for (const float length : {0.5f, 5.f}) {
    SCOPED_TRACE(length);
    VecArray scaled = normals;
    for (auto& n : scaled) n *= length;
    save_cloud(path("scaled.ply"), points, scaled);
    const Result r = run("scaled.ply -o scaled_out --network net.net");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1500 normals not of unit length"), std::string::npos) << r.err;
    // Close rather than equal, because scaling back rounds the normals a little: at 0.995 no more
    // than 7 of the 1500 classes may differ.
    EXPECT_GE(agreement(read_classes(path("scaled_out.txt")), plain), 0.995);
  }

  // half of the normals turned over: re-oriented, said so, and classified as before
  VecArray flipped = normals;
  // The fixed seed turns over the same normals on each run, so a failure can be reproduced.
  std::mt19937 gen(3);
  for (auto& n : flipped)
    if (gen() & 1) n = -n;
  save_cloud(path("flipped.ply"), points, flipped);
  Result r = run("flipped.ply -o flipped_out --network net.net");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("re-orienting"), std::string::npos) << r.err;
  EXPECT_GE(agreement(read_classes(path("flipped_out.txt")), plain), 0.99);
  // the sphere's normals point outward again (the open square may face either way)
  orla::geometry::FullGeometry<float, 3> g;
  ASSERT_TRUE(orla::geometry::PLY::load(path("flipped_out.ply"), g, false, false));
  ASSERT_EQ(g.size(), int(points.size()));
  int inward = 0;
  for (int i = 0; i < g.size(); ++i)
    if (i % 3) inward += g.normal(i).dot(normals[std::size_t(i)]) < 0.5f;
  EXPECT_LE(inward, g.size() / 100);

  // kept as they are with --normals keep, and the unflipped file is not touched
  r = run("flipped.ply -o kept --network net.net --normals keep");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("re-orienting"), std::string::npos) << r.err;
  // The counterpart: a cloud whose normals are already unit and consistent must trigger neither
  // message.
  r = run("cloud.ply -o again --network net.net");
  EXPECT_EQ(r.err.find("re-orienting"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unit length"), std::string::npos) << r.err;
}

TEST_F(Classify, AShiftedCloudGetsTheSameClasses) {
  ASSERT_EQ(run("cloud.ply -o plain --network net.net").status, 0);
  const std::vector<int> plain = read_classes(path("plain.txt"));
  // the same cloud 5e6 away from the origin, as doubles (a georeferenced scan)
  const Eigen::Vector3d shift(5e6, 4e6, -3e6);
  const std::size_t n = points.size();
  std::vector<double> x(n), y(n), z(n);
  std::vector<float> nx(n), ny(n), nz(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d p = points[i].cast<double>() + shift;
    x[i] = p.x();
    y[i] = p.y();
    z[i] = p.z();
    nx[i] = normals[i].x();
    ny[i] = normals[i].y();
    nz[i] = normals[i].z();
  }
  plyio::PLYData ply;
  ply.addElement("vertex", n);
  auto& v = ply.getElement("vertex");
  v.addProperty<double>("x", x);
  v.addProperty<double>("y", y);
  v.addProperty<double>("z", z);
  v.addProperty<float>("nx", nx);
  v.addProperty<float>("ny", ny);
  v.addProperty<float>("nz", nz);
  ply.write(path("far.ply"), plyio::DataFormat::Binary);
  const Result r = run("far.ply -o far_out --network net.net");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_classes(path("far_out.txt")), plain);
  // the coloured cloud keeps the file's double positions
  plyio::PLYData out(path("far_out.ply"), false);
  const auto& ov = out.getElement("vertex");
  // Output written as float would lose the georeferenced position; the tolerance below, 1e-6, is
  // far finer than a float could hold at this distance.
  EXPECT_EQ(ov.getPropertyInfo("x").type, plyio::Type::Float64);
  const auto ox = ov.getProperty<double>("x"), oy = ov.getProperty<double>("y"),
             oz = ov.getProperty<double>("z");
  ASSERT_EQ(ox.size(), n);
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_LT((Eigen::Vector3d(ox[i], oy[i], oz[i]) - Eigen::Vector3d(x[i], y[i], z[i])).norm(),
              1e-6)
        << i;
}

// Splitting the cloud to save memory must not show in the result, so each way of splitting is
// compared with a single slice, class by class.
TEST_F(Classify, SlicesGiveTheClassesOfOneSlice) {
  ASSERT_EQ(run("cloud.ply -o one --network net.net --slices 1").status, 0);
  const std::vector<int> one = read_classes(path("one.txt"));
  ASSERT_EQ(one.size(), points.size());
  // Both classes must occur often, or a program that always answers the same class would pass the
  // comparisons below.
  EXPECT_GT(std::count(one.begin(), one.end(), 1), 100);
  EXPECT_GT(std::count(one.begin(), one.end(), 0), 100);
  // Each option comes with text that proves it took effect. A memory limit of 1K is too small to
  // honour: the run says so, goes on and still succeeds.
  const std::pair<const char*, const char*> cases[] = {{"--slices 3", "3 slices"},
                                                       {"--slices 7", "7 slices"},
                                                       {"--memory 1K", "below what"},
                                                       {"--threads 1", "classifying: done"}};
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(args);
    const Result r = run("cloud.ply -o many --network net.net " + std::string(args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(read_classes(path("many.txt")), one);
  }
}

// Follows one cache file through its life: created, reused, rejected and replaced, damaged, and
// finally a foreign file given in its place. The steps build on each other, so their order
// matters.
TEST_F(Classify, DescriptorCacheIsReusedOnlyWhenItMatches) {
  const std::string cache = path("cloud.gls");
  Result r = run("cloud.ply -o first --network net.net --descriptors cloud.gls");
  ASSERT_EQ(r.status, 0) << r.err;
  orla::Network::GlsHeader h;
  ASSERT_EQ(orla::Network::read_gls_file_header(cache, h), orla::Network::GlsHeaderStatus::ok);
  EXPECT_EQ(h.nb_scales, 4);
  EXPECT_EQ(h.max_scale, 0.1f);
  EXPECT_EQ(h.features, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(h.nb_points, long(points.size()));
  // 4 scales times 6 features make 24 floats per point, so 1500 points take 4 * 24 * 1500 = 144000
  // bytes after the header.
  EXPECT_EQ(h.file_size, h.data_offset + 4L * 24 * long(points.size()));

  // reused, in slices too: the same classes, and the file is not rewritten
  const auto written = fs::last_write_time(cache);
  // The file time is taken before this run; the check that it is unchanged shows that reuse does
  // not write the cache again.
  r = run("cloud.ply -o second --network net.net --descriptors cloud.gls --slices 4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("reusing"), std::string::npos) << r.err;
  EXPECT_EQ(read_classes(path("second.txt")), read_classes(path("first.txt")));
  EXPECT_EQ(fs::last_write_time(cache), written);

  // the reused descriptors are really read: altered descriptors give altered classes
  {
    std::string bytes = slurp(cache);
    // Overwrites the descriptor floats and leaves the header alone, so the file still passes as a
    // matching cache. The values depend on k % 7 and run from -3000 to 3000, far enough from real
    // descriptors to change classes.
    for (std::size_t k = std::size_t(h.data_offset); k + 4 <= bytes.size(); k += 4) {
      const float v = 1000.f * float(k % 7) - 3000.f;
      std::memcpy(&bytes[k], &v, 4);
    }
    spit(path("altered.gls"), bytes);
    // The .cloud file beside a cache ties it to its cloud. Without it the altered cache could be
    // rejected and computed anew, and the test would prove nothing.
    spit(path("altered.gls.cloud"), slurp(cache + ".cloud"));  // made from this cloud
    r = run("cloud.ply -o altered --network net.net --descriptors altered.gls");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_classes(path("altered.txt")), read_classes(path("first.txt")));
  }

  // rejected (and replaced) when it does not match the network or the cloud
  make_network(path("net3.net"), 3, 5);
  VecArray fewer(points.begin(), points.begin() + 1000),
      fewer_n(normals.begin(), normals.begin() + 1000);
  save_cloud(path("fewer.ply"), fewer, fewer_n);
  VecArray other = points;  // another cloud of as many points
  for (auto& p : other) p *= 1.25f;
  save_cloud(path("other.ply"), other, normals);
  struct Case {
    std::string args, why;
  };
  // Each run replaces cloud.gls, so each case meets the cache of the one before: first cloud.ply
  // with 4 scales, then other.ply with 4 scales, then cloud.ply with 3 scales and 1500 points.
  // Reordering them changes the expected reasons.
  const Case cases[] = {
      {"other.ply -o x --network net.net --descriptors cloud.gls",
       "another cloud of the same 1500 points"},
      {"cloud.ply -o x --network net3.net --descriptors cloud.gls",
       "4 scales, the network wants 3"},
      {"fewer.ply -o x --network net3.net --descriptors cloud.gls", "1500 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("not reused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  // The cache now describes the last run, fewer.ply with net3.net, which shows that a rejected
  // cache is replaced and not just skipped.
  ASSERT_EQ(orla::Network::read_gls_file_header(cache, h), orla::Network::GlsHeaderStatus::ok);
  EXPECT_EQ(h.nb_scales, 3);
  EXPECT_EQ(h.nb_points, 1000);

  // a damaged cache is recomputed; a file that is no descriptor file is left alone
  spit(cache, slurp(cache).substr(0, 12));
  r = run("fewer.ply -o x --network net3.net --descriptors cloud.gls");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("not reused"), std::string::npos) << r.err;
  spit(path("notes.txt"), "my notes\n");
  r = run("fewer.ply -o x --network net3.net --descriptors notes.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("notes.txt"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(path("notes.txt")), "my notes\n");
}

// Uses a network with three classes so that scores, colours and legend are tested beyond the
// two-class case.
TEST_F(Classify, OptionalOutputs) {
  make_network(path("net3c.net"), 4, 3, 3);
  const Result r = run("cloud.ply -o out --network net3c.net --scores --png --ascii -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;  // -q
  const std::vector<int> classes = read_classes(path("out.txt"));
  ASSERT_EQ(classes.size(), points.size());
  // scores: three float32 per point whose largest is the class
  const std::string cbn = slurp(path("out.cbn"));
  // One row of three 4-byte floats per point, with no header: 12 bytes each, 18000 for 1500
  // points. This is why point i starts at byte 12 * i.
  ASSERT_EQ(cbn.size(), points.size() * 3 * 4);
  for (std::size_t i = 0; i < points.size(); ++i) {
    float s[3];
    std::memcpy(s, cbn.data() + 12 * i, 12);
    // Uses the library's own argmax, so equal scores are resolved by the same rule as in the class
    // file.
    EXPECT_EQ(classes[i], Networkhandler::argmax(s[0], s[1], s[2]));
    EXPECT_NEAR(s[0] + s[1] + s[2], 1.f, 1e-4f);  // softmax
  }
  // The picture in the common style: three views, caption, legend of the three classes.
  render::Image png;
  std::string error;
  ASSERT_TRUE(render::read_png(path("out.png"), png, &error)) << error;
  EXPECT_GE(png.width, 3 * 480 + 2 * render::Style::margin);
  int red = 0, yellow = 0;
  // Looks only at the bottom strip, three legend heights tall, for the pure colours red and
  // yellow. White cannot be tested this way, since it may equally be background.
  for (int y = png.height - 3 * render::Style::legend_px; y < png.height; ++y)
    for (int x = 0; x < png.width; ++x) {
      const std::uint8_t* p = png.pixel(x, y);
      red += p[0] == 255 && p[1] == 0 && p[2] == 0;
      yellow += p[0] == 255 && p[1] == 255 && p[2] == 0;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(yellow, 20);
  EXPECT_NE(slurp(path("out.ply")).find("format ascii 1.0"), std::string::npos);
  // nothing but the results is left in the folder
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Points with a NaN or infinite coordinate refuse the cloud by default; --non-finite drop
// classifies the others as if they were not there and keeps a row for each in every result
// file: class 0, zero scores, the point as it was in the coloured cloud.
TEST_F(Classify, NonFinitePointsAreRefusedOrDropped) {
  // Reference run on the cloud without the bad points; the kept points must reproduce its classes
  // and score bytes exactly.
  ASSERT_EQ(run("cloud.ply -o plain --network net.net --scores").status, 0);
  const std::vector<int> plain = read_classes(path("plain.txt"));
  const std::string plain_scores = slurp(path("plain.cbn"));
  // Positions in the finished cloud. Inserting at 17 first and at 900 second makes both numbers
  // final; the other order would push the second point to 901.
  const std::vector<std::size_t> at = {17, 900};
  VecArray pts = points, nrm = normals;
  pts.insert(pts.begin() + 17, Eigen::Vector3f(NAN, 0, 0));
  nrm.insert(nrm.begin() + 17, Eigen::Vector3f(0, 0, 1));
  pts.insert(pts.begin() + 900, Eigen::Vector3f(1, INFINITY, 0));
  // A zero normal on a point that will be dropped: it must neither cause a refusal nor be changed
  // in the output.
  nrm.insert(nrm.begin() + 900, Eigen::Vector3f(0, 0, 0));
  save_cloud(path("holes.ply"), pts, nrm);
  const std::size_t n = pts.size();

  Result r = run("holes.ply -o out --network net.net");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holes.ply: point 17 has a non-finite coordinate"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("out.txt")));

  // Both PLY formats are tried because NaN and infinity must also survive being written as text
  // and read back.
  for (const char* format : {"", " --ascii"}) {
    SCOPED_TRACE(format);
    r = run(std::string("holes.ply -o out --network net.net --non-finite drop --scores --png") +
            format);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("holes.ply: dropped 2 points with non-finite coordinates (first: point "
                         "17)"),
              std::string::npos)
        << r.err;
    const std::vector<int> classes = read_classes(path("out.txt"));
    const std::string scores = slurp(path("out.cbn"));
    ASSERT_EQ(classes.size(), n);
    ASSERT_EQ(scores.size(), n * 2 * 4);
    orla::geometry::FullGeometry<float, 3> g;
    ASSERT_TRUE(orla::geometry::PLY::load(path("out.ply"), g, false, false));
    ASSERT_EQ(g.size(), int(n));
    // d counts the dropped points passed so far, so i - d is the row in the plain run: row 18
    // matches plain row 17, and row 901 matches plain row 899.
    for (std::size_t i = 0, d = 0; i < n; ++i) {
      if (d < at.size() && at[d] == i) {
        ++d;
        EXPECT_EQ(classes[i], 0) << i;
        // Two 4-byte scores per point, so 8 zero bytes mean that both scores are 0.
        EXPECT_EQ(scores.substr(8 * i, 8), std::string(8, '\0')) << i;
        EXPECT_EQ(g.normal(int(i)), nrm[i]) << i;  // a zero normal of a dropped point is kept
        continue;
      }
      const std::size_t from = i - d;
      ASSERT_EQ(classes[i], plain[from]) << i;
      ASSERT_EQ(scores.substr(8 * i, 8), plain_scores.substr(8 * from, 8)) << i;
      ASSERT_EQ(g.vertex(int(i)), pts[i]) << i;
    }
    // NaN is unequal even to itself, so the comparison used for the other points cannot work here.
    EXPECT_TRUE(std::isnan(g.vertex(17).x()));
    EXPECT_EQ(g.vertex(900).y(), INFINITY);
    render::Image png;
    std::string error;
    EXPECT_TRUE(render::read_png(path("out.png"), png, &error)) << error;
  }
}

// stderr goes to a file in these runs, so progress must come as plain lines, without the escape
// sequences that redraw a line on a terminal.
TEST_F(Classify, ProgressLinesWithoutTerminal) {
  Result r = run("cloud.ply -o out --network net.net --verbose");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ORLA - "), std::string::npos);  // the library's log lines, on request
  r = run("cloud.ply -o out --network net.net");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"reading cloud: done in", "classifying: 100 %", "writing results: done"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.err.find("\033["), std::string::npos);
}

// One broken input per case. Each must end with status 1 and a message that names the culprit, and
// must leave the results of an earlier run as they were.
TEST_F(Classify, WorkErrorsNameTheFileAndLeaveOldResults) {
  spit(path("text.ply"), "hello\n");
  spit(path("novertex.ply"),
       "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int "
       "vertex_indices\nend_header\n");
  spit(path("nopos.ply"),
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float a\nend_header\n1\n2\n");
  spit(path("empty.ply"),
       "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty "
       "float z\nend_header\n");
  spit(path("nan.ply"),
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty "
       "float z\nend_header\n0 0 0\nnan 1 1\n");
  // The second point has a normal of length 0, which has no direction. The matching case passes
  // --normals keep, so the normal cannot be replaced by an estimate.
  spit(path("zeronormal.ply"),
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty "
       "float z\nproperty float nx\nproperty float ny\nproperty float nz\nend_header\n0 0 0 0 0 "
       "1\n1 1 1 0 0 0\n");
  {
    // The header still promises 1500 points while half of the bytes are gone.
    const std::string full = slurp(path("cloud.ply"));
    spit(path("truncated.ply"), full.substr(0, full.size() / 2));
  }
  // The header promises 4 000 000 000 points of 12 bytes, 48 GB, and no data follows. The program
  // has to report this rather than fail while reserving memory.
  spit(path("huge.ply"),
       "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float "
       "x\nproperty float y\nproperty float z\nend_header\n");
  fs::create_directories(path("folder.ply"));
  spit(path("part.stl"), "solid part\nendsolid part\n");
  make_network(path("wrong.net"), 5, 2);  // fine by itself
  {
    Networkhandler h;  // 24 rows of descriptors, a first layer that takes 7 per block
    h.params = Networkhandler::Parameters(4, 0.1f, {0, 1, 2, 3, 4, 5});
    // 24 rows cannot be cut into blocks of 7. The file itself is written without complaint, so the
    // conflict shows up only when the program checks the network against its descriptors.
    ASSERT_TRUE(h.consructnet({{7, 8, 1, 1}, {8, 2, 2, 0}}));
    ASSERT_TRUE(h.write_net_binary(path("misfit.net")));
  }
  make_network(path("textnet.net"), 4, 2, 2, true);
  // The length is given because the bytes include a zero, at which a plain C string would end.
  spit(path("garbage.net"), std::string("\xf3\x15\x12\x3b\x01\x00", 6));
  // Stands for an earlier run's output under the base name "out"; each case checks that it still
  // reads the same.
  spit(path("out.txt"), "old results\n");

  struct Case {
    std::string args, named;
  };
  const Case cases[] = {
      {"missing.ply -o out --network net.net", "missing.ply"},
      {"text.ply -o out --network net.net", "text.ply"},
      {"novertex.ply -o out --network net.net", "no vertex element"},
      {"nopos.ply -o out --network net.net", "no x, y, z"},
      {"empty.ply -o out --network net.net", "no points"},
      {"nan.ply -o out --network net.net", "nan.ply: point 1"},
      {"zeronormal.ply -o out --network net.net --normals keep",
       "zeronormal.ply: normal of point 1"},
      {"truncated.ply -o out --network net.net", "truncated.ply"},
      {"part.stl -o out --network net.net",
       "part.stl: not a PLY file: the first line is not "
       "'ply' (a mesh is classified through a sampling of "
       "its surface: orla-synth mesh part.stl OUT"},
      {"huge.ply -o out --network net.net", "huge.ply"},
      {"folder.ply -o out --network net.net", "folder.ply"},
      {"cloud.ply -o out --network nonet.net", "nonet.net"},
      {"cloud.ply -o out --network misfit.net", "misfit.net does not accept"},
      {"cloud.ply -o out --network textnet.net", "textnet.net"},
      {"cloud.ply -o out --network garbage.net", "garbage.net"},
      {"cloud.ply -o nodir/out --network net.net", "nodir"},
      {"cloud.ply -o out --network net.net --descriptors nodir/c.gls", "nodir/c.gls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    // The failure must not come after a completed classification.
    EXPECT_EQ(r.err.find("classifying: done"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("out.txt")), "old results\n");
  }
}

// Text networks carry no descriptor parameters, so the command line supplies them. The cases above
// show that one without them is refused, and a wrong scale count is refused here.
TEST_F(Classify, TextNetworksTakeTheirParametersFromTheCommandLine) {
  make_network(path("textnet.net"), 4, 11, 2, true);
  Result r = run("cloud.ply -o out --network textnet --scales 4 --max-scale 0.1 --features 0-5");
  ASSERT_EQ(r.status, 0) << r.err;
  // the text format rounds the weights to 6 digits: nearly all classes agree
  const std::vector<int> text = read_classes(path("out.txt"));
  // The reference uses net.net, built with the same arguments as the text network, so the two
  // differ only by the rounding of the text format.
  const std::vector<int> binary = handler_classes(path("cloud.ply"));
  ASSERT_EQ(text.size(), binary.size());
  long same = 0;
  for (std::size_t i = 0; i < text.size(); ++i) same += text[i] == binary[i];
  EXPECT_GE(same, long(text.size()) * 99 / 100);
  r = run("cloud.ply -o out --network textnet --scales 3 --max-scale 0.1 --features 0-5");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not accept"), std::string::npos) << r.err;

  // the old pair STEM.strt + STEM.net, named by either file or the stem
  {
    // Writes the older two-file form by hand: the .strt file has a header line and one line per
    // layer with its activation and flag, and the .net file has the weights and bias of each
    // layer. The block ends before the runs below, which closes both files.
    Networkhandler h;
    ASSERT_TRUE(h.load_net(path("net")));
    std::ofstream strt(path("old.strt")), net(path("old.net"));
    strt << "header\n";
    // Nine significant digits bring a 32-bit float back exactly, so these runs must equal the
    // binary network's classes, not just come close.
    net.precision(9);
    for (const auto& layer : h.layers) {
      strt << layer->activation_type << " " << (layer->devided ? 1 : 0) << "\n";
      net << "w\n" << layer->out_size << " " << layer->in_size << "\n";
      for (int i = 0; i < layer->out_size; ++i) {
        for (int j = 0; j < layer->in_size; ++j) net << layer->weights(i, j) << " ";
        net << "\n";
      }
      net << "b\n-\n";
      for (int i = 0; i < layer->out_size; ++i) net << layer->bias(i) << "\n";
    }
  }
  for (const char* name : {"old", "old.strt", "old.net"}) {
    SCOPED_TRACE(name);
    r = run("cloud.ply -o old --network " + std::string(name) +
            " --scales 4 --max-scale 0.1 --features 0,1,2,3,4,5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_classes(path("old.txt")), binary);
  }
}

// Mistakes in the command line must be found before any work and give status 2, distinct from
// status 1 for files that fail.
TEST_F(Classify, UsageErrorsExitWithStatus2) {
  // Besides bad or missing values, the list holds options that exclude each other and outputs that
  // would overwrite a file in use: "-o cloud" would write cloud.ply, the input itself, and
  // ./sub/../cloud is the same place spelled differently.
  const std::string cases[] = {
      "",
      "cloud.ply",
      "cloud.ply -o",
      "cloud.ply bare.ply -o out",
      "cloud.ply -o out --bogus",
      "cloud.ply -o out --normals maybe",
      "cloud.ply -o out --non-finite skip",
      "cloud.ply -o out --non-finite",
      "cloud.ply -o out --denoise maybe",
      "cloud.ply -o out --memory lots",
      "cloud.ply -o out --memory 0",
      "cloud.ply -o out --slices 0",
      "cloud.ply -o out --slices two",
      "cloud.ply -o out --slices 2 --memory 1G",
      "cloud.ply -o out --threads 0",
      "cloud.ply -o out --threshold 1",
      "cloud.ply -o out --threshold 0",
      "cloud.ply -o out --threshold high",
      "cloud.ply -o out --features 1-x",
      "cloud.ply -o out --max-scale -1",
      "cloud.ply -o out --scores=yes",
      "cloud.ply -o out --network net.net --scales 4",
      "cloud.ply -o cloud --network net.net",
      "cloud.ply -o ./sub/../cloud --network net.net",
      "cloud.ply -o out --network net.net --descriptors cloud.ply",
      "cloud.ply -o out --network net.net --descriptors out.txt",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("orla-classify: "), std::string::npos) << r.err;
    // No earlier result exists in this test, so the presence of out.txt would mean that the
    // program had started writing.
    EXPECT_FALSE(fs::exists(path("out.txt")));
  }
}

// Several clouds (on the command line and in a list file) in one run, into an output folder:
// each gets the classes of a run of its own; a cloud that fails is named, the others are
// classified and the exit status is 1.
TEST_F(Classify, SeveralCloudsInOneRun) {
  // Single runs give the reference files. The comparisons below are on whole files, so the
  // combined run must match them byte for byte.
  ASSERT_EQ(run("cloud.ply -o one --network net.net -q").status, 0);
  ASSERT_EQ(run("bare.ply -o two --network net.net -q").status, 0);
  // The trailing slash marks the output as a folder, which the program creates itself; each
  // cloud's results take its own name inside it.
  Result r = run("cloud.ply bare.ply -o res/ --network net.net -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("res/cloud.txt")), slurp(path("one.txt")));
  EXPECT_EQ(slurp(path("res/bare.txt")), slurp(path("two.txt")));
  EXPECT_TRUE(fs::exists(path("res/bare.ply")));

  // The list includes a comment and an empty line, both of which must be skipped.
  spit(path("list.txt"), "# two clouds\ncloud.ply\n\nbare.ply\n");
  r = run("--list list.txt -o res2 --network net.net -q");  // an existing folder: no "/" needed
  EXPECT_EQ(r.status, 2) << r.err;                          // res2 does not exist yet
  fs::create_directories(path("res2"));
  r = run("--list list.txt -o res2 --network net.net -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("res2/bare.txt")), slurp(path("two.txt")));

  // The missing cloud stands in the middle, so the results of the last one show that the run went
  // on after the failure.
  r = run("cloud.ply missing.ply bare.ply -o res3/ --network net.net");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.ply"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 3 clouds failed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(path("res3/cloud.txt")));
  EXPECT_TRUE(fs::exists(path("res3/bare.txt")));

  // Four usage errors: two clouds for one base name, two inputs that would both write res4/cloud,
  // one descriptor file for two clouds, and a list that does not exist.
  for (const char* bad :
       {"cloud.ply bare.ply -o out", "cloud.ply x/../cloud.ply -o res4/",
        "cloud.ply bare.ply -o res5/ --descriptors c.gls", "--list nolist.txt -o res6/"}) {
    r = run(std::string(bad) + " --network net.net");
    EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
  }
}

// The command-line convention: "-o NAME.ply" is the base NAME, outputs are checked before the
// work, and a result file of an earlier run that this run does not write is named.
TEST_F(Classify, OutputBasesAndStaleResults) {
  Result r = run("cloud.ply -o scan.ply --network net.net -q --png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("scan.txt")));
  EXPECT_TRUE(fs::exists(path("scan.png")));
  EXPECT_FALSE(fs::exists(path("scan.ply.txt")));
  // This run reuses the base without --png, so scan.png no longer belongs to the other results.
  // The notice appears even with -q.
  r = run("cloud.ply -o scan --network net.net -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("scan.png is from an earlier run"), std::string::npos) << r.err;
  // Nothing can be created under /proc, whatever the user's rights, so the unwritable output must
  // be reported before classification starts.
  r = run("cloud.ply -o /proc/no/out --network net.net");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/proc/no/out"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("classifying"), std::string::npos) << r.err;
}

TEST_F(Classify, HelpDocumentsEveryOption) {
  const Result r = run("--help");
  ASSERT_EQ(r.status, 0);
  for (const char* option :
       {"-o",        "--network",     "--normals", "--non-finite", "--denoise",  "--memory",
        "--slices",  "--descriptors", "--scores",  "--png",        "--ascii",    "--threads",
        "-q",        "--verbose",     "--scales",  "--max-scale",  "--features", "--help",
        "--version", "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // what each shipped network is for, one paragraph each after its short name
  const std::size_t shipped = r.out.find("Shipped networks");
  // The names below are searched from this position on, so mentioning a network elsewhere in the
  // help does not count.
  ASSERT_NE(shipped, std::string::npos);
  for (const char* network :
       {"default   VORLAK_binary.net", "2c        vorlak_2c_binary.net",
        "abc       vorlak_abc_binary.net", "users     vorlak_users_ensemble.net",
        "users-fast vorlak_users_faceted.net", "users-cad vorlak_users_spacing.net"})
    EXPECT_NE(r.out.find(network, shipped), std::string::npos) << network;
  const Result v = run("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("orla-classify ", 0), 0u) << v.out;
}

TEST_F(Classify, TheBuiltProgramFindsTheRepositorysNetworks) {
  // The networks lie two levels above the test data, in the source tree. Without them the test is
  // skipped, not failed.
  const fs::path shipped = fs::path(ORLA_TEST_DATA_DIR) / ".." / ".." / "Networks";
  if (!fs::exists(shipped / "VORLAK_binary.net")) GTEST_SKIP() << "no shipped networks yet";
  for (const char* name : {"default", "2c", "abc", "users", "users-fast", "users-cad"}) {
    SCOPED_TRACE(name);
    const Result r = run("cloud.ply -o shipped -q --network " + std::string(name));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_classes(path("shipped.txt")).size(), points.size());
  }
}

TEST_F(Classify, ShippedNetworksAreFoundBesideTheProgram) {
  // a copy of the program in an installed layout, away from the build tree
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix / "bin" / "Networks");
  fs::create_directories(prefix / "share" / "orla" / "Networks");
  const fs::path program = prefix / "bin" / "orla-classify";
  // Copying the file also carries over its permissions, so the copy can be run.
  fs::copy_file(kProgram, program);
  // The same test network goes into both folder layouts under two shipped names. Equal classes for
  // a and b, equal also to the library's with net.net, show that these copies were used and not
  // the repository's networks.
  fs::copy_file(path("net.net"), prefix / "bin" / "Networks" / "VORLAK_binary.net");
  fs::copy_file(path("net.net"), prefix / "share" / "orla" / "Networks" / "vorlak_2c_binary.net");

  Result r = run("cloud.ply -o a --network default", program.string());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("cloud.ply -o b --network 2c", program.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_classes(path("a.txt")), read_classes(path("b.txt")));
  EXPECT_EQ(read_classes(path("a.txt")), handler_classes(path("cloud.ply")));

  // not beside the copy: looked for in every place, named in the message (a build that knows its
  // source tree may still find the repository's own network as a last resort)
  r = run("cloud.ply -o c --network abc", program.string());
  if (r.status == 0 &&
      fs::exists(fs::path(ORLA_TEST_DATA_DIR) / ".." / ".." / "Networks" / "vorlak_abc_binary.net"))
    return;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vorlak_abc_binary.net"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((prefix / "bin" / "Networks").string()), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Every PLY file of the reader's fixtures: the program classifies what the reader loads as a
// cloud of finite points, and refuses the rest with status 1 naming the file.
TEST_F(Classify, EveryReadableFixtureIsClassified) {
  const fs::path fixtures = fs::path(ORLA_TEST_DATA_DIR) / "ply";
  int classified = 0, refused = 0, meshes = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".ply") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // The expectation comes from the library's own loader: readable means that it loads without an
    // exception, has points and has finite coordinates throughout. One bad point is enough to
    // expect a refusal, as --non-finite is not given.
    bool readable = false;
    int n = 0;
    try {
      orla::geometry::FullGeometry<float, 3> g;
      readable = orla::geometry::PLY::load(entry.path(), g, false, false) && g.size() > 0;
      n = g.size();
      for (int i = 0; i < n; ++i) readable = readable && g.vertex(i).allFinite();
    } catch (const std::exception&) {
      readable = false;
    }
    // The fixtures share one base name, so an old fix.txt could otherwise pass for the result of
    // this one.
    fs::remove(path("fix.txt"));
    const Result r = run(quote(entry.path().string()) + " -o fix --network net.net -q");
    if (readable) {
      ++classified;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_classes(path("fix.txt")).size(), std::size_t(n));
      // a mesh is said to be one: its vertices are classified, not its surface
      const std::string text = slurp(entry.path().string());
      const std::size_t face = text.find("element face ");
      // 13 is the length of "element face ", so atol reads the count after it and stops at the
      // line end. A header with 0 faces counts as a cloud, not a mesh.
      const bool mesh = face != std::string::npos && std::atol(text.c_str() + face + 13) > 0;
      EXPECT_EQ(r.err.find(": a mesh of ") != std::string::npos, mesh) << r.err;
      if (mesh) ++meshes;
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
  }
  // These counts keep the test from passing on an empty folder, or with a loader that refuses or
  // accepts everything.
  EXPECT_GT(classified, 20);
  EXPECT_GT(refused, 0);
  EXPECT_GT(meshes, 0);
}

}  // namespace
