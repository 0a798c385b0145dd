// PLY::load with options: positions in double, an offset or the centre subtracted before the
// positions become float, a check of the header before the data, pipes and FIFOs, and the same
// geometry as the plain load in every other respect.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/Geometry.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"

namespace fs = std::filesystem;
namespace PLY = orla::geometry::PLY;
using orla::Geometry;
using Vec3 = Eigen::Vector3f;
using Vec3d = Eigen::Vector3d;

namespace {

// PLY::load with LoadOptions is checked against two references: the plain load of the same file,
// and the exact doubles from which the file was written. bigCoordinates builds a cloud whose
// coordinates are too large for float to keep their detail, positionsOf gives its doubles, and
// expectSameGeometry compares two results including their index arrays. The other tests cover
// refused values, the order of errors, the header callback, and input that cannot be rewound or
// does not end. Generated files go to a directory that the fixture creates before and removes
// after each test.
const fs::path kPly = fs::path(ORLA_TEST_DATA_DIR) / "ply";

class PlyInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // If a load stops reading early, a write to the closed pipe then returns an error, which ends
    // the feeding loop, instead of killing the test process. The setting holds for the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("orla_ply_input_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so cleaning up cannot
    // fail a test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// A georeferenced-like cloud: double coordinates near (5e6, 4e6, 100), normals, colours.
plyio::PLYData bigCoordinates(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-20, 20);
  std::vector<double> x(n), y(n), z(n);
  std::vector<float> nx(n), ny(n), nz(n);
  std::vector<std::uint8_t> red(n), green(n), blue(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Near 5e6 neighbouring floats are 0.5 apart and near 4e6 0.25, so rounding these values moves
    // the points visibly against a cloud only 40 wide.
    x[i] = 5e6 + u(random);
    y[i] = 4e6 + u(random);
    z[i] = 100 + u(random) / 10;
    nx[i] = 0.0f;
    ny[i] = 0.6f;
    nz[i] = 0.8f;
    // The casts wrap modulo 256: row 100 gets 100, 200 and 300 - 256 = 44.
    red[i] = static_cast<std::uint8_t>(i);
    green[i] = static_cast<std::uint8_t>(2 * i);
    blue[i] = static_cast<std::uint8_t>(3 * i);
  }
  plyio::PLYData ply;
  ply.addElement("vertex", n);
  plyio::Element& v = ply.getElement("vertex");
  v.addProperty("x", x);
  v.addProperty("y", y);
  v.addProperty("z", z);
  v.addProperty("nx", nx);
  v.addProperty("ny", ny);
  v.addProperty("nz", nz);
  v.addProperty("red", red);
  v.addProperty("green", green);
  v.addProperty("blue", blue);
  // An element after the vertices, so the loader also has to get past data it does not turn into
  // points. The indices need n to be at least 3.
  ply.addElement("face", 1);
  ply.getElement("face").addListProperty<int>("vertex_indices", {{0, 1, 2}});
  return ply;
}

// Reads the doubles from the data in memory, not from a file, so they can serve as the reference
// for what a load returns.
std::vector<Vec3d> positionsOf(const plyio::PLYData& ply) {
  const plyio::Element& v = ply.getElement("vertex");
  const auto x = v.getProperty<double>("x"), y = v.getProperty<double>("y"),
             z = v.getProperty<double>("z");
  std::vector<Vec3d> out;
  for (std::size_t i = 0; i < x.size(); ++i) out.emplace_back(x[i], y[i], z[i]);
  return out;
}

void expectSameGeometry(const Geometry& a, const Geometry& b) {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.points_data(), b.points_data());
  EXPECT_EQ(a.normals_data(), b.normals_data());
  EXPECT_EQ(a.colors_data(), b.colors_data());
  EXPECT_EQ(a.ref_index_data(), b.ref_index_data());
  EXPECT_EQ(a.swp_index_data(), b.swp_index_data());
}

}  // namespace

TEST_F(PlyInput, DoublePositionsOffsetAndCentre) {
  const plyio::PLYData ply = bigCoordinates(5000, 3);
  const std::vector<Vec3d> exact = positionsOf(ply);
  // The doubles must come back bit for bit from all three formats, so the ASCII writer needs
  // enough digits for a double too.
  for (plyio::DataFormat format :
       {plyio::DataFormat::ASCII, plyio::DataFormat::Binary, plyio::DataFormat::BinaryBigEndian}) {
    SCOPED_TRACE(plyio::formatName(format));
    const fs::path file = dir_ / "big.ply";
    ply.write(file.string(), format);

    // Plain load: the positions rounded to float, as always.
    Geometry plain;
    ASSERT_TRUE(PLY::load(file, plain, false, false));
    ASSERT_EQ(plain.size(), 5000);
    for (int i = 0; i < 5000; i += 499) {
      EXPECT_EQ(plain.point(i), exact[i].cast<float>());
    }

    // The same with the positions in double: the geometry is unchanged.
    std::vector<Vec3d> positions;
    PLY::LoadOptions options;
    options.verbose = false;
    // The options hold a pointer to the caller's vector, which therefore has to outlive each load
    // that uses them.
    options.positions = &positions;
    Geometry wide;
    PLY::LoadInfo info;
    ASSERT_TRUE(PLY::load(file, wide, options, &info));
    expectSameGeometry(plain, wide);
    EXPECT_EQ(positions, exact);
    EXPECT_EQ(info.position_type, plyio::Type::Float64);
    EXPECT_EQ(info.format, format);
    EXPECT_EQ(info.offset, Vec3d::Zero());

    // An offset is subtracted in double, then the result is rounded once.
    options.offset = Vec3d(5e6, 4e6, 100);
    Geometry shifted;
    ASSERT_TRUE(PLY::load(file, shifted, options, &info));
    EXPECT_EQ(info.offset, options.offset);
    // The vector still holds the coordinates of the file, without the offset. It was filled by the
    // previous load, so this also shows that a load replaces its contents and does not append.
    EXPECT_EQ(positions, exact);
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(shifted.point(i), (exact[i] - options.offset).cast<float>()) << i;
    }
    EXPECT_EQ(shifted.normals_data(), plain.normals_data());
    EXPECT_EQ(shifted.colors_data(), plain.colors_data());

    // Centring: the offset is the centre of the bounding box, in double.
    PLY::LoadOptions centre;
    centre.verbose = false;
    centre.centre = true;
    Geometry centred;
    ASSERT_TRUE(PLY::load(file, centred, centre, &info));
    // The box starts empty and grows over the exact doubles. Its centre is compared without
    // tolerance, so the load has to find the centre from the doubles and not from rounded floats.
    Eigen::AlignedBox3d box;
    for (const Vec3d& p : exact) box.extend(p);
    EXPECT_EQ(info.offset, box.center());
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(centred.point(i), (exact[i] - box.center()).cast<float>()) << i;
    }
    // Centred in double, the neighbourhoods keep their shape; rounded first, they do not.
    const float d_centred = (centred.point(1) - centred.point(0)).norm();
    const double d_exact = (exact[1] - exact[0]).norm();
    // Centred coordinates stay within about 20, where floats are some 2e-6 apart, so 1e-5 is
    // enough. Rounding at 5e6 could move a coordinate by up to 0.25.
    EXPECT_NEAR(d_centred, d_exact, 1e-5 * d_exact + 1e-5);
  }
}

TEST_F(PlyInput, FloatFilesGiveTheirValuesWidened) {
  std::vector<Vec3d> positions;
  PLY::LoadOptions options;
  options.verbose = false;
  options.positions = &positions;
  Geometry g, plain;
  PLY::LoadInfo info;
  ASSERT_TRUE(PLY::load(kPly / "three_cube96_custom_binbe.ply", g, options, &info));
  ASSERT_TRUE(PLY::load(kPly / "three_cube96_custom_binbe.ply", plain, false, false));
  expectSameGeometry(g, plain);
  EXPECT_EQ(info.position_type, plyio::Type::Float32);
  ASSERT_EQ(positions.size(), 96u);
  // Widening a float to double loses nothing, so casting back must give the same float.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(positions[i].cast<float>(), plain.point(i));

  // The CloudCompare file with double coordinates near 4e6.
  ASSERT_TRUE(PLY::load(kPly / "cc_bigcoords_binle.ply", g, options, &info));
  EXPECT_EQ(info.position_type, plyio::Type::Float64);
  EXPECT_EQ(positions.front(), Vec3d(500001.0, 3999999.25, 99.25));
  EXPECT_EQ(positions.back(), Vec3d(500000.75, 4000000.75, 99.0));
}

TEST_F(PlyInput, EveryFixtureLoadsAsBeforeWithOptions) {
  // Loading through the options (double positions requested) changes nothing of the geometry.
  std::size_t compared = 0;
  // Walks the whole directory, so a new fixture is covered without a change here. Malformed files
  // take part as well: both loads must then fail with the same text.
  for (const auto& entry : fs::directory_iterator(kPly)) {
    if (entry.path().extension() != ".ply") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Geometry plain, wide;
    bool plainOk = false, wideOk = false;
    std::string plainError, wideError;
    try {
      plainOk = PLY::load(entry.path(), plain, false, false);
    } catch (const plyio::Error& e) {
      plainError = e.what();
    }
    std::vector<Vec3d> positions;
    PLY::LoadOptions options;
    options.verbose = false;
    options.positions = &positions;
    try {
      wideOk = PLY::load(entry.path(), wide, options);
    } catch (const plyio::Error& e) {
      wideError = e.what();
    }
    EXPECT_EQ(plainOk, wideOk);
    // Both strings are empty when neither load threw.
    EXPECT_EQ(plainError, wideError);
    if (plainOk) {
      expectSameGeometry(plain, wide);
      EXPECT_EQ(positions.size(), std::size_t(plain.size()));
      ++compared;
    }
  }
  // Guards against a pass in which hardly any file was loaded and compared.
  EXPECT_GT(compared, 50u);
}

TEST_F(PlyInput, OffsetThatLeavesTheFloatRangeIsAnError) {
  plyio::PLYData ply;
  ply.addElement("vertex", 2);
  ply.getElement("vertex").addProperty<double>("x", {1, 2});
  ply.getElement("vertex").addProperty<double>("y", {1, 2});
  ply.getElement("vertex").addProperty<double>("z", {1, 2});
  const fs::path file = dir_ / "small.ply";
  ply.write(file.string(), plyio::DataFormat::Binary);
  PLY::LoadOptions options;
  options.verbose = false;
  // Only y is affected: 1 - (-1e300) is about 1e300, fine for a double but far above the float
  // limit of about 3.4e38. The message must therefore name 'y' and its first value.
  options.offset = Vec3d(0, -1e300, 0);
  Geometry g;
  try {
    PLY::load(file, g, options);
    ADD_FAILURE();
  } catch (const plyio::ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("property 'y' value 0 (1, double) cannot be represented "
                                         "as float once the offset -1e+300 is subtracted"),
              std::string::npos)
        << e.what();
  }
  // ADD_FAILURE does not leave the test, so this is checked in either case: a failed load leaves
  // no points behind.
  EXPECT_EQ(g.size(), 0);
}

// A value that float cannot hold is reported only once the rest of the file is known to be well
// formed: a broken file is reported as broken, as when the whole file was parsed first.
TEST_F(PlyInput, ErrorsComeInTheOrderOfTheFile) {
  // Both files share this text, with an x of 1e300 in the first row that float cannot hold. They
  // differ only in the face line after it.
  const std::string header =
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
      "property double z\nelement face 1\nproperty list uchar int v\nend_header\n"
      "1e300 0 0\n0 0 0\n";
  const fs::path broken = dir_ / "broken.ply", refused = dir_ / "refused.ply";
  std::ofstream(broken) << header << "3 0 1\n";  // a list item is missing
  std::ofstream(refused) << header << "3 0 1 1\n";
  Geometry g;
  try {
    PLY::load(broken, g, false, false);
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    // The list announces three items and has two. This error comes later in the file than the
    // 1e300, yet it is the one reported.
    EXPECT_NE(std::string(e.what()).find("too few values"), std::string::npos) << e.what();
  }
  try {
    PLY::load(refused, g, false, false);
    ADD_FAILURE();
  } catch (const plyio::ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("property 'x' value 0 (1e+300, double) cannot be "
                                         "represented as float"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(PlyInput, HeaderCheckBeforeAnyData) {
  const fs::path file = dir_ / "cloud.ply";
  bigCoordinates(10, 1).write(file.string(), plyio::DataFormat::Binary);
  PLY::LoadOptions options;
  options.verbose = false;
  bool called = false;
  options.check_header = [&](const plyio::Reader& reader) {
    called = true;
    const plyio::Element* v = reader.findElement("vertex");
    // A failed ASSERT would return from the callback without the throw below, and the EXPECT_THROW
    // outside would then fail too.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->count, 10u);
    EXPECT_TRUE(v->hasProperty("nx"));
    EXPECT_EQ(reader.next(), v);  // nothing read yet
    // The callback refuses a file by throwing; the exception has to reach the caller of load,
    // before any row is read.
    throw std::runtime_error("refused by the caller");
  };
  Geometry g;
  // Filled beforehand, to show that a refusal by the callback still leaves the geometry empty.
  g.push_back(Vec3::Ones(), Vec3::Ones());
  EXPECT_THROW(PLY::load(file, g, options), std::runtime_error);
  EXPECT_TRUE(called);
  EXPECT_EQ(g.size(), 0);
  EXPECT_FALSE(g.properties().has("x"));
}

// Loading from a pipe or a FIFO (size unknown: the arrays grow with the rows) gives the same
// geometry as loading the file.
TEST_F(PlyInput, PipeAndFifoLoadLikeTheFile) {
  const fs::path file = dir_ / "cloud.ply";
  bigCoordinates(20000, 9).write(file.string(), plyio::DataFormat::Binary);
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  Geometry expected;
  ASSERT_TRUE(PLY::load(file, expected, false, false));

  auto feed = [](int fd, std::string data) {
    // The thread owns its copy of the bytes, so it does not depend on the caller's string. It
    // closes the descriptor when done, which is how the reader learns of the end.
    return std::thread([fd, data = std::move(data)] {
      std::size_t at = 0;
      while (at < data.size()) {
        // A row takes 3 * 8 + 3 * 4 + 3 = 39 bytes and 4099 is 105 rows plus 4 bytes, so the
        // writes end at changing places within a row.
        const ssize_t n =
            ::write(fd, data.data() + at, std::min<std::size_t>(4099, data.size() - at));
        if (n <= 0) break;
        at += std::size_t(n);
      }
      ::close(fd);
    });
  };
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The 20000 rows are about 780 000 bytes, more than a pipe usually buffers, so writing has to
    // run beside the load; done first on this thread, it would block.
    std::thread writer = feed(fds[1], bytes.str());
    Geometry g;
    // The result is kept and asserted after the join, because leaving the block with a running
    // thread object would end the program.
    const bool ok = PLY::load("/dev/fd/" + std::to_string(fds[0]), g, false, false);
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(ok);
    expectSameGeometry(expected, g);
  }
  {
    const fs::path fifo = dir_ / "cloud.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone reads, so it needs its own thread while the
    // load opens the other end.
    std::thread opener([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
      if (fd >= 0) feed(fd, bytes.str()).join();
    });
    Geometry g;
    std::vector<Vec3d> positions;
    PLY::LoadOptions options;
    options.verbose = false;
    // The centre is known only after the last row and a FIFO cannot be read twice, so this covers
    // centring in a single pass.
    options.centre = true;
    options.positions = &positions;
    PLY::LoadInfo info;
    const bool ok = PLY::load(fifo, g, options, &info);
    opener.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(g.size(), expected.size());
    EXPECT_EQ(g.normals_data(), expected.normals_data());
    EXPECT_EQ(positions.size(), std::size_t(expected.size()));
    // The points are shifted by the centre and cannot be compared with the plain load; one of them
    // is checked against its double position and the reported offset.
    EXPECT_EQ(g.point(7), (positions[7] - info.offset).cast<float>());
  }
}

TEST_F(PlyInput, DirectoryAndEndlessInput) {
  Geometry g;
  try {
    PLY::load(dir_, g, false, false);
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos) << e.what();
  }
  try {
    // This input never ends and holds no newline, so the load must give up on the first line
    // without waiting for its end.
    PLY::load("/dev/zero", g, false, false);
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    EXPECT_EQ(std::string(e.what()), "/dev/zero: not a PLY file: the first line is not 'ply'");
  }
}
