// Unit tests of the runner's scoring, median, padded numbers, banner and directory helper.
#include "experiments/clouds.h"
#include "experiments/palette.h"
#include "experiments/scores.h"
#include "experiments/toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orla::experiments;

namespace {

// Binary mode keeps "\r\n", NUL and other raw bytes exactly as the cases spell them. A bare name
// such as "pred.txt" has an empty parent path, so there is no directory to create.
void write_file(const fs::path& path, const std::string& text) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs each test in a fresh temporary working directory with a "PLY" folder.
class InTempDir : public ::testing::Test {
 protected:
  // The code under test uses relative paths, "./PLY/" among them, so the working directory of the
  // whole process is moved. mkdtemp replaces the six X in place, which is why it gets the string's
  // own writable buffer.
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "orla_exp_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    fs::create_directory("PLY");
  }
  // The old working directory comes back first, so that the process does not stand in the tree
  // being deleted. The error_code overload keeps a failed removal from throwing out of the
  // teardown.
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path old_, dir_;
};

// The order of the fields matters: the tables fill them by position, in the order of the output
// arguments of calcScores.
struct Scores {
  float precision, recall, mcc, f1, accuracy, iou;
};

// Overwrites both files on each call, so cases can follow one another in one directory. The label
// name is given without "PLY/" because calcScores looks for it there, while the class list is
// taken as named.
Scores score(const std::string& labels, const std::string& predictions) {
  write_file("PLY/cloud.lb", labels);
  write_file("pred.txt", predictions);
  Scores s{};
  calcScores("cloud.lb", "pred.txt", s.precision, s.recall, s.mcc, s.f1, s.accuracy, s.iou);
  return s;
}

// NaN is unequal to itself, so an expected NaN needs its own check. Other values may differ by a
// few units in the last place.
void expect_score(float expected, float actual, const char* what) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
  else
    EXPECT_FLOAT_EQ(expected, actual) << what;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

struct ScoreCase {
  const char* name;
  std::string labels, predictions;
  Scores expected;
};

using CalcScores = InTempDir;

// The general case worked through: precision 3/5, recall 3/4, F1 6/9, accuracy 7/10, IoU 3/6, and
// MCC (3*4 - 2*1) / sqrt(5*4*6*5) = 10 / sqrt(600) = 0.408. Without positives the ratios other
// than accuracy come to 0/0 and stay NaN. A pair with class 2 is dropped whole, leaving 1/1 and
// 0/0, a perfect score.
TEST_F(CalcScores, TableOfCases) {
  const std::vector<ScoreCase> cases = {
      {"one of each", "1\n1\n0\n0\n", "1\n0\n0\n1\n", {0.5f, 0.5f, 0.f, 0.5f, 0.5f, 1.f / 3.f}},
      {"comments and empty lines pair consecutive values",
       "#head\n1\n\n1\n0\n# x\n0\n",
       "1\n# c\n\n0\n0\n\n1\n",
       {0.5f, 0.5f, 0.f, 0.5f, 0.5f, 1.f / 3.f}},
      // TP 3, FN 1, TN 4, FP 2.
      {"general counts",
       "1\n1\n1\n1\n0\n0\n0\n0\n0\n0\n",
       "1\n1\n1\n0\n0\n0\n0\n0\n1\n1\n",
       {0.6f, 0.75f, 0.40824829f, 0.66666667f, 0.7f, 0.5f}},
      {"no positives anywhere", "0\n0\n0\n", "0\n0\n0\n", {NaN, NaN, NaN, NaN, 1.f, NaN}},
      {"class 2 uses up a label line and counts nothing",
       "1\n1\n0\n",
       "2\n1\n0\n",
       {1.f, 1.f, 1.f, 1.f, 1.f, 1.f}},
      {"no line end at the end, carriage returns",
       "1\r\n0\r\n1",
       "1\r\n0\r\n0",
       {1.f, 0.5f, 0.5f, 0.66666667f, 2.f / 3.f, 0.5f}},
      {"trailing blank lines, carriage returns",
       "1\r\n0\r\n1\r\n\r\n",
       "1\r\n0\r\n0\n\n \t\n",
       {1.f, 0.5f, 0.5f, 0.66666667f, 2.f / 3.f, 0.5f}},
      {"spaces around a value, signs",
       " 1 \n+0\n\t1\t\n",
       "1\n-0\n+1\n",
       {1.f, 1.f, 1.f, 1.f, 1.f, 1.f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scores s = score(c.labels, c.predictions);
    expect_score(c.expected.precision, s.precision, "precision");
    expect_score(c.expected.recall, s.recall, "recall");
    expect_score(c.expected.mcc, s.mcc, "mcc");
    expect_score(c.expected.f1, s.f1, "f1");
    expect_score(c.expected.accuracy, s.accuracy, "accuracy");
    expect_score(c.expected.iou, s.iou, "iou");
  }
}

// Files that cannot be scored as they are end the process with status 1 and name the file (and
// the line): garbage in either file, or files of different lengths (a class list of another
// cloud, or one left by an earlier run).
TEST_F(CalcScores, UnscorableFilesEndTheProcessNamingThem) {
  // A million digits without a line end, far above the 4096 bytes the reader accepts for one line.
  const std::string big_line(1 << 20, '1');
  // The messages are regular expressions searched for in stderr, hence the escaped dots and
  // question marks; ^ and $ pin the whole output. The binary case passes its length of 5 because a
  // plain literal would end at the NUL, and its three unprintable bytes are reported as three
  // question marks.
  const struct {
    const char* name;
    std::string labels, predictions, message;
  } cases[] = {
      {"a longer class list", "1\n0\n", "1\n0\n1\n1\n1\n",
       "^Cannot score: pred\\.txt holds 5 classes, \\./PLY/cloud\\.lb 2 labels\n$"},
      {"more labels", "1\n0\n1\n1\n", "1\n0\n", "pred\\.txt holds 2 classes, .* 4 labels"},
      {"empty class list", "1\n0\n", "", "pred\\.txt holds 0 classes, .* 2 labels"},
      {"text after the value", "1 junk\n0\n", "1\n0\n",
       "^Cannot score: \\./PLY/cloud\\.lb: line 1: not a class label '1 junk'\n$"},
      {"a fraction", "1\n0\n", "1\n0.5\n", "pred\\.txt: line 2: not a class label '0\\.5'"},
      {"binary garbage", std::string("1\n\0\xff\x01", 5), "1\n1\n",
       "cloud\\.lb: line 2: not a class label '\\?\\?\\?'"},
      {"one enormous line", big_line + "\n0\n", "1\n0\n",
       "cloud\\.lb: line 1 is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("PLY/cloud.lb", c.labels);
    write_file("pred.txt", c.predictions);
    float p, r, m, f, a, i;
    // The exit happens in a child process, so the loop goes on with the next case. The output
    // arguments are never read here.
    EXPECT_EXIT(calcScores("cloud.lb", "pred.txt", p, r, m, f, a, i), ::testing::ExitedWithCode(1),
                c.message);
  }
}

TEST_F(CalcScores, MissingFileEndsTheProcessNamingIt) {
  write_file("PLY/Other/CubeFractal2.lb", "1\n");
  write_file("pred.txt", "1\n");
  // A directory with a label file's name: it exists, yet must be refused like a missing file.
  fs::create_directory("PLY/Other/dir.lb");
  float p, r, m, f, a, i;
  EXPECT_EXIT(calcScores("Other/CubeFractal2.lb", "missing.txt", p, r, m, f, a, i),
              ::testing::ExitedWithCode(1), "^Could not open \"missing.txt\" for comparison\n$");
  EXPECT_EXIT(calcScores("Other/missing.lb", "pred.txt", p, r, m, f, a, i),
              ::testing::ExitedWithCode(1),
              "^Could not open \"\\./PLY/Other/missing\\.lb\" for comparison\n$");
  // With both missing the class list is named.
  EXPECT_EXIT(calcScores("Other/missing.lb", "missing.txt", p, r, m, f, a, i),
              ::testing::ExitedWithCode(1), "\"missing.txt\"");
  EXPECT_EXIT(calcScores("Other/dir.lb", "pred.txt", p, r, m, f, a, i),
              ::testing::ExitedWithCode(1), "\"\\./PLY/Other/dir\\.lb\"");
}

// Each column gets its own transform of the same values, so swapped columns would show. Sorted,
// the values are 0, 0.125, 0.25, 0.3, 0.5, 0.75, 1 with the median 0.3, which gives 1.3, -0.3,
// 0.6, 1 and 0.1 in the other columns.
TEST_F(CalcScores, NetworkScoresRowHoldsTheMediansInFieldOrder) {
  NetworkScores scores(7);
  ASSERT_EQ(scores.iou.size(), 7u);
  const float values[7] = {0.5f, 0.25f, 1.f, 0.125f, 0.75f, 0.f, 0.3f};
  for (int i = 0; i < 7; ++i) {
    scores.precision[i] = values[i];
    scores.recall[i] = values[i] + 1.f;
    scores.mcc[i] = -values[i];
    scores.f1[i] = values[i] * 2.f;
    scores.accuracy[i] = 1.f;
    scores.iou[i] = values[i] / 3.f;
  }
  std::ostringstream row;
  row << scores;
  EXPECT_EQ(row.str(), "0.3,1.3,-0.3,0.6,1,0.1");

  // A table filled by addScore from files; NaN scores are written as the stream writes them.
  NetworkScores files(2);
  // Pair a is a perfect match, so its accuracy is 1. Pair b has no positives, which makes its
  // precision NaN.
  write_file("PLY/a.lb", "1\n0\n");
  write_file("a.txt", "1\n0\n");
  write_file("PLY/b.lb", "0\n0\n");
  write_file("b.txt", "0\n0\n");
  files.addScore("a.lb", "a.txt", 0);
  files.addScore("b.lb", "b.txt", 1);
  EXPECT_EQ(files.accuracy[0], 1.f);
  EXPECT_TRUE(std::isnan(files.precision[1]));
  // A table of two takes the indices 0 and 1; one past the end and a negative index both throw.
  EXPECT_THROW(files.addScore("a.lb", "a.txt", 2), std::out_of_range);
  EXPECT_THROW(files.addScore("a.lb", "a.txt", -1), std::out_of_range);
  std::ostringstream nan_row;
  nan_row << files;
  // The median of {1, NaN} is the upper value, NaN (ordered after every number).
  const std::string text = nan_row.str();
  EXPECT_NE(text.find("nan"), std::string::npos) << text;
  // Five commas mean six fields: a NaN still takes up its place in the row.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 5);
}

// An even count gives the upper of the two middle values, not their mean: 1, 2, 3, 4 gives 3. NaN
// sorts last, so {NaN, 1, 2} still gives 2, but three NaN among five values reach the middle and
// the result is NaN.
TEST(Median, TableOfCases) {
  const struct {
    std::vector<float> values;
    float expected;
  } cases[] = {
      {{3.f, 1.f, 2.f}, 2.f},
      {{4.f, 1.f, 3.f, 2.f}, 3.f},
      {{7.f}, 7.f},
      {{5.f, 5.f, 1.f, 5.f}, 5.f},
      {{INFINITY, -INFINITY, 0.f}, 0.f},
      {{NaN, 1.f, 2.f}, 2.f},
      {{NaN, NaN, 0.5f, NaN, 0.25f}, NaN},
      {{0.9f, NaN, 0.1f, 0.5f, 0.7f}, 0.7f},
  };
  for (const auto& c : cases) {
    // A working copy, since the table is const. Only its size is checked afterwards, so the order
    // of the elements may change.
    std::vector<float> v = c.values;
    const float m = median(v);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(m));
    else
      EXPECT_EQ(m, c.expected);
    EXPECT_EQ(v.size(), c.values.size());
  }
  // With no values there is no middle element, and the answer is NaN.
  std::vector<float> empty;
  EXPECT_TRUE(std::isnan(median(empty)));
}

// The width is a minimum: 12345 at width 4 is not cut, and width 0 adds nothing.
TEST(ToPaddedString, TableOfCases) {
  const struct {
    int value;
    unsigned width;
    char fill;
    const char* expected;
  } cases[] = {
      {91, 4, '0', "0091"},   {7167, 4, '0', "7167"}, {12345, 4, '0', "12345"}, {0, 4, '0', "0000"},
      {6944, 4, '0', "6944"}, {7, 3, ' ', "  7"},     {7, 0, '0', "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_padded_string(c.value, c.width, c.fill), c.expected);
}

// An empty subtitle drops its line altogether, so that banner is one line shorter.
TEST(BigMessage, BannerText) {
  const struct {
    const char* title;
    const char* subtitle;
    const char* expected;
  } cases[] = {
      {"TABLE 7", "", " *\n *\n *   TABLE 7\n *\n *\n"},
      {"ABC FILES FOR TABLE 8", "0 / 17",
       " *\n *\n *   ABC FILES FOR TABLE 8\n *   0 / 17\n *\n *\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    bigMessage(c.title, c.subtitle);
    // Restored before the check, so that a failure is printed to the real stream and std::cout
    // does not keep a pointer to a buffer that dies with this iteration.
    std::cout.rdbuf(old);
    EXPECT_EQ(captured.str(), c.expected);
  }
}

using Mkdir = InTempDir;

TEST_F(Mkdir, CreatesOnlyWhenNothingIsThere) {
  mkdir("generated_data");
  EXPECT_TRUE(fs::is_directory("generated_data"));
  write_file("generated_data/keep.txt", "x");
  mkdir("generated_data");  // existing directory: reused, contents kept
  EXPECT_TRUE(fs::exists("generated_data/keep.txt"));
  write_file("plain", "file");
  mkdir("plain");  // existing file: left alone
  EXPECT_TRUE(fs::is_regular_file("plain"));
  // Only the last level is created; a missing parent is an error.
  EXPECT_THROW(mkdir("no/such/parent"), fs::filesystem_error);
}

// Pins positions as well as contents, so reordering a list fails here even if it still holds the
// same entries. The size of the palette is asserted first because the indexing after it relies on
// three entries.
TEST(Constants, CloudListsAndPalette) {
  EXPECT_EQ(DEFAULT_FILES.front(), "CubeFractal2");
  EXPECT_EQ(DEFAULT_FILES.back(), "TwoPlane90");
  EXPECT_EQ(SMALL_ABC.front(), 6944);
  EXPECT_EQ(SMALL_ABC[15], 91);
  EXPECT_EQ(SMALL_ABC.back(), 92);
  ASSERT_EQ(palette.size(), 3u);
  EXPECT_EQ(palette[0], Eigen::Vector4f(1, 1, 1, 1));
  EXPECT_EQ(palette[1], Eigen::Vector4f(1, 0, 0, 1));
  EXPECT_EQ(palette[2], Eigen::Vector4f(1, 1, 0, 1));
}
