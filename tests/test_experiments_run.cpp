// End-to-end tests of orla-experiments: the whole roster with "--small-abc" on tiny clouds and
// tiny networks made here, then the evaluation pieces of the runner in-process.
#include "experiments/clouds.h"
#include "experiments/evaluation.h"
#include "experiments/networks.h"
#include "experiments/palette.h"
#include "experiments/picture.h"
#include "experiments/scores.h"
#include "experiments/tables.h"
#include "experiments/toolkit.h"

#include "Network/networkhandler.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "render/picture.h"
#include "render/png.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orla::experiments;

namespace {

// The path is joined at compile time from the build directory, so the tests run the program of
// their own build tree from whatever directory they are started in.
const std::string PROGRAM = ORLA_BINARY_DIR "/experiments/orla-experiments";

using file_bytes::slurp;

// A file that cannot be opened gives an empty vector instead of an error, so callers notice it
// through the line count. A final newline adds no empty last line, which lets the count stand for
// the number of points.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An empty field between two commas is counted, but one after a trailing comma is not: "a,,b"
// gives three fields and "a,b," gives two.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  return out;
}

// A cube surface of `n` random points with their face normals; label 1 within 0.2 of an edge.
void write_cloud(const fs::path& cloud, const fs::path& labels, int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.f, 1.f);
  std::uniform_int_distribution<int> face(0, 5);
  orla::geometry::FullGeometry<float, 3> geometry;
  std::ofstream lb(labels);
  // The heading makes the label file one line longer than the cloud has points, unlike the class
  // lists, which hold exactly one line per point.
  lb << "# ground truth\n";
  for (int i = 0; i < n; ++i) {
    const int f = face(random);
    // The six faces map to an axis and a side: f = 5 gives axis 2 at +1, and f = 2 gives axis 1 at
    // -1.
    const int axis = f / 2;
    const float side = f % 2 ? 1.f : -1.f;
    Eigen::Vector3f p(uniform(random), uniform(random), uniform(random));
    p[axis] = side;
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    normal[axis] = side;
    geometry.push_back(p, normal);
    int near_faces = 0;
    // The coordinate on the face is exactly 1 or -1, so the count is at least 1, and a second
    // large coordinate marks an edge. For (1, 0.9, 0.1) it is 2 and the label 1; for (1, 0.5, 0.1)
    // it is 1 and the label 0.
    for (int k = 0; k < 3; ++k) near_faces += std::abs(p[k]) > 0.8f;
    lb << (near_faces >= 2 ? 1 : 0) << '\n';
  }
  // A fatal assertion needs a function returning void and leaves this function only: the caller
  // goes on after a failed save.
  ASSERT_TRUE(orla::geometry::PLY::save(cloud, geometry, false, false, false));
}

// A small network taking the 96 descriptor rows of the runner (features 0..5, 16 scales, 0.1).
void write_network(const fs::path& path, int classes, unsigned seed) {
  orla::Network::ProgressCollecter progress;
  orla::Network::Networkhandler handler(&progress);
  handler.set_seed(seed);
  // The first layer's input must equal features times scales, here 6 * 16 = 96, and its 8 outputs
  // must equal the second layer's inputs. The last output count is the number of classes the
  // network can name.
  ASSERT_TRUE(handler.consructnet({{96, 8, 1, 0}, {8, classes, 2, 0}}));
  handler.set_parametes(16, 0.1f, {0, 1, 2, 3, 4, 5});
  ASSERT_TRUE(handler.write_net_binary(path.string()));
}

// Runs the program through a shell inside `dir` and leaves its two output streams there as
// stdout.txt and stderr.txt, overwritten by the next run. `arguments` is not quoted, so the shell
// splits it: "x --small-abc" arrives as two arguments and "" as none.
int run_program(const fs::path& dir, const std::string& arguments) {
  // Two descriptor threads are plenty for clouds of a few hundred points and keep the run
  // quick on a busy machine; an OMP_NUM_THREADS of the caller is kept.
  const std::string command = "cd '" + dir.string() +
                              "' && OMP_NUM_THREADS=${OMP_NUM_THREADS:-2} '" + PROGRAM + "' " +
                              arguments + " > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  // system() returns a wait status, not an exit code. The result is -1 when the shell did not end
  // normally or could not be started, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of the banners (" *   " + title or subtitle) in the order printed.
std::vector<std::string> banner_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" *   ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

// True when the file is a PNG of the figure runs' size (two views of 480 pixels side by side).
// A complete PNG in the common style: three views of PICTURE_TILE pixels side by side, framed,
// with the legend's red swatch of the edge class.
bool is_picture(const fs::path& path) {
  render::Image img;
  std::string error;
  // An unreadable file records the decoder's message as a failure of its own, so the report shows
  // the reason besides the caller's file name.
  if (!render::read_png(path.string(), img, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  int red = 0;
  // Only the lowest rows, where the legend stands, are searched. Red is also the colour of class 1
  // in the views above, so counting over the whole image could succeed without a legend.
  for (int y = img.height - 3 * render::Style::legend_px; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      red += p[0] == 255 && p[1] == 0 && p[2] == 0;
    }
  // The width is fixed by the three tiles and two margins, while the height has just a lower
  // bound. More than 20 pure red pixels are needed, so a few stray ones do not pass for a swatch.
  return img.width == 3 * PICTURE_TILE + 2 * render::Style::margin &&
         img.height > PICTURE_TILE + 2 * render::Style::caption_px && red > 20;
}

// Number of vertices declared in a PLY header.
long ply_vertices(const fs::path& path) {
  // Reading stops at "end_header", so point data is never searched for the keyword. Without a
  // vertex line the result is -1, which matches no point count.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line) && line != "end_header";)
    if (line.rfind("element vertex ", 0) == 0) return std::stol(line.substr(15));
  return -1;
}

const std::vector<std::string> FIGURE_CLOUDS = {"lans", "empire", "ChristChurch-bryw"};

// Folders of the workspaces alive, with the process that made each. A death test's child runs
// the test again in a workspace of its own and ends in exit(), which runs no destructor: the
// folders it made and still lists are removed at exit (a forked child leaves its parent's).
std::map<fs::path, pid_t>& live_workspaces() {
  // The map is allocated once and never freed, so it still exists when the exit handler reads it,
  // whatever static objects have been destroyed by then.
  static std::map<fs::path, pid_t>* live = [] {
    auto* folders = new std::map<fs::path, pid_t>;
    // The handler is registered while the map is being made but runs at exit, when the nested call
    // simply returns the finished map. The error_code form of remove_all keeps a failed removal
    // from throwing inside the handler.
    std::atexit([] {
      std::error_code ec;
      for (const auto& [dir, maker] : live_workspaces())
        if (maker == getpid()) fs::remove_all(dir, ec);
    });
    return folders;
  }();
  return *live;
}

// Working directory with PLY/Other, PLY/ABC, label files and the three networks.
struct Workspace {
  fs::path dir;
  std::map<std::string, int> points;  // cloud path below PLY/ (without ".ply") -> point count

  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "orla_run_XXXXXX").string();
    // mkdtemp overwrites the six X characters in the string's own buffer, so `pattern` holds the
    // real folder name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    // The folder is registered before anything is written into it. If a later step of the
    // constructor throws, the destructor does not run, and the exit handler still removes the
    // folder.
    live_workspaces()[dir] = getpid();
    fs::create_directories(dir / "PLY/Other");
    fs::create_directories(dir / "PLY/ABC");
    fs::create_directories(dir / "Networks");
    unsigned seed = 1;
    auto cloud = [&](const std::string& name) {
      // Counts lie between 150 and 269: seed 1 gives 187, seed 2 gives 224, seed 4 gives 178. As
      // 37 and 120 share no factor, the first 120 seeds give different counts, so an output made
      // from the wrong cloud shows up in its length.
      const int n = 150 + static_cast<int>(seed * 37 % 120);
      write_cloud(dir / "PLY" / (name + ".ply"), dir / "PLY" / (name + ".lb"), n, seed++);
      points[name] = n;
    };
    for (const std::string& x : DEFAULT_FILES) cloud("Other/" + x);
    for (const std::string& x : FIGURE_CLOUDS) cloud("Other/" + x);
    for (int number : SMALL_ABC) cloud("ABC/" + to_padded_string(number, 4, '0'));
    // These two clouds serve figures 1b and 15, which read them from the ABC folder.
    cloud("ABC/0133");
    cloud("ABC/7029");
    // The class counts matter to the tests: the network with three classes is the one that may
    // write label 2. Different seeds keep the two networks with two classes from being the same
    // file.
    write_network(dir / "Networks/vorlak_abc_binary.net", 2, 11);
    write_network(dir / "Networks/VORLAK_binary.net", 3, 12);
    write_network(dir / "Networks/vorlak_2c_binary.net", 2, 13);
  }
  ~Workspace() {
    // Removal through an error_code cannot throw out of the destructor. The entry is then erased,
    // so the exit handler has nothing left to do for this folder.
    std::error_code ec;
    fs::remove_all(dir, ec);
    live_workspaces().erase(dir);
  }
};

// Runs the roster once for all the tests of the suite.
class Roster : public ::testing::Test {
 protected:
  // The tests of this suite share one finished run and just read its files, so a test that changed
  // the workspace would affect those after it. They begin by asserting the status, which prints
  // the program's error output when the run itself failed.
  static void SetUpTestSuite() {
    workspace = new Workspace();
    status = run_program(workspace->dir, "--small-abc");
    out = slurp(workspace->dir / "stdout.txt");
    err = slurp(workspace->dir / "stderr.txt");
  }
  static void TearDownTestSuite() {
    delete workspace;
    workspace = nullptr;
  }
  static fs::path generated(const std::string& name) {
    return workspace->dir / "generated_data" / name;
  }

  static Workspace* workspace;
  static int status;
  static std::string out, err;
};
Workspace* Roster::workspace = nullptr;
// Starting from -1 makes the status assertion fail if the program was never run.
int Roster::status = -1;
std::string Roster::out, Roster::err;

}  // namespace

TEST_F(Roster, EndsWithStatusZeroAndBannersInRosterOrder) {
  ASSERT_EQ(status, 0) << err;
  std::vector<std::string> expected = {"FIGURE 1b", "FIGURE 7",  "FIGURE 15",
                                       "FIGURE 17", "FIGURE 18", "FIGURE 19"};
  // Each of the 17 clouds has its own banner, and the counter starts at zero: "0 / 17" up to "16 /
  // 17".
  for (int i = 0; i < 17; ++i) {
    expected.push_back("ABC FILES FOR TABLE 8");
    expected.push_back(std::to_string(i) + " / 17");
  }
  // Here the same banner comes seven times with the same subtitle, without a counter.
  for (int i = 0; i < 7; ++i) {
    expected.push_back("DEFAULT FILES FOR TABLE 4 AND 7");
    expected.push_back("(Processing 7 files...)");
  }
  for (const char* line : {"TABLE 4", "TABLE 7", "TABLE 8", "This may take a few minutes..."})
    expected.push_back(line);
  EXPECT_EQ(banner_lines(out), expected);
  // banner_lines() drops the frame, so the empty star lines around a title are checked in the raw
  // output.
  EXPECT_NE(out.find(" *\n *\n *   TABLE 7\n *\n *\n"), std::string::npos);
  // A network that fails to load is reported without ending the process, so status zero alone
  // would not reveal it.
  EXPECT_EQ(err.find("Could not"), std::string::npos) << err;
}

TEST_F(Roster, FigureRunsWriteTheirCloudsAndClassLists) {
  ASSERT_EQ(status, 0) << err;
  const std::vector<std::pair<std::string, std::string>> ply_only = {
      {"fig1b_0133_abc", "ABC/0133"},
      {"fig1b_0133_default", "ABC/0133"},
      {"fig15_7029_abc", "ABC/7029"},
      {"fig15_7029_default", "ABC/7029"},
      {"fig17_lans", "Other/lans"},
      {"fig18_empire", "Other/empire"},
      {"fig19_church", "Other/ChristChurch-bryw"}};
  // Figures 1b and 15 evaluate one cloud with two networks, so two outputs share a point count.
  // These runs write a cloud and a picture but no class list.
  for (const auto& [base, cloud] : ply_only) {
    EXPECT_EQ(ply_vertices(generated(base + ".ply")), workspace->points[cloud]) << base;
    EXPECT_FALSE(fs::exists(generated(base + ".txt"))) << base;
    EXPECT_TRUE(is_picture(generated(base + ".png"))) << base;
  }
  const std::vector<std::string> default_bases = {
      "fig7_Frac2Gauss0",  "fig7_Frac2Gauss1",  "fig7_Frac2Gauss2", "fig7_Frac2Gauss3",
      "fig7_Frac2Gauss12", "fig7_Frac2Gauss14", "tab4_angle"};
  // `default_bases` runs parallel to DEFAULT_FILES; index j must name the output made from cloud
  // j, or the counts disagree.
  for (std::size_t j = 0; j < 7; ++j) {
    const int n = workspace->points["Other/" + DEFAULT_FILES[j]];
    // The two-class name swaps the prefix and adds a suffix: "fig7_Frac2Gauss12" becomes
    // "tab4_Frac2Gauss12_2c", and "tab4_angle" becomes "tab4_angle_2c".
    for (const std::string& base :
         {default_bases[j],
          "tab4_" + default_bases[j].substr(default_bases[j].find('_') + 1) + "_2c"}) {
      SCOPED_TRACE(base);
      EXPECT_EQ(ply_vertices(generated(base + ".ply")), n);
      EXPECT_TRUE(is_picture(generated(base + ".png")));
      const auto lines = read_lines(generated(base + ".txt"));
      EXPECT_EQ(static_cast<int>(lines.size()), n);
      // The suffix decides whether label 2 is legal, as just the default network has a third
      // class.
      const bool two_class = base.size() > 3 && base.substr(base.size() - 3) == "_2c";
      for (const std::string& line : lines)
        EXPECT_TRUE(line == "0" || line == "1" || (!two_class && line == "2")) << line;
    }
  }
  // Exactly 14 + 7 PLY clouds with their pictures and 14 class lists below generated_data.
  int ply = 0, txt = 0, png = 0;
  // The iterator does not descend, so the class lists in the batch folders stay out of the count.
  for (const auto& entry : fs::directory_iterator(workspace->dir / "generated_data")) {
    ply += entry.path().extension() == ".ply";
    txt += entry.path().extension() == ".txt";
    png += entry.path().extension() == ".png";
  }
  EXPECT_EQ(ply, 21);
  EXPECT_EQ(png, 21);
  EXPECT_EQ(txt, 14);
}

TEST_F(Roster, BatchRunsWriteOneClassListPerCloudAndNetwork) {
  ASSERT_EQ(status, 0) << err;
  const struct {
    const char* root;
    std::vector<std::string> clouds;
    const char* folder;
  } runs[] = {
      {"default_files", std::vector<std::string>(DEFAULT_FILES.begin(), DEFAULT_FILES.end()),
       "Other/"},
      {"abc_files",
       [] {
         std::vector<std::string> v;
         for (int number : SMALL_ABC) v.push_back(to_padded_string(number, 4, '0'));
         return v;
       }(),
       "ABC/"},
  };
  for (const auto& run : runs) {
    for (const char* network : {"abc", "default", "default_2c"}) {
      const fs::path folder = workspace->dir / "generated_data" / run.root / network;
      int files = 0;
      // A missing folder makes the iterator throw, which fails the test.
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
        ++files;
      }
      // The count rules out surplus files, and the loop below rules out missing ones: an absent
      // list reads as zero lines, which differs from the cloud's count.
      EXPECT_EQ(files, static_cast<int>(run.clouds.size())) << folder;
      for (const std::string& x : run.clouds) {
        const auto lines = read_lines(folder / (x + ".txt"));
        EXPECT_EQ(static_cast<int>(lines.size()), workspace->points[run.folder + x])
            << folder << " " << x;
      }
    }
  }
}

TEST_F(Roster, Table4HoldsTheScoresOfTheFigure7ClassLists) {
  ASSERT_EQ(status, 0) << err;
  const auto lines = read_lines(generated("tab4.csv"));
  // One heading and four scores for each of two networks make nine lines.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            "Network,Score,2-cube(0),2-cube(0.01),2-cube(0.02),2-cube(0.03),"
            "2-cube(0.12),2-cube(0.14),Angle");
  const std::vector<std::string> default_lists = {
      "fig7_Frac2Gauss0",  "fig7_Frac2Gauss1",  "fig7_Frac2Gauss2", "fig7_Frac2Gauss3",
      "fig7_Frac2Gauss12", "fig7_Frac2Gauss14", "tab4_angle"};
  const std::vector<std::string> two_class_lists = {
      "tab4_Frac2Gauss0_2c",  "tab4_Frac2Gauss1_2c",  "tab4_Frac2Gauss2_2c", "tab4_Frac2Gauss3_2c",
      "tab4_Frac2Gauss12_2c", "tab4_Frac2Gauss14_2c", "tab4_angle_2c"};

  const fs::path old = fs::current_path();
  // calcScores() takes the label path below PLY/ and the class list relative to the working
  // directory, so both resolve only from inside the workspace. The working directory belongs to
  // the whole process and is put back once the rows are built.
  fs::current_path(workspace->dir);
  auto expected_rows = [](const std::string& label, const std::vector<std::string>& lists) {
    // Scores are compared as text in the stream's default format of six significant digits. A
    // changed number format in the table therefore fails here even when the values agree.
    std::vector<std::ostringstream> rows(4);
    const char* names[] = {"P", "R", "F1", "MCC"};
    for (int r = 0; r < 4; ++r) rows[r] << label << ',' << names[r];
    for (std::size_t j = 0; j < 7; ++j) {
      float p, r, m, f, a, i;
      // The scores come back with MCC before F1, while the table lists F1 before MCC, so `f` goes
      // to row 2 and `m` to row 3. Accuracy and IoU are computed too but have no row in this
      // table.
      calcScores("Other/" + DEFAULT_FILES[j] + ".lb", "generated_data/" + lists[j] + ".txt", p, r,
                 m, f, a, i);
      rows[0] << ',' << p;
      rows[1] << ',' << r;
      rows[2] << ',' << f;
      rows[3] << ',' << m;
    }
    std::vector<std::string> text;
    for (auto& row : rows) text.push_back(row.str());
    return text;
  };
  // The two-class rows come first in the table, so they must be built first.
  std::vector<std::string> expected = expected_rows("Vorlak-2C (Default)", two_class_lists);
  for (auto& row : expected_rows("Vorlak (Default)", default_lists)) expected.push_back(row);
  fs::current_path(old);

  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(lines[k + 1], expected[k]);
    EXPECT_EQ(fields(lines[k + 1]).size(), 9u) << lines[k + 1];
  }
}

TEST_F(Roster, Tables7And8HoldTheMediansPerNetwork) {
  ASSERT_EQ(status, 0) << err;
  std::vector<std::string> abc;
  for (int number : SMALL_ABC) abc.push_back(to_padded_string(number, 4, '0'));
  const struct {
    const char* table;
    const char* root;
    std::vector<std::string> clouds;
    const char* folder;
  } tables[] = {
      {"tab7.csv", "default_files",
       std::vector<std::string>(DEFAULT_FILES.begin(), DEFAULT_FILES.end()), "Other/"},
      {"tab8.csv", "abc_files", abc, "ABC/"},
  };
  const fs::path old = fs::current_path();
  for (const auto& t : tables) {
    SCOPED_TRACE(t.table);
    // The table is read and its length asserted before the directory changes, so a fatal failure
    // here cannot leave the process inside the workspace.
    const auto lines = read_lines(generated(t.table));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Network,Precision,Recall,MCC,F1,Accuracy,IoU");
    fs::current_path(workspace->dir);
    // `labels` and `networks` are parallel: the row label at k belongs to the batch folder at k.
    const char* labels[] = {"Vorlak-2C (ABC)", "Vorlak (Default)", "Vorlak-2C (Default)"};
    const char* networks[] = {"abc", "default", "default_2c"};
    for (int k = 0; k < 3; ++k) {
      const int n = static_cast<int>(t.clouds.size());
      // The expected row is made with NetworkScores itself, so the test shows which label files
      // and class lists feed each row, not that the statistics are right.
      NetworkScores scores(n);
      for (int i = 0; i < n; ++i)
        scores.addScore(t.folder + t.clouds[i] + ".lb",
                        std::string("generated_data/") + t.root + "/" + networks[k] + "/" +
                            t.clouds[i] + ".txt",
                        i);
      std::ostringstream row;
      row << labels[k] << ',' << scores;
      EXPECT_EQ(lines[k + 1], row.str());
      EXPECT_EQ(fields(lines[k + 1]).size(), 7u);
    }
    fs::current_path(old);
  }
}

TEST(RosterFailure, MissingLabelFileEndsTheProcessWithStatusOne) {
  // This test damages its input, so it uses a workspace of its own and not the one the Roster
  // tests share.
  Workspace workspace;
  // The cloud itself stays, so the evaluations still succeed and the failure first appears when
  // the scores for table 4 are computed.
  fs::remove(workspace.dir / "PLY/Other/CubeFractal2.lb");
  EXPECT_EQ(run_program(workspace.dir, "--small-abc"), 1);
  const std::string err = slurp(workspace.dir / "stderr.txt");
  EXPECT_NE(err.find("Could not open \"./PLY/Other/CubeFractal2.lb\" for comparison\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(banner_lines(slurp(workspace.dir / "stdout.txt")).back(), "TABLE 4");
  // Not even the table being computed when the process ended may exist on disk.
  for (const char* table : {"tab4.csv", "tab7.csv", "tab8.csv"})
    EXPECT_FALSE(fs::exists(workspace.dir / "generated_data" / table)) << table;
}

TEST(RosterFailure, OnlyAnExactFirstArgumentSelectsTheSmallCollection) {
  // Without the flag the whole collection is visited: its first cloud, 0000, is not in the
  // workspace, so the PLY reader's error ends the process during that cloud.
  Workspace workspace;
  // The cases are wrong capitals, a longer word starting with the flag, the flag in second place,
  // and no argument at all.
  for (const char* arguments : {"--small-ABC", "--small-abc-", "x --small-abc", ""}) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(run_program(workspace.dir, arguments), 0);
    const auto banners = banner_lines(slurp(workspace.dir / "stdout.txt"));
    ASSERT_FALSE(banners.empty());
    // The last banner shows how far the run came: the first of 7168 clouds had been announced when
    // the process ended.
    EXPECT_EQ(banners.back(), "0 / 7168");
    EXPECT_NE(slurp(workspace.dir / "stderr.txt").find("ABC/0000.ply"), std::string::npos);
  }
}

// In-process pieces, in a temporary working directory.
class InWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The old directory is stored first, and TearDown returns to it before the members are
    // destroyed, so the process never stands in a folder being deleted.
    fs::current_path(workspace_.dir);
    mkdir("generated_data");
  }
  void TearDown() override { fs::current_path(old_); }
  Workspace workspace_;
  fs::path old_;
};

TEST_F(InWorkspace, MissingOrBrokenNetworkIsReportedWithItsPath) {
  // A binary network file cut short after its magic number.
  std::ofstream("Networks/broken.net", std::ios::binary)
      << std::string("\xF3\x15\x12\x3B\x01\x00", 6);
  // The second message stops before the reason, because the search is for a substring and the
  // wording for a damaged file is left open.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"absent", "Could not load network \"./Networks/absent.net\": no such file"},
      {"broken", "Could not load network \"./Networks/broken.net\""},
  };
  for (const auto& c : cases) {
    orla::Network::ProgressCollecter progress;
    orla::Network::Networkhandler handler(&progress);
    std::ostringstream captured;
    // std::cerr writes into `captured` during the call and must get its buffer back before that
    // stream goes out of scope, or later error output would use a destroyed object.
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    initNetwork(handler, c.name);
    std::cerr.rdbuf(old);
    EXPECT_NE(captured.str().find(c.message), std::string::npos) << captured.str();
    // The colours are set all the same.
    ASSERT_GE(handler.colors.size(), 3u);
    EXPECT_EQ(handler.colors[1], Eigen::Vector4f(1, 0, 0, 1));
    EXPECT_EQ(handler.colors[2], Eigen::Vector4f(1, 1, 0, 1));
  }
  Networks networks;
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  initNetwork(networks.default_net, "VORLAK_binary");
  std::cerr.rdbuf(old);
  // A successful load prints nothing, so any text here would be a complaint.
  EXPECT_EQ(captured.str(), "");
  EXPECT_EQ(networks.default_net.layers.size(), 2u);
}

TEST_F(InWorkspace, NetEvalPlyLeavesTheDatasetForTheNextNetwork) {
  const int n = workspace_.points["Other/TwoPlane90"];
  const orla::Network::Data<float> data = calcGLS("Other/TwoPlane90.ply");
  ASSERT_EQ(data.batch_data.rows(), 96);
  ASSERT_EQ(data.batch_data.cols(), n);
  const Eigen::MatrixXf before = data.batch_data;

  Networks networks;
  initNetwork(networks.default_net, "VORLAK_binary");
  netEvalPLY(networks.default_net, data, "generated_data/a", MODE_TXT);
  // The comparison is exact: an evaluation that overwrote its input with layer results would hand
  // altered descriptors to the next network.
  EXPECT_EQ(data.batch_data, before);
  netEvalPLY(networks.default_net, data, "generated_data/b", MODE_PLY_AND_TXT);
  EXPECT_EQ(read_lines("generated_data/a.txt").size(), static_cast<std::size_t>(n));
  EXPECT_EQ(slurp("generated_data/a.txt"), slurp("generated_data/b.txt"));
  EXPECT_EQ(ply_vertices("generated_data/b.ply"), n);

  // Without layers the descriptors are the class scores: the row of the largest descriptor.
  orla::Network::Networkhandler empty(nullptr);
  netEvalPLY(empty, data, "generated_data/raw", MODE_TXT);
  const auto lines = read_lines("generated_data/raw.txt");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    // For a column of 0.2, 0.7, 0.7 this gives row 1, the first of the equal maxima.
    Eigen::Index row = 0;  // a later row wins only when strictly greater
    for (Eigen::Index r = 1; r < before.rows(); ++r)
      if (before(r, i) > before(row, i)) row = r;
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(row)) << i;
    largest = std::max(largest, static_cast<int>(row));
  }
  // The palette needs one colour per class number and has at least three: a largest row of 40
  // requires 41 entries, a largest row of 1 still leaves 3.
  EXPECT_EQ(palette.size(), std::max<std::size_t>(3, static_cast<std::size_t>(largest) + 1));
}

TEST_F(InWorkspace, AnEvaluationThatCannotRunLeavesNoEarlierOutput) {
  // Files of an earlier run under the same base: class list, cloud and its picture.
  for (const char* ext : {".txt", ".ply", ".png"})
    std::ofstream(std::string("generated_data/old") + ext) << "earlier run";
  const orla::Network::Data<float> full = calcGLS("Other/TwoPlane90.ply");
  // Points and other members are copied from the full set, so the row count is the one thing that
  // does not fit the network.
  orla::Network::Data<float> narrow(full);
  narrow.batch_data = full.batch_data.topRows(10);  // the network wants 96 rows
  Networks networks;
  initNetwork(networks.default_net, "VORLAK_binary");
  // The call returns normally although nothing can be evaluated, so the removed files are the
  // trace a caller sees. This keeps results of an earlier run from passing for new ones.
  netEvalPLY(networks.default_net, narrow, "generated_data/old", MODE_PLY_AND_TXT);
  for (const char* ext : {".txt", ".ply", ".png"})
    EXPECT_FALSE(fs::exists(std::string("generated_data/old") + ext)) << ext;
  // Only the class list is replaced: the cloud and its picture stay.
  for (const char* ext : {".ply", ".png"})
    std::ofstream(std::string("generated_data/old") + ext) << "earlier run";
  netEvalPLY(networks.default_net, narrow, "generated_data/old", MODE_TXT);
  EXPECT_TRUE(fs::exists("generated_data/old.ply"));
  EXPECT_TRUE(fs::exists("generated_data/old.png"));
}

TEST_F(InWorkspace, EvalplyWithoutOutputsEndsTheProcess) {
  // In this style the child process starts the test binary again and runs this test from the
  // beginning, instead of continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Networks networks;
  // The pattern is anchored at both ends, so the message must be the whole error output. The flags
  // are therefore rejected before anything complains about the network, which was never loaded.
  EXPECT_EXIT(evalply(networks.default_net, "Other/TwoPlane90.ply", "none", false, false),
              ::testing::ExitedWithCode(1),
              "^You must set txt or ply to true when calling evalply\\(\\)\n$");
  EXPECT_FALSE(fs::exists("generated_data/none.ply"));
}
