// orla-batch end to end on small clouds and a small network made here: shards merged give the
// bytes of one process, a shard killed midway and run again does only what is missing, a cloud
// that cannot be read is reported while the others are classified; and the collection, shard and
// record pieces of batch/ in-process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Network/networkhandler.h"
#include "batch/batch.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "scratch_dir.h"
#include "tests/file_bytes.h"

namespace fs = std::filesystem;

namespace {

// Drives the built command-line tools through the shell and judges them by exit status, stderr
// text and the files they leave behind. The end-to-end tests fill a folder of their own under the
// shared scratch directory with clouds, a list and a hand-set network, then start the batch tool
// there, so relative paths resolve inside that folder. Their expectations rest on three exit
// statuses: 0 when the clouds are done, 1 when some cloud failed, 2 when the request itself was
// refused. The last test calls the collection, shard and CSV functions directly and needs no tool.
ScratchDir scratch("orla_batch_");

// The directory macro is joined to the path as adjacent string literals, so it must expand to a
// quoted string, and both tools must have been built there before the tests run.
const std::string kBatch = ORLA_BINARY_DIR "/tools/orla-batch";
const std::string kSynth = ORLA_BINARY_DIR "/tools/orla-synth";

using file_bytes::quote;
using file_bytes::slurp;
using file_bytes::spit;

struct Result {
  // Stays -1 unless the shell exits normally, so it cannot be mistaken for one of the tool's own
  // statuses 0, 1 and 2.
  int status = -1;
  std::string err;
};

// Runs the batch tool with dir as its working directory and returns its exit status and stderr.
// The folder must exist already, since the cd and the capture file both depend on it. The args
// string goes to the shell unquoted, so it may hold several words but no characters special to the
// shell. stderr.txt is overwritten by the next call on the same folder.
Result run(const fs::path& dir, const std::string& args) {
  const std::string err = (dir / "stderr.txt").string();
  const std::string cmd = "cd " + quote(dir.string()) + " && " + quote(kBatch) + " " + args +
                          " 2>" + quote(err) + " </dev/null";
  // system() returns a wait status, not an exit code, so it has to be unpacked with the wait
  // macros before it is compared with anything.
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = slurp(err);
  return r;
}

// A network for 4 scales of features 0-5 that tells curved points from flat ones.
void make_network(const std::string& path) {
  // The weights are written by hand rather than trained, so the classes do not depend on a
  // training run.
  orla::Network::Networkhandler h;
  h.set_seed(3);
  h.set_parametes(4, 0.1f, {0, 1, 2, 3, 4, 5});
  // A fatal assertion only returns from this function, which is why it is void. The caller goes
  // on, and a later run then fails for want of a network.
  ASSERT_TRUE(h.consructnet({{6, 8, 1, 1}, {8, 2, 2, 0}}));
  Eigen::MatrixXf w1 = Eigen::MatrixXf::Zero(8, 6), b1 = Eigen::MatrixXf::Zero(8, 1);
  // Rows 0, 2, 4 and 6 each pass on input 1; the odd rows stay zero and contribute nothing.
  for (int s = 0; s < 4; ++s) w1(2 * s, 1) = 1.f;
  Eigen::MatrixXf w2 = Eigen::MatrixXf::Zero(2, 8), b2 = Eigen::MatrixXf::Zero(2, 1);
  // Output 1 weighs those four values by 10 and output 0 keeps zero weights and bias. With the
  // bias of -8, output 1 overtakes output 0 once the four values reaching this layer sum to more
  // than 0.8: a sum of 1 gives 2, a sum of 0.5 gives -3.
  for (int s = 0; s < 4; ++s) w2(1, 2 * s) = 10.f;
  b2(1) = -8.f;
  h.layers[0]->set_values(w1, b1);
  h.layers[1]->set_values(w2, b2);
  ASSERT_TRUE(h.write_net_binary(path));
}

// `count` clouds of `points` points sampled from a tetrahedron (seeds 1...), in dir/clouds/,
// and the network dir/net.net; returns the list file.
fs::path make_collection(const fs::path& dir, int count, int points) {
  fs::create_directories(dir / "clouds");
  spit(dir / "tet.off",
       "OFF\n4 4 0\n1 1 1\n-1 -1 1\n-1 1 -1\n1 -1 -1\n3 0 1 2\n3 0 3 1\n3 0 2 3\n3 1 3 2\n");
  // The leading comment line must be skipped by the list reader; counted as a cloud, it would
  // upset the totals the tests expect.
  std::string list = "# the clouds\n";
  for (int i = 0; i < count; ++i) {
    // The name has no extension here; .ply is added for the list, so the key of a cloud, as in
    // clouds/c0, is also its output name below the result folder.
    const std::string name = "clouds/c" + std::to_string(i);
    const std::string cmd = quote(kSynth) + " mesh " + quote((dir / "tet.off").string()) + " " +
                            quote((dir / name).string()) + " --points " + std::to_string(points) +
                            " --seed " + std::to_string(i + 1) + " -q";
    // Must be a non-fatal check: the fatal form returns without a value and would not compile in a
    // function that returns a path.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    list += name + ".ply\n";
  }
  spit(dir / "list.txt", list);
  make_network((dir / "net.net").string());
  return dir / "list.txt";
}

// The done records below dir (temporaries of a record being written do not count).
std::size_t files_below(const fs::path& dir) {
  std::size_t n = 0;
  // With the error code, a folder that does not exist yet gives the end iterator and a count of 0
  // instead of an exception. The kill test relies on this, as it polls before the tool has made
  // its folders.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); ++it)
    n += it->is_regular_file() && it->path().filename().string()[0] != '.';
  return n;
}

}  // namespace

TEST(ToolsBatch, ShardsMergedGiveTheTableOfOneProcess) {
  const fs::path dir = scratch.dir() / "shards";
  make_collection(dir, 7, 400);
  // Unsharded run, which writes its summary without a separate merge. It is the reference for the
  // sharded folder.
  Result r = run(dir, "run list.txt -o single --network net.net -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 3; ++i) {
    // Shards take items in turn, so of the seven clouds shard 0 gets 0, 3 and 6, shard 1 gets 1
    // and 4, and shard 2 gets 2 and 5. The merge therefore has to restore list order, and two
    // threads must not change the bytes.
    r = run(dir, "run list.txt -o sharded --network net.net -q --threads 2 --shard " +
                     std::to_string(i) + "/3");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "sharded" / "summary.csv"));  // not before the merge
  r = run(dir, "merge sharded");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string single = slurp(dir / "single" / "summary.csv");
  EXPECT_EQ(slurp(dir / "sharded" / "summary.csv"), single);
  EXPECT_EQ(single.substr(0, single.find('\n')),
            "cloud,path,network,points,class_0,class_1,class_2");
  // The leading newline ties the match to the start of a row. The network column holds the file
  // name without its extension.
  EXPECT_NE(single.find("\nclouds/c6,clouds/c6.ply,net,400,"), std::string::npos) << single;
  for (int i = 0; i < 7; ++i) {
    const std::string c = "clouds/c" + std::to_string(i);
    EXPECT_EQ(slurp(dir / "sharded" / (c + ".txt")), slurp(dir / "single" / (c + ".txt"))) << c;
    EXPECT_TRUE(fs::exists(dir / "sharded" / (c + ".ply")));
  }
  // The failures table exists only when something failed, so its absence is part of the result.
  EXPECT_FALSE(fs::exists(dir / "sharded" / "failures.csv"));

  // Another collection into the same folder is refused; the same one again does nothing.
  spit(dir / "other.txt", "clouds/c0.ply\n");
  // The single cloud of this list is already done in the folder, yet the run is refused: a folder
  // belongs to the whole collection, not to the clouds it happens to share.
  r = run(dir, "run other.txt -o sharded --network net.net");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("another collection"), std::string::npos) << r.err;
  // Run without -q because the closing count is what is checked; the quiet run above left stderr
  // empty.
  r = run(dir, "run list.txt -o sharded --network net.net");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0 classified, 7 already done"), std::string::npos) << r.err;
}

TEST(ToolsBatch, AShardKilledMidwayFinishesOnlyWhatIsMissing) {
  const fs::path dir = scratch.dir() / "killed";
  // Twelve larger clouds on one thread make the run long enough for the kill to land between the
  // third record and the last.
  make_collection(dir, 12, 3000);
  const std::string pid_file = (dir / "pid").string();
  // The tool goes to the background so that system() returns while it is still working, and the
  // shell writes $! to a file because the process is not a child of this test and its pid is not
  // otherwise known.
  const std::string cmd = "cd " + quote(dir.string()) + " && { " + quote(kBatch) +
                          " run list.txt -o out --network net.net -q --threads 1 "
                          "2>/dev/null </dev/null & echo $! >" +
                          quote(pid_file) + "; }";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  pid_t pid = 0;
  for (int i = 0; i < 100 && pid == 0; ++i) {
    // A failed read leaves pid at 0 and the loop tries again, for about a second at most.
    std::ifstream(pid_file) >> pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  // Kill it once a few clouds are done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (files_below(dir / "out" / "batch" / "done") < 3 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // SIGKILL takes effect asynchronously and waitpid cannot be used on a process that is not a
  // child. The pause lets it disappear before the records are counted, or a late record would make
  // the count below wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t done = files_below(dir / "out" / "batch" / "done");
  ASSERT_GE(done, 3u);
  // Also keeps 12 - done meaningful below: an interrupted run must leave something to do. With 4
  // done, the next run has to report 8 classified and 4 already done.
  ASSERT_LT(done, 12u) << "the run ended before it was killed";

  const Result r = run(dir, "run list.txt -o out --network net.net --threads 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(std::to_string(12 - done) + " classified, " + std::to_string(done) +
                       " already done, 0 failed, of 12"),
            std::string::npos)
      << r.err;
  // The table is that of one uninterrupted run.
  ASSERT_EQ(run(dir, "run list.txt -o fresh --network net.net -q --threads 2").status, 0);
  EXPECT_EQ(slurp(dir / "out" / "summary.csv"), slurp(dir / "fresh" / "summary.csv"));
  // The killed run may have left half-written temporaries; after the second run none may remain
  // anywhere below the output folder.
  for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
    EXPECT_EQ(e.path().filename().string().find(".orla-tmp-"), std::string::npos) << e.path();
}

TEST(ToolsBatch, AnUnreadableCloudIsReportedAndTheOthersAreClassified) {
  const fs::path dir = scratch.dir() / "unreadable";
  make_collection(dir, 3, 400);
  // The header promises five vertices but the data ends after two numbers, so the file exists and
  // opens but cannot be read in full. The list also names none.ply, which does not exist, to cover
  // the other kind of failure.
  spit(dir / "clouds" / "broken.ply", "ply\nformat ascii 1.0\nelement vertex 5\nend_header\n1 2");
  spit(dir / "list.txt",
       "clouds/c0.ply\nclouds/broken.ply\nclouds/c1.ply\nclouds/none.ply\n"
       "clouds/c2.ply\n");
  Result r = run(dir, "run list.txt -o out --network net.net -q");
  // Status 1, not 2: the request was valid and the readable clouds were still classified.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("clouds/broken.ply"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clouds/none.ply"), std::string::npos) << r.err;
  for (const char* c : {"c0", "c1", "c2"})
    EXPECT_TRUE(fs::exists(dir / "out" / "clouds" / (std::string(c) + ".txt"))) << c;
  const std::string summary = slurp(dir / "out" / "summary.csv");
  // Four line ends are the header and three classified clouds; failed clouds get no row here.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 4) << summary;
  const std::string failures = slurp(dir / "out" / "failures.csv");
  // rfind from position 0 is a prefix test, so the header and the first failure must open the
  // file. The broken cloud comes before the missing one, as in the list.
  EXPECT_EQ(failures.rfind("cloud,path,message\nclouds/broken,clouds/broken.ply,", 0), 0u)
      << failures;
  EXPECT_NE(failures.find("\nclouds/none,clouds/none.ply,"), std::string::npos) << failures;
  // The merge alone says the same.
  r = run(dir, "merge out");
  // A merge reads no clouds, so the failures must have been recorded in the folder by the run, and
  // they still decide the exit status.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2 failed"), std::string::npos) << r.err;
  // Once the cloud is mended, a new run does only it and the failure is forgotten.
  fs::remove(dir / "list.txt");
  // Same entries in the same order as before, so the folder still accepts the collection and the
  // three finished clouds count as done.
  spit(dir / "list.txt",
       "clouds/c0.ply\nclouds/broken.ply\nclouds/c1.ply\nclouds/none.ply\n"
       "clouds/c2.ply\n");
  // The broken file is still there, so copying needs leave to overwrite; none.ply below is new and
  // needs none.
  fs::copy_file(dir / "clouds" / "c0.ply", dir / "clouds" / "broken.ply",
                fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "clouds" / "c1.ply", dir / "clouds" / "none.ply");
  r = run(dir, "run list.txt -o out --network net.net");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 classified, 3 already done"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "failures.csv"));
}

// A cloud with a NaN point is a failure of its own by default; with --non-finite drop it is
// classified, the point keeps its row (class 0) and the run says so. A point that repeats an
// earlier one gets its class, and the run says so too.
TEST(ToolsBatch, NonFinitePointsAreRefusedOrDropped) {
  const fs::path dir = scratch.dir() / "nonfinite";
  make_collection(dir, 1, 400);
  std::ostringstream ply;
  // 402 vertices are the 400 grid points, the NaN point put in at index 7 and the repeated point
  // at the end.
  ply << "ply\nformat ascii 1.0\nelement vertex 402\nproperty float x\nproperty float y\n"
         "property float z\nend_header\n";
  for (int i = 0; i < 400; ++i) {
    if (i == 7) ply << "nan 0 0\n";
    // A 20 by 20 grid with a step of 0.1 in z after column 10. From i = 7 on, points sit one index
    // later because of the NaN, so i = 32 is point 33: column 12, row 1, hence 0.6, 0.05, 0.1.
    ply << (i % 20) * 0.05f << " " << (i / 20) * 0.05f << " " << 0.1f * float((i % 20) > 10)
        << "\n";
  }
  ply << 0.6f << " " << 0.05f << " " << 0.1f << "\n";  // point 33 (i = 32) again
  spit(dir / "clouds" / "holes.ply", ply.str());
  spit(dir / "list.txt", "clouds/c0.ply\nclouds/holes.ply\n");
  Result r = run(dir, "run list.txt -o refused --network net.net -q");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("clouds/holes.ply: point 7 has a non-finite coordinate"), std::string::npos)
      << r.err;
  r = run(dir, "run list.txt -o dropped --network net.net --non-finite drop");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("clouds/holes.ply: dropped 1 point with non-finite coordinates (first: "
                       "point 7)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("clouds/holes.ply: 1 point repeats the position of an earlier point"),
            std::string::npos)
      << r.err;
  std::ifstream in(dir / "dropped" / "clouds" / "holes.txt");
  std::vector<int> classes;
  for (int c; in >> c;) classes.push_back(c);
  // One class per input point, dropped ones included, so rows still line up with the cloud's own
  // indices.
  ASSERT_EQ(classes.size(), 402u);
  EXPECT_EQ(classes[7], 0);
  // The repeat is the last point, index 401, and must agree with the point whose position it
  // shares.
  EXPECT_EQ(classes[401], classes[33]);
}

// What was done to a cloud's own normals is said, one line a cloud; normals used as given are
// not mentioned.
TEST(ToolsBatch, ChangedNormalsAreSaid) {
  const fs::path dir = scratch.dir() / "normals";
  make_collection(dir, 1, 400);
  orla::geometry::FullGeometry<float, 3> cloud;
  // Starts from a generated cloud that carries normals, so the three variants below differ from it
  // in their normals alone.
  ASSERT_TRUE(orla::geometry::PLY::load(dir / "clouds" / "c0.ply", cloud, false, false));
  orla::geometry::FullGeometry<float, 3> inverted = cloud, holes = cloud, placeholder = cloud;
  for (auto& n : inverted.normals_data()) n = -n;
  // One zero normal among good ones: just that point should be estimated, and the rest kept.
  holes.normal(3) = Eigen::Vector3f::Zero();
  // A constant normal is finite and of unit length, so a check of single values would pass it; it
  // is wrong only against the tetrahedron's differently facing sides.
  for (auto& n : placeholder.normals_data()) n = Eigen::Vector3f(0, 0, 1);
  ASSERT_TRUE(orla::geometry::PLY::save((dir / "clouds" / "inverted.ply").string(), inverted, false,
                                        false, true));
  ASSERT_TRUE(orla::geometry::PLY::save((dir / "clouds" / "holes.ply").string(), holes, false,
                                        false, true));
  ASSERT_TRUE(orla::geometry::PLY::save((dir / "clouds" / "placeholder.ply").string(), placeholder,
                                        false, false, true));
  spit(dir / "list.txt",
       "clouds/c0.ply\nclouds/inverted.ply\nclouds/holes.ply\n"
       "clouds/placeholder.ply\n");
  const Result r = run(dir, "run list.txt -o out --network net.net");
  ASSERT_EQ(r.status, 0) << r.err;
  // The unchanged cloud is in the same run, so the absence of a line for it is tested next to the
  // clouds that do get one.
  EXPECT_EQ(r.err.find("c0.ply: its normals"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clouds/inverted.ply: its normals: re-oriented consistently and outward"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("clouds/holes.ply: its normals: 1 normal zero or not finite, estimated "
                       "for those points"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("clouds/placeholder.ply: its normals do not describe the surface: "
                       "estimated instead"),
            std::string::npos)
      << r.err;
}

TEST(ToolsBatch, UsageErrors) {
  const fs::path dir = scratch.dir() / "usage";
  fs::create_directories(dir);
  spit(dir / "list.txt", "a.ply\n");
  // Both spellings reduce to the key x/a, and two clouds with one key would write the same output
  // files.
  spit(dir / "dupes.txt", "x/a.ply\n./x/a.ply\n");
  // Covers missing arguments, unknown commands and options, bad option values, shards out of range
  // and options that do not go together. A list that cannot be found is status 2 here, unlike a
  // missing cloud within a list, which is status 1.
  for (const std::string& args :
       {std::string("run list.txt"), std::string("run -o out"), std::string("frob"),
        std::string("run list.txt -o out --shard 3/3"), std::string("run list.txt -o o --shard x"),
        std::string("run dupes.txt -o out"), std::string("run none.txt -o out"),
        std::string("merge"), std::string("merge nowhere"), std::string("run --roster xyz"),
        std::string("run list.txt -o out --small-abc"), std::string("merge out --shard 0/2"),
        std::string("run list.txt -o out --non-finite skip"),
        std::string("run --roster default --non-finite drop"),
        std::string("run list.txt -o out --denoise maybe"),
        std::string("run --roster default --denoise off")}) {
    const Result r = run(dir, args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_NE(r.err.find("orla-batch: "), std::string::npos) << args;
  }
}

TEST(BatchCollection, KeysShardsAndFolders) {
  using orla::batch::key_of;
  // A key names the output below the result folder. The .ply ending is dropped whatever its case,
  // other endings stay, and a leading slash or climbing .. is removed so that the output cannot
  // land outside that folder.
  EXPECT_EQ(key_of("scan.ply"), "scan");
  EXPECT_EQ(key_of("./a/b/scan.PLY"), "a/b/scan");
  EXPECT_EQ(key_of("/data/x.ply"), "data/x");
  EXPECT_EQ(key_of("../../up/x.ply"), "up/x");
  EXPECT_EQ(key_of("a/../b/x.txt"), "b/x.txt");

  const auto items = orla::batch::collection_of({"a.ply", "b.ply", "c.ply", "d.ply", "e.ply"});
  // Shard 1 of 2 starts at index 1 and steps by 2, giving b and d out of five items.
  const auto s1 = orla::batch::shard_items(items, orla::batch::parse_shard("1/2"));
  ASSERT_EQ(s1.size(), 2u);
  EXPECT_EQ(s1[0].key, "b");
  EXPECT_EQ(s1[1].key, "d");
  std::size_t total = 0;
  for (int i = 0; i < 3; ++i)
    total +=
        orla::batch::shard_items(items, orla::batch::parse_shard(std::to_string(i) + "/3")).size();
  // Five items over three shards split as 2, 2 and 1; the sum shows that uneven division loses
  // none.
  EXPECT_EQ(total, items.size());
  // The form is index/count with 0 <= index < count, so 2/2 and 1/0 fail on range and the others
  // on sign, syntax or a missing part.
  for (const char* bad : {"", "1", "2/2", "-1/2", "1/0", "a/b", "1/2/3"})
    EXPECT_THROW(orla::batch::parse_shard(bad), orla::batch::BatchError) << bad;

  const fs::path dir = scratch.dir() / "folder";
  fs::create_directories(dir / "sub");
  // b is written before a so that the expected order shows sorting, and notes.txt must be passed
  // over. The contents are no valid clouds, so listing a folder must not depend on reading them.
  for (const char* f : {"b.ply", "a.ply", "sub/c.ply", "notes.txt"}) spit(dir / f, "x");
  const auto found = orla::batch::read_collection(dir.string());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].key, "a");
  EXPECT_EQ(found[1].key, "b");
  EXPECT_EQ(found[2].key, "sub/c");
  // The key is relative to the folder, while the path keeps the folder in front so the file can be
  // opened from elsewhere.
  EXPECT_EQ(found[2].path, (dir / "sub" / "c.ply").string());

  EXPECT_EQ(orla::batch::csv_field("plain"), "plain");
  EXPECT_EQ(orla::batch::csv_field("a,b"), "\"a,b\"");
  // A field with quotes is wrapped in quotes and its inner ones are doubled, so the closing \"x\"
  // ends in three quote characters.
  EXPECT_EQ(orla::batch::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
}
