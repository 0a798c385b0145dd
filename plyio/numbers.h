// Internal to plyio: the fast paths of decimal parsing for ascii data. An exact path of our own
// takes plain decimals of at most 19 significant digits and small exponents (one double
// operation, eight digits read at a time); the fast_float library takes most of the rest. Both
// return false whenever the value is not an ordinary one (an infinity, a NaN, a subnormal, a zero
// that is not written as zero, out of range): the caller then decides with std::from_chars, so that
// every value taken here is bit for bit what std::from_chars gives for the same text, and the
// edge cases keep the rules the reader always had.
#pragma once

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "plyio/convert.h"

namespace plyio {
namespace detail {

// Whether the digits before any exponent are all zeros ("0", "-0.000", "0e5").
inline bool writtenAsZero(const char* p, const char* end) {
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '1' && *p <= '9') return false;
  }
  return true;
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Digits at p while they fit an 8-byte word read at once (p + 8 <= end): their count (0 to 8)
// and their value.
inline int eightDigits(const char* p, std::uint64_t& value) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (!kHostLittleEndian) v = __builtin_bswap64(v);
  // A byte is a digit when its high nibble is 3 before and after adding 6 (0x30 to 0x39). A
  // carry out of a byte only reaches the bytes after it, beyond the first non-digit.
  const std::uint64_t high = 0xF0F0F0F0F0F0F0F0ull, threes = 0x3030303030303030ull;
  const std::uint64_t other =
      ((v & high) ^ threes) | (((v + 0x0606060606060606ull) & high) ^ threes);
  const int n = other == 0 ? 8 : __builtin_ctzll(other) >> 3;
  if (n == 0) return 0;
  // The n digits moved to the top of the word (the first digit most significant), zeros below.
  std::uint64_t t = (v & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
  t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FFull;
  t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFFull;
  value = (t * 10000 + (t >> 32)) & 0xFFFFFFFFull;
  return n;
}

inline bool endsNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The exact path: [-]digits[.digits][(e|E)[+-]digits] followed by a blank, a line end or the
// end, at most 19 significant digits w and a decimal exponent q with w < 2^53 and |q| <= 22. A
// double is w * 10^q as one correctly rounded operation on exact operands. A float is a double
// close to the value rounded again, which is the correctly rounded float unless a tie between two
// floats lies too near: then this path declines.
template <class T>
inline bool exactParse(const char* p, const char* end, T& out, const char*& stop) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  static constexpr std::uint64_t kScale[9] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t w = 0;
  int digits = 0;          // significant digits in w
  std::int64_t scale = 0;  // decimal exponent of w's last digit
  bool any = false;
  while (p != end && *p == '0') {
    ++p;
    any = true;
  }
  while (p != end && isDigit(*p)) {
    if (digits == 19) return false;  // declined before the count can grow with a long token
    w = w * 10 + static_cast<unsigned>(*p - '0');
    ++digits;
    ++p;
    any = true;
  }
  if (p != end && *p == '.') {
    ++p;
    if (digits == 0) {
      while (p != end && *p == '0') {
        ++p;
        --scale;
        any = true;
      }
    }
    while (end - p >= 8) {
      std::uint64_t value;
      const int n = eightDigits(p, value);
      if (n == 0) break;
      if (digits + n > 19) return false;
      w = w * kScale[n] + value;
      digits += n;
      scale -= n;
      p += n;
      any = true;
      if (n < 8) break;
    }
    while (p != end && isDigit(*p)) {
      if (digits == 19) return false;
      w = w * 10 + static_cast<unsigned>(*p - '0');
      ++digits;
      --scale;
      ++p;
      any = true;
    }
  }
  if (!any) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    if (p == end || !isDigit(*p)) return false;
    int e = 0;
    for (int k = 0; p != end && isDigit(*p); ++k, ++p) {
      if (k == 4) return false;
      e = e * 10 + (*p - '0');
    }
    scale += down ? -e : e;
  }
  if (p != end && !endsNumber(*p)) return false;
  if (w == 0) {
    out = negative ? T(-0.0) : T(0.0);
    stop = p;
    return true;
  }
  if (w > (std::uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
  double d = static_cast<double>(static_cast<std::int64_t>(w));
  if constexpr (std::is_same_v<T, float>) {
    // A multiplication by 10^-k rounded to double (faster than the division): d is then within
    // 2 units in the last place of the double of the exact value. The 29 low bits of the
    // double's 52 are those the rounding to float drops; 1 followed by zeros there is a tie. When
    // they are more than 4 units away from that, no tie lies between d and the exact value, and
    // both round to the same float.
    static constexpr double kInverse[23] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                            1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                            1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
    d = scale < 0 ? d * kInverse[-scale] : d * kPowers[scale];
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    const std::uint64_t low = bits & ((std::uint64_t(1) << 29) - 1);
    if (low - ((std::uint64_t(1) << 28) - 4) <= 8) return false;
  } else {
    d = scale < 0 ? d / kPowers[-scale] : d * kPowers[scale];
  }
  out = static_cast<T>(negative ? -d : d);
  stop = p;
  return true;
}

template <class T>
inline bool fastParse(const char* p, const char* end, T& out, const char*& stop) {
  if (exactParse(p, end, out, stop)) return true;
  const fast_float::from_chars_result r = fast_float::from_chars(p, end, out);
  if (r.ec != std::errc()) return false;
  if (!std::isnormal(out) && !(out == 0 && writtenAsZero(p, r.ptr))) return false;
  stop = r.ptr;
  return true;
}

inline bool fastParseDouble(const char* p, const char* end, double& out, const char*& stop) {
  return fastParse(p, end, out, stop);
}

inline bool fastParseFloat(const char* p, const char* end, float& out, const char*& stop) {
  return fastParse(p, end, out, stop);
}

}  // namespace detail
}  // namespace plyio
