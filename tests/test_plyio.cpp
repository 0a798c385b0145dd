// plyio: round trips of every type and list in the three encodings, header details (aliases,
// CRLF, comments), numeric conversion on access, and the errors for bad input and bad use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "plyio/plyio.h"

namespace fs = std::filesystem;
using plyio::DataFormat;
using plyio::PLYData;

namespace {

// A fresh directory per test for files written and read back.
class PlyioFiles : public ::testing::Test {
 protected:
  // The directory name joins suite and test name, so two tests never share files, and a rerun
  // finds the same path again. Removing it first clears what a run that ended before TearDown may
  // have left, which would upset the tests that count directory entries.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("plyio_test_" + std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // This only builds a name inside the test directory; nothing is created on disk, so it also
  // serves for files that must not exist.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps CR, LF and zero bytes as given, which the malformed inputs depend on. The
  // stream is closed when the function returns, so the caller can open the returned path at once.
  std::string put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  fs::path dir_;
};

// Both branches return 11 values. everyTypeData() takes its row count from extremes<int>() and
// adds columns of all the types to one element, so a value added to one branch needs a partner in
// the other.
template <class T>
std::vector<T> extremes() {
  using L = std::numeric_limits<T>;
  // The floating-point set holds values that a text round trip loses easily: negative zero, a
  // denormal, infinity, and fractions such as 0.1 and -1/3 that have no exact binary form.
  if constexpr (std::is_floating_point_v<T>) {
    return {T(0),     T(-0.0),         T(0.1),        T(-1) / T(3), L::max(),     L::lowest(),
            L::min(), L::denorm_min(), L::infinity(), T(1e-7),      T(123456.789)};
  } else {
    // The casts are needed because arithmetic on small types yields int, which braces refuse to
    // narrow. For int8 the two quotients are 127 / 3 = 42 and -128 / 7 = -18; for unsigned types
    // the minimum is 0, so zero simply appears again.
    return {T(0), T(1),   L::max(), L::min(), T(L::max() / 3), T(L::min() / 7), T(42),
            T(7), T(100), T(2),     T(3)};
  }
}

// One element holding a column of every scalar type, lists of several item types (one longer
// than 255 items, so that its length is written as uint), a property-less and an empty element.
PLYData everyTypeData() {
  PLYData ply;
  // The doubled spaces and the empty last comment must come back unchanged, so a reader that
  // splits comments into words or drops empty ones is noticed.
  ply.comments = {"first comment", "second  comment with  spaces", ""};
  ply.objInfoComments = {"made by the test"};
  const std::size_t n = extremes<int>().size();
  ply.addElement("vertex", n);
  plyio::Element& v = ply.getElement("vertex");
  v.addProperty("c", extremes<std::int8_t>());
  v.addProperty("uc", extremes<std::uint8_t>());
  v.addProperty("s", extremes<std::int16_t>());
  v.addProperty("us", extremes<std::uint16_t>());
  v.addProperty("i", extremes<std::int32_t>());
  v.addProperty("ui", extremes<std::uint32_t>());
  v.addProperty("f", extremes<float>());
  v.addProperty("d", extremes<double>());
  std::vector<std::vector<std::int32_t>> lists(n);
  std::vector<std::vector<double>> doubles(n);
  // Row r gets r % 4 items, so the lengths run 0, 1, 2, 3 and start again; rows 0, 4 and 8 hold
  // empty lists. Row 7, for example, gets 7000, 6999 and 6998 in the integer list.
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t k = 0; k < r % 4; ++k) {
      // The subtraction is done in size_t but cannot wrap: the inner loop runs only when r is at
      // least 1, and k is at most 2.
      lists[r].push_back(static_cast<std::int32_t>(r * 1000 - k));
      doubles[r].push_back(0.1 * static_cast<double>(r + k));
    }
  }
  v.addListProperty("ilist", lists);
  v.addListProperty("dlist", doubles);
  // A scalar placed behind two lists has no fixed offset in its row. If a reader took one list
  // length wrongly, this column would come out shifted.
  v.addProperty("after_lists", extremes<std::uint8_t>());
  ply.addElement("bare", 5);  // no properties
  ply.addElement("none", 0);
  // An empty vector fits a count of 0, so this element has a declared property but no rows, the
  // reverse of "bare", which has rows but no properties.
  ply.getElement("none").addProperty("x", std::vector<float>{});
  ply.addElement("face", 2);
  std::vector<std::vector<std::uint16_t>> longList(2);
  // Row 0 stays empty while row 1 gets 300 items. The largest is 299 * 200 = 59800, which still
  // fits uint16.
  for (int k = 0; k < 300; ++k) longList[1].push_back(static_cast<std::uint16_t>(k * 200));
  ply.getElement("face").addListProperty("vertex_indices", longList);
  return ply;
}

// Values are compared by their bytes because == calls -0.0 and 0.0 equal and would hide a lost
// sign.
template <class T>
void expectSameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // A size mismatch leaves this helper at once, since the loop indexes b with positions taken from
  // a. Only the helper is left; the calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The unary plus in the message promotes int8 and uint8 to int, so that they print as numbers
    // and not as characters.
    EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(T)), 0)
        << "value " << i << ": " << +a[i] << " vs " << +b[i];
  }
}

// Compares two data sets down to the stored bytes. The names are asserted before the lookups by
// name, so a missing element or property is reported as a difference and does not surface as an
// exception from getElement() or getPropertyInfo().
void expectEqualData(const PLYData& a, const PLYData& b) {
  EXPECT_EQ(a.comments, b.comments);
  EXPECT_EQ(a.objInfoComments, b.objInfoComments);
  ASSERT_EQ(a.getElementNames(), b.getElementNames());
  for (const plyio::Element& ea : a.elements()) {
    const plyio::Element& eb = b.getElement(ea.name);
    EXPECT_EQ(ea.count, eb.count);
    ASSERT_EQ(ea.getPropertyNames(), eb.getPropertyNames());
    for (const plyio::Property& pa : ea.properties()) {
      // Puts element and property, such as "vertex.ilist", into the message of each failure in
      // this pass of the loop.
      SCOPED_TRACE(ea.name + "." + pa.name);
      const plyio::Property& pb = eb.getPropertyInfo(pa.name);
      EXPECT_EQ(pa.type, pb.type);
      EXPECT_EQ(pa.isList, pb.isList);
      // The length type and the list starts are compared for lists only; scalar columns are judged
      // by type and data alone.
      if (pa.isList) {
        EXPECT_EQ(pa.countType, pb.countType);
        EXPECT_EQ(pa.listStart, pb.listStart);
      }
      EXPECT_EQ(pa.data, pb.data);  // native byte order in memory: same bits
    }
  }
}

}  // namespace

// ---- round trips ---------------------------------------------------------------------------

TEST(PlyioRoundTrip, EveryTypeAndListInEveryFormat) {
  // The same const object is written in all three formats, so each pass starts from identical
  // data.
  const PLYData original = everyTypeData();
  for (DataFormat format : {DataFormat::ASCII, DataFormat::Binary, DataFormat::BinaryBigEndian}) {
    SCOPED_TRACE(plyio::formatName(format));
    std::stringstream stream;
    original.write(stream, format);
    // The reader takes up the stream where its read position stands, at the start of what was just
    // written. The second argument is the name that errors would carry.
    const PLYData back(stream, "round trip");
    EXPECT_EQ(back.inputFormat, format);
    expectEqualData(original, back);
    // The comparison above looked at stored bytes; these calls go through the typed getters as
    // well, and compare with freshly made values and not with the original object.
    const plyio::Element& v = back.getElement("vertex");
    expectSameBits(v.getProperty<float>("f"), extremes<float>());
    expectSameBits(v.getProperty<double>("d"), extremes<double>());
    expectSameBits(v.getProperty<std::int8_t>("c"), extremes<std::int8_t>());
    expectSameBits(v.getProperty<std::uint32_t>("ui"), extremes<std::uint32_t>());
    // The 300-item row exceeds 255, the largest length a uchar can give, so the whole column uses
    // uint lengths. "ilist" has at most 3 items per row and keeps uchar.
    EXPECT_EQ(back.getElement("face").getPropertyInfo("vertex_indices").countType,
              plyio::Type::UInt32);
    EXPECT_EQ(v.getPropertyInfo("ilist").countType, plyio::Type::UInt8);
  }
}

TEST_F(PlyioFiles, WriteToFileAndReadBack) {
  const PLYData original = everyTypeData();
  for (DataFormat format : {DataFormat::ASCII, DataFormat::Binary, DataFormat::BinaryBigEndian}) {
    // All passes use one file name, so the second and third writes also cover replacing a file
    // that already exists.
    const std::string file = path("cloud.ply");
    original.write(file, format);
    const PLYData back(file);
    expectEqualData(original, back);
  }
  // Only the target is left, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(PlyioWrite, AsciiLayoutAndShortestFloats) {
  PLYData ply;
  ply.comments.push_back("Generated by a test");
  ply.addElement("vertex", 2);
  plyio::Element& v = ply.getElement("vertex");
  // 0.1f must print as "0.1" and 1.0f / 3.0f as "0.33333334", which is just enough digits to read
  // back the same float. Printing them with double precision would give longer text.
  v.addProperty<float>("x", {0.1f, 1.0f / 3.0f});
  v.addProperty<double>("y", {0.1, 1e300});
  v.addProperty<std::uint8_t>("red", {255, 0});
  // A list row is written as its length followed by its items: {1, 2, 3} becomes "3 1 2 3", and
  // the empty list becomes a lone "0".
  v.addListProperty<int>("idx", {{1, 2, 3}, {}});
  std::stringstream out;
  ply.write(out, DataFormat::ASCII);
  // The whole text is compared, so header order, single spaces and the absence of a space at the
  // line end are all fixed here. The second row ends in "0 0": red is 0, then the list length is
  // 0.
  EXPECT_EQ(out.str(),
            "ply\n"
            "format ascii 1.0\n"
            "comment Generated by a test\n"
            "element vertex 2\n"
            "property float x\n"
            "property double y\n"
            "property uchar red\n"
            "property list uchar int idx\n"
            "end_header\n"
            "0.1 0.1 255 3 1 2 3\n"
            "0.33333334 1e+300 0 0\n");
}

TEST(PlyioWrite, BinaryByteOrder) {
  PLYData ply;
  ply.addElement("v", 1);
  // The four bytes of 0x01020304 all differ, so any swap shows. 1.0f has the bits 0x3f800000,
  // which tests that floats are swapped like integers.
  ply.getElement("v").addProperty<std::uint32_t>("a", {0x01020304u});
  ply.getElement("v").addProperty<float>("f", {1.0f});
  std::stringstream le, be;
  ply.write(le, DataFormat::Binary);
  ply.write(be, DataFormat::BinaryBigEndian);
  // The data begin right after the line feed of "end_header", so the body is cut at the position
  // of this text plus its length.
  const std::string head = "end_header\n";
  const std::string l = le.str().substr(le.str().find(head) + head.size());
  const std::string b = be.str().substr(be.str().find(head) + head.size());
  // The explicit length of 8 is needed because the literal contains zero bytes; without it the
  // string would stop at the first one.
  EXPECT_EQ(l, std::string("\x04\x03\x02\x01\x00\x00\x80\x3f", 8));
  EXPECT_EQ(b, std::string("\x01\x02\x03\x04\x3f\x80\x00\x00", 8));
  EXPECT_NE(le.str().find("format binary_little_endian 1.0\n"), std::string::npos);
  EXPECT_NE(be.str().find("format binary_big_endian 1.0\n"), std::string::npos);
}

// ---- header variants -----------------------------------------------------------------------

TEST(PlyioHeader, AliasesCommentsAndLineEnds) {
  // The header uses the sized type names, and has blanks after the version. The second data row
  // mixes a tab, double spaces, a plus sign, a negative zero and an exponent. There are only two
  // data lines, although "bare" declares three rows.
  const std::string body =
      "ply\n"
      "format ascii 1.0   \n"
      "comment  two spaces kept\n"
      "obj_info some info\n"
      "element vertex 2\n"
      "property int8 a\n"
      "property uint8 b\n"
      "property int16 c\n"
      "property uint16 d\n"
      "property int32 e\n"
      "property uint32 f\n"
      "property float32 g\n"
      "property float64 h\n"
      "property list uint8 int32 l\n"
      "element empty 0\n"
      "property float x\n"
      "element bare 3\n"
      "end_header\n"
      "-128 255 -32768 65535 -2147483648 4294967295 1.5 -2.25 2 7 8\n"
      "\t+1  2 3 4 5 6 -0 1e-3 0\n";
  std::string crlf, cr;
  // Builds the same text with CRLF and with CR alone as line ends, replacing each line feed and
  // copying the other characters.
  for (char c : body) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // Besides the three line-end styles, two texts end oddly: one has a stray CR after the last line
  // feed, the other is the CRLF text without its last byte, so that it ends in a lone CR. All five
  // must give the same data.
  for (const std::string& text : {body, crlf, cr, body + "\r", crlf.substr(0, crlf.size() - 1)}) {
    std::istringstream in(text);
    const PLYData ply(in, "aliases");
    // One space after the keyword is the separator and is dropped; the second belongs to the
    // comment. The obj_info line has just the separator, so its text starts with no space.
    EXPECT_EQ(ply.comments, std::vector<std::string>{" two spaces kept"});
    EXPECT_EQ(ply.objInfoComments, std::vector<std::string>{"some info"});
    EXPECT_EQ(ply.getElementNames(), (std::vector<std::string>{"vertex", "empty", "bare"}));
    const plyio::Element& v = ply.getElement("vertex");
    EXPECT_EQ(v.getProperty<int>("a"), (std::vector<int>{-128, 1}));
    EXPECT_EQ(v.getProperty<int>("b"), (std::vector<int>{255, 2}));
    EXPECT_EQ(v.getProperty<int>("c"), (std::vector<int>{-32768, 3}));
    EXPECT_EQ(v.getProperty<int>("d"), (std::vector<int>{65535, 4}));
    // These two columns are read as long long so that both the int minimum and the uint maximum,
    // 4294967295, are held exactly by one type.
    EXPECT_EQ(v.getProperty<long long>("e"), (std::vector<long long>{-2147483648LL, 5}));
    EXPECT_EQ(v.getProperty<long long>("f"), (std::vector<long long>{4294967295LL, 6}));
    EXPECT_EQ(v.getProperty<double>("g"), (std::vector<double>{1.5, -0.0}));
    EXPECT_EQ(v.getProperty<double>("h"), (std::vector<double>{-2.25, 1e-3}));
    EXPECT_EQ(v.getListProperty<int>("l"), (std::vector<std::vector<int>>{{7, 8}, {}}));
    EXPECT_EQ(ply.getElement("empty").count, 0u);
    // The three rows of "bare" are accepted without data lines, because rows without properties
    // take up no text.
    EXPECT_EQ(ply.getElement("bare").count, 3u);
    EXPECT_TRUE(ply.getElement("bare").properties().empty());
  }
}

TEST(PlyioHeader, BinaryAfterCrlfHeader) {
  std::string text =
      "ply\r\nformat binary_big_endian 1.0\r\nelement vertex 2\r\nproperty short s\r\n"
      "property list uchar ushort l\r\nend_header\r\n";
  // The items 10 and 13 contain the bytes of LF and CR, so a reader that still looked for line
  // ends in the binary part would damage them. Each item is a big-endian ushort: 00 0a, then 00
  // 0d.
  text += std::string("\xff\xfe\x02\x00\x0a\x00\x0d", 7);  // -2, [10, 13 + ...]
  text += std::string("\x00\x07\x00", 3);                  // ... ], 7, []
  std::istringstream in(text);
  const PLYData ply(in, "crlf binary");
  const plyio::Element& v = ply.getElement("vertex");
  EXPECT_EQ(v.getProperty<int>("s"), (std::vector<int>{-2, 7}));
  EXPECT_EQ(v.getListProperty<int>("l"), (std::vector<std::vector<int>>{{10, 13}, {}}));

  // With CR-only line ends the data may begin with a line-feed byte.
  std::istringstream cr(
      std::string("ply\rformat binary_little_endian 1.0\relement v 1\r"
                  "property ushort a\rend_header\r\n\x01",
                  79));
  // The length 79 covers 77 header bytes and two data bytes, 0a 01, which form 0x010a in
  // little-endian order. Had the reader taken the line feed as part of a CRLF, only one byte would
  // be left for a two-byte value.
  EXPECT_EQ(PLYData(cr, "cr binary").getElement("v").getProperty<int>("a"),
            std::vector<int>{0x010a});
}

// ---- typed access --------------------------------------------------------------------------

TEST(PlyioAccess, NumericConversionAndItsLimits) {
  PLYData ply;
  ply.addElement("vertex", 3);
  plyio::Element& v = ply.getElement("vertex");
  // -1e-3 has no exact binary form, so reading it as float rounds it. Such rounding is accepted,
  // while 1e300 in "big" lies beyond the float range and is refused.
  v.addProperty<double>("x", {0.5, -1e-3, 1e10});
  v.addProperty<int>("i", {-1, 0, 300});
  v.addProperty<std::uint8_t>("u", {0, 128, 255});
  v.addProperty<float>("fcolor", {0.0f, 0.5f, 1.0f});
  v.addProperty<double>("big", {1e300, 0, 0});
  // 4000000000 fits uint32 but exceeds the int maximum of 2147483647, so reading this list as int
  // must fail.
  v.addListProperty<std::uint32_t>("list", {{1}, {2, 3}, {4000000000u}});

  EXPECT_EQ(v.getProperty<float>("x"), (std::vector<float>{0.5f, -1e-3f, 1e10f}));
  EXPECT_EQ(v.getProperty<float>("i"), (std::vector<float>{-1.0f, 0.0f, 300.0f}));
  EXPECT_EQ(v.getProperty<unsigned char>("u"), (std::vector<unsigned char>{0, 128, 255}));
  EXPECT_EQ(v.getProperty<int>("u"), (std::vector<int>{0, 128, 255}));
  // This needs a platform whose long has 64 bits, since 4000000000 does not fit 32 signed bits.
  EXPECT_EQ(v.getListProperty<long>("list"),
            (std::vector<std::vector<long>>{{1}, {2, 3}, {4000000000L}}));
  EXPECT_EQ(v.getListProperty<float>("list")[1], (std::vector<float>{2.0f, 3.0f}));

  // A value the requested type cannot hold is an error, not a wrapped or truncated value.
  const struct {
    const char* property;
    const char* message;
  } refused[] = {
      {"i", "value 0 (-1, int) cannot be represented as uint8"},
      {"fcolor", "value 1 (0.5, float) cannot be represented as uint8"},
  };
  // The message must name the first row that fails. In "i" that is row 0 with -1; in "fcolor" row
  // 0 is 0.0 and converts, so row 1 with its fraction 0.5 is reported.
  for (const auto& c : refused) {
    try {
      v.getProperty<unsigned char>(c.property);
      // Reached only when the conversion did not throw; the loop then goes on to the next
      // property.
      ADD_FAILURE() << c.property;
    } catch (const plyio::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // -1 and 0 fit int8, so the refusal comes from the last row: every value is checked, not just
  // the first.
  EXPECT_THROW(v.getProperty<std::int8_t>("i"), plyio::Error);  // 300
  EXPECT_THROW(v.getProperty<float>("big"), plyio::Error);      // beyond float
  EXPECT_THROW(v.getListProperty<int>("list"), plyio::Error);   // 4e9
  EXPECT_THROW(v.getProperty<float>("list"), plyio::Error);     // a list
  EXPECT_THROW(v.getListProperty<float>("x"), plyio::Error);    // not a list
  EXPECT_THROW(v.getProperty<float>("missing"), plyio::Error);
  EXPECT_THROW(ply.getElement("face"), plyio::Error);
  // Names come back in the order in which the properties were added, and the refused reads above
  // leave them unchanged.
  EXPECT_EQ(v.getPropertyNames(),
            (std::vector<std::string>{"x", "i", "u", "fcolor", "big", "list"}));
  EXPECT_TRUE(v.hasProperty("list"));
  EXPECT_FALSE(v.hasProperty("y"));
}

TEST(PlyioAccess, BuildingErrorsAndReplacement) {
  PLYData ply;
  ply.addElement("vertex", 2);
  plyio::Element& v = ply.getElement("vertex");
  ply.addElement("face", 1);  // references stay valid
  v.addProperty<float>("x", {1, 2});
  v.addProperty<int>("x", {3, 4});  // replaces
  // Adding a name again takes over the new type as well as the values, and leaves a single entry,
  // so the column changes from float to int.
  EXPECT_EQ(v.getPropertyInfo("x").type, plyio::Type::Int32);
  EXPECT_EQ(v.getPropertyNames().size(), 1u);
  // Each of these calls breaks one rule: three values for two rows, one list for two rows, a name
  // with a space that would split its header line, an element name already taken, and an empty
  // element name.
  EXPECT_THROW(v.addProperty<float>("y", {1, 2, 3}), plyio::Error);
  EXPECT_THROW(v.addListProperty<int>("l", {{1}}), plyio::Error);
  EXPECT_THROW(v.addProperty<float>("two words", {1, 2}), plyio::Error);
  EXPECT_THROW(ply.addElement("vertex", 3), plyio::Error);
  EXPECT_THROW(ply.addElement("", 3), plyio::Error);

  // Inconsistent data (count changed after adding) is refused before anything is written.
  v.count = 5;
  std::stringstream out;
  EXPECT_THROW(ply.write(out), plyio::Error);
  // An empty stream shows that the check comes before the header is written, so a refused write
  // leaves no partial output.
  EXPECT_TRUE(out.str().empty());
  // The count is set right again so that the comment is the only thing left to refuse. Its line
  // break would end the comment line and leave "break" standing as a header line of its own.
  v.count = 2;
  ply.comments.push_back("line\nbreak");
  EXPECT_THROW(ply.write(out), plyio::Error);
}

// ---- bad input -----------------------------------------------------------------------------

namespace {

const char* kAsciiHeader =
    "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty uchar c\n"
    "property list uchar int l\nend_header\n";
// The same columns in binary: a row takes at least 4 + 1 + 1 = 6 bytes, plus 4 for each list item.
const char* kBinaryHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
    "property uchar c\nproperty list uchar int l\nend_header\n";

// Taking ints lets the callers write 0x80 or 0xff in braces without a narrowing error, and
// building a std::string byte by byte keeps zero bytes.
std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// One malformed file. The name serves both as trace label and as file name, so it must be unique
// and valid in a path.
struct BadInput {
  const char* name;
  std::string bytes;
  const char* problem;  // part of the message after the file name
};

std::vector<BadInput> badInputs() {
  // Copies into std::string, so that the cases can join them to other text with +.
  const std::string a = kAsciiHeader, b = kBinaryHeader;
  // Ten bytes in little-endian order: 00 00 80 3f is 1.0f, then 7, the list length 1, and the item
  // 9 as four bytes.
  const std::string row = bin({0, 0, 0x80, 0x3f, 7, 1, 9, 0, 0, 0});  // 1.0f 7 [9]
  // Each case has one problem, placed so that it is met before any other. In "huge_second_element"
  // two data bytes are present: 'a' takes one, which leaves one for the two rows of 'b'. In
  // "truncated_fixed_rows" 3 * 8 = 24 bytes face 20. In "huge_count_binary" the row count times 12
  // bytes passes 2^64, so a check based on a wrapped product could let it through.
  return {
      {"empty", "", "empty file"},
      {"no_magic", "plx\nformat ascii 1.0\nend_header\n", "not a PLY file"},
      {"magic_not_first", "format ascii 1.0\nply\nend_header\n", "not a PLY file"},
      {"unknown_format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown format"},
      {"bad_version", "ply\nformat ascii 2.0\nend_header\n", "unsupported format version"},
      {"no_format", "ply\nelement vertex 0\nend_header\n", "'element' before the 'format' line"},
      {"unknown_type", "ply\nformat ascii 1.0\nelement v 1\nproperty flaot x\nend_header\n1\n",
       "unknown property type 'flaot'"},
      {"float_list_length",
       "ply\nformat ascii 1.0\nelement v 1\nproperty list float int l\nend_header\n0\n",
       "is not an integer type"},
      {"property_first", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "before any 'element'"},
      {"duplicate_property",
       "ply\nformat ascii 1.0\nelement v 1\nproperty float x\nproperty int x\nend_header\n1 2\n",
       "declared twice"},
      {"unknown_line", "ply\nformat ascii 1.0\nelemnt v 1\nend_header\n", "unknown header line"},
      {"no_end_header", "ply\nformat ascii 1.0\nelement v 1\nproperty float x\n",
       "no 'end_header'"},
      {"negative_count", "ply\nformat ascii 1.0\nelement v -1\nend_header\n",
       "negative element count"},
      {"count_not_number", "ply\nformat ascii 1.0\nelement v 12x\nend_header\n", "is not a number"},
      {"count_overflow", "ply\nformat ascii 1.0\nelement v 99999999999999999999999\nend_header\n",
       "too large"},
      {"huge_count_ascii",
       "ply\nformat ascii 1.0\nelement vertex 1000000000000\nproperty float x\nend_header\n1\n",
       "declares 1000000000000 rows"},
      {"huge_count_binary",
       "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000000000000\nproperty float "
       "x\n"
       "property float y\nproperty float z\nend_header\n" +
           bin({0, 0, 0, 0}),
       "declares 4000000000000000000 rows"},
      {"huge_second_element",
       "ply\nformat binary_little_endian 1.0\nelement a 1\nproperty uchar x\nelement b 2\nproperty "
       "uchar y\n"
       "end_header\n" +
           bin({1, 2}),
       "element 'b' declares 2 rows"},
      {"truncated_binary", b + row + bin({0, 0, 0x80}),
       "binary data end inside element 'vertex' row 1"},
      {"truncated_fixed_rows",
       "ply\nformat binary_big_endian 1.0\nelement v 3\nproperty double d\nend_header\n" +
           std::string(20, '\0'),
       "element 'v' declares 3 rows of at least 8 bytes each, more than the 20 bytes"},
      {"truncated_binary_list", b + row + bin({0, 0, 0x80, 0x3f, 7, 2, 9, 0, 0, 0}),
       "list length 2"},
      {"binary_trailing_bytes", b + row + row + bin({0}), "1 bytes after the last element"},
      {"binary_negative_list",
       "ply\nformat binary_little_endian 1.0\nelement f 1\nproperty list char int l\nend_header\n" +
           bin({0xff}),
       "negative list length -1"},
      {"binary_huge_list",
       "ply\nformat binary_little_endian 1.0\nelement f 1\nproperty list uint int l\nend_header\n" +
           bin({0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}),
       "list length 4294967295"},
      {"not_a_number", a + "1.0 7 1 9\n1.0x 7 1 9\n",
       "line 9 (element 'vertex' row 1): property 'x': '1.0x' is not a number"},
      {"too_few_tokens", a + "1.0 7 1 9\n1.0 7\n",
       "too few values on the line (2 read, property 'l' is missing)"},
      {"too_few_list_items", a + "1.0 7 3 9 9\n1.0 7 0\n", "too few values"},
      {"too_many_tokens", a + "1.0 7 1 9 5\n1.0 7 0\n", "more values on the line"},
      {"too_few_rows", a + "1.0000000000 7 1 9\n", "ascii data end at row 1 of element 'vertex'"},
      {"data_after_end", a + "1 7 0\n1 7 0\n3\n",
       "line 10: unexpected data after the last element"},
      {"negative_list_length", a + "1.0 7 -1\n1 7 0\n", "negative list length"},
      {"list_length_range", a + "1.0 7 256 1\n1 7 0\n",
       "out of range of the list length type uchar"},
      {"list_longer_than_file", a + "1.0 7 200 1 2\n1 7 0\n", "larger than the data left"},
      {"uchar_out_of_range", a + "1.0 256 0\n1 7 0\n", "'256' is out of range of uchar"},
      {"uchar_negative", a + "1.0 -1 0\n1 7 0\n", "'-1' is out of range of uchar"},
      {"int_not_integer", a + "1.0 1.5 0\n1 7 0\n", "'1.5' is not an integer"},
      {"float_out_of_range", a + "1e39 7 0\n1 7 0\n", "'1e39' is out of range of float"},
      {"int_out_of_range",
       "ply\nformat ascii 1.0\nelement v 1\nproperty int i\nend_header\n3000000000\n",
       "'3000000000' is out of range of int"},
      {"double_out_of_range",
       "ply\nformat ascii 1.0\nelement v 1\nproperty double d\nend_header\n1e999\n",
       "'1e999' is out of range of double"},
  };
}

}  // namespace

// Each case is read twice, from a file and from a stream. Only plyio::Error is caught, so another
// kind of exception fails the test.
TEST_F(PlyioFiles, BadInputIsRefusedWithTheFileNameAndTheProblem) {
  for (const BadInput& c : badInputs()) {
    SCOPED_TRACE(c.name);
    const std::string file = put(std::string(c.name) + ".ply", c.bytes);
    try {
      PLYData ply(file);
      ADD_FAILURE() << "accepted";
    } catch (const plyio::Error& e) {
      const std::string message = e.what();
      // rfind with start position 0 can match only at the beginning, so this checks that the
      // message starts with the file name.
      EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
      EXPECT_EQ(e.file(), file);
    }
    // The same bytes from a stream carry the caller's name.
    std::istringstream in(c.bytes);
    try {
      // The prefix makes the name differ from the file path, so a message built from anything but
      // the given name is noticed.
      PLYData ply(in, "stream:" + std::string(c.name));
      ADD_FAILURE() << "accepted from a stream";
    } catch (const plyio::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("stream:" + std::string(c.name) + ": ", 0), 0u)
          << e.what();
    }
  }
}

TEST_F(PlyioFiles, MissingFileAndDirectory) {
  const std::string missing = path("does_not_exist.ply");
  try {
    PLYData ply(missing);
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    // The whole message is compared, including the system's text for a missing file as POSIX
    // systems word it.
    EXPECT_EQ(std::string(e.what()), missing + ": cannot open file: No such file or directory");
  }
  try {
    // On Linux, opening a directory for reading can succeed and fail only at the first read, so
    // this must be told apart from an empty file.
    PLYData ply(dir_.string());
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos);
  }
}

// Counts that no file of this size could hold are refused from the header, before any
// allocation: a std::bad_alloc or a long run would show the check missing.
TEST(PlyioBadInput, HugeDeclaredCountsOnTinyData) {
  // The first count is 2^61 - 1, which times 8 bytes stays just below 2^64; the second is 2^64 -
  // 1, the largest 64-bit value. The other two have a single row but a huge list length:
  // 0xfffffff0 with no items behind it, and 4000000000 with one.
  const std::string cases[] = {
      "ply\nformat binary_little_endian 1.0\nelement vertex 2305843009213693951\nproperty double "
      "x\n"
      "end_header\n",
      "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nproperty uchar "
      "x\nend_header\n1\n",
      "ply\nformat binary_big_endian 1.0\nelement face 1\nproperty list uint double l\nend_header\n"
      "\xff\xff\xff\xf0",
      "ply\nformat ascii 1.0\nelement face 1\nproperty list uint double l\nend_header\n4000000000 "
      "1\n",
  };
  for (const std::string& text : cases) {
    std::istringstream in(text);
    EXPECT_THROW(PLYData(in, "huge"), plyio::Error) << text;
  }
  // A property-less element may declare any count: it takes no data.
  std::istringstream bare(
      "ply\nformat binary_little_endian 1.0\nelement bare 18446744073709551615\nend_header\n");
  // The count 2^64 - 1 equals the maximum of a 64-bit size_t, so it must be kept as it is, without
  // rounding or an added one.
  EXPECT_EQ(PLYData(bare, "bare").getElement("bare").count,
            std::numeric_limits<std::size_t>::max());
}

// ---- atomic file writing -------------------------------------------------------------------

TEST_F(PlyioFiles, FailedWriteLeavesTheOldFile) {
  const std::string file = put("keep.ply", "old content");
  PLYData bad;
  bad.addElement("vertex", 2);
  bad.getElement("vertex").addProperty<float>("x", {1, 2});
  // The column holds two values, so a count of 3 makes write() refuse the data while the target
  // file already exists.
  bad.getElement("vertex").count = 3;  // inconsistent
  EXPECT_THROW(bad.write(file, DataFormat::Binary), plyio::Error);
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "old content");
  // One entry means that the failed write left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  try {
    // The parent directories do not exist and are not created by write(); the error must name the
    // requested target and not some temporary name.
    everyTypeData().write(path("no/such/dir/out.ply"));
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path("no/such/dir/out.ply") + ": cannot create file", 0),
              0u)
        << e.what();
  }
}
