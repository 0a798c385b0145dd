// The programs against odd and hostile input, as one table: for each case the command, the exit
// status, a pattern of the message on standard error (or output) and the files the run leaves in
// its output folder (which starts empty). Every command runs under a time limit, so a program
// that would hang (a FIFO without a writer, /dev/zero) fails the case instead of the suite.
#include "Network/data_labels.h"
#include "synthetic/cloud_io.h"
#include "synthetic/sampling.h"
#include "synthetic/shapes.h"
#include "synthetic/surface.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ORLA_BINARY_DIR is a string literal macro, so the compiler joins it to the literal after it. The
// test later puts these paths in single quotes for the shell, so the build folder's path must not
// hold a single quote itself.
const std::string TRAIN = ORLA_BINARY_DIR "/tools/orla-train";
const std::string SYNTH = ORLA_BINARY_DIR "/tools/orla-synth";
const std::string CLASSIFY = ORLA_BINARY_DIR "/tools/orla-classify";

using file_bytes::slurp;

// Replaces any existing file. Binary mode keeps bytes such as \r\n as given, and the temporary
// stream closes at the end of the statement, so the file is complete before a program reads it.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A binary PLY cloud of float x y z nx ny nz.
void write_cloud(const fs::path& p, const std::vector<std::array<float, 3>>& points) {
  // The six properties declared here must stay in the order and type of the array v below: each
  // vertex is 24 raw bytes, with nothing between vertices.
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                  std::to_string(points.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
                  "property float ny\nproperty float nz\nend_header\n";
  for (const auto& q : points) {
    // Every point gets the normal (0, 0, 1); only the positions vary between clouds.
    const float v[6] = {q[0], q[1], q[2], 0.f, 0.f, 1.f};
    // Copies the floats in the host's byte order, which agrees with the header on a little-endian
    // machine.
    s.append(reinterpret_cast<const char*>(v), sizeof v);
  }
  write(p, s);
}

// The input files are built once and shared by the tests of this suite, so a case must not change
// them. Each table case writes to a folder of its own below the same root, and the root is removed
// at the end.
class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "orla_hostile_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; afterwards
    // pattern holds the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // Holds the same two labels as ok2.lb, but with carriage returns and a blank last line;
    // comparing the two must count 2 labels, not 3.
    write(dir / "ok.lb", "0\r\n1\r\n\r\n");
    write(dir / "ok2.lb", "0\n1\n");
    write(dir / "garbage.lb", "0\n1\n1 x\n");
    write(dir / "long.lb", "0\n" + std::string(10000, '1') + "\n");
    fs::create_directory(dir / "folder");
    // The training case passes the stem {d}/taken; with .net added, the output name lands on this
    // folder.
    fs::create_directory(dir / "taken.net");
    fs::create_directory(dir / "dir.off");
    // Opening a FIFO for reading blocks until a writer opens it, so a program has to look at the
    // file type before opening it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write(dir / "cube.off",
          "OFF\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n4 0 3 2 1\n"
          "4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n");
    // The third line starts with a word of 1 << 20 = 1048576 digits where the first vertex
    // coordinate belongs.
    write(dir / "word.off", "OFF\n8 6 0\n" + std::string(1 << 20, '7') + " 0 0\n");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN sits in the third point; the expected message counts from zero and says point 2.
    write_cloud(dir / "nan_at.ply", {{{0.5f, 0.5f, 0.f}}, {{0.f, 0.5f, 0.5f}}, {{nan, 0.f, 0.f}}});

    // Training data: a box, the same box with one NaN coordinate, a cloud of coincident points.
    const synthetic::Cloud box =
        synthetic::sample_points(synthetic::Surface::of(synthetic::single_box(1, 1, 1)), 800, 3);
    synthetic::WriteOptions options;
    options.identity = "hostile box";
    synthetic::write_cloud((dir / "box").string(), box, options);
    synthetic::Cloud bad = box;
    // Index 5 is the number that the messages of the classification and training cases must name.
    bad.positions[5].y = std::nan("");
    synthetic::write_cloud((dir / "nanbox").string(), bad, options);
    synthetic::Cloud same = box;
    // Only the positions are made equal; everything else in the cloud stays as in the box.
    for (auto& p : same.positions) p = synthetic::V3(0.25, 0.25, 0.25);
    synthetic::write_cloud((dir / "same").string(), same, options);
    // The good box comes first, so the run has to get past a valid entry before it meets the bad
    // one.
    write(dir / "nan.txt", (dir / "box").string() + "\n" + (dir / "nanbox").string() + "\n");
    write(dir / "same.txt", (dir / "same").string() + "\n");
    write(dir / "missing.txt", (dir / "box").string() + "\n" + (dir / "nolabels").string() + "\n");
    // Copies the cloud without its label file, so the second entry of missing.txt has a .ply but
    // no .lb.
    fs::copy_file(dir / "box.ply", dir / "nolabels.ply");
    write(dir / "box.txt", (dir / "box").string() + "\n");
    // 10 GiB without a header (sparse: it takes no room)
    write(dir / "huge.ply", "");
    // The cast comes before the shift because 10 << 30 does not fit in a 32-bit int.
    fs::resize_file(dir / "huge.ply", std::uintmax_t(10) << 30);
  }
  static void TearDownTestSuite() {
    // With an error code, remove_all reports a failure without throwing, so cleanup cannot fail
    // the suite.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static fs::path dir;
};

fs::path Hostile::dir;

struct Case {
  const char* name;
  std::string program;
  std::string arguments;  // {d} stands for the fixture folder, {o} for the empty output folder
  int status;
  // An empty pattern skips the message check.
  std::string message;         // ECMAScript pattern searched in standard error and output
  // Compared as a whole set, so an unexpected extra file fails the case just as a missing one
  // does.
  std::set<std::string> left;  // files in the output folder afterwards
};

// Each search restarts at the beginning of the string, so the loops end only if the inserted paths
// contain no placeholder themselves. With d = /tmp/x, "{d}/ok.lb" becomes "/tmp/x/ok.lb".
std::string expand(std::string s, const fs::path& d, const fs::path& o) {
  for (std::size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, d.string());
  for (std::size_t at; (at = s.find("{o}")) != std::string::npos;) s.replace(at, 3, o.string());
  return s;
}

TEST_F(Hostile, TableOfCases) {
  // Common tail of the training cases that write to the case's own folder; cases that test the
  // output name spell out their options instead.
  const std::string train = " --epochs 1 --per-class 200 --quiet --output {o}/net";
  const std::vector<Case> cases = {
      // label files: the one rule
      {"labels with carriage returns and a trailing blank line",
       SYNTH,
       "compare {d}/ok.lb {d}/ok2.lb",
       0,
       "2 labels, agreement 100",
       {}},
      {"a label line with text after the value",
       SYNTH,
       "compare {d}/garbage.lb {d}/ok2.lb",
       1,
       "garbage\\.lb: line 3: not a class label '1 x'",
       {}},
      {"a label line of 10000 characters",
       SYNTH,
       "compare {d}/long.lb {d}/ok.lb",
       1,
       "long\\.lb: line 2 is longer than 4096 bytes",
       {}},
      {"a directory as labels",
       SYNTH,
       "compare {d}/folder {d}/ok.lb",
       1,
       "folder: is a folder, not a file",
       {}},
      {"a device as labels",
       SYNTH,
       "compare /dev/zero {d}/ok.lb",
       1,
       "/dev/zero: not a regular file",
       {}},
      {"a FIFO without a writer",
       SYNTH,
       "compare {d}/fifo {d}/ok.lb",
       1,
       "fifo: not a regular file",
       {}},
      // meshes
      {"a directory as a mesh",
       SYNTH,
       "mesh {d}/dir.off {o}/m --points 10",
       1,
       "dir\\.off: (is a folder|is a directory)",
       {}},
      {"a mesh word of 1 MiB",
       SYNTH,
       "mesh {d}/word.off {o}/m --points 10",
       1,
       "word\\.off: line 3: a word of more than 256 characters",
       {}},
      {"mesh labels at a NaN position",
       SYNTH,
       "mesh {d}/cube.off {o}/m --at {d}/nan_at.ply",
       1,
       "nan_at\\.ply: point 2 has a non-finite coordinate",
       {}},
      {"a mesh sampled",
       SYNTH,
       "mesh {d}/cube.off {o}/m --points 50 --quiet",
       0,
       "",
       {"m.lb", "m.ply"}},
      // classification
      {"a device as the cloud",
       CLASSIFY,
       "/dev/zero -o {o}/r -q",
       1,
       "/dev/zero: not a PLY file: the first line is not 'ply'",
       {}},
      {"10 GiB without a header as the cloud",
       CLASSIFY,
       "{d}/huge.ply -o {o}/r -q",
       1,
       "huge\\.ply: not a PLY file: the first line is not 'ply'",
       {}},
      {"a directory as the cloud", CLASSIFY, "{d}/folder -o {o}/r -q", 1, "is a directory", {}},
      {"a cloud with a NaN coordinate",
       CLASSIFY,
       "{d}/nanbox.ply -o {o}/r -q",
       1,
       "point 5 has a non-finite coordinate",
       {}},
      {"the same cloud, NaN points dropped on request",
       CLASSIFY,
       "{d}/nanbox.ply -o {o}/r -q --non-finite drop",
       0,
       "dropped 1 point with non-finite coordinates \\(first: point 5\\)",
       {"r.txt", "r.ply"}},
      {"an output folder that cannot be written",
       CLASSIFY,
       "{d}/box.ply -o /proc/self/r -q",
       1,
       "/proc/self/r\\.txt: cannot write the file",
       {}},
      {"a network that does not exist",
       CLASSIFY,
       "{d}/box.ply -o {o}/r -q --network {d}/nosuch",
       1,
       "nosuch: no such network file",
       {}},
      // training
      {"a directory as the training list",
       TRAIN,
       "--list {d}/folder" + train,
       1,
       "folder: is a folder, not a file",
       {}},
      {"a device as the training list",
       TRAIN,
       "--list /dev/zero" + train,
       1,
       "/dev/zero: not a regular file",
       {}},
      {"a training cloud with a NaN coordinate",
       TRAIN,
       "--list {d}/nan.txt" + train,
       1,
       "nanbox\\.ply: point 5 has a non-finite coordinate",
       {}},
      {"training on coincident points",
       TRAIN,
       "--list {d}/same.txt" + train,
       1,
       "no usable descriptor",
       {}},
      {"a label file missing in the second entry",
       TRAIN,
       "--list {d}/missing.txt" + train,
       1,
       "nolabels\\.lb: does not exist \\(named by .*missing\\.txt\\)",
       {}},
      {"an output folder that cannot be written",
       TRAIN,
       "--list {d}/box.txt --epochs 1 --quiet --output /proc/orla_probe",
       1,
       "/proc/orla_probe\\.net: cannot write the file",
       {}},
      {"an output name taken by a folder",
       TRAIN,
       "--list {d}/box.txt --epochs 1 --quiet --output {d}/taken",
       1,
       "taken\\.net: is a folder, not a file",
       {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("out" + std::to_string(k++));
    fs::create_directory(out);
    // The arguments are left unquoted so that the shell splits them into words. When the limit
    // runs out, timeout exits with 124, which matches no expected status.
    const std::string command = "OMP_NUM_THREADS=2 timeout 60 '" + c.program + "' " +
                                expand(c.arguments, dir, out) + " >'" + (dir / "stdout").string() +
                                "' 2>'" + (dir / "stderr").string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Both streams are joined, so a pattern matches whichever one carries the message.
    const std::string text = slurp(dir / "stderr") + slurp(dir / "stdout");
    EXPECT_EQ(status, c.status) << text;
    if (!c.message.empty()) {
      EXPECT_TRUE(std::regex_search(text, std::regex(c.message))) << text;
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, c.left);
  }
}

// A pipe is read once, in one pass: labels written into a FIFO by another thread are read.
TEST_F(Hostile, LabelsFromAPipe) {
  const fs::path fifo = dir / "labels_fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the FIFO for writing blocks until the reader opens it, so the writer needs its own
  // thread. Closing the stream at the end of the statement gives the reader its end of file.
  std::thread writer([&] { std::ofstream(fifo) << "1\n0\r\n2\n\n"; });
  const std::vector<int> labels = orla::Network::read_text_labels(fifo.string());
  // A thread that is still joinable when destroyed ends the process, so it is joined before the
  // check.
  writer.join();
  // The carriage return after 0 is dropped and the blank last line adds no label.
  EXPECT_EQ(labels, (std::vector<int>{1, 0, 2}));
}

}  // namespace
