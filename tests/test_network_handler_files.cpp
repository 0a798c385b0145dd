// Tests of the network files: the three formats written and read back, how load_net chooses a
// format, and damaged or hostile files, which must fail cleanly with the file named and leave
// the handler as it was.
#include "Network/networkhandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using orla::Network::Networkhandler;

namespace {

// Gives a test its own scratch directory and byte-exact file helpers. Tests pass `path("x")` as a
// stem to `load_net`, which adds the extension itself, and `path("x.net")` to the readers and
// writers that take a full file name.
class NetworkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name keeps
    // tests within one process apart. The directory is emptied first, because a leftover `.strt`
    // would switch `load_net` to the old format and extra files would upset the file count in the
    // writer test.
    dir = fs::temp_directory_path() /
          ("orla_net_files_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& leaf) const { return (dir / leaf).string(); }

  // Binary mode keeps the CRLF text and the raw network bytes as given. An existing file is
  // truncated, so the table tests can reuse one name for case after case. On a FIFO, opening the
  // stream waits until something opens the other end for reading, which the special-file test
  // relies on.
  static void write(const std::string& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
};

// A small network of each kind of layer, seeded.
void build(Networkhandler& h) {
  // The seed is set before the layers are built, so their starting weights are repeatable.
  h.set_seed(1234);
  // Each entry is {in, out, activation, devided}. The sizes chain, 4 to 4 and 3 to 3, and the last
  // layer has two outputs, which the tests that set an edge threshold need. A failed assertion
  // leaves only this helper; the calling test goes on.
  ASSERT_TRUE(h.consructnet({{3, 4, 1, 1}, {4, 3, 0, 0}, {3, 2, 2, 0}}));
  h.params = Networkhandler::Parameters(5, 0.125f, {2, 7, 11});
}

// The same network measured against the point spacing (written as version 1.1).
void build_spacing(Networkhandler& h) {
  build(h);
  h.params.max_scale = 8.f;
  h.params.reference = orla::Network::ScaleReference::spacing;
}

// Compares sizes, flags, weights and biases layer by layer. `bit_exact` suits the binary format,
// which stores raw floats; the text format keeps six digits and needs a tolerance. Parameters,
// name and edge threshold are left to the caller.
void expect_same_network(const Networkhandler& a, const Networkhandler& b, bool bit_exact) {
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    const auto& x = *a.layers[i];
    const auto& y = *b.layers[i];
    EXPECT_EQ(x.in_size, y.in_size);
    EXPECT_EQ(x.out_size, y.out_size);
    EXPECT_EQ(x.devided, y.devided);
    EXPECT_EQ(x.activation_type, y.activation_type);
    ASSERT_EQ(x.weights.rows(), y.weights.rows());
    ASSERT_EQ(x.weights.cols(), y.weights.cols());
    ASSERT_EQ(x.bias.rows(), y.bias.rows());
    if (bit_exact) {
      // Comparing bytes is stricter than comparing floats: 0 and -0 are equal as floats but differ
      // here, and a NaN matches only the same bit pattern.
      EXPECT_EQ(std::memcmp(x.weights.data(), y.weights.data(), sizeof(float) * x.weights.size()),
                0);
      EXPECT_EQ(std::memcmp(x.bias.data(), y.bias.data(), sizeof(float) * x.bias.size()), 0);
    } else {
      // Rounding to six significant digits moves a value by up to half a unit of the last digit:
      // near 1 that is 0.000005, hence 5e-6. The bound grows with the magnitude above 1 and stays
      // at 5e-6 below it.
      for (Eigen::Index k = 0; k < x.weights.size(); ++k)
        EXPECT_NEAR(x.weights.data()[k], y.weights.data()[k],
                    5e-6f * std::max(1.f, std::abs(x.weights.data()[k])));
      for (Eigen::Index k = 0; k < x.bias.size(); ++k)
        EXPECT_NEAR(x.bias.data()[k], y.bias.data()[k],
                    5e-6f * std::max(1.f, std::abs(x.bias.data()[k])));
    }
    // The link must lead to the preceding layer of the same handler, not to a layer of the network
    // it was read from or compared with.
    if (i > 0) {
      EXPECT_EQ(b.layers[i]->previous, b.layers[i - 1].get());
    }
  }
}

// The handler after a failed load must be what it was before.
struct Snapshot {
  // Take the snapshot after the last deliberate change to the handler, name and threshold
  // included, since later changes count as damage done by the load.
  explicit Snapshot(const Networkhandler& h)
      : name(h.name), params(h.params), edge_threshold(h.edge_threshold) {
    for (const auto& l : h.layers) {
      pointers.push_back(l.get());
      weights.push_back(l->weights);
    }
  }
  // Checks both addresses and values. The address shows that the layer objects were not replaced,
  // and the copied weights show that they were not overwritten in place or rebuilt at a reused
  // address. Biases are not compared.
  void expect_unchanged(const Networkhandler& h) const {
    EXPECT_EQ(h.name, name);
    EXPECT_TRUE(h.params == params);
    EXPECT_EQ(h.edge_threshold, edge_threshold);
    ASSERT_EQ(h.layers.size(), pointers.size());
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      EXPECT_EQ(h.layers[i].get(), pointers[i]);
      EXPECT_EQ(h.layers[i]->weights, weights[i]);
    }
  }
  std::string name;
  Networkhandler::Parameters params;
  float edge_threshold;
  // Non-owning, and compared only as addresses. They are not dereferenced, since a load that
  // wrongly replaced the layers would leave them dangling.
  std::vector<const orla::Network::Layer<float>*> pointers;
  std::vector<Eigen::MatrixXf> weights;
};

// A damaged binary file `bytes`, written to `file` (STEM.net), is refused with the file and the
// problem named, and the handler (holding a network with an edge threshold) keeps what it had.
void expect_refused(const std::string& file, const std::string& bytes, const std::string& what,
                    const std::string& problem) {
  {
    // The inner scope closes the stream, so the bytes are on file before `load_net` opens it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  Networkhandler h(nullptr);
  build(h);
  // A nonzero threshold makes a wrongly cleared one visible: a load that reset it to 0 before
  // failing would otherwise pass unnoticed.
  h.edge_threshold = 0.3f;
  const Snapshot before(h);
  testing::internal::CaptureStderr();
  // Cutting four characters removes ".net" and leaves the stem that `load_net` expects.
  EXPECT_FALSE(h.load_net(file.substr(0, file.size() - 4))) << what;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(file), std::string::npos) << what << ": " << err;
  EXPECT_NE(err.find(problem), std::string::npos) << what << ": " << err;
  before.expect_unchanged(h);
}

// Appends the value in the machine's own byte order, without padding. Callers name `T` explicitly
// so that the field width follows the file layout and not the type of the literal.
template <typename T>
void put(std::string& s, T v) {
  char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  s.append(raw, sizeof(T));
}

}  // namespace

// Checks the layout by offset first and the reading back second, because a writer and a reader
// sharing the same layout mistake would still round-trip.
TEST_F(NetworkFiles, BinaryRoundTripIsBitExact) {
  Networkhandler a(nullptr);
  build(a);
  const std::string stem = path("net");
  ASSERT_TRUE(a.write_net_binary(stem + ".net"));

  const std::string bytes = read(stem + ".net");
  // header 23 + 3 features, then per layer 13 bytes and the floats
  const std::size_t expected =
      23 + 4 * 3 + (13 + 4 * (4 * 3 + 4)) + (13 + 4 * (3 * 4 + 3)) + (13 + 4 * (2 * 3 + 2));
  // The header with its features takes 23 + 12 = 35 bytes. The layers take 13 + 64, 13 + 60 and 13
  // + 32 bytes, so the file has 35 + 77 + 73 + 45 = 230. The offsets used below and in the damage
  // tables depend on these sizes.
  ASSERT_EQ(bytes.size(), expected);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xF3);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x15);
  EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0x12);
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x3B);
  EXPECT_EQ(bytes[4], 1);
  // Byte 18 is the flag saying that a feature list follows. The two-byte layer count comes next at
  // 19, then the two-byte feature count at 21 and the features from 23 to 34.
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19], 3);  // layer count
  EXPECT_EQ(bytes[21], 3);  // feature count
  // First layer record: divided, activation 1, in 3, out 4, then weight (0, 0) and (0, 1).
  EXPECT_EQ(bytes[35], 1);
  float w00, w01;
  // The record's 13 bytes are one for the divided flag and four each for activation, in and out.
  // The weights therefore start at 35 + 13 = 48, and the next float in the file is at 52.
  std::memcpy(&w00, &bytes[35 + 13], 4);
  std::memcpy(&w01, &bytes[35 + 17], 4);
  EXPECT_EQ(w00, a.layers[0]->weights(0, 0));
  EXPECT_EQ(w01, a.layers[0]->weights(0, 1));  // row-major

  Networkhandler b(nullptr);
  bool differs = false;
  // The header reader compares the file's parameters with those the handler holds. A fresh handler
  // differs; after the load the same call must report no difference.
  EXPECT_TRUE(b.read_net_binary_header(stem + ".net", differs));
  EXPECT_TRUE(differs);
  ASSERT_TRUE(b.load_net(stem));
  EXPECT_EQ(b.name, stem);
  EXPECT_TRUE(b.params == a.params);
  expect_same_network(a, b, true);
  EXPECT_TRUE(b.read_net_binary_header(stem + ".net", differs));
  EXPECT_FALSE(differs);
}

TEST_F(NetworkFiles, BinaryWithoutFeaturesReadsDefaultFeatures) {
  Networkhandler a(nullptr);
  build(a);
  // With no features the flag is 0 and both the feature count and the list are left out, so the
  // header shrinks from 35 to 21 bytes.
  a.params.features.clear();
  ASSERT_TRUE(a.write_net_binary(path("nofeat.net")));
  const std::string bytes = read(path("nofeat.net"));
  EXPECT_EQ(bytes[18], 0);
  EXPECT_EQ(bytes[21], 1);  // the first layer record follows the layer count directly
  Networkhandler b(nullptr);
  ASSERT_TRUE(b.load_net(path("nofeat")));
  EXPECT_EQ(b.params.features, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(b.params.nb_scales, 5);
  expect_same_network(a, b, true);
}

TEST_F(NetworkFiles, TextRoundTripToSixDigitsKeepsParameters) {
  Networkhandler a(nullptr);
  build(a);
  ASSERT_TRUE(a.write_net(path("text.net")));
  // The size line is out, in, activation, so the layer built as {3, 4, 1, 1} starts with "4 3 1".
  // The divided flag is carried by the keyword above it.
  EXPECT_EQ(read(path("text.net")).substr(0, 13), "devided\n4 3 1");
  Networkhandler b(nullptr);
  // Values unlike those in `build` show that the text format carries no parameters: the load must
  // leave the handler's own ones standing.
  b.params = Networkhandler::Parameters(9, 0.5f);
  ASSERT_TRUE(b.load_net(path("text")));
  EXPECT_TRUE(b.params == Networkhandler::Parameters(9, 0.5f));
  expect_same_network(a, b, false);
}

TEST_F(NetworkFiles, OldFormatIsChosenWheneverStrtExists) {
  const std::string stem = path("old");
  // After a heading line, each line holds activation and then the divided flag for one layer. In
  // the `.net`, "w" is followed by rows and columns, "2 3" meaning out 2 and in 3, and one line
  // after "b" is skipped before the biases.
  write(stem + ".strt", "layers\n1 1\n2 0\n");
  write(stem + ".net",
        "w\n2 3\n1 2 3\n4 5 6\nb\nskipped\n0.5\n-0.5\n"
        "w\n1 2\n7 8\nb\nx\n9\n");
  Networkhandler h(nullptr);
  ASSERT_TRUE(h.load_net(stem));
  ASSERT_EQ(h.layers.size(), 2u);
  EXPECT_TRUE(h.layers[0]->devided);
  EXPECT_EQ(h.layers[0]->activation_type, 1);
  EXPECT_EQ(h.layers[0]->in_size, 3);
  EXPECT_EQ(h.layers[0]->out_size, 2);
  EXPECT_EQ(h.layers[0]->weights(1, 2), 6.f);
  EXPECT_EQ(h.layers[0]->bias(1, 0), -0.5f);
  EXPECT_FALSE(h.layers[1]->devided);
  EXPECT_EQ(h.layers[1]->activation_type, 2);
  EXPECT_EQ(h.layers[1]->bias(0, 0), 9.f);
  EXPECT_EQ(h.layers[1]->previous, h.layers[0].get());

  // Even a binary .net beside a .strt is read in the old format (and fails here).
  Networkhandler b(nullptr);
  build(b);
  // The `.strt` from above is still there, so replacing only the `.net` is enough to test that its
  // presence outranks the magic number.
  ASSERT_TRUE(b.write_net_binary(stem + ".net"));
  Networkhandler c(nullptr);
  EXPECT_FALSE(c.load_net(stem));
}

TEST_F(NetworkFiles, TextEdgeCases) {
  // One handler serves all the cases, so each successful load must also replace the layers left by
  // the one before.
  Networkhandler h(nullptr);
  // Shorter than the magic: read as text.
  write(path("short.net"), "\n\n");
  EXPECT_TRUE(h.load_net(path("short")));
  EXPECT_TRUE(h.layers.empty());
  // An empty file is an empty network.
  write(path("empty.net"), "");
  ASSERT_TRUE(h.load_net(path("empty")));
  EXPECT_TRUE(h.layers.empty());
  // A missing "layerend" after the last layer: that layer is not created.
  write(path("nolayerend.net"), "full\n1 2 0\nw\n1 2 \nb\n3\nlayerend\nfull\n1 1 0\nw\n4 \nb\n5\n");
  // The load still succeeds and keeps the first layer; whatever it prints about the dropped one is
  // captured and discarded.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.load_net(path("nolayerend")));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.layers.size(), 1u);
  EXPECT_EQ(h.layers[0]->weights(0, 1), 2.f);
  // Blank lines, CRLF line ends and non-numeric weights (read as 0).
  write(path("crlf.net"), "full\r\n\r\n1 2 1\r\nw\r\n1 abc \r\nb\r\n2\r\nlayerend\r\n");
  ASSERT_TRUE(h.load_net(path("crlf")));
  ASSERT_EQ(h.layers.size(), 1u);
  EXPECT_EQ(h.layers[0]->weights(0, 1), 0.f);
  EXPECT_EQ(h.layers[0]->activation_type, 1);
}

TEST_F(NetworkFiles, MissingFilesFailAndLeaveTheHandler) {
  Networkhandler h(nullptr);
  build(h);
  // A successful load sets the name to the stem, so a distinctive name reveals a failed load that
  // set it too early.
  h.name = "before";
  const Snapshot before(h);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(h.load_net(path("nothing")));
  EXPECT_FALSE(h.read_net_old(path("nothing.strt"), path("nothing.net")));
  EXPECT_FALSE(h.read_net_binary(path("nothing.net")));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The misspelled messages are matched literally, so correcting their spelling in the handler
  // breaks this test.
  EXPECT_NE(out.find("currpt file\n"), std::string::npos);
  EXPECT_NE(out.find("currped file\n"), std::string::npos);
  EXPECT_NE(err.find(path("nothing.net")), std::string::npos);
  before.expect_unchanged(h);
  bool differs = false;
  EXPECT_FALSE(h.read_net_binary_header(path("nothing.net"), differs));

  // Not regular files: a directory and an endless device are refused, not read.
  fs::create_directories(path("adir.net"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(h.load_net(path("adir")));
  // `/dev/zero` has no end, so a reader that tried to take in the whole file before checking its
  // kind would not return.
  EXPECT_FALSE(h.read_net("/dev/zero"));
  EXPECT_FALSE(h.read_net_binary("/dev/zero"));
  EXPECT_FALSE(h.read_net_old("/dev/zero", "/dev/zero"));
  testing::internal::GetCapturedStdout();
  const std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_NE(refused.find("adir.net: is not a regular file"), std::string::npos) << refused;
  before.expect_unchanged(h);
}

// A directory, a device and a FIFO (even one whose writer is ready) are refused by every reader
// at once, named with what they are; none is waited on and the handler keeps its network.
TEST_F(NetworkFiles, SpecialFilesAreRefusedByEveryReaderWithoutWaiting) {
  Networkhandler h(nullptr);
  build(h);
  const Snapshot before(h);
  std::string bytes;
  {
    // The FIFO's writer offers a complete, loadable network. A refusal must then come from the
    // kind of file and not from bad contents.
    Networkhandler g(nullptr);
    build(g);
    ASSERT_TRUE(g.write_net_binary(path("good.net")));
    bytes = read(path("good.net"));
  }
  enum class Kind { Directory, Device, Fifo };
  const struct {
    Kind kind;
    const char* problem;
  } kinds[] = {{Kind::Directory, "is not a regular file (is a directory)"},
               {Kind::Device, "is not a regular file (is a device)"},
               {Kind::Fifo, "is not a regular file (is a pipe)"}};
  // The four entry points are wrapped to take the same full path; `load_net` has the extension cut
  // off. The old reader gets the special file in both of its roles.
  const std::function<bool(const std::string&)> readers[] = {
      [&](const std::string& p) { return h.load_net(p.substr(0, p.size() - 4)); },
      [&](const std::string& p) { return h.read_net(p); },
      [&](const std::string& p) { return h.read_net_binary(p); },
      [&](const std::string& p) { return h.read_net_old(p, p); },
  };
  int n = 0;
  for (const auto& k : kinds) {
    for (const auto& reader : readers) {
      // A fresh name for each of the 3 x 4 combinations, special0 to special11, keeps the
      // directory, link or FIFO of one round out of the next.
      const std::string p = path("special" + std::to_string(n++) + ".net");
      SCOPED_TRACE(p);
      std::thread writer;
      if (k.kind == Kind::Directory) fs::create_directories(p);
      // A symbolic link gives the device a name ending in `.net` without the privileges that
      // creating a device node needs. It also means the link's target has to be examined.
      if (k.kind == Kind::Device) fs::create_symlink("/dev/zero", p);
      if (k.kind == Kind::Fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        // The path is copied into the thread, while `bytes` is shared by reference; that holds
        // because the thread is joined before this round ends.
        writer = std::thread([p, &bytes] { write(p, bytes); });  // waits for a reader
      }
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(reader(p));
      testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find(p + ": " + k.problem), std::string::npos) << err;
      // A reader that refuses the FIFO unopened leaves the writer waiting in its open call, and
      // joining it then would hang. Opening the read end without blocking lets it proceed, and its
      // 230 bytes fit in the pipe's buffer. The descriptor is closed only after the join, since
      // writing to a pipe without a reader raises SIGPIPE.
      if (writer.joinable()) {
        // Released by a reader that takes what it writes.
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        ::close(fd);
      }
      before.expect_unchanged(h);
    }
  }
}

TEST_F(NetworkFiles, WritersReportFailureAndReplaceWholeFiles) {
  Networkhandler h(nullptr);
  build(h);
  // The parent directories do not exist, so both writers must fail and name the path.
  const std::string nowhere = path("no/such/dir/x.net");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(h.write_net(nowhere));
  EXPECT_FALSE(h.write_net_binary(nowhere));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could'nt write network\n"),
            std::string::npos);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(nowhere), std::string::npos);
  // Replacing an existing file leaves no temporary behind.
  write(path("x.net"), "old");
  ASSERT_TRUE(h.write_net_binary(path("x.net")));
  ASSERT_TRUE(h.write_net(path("y.net")));
  // Only x.net and y.net may remain. The count also includes directories, so it would catch a
  // failed write that had created "no".
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(NetworkFiles, HostileBinaryFilesFailCleanly) {
  Networkhandler good(nullptr);
  build(good);
  ASSERT_TRUE(good.write_net_binary(path("good.net")));
  const std::string valid = read(path("good.net"));

  // Header: magic, 3 x int16, int32 scales, float, flag, int16 layers [, int16 F, F x int32]
  auto header = [](std::int16_t layers, std::uint8_t flag, std::int16_t features) {
    std::string s;
    put<std::uint32_t>(s, 0x3B1215F3u);
    put<std::int16_t>(s, 1);
    put<std::int16_t>(s, 0);
    put<std::int16_t>(s, 0);
    put<std::int32_t>(s, 4);
    put<float>(s, 0.1f);
    put<std::uint8_t>(s, flag);
    put<std::int16_t>(s, layers);
    if (flag) {
      put<std::int16_t>(s, features);
      for (int i = 0; i < features && i < 4; ++i) put<std::int32_t>(s, i);
    }
    return s;
  };
  // Writes one undivided layer record with activation 1. `floats` is independent of the sizes, so
  // a record can claim more than it holds; a complete one needs in * out + out floats, which is 2
  // for a 1 x 1 layer.
  auto layer = [](std::int32_t in, std::int32_t out, int floats) {
    std::string s;
    put<std::uint8_t>(s, 0);
    put<std::int32_t>(s, 1);
    put<std::int32_t>(s, in);
    put<std::int32_t>(s, out);
    for (int i = 0; i < floats; ++i) put<float>(s, 0.5f);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;
  };
  // The cuts follow the 230-byte layout: 15 falls inside the float at 14, 27 after the first of
  // three features, 40 five bytes into the first layer record, and 60 after three weights. An
  // empty problem text matches any message, so that case checks only the file name. The huge layer
  // claims 10^10 weights, beyond 32-bit arithmetic, and must be refused from its sizes.
  const Case cases[] = {
      {"magic only", valid.substr(0, 4), "truncated"},
      {"cut in the header", valid.substr(0, 15), "truncated"},
      {"cut in the feature list", valid.substr(0, 27), "feature"},
      {"cut in a layer header", valid.substr(0, 40), "truncated"},
      {"cut in the weights", valid.substr(0, 60), ""},
      {"last byte missing", valid.substr(0, valid.size() - 1), "larger than the file"},
      {"negative layer count", header(-1, 0, 0), "negative"},
      {"negative feature count", header(1, 1, -3), "negative"},
      {"huge feature count", header(1, 1, 30000), "larger than the file"},
      {"negative in_size", header(1, 0, 0) + layer(-2, 2, 0), "positive"},
      {"zero out_size", header(1, 0, 0) + layer(2, 0, 0), "positive"},
      {"huge layer", header(1, 0, 0) + layer(100000, 100000, 4), "larger than the file"},
      {"more layers than records", header(2, 0, 0) + layer(1, 1, 2), "truncated"},
  };
  for (const Case& c : cases) {
    const std::string stem = path("bad");
    write(stem + ".net", c.bytes);
    Networkhandler h(nullptr);
    build(h);
    h.name = "before";
    const Snapshot before(h);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.load_net(stem)) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(stem + ".net"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.what << ": " << err;
    before.expect_unchanged(h);
  }
}

TEST_F(NetworkFiles, HostileTextFilesFailCleanly) {
  struct Case {
    const char* what;
    std::string text;
    const char* problem;
  };
  // Sizes read as out, in, activation. So "1 3 0" needs three numbers in its weight row, and "2 1
  // 0" needs two bias rows but gets one. 99999999999 does not fit a 32-bit integer, whereas
  // 100000000 does and fails only when the implied amount of data is set against the file's
  // length.
  const Case cases[] = {
      {"header with two tokens", "full\n2 3\nw\n", "needs out_size"},
      {"header not an integer", "full\n2 x 1\n", "not an integer"},
      {"header with a fraction", "full\n2.5 3 1\n", "not an integer"},
      {"header size overflow", "full\n99999999999 1 1\n", "not an integer"},
      {"negative size", "full\n-1 3 0\n", "positive"},
      {"zero size", "full\n0 3 0\n", "positive"},
      {"huge sizes", "full\n100000000 100000000 0\nw\n", "larger than the file"},
      {"short weight line", "full\n1 3 0\nw\n1 2 \nb\n0\nlayerend\n", "expected 3"},
      {"too many weight rows", "full\n1 2 0\nw\n1 2 \n3 4 \n", "more weight rows"},
      {"too many bias rows", "full\n1 1 0\nw\n1 \nb\n1\n2\n", "more bias rows"},
      {"missing bias rows", "full\n2 1 0\nw\n1 \n2 \nb\n1\nlayerend\n", "bias rows"},
      {"weights before sizes", "full\nw\n1 2\n", "before the layer sizes"},
      {"text before any layer", "hello\nfull\n", "before the first layer"},
      {"text after layerend", "full\n1 1 0\nw\n1 \nb\n1\nlayerend\n5\n", "after"},
  };
  for (const Case& c : cases) {
    const std::string stem = path("bad");
    write(stem + ".net", c.text);
    Networkhandler h(nullptr);
    build(h);
    h.name = "before";
    const Snapshot before(h);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.load_net(stem)) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(stem + ".net"), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.what << ": " << err;
    before.expect_unchanged(h);
  }
}

TEST_F(NetworkFiles, HostileOldFormatFilesFailCleanly) {
  struct Case {
    const char* what;
    std::string strt, net;
    const char* problem;
    // Whether stdout must carry the old reader's header message. Only the mismatch in the number
    // of layers between the two files calls for it.
    bool header_message;
  };
  // The first `.strt` line is a heading, so the first case describes one layer for the two in its
  // `.net`. In the other cases the layer counts agree and a single line or size is wrong.
  const Case cases[] = {
      {"fewer layer lines", "head\n1 0\n", "w\n1 1\n1\nb\nx\n1\nw\n1 1\n1\nb\nx\n1\n",
       "fewer layer lines", true},
      {"layer line of one number", "head\n1\n", "w\n1 1\n1\nb\nx\n1\n", "two integers", false},
      {"size not an integer", "head\n1 0\n", "w\n1 a\n", "not an integer", false},
      {"short weight row", "head\n1 0\n", "w\n1 2\n1\nb\nx\n1\n", "expected 2", false},
      {"huge sizes", "head\n1 0\n", "w\n1000000 1000000\n", "larger than the file", false},
  };
  for (const Case& c : cases) {
    const std::string stem = path("old");
    write(stem + ".strt", c.strt);
    write(stem + ".net", c.net);
    Networkhandler h(nullptr);
    build(h);
    const Snapshot before(h);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.load_net(stem)) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the stem is looked for, because the fault can lie in either the `.strt` or the `.net`.
    EXPECT_NE(err.find(stem), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.what << ": " << err;
    // Comparing the two booleans checks both directions: the message must appear where it is
    // expected and be absent elsewhere.
    EXPECT_EQ(out.find("currped header file") != std::string::npos, c.header_message) << c.what;
    before.expect_unchanged(h);
  }
}

// A network of the spacing scale reference is written as version 1.1: the layer count field
// holds -1, which readers of version 1.0 files refuse as a negative layer count, and the real
// count and the reference follow the feature list. Box-diagonal networks keep version 1.0 and
// read back with the box reference.
TEST_F(NetworkFiles, ScaleReferenceIsAVersionedAddition) {
  using orla::Network::ScaleReference;
  Networkhandler box(nullptr);
  build(box);
  ASSERT_TRUE(box.write_net_binary(path("box.net")));
  const std::string box_bytes = read(path("box.net"));
  EXPECT_EQ(box_bytes[6], 0);  // version 1.0.0
  Networkhandler spacing(nullptr);
  build_spacing(spacing);
  ASSERT_TRUE(spacing.write_net_binary(path("spacing.net")));
  const std::string bytes = read(path("spacing.net"));
  // The three extra bytes are the real layer count, an int16 at 35, and the reference code at 37.
  // The layer records then start at 38 instead of 35.
  ASSERT_EQ(bytes.size(), box_bytes.size() + 3);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[6], 1);  // version 1.1.0
  std::int16_t field = 0, count = 0;
  std::memcpy(&field, &bytes[19], 2);
  std::memcpy(&count, &bytes[35], 2);
  EXPECT_EQ(field, -1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytes[37], 1);  // spacing
  // everything after the header is the box network's
  EXPECT_EQ(bytes.substr(38), box_bytes.substr(35));

  Networkhandler b(nullptr);
  ASSERT_TRUE(b.load_net(path("spacing")));
  EXPECT_EQ(b.params.reference, ScaleReference::spacing);
  EXPECT_TRUE(b.params == spacing.params);
  EXPECT_FALSE(b.params == box.params);
  expect_same_network(spacing, b, true);
  // Starts as true so that the call has to write false itself; a reader that left the flag alone
  // would fail here.
  bool differs = true;
  EXPECT_TRUE(b.read_net_binary_header(path("spacing.net"), differs));
  EXPECT_FALSE(differs);
  // written again, the same bytes
  ASSERT_TRUE(b.write_net_binary(path("again.net")));
  EXPECT_EQ(read(path("again.net")), bytes);

  Networkhandler c(nullptr);
  ASSERT_TRUE(c.load_net(path("box")));
  EXPECT_EQ(c.params.reference, ScaleReference::box_diagonal);
  // This handler holds the box network, so the comparison has to take the parameters that only the
  // newer header carries into account.
  EXPECT_TRUE(c.read_net_binary_header(path("spacing.net"), differs));
  EXPECT_TRUE(differs);

  // Damaged additions fail cleanly with the file named.
  std::string unknown = bytes;
  // Codes 0 and 1 stand for the box diagonal and the spacing, so 9 has no meaning and must not
  // fall back to either.
  unknown[37] = 9;
  std::string zero_version = bytes;
  // With the minor version back at 0, the -1 in the count field is no longer a marker and has to
  // be read as a plain, invalid count.
  zero_version[6] = 0;  // a 1.0 file with layer count -1
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"cut in the addition", bytes.substr(0, 36), "truncated header (layer count and scale"},
      {"unknown reference", unknown, "unknown scale reference 9"},
      {"version 1.0 with the marker", zero_version, "negative layer count -1"},
  };
  // The first case ends at byte 36, with one of the two bytes of the real layer count present.
  for (const auto& k : cases) expect_refused(path("bad.net"), k.bytes, k.what, k.problem);
}

// A calibrated edge threshold makes the file version 1.2: the 1.1 header (whose -1 layer count
// readers of 1.0 refuse) followed by the threshold as float32. It reads back with the network;
// loading a file without one leaves none; damaged or unusable thresholds fail cleanly.
TEST_F(NetworkFiles, EdgeThresholdIsAVersionedAddition) {
  using orla::Network::ScaleReference;
  Networkhandler plain(nullptr);
  build_spacing(plain);
  ASSERT_TRUE(plain.write_net_binary(path("plain.net")));
  const std::string plain_bytes = read(path("plain.net"));
  Networkhandler t(nullptr);
  build_spacing(t);
  t.edge_threshold = 0.7f;
  ASSERT_TRUE(t.write_net_binary(path("t.net")));
  const std::string bytes = read(path("t.net"));
  ASSERT_EQ(bytes.size(), plain_bytes.size() + 4);
  EXPECT_EQ(bytes[6], 2);  // version 1.2.0
  float stored = 0;
  std::memcpy(&stored, &bytes[38], 4);
  EXPECT_EQ(stored, 0.7f);
  // The two files may differ only in the minor version at bytes 6 and 7 and in the threshold at 38
  // to 41. Bytes 8 to 37 must agree, and the layer records move from 38 to 42.
  EXPECT_EQ(bytes.substr(0, 6), plain_bytes.substr(0, 6));
  EXPECT_EQ(bytes.substr(8, 30), plain_bytes.substr(8, 30));
  EXPECT_EQ(bytes.substr(42), plain_bytes.substr(38));

  Networkhandler b(nullptr);
  ASSERT_TRUE(b.load_net(path("t")));
  EXPECT_EQ(b.edge_threshold, 0.7f);
  EXPECT_TRUE(b.params == t.params);
  expect_same_network(t, b, true);
  ASSERT_TRUE(b.write_net_binary(path("again.net")));
  EXPECT_EQ(read(path("again.net")), bytes);
  // The handler still holds 0.7 from the previous load, so this shows that a file without a
  // threshold clears the old one and does not just leave it alone.
  ASSERT_TRUE(b.load_net(path("plain")));
  EXPECT_EQ(b.edge_threshold, 0.f);
  // a box-diagonal network with a threshold: version 1.2 with reference code 0
  Networkhandler box(nullptr);
  build(box);
  box.edge_threshold = 0.25f;
  ASSERT_TRUE(box.write_net_binary(path("box_t.net")));
  EXPECT_EQ(read(path("box_t.net"))[6], 2);
  ASSERT_TRUE(b.load_net(path("box_t")));
  EXPECT_EQ(b.edge_threshold, 0.25f);
  EXPECT_EQ(b.params.reference, ScaleReference::box_diagonal);

  // not written: a threshold outside (0, 1) or for a network of other than two classes
  Networkhandler three(nullptr);
  three.set_seed(1);
  ASSERT_TRUE(three.consructnet({{3, 4, 1, 1}, {4, 3, 2, 0}}));
  three.params = plain.params;
  three.edge_threshold = 0.5f;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(three.write_net_binary(path("three.net")));
  // `t` still has its two-class network, so here the value alone is the reason for refusal,
  // whereas `three` has a usable 0.5 and the wrong number of outputs.
  t.edge_threshold = 1.5f;
  EXPECT_FALSE(t.write_net_binary(path("over.net")));
  testing::internal::GetCapturedStderr();
  // The checks must come before the output is put in place: a refused write leaves no file under
  // the target name.
  EXPECT_FALSE(fs::exists(path("three.net")));
  EXPECT_FALSE(fs::exists(path("over.net")));

  // Patches the threshold in an otherwise good file, so a refusal can come only from the value.
  // NaN needs its own case because comparisons with it are false: a test for "at most 0 or at
  // least 1" would let it through.
  auto with_threshold = [&](float v) {
    std::string k = bytes;
    std::memcpy(&k[38], &v, 4);
    return k;
  };
  // The writer refuses three classes with a threshold, so the file is made by hand. With the
  // threshold at 0 it is written as 1.1; the minor version is then raised to 2 and four bytes are
  // inserted at 38, where the threshold belongs.
  three.edge_threshold = 0.f;
  ASSERT_TRUE(three.write_net_binary(path("three.net")));
  std::string three_bytes = read(path("three.net"));  // version 1.1: give it a threshold
  three_bytes[6] = 2;
  const float half = 0.5f;
  three_bytes.insert(38, reinterpret_cast<const char*>(&half), 4);
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"cut in the threshold", bytes.substr(0, 40), "truncated header (edge threshold"},
      {"threshold 1.5", with_threshold(1.5f), "is not between 0 and 1"},
      {"threshold 0", with_threshold(0.f), "is not between 0 and 1"},
      {"threshold NaN", with_threshold(std::nanf("")), "is not between 0 and 1"},
      {"three classes", three_bytes, "only two-class networks"},
  };
  // a failed load keeps the network it had, its threshold too
  for (const auto& k : cases) expect_refused(path("bad.net"), k.bytes, k.what, k.problem);
}
