// Internal to plyio: the fast path of decimal parsing for ascii data, on the fast_float library.
// Returns false whenever the value is not an ordinary one (an infinity, a NaN, a subnormal, a
// zero that is not written as zero, out of range): the caller then decides with
// std::from_chars, so that every value taken here is bit for bit what std::from_chars gives for
// the same text, and the edge cases keep the rules the reader always had.
#pragma once

#include <fast_float/fast_float.h>

#include <cmath>
#include <system_error>

namespace plyio {
namespace detail {

// Whether the digits before any exponent are all zeros ("0", "-0.000", "0e5").
inline bool writtenAsZero(const char* p, const char* end) {
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '1' && *p <= '9') return false;
  }
  return true;
}

template <class T>
inline bool fastParse(const char* p, const char* end, T& out, const char*& stop) {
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
