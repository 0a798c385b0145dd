// Descriptor files: binary round trip, exact layout, ASCII export, and damaged or hostile files.
#include "Network/Data.h"
#include "Network/data_gls_file.h"
#include "Network/descriptor_record.h"

#include "tests/scratch_dir.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orla::Network::Data;

namespace {

const ScratchDir scratch("orla_data_files_");

std::string temp_path(const std::string& leaf) { return scratch.path(leaf); }

using file_bytes::slurp;
using file_bytes::spit;

// The 6 rows must equal 2 scales x 3 features, because a reader derives the length of a point's
// record from those two header values. The tests below count on 4 points of 24 bytes each.
Data<float> small_dataset() {
  Data<float> d;
  d.nb_scales = 2;
  d.max_scale = 0.1f;
  d.features = {0, 1, 2};
  d.full_data.resize(6, 4);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 6; ++r)
      d.full_data(r, c) = 0.37f * static_cast<float>(r) - 1.3f * c + 1e-7f * r * c;
  return d;
}

}  // namespace

TEST(DataFiles, BinaryRoundTripIsBitExactAndHasTheDocumentedLayout) {
  Data<float> d = small_dataset();
  const std::string path = temp_path("round.gls");
  d.write_gls(path);
  const std::string bytes = slurp(path);
  // In bytes: 21 before the ids, 3 x 4 for the ids and 4 x 6 x 4 for the values, 21 + 12 + 96 =
  // 129.
  ASSERT_EQ(bytes.size(), 129u);  // 21 + 3 ids + 4 points x 6 values
  // Unsigned, since values such as 0xf3 do not fit a signed char. The number of scales follows
  // these ten bytes, at offset 10.
  const unsigned char start[10] = {0xf3, 0x15, 0x12, 0x3b, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(bytes.data(), start, 10));
  EXPECT_EQ(bytes[18], 1);  // feature list present

  const Eigen::MatrixXf back = d.read_gls(path);
  ASSERT_EQ(back.rows(), 6);
  ASSERT_EQ(back.cols(), 4);
  // Comparing the bytes is stricter than comparing floats, for which 0 and -0 are equal.
  EXPECT_EQ(0, std::memcmp(back.data(), d.full_data.data(), sizeof(float) * 24));

  // A partial record at the end is ignored.
  spit(path, bytes + std::string(2, '\x7f'));
  // The two extra bytes are less than one 24-byte record, so the matrix still has 4 columns.
  EXPECT_TRUE(d.read_gls(path) == d.full_data);

  long offset = 0;
  int points = 0, scales = 0;
  float max_scale = 0.f;
  std::vector<int> ids;
  EXPECT_TRUE(d.read_gls_header(path, offset, points, scales, max_scale, ids));
  EXPECT_EQ(offset, 33);
  // The number of points follows from the file length: the file now has 131 bytes, and (131 - 33)
  // / 24 gives 4 whole records with 2 bytes left over.
  EXPECT_EQ(points, 4);
  EXPECT_EQ(scales, 2);
  EXPECT_FLOAT_EQ(max_scale, 0.1f);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
}

TEST(DataFiles, ReadingDoesNotChangeTheDataset) {
  Data<float> d = small_dataset();
  const std::string path = temp_path("keep.gls");
  d.write_gls(path);
  Data<float> other;
  // These settings contradict the file on purpose: the layout has to come from the file's header,
  // and the members must keep their values afterwards.
  other.nb_scales = 7;
  other.features = {9};
  const Eigen::MatrixXf m = other.read_gls(path);
  EXPECT_EQ(m.cols(), 4);
  EXPECT_EQ(other.nb_scales, 7);
  EXPECT_EQ(other.features, std::vector<int>{9});
}

TEST(DataFiles, AsciiExportHasTheDocumentedLines) {
  Data<float> d;
  d.nb_scales = 1;
  d.max_scale = 0.1f;
  d.features = {4, 5};
  d.full_data.resize(2, 3);
  // Eigen fills the matrix row by row, while the export writes one line per column. The first
  // column (1, -3) therefore becomes the first data line, and the size line reads 3 2.
  d.full_data << 1.f, 2.5f, 1e-7f, -3.f, 0.f, 100000.f;
  const std::string path = temp_path("export.txt");
  d.write_gls_ASCII(path);
  EXPECT_EQ(slurp(path),
            "#version 1.0.0\n#size [cols rows] \n3 2\n#parameter count\n2\n"
            "#parameter list\n4 5 \n#Number of scales\n1\n#Max scale\n0.1\n"
            "#Data\n1 -3 \n2.5 0 \n1e-07 100000 \n");
}

TEST(DataFiles, FilesThatAreNotDescriptorFilesReadAsEmpty) {
  Data<float> d = small_dataset();
  const std::string good = temp_path("good.gls");
  d.write_gls(good);
  // Each damaged file below is made from these valid bytes with one thing changed, so that a
  // refusal points to that one check.
  const std::string bytes = slurp(good);
  const std::string path = temp_path("bad.gls");

  struct Case {
    const char* what;
    std::string content;
  };
  std::string bad_magic = bytes;
  bad_magic[0] = 0;
  // The feature count is a 16-bit number at offset 19, low byte first, so ff 7f reads as 32767
  // while no id follows.
  std::string hostile_count =
      bytes.substr(0, 19) + std::string("\xff\x7f", 2);  // 32767 ids announced
  // The explicit length 2 is needed because the first byte is zero and would otherwise end the
  // string. As a signed 16-bit number, 00 80 is -32768.
  std::string negative_count = bytes.substr(0, 19) + std::string("\x00\x80", 2);
  std::string negative_scales = bytes;
  // The number of scales fills offsets 10 to 13, low byte first, so this byte holds the sign bit.
  negative_scales[13] = '\x80';
  std::string huge_scales = bytes;  // 0x7fffffff scales x 3 ids: a record larger than any file
  // One record would take 2147483647 x 3 x 4 bytes, about 26 GB, and already the number of values
  // overflows 32 bits. The size has to be worked out in a wider type before anything is allocated.
  huge_scales.replace(10, 4, std::string("\xff\xff\xff\x7f", 4));
  // The cut lengths follow the layout: 12 ends inside the scales, 19 just before the feature
  // count, and 25 after the first of three ids (21 + 4).
  const Case cases[] = {
      {"empty file", ""},
      {"magic only", bytes.substr(0, 4)},
      {"wrong magic", bad_magic},
      {"header cut in the scales", bytes.substr(0, 12)},
      {"header cut before the count", bytes.substr(0, 19)},
      {"header cut in the ids", bytes.substr(0, 25)},
      {"feature count beyond the file", hostile_count},
      {"negative feature count", negative_count},
      {"negative number of scales", negative_scales},
  };
  for (const Case& c : cases) {
    spit(path, c.content);
    const Eigen::MatrixXf m = d.read_gls(path);
    EXPECT_EQ(m.size(), 0) << c.what;
  }
  // Kept out of the table because only the number of columns is checked here, not that the matrix
  // has no rows either.
  spit(path, huge_scales);
  EXPECT_EQ(d.read_gls(path).cols(), 0);
  EXPECT_EQ(d.read_gls(temp_path("missing.gls")).size(), 0);
}

// A descriptor file is read by its length: a FIFO (here without a writer, which would keep an
// ordinary open waiting forever) and a directory are refused at once, and the regular file of
// the same content still reads.
TEST(DataFiles, PipesAndDirectoriesAreRefusedWithoutWaiting) {
  Data<float> d = small_dataset();
  const std::string fifo = temp_path("descriptors.fifo");
  // mkfifo fails when the name is taken, so no other test may use this leaf name.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  orla::Network::GlsHeader h;
  EXPECT_EQ(orla::Network::read_gls_file_header(fifo, h),
            orla::Network::GlsHeaderStatus::cannot_open);
  EXPECT_EQ(orla::Network::read_gls_file(fifo, nullptr).size(), 0);

  const std::string dir = temp_path("descriptors_dir.gls");
  // The name ends in .gls, so the refusal cannot rest on the extension.
  std::filesystem::create_directory(dir);
  EXPECT_EQ(orla::Network::read_gls_file_header(dir, h),
            orla::Network::GlsHeaderStatus::cannot_open);
  EXPECT_EQ(orla::Network::read_gls_file(dir, nullptr).size(), 0);

  const std::string regular = temp_path("descriptors_regular.gls");
  d.write_gls(regular);
  ASSERT_EQ(orla::Network::read_gls_file_header(regular, h), orla::Network::GlsHeaderStatus::ok);
  const Eigen::MatrixXf m = orla::Network::read_gls_file(regular, nullptr);
  ASSERT_EQ(m.rows(), 6);
  ASSERT_EQ(m.cols(), 4);
  EXPECT_TRUE(m == d.full_data);
}

TEST(DataFiles, HeaderOnlyFileGivesRowsWithoutColumns) {
  Data<float> d = small_dataset();
  const std::string path = temp_path("header_only.gls");
  d.write_gls(path);
  // 33 bytes are the complete header (21 + 3 x 4), so the file is valid and holds no points.
  // Unlike a damaged file it still gives the 6 rows that the header announces.
  spit(path, slurp(path).substr(0, 33));
  const Eigen::MatrixXf m = d.read_gls(path);
  EXPECT_EQ(m.rows(), 6);
  EXPECT_EQ(m.cols(), 0);
}

TEST(DataFiles, FileWithoutScalesOrFeaturesReadsAsEmptyMatrix) {
  const std::string path = temp_path("degenerate.gls");
  Data<float> no_features = small_dataset();
  no_features.features.clear();
  no_features.write_gls(path);
  // Without features the header ends at byte 19, with neither a count nor ids, but the 4 x 24
  // bytes of values are still written.
  EXPECT_EQ(slurp(path).size(), 19u + 4u * 24u);
  // With no ids in the file a record has no known length, so the values cannot be divided into
  // columns.
  EXPECT_EQ(no_features.read_gls(path).size(), 0);

  // read_gls_header keeps the caller's ids when the file has none, and counts with them.
  long offset = 0;
  int points = -1, scales = 0;
  float max_scale = 0.f;
  // These ids replace the missing list: 2 scales x 3 ids x 4 bytes = 24 per point, and (115 - 19)
  // / 24 = 4 points.
  std::vector<int> ids = {0, 1, 2};
  EXPECT_TRUE(no_features.read_gls_header(path, offset, points, scales, max_scale, ids));
  EXPECT_EQ(offset, 19);
  EXPECT_EQ(points, 4);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  // With no ids from either side the record length is 0; the count must come out as 0 and not
  // divide by it.
  ids.clear();
  EXPECT_TRUE(no_features.read_gls_header(path, offset, points, scales, max_scale, ids));
  EXPECT_EQ(points, 0);

  Data<float> no_scales = small_dataset();
  // The same zero record length, this time from the other factor: 0 scales x 3 features.
  no_scales.nb_scales = 0;
  no_scales.write_gls(path);
  EXPECT_EQ(no_scales.read_gls(path).size(), 0);
}

TEST(DataFiles, HeaderReaderResults) {
  // Values that no header would give, so that an output written by mistake shows.
  long offset = -5;
  int points = -5, scales = -5;
  float max_scale = -5.f;
  std::vector<int> ids;
  Data<float> d;
  // A file that cannot be opened: true, outputs untouched.
  EXPECT_TRUE(d.read_gls_header(temp_path("absent.gls"), offset, points, scales, max_scale, ids));
  EXPECT_EQ(offset, -5);
  EXPECT_EQ(points, -5);
  const std::string path = temp_path("nomagic.gls");
  spit(path, "not a descriptor file");
  // False means that the file was opened but is not a descriptor file. As a file that cannot be
  // opened gives true, a caller can't take true as proof that the outputs were set.
  EXPECT_FALSE(d.read_gls_header(path, offset, points, scales, max_scale, ids));
}

TEST(DataFiles, FailedWriteLeavesTheOldFileAndNoTemporary) {
  Data<float> d = small_dataset();
  d.write_gls(temp_path("dir_absent/x/y.gls"));  // cannot be created: silently nothing
  EXPECT_FALSE(std::filesystem::exists(temp_path("dir_absent")));

  const std::string path = temp_path("replaced.gls");
  d.write_gls(path);
  Data<float> bigger = small_dataset();
  // Keeps the four old columns; the fifth is uninitialised until the next line fills it.
  bigger.full_data.conservativeResize(6, 5);
  bigger.full_data.col(4).setConstant(2.f);
  bigger.write_gls(path);
  EXPECT_EQ(d.read_gls(path).cols(), 5);
  // Looks through the whole scratch directory, so a temporary left by any earlier test fails here
  // too. The search covers the full path, which means the directory's own name must not contain
  // .tmp.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// The cloud record says which plane test the fits used: descriptors of one test are not reused
// for the other, a record of the earlier three lines stands for the absolute test, and a
// fourth line of anything else is damage.
TEST(DataFiles, CloudRecordNamesThePlaneTest) {
  using orla::spherefit::PlaneTest;
  namespace N = orla::Network;
  const std::string file = temp_path("record.gls");
  struct Case {
    PlaneTest written, asked;
    bool matches;
    std::string why;
  };
  const Case cases[] = {
      {PlaneTest::absolute, PlaneTest::absolute, true, ""},
      {PlaneTest::relative, PlaneTest::relative, true, ""},
      {PlaneTest::relative, PlaneTest::absolute, false, "used the relative plane test"},
      {PlaneTest::absolute, PlaneTest::relative, false, "used the absolute plane test"},
  };
  // The cases share one file name, so each write also has to replace the record of the case
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(N::write_descriptor_record(file, 12, 0xabcdefull, c.written));
    std::string why;
    EXPECT_EQ(N::descriptor_record_matches(file, 12, 0xabcdefull, &why, c.asked), c.matches);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // Without a plane test argument the record has just the three lines, the form that stands for
  // the absolute test. The fingerprint is padded with zeros to 16 hex digits.
  ASSERT_TRUE(N::write_descriptor_record(file, 12, 0xabcdefull));
  EXPECT_EQ(slurp(N::descriptor_record_path(file)),
            "orla descriptor cloud 1\npoints 12\nfingerprint 0000000000abcdef\n");
  // The second text starts with a valid fourth line, so only the surplus line after it can make
  // the record damaged.
  for (const char* fourth : {"plane sideways\n", "plane relative\nmore\n"}) {
    spit(
        N::descriptor_record_path(file),
        std::string("orla descriptor cloud 1\npoints 12\nfingerprint 0000000000abcdef\n") + fourth);
    std::string why;
    EXPECT_FALSE(N::descriptor_record_matches(file, 12, 0xabcdefull, &why, PlaneTest::relative));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  }
}

// The cloud record also says which scale reference the descriptors were measured against, in a
// line of its own beside the plane test's; each of the two is checked, and a record without the
// line stands for the box diagonal.
TEST(DataFiles, CloudRecordNamesTheScaleReference) {
  using orla::Network::ScaleReference;
  using orla::spherefit::PlaneTest;
  namespace N = orla::Network;
  const std::string file = temp_path("reference.gls");
  struct Case {
    PlaneTest plane;
    ScaleReference written, asked;
    PlaneTest plane_asked;
    bool matches;
    std::string why;
  };
  const auto box = ScaleReference::box_diagonal, spacing = ScaleReference::spacing;
  const auto abs = PlaneTest::absolute, rel = PlaneTest::relative;
  // Each refused case differs from its request in one setting only, so the message must name that
  // setting and not the other.
  const Case cases[] = {
      {abs, spacing, spacing, abs, true, ""},
      {rel, spacing, spacing, rel, true, ""},
      {rel, box, box, rel, true, ""},
      {abs, spacing, box, abs, false, "measured against the spacing, the network wants the box"},
      {rel, box, spacing, rel, false, "measured against the box-diagonal, the network wants the"},
      {rel, spacing, spacing, abs, false, "used the relative plane test"},
      {abs, spacing, spacing, rel, false, "used the absolute plane test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(N::write_descriptor_record(file, 12, 0xabcdefull, c.plane, c.written));
    std::string why;
    EXPECT_EQ(N::descriptor_record_matches(file, 12, 0xabcdefull, &why, c.plane_asked, c.asked),
              c.matches);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  const std::string head = "orla descriptor cloud 1\npoints 12\nfingerprint 0000000000abcdef\n";
  ASSERT_TRUE(N::write_descriptor_record(file, 12, 0xabcdefull, rel, spacing));
  // The writer puts the plane line before the scales line; the reader accepts both orders, as the
  // end of this test shows.
  EXPECT_EQ(slurp(N::descriptor_record_path(file)), head + "plane relative\nscales spacing\n");
  // In turn: an unknown value, an extra word, each of the two lines given twice, a line after
  // both, and a key without its value.
  for (const char* tail :
       {"scales diameter\n", "scales spacing extra\n", "scales spacing\nscales spacing\n",
        "plane relative\nplane relative\n", "plane relative\nscales spacing\nmore\n", "scales\n"}) {
    SCOPED_TRACE(tail);
    spit(N::descriptor_record_path(file), head + tail);
    std::string why;
    EXPECT_FALSE(N::descriptor_record_matches(file, 12, 0xabcdefull, &why, rel, spacing));
    // The refusal alone would prove little: a tail without a plane line stands for the absolute
    // test and would not match the relative one asked for anyway. The message shows that the
    // damage itself was noticed.
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  }
  // the two lines in the other order name the same record
  spit(N::descriptor_record_path(file), head + "scales spacing\nplane relative\n");
  // The reason is optional: a caller that needs only the answer passes a null pointer.
  EXPECT_TRUE(N::descriptor_record_matches(file, 12, 0xabcdefull, nullptr, rel, spacing));
}
