// Internal to plyio, shared by Element's typed access, the Reader and the writer: the checked
// numeric conversion of one value between a PLY type and a C++ type and the wording of a refused
// conversion (so that all accept and refuse the same values with the same message), byte order,
// and the quoting of text in messages.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "plyio/types.h"

namespace plyio {
namespace detail {

constexpr bool kHostLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Whether values of the format differ in byte order from the host's.
inline bool needsSwap(DataFormat format) {
  return format != DataFormat::ASCII && (format == DataFormat::Binary) != kHostLittleEndian;
}

// Reverses the bytes of each of n values of `size` bytes.
inline void swapBytes(unsigned char* data, std::size_t size, std::size_t n) {
  if (size < 2) return;
  for (std::size_t i = 0; i < n; ++i, data += size) {
    for (std::size_t a = 0, b = size - 1; a < b; ++a, --b) std::swap(data[a], data[b]);
  }
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Text for a message: quoted, unprintable bytes as '?', cut after maxLength characters.
inline std::string quote(const std::string& s, std::size_t maxLength = 40) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size() && i < maxLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  }
  if (s.size() > maxLength) out += "...";
  return out + "'";
}

template <class T>
std::string cppTypeName() {
  if constexpr (std::is_same_v<T, float>) {
    return "float";
  } else if constexpr (std::is_same_v<T, double>) {
    return "double";
  } else if constexpr (std::is_same_v<T, long double>) {
    return "long double";
  } else {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  }
}

template <class S>
std::string valueText(S value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Converts one value; false when T cannot hold it exactly (integers) or at all (float range).
template <class T, class S>
inline bool convertValue(S s, T& out) {
  if constexpr (std::is_same_v<S, T>) {
    out = s;
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (std::is_floating_point_v<S> && sizeof(T) < sizeof(S)) {
      if (std::isfinite(s) && std::fabs(s) > static_cast<S>(std::numeric_limits<T>::max())) {
        return false;
      }
    }
    out = static_cast<T>(s);
    return true;
  } else if constexpr (std::is_floating_point_v<S>) {
    // A fraction, NaN or an out-of-range value has no exact integer counterpart.
    const double d = static_cast<double>(s);
    if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
          d < static_cast<double>(std::numeric_limits<T>::max()) + 1.0) ||
        d != std::trunc(d)) {
      return false;
    }
    out = static_cast<T>(d);
    return true;
  } else {
    // Both integral; the PLY integer types have at most 32 bits.
    const std::int64_t v = static_cast<std::int64_t>(s);
    if constexpr (std::is_signed_v<T>) {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
    } else {
      if (v < 0) return false;
    }
    if constexpr (sizeof(T) < 8) {
      if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return false;
    }
    out = static_cast<T>(v);
    return true;
  }
}

// The problem text of a refused conversion (after "<file>: "), as Element's typed access gives it.
template <class S, class T>
std::string conversionProblem(const std::string& element, const std::string& property,
                              std::size_t index, S value, Type declared) {
  return "element '" + element + "' property '" + property + "' value " + std::to_string(index) +
         " (" + valueText(value) + ", " + typeName(declared) + ") cannot be represented as " +
         cppTypeName<T>();
}

// Calls f(S{}) with S the C++ type of the PLY type t.
template <class F>
decltype(auto) withType(Type t, F&& f) {
  switch (t) {
    case Type::Int8:
      return f(std::int8_t{});
    case Type::UInt8:
      return f(std::uint8_t{});
    case Type::Int16:
      return f(std::int16_t{});
    case Type::UInt16:
      return f(std::uint16_t{});
    case Type::Int32:
      return f(std::int32_t{});
    case Type::UInt32:
      return f(std::uint32_t{});
    case Type::Float32:
      return f(float{});
    case Type::Float64:
    default:
      return f(double{});
  }
}

}  // namespace detail
}  // namespace plyio
