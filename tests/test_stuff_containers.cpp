// type numbering, value functions, the abstract_vector family for the seventeen element
// types, the column record, and reads that do not trust the counts of a hostile stream.

#include "Stuff/Containers/AbstractVector.h"
#include "Stuff/IO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using orla::abstract_index_iterator;
using orla::abstract_vector;
using orla::concrete_vector;
namespace IO = orla::IO;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Vec2u = Eigen::Matrix<unsigned int, 2, 1>;
using Vec3u = Eigen::Matrix<unsigned int, 3, 1>;
using Vec4u = Eigen::Matrix<unsigned int, 4, 1>;

// A deterministic, distinct value of each element type.
template <typename T>
T sample(int i) {
  // Indices divisible by three give an empty string, so string columns hold zero-length elements
  // among longer ones. Otherwise the length is i % 7 + 1 and the letter follows i: index 4 gives
  // "eeeee", index 1 gives "bb".
  if constexpr (std::is_same<T, std::string>::value) {
    return i % 3 == 0 ? std::string()
                      : std::string(static_cast<std::size_t>(i % 7 + 1), char('a' + i % 26));
  } else if constexpr (std::is_same<T, unsigned char>::value) {
    // The factor 37 is odd, so 256 consecutive indices map to 256 different bytes. Index 7 gives
    // 270, which the mask reduces to 14.
    return static_cast<unsigned char>((i * 37 + 11) & 0xff);
  } else if constexpr (std::is_arithmetic<T>::value) {
    // The first three integers are negative (-7, -4, -1), and for unsigned int the cast wraps them
    // to values near the top of the range. Floats are divided by 4, which binary floating point
    // holds exactly, so they can be compared with ==.
    return static_cast<T>(i * 3 - 7) / static_cast<T>(std::is_floating_point<T>::value ? 4 : 1);
  } else {
    T v;
    // Component c of element i is i * 10 + c, so with at most four components no two elements
    // share a value. Index 2 gives (20, 21, 22) for a three-component integer vector and (2.5,
    // 2.625, 2.75) for a floating one; eighths are exact in binary.
    for (int c = 0; c < T::SizeAtCompileTime; ++c)
      v[c] = static_cast<typename T::Scalar>(i * 10 + c) /
             static_cast<typename T::Scalar>(std::is_floating_point<typename T::Scalar>::value ? 8
                                                                                               : 1);
    return v;
  }
}

// Comparison without tolerance: isApprox gets a precision of 0, so Eigen sample values match when
// the difference is zero. Scalars and strings have no isApprox and take the plain == branch.
template <typename T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_arithmetic<T>::value || std::is_same<T, std::string>::value)
    return a == b;
  else
    return a.isApprox(b, 0) || a == b;
}

// Gives the payload size of one element in a column record, for example 3 * 8 = 24 for Vector3d.
// It must not be instantiated for std::string, which has neither a fixed payload nor
// SizeAtCompileTime; callers guard the call with if constexpr.
template <typename T>
std::size_t element_bytes() {
  if constexpr (std::is_arithmetic<T>::value)
    return sizeof(T);
  else
    return std::size_t(T::SizeAtCompileTime) * sizeof(typename T::Scalar);
}

// Copies the integer in the byte order of the host. BinaryValues compares such fields next to a
// literal with the low byte first, so the expectations fit together on a little-endian host.
std::string bytes_of_int(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

// The vector is sized by its constructor and then overwritten element by element, so the content
// depends on n and T alone and two calls give equal columns. With n = 0 the loop does not run and
// the column is empty.
template <typename T>
std::unique_ptr<concrete_vector<T>> filled(int n) {
  std::unique_ptr<concrete_vector<T>> v(new concrete_vector<T>(n));
  for (int i = 0; i < n; ++i) v->vector()[static_cast<std::size_t>(i)] = sample<T>(i);
  return v;
}

// A stream buffer that cannot seek: the readers must fall back to bounded chunks.
class unseekable_buf : public std::streambuf {
 public:
  // The get area points into m_data, so it can be set only after the member has taken over the
  // text. A copy of the object would still point into the string of its source. Since seekoff and
  // seekpos are not overridden, the base class answers each seek with -1, and reading past the
  // last character ends the stream.
  explicit unseekable_buf(std::string data) : m_data(std::move(data)) {
    char* b = &m_data[0];
    setg(b, b, b + m_data.size());
  }

 private:
  std::string m_data;
};

}  // namespace

// Type numbers
// -------------------------------------------------------------------------------------

TEST(StuffIO, TypeNumbers) {
  // These numbers are also written to streams as four-byte fields (BinaryValues expects 13 for
  // Vec3f). Renumbering a type would therefore change what existing data means, not just fail
  // here.
  EXPECT_EQ(IO::type_id<int>(), 1);
  EXPECT_EQ(IO::type_id<unsigned int>(), 2);
  EXPECT_EQ(IO::type_id<float>(), 3);
  EXPECT_EQ(IO::type_id<std::string>(), 5);
  EXPECT_EQ(IO::type_id<Eigen::Vector2i>(), 6);
  EXPECT_EQ(IO::type_id<Eigen::Vector3i>(), 7);
  EXPECT_EQ(IO::type_id<Eigen::Vector4i>(), 8);
  EXPECT_EQ(IO::type_id<Vec2u>(), 9);
  EXPECT_EQ(IO::type_id<Vec3u>(), 10);
  EXPECT_EQ(IO::type_id<Vec4u>(), 11);
  EXPECT_EQ(IO::type_id<Eigen::Vector2f>(), 12);
  EXPECT_EQ(IO::type_id<Eigen::Vector3f>(), 13);
  EXPECT_EQ(IO::type_id<Eigen::Vector4f>(), 14);
  EXPECT_EQ(IO::type_id<Eigen::Vector2d>(), 15);
  EXPECT_EQ(IO::type_id<Eigen::Vector3d>(), 16);
  EXPECT_EQ(IO::type_id<Eigen::Vector4d>(), 17);
  EXPECT_EQ(IO::type_id<unsigned char>(), 18);
  // Bool and Double are checked as enumerators. Neither has a column of its own: create() returns
  // null for Bool and a float column for Double.
  EXPECT_EQ(IO::Bool, 0);
  EXPECT_EQ(IO::Double, 4);
  // write_value stores a TypeID as four bytes, so a narrower or wider underlying type would shift
  // the fields behind it.
  EXPECT_EQ(sizeof(IO::TypeID), 4u);
}

// Value text
// ---------------------------------------------------------------------------------------

TEST(StuffIO, ToString) {
  EXPECT_EQ(IO::to_string(-42), "-42");
  EXPECT_EQ(IO::to_string(4294967295u), "4294967295");
  // Floats come out with six decimals, trailing zeros included, as std::to_string prints them.
  EXPECT_EQ(IO::to_string(0.5f), "0.500000");
  EXPECT_EQ(IO::to_string(1.25f), "1.250000");
  EXPECT_EQ(IO::to_string(std::string("hello world")), "hello world");
  // An unsigned char is treated as a small number: 65 becomes "65" and not the letter "A".
  EXPECT_EQ(IO::to_string(static_cast<unsigned char>(65)), "65");
  EXPECT_EQ(IO::to_string(static_cast<unsigned char>(255)), "255");
}

TEST(StuffIO, FromString) {
  int i = 0;
  IO::from_string(i, "-17");
  EXPECT_EQ(i, -17);
  unsigned int u = 0;
  // Unsigned text is reduced modulo 2^32 without a range error: "-1" becomes 4294967295 and
  // "4294967296", which is 2^32, becomes 0.
  IO::from_string(u, "-1");
  EXPECT_EQ(u, 4294967295u);
  IO::from_string(u, "4294967296");
  EXPECT_EQ(u, 0u);
  IO::from_string(u, "123");
  EXPECT_EQ(u, 123u);
  float f = 0;
  IO::from_string(f, "2.5");
  EXPECT_EQ(f, 2.5f);
  std::string s;
  IO::from_string(s, "some text");
  EXPECT_EQ(s, "some text");
}

TEST(StuffIO, FromStringBadTextRaisesStandardErrors) {
  int i = 3;
  // Text without a leading number is an invalid_argument, while a number beyond the int range is
  // an out_of_range. Callers that parse user text have to expect both.
  EXPECT_THROW(IO::from_string(i, "abc"), std::invalid_argument);
  EXPECT_THROW(IO::from_string(i, "99999999999"), std::out_of_range);
  float f = 0;
  EXPECT_THROW(IO::from_string(f, "x"), std::invalid_argument);
  unsigned int u = 0;
  // Empty text counts as a missing number here, not as zero.
  EXPECT_THROW(IO::from_string(u, ""), std::invalid_argument);
}

TEST(StuffIO, UnsupportedTextReportsFromStuffIO) {
  CaptureStderr();
  // An element type without a text form yields an empty string and a report on standard error;
  // control returns to the caller and nothing is thrown.
  EXPECT_EQ(IO::to_string(Eigen::Vector3f(1, 2, 3)), "");
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Stuff/IO"), std::string::npos) << err;
  // The report carries no message, so the newline follows directly after the tag and its space.
  EXPECT_NE(err.find(": [Error] \n"), std::string::npos) << err;

  Eigen::Vector2i v(4, 5);
  CaptureStderr();
  IO::from_string(v, "1 2");
  err = GetCapturedStderr();
  // The unsupported parse must leave the target as it was, so the old (4, 5) is expected and not
  // the (1, 2) of the text.
  EXPECT_EQ(v, Eigen::Vector2i(4, 5));
  EXPECT_NE(err.find("Stuff/IO"), std::string::npos) << err;
  EXPECT_NE(err.find("[Error]"), std::string::npos) << err;

  // Unsigned char is one-sided: to_string prints it as a number, but from_string reports an error
  // and keeps the old value 7.
  unsigned char c = 7;
  CaptureStderr();
  IO::from_string(c, "9");
  err = GetCapturedStderr();
  EXPECT_EQ(c, 7);
  EXPECT_NE(err.find("Stuff/IO"), std::string::npos) << err;
}

// Value binary
// -------------------------------------------------------------------------------------

TEST(StuffIO, BinaryValues) {
  std::stringstream ss;
  // The stream receives 4 + 1 + 1 + 4 + 4 + 2 + 4 = 20 bytes: a bool takes one byte, a TypeID
  // four, and a string a four-byte length followed by its characters with no terminator.
  IO::write_value(ss, 0x01020304);
  IO::write_value(ss, true);
  IO::write_value(ss, false);
  IO::write_value(ss, IO::Vec3f);
  IO::write_value(ss, std::string("ab"));
  IO::write_value(ss, std::string());
  const std::string bytes = ss.str();
  // The explicit lengths matter: without the 2, the zero byte in the second literal would end the
  // string early.
  const std::string expected = std::string("\x04\x03\x02\x01", 4) + std::string("\x01\x00", 2) +
                               bytes_of_int(13) + bytes_of_int(2) + "ab" + bytes_of_int(0);
  EXPECT_EQ(bytes, expected);

  int i = 0;
  // The starting values differ from the expected ones, so a read that does nothing is noticed. In
  // particular "junk" must be cleared by a stored length of zero.
  bool t = false, f = true;
  IO::TypeID id = IO::Bool;
  std::string s1, s2 = "junk";
  IO::read_value(ss, i);
  IO::read_value(ss, t);
  IO::read_value(ss, f);
  IO::read_value(ss, id);
  IO::read_value(ss, s1);
  IO::read_value(ss, s2);
  // The reads have to follow the order of the writes, since nothing in the stream marks the type
  // of a value. Consuming exactly the bytes written leaves even the end-of-file flag unset.
  EXPECT_TRUE(ss.good());
  EXPECT_EQ(i, 0x01020304);
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  EXPECT_EQ(id, IO::Vec3f);
  EXPECT_EQ(s1, "ab");
  EXPECT_EQ(s2, "");
}

TEST(StuffIO, ShortValueLeavesItUnchangedAndTheStreamFailed) {
  std::istringstream in(std::string("\x01\x02", 2));
  int i = -1;
  // Two of the four bytes are there. A short scalar is signalled through the stream state and not
  // by an exception, so callers must test the stream; strings and columns throw instead.
  IO::read_value(in, i);
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(in.fail());
}

TEST(StuffIO, HostileStringLengths) {
  {  // missing length
    // One byte cannot fill the four-byte length field, so no length is known and the error is a
    // length_error.
    std::istringstream in(std::string("\x01", 1));
    std::string s;
    EXPECT_THROW(IO::read_value(in, s), std::length_error);
  }
  {  // negative length
    std::istringstream in(bytes_of_int(-5) + "abc");
    std::string s;
    EXPECT_THROW(IO::read_value(in, s), std::length_error);
  }
  {  // huge length on a tiny stream
    std::istringstream in(bytes_of_int(std::numeric_limits<int>::max()) + "abc");
    std::string s;
    // The text of the exception is checked too, hence the try block. A length_error is a
    // logic_error and would not land in this handler, which keeps an unreadable length apart from
    // a length that the data cannot satisfy.
    try {
      IO::read_value(in, s);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("2147483647"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(in.fail());
    // The declared length is 2147483647 while three characters follow. The small capacity shows
    // that memory was not reserved on the word of the length field.
    EXPECT_LT(s.capacity(), 1000u);
  }
  {  // truncated, not seekable
    // Here the reader cannot ask how much is left, so it finds out by running out of data.
    unseekable_buf buf(bytes_of_int(std::numeric_limits<int>::max()) + "abc");
    std::istream in(&buf);
    std::string s;
    EXPECT_THROW(IO::read_value(in, s), std::runtime_error);
  }
  {  // exact, not seekable
    // The counterpart to the case above: when the length is true, reading must stop after the
    // third character and succeed without the size being known beforehand.
    unseekable_buf buf(bytes_of_int(3) + "abc");
    std::istream in(&buf);
    std::string s;
    IO::read_value(in, s);
    EXPECT_EQ(s, "abc");
  }
}

TEST(StuffIO, RemainingBytes) {
  std::istringstream in("0123456789");
  EXPECT_EQ(IO::remaining_bytes(in), 10);
  char c[3];
  in.read(c, 3);
  EXPECT_EQ(IO::remaining_bytes(in), 7);
  EXPECT_EQ(in.tellg(), 3);  // position kept
  unseekable_buf buf("abc");
  std::istream u(&buf);
  // -1 stands for an unknown size and must not be taken for an empty stream. The probe must also
  // leave the stream good, or the read that follows it would fail.
  EXPECT_EQ(IO::remaining_bytes(u), -1);
  EXPECT_TRUE(u.good());
}

// Creation
// -----------------------------------------------------------------------------------------

TEST(StuffAbstractVector, CreateFloat) {
  // create() hands out a raw pointer that the caller owns, so the tests wrap it in a unique_ptr at
  // once.
  std::unique_ptr<abstract_vector> v(abstract_vector::create(IO::Float, 3));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is<float>());
  EXPECT_EQ(v->type_id(), IO::Float);
  EXPECT_EQ(v->size(), 3);
  // Elements made by the count are zero and not indeterminate.
  for (float x : v->cast<float>().vector()) EXPECT_EQ(x, 0.f);
}

TEST(StuffAbstractVector, CreateDoubleWarnsAndGivesFloat) {
  // A request for double is served with a float column, and type_id() then says 3 and not the
  // requested 4. Code that stores the type must ask the column and not reuse its own request.
  CaptureStderr();
  std::unique_ptr<abstract_vector> v(abstract_vector::create(IO::Double, 2));
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is<float>());
  EXPECT_EQ(v->type_id(), 3);
  EXPECT_EQ(v->size(), 2);
  EXPECT_NE(err.find("Stuff/Containers/AbstractVector"), std::string::npos) << err;
  EXPECT_NE(err.find(": [Warning] double -> float\n"), std::string::npos) << err;
}

TEST(StuffAbstractVector, CreateBoolReportsAndGivesNothing) {
  CaptureStderr();
  // Bool is a known number without a column type, so it yields null along with a report; the
  // caller has to check the pointer.
  abstract_vector* v = abstract_vector::create(IO::Bool);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(v, nullptr);
  EXPECT_NE(err.find("Stuff/Containers/AbstractVector"), std::string::npos) << err;
  EXPECT_NE(err.find(": [Error] bool not yet supported\n"), std::string::npos) << err;
}

TEST(StuffAbstractVector, CreateUnknownGivesNothingSilently) {
  CaptureStderr();
  // 19 is the first number after the last type and -1 lies before the first. Unlike Bool, unknown
  // numbers give null without any output, so the null pointer is the sole sign.
  EXPECT_EQ(abstract_vector::create(static_cast<IO::TypeID>(19)), nullptr);
  EXPECT_EQ(abstract_vector::create(static_cast<IO::TypeID>(-1), 4), nullptr);
  EXPECT_EQ(abstract_vector::create(static_cast<IO::TypeID>(1000)), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(StuffAbstractVector, CreateEveryColumnType) {
  for (int id = 1; id <= 18; ++id) {
    // Double is skipped because its column reports the number of Float, which would break the
    // comparison with id. The remaining 17 numbers each map to themselves.
    if (id == IO::Double) continue;
    std::unique_ptr<abstract_vector> v(abstract_vector::create(static_cast<IO::TypeID>(id), 4));
    ASSERT_TRUE(v) << id;
    EXPECT_EQ(v->type_id(), id);
    EXPECT_EQ(v->size(), 4);
  }
  std::unique_ptr<abstract_vector> uc(abstract_vector::create(IO::UChar, 2));
  EXPECT_TRUE(uc->is<unsigned char>());
  EXPECT_EQ(uc->cast<unsigned char>().vector()[1], 0);
  std::unique_ptr<abstract_vector> s(abstract_vector::create(IO::String, 2));
  EXPECT_TRUE(s->is<std::string>());
  EXPECT_EQ(s->cast<std::string>().vector()[0], "");
  std::unique_ptr<abstract_vector> e(abstract_vector::create(IO::Vec3f));
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  EXPECT_TRUE((e->is<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>()));
  EXPECT_TRUE(e->empty());
}

// Column records
// -----------------------------------------------------------------------------------

TEST(StuffAbstractVector, Vec3fRecordIs4Plus24Bytes) {
  // The record is a four-byte count followed by the packed components, 2 * 3 * 4 = 24 bytes. It
  // has no type number, so a reader must already hold a column of the right type.
  auto v = filled<Eigen::Vector3f>(2);
  std::stringstream ss;
  v->write(ss);
  const std::string bytes = ss.str();
  ASSERT_EQ(bytes.size(), 4u + 24u);
  EXPECT_EQ(bytes.substr(0, 4), bytes_of_int(2));
  float first[3];
  std::memcpy(first, bytes.data() + 4, 12);
  EXPECT_EQ(first[0], v->vector()[0][0]);
  EXPECT_EQ(first[2], v->vector()[0][2]);
  concrete_vector<Eigen::Vector3f> back;
  back.read(ss);
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back.vector()[0], v->vector()[0]);
  EXPECT_EQ(back.vector()[1], v->vector()[1]);
}

TEST(StuffAbstractVector, UCharRecordIs4Plus5Bytes) {
  // One byte per element without padding: 4 + 5 = 9.
  auto v = filled<unsigned char>(5);
  std::stringstream ss;
  v->write(ss);
  EXPECT_EQ(ss.str().size(), 9u);
  // Writing goes through the concrete type and reading through the abstract base, so both must
  // agree on one layout.
  std::unique_ptr<abstract_vector> back(abstract_vector::create(IO::UChar));
  back->read(ss);
  EXPECT_EQ(back->cast<unsigned char>().vector(), v->vector());
}

TEST(StuffAbstractVector, StringRecord) {
  concrete_vector<std::string> v(2);
  v.vector()[0] = "hi";
  v.vector()[1] = "";
  std::stringstream ss;
  v.write(ss);
  EXPECT_EQ(ss.str(), bytes_of_int(2) + bytes_of_int(2) + "hi" + bytes_of_int(0));
  // The target starts with five elements; read() replaces the content and does not append to it.
  concrete_vector<std::string> back(5);
  back.read(ss);
  EXPECT_EQ(back.vector(), v.vector());
}

TEST(StuffAbstractVector, EmptyRecord) {
  concrete_vector<int> v;
  std::stringstream ss;
  v.write(ss);
  // An empty column still writes its count, so the reader can tell it from a missing record.
  EXPECT_EQ(ss.str(), bytes_of_int(0));
  concrete_vector<int> back(3);
  back.read(ss);
  EXPECT_TRUE(back.empty());
}

// Element operations
// -------------------------------------------------------------------------------

TEST(StuffAbstractVector, EraseRange) {
  auto v = filled<int>(5);
  const std::vector<int> before = v->vector();
  // Index iterators name positions without knowing the element type. The range is half open: from
  // -7, -4, -1, 2, 5 the call removes positions 1 and 2 and leaves -7, 2, 5.
  v->erase(abstract_index_iterator(1), abstract_index_iterator(3));
  EXPECT_EQ(v->vector(), (std::vector<int>{before[0], before[3], before[4]}));
  v->erase(abstract_index_iterator(0));
  EXPECT_EQ(v->vector(), (std::vector<int>{before[3], before[4]}));
}

TEST(StuffAbstractVector, Match) {
  // The two float columns differ in size on purpose, since match() compares element types and
  // ignores the number of elements.
  std::unique_ptr<abstract_vector> f1(abstract_vector::create(IO::Float, 1));
  std::unique_ptr<abstract_vector> f2(abstract_vector::create(IO::Float, 7));
  std::unique_ptr<abstract_vector> i1(abstract_vector::create(IO::Int, 1));
  EXPECT_FALSE(f1->match(*i1));
  EXPECT_FALSE(i1->match(*f1));
  EXPECT_TRUE(f1->match(*f2));
}

TEST(StuffAbstractVector, ElementText) {
  concrete_vector<unsigned char> c(1);
  c.vector()[0] = 255;
  EXPECT_EQ(c.to_string(0), "255");
  concrete_vector<float> f(2);
  f.vector()[0] = 1.25f;
  EXPECT_EQ(f.to_string(0), "1.250000");
  f.from_string(1, "-3.5");
  EXPECT_EQ(f.vector()[1], -3.5f);
  concrete_vector<std::string> s(1);
  s.from_string(0, "name");
  EXPECT_EQ(s.to_string(0), "name");
  concrete_vector<Eigen::Vector2d> e(1);
  CaptureStderr();
  // The report comes from the value functions in Stuff/IO, to which the column passes the
  // conversion of its element.
  EXPECT_EQ(e.to_string(0), "");
  EXPECT_NE(GetCapturedStderr().find("Stuff/IO"), std::string::npos);
}

TEST(StuffAbstractVector, SizeOperations) {
  std::unique_ptr<abstract_vector> v(abstract_vector::create(IO::Int, 0));
  EXPECT_TRUE(v->empty());
  EXPECT_TRUE(v->max_size());
  // The abstract interface cannot name a value of the element type, so push_back and emplace_back
  // take no argument and append a default element, here 0.
  v->push_back();
  v->emplace_back();
  EXPECT_EQ(v->size(), 2);
  EXPECT_EQ(v->cast<int>().vector(), (std::vector<int>{0, 0}));
  v->reserve(100);
  EXPECT_GE(v->capacity(), 100);
  v->shrink_to_fit();
  // The standard leaves shrink_to_fit as a request; this line relies on the library honouring it
  // for two elements.
  EXPECT_LT(v->capacity(), 100);
  v->resize(5);
  EXPECT_EQ(v->size(), 5);
  v->pop_back();
  EXPECT_EQ(v->size(), 4);
  v->cast<int>().vector()[0] = 9;
  // Positions 0 and 3 are the ends of the four elements that remain after pop_back, so the 9 moves
  // to the back and a 0 to the front.
  v->swap(abstract_index_iterator(0), abstract_index_iterator(3));
  EXPECT_EQ(v->cast<int>().vector()[3], 9);
  EXPECT_EQ(v->cast<int>().vector()[0], 0);
  v->clear();
  EXPECT_TRUE(v->empty());
}

TEST(StuffAbstractVector, SwapStoresCloneCreate) {
  auto a = filled<float>(3);
  auto b = filled<float>(1);
  const auto av = a->vector(), bv = b->vector();
  // Exchanges the whole contents, including the different sizes 3 and 1.
  a->swap(*b);
  EXPECT_EQ(a->vector(), bv);
  EXPECT_EQ(b->vector(), av);
  std::unique_ptr<abstract_vector> c(b->clone());
  EXPECT_EQ(c->cast<float>().vector(), av);
  // Writing to the source after cloning shows that the clone has storage of its own; its first
  // value remains -1.75.
  b->vector()[0] = 100.f;
  EXPECT_NE(c->cast<float>().vector()[0], 100.f);
  // Called on an object, create() gives a column of the same element type, empty unless a size is
  // passed, and copies no elements.
  std::unique_ptr<abstract_vector> d(b->create());
  EXPECT_TRUE(d->is<float>());
  EXPECT_TRUE(d->empty());
  std::unique_ptr<abstract_vector> e(b->create(6));
  EXPECT_EQ(e->size(), 6);
  concrete_vector<float> copy(*a);
  EXPECT_EQ(copy.vector(), a->vector());
}

TEST(StuffAbstractVector, IteratorsAssignAndInsert) {
  auto src = filled<Eigen::Vector3d>(6);
  const abstract_vector& csrc = *src;
  auto first = csrc.begin();
  auto last = csrc.end();
  EXPECT_EQ(last - first, 6);
  EXPECT_TRUE(first < last);
  EXPECT_FALSE(first == last);
  first += 1;
  // Copying an iterator gives an independent position: first stays at 1 while mid moves to 4, so
  // the range between them holds elements 1, 2 and 3.
  auto mid = first;
  mid += 3;
  EXPECT_EQ(mid - first, 3);
  // Dereferencing yields a view of one element that answers type questions, so elements can be
  // compared by type without a cast.
  EXPECT_TRUE((first->is<Eigen::Vector3d>()));
  EXPECT_FALSE((first->is<Eigen::Vector3f>()));
  EXPECT_TRUE(first->match(*mid));
  EXPECT_TRUE(first->match(*src->begin()));  // the overload for mutable iterators
  concrete_vector<Eigen::Vector3f> other(2);
  EXPECT_FALSE(first->match(*other.begin()));
  EXPECT_FALSE(first->match(*static_cast<const abstract_vector&>(other).begin()));

  std::unique_ptr<abstract_vector> dst(abstract_vector::create(IO::Vec3d, 2));
  // The two elements that dst had are replaced, so its size becomes 3 and not 5.
  dst->assign(first, mid);
  ASSERT_EQ(dst->size(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(dst->cast<Eigen::Vector3d>().vector()[i], src->vector()[i + 1]);

  // The position is taken after assign(), which may have moved the storage.
  auto pos = dst->begin();
  pos += 1;
  dst->insert(pos, csrc.begin(), first);  // element 0 of src before position 1
  ASSERT_EQ(dst->size(), 4);
  const auto& d = dst->cast<Eigen::Vector3d>().vector();
  EXPECT_EQ(d[0], src->vector()[1]);
  EXPECT_EQ(d[1], src->vector()[0]);
  EXPECT_EQ(d[2], src->vector()[2]);

  // get() designates the element through the view
  auto it = src->begin();
  // The view holds a typed iterator in its member it. The cast is valid because src is a Vector3d
  // column; with another element type it would be undefined.
  auto& view = static_cast<orla::concrete_vector_view<Eigen::Vector3d>&>(it->get());
  EXPECT_EQ(*view.it, src->vector()[0]);
  // Addresses are compared and not values, which proves that the iterator refers to the element in
  // place and not to a copy.
  EXPECT_EQ(&*it.iterator<Eigen::Vector3d>(), &src->vector()[0]);
  ++it;
  EXPECT_EQ(&*it.iterator<Eigen::Vector3d>(), &src->vector()[1]);
  auto copy = it;  // clones the owned iterator
  ++it;
  EXPECT_EQ(it - copy, 1);
}

TEST(StuffAbstractVector, SelfAssignAndSelfInsert) {
  auto v = filled<std::string>(5);
  const auto before = v->vector();
  const abstract_vector& cv = *v;
  auto first = cv.begin();
  first += 1;
  auto last = cv.begin();
  last += 3;
  // The source range lies in the vector that grows, so inserting may move the very elements being
  // read. The result must still be copies of the old elements 1 and 2, "bb" and "ccc".
  v->insert(v->end(), first, last);
  ASSERT_EQ(v->size(), 7);
  EXPECT_EQ(v->vector()[5], before[1]);
  EXPECT_EQ(v->vector()[6], before[2]);
  // The iterators are taken anew because the insertion may have invalidated the earlier ones.
  auto f2 = cv.begin();
  f2 += 5;
  // Assigning a vector its own tail [5, 7) must not destroy the source before it has been copied.
  v->assign(f2, cv.end());
  EXPECT_EQ(v->vector(), (std::vector<std::string>{before[1], before[2]}));
}

// Binary round trips for all seventeen element types ----------------------------------------------

template <typename T>
class StuffColumnTypes : public ::testing::Test {};

using ColumnTypes =
    ::testing::Types<unsigned char, int, unsigned int, float, std::string, Eigen::Vector2i,
                     Eigen::Vector3i, Eigen::Vector4i, Vec2u, Vec3u, Vec4u, Eigen::Vector2f,
                     Eigen::Vector3f, Eigen::Vector4f, Eigen::Vector2d, Eigen::Vector3d,
                     Eigen::Vector4d>;
// Each typed test below is instantiated once for each type in the list, so a new column type is
// covered only after it has been added there.
TYPED_TEST_SUITE(StuffColumnTypes, ColumnTypes);

TYPED_TEST(StuffColumnTypes, BinaryRoundTrip) {
  using T = TypeParam;
  for (int n : {0, 1, 7, 1000}) {
    auto v = filled<T>(n);
    std::stringstream ss;
    v->write(ss);
    // Strings vary in length and have no element_bytes. For the others the size is exact: 1000
    // elements of Vector4d give 4 + 32000 bytes.
    if constexpr (!std::is_same<T, std::string>::value) {
      EXPECT_EQ(ss.str().size(), 4u + std::size_t(n) * element_bytes<T>());
    }
    // The column starts with three elements, so the case n = 0 also checks that reading clears old
    // content.
    std::unique_ptr<abstract_vector> back(abstract_vector::create(IO::type_id<T>(), 3));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->template is<T>());
    back->read(ss);
    EXPECT_FALSE(ss.fail());
    ASSERT_EQ(back->size(), n);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(
          same(back->template cast<T>().vector()[std::size_t(i)], v->vector()[std::size_t(i)]))
          << i;
    // the same through a stream that cannot seek
    std::stringstream again;
    v->write(again);
    unseekable_buf buf2(again.str());
    std::istream in(&buf2);
    concrete_vector<T> back2;
    back2.read(in);
    ASSERT_EQ(back2.size(), n);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(same(back2.vector()[std::size_t(i)], v->vector()[std::size_t(i)]));
  }
}

TYPED_TEST(StuffColumnTypes, FamilyBehavesTheSame) {
  using T = TypeParam;
  auto v = filled<T>(5);
  EXPECT_EQ(v->type_id(), IO::type_id<T>());
  EXPECT_TRUE(v->template is<T>());
  EXPECT_TRUE(
      v->match(*std::unique_ptr<abstract_vector>(abstract_vector::create(IO::type_id<T>()))));
  // The clone keeps the five original elements and serves as the reference for the edits that
  // follow.
  std::unique_ptr<abstract_vector> c(v->clone());
  // Removing [1, 3) leaves originals 0, 3 and 4, so position 1 now holds original 3; the swap
  // below then brings original 4 to the front.
  v->erase(abstract_index_iterator(1), abstract_index_iterator(3));
  ASSERT_EQ(v->size(), 3);
  EXPECT_TRUE(same(v->vector()[1], c->template cast<T>().vector()[3]));
  v->swap(abstract_index_iterator(0), abstract_index_iterator(2));
  EXPECT_TRUE(same(v->vector()[0], c->template cast<T>().vector()[4]));
  // The size goes from 3 to 8, to 10 after two appends and to 9 after the pop; inserting the five
  // clone elements makes 14.
  v->resize(8);
  v->push_back();
  v->emplace_back();
  EXPECT_EQ(v->size(), 10);
  v->pop_back();
  EXPECT_EQ(v->size(), 9);
  const abstract_vector& cc = *c;
  v->insert(v->begin(), cc.begin(), cc.end());
  EXPECT_EQ(v->size(), 14);
  EXPECT_TRUE(same(v->vector()[4], c->template cast<T>().vector()[4]));
  v->assign(cc.begin(), cc.end());
  EXPECT_EQ(v->size(), 5);
  auto it = v->begin();
  EXPECT_TRUE(it->template is<T>());
  EXPECT_EQ(v->end() - v->begin(), 5);
}

TYPED_TEST(StuffColumnTypes, HostileCounts) {
  using T = TypeParam;
  const std::string tiny = "0123456789";
  {  // truncated stream: the count field itself is short
    std::istringstream in(std::string("\x02\x00", 2));
    concrete_vector<T> v;
    // An unreadable or negative count is a length_error, while a count larger than the data gives
    // a runtime_error, as with the length of a single string.
    EXPECT_THROW(v.read(in), std::length_error);
  }
  {  // negative count
    std::istringstream in(bytes_of_int(-3) + tiny);
    concrete_vector<T> v;
    EXPECT_THROW(v.read(in), std::length_error);
  }
  {  // huge count on a tiny stream
    std::istringstream in(bytes_of_int(std::numeric_limits<int>::max()) + tiny);
    concrete_vector<T> v;
    EXPECT_THROW(v.read(in), std::runtime_error);
    EXPECT_TRUE(in.fail());
    // The declared count is over two billion; a small capacity shows that the vector was not sized
    // by it.
    EXPECT_LT(v.vector().capacity(), 1000u);
  }
  {  // huge count on a tiny stream that cannot seek: bounded chunks only
    unseekable_buf buf(bytes_of_int(std::numeric_limits<int>::max()) + tiny);
    std::istream in(&buf);
    concrete_vector<T> v;
    EXPECT_THROW(v.read(in), std::runtime_error);
    // Without a known size the reader may allocate ahead of the data, but the storage must stay
    // within 4 << 20 = 4194304 bytes, whatever the count claims.
    EXPECT_LE(v.vector().capacity() * sizeof(T), std::size_t(4) << 20);
  }
  {  // a count one element more than the data (for strings: the fifth length is missing, which
     // is the length error of an unreadable length)
    auto full = filled<T>(4);
    std::stringstream ss;
    full->write(ss);
    std::string bytes = ss.str();
    const std::string five = bytes_of_int(5);
    // Overwrites just the count field, so four intact elements follow a count of five.
    bytes.replace(0, 4, five);
    std::istringstream in(bytes);
    concrete_vector<T> v;
    if constexpr (std::is_same<T, std::string>::value) {
      EXPECT_THROW(v.read(in), std::length_error);
    } else {
      EXPECT_THROW(v.read(in), std::runtime_error);
    }
  }
  {  // data cut short
    auto full = filled<T>(4);
    std::stringstream ss;
    full->write(ss);
    std::string bytes = ss.str();
    // For strings the last element, index 3, is empty, so the lost byte belongs to its length
    // field; for other types it belongs to a component. The kinds of exception differ, hence
    // EXPECT_ANY_THROW.
    bytes.resize(bytes.size() - 1);
    std::istringstream in(bytes);
    concrete_vector<T> v;
    EXPECT_ANY_THROW(v.read(in));
    unseekable_buf buf(bytes);
    std::istream in2(&buf);
    concrete_vector<T> v2;
    EXPECT_ANY_THROW(v2.read(in2));
  }
}

TEST(StuffAbstractVector, HostileCountInAFile) {
  const std::string path = std::string(ORLA_BINARY_DIR) + "/test_stuff_hostile_count.bin";
  {
    std::ofstream out(path, std::ios::binary);
    // The count is 1073741823, and at 32 bytes each that would be 34359738336 bytes, more than 32
    // bits can hold, so the size check needs wider arithmetic. The text behind it has 16
    // characters, the number looked for in the message.
    const std::string bytes =
        bytes_of_int(std::numeric_limits<int>::max() / 2) + "only a few bytes";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  {
    std::ifstream in(path, std::ios::binary);
    concrete_vector<Eigen::Vector4d> v;
    try {
      v.read(in);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("stream holds only 16"), std::string::npos) << e.what();
    }
    // The count is rejected before any storage is allocated.
    EXPECT_EQ(v.vector().capacity(), 0u);
  }
  {  // a good record in a file reads back
    concrete_vector<Eigen::Vector4d> good(3);
    good.vector()[2] = Eigen::Vector4d(1, 2, 3, 4);
    {
      // The inner scope closes the file, so the buffered bytes reach it before it is opened for
      // reading.
      std::ofstream out(path, std::ios::binary);
      good.write(out);
    }
    std::ifstream in(path, std::ios::binary);
    concrete_vector<Eigen::Vector4d> back;
    back.read(in);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back.vector()[2], Eigen::Vector4d(1, 2, 3, 4));
  }
  std::remove(path.c_str());
}
