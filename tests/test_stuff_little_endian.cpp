// Little-endian encoding of integers and floats, and the bounded readers.

#include "Stuff/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace le = orla::le;

namespace {

// Takes ints because a value such as 0xab in braces would be a narrowing error for a signed char;
// the cast keeps the low eight bits.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Tests name T explicitly, since the type decides the number of bytes: a plain literal such as
// 0xab would be encoded as a four-byte int.
template <typename T>
std::string encoded(T value) {
  std::string s;
  le::append(s, value);
  return s;
}

}  // namespace

TEST(LittleEndian, KnownEncodings) {
  EXPECT_EQ(encoded<std::uint8_t>(0xab), bytes({0xab}));
  EXPECT_EQ(encoded<std::int16_t>(-2), bytes({0xfe, 0xff}));
  EXPECT_EQ(encoded<std::uint16_t>(0x1234), bytes({0x34, 0x12}));
  EXPECT_EQ(encoded<std::int32_t>(0x01020304), bytes({4, 3, 2, 1}));
  // The lowest byte comes first, so 0x4c, 0x53, 0x47, 0x4c read as the letters "LSGL".
  EXPECT_EQ(encoded<std::uint32_t>(0x4c47534cu), "LSGL");
  EXPECT_EQ(encoded<std::int64_t>(-1), std::string(8, '\xff'));
  EXPECT_EQ(encoded<std::uint64_t>(0x0102030405060708ull), bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(encoded<float>(1.0f), bytes({0, 0, 0x80, 0x3f}));
  // -2.5f has the bit pattern 0xc0200000, which appears here in reverse byte order.
  EXPECT_EQ(encoded<float>(-2.5f), bytes({0, 0, 0x20, 0xc0}));
  EXPECT_EQ(encoded<double>(1.0), bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
}

TEST(LittleEndian, DecodeInvertsEncode) {
  const std::string b = bytes({0xfe, 0xff, 0xff, 0x7f});
  EXPECT_EQ(le::decode<std::int32_t>(b.data()), 0x7ffffffe);
  // decode reads as many bytes as its type has: the same buffer gives 0xfffe, that is -2, for two
  // bytes.
  EXPECT_EQ(le::decode<std::int16_t>(b.data()), -2);
  char raw[8];
  // The smallest subnormal has a single bit set, so the round trip must carry the bits and not
  // pass through arithmetic that could flush it to zero.
  le::encode(std::numeric_limits<double>::denorm_min(), raw);
  EXPECT_EQ(le::decode<double>(raw), std::numeric_limits<double>::denorm_min());
  le::encode(std::numeric_limits<std::int64_t>::min(), raw);
  EXPECT_EQ(le::decode<std::int64_t>(raw), std::numeric_limits<std::int64_t>::min());
}

TEST(LittleEndian, StreamRoundTripAndTruncation) {
  std::stringstream s;
  le::write<std::int16_t>(s, -7);
  le::write<float>(s, 0.25f);
  le::write<std::uint32_t>(s, 99);
  // 2 + 4 + 4 bytes, with no padding between the fields.
  EXPECT_EQ(s.str().size(), 10u);
  std::int16_t a = 0;
  float b = 0;
  std::uint32_t c = 0;
  ASSERT_TRUE(le::read(s, a));
  ASSERT_TRUE(le::read(s, b));
  ASSERT_TRUE(le::read(s, c));
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, 0.25f);
  EXPECT_EQ(c, 99u);

  std::istringstream shortstream(bytes({1, 2, 3}));
  std::uint32_t untouched = 42;
  // Three bytes cannot fill four: the target keeps its value and the stream is left failed.
  EXPECT_FALSE(le::read(shortstream, untouched));
  EXPECT_EQ(untouched, 42u);
  EXPECT_TRUE(shortstream.fail());
}

TEST(LittleEndian, StreamReaderKeepsToItsBudget) {
  std::istringstream in(bytes({1, 0, 2, 0, 0, 0, 0, 0, 0x80, 0x3f, 9, 9, 9, 9}));
  le::StreamReader r(in, 10);  // the last four bytes lie beyond the budget
  std::int16_t a = 0;
  std::int32_t b = 0;
  float c[1] = {0};
  ASSERT_TRUE(r.get(a));
  ASSERT_TRUE(r.get(b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(r.remaining(), 4);
  ASSERT_TRUE(r.get(c, 1));
  EXPECT_EQ(c[0], 1.0f);
  std::int32_t d = 5;
  // The budget is used up after 2 + 4 + 4 bytes, so the read is refused although the stream still
  // holds four more.
  EXPECT_FALSE(r.get(d));
  EXPECT_EQ(d, 5);
  EXPECT_FALSE(r.get(c, -1));

  std::istringstream shorter(bytes({1, 2}));
  le::StreamReader lying(shorter, 1000);  // budget larger than the stream
  std::int32_t e = 0;
  EXPECT_FALSE(lying.get(e));
  float many[4];
  // The request amounts to 2^62 bytes and must be refused before anything is stored, since the
  // array has room for four floats.
  EXPECT_FALSE(lying.get(many, 1LL << 60));
}

TEST(LittleEndian, BufferReaderStopsAtTheEnd) {
  const std::string b = bytes({0x34, 0x12, 0xff, 1, 2});
  le::BufferReader r(b.data(), b.size());
  std::uint16_t a = 0;
  std::int8_t c = 0;
  std::uint32_t d = 77;
  ASSERT_TRUE(r.get(a));
  ASSERT_TRUE(r.get(c));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(r.offset(), 3u);
  EXPECT_EQ(r.remaining(), 2u);
  // Two bytes are left where four are needed. The refusal consumes nothing, so a smaller read
  // could still follow.
  EXPECT_FALSE(r.get(d));
  EXPECT_EQ(d, 77u);
  EXPECT_EQ(r.remaining(), 2u);
}

TEST(LittleEndian, ToHostMatchesDecode) {
  const std::string b = bytes({0, 0, 0x80, 0x3f, 0, 0, 0, 0x40});
  float values[2];
  // The array first holds raw little-endian bytes; to_host then converts them in place, and on a
  // little-endian host the values are already right.
  std::memcpy(values, b.data(), 8);
  le::to_host(values, 2);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 2.0f);
}
