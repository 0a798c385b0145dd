// Internal to plyio: the fast path of decimal parsing for ascii data. Returns false whenever the
// text is not a plain decimal it can convert exactly (the caller then uses std::from_chars), so
// that every value it gives is bit for bit what std::from_chars gives for the same text:
//   [-] digits [. digits] [(e|E) [+|-] digits], at most 19 digits, decimal exponent within 10^+-22
// (Clinger's fast path: the digits are exact in a double, one correctly rounded multiplication or
// division by an exact power of ten). A float is the rounded double unless that double lies
// exactly halfway between two floats, or outside the normal float range (then: false).
#pragma once

#include <cstdint>
#include <cstring>

namespace plyio {
namespace detail {

inline bool eightDigits(std::uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) |
          (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) == 0x3333333333333333ull;
}

// The value of eight ASCII digits in memory order (little-endian load).
inline std::uint32_t eightDigitsValue(std::uint64_t v) {
  const std::uint64_t mask = 0x000000FF000000FFull;
  const std::uint64_t mul1 = 0x000F424000000064ull;  // 100 + (1000000 << 32)
  const std::uint64_t mul2 = 0x0000271000000001ull;  // 1 + (10000 << 32)
  v -= 0x3030303030303030ull;
  v = (v * 10) + (v >> 8);
  v = (((v & mask) * mul1) + (((v >> 16) & mask) * mul2)) >> 32;
  return static_cast<std::uint32_t>(v);
}

inline bool fastParseDouble(const char* p, const char* end, double& out, const char*& stop) {
  static const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  const char* first = p;
  while (p != end && static_cast<unsigned>(*p - '0') < 10) {
    m = m * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    if (p - first > 19) return false;
  }
  long digits = p - first;
  long fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    const char* f = p;
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      while (end - p >= 8 && digits + (p - f) + 8 <= 19) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if (!eightDigits(v)) break;
        m = m * 100000000u + eightDigitsValue(v);
        p += 8;
      }
    }
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      if (digits + (p - f) >= 19) return false;
      m = m * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    fraction = p - f;
    digits += fraction;
  }
  if (digits == 0) return false;
  long exponent = -fraction;
  if (p != end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negativeExponent = false;
    if (q != end && (*q == '-' || *q == '+')) {
      negativeExponent = *q == '-';
      ++q;
    }
    if (q == end || static_cast<unsigned>(*q - '0') >= 10) return false;
    long e = 0;
    while (q != end && static_cast<unsigned>(*q - '0') < 10) {
      if (e < 100000) e = e * 10 + (*q - '0');
      ++q;
    }
    exponent += negativeExponent ? -e : e;
    p = q;
  }
  if (m > (std::uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
  double d = static_cast<double>(m);
  if (exponent < 0) {
    d /= kPow10[-exponent];
  } else {
    d *= kPow10[exponent];
  }
  out = negative ? -d : d;
  stop = p;
  return true;
}

inline bool fastParseFloat(const char* p, const char* end, float& out, const char*& stop) {
  double d;
  if (!fastParseDouble(p, end, d, stop)) return false;
  if (d != 0.0) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof(d));
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // Normal floats only: 2^-126 <= |d| < 2^128 (a value that rounds past the float range, or
    // to a subnormal, is left to std::from_chars).
    if (biased < 1023 - 126 || biased > 1023 + 127) return false;
    // Exactly halfway between two floats: the decimal itself decides, not the double.
    if ((bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28)) return false;
    const float f = static_cast<float>(d);
    if (!(f <= 3.4028234663852886e38f && f >= -3.4028234663852886e38f)) return false;
    out = f;
    return true;
  }
  out = static_cast<float>(d);
  return true;
}

}  // namespace detail
}  // namespace plyio
