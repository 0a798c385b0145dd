// plyio's fast decimal parsing (plyio/numbers.h: the whole fast path and its exact path alone)
// against std::from_chars: whenever a fast path
// takes a text it must stop where from_chars stops and give the same bits; on the usual texts
// of PLY writers (shortest float and double output, fixed decimals, zeros) it must take nearly all.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plyio/numbers.h"

namespace {

struct Tally {
  std::size_t taken = 0, total = 0;
};

// One text, parsed as float and as double by both; the text is followed by a blank.
void check(const std::string& text, Tally& floats, Tally& doubles) {
  const std::string padded = text + " ";
  const char* b = padded.data();
  const char* e = padded.data() + padded.size();
  {
    float fast = 0, ref = 0;
    const char* stop = nullptr;
    ++floats.total;
    if (plyio::detail::fastParseFloat(b, e, fast, stop)) {
      ++floats.taken;
      const auto r = std::from_chars(b, e, ref);
      ASSERT_EQ(r.ec, std::errc()) << text;
      ASSERT_EQ(stop, r.ptr) << text;
      ASSERT_EQ(std::memcmp(&fast, &ref, sizeof(float)), 0)
          << text << ": " << fast << " vs " << ref;
    }
  }
  {
    double fast = 0, ref = 0;
    const char* stop = nullptr;
    ++doubles.total;
    if (plyio::detail::fastParseDouble(b, e, fast, stop)) {
      ++doubles.taken;
      const auto r = std::from_chars(b, e, ref);
      ASSERT_EQ(r.ec, std::errc()) << text;
      ASSERT_EQ(stop, r.ptr) << text;
      ASSERT_EQ(std::memcmp(&fast, &ref, sizeof(double)), 0) << text;
    }
  }
}

template <class T>
std::string shortest(T v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
  return std::string(buffer, r.ptr);
}

}  // namespace

TEST(PlyioNumbers, WritersOutputIsTakenAndExact) {
  std::mt19937_64 random(2024);
  Tally floats, doubles;
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> coordinate(-1e4, 1e4);
  char buffer[64];
  for (int i = 0; i < 200000; ++i) {
    const float f = unit(random) * std::pow(10.0f, float(int(random() % 7) - 3));
    const double d = coordinate(random);
    check(shortest(f), floats, doubles);
    check(shortest(d), floats, doubles);
    std::snprintf(buffer, sizeof(buffer), "%.6f", double(f));  // fixed decimals
    check(buffer, floats, doubles);
    std::snprintf(buffer, sizeof(buffer), "%.9g", double(f));
    check(buffer, floats, doubles);
    std::snprintf(buffer, sizeof(buffer), "%.6e", d);
    check(buffer, floats, doubles);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Nearly all of these are plain decimals the fast path converts exactly.
  EXPECT_GT(floats.taken, floats.total * 9 / 10) << floats.taken << " of " << floats.total;
  EXPECT_GT(doubles.taken, doubles.total * 7 / 10) << doubles.taken << " of " << doubles.total;
}

TEST(PlyioNumbers, RandomDigitStringsAgreeWithFromChars) {
  std::mt19937_64 random(7);
  Tally floats, doubles;
  const char* signs[] = {"", "-"};
  for (int i = 0; i < 300000; ++i) {
    std::string text = signs[random() % 2];
    const int digits = 1 + int(random() % 21);
    const int point = int(random() % (digits + 2)) - 1;  // -1: no point
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      text += char('0' + random() % 10);
    }
    if (point == digits) text += '.';
    if (random() % 3 == 0) {
      text += (random() % 2) ? 'e' : 'E';
      const int sign = int(random() % 3);
      if (sign == 1) text += '-';
      if (sign == 2) text += '+';
      text += std::to_string(random() % 40);
    }
    check(text, floats, doubles);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(floats.taken, 0u);
}

// Texts the fast path must leave alone or get exactly right: ties between two floats, the ends
// of the float range, subnormals, zeros, and what is not a plain decimal.
TEST(PlyioNumbers, EdgeCases) {
  Tally floats, doubles;
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.0",
                                    "-0.0",
                                    "00000",
                                    ".5",
                                    "-.5",
                                    "5.",
                                    "1.e3",
                                    "1e22",
                                    "1e23",
                                    "1e-22",
                                    "1e-23",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "16777217",
                                    "16777219",
                                    "33554434",
                                    "33554438",
                                    "0.000000000000000000001",
                                    "3.4028235e38",
                                    "3.4028236e38",
                                    "3.40282346e38",
                                    "-3.4028235e38",
                                    "1.17549435e-38",
                                    "1.1754942e-38",
                                    "1e-45",
                                    "1.4e-45",
                                    "1e-40",
                                    "340282356779733661637539395458142568448",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.1234567890123456789",
                                    "inf",
                                    "-inf",
                                    "nan",
                                    "infinity",
                                    "1e",
                                    "1e+",
                                    "1e-",
                                    "e5",
                                    ".",
                                    "-",
                                    "--1",
                                    "1..2",
                                    "0x10",
                                    "1,5",
                                    "1e5x",
                                    "12345678",
                                    "123456789",
                                    "0.12345678",
                                    "0.123456789012345678"};
  // Long digit strings and long runs of zeros.
  texts.push_back(std::string(5000, '7'));
  texts.push_back("0." + std::string(3000, '0') + "1");
  texts.push_back("1." + std::string(3000, '0'));
  texts.push_back("0." + std::string(3000, '9'));
  // Integers 2^24 + odd are exactly halfway between two floats.
  for (std::uint32_t k = 1; k < 2000; k += 2) texts.push_back(std::to_string((1u << 24) + k));
  for (std::uint32_t k = 1; k < 2000; k += 2) texts.push_back(std::to_string((1u << 25) + 2 * k));
  // Float midpoints written with few digits: (f + next) / 2 for floats with short decimals.
  for (int k = 1; k < 2000; ++k) {
    const float f = float(k) / 1024.0f + 8388608.0f;  // 2^23: spacing 1
    const double mid = (double(f) + double(std::nextafter(f, 1e30f))) / 2;
    texts.push_back(shortest(mid));
  }
  // Short decimals near a float midpoint whose nearest double is the midpoint itself: the double
  // says "tie" while the decimal lies on one side (the case double rounding gets wrong).
  std::mt19937 random(99);
  std::uniform_real_distribution<float> any(1.0f, 2.0f);
  std::size_t nearTies = 0;
  char buffer[64];
  for (int k = 0; k < 200000; ++k) {
    const float f = any(random) * std::ldexp(1.0f, int(random() % 60) - 30);
    const double mid = (double(f) + double(std::nextafter(f, 1e30f))) / 2;
    for (const char* format : {"%.15g", "%.16g"}) {
      std::snprintf(buffer, sizeof(buffer), format, mid);
      double back;
      std::from_chars(buffer, buffer + std::strlen(buffer), back);
      if (back == mid) {
        texts.push_back(buffer);
        ++nearTies;
      }
    }
  }
  EXPECT_GT(nearTies, 100u);
  for (const std::string& t : texts) {
    check(t, floats, doubles);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A tie between two floats goes to the even one.
  float f = 0;
  const char* stop = nullptr;
  const std::string tie = "16777217 ";
  if (plyio::detail::fastParseFloat(tie.data(), tie.data() + tie.size(), f, stop)) {
    EXPECT_EQ(f, 16777216.0f);
  }
}
