// Label files, selections, class balancing, fill mode, slicing and the scale schedule.
#include "Network/Data.h"

#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using orla::Network::Data;

namespace {

// One directory serves all the tests of this file, so two tests must not use the same leaf name
// unless overwriting is intended, as with labels.lb.
const ScratchDir scratch("orla_data_labels_");

std::string temp_path(const std::string& leaf) { return scratch.path(leaf); }

// Binary mode keeps CR LF pairs and zero bytes exactly as given, and truncation lets one leaf be
// rewritten case after case. The stream closes on return, so the bytes are on disk before the
// caller hands the path to a reader.
std::string write_file(const std::string& leaf, const std::string& bytes) {
  const std::string path = temp_path(leaf);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Column c holds the value c in every row, so a column of a result names its source.
Eigen::MatrixXf numbered_columns(int rows, int cols) {
  Eigen::MatrixXf m(rows, cols);
  for (int c = 0; c < cols; ++c) m.col(c).setConstant(static_cast<float>(c));
  return m;
}

// Undoes numbered_columns by reading row 0 of each column. A matrix with columns therefore needs
// at least one row, while one without columns gives an empty list.
std::vector<int> sources(const Eigen::MatrixXf& m) {
  std::vector<int> out;
  for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(static_cast<int>(m(0, c)));
  return out;
}

}  // namespace

// One Data object parses every case in turn, so a rejected file must leave nothing behind that
// changes the next result. A rejected file gives an empty list, even for the good values read
// before the bad line.
TEST(DataLabels, TextLabelFiles) {
  Data<float> d;
  struct Case {
    const char* content;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"# comment\n\n1\n 0\n2 \n", {1, 0, 2}},
      {"1\r\n0\t\n-3\n+4\n\r\n\n", {1, 0, -3, 4}},  // CR, blanks around, trailing blank lines
      {"1\r\n0 0\n-3\n", {}},                       // text after the value: the file is rejected
      {"1\n\r\n0\n", {1, 0}},                       // a blank line (a lone CR) is skipped
      {"1\n2x\n", {}},                              // a value with trailing characters is rejected
      {"1\n #2\n", {}},                             // a space before '#' is no comment: bad line
      {"1\nx\n2\n", {}},                            // not a number: the file is rejected
      {"99999999999\n", {}},                        // out of int range
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d.getlable(write_file("labels.lb", c.content)), c.expected) << c.content;
  EXPECT_TRUE(d.getlable(temp_path("missing.lb")).empty());
}

TEST(DataLabels, BinaryLabelFiles) {
  Data<float> d;
  // The length is passed explicitly because the bytes contain zeros, where a plain C string would
  // end. Labels are signed 16-bit values, low byte first: 01 00 is 1, ff ff is -1 and 02 00 is 2.
  EXPECT_EQ(d.getbinarylable(write_file("a.blb", std::string("\x01\x00\xff\xff\x02\x00", 6))),
            (std::vector<int>{1, -1, 2}));
  EXPECT_TRUE(d.getbinarylable(write_file("b.blb", "")).empty());
  // odd size: the single last byte is dropped
  EXPECT_EQ(d.getbinarylable(write_file("c.blb", std::string("\x01\x00\xff\xff\x02", 5))),
            (std::vector<int>{1, -1}));
  EXPECT_TRUE(d.getbinarylable(temp_path("missing.blb")).empty());
}

// Class 0 owns columns 0, 1 and 2, class 1 owns column 3. The larger class has 3 samples, so the
// result has 2 * 3 = 6 columns with the classes alternating. Output column m takes sample m mod
// count of its class: columns 0, 2 and 4 give samples 0, 2 and 1 of class 0, while class 1 repeats
// its single sample.
TEST(DataLabels, OrganizeBalancesByCyclicOversampling) {
  Data<float> d;
  d.nb_classes = 2;
  std::vector<Eigen::MatrixXf> matrices{numbered_columns(3, 4)};
  std::vector<std::vector<int>> labels{{0, 0, 0, 1}};
  d.organize_data(matrices, labels);
  EXPECT_EQ(sources(d.full_data), (std::vector<int>{0, 3, 2, 3, 1, 3}));
  EXPECT_EQ(d.labels, (std::vector<int>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(d.full_data.rows(), 3);
}

TEST(DataLabels, OrganizeLabelsAtOrAboveTheClassCountCountAsZero) {
  Data<float> d;
  d.nb_classes = 2;
  std::vector<Eigen::MatrixXf> matrices{numbered_columns(1, 3), numbered_columns(1, 2)};
  // With two classes, the labels 2 and 5 are out of range and join class 0. Class 1 fills output
  // columns 1, 3 and 5, and m mod 2 is 1 for each of them, so its source there is m1c1.
  std::vector<std::vector<int>> labels{{1, 2, 0}, {5, 1}};
  d.organize_data(matrices, labels);
  // class 0: m0c1, m0c2, m1c0; class 1: m0c0, m1c1 (column m takes sample m mod count)
  EXPECT_EQ(sources(d.full_data), (std::vector<int>{1, 1, 0, 1, 2, 1}));
  EXPECT_EQ(d.labels, (std::vector<int>{0, 1, 0, 1, 0, 1}));
}

// Negative labels and labels without a matching column are dropped one by one, but matrices of
// different heights void the whole set. In the case with an empty class, only classes 0 and 2 take
// part, so 2 classes * 2 samples give 4 columns and no gap is left for class 1.
TEST(DataLabels, OrganizeBadInput) {
  struct Case {
    const char* what;
    int classes;
    std::vector<Eigen::MatrixXf> matrices;
    std::vector<std::vector<int>> labels;
    std::vector<int> expected_sources;  // empty: no training set
    std::vector<int> expected_labels;
  };
  Case cases[] = {
      {"no data", 2, {}, {}, {}, {}},
      {"no class", 0, {numbered_columns(1, 2)}, {{0, 0}}, {}, {}},
      {"negative labels skipped", 2, {numbered_columns(1, 3)}, {{-1, 0, 1}}, {1, 2}, {0, 1}},
      {"only negative labels", 2, {numbered_columns(1, 2)}, {{-1, -2}}, {}, {}},
      {"empty class left out",
       3,
       {numbered_columns(1, 3)},
       {{0, 2, 2}},
       {0, 2, 0, 2},
       {0, 2, 0, 2}},
      {"labels beyond the columns ignored",
       2,
       {numbered_columns(1, 2)},
       {{0, 1, 1, 1}},
       {0, 1},
       {0, 1}},
      {"label set without matrix ignored",
       2,
       {numbered_columns(1, 2)},
       {{0, 1}, {1}},
       {0, 1},
       {0, 1}},
      {"heights differ",
       2,
       {numbered_columns(1, 2), numbered_columns(2, 2)},
       {{0, 1}, {0, 1}},
       {},
       {}},
  };
  for (Case& c : cases) {
    Data<float> d;
    d.nb_classes = c.classes;
    // Old content is put in first, so an empty expectation proves that organize_data clears the
    // matrix instead of returning early and leaving it.
    d.full_data = Eigen::MatrixXf::Ones(4, 4);
    d.organize_data(c.matrices, c.labels);
    EXPECT_EQ(sources(d.full_data), c.expected_sources) << c.what;
    EXPECT_EQ(d.labels, c.expected_labels) << c.what;
  }
}

TEST(DataLabels, SelectionFile) {
  Data<float> d;
  d.full_data = numbered_columns(2, 8);
  // Each line holds a column index and a label. Only "5 1" and "2   0" survive: the others are a
  // comment, an index without a label, a blank line, index 9 in a matrix of 8 columns, a
  // non-number and a negative index.
  const std::string path = write_file("sel.txt", "5 1\n# 3 1\n7\n2   0\n\n9 1\nx 1\n-1 0\n");
  d.set_selection(path, 2);
  EXPECT_EQ(d.nb_classes, 2);
  // The file overload saves the whole matrix in fill_data before full_data is reduced to the
  // selected columns.
  EXPECT_EQ(d.fill_data, numbered_columns(2, 8));
  EXPECT_EQ(sources(d.full_data), (std::vector<int>{2, 5}));  // interleaved class 0, class 1
  EXPECT_EQ(d.labels, (std::vector<int>{0, 1}));
}

TEST(DataLabels, SelectionFileThatCannotBeOpenedStillKeepsTheFullMatrix) {
  Data<float> d;
  d.full_data = numbered_columns(2, 5);
  // A failed open acts as an empty selection: the saved copy is still made, and full_data ends
  // with no columns.
  d.set_selection(temp_path("no_selection.txt"), 2);
  EXPECT_EQ(d.fill_data, numbered_columns(2, 5));
  EXPECT_EQ(d.full_data.cols(), 0);
  EXPECT_TRUE(d.labels.empty());
}

TEST(DataLabels, InMemorySelectionLeavesFillDataAlone) {
  Data<float> d;
  d.full_data = numbered_columns(2, 6);
  // A 1x1 marker that differs from full_data, so any write to fill_data by this overload would
  // show.
  d.fill_data = numbered_columns(1, 1);
  Data<float>::IdxType selection;
  // Indices 17 and -2 lie outside the 6 columns and are dropped with their labels. Class 0 keeps
  // columns 1 and 3, class 1 keeps column 4. Output column 2 takes sample 2 mod 2 = 0 of class 0,
  // which is why source 1 appears twice below.
  selection.indices = {4, 1, 3, 17, -2};
  selection.labels = {1, 0, 0, 1, 1};
  d.set_selection(selection, 2);
  EXPECT_EQ(d.fill_data, numbered_columns(1, 1));
  EXPECT_EQ(sources(d.full_data), (std::vector<int>{1, 4, 1, 4}));
  EXPECT_EQ(d.labels, (std::vector<int>{0, 1, 0, 1}));
}

TEST(DataLabels, FillModeMakesFillDataTheBatch) {
  Data<float> d;
  d.fill_data = numbered_columns(3, 1000);
  // A nonzero start makes the reset to 0 visible.
  d.batch_index = 4;
  d.set_fill_mode();
  EXPECT_EQ(d.batch_length, 1000);
  EXPECT_EQ(d.batch_size, 1000);
  EXPECT_EQ(d.batch_index, 0);
  EXPECT_EQ(d.batch_data, d.fill_data);
}

TEST(DataSchedule, GeometricSeries) {
  Data<float> d;
  // The ratio between neighbours is (8 / 1)^(1 / 3) = 2, so both ends belong to the series.
  const std::vector<float> s = d.sample(1.f, 8.f, 4);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_FLOAT_EQ(s[0], 1.f);
  EXPECT_FLOAT_EQ(s[1], 2.f);
  EXPECT_FLOAT_EQ(s[2], 4.f);
  EXPECT_FLOAT_EQ(s[3], 8.f);
  // With a single scale there is no step to compute, and the lower bound alone is returned.
  EXPECT_EQ(d.sample(0.3f, 5.f, 1), std::vector<float>{0.3f});
  EXPECT_TRUE(d.sample(0.3f, 5.f, 0).empty());
}

TEST(DataSlices, DescriptorFileDatasetIsCutIntoSlices) {
  Data<float> source;
  source.nb_scales = 1;
  source.features = {0};
  source.full_data = numbered_columns(1, 10);
  const std::string path = temp_path("ten.gls");
  source.write_gls(path);

  // Ranges are half open. The width is the integer quotient and the last slice takes the
  // remainder: 10 / 3 = 3 leaves 6 to 10 for the third. With 12 slices the width is 0, so eleven
  // are empty and the last holds everything.
  struct Case {
    int slices;
    std::vector<std::pair<int, int>> ranges;
  };
  const Case cases[] = {
      {3, {{0, 3}, {3, 6}, {6, 10}}},
      {12,
       {{0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 0},
        {0, 10}}},
      {0, {}},
      {-2, {}},
  };
  for (const Case& c : cases) {
    Data<float> d("sliced", path, c.slices, {0}, 1, 0.1f);
    EXPECT_TRUE(d.from_gls_file);
    // This must stop the test on a mismatch, since the loop below indexes d.slices by the expected
    // count.
    ASSERT_EQ(d.slices.size(), c.ranges.size()) << c.slices;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(d.slices[i].from, c.ranges[i].first);
      EXPECT_EQ(d.slices[i].to, c.ranges[i].second);
    }
  }
}

TEST(DataSlices, SliceProtocolOnADescriptorFile) {
  Data<float> source;
  source.nb_scales = 1;
  source.features = {0, 1};
  source.full_data = numbered_columns(2, 100);
  // "model.PLY" does not end in "ply": it is a descriptor file
  const std::string path = temp_path("model.PLY");
  source.write_gls(path);

  Data<float> d("gls", path, 2, {0}, 1, 0.1f);
  ASSERT_EQ(d.full_data.cols(), 100);
  // 100 columns in 2 slices give 50 each, so slice 1 starts at source column 50.
  d.set_slice(1);
  EXPECT_EQ(sources(d.batch_data).front(), 50);
  EXPECT_EQ(d.batch_data.cols(), 50);
  EXPECT_EQ(d.batch_length, 50);
  EXPECT_EQ(d.batch_size, 50);

  const Eigen::MatrixXf before = d.batch_data;
  d.set_slice(2);  // past the last slice: nothing happens
  EXPECT_EQ(d.batch_data, before);

  // Evaluated in order, the slices rebuild one output column per sample.
  for (int i = 0; i < 2; ++i) {
    d.set_slice(i);
    // eval() makes a temporary first, because the assignment may resize batch_data while the right
    // side still reads from it.
    d.batch_data = (d.batch_data.topRows(1) * 2.f).eval();  // stands for the network's forward pass
    d.concat();
  }
  // Makes the columns gathered by concat the current batch, so it has to follow the last slice.
  // The earlier set_slice calls had no concat and add nothing, hence exactly 100 columns, the last
  // being 99 * 2 = 198.
  d.set_full_data();
  ASSERT_EQ(d.batch_data.rows(), 1);
  ASSERT_EQ(d.batch_data.cols(), 100);
  EXPECT_EQ(d.batch_data(0, 99), 198.f);
}

TEST(DataSlices, ShortNamesAreAnError) {
  // Two characters cannot hold the three-letter ending that decides the kind of file, and the
  // constructor reports this by throwing.
  EXPECT_THROW(Data<float>("x", "ab", 1, {0}, 1, 0.1f), std::out_of_range);
}
