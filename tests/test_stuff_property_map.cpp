// poly_vector and property_map, their row operations and binary forms, and reads that
// do not trust the counts of a hostile stream.

#include "Stuff/Containers/PolyVector.h"
#include "Stuff/Containers/PropertyMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

using orla::abstract_vector;
using orla::poly_vector;
using orla::property_map;
namespace IO = orla::IO;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Copies the four bytes of v as they lie in memory, so every expected stream built from it follows
// the byte order of the machine running the test. On a little-endian machine int_bytes(2) is 02 00
// 00 00.
std::string int_bytes(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

// Length as a four-byte count, then the characters with no terminator: str_bytes("ab") is six
// bytes, str_bytes("") just the four zero bytes of its count.
std::string str_bytes(const std::string& s) { return int_bytes(static_cast<int>(s.size())) + s; }

// Returns a reference into the column, so tests can fill it as well as compare it. Slot k is
// dereferenced without a test: it must exist, hold a column, and that column must store T.
template <typename T>
std::vector<T, orla::default_allocator_t<T>>& col(poly_vector& t, int k) {
  return t.columns[static_cast<std::size_t>(k)]->cast<T>().vector();
}

// Serves reads from memory but overrides no seek function, and the defaults of std::streambuf
// report failure. A reader therefore cannot seek to the end to learn how many bytes are left.
class unseekable_buf : public std::streambuf {
 public:
  explicit unseekable_buf(std::string data) : m_data(std::move(data)) {
    char* b = &m_data[0];
    // The get area points into m_data, not into the constructor's parameter, so it stays usable as
    // long as the buffer. With no underflow override, its end is the end of the stream.
    setg(b, b, b + m_data.size());
  }

 private:
  std::string m_data;
};

}  // namespace

// poly_vector ------------------------------------------------------------------------------------

TEST(StuffPolyVector, Constructors) {
  poly_vector a;
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(a.size(), 0);
  // The row count stands apart from the columns: five rows exist before any column does.
  poly_vector b(5);
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(b.size(), 5);
}

// An index stays taken after discard: the slot still counts, but has() is false until a later add
// fills it. Here unsigned char takes the freed slot 0, and only then are slots 1 and 2 appended.
TEST(StuffPolyVector, AddReusesTheFirstEmptySlot) {
  poly_vector t(5);
  EXPECT_EQ(t.add<float>(), 0);
  ASSERT_TRUE(t.has(0));
  // A new column starts with the table's row count, here five zeros, so it is level with the
  // others at once.
  EXPECT_EQ(col<float>(t, 0), (std::vector<float>(5, 0.f)));
  t.discard(0);
  EXPECT_FALSE(t.has(0));
  EXPECT_EQ(t.count(), 1);
  EXPECT_EQ(t.add<unsigned char>(), 0);
  EXPECT_TRUE(t.columns[0]->is<unsigned char>());
  EXPECT_EQ(t.add<int>(), 1);
  EXPECT_EQ(t.add(IO::Vec3f), 2);
  EXPECT_TRUE(t.columns[2]->is<Eigen::Vector3f>());
  EXPECT_EQ(t.columns[2]->size(), 5);
  // An index past the end or below zero is answered with false, so callers need no range check of
  // their own.
  EXPECT_FALSE(t.has(3));
  EXPECT_FALSE(t.has(-1));
  EXPECT_TRUE(t._is_valid());
}

// The index returned by add does not prove that a column was made: here it is 0 while has(0) is
// false.
TEST(StuffPolyVector, AddOfAnUncreatableTypeLeavesAnEmptySlot) {
  poly_vector t(2);
  CaptureStderr();
  EXPECT_EQ(t.add(IO::Bool), 0);
  EXPECT_NE(GetCapturedStderr().find("[Error] bool not yet supported"), std::string::npos);
  EXPECT_EQ(t.count(), 1);
  EXPECT_FALSE(t.has(0));
  // A second failure takes the same empty slot, so failed adds do not pile up slots and the count
  // stays 1.
  EXPECT_EQ(t.add(static_cast<IO::TypeID>(42)), 0);  // the empty slot again
  EXPECT_EQ(t.count(), 1);
  EXPECT_EQ(t.add(IO::Int), 0);
  EXPECT_TRUE(t.has(0));
}

TEST(StuffPolyVector, RowOperationsApplyToEveryColumn) {
  poly_vector t(3);
  t.add<float>();
  t.add<std::string>();
  t.push_back();
  EXPECT_EQ(t.size(), 4);
  EXPECT_EQ(t.columns[0]->size(), 4);
  EXPECT_EQ(t.columns[1]->size(), 4);
  EXPECT_TRUE(t._is_valid());
  t.emplace_back();
  EXPECT_EQ(t.size(), 5);
  // Each row gets its own value in both columns, so a column that missed a row operation, or
  // applied it to the wrong row, shows up in the comparisons.
  for (int i = 0; i < 5; ++i) {
    col<float>(t, 0)[i] = float(i);
    col<std::string>(t, 1)[i] = std::to_string(i);
  }
  t.erase(1);
  EXPECT_EQ(col<float>(t, 0), (std::vector<float>{0, 2, 3, 4}));
  EXPECT_EQ(col<std::string>(t, 1), (std::vector<std::string>{"0", "2", "3", "4"}));
  // The range is half-open: from 0, 2, 3, 4 it removes positions 1 and 2 and leaves 0, 4.
  t.erase(1, 3);
  EXPECT_EQ(col<float>(t, 0), (std::vector<float>{0, 4}));
  EXPECT_EQ(t.size(), 2);
  t.swap(0, 1);
  EXPECT_EQ(col<float>(t, 0), (std::vector<float>{4, 0}));
  EXPECT_EQ(col<std::string>(t, 1), (std::vector<std::string>{"4", "0"}));
  t.pop_back();
  EXPECT_EQ(t.size(), 1);
  t.resize(6);
  EXPECT_EQ(t.size(), 6);
  EXPECT_EQ(t.columns[1]->size(), 6);
  t.reserve(50);
  EXPECT_GE(t.columns[0]->capacity(), 50);
  EXPECT_EQ(t.size(), 6);
  // For a std::vector this is a request the library may decline, so the check asks for a capacity
  // below 50 and not for exactly 6.
  t.shrink_to_fit();
  EXPECT_LT(t.columns[0]->capacity(), 50);
  EXPECT_TRUE(t._is_valid());
  // Removes the rows but keeps both columns and their types.
  t.clear();
  EXPECT_EQ(t.size(), 0);
  EXPECT_EQ(t.count(), 2);
  EXPECT_TRUE(t.columns[0]->empty());
  EXPECT_TRUE(t._is_valid());
}

// Row operations must step over the empty slot 0 while the remaining column follows the table from
// 2 rows to 3 and then 4. The validity check must not count the empty slot as ragged.
TEST(StuffPolyVector, RowOperationsSkipEmptySlots) {
  poly_vector t(2);
  t.add<int>();
  t.add<float>();
  t.discard(0);
  t.push_back();
  t.resize(4);
  EXPECT_EQ(t.columns[1]->size(), 4);
  EXPECT_TRUE(t._is_valid());
}

// Unlike discard, discard_all removes the slots too, so the next add starts at index 0. The seven
// rows survive, and the new column is filled to that length.
TEST(StuffPolyVector, DiscardAllKeepsRows) {
  poly_vector t(7);
  t.add<float>();
  t.add<int>();
  t.discard_all();
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(t.size(), 7);
  EXPECT_EQ(t.add<int>(), 0);
  EXPECT_EQ(col<int>(t, 0), (std::vector<int>(7, 0)));
  t.clean();
  EXPECT_EQ(t.count(), 0);
}

// Columns are addressed by slot index, so a copy has to keep the gap at slot 1; closing it would
// move the Vector2d column from 2 to 1.
TEST(StuffPolyVector, CopyAndAssignKeepEmptySlots) {
  poly_vector t(3);
  t.add<float>();
  t.add<int>();
  t.add<Eigen::Vector2d>();
  t.discard(1);
  col<float>(t, 0)[2] = 5.f;

  poly_vector copy(t);
  EXPECT_EQ(copy.count(), 3);
  EXPECT_FALSE(copy.has(1));
  EXPECT_TRUE(copy.has(2));
  EXPECT_EQ(col<float>(copy, 0)[2], 5.f);
  // The copy owns columns of its own, so changing one table leaves the other alone.
  EXPECT_NE(copy.columns[0].get(), t.columns[0].get());
  EXPECT_TRUE(copy.match(t));

  // The target starts with other rows and a column of another type, which shows that assignment
  // replaces the old contents and does not merge with them.
  poly_vector assigned(9);
  assigned.add<std::string>();
  assigned = t;
  EXPECT_EQ(assigned.size(), 3);
  EXPECT_FALSE(assigned.has(1));
  EXPECT_TRUE(assigned.match(t));

  poly_vector moved(std::move(copy));
  EXPECT_EQ(moved.count(), 3);
  EXPECT_EQ(moved.size(), 3);
  EXPECT_FALSE(moved.has(1));
  poly_vector move_assigned;
  move_assigned = std::move(moved);
  EXPECT_EQ(move_assigned.count(), 3);
  EXPECT_EQ(col<float>(move_assigned, 0)[2], 5.f);
}

// Two tables match when they have the same number of slots and each pair is either empty in both
// or of the same type. Row counts play no part: a has 2 rows and b has 5.
TEST(StuffPolyVector, Match) {
  poly_vector a(2), b(5);
  a.add<float>();
  a.add<int>();
  a.add<Eigen::Vector3f>();
  b.add<float>();
  b.add<int>();
  b.add<Eigen::Vector3f>();
  EXPECT_TRUE(a.match(b));
  a.discard(1);
  EXPECT_FALSE(a.match(b));
  b.discard(1);
  EXPECT_TRUE(a.match(b));
  // From here b holds float, empty, Vector3f. Tables c, d and e each differ from it in one
  // respect: a filled slot 1, the type of slot 0, and the number of slots.
  poly_vector c(2);
  c.add<float>();
  c.add<float>();
  c.add<Eigen::Vector3f>();
  EXPECT_FALSE(c.match(b));  // a column where the other has none
  poly_vector d(2);
  d.add<int>();
  d.add<int>();
  d.add<Eigen::Vector3f>();
  d.discard(1);
  EXPECT_FALSE(d.match(b));  // float against int
  poly_vector e(2);
  e.add<float>();
  EXPECT_FALSE(e.match(b));
}

// Takes over the column types and not the data: dst goes from three columns and four rows to two
// columns and no rows, whatever the 100 rows of src hold.
TEST(StuffPolyVector, TransferFrom) {
  poly_vector src(100);
  src.add<float>();
  src.add<Eigen::Vector3f>();
  poly_vector dst(4);
  dst.add<std::string>();
  dst.add<int>();
  dst.add<int>();
  dst.transfer_from(src);
  EXPECT_EQ(dst.size(), 0);
  EXPECT_EQ(dst.count(), 2);
  EXPECT_TRUE(dst.columns[0]->is<float>());
  EXPECT_TRUE(dst.columns[1]->is<Eigen::Vector3f>());
  EXPECT_TRUE(dst.columns[0]->empty());
  EXPECT_TRUE(dst.columns[1]->empty());
  EXPECT_TRUE(dst.match(src));
  // The second transfer must carry the gap across, leaving Vector3f at index 1.
  src.discard(0);
  dst.transfer_from(src);
  EXPECT_FALSE(dst.has(0));
  EXPECT_TRUE(dst.has(1));
}

TEST(StuffPolyVector, AssignAndInsertRanges) {
  poly_vector src(6);
  src.add<int>();
  src.add<Eigen::Vector2f>();
  for (int i = 0; i < 6; ++i) {
    col<int>(src, 0)[i] = i;
    col<Eigen::Vector2f>(src, 1)[i] = Eigen::Vector2f(float(i), float(-i));
  }
  poly_vector dst;
  // Gives dst the column types of src with no rows, so the ranges below are copied between
  // matching columns.
  dst.transfer_from(src);
  // Through a const reference begin() and end() pick their const forms, so this also tests reading
  // rows from a table that may not be changed.
  const poly_vector& csrc = src;
  dst.assign(csrc.begin() + 1, csrc.begin() + 4);
  EXPECT_EQ(dst.size(), 3);
  EXPECT_EQ(col<int>(dst, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(col<Eigen::Vector2f>(dst, 1)[2], Eigen::Vector2f(3, -3));
  EXPECT_TRUE(dst._is_valid());

  // Rows 4 and 5 go in before position 1, turning 1, 2, 3 into 1, 4, 5, 2, 3. Both columns must
  // shift alike, hence the check on the vector column too.
  dst.insert(dst.begin() + 1, csrc.begin() + 4, csrc.end());
  EXPECT_EQ(dst.size(), 5);
  EXPECT_EQ(col<int>(dst, 0), (std::vector<int>{1, 4, 5, 2, 3}));
  EXPECT_EQ(col<Eigen::Vector2f>(dst, 1)[1], Eigen::Vector2f(4, -4));
  EXPECT_TRUE(dst._is_valid());

  auto it = csrc.begin();
  auto end = csrc.end();
  EXPECT_EQ(end - it, 6);
  ++it;
  EXPECT_EQ(end - it, 5);
  EXPECT_TRUE(it[0].valid());
}

TEST(StuffPolyVector, IsValidDetectsRaggedColumns) {
  poly_vector t(3);
  t.add<int>();
  EXPECT_TRUE(t._is_valid());
  // Pushing on the column directly bypasses the table: the column now has 4 rows while the table
  // still says 3. Rows should be added through the table's own operations.
  t.columns[0]->push_back();
  EXPECT_FALSE(t._is_valid());
}

TEST(StuffPolyVector, BinaryForm) {
  poly_vector t(2);
  t.add<int>();
  t.add<float>();
  t.add<std::string>();
  t.discard(1);
  col<int>(t, 0) = {7, -1};
  col<std::string>(t, 2) = {"ab", ""};
  std::stringstream ss;
  t.write(ss);
  // The form is the row count, the slot count, then for each slot one byte that is 1 when it is
  // empty. A filled slot goes on with its type number, its element count and the elements; an
  // empty one, like slot 1 here, has nothing after its byte.
  const std::string expected = int_bytes(2) + int_bytes(3) + std::string(1, '\0') + int_bytes(1) +
                               int_bytes(2) + int_bytes(7) + int_bytes(-1) + std::string(1, '\1') +
                               std::string(1, '\0') + int_bytes(5) + int_bytes(2) +
                               str_bytes("ab") + str_bytes("");
  EXPECT_EQ(ss.str(), expected);
  // Starts with other rows and another column, so read has to discard what was there.
  poly_vector back(11);
  back.add<Eigen::Vector4d>();
  back.read(ss);
  EXPECT_EQ(back.size(), 2);
  EXPECT_EQ(back.count(), 3);
  EXPECT_TRUE(back.match(t));
  EXPECT_FALSE(back.has(1));
  EXPECT_EQ(col<int>(back, 0), col<int>(t, 0));
  EXPECT_EQ(col<std::string>(back, 2), col<std::string>(t, 2));
}

// The two exception types are distinct, since std::length_error is not a std::runtime_error. A
// missing or negative count gives the first; a count the stream cannot satisfy, an unknown type or
// a row mismatch gives the second.
TEST(StuffPolyVector, HostileReads) {
  {  // empty stream: the slot count stays -1
    std::istringstream in("");
    poly_vector t;
    EXPECT_THROW(t.read(in), std::length_error);
  }
  {  // negative slot count
    std::istringstream in(int_bytes(0) + int_bytes(-4));
    poly_vector t;
    EXPECT_THROW(t.read(in), std::length_error);
  }
  {  // huge slot count on a tiny stream
    std::istringstream in(int_bytes(0) + int_bytes(std::numeric_limits<int>::max()) + "abc");
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
    // A small capacity shows that the slot count was not used to reserve memory before the stream
    // was found too short.
    EXPECT_LT(t.columns.capacity(), 1000u);
  }
  {  // huge slot count on a tiny stream that cannot seek
    // Each of the three trailing bytes marks an empty slot, so a reader that cannot measure the
    // stream may take three slots before it runs out, but no more.
    unseekable_buf buf(int_bytes(0) + int_bytes(std::numeric_limits<int>::max()) +
                       std::string(3, '\1'));
    std::istream in(&buf);
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
    EXPECT_LE(t.columns.size(), 3u);
  }
  {  // the stream ends after the first slot's column
    // The one column present agrees with the row count of 1, so the failure comes from the two
    // slots that are announced but absent.
    std::istringstream in(int_bytes(1) + int_bytes(3) + std::string(1, '\0') + int_bytes(IO::Int) +
                          int_bytes(1) + int_bytes(3));
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
  }
  {  // huge element count inside a column
    // The element count also disagrees with the five rows, so the test fixes that read throws, not
    // which check does it.
    std::istringstream in(int_bytes(5) + int_bytes(1) + std::string(1, '\0') +
                          int_bytes(IO::Vec4d) + int_bytes(std::numeric_limits<int>::max()) +
                          "tiny");
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
  }
  {  // the same through a stream that cannot seek
    unseekable_buf buf(int_bytes(5) + int_bytes(1) + std::string(1, '\0') + int_bytes(IO::Vec4d) +
                       int_bytes(std::numeric_limits<int>::max()) + "tiny");
    std::istream in(&buf);
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
  }
  {  // a type number that cannot be created
    std::istringstream in(int_bytes(1) + int_bytes(1) + std::string(1, '\0') + int_bytes(99) +
                          int_bytes(1) + int_bytes(3));
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
  }
  {  // a column whose count disagrees with the rows
    std::istringstream in(int_bytes(3) + int_bytes(1) + std::string(1, '\0') + int_bytes(IO::Int) +
                          int_bytes(1) + int_bytes(3));
    poly_vector t;
    EXPECT_THROW(t.read(in), std::runtime_error);
  }
  {  // type number missing: the preset UChar column then finds no count
    std::istringstream in(int_bytes(0) + int_bytes(1) + std::string(1, '\0'));
    poly_vector t;
    EXPECT_THROW(t.read(in), std::length_error);
  }
}

// property_map -----------------------------------------------------------------------------------

TEST(StuffPropertyMap, AddTwiceReturnsTheSameSlot) {
  property_map p(4);
  const int k = p.add<float>("x");
  EXPECT_EQ(p.add<float>("x"), k);
  // The existing float column is kept, so a caller asking for int gets the index of a float column
  // and must check the type before casting.
  EXPECT_EQ(p.add<int>("x"), k);  // whatever the type
  EXPECT_EQ(p.count(), 1);
  EXPECT_TRUE(p.get("x")->is<float>());
  EXPECT_EQ(p.add("x", IO::Int), k);
  EXPECT_EQ(p.count(), 1);
  EXPECT_TRUE(p._is_valid());
  EXPECT_EQ(p.get("x")->size(), 4);
}

// After discard the name still leads to its slot: index gives 0 while get gives null. Use has, not
// index, to ask whether a column exists.
TEST(StuffPropertyMap, DiscardKeepsTheName) {
  property_map p(2);
  p.add<float>("x");
  p.add<int>("y");
  p.discard("x");
  EXPECT_FALSE(p.has("x"));
  EXPECT_EQ(p.index("x"), 0);
  EXPECT_EQ(p.get("x"), nullptr);
  EXPECT_TRUE(p.has("y"));
  p.discard("unknown");  // ignored
  EXPECT_TRUE(p._is_valid());
  EXPECT_EQ(p.add<float>("x"), 0);  // the name is known: nothing created
  EXPECT_FALSE(p.has("x"));
}

// Giving the freed slot to "z" must also drop "x" from the lookup; otherwise two names would lead
// to slot 0.
TEST(StuffPropertyMap, ReusingAFreedSlotForgetsItsOldName) {
  property_map p(2);
  p.add<float>("x");
  p.discard("x");
  EXPECT_EQ(p.add<int>("z"), 0);
  EXPECT_EQ(p.name(0), "z");
  EXPECT_EQ(p.index("x"), -1);
  EXPECT_TRUE(p._is_valid());
}

TEST(StuffPropertyMap, Rename) {
  property_map p(3);
  const int k = p.add<float>("x");
  p.rename("x", "y");
  EXPECT_TRUE(p.has("y"));
  EXPECT_FALSE(p.has("x"));
  EXPECT_EQ(p.index("x"), -1);
  EXPECT_EQ(p.name(k), "y");
  EXPECT_TRUE(p._is_valid());
  // Renaming an unknown name does nothing; in particular it does not register the new name.
  p.rename("nothing", "z");
  EXPECT_EQ(p.index("z"), -1);
  EXPECT_TRUE(p._is_valid());
}

TEST(StuffPropertyMap, UnknownNamesAndIndices) {
  const property_map p(1);
  EXPECT_EQ(p.index("q"), -1);
  EXPECT_EQ(p.get("q"), nullptr);
  EXPECT_EQ(p.name(0), "");
  EXPECT_EQ(p.name(-1), "");
  EXPECT_FALSE(p.has("q"));
  EXPECT_FALSE(p.has(0));
}

TEST(StuffPropertyMap, RowsFollowTheGeometry) {
  property_map p;
  p.add<float>("quality");
  p.add<Eigen::Vector3f>("normal2");
  for (int i = 0; i < 10; ++i) p.emplace_back();
  EXPECT_EQ(p.size(), 10);
  // Marks the last row, to show that growing from 10 rows to 12 keeps existing values.
  p.get("quality")->cast<float>().vector()[9] = 2.f;
  p.resize(12);
  EXPECT_EQ(p.get("normal2")->size(), 12);
  EXPECT_EQ(p.get("quality")->cast<float>().vector()[9], 2.f);
  EXPECT_TRUE(p._is_valid());
  p.clear();
  EXPECT_EQ(p.size(), 0);
  EXPECT_TRUE(p.has("quality"));
  p.shrink_to_fit();
  // Clears both name tables along with the columns, whereas clear above keeps the columns and
  // their names.
  p.discard_all();
  EXPECT_EQ(p.count(), 0);
  EXPECT_FALSE(p.has("quality"));
  EXPECT_TRUE(p.index_of.empty());
  EXPECT_TRUE(p.names.empty());
  EXPECT_TRUE(p._is_valid());
}

TEST(StuffPropertyMap, BinaryForm) {
  property_map p(2);
  p.add<float>("a");
  p.add<int>("b");
  p.get("a")->cast<float>().vector() = {1.5f, -2.f};
  p.get("b")->cast<int>().vector() = {3, 4};
  std::stringstream ss;
  p.write(ss);
  std::string fa(8, '\0');
  const float fv[2] = {1.5f, -2.f};
  std::memcpy(&fa[0], fv, 8);
  // The same layout as a poly_vector, followed by one length-prefixed name per slot in slot order.
  const std::string expected = int_bytes(2) + int_bytes(2) + std::string(1, '\0') +
                               int_bytes(IO::Float) + int_bytes(2) + fa + std::string(1, '\0') +
                               int_bytes(IO::Int) + int_bytes(2) + int_bytes(3) + int_bytes(4) +
                               str_bytes("a") + str_bytes("b");
  EXPECT_EQ(ss.str(), expected);

  property_map back(3);
  back.add<std::string>("old");
  back.read(ss);
  EXPECT_TRUE(back.match(p));
  EXPECT_TRUE(back._is_valid());
  EXPECT_EQ(back.index("b"), 1);
  EXPECT_EQ(back.get("a")->cast<float>().vector(), p.get("a")->cast<float>().vector());
  EXPECT_EQ(back.get("b")->cast<int>().vector(), p.get("b")->cast<int>().vector());
}

TEST(StuffPropertyMap, BinaryFormWithEveryTypeAndAnEmptySlot) {
  property_map p(3);
  for (int id = 1; id <= 18; ++id) {
    if (id == IO::Double) continue;
    p.add("col" + std::to_string(id), static_cast<IO::TypeID>(id));
  }
  // An empty slot must still write its name, or the names after it would be read back one slot too
  // early.
  p.discard("col7");
  // Assigns exactly three strings because the map has three rows; another length would leave the
  // column ragged.
  p.get("col5")->cast<std::string>().vector() = {"x", "yy", ""};
  std::stringstream ss;
  p.write(ss);
  property_map back;
  back.read(ss);
  EXPECT_TRUE(back.match(p));
  EXPECT_TRUE(back._is_valid());
  EXPECT_FALSE(back.has("col7"));
  EXPECT_EQ(back.index("col7"), p.index("col7"));
  EXPECT_EQ(back.get("col5")->cast<std::string>().vector(),
            p.get("col5")->cast<std::string>().vector());
}

TEST(StuffPropertyMap, HostileReads) {
  {  // names missing
    // A poly_vector writes the same form without the names, so its stream ends just where
    // property_map expects the first name length.
    poly_vector t(1);
    t.add<int>();
    std::stringstream ss;
    t.write(ss);
    property_map p;
    EXPECT_THROW(p.read(ss), std::length_error);
  }
  {  // a huge name length
    poly_vector t(1);
    t.add<int>();
    std::stringstream ss;
    t.write(ss);
    ss << int_bytes(std::numeric_limits<int>::max()) << "ab";
    property_map p;
    EXPECT_THROW(p.read(ss), std::runtime_error);
  }
  {
    std::istringstream in(int_bytes(0) + int_bytes(std::numeric_limits<int>::max()));
    property_map p;
    EXPECT_THROW(p.read(in), std::runtime_error);
  }
}

TEST(StuffPropertyMap, CopyMoveTransferMatch) {
  property_map p(5);
  p.add<float>("a");
  p.add<Eigen::Vector3f>("n");
  // Leaves a name without a column, so each copy, move and transfer below has to carry the name
  // tables and the gap together.
  p.discard("a");
  property_map copy(p);
  EXPECT_TRUE(copy.match(p));
  EXPECT_FALSE(copy.has("a"));
  EXPECT_EQ(copy.index("a"), 0);
  property_map assigned;
  assigned = p;
  EXPECT_TRUE(assigned.match(p));
  property_map moved(std::move(copy));
  EXPECT_TRUE(moved.match(p));
  property_map move_assigned;
  move_assigned = std::move(moved);
  EXPECT_TRUE(move_assigned.match(p));
  EXPECT_TRUE(move_assigned._is_valid());

  property_map t;
  t.transfer_from(p);
  EXPECT_EQ(t.size(), 0);
  EXPECT_TRUE(t.match(p));
  EXPECT_TRUE(t.get("n")->empty());

  // Has the same types and the same gap as p; only the second name differs, "m" against "n".
  property_map other(5);
  other.add<float>("a");
  other.add<Eigen::Vector3f>("m");
  other.discard("a");
  EXPECT_FALSE(other.match(p));  // names differ
}

// Breaks one rule at a time and undoes it before the next: a name without a slot, a lookup entry
// that disagrees with the slot of its name, and a column with 2 rows in a map of 1.
TEST(StuffPropertyMap, IsValidChecksTheNameTables) {
  property_map p(1);
  p.add<int>("a");
  EXPECT_TRUE(p._is_valid());
  p.names.push_back("b");
  EXPECT_FALSE(p._is_valid());
  p.names.pop_back();
  p.index_of["a"] = 3;
  EXPECT_FALSE(p._is_valid());
  p.index_of["a"] = 0;
  p.get("a")->push_back();
  EXPECT_FALSE(p._is_valid());
}
