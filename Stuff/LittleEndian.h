#pragma once
// "Stuff/LittleEndian" — integers and floats in little-endian byte order, whatever the host's.
//
// - le::encode / le::decode: one value to or from raw bytes.
// - le::append: one value appended to a byte string; le::write: one value to a stream.
// - le::read: one value from a stream; false (value unchanged) when the stream ends first.
// - le::to_host: an array read in its file form turned into host order, in place (nothing to
//   do on little-endian hosts).
// - le::StreamReader / le::BufferReader: bounded readers that count the bytes still allowed and
//   report truncation instead of reading past the end.
//
// Only arithmetic types (std::int8_t ... std::uint64_t, float, double) are accepted.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

namespace orla {
namespace le {

/// True on hosts that store numbers little-endian (the byte order of every file ORLA writes).
constexpr bool host_is_little_endian() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return false;
#else
  return true;
#endif
}

template <typename T>
constexpr void check_type() {
  static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value,
                "little-endian IO is for integers and floats");
}

/// Writes the sizeof(T) little-endian bytes of `value` to `bytes`.
template <typename T>
void encode(T value, void* bytes) {
  check_type<T>();
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if (!host_is_little_endian()) std::reverse(raw, raw + sizeof(T));
  std::memcpy(bytes, raw, sizeof(T));
}

/// The value stored little-endian in the sizeof(T) bytes at `bytes`.
template <typename T>
T decode(const void* bytes) {
  check_type<T>();
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, bytes, sizeof(T));
  if (!host_is_little_endian()) std::reverse(raw, raw + sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

/// Appends `value` to `out`.
template <typename T>
void append(std::string& out, T value) {
  char raw[sizeof(T)];
  encode(value, raw);
  out.append(raw, sizeof(T));
}

/// Writes `value` to `os` (the stream's state tells whether it worked).
template <typename T>
std::ostream& write(std::ostream& os, T value) {
  char raw[sizeof(T)];
  encode(value, raw);
  return os.write(raw, sizeof(T));
}

/// Reads one value; false, with `value` unchanged and the stream failed, when fewer than
/// sizeof(T) bytes are left.
template <typename T>
bool read(std::istream& is, T& value) {
  char raw[sizeof(T)];
  if (!is.read(raw, sizeof(T))) return false;
  value = decode<T>(raw);
  return true;
}

/// Turns `count` values read in their little-endian file form into host order, in place.
template <typename T>
void to_host(T* values, std::size_t count) {
  check_type<T>();
  if (host_is_little_endian()) return;
  for (std::size_t i = 0; i < count; ++i) values[i] = decode<T>(values + i);
}

/// Values in host order turned into their little-endian file form, in place (the same swap).
template <typename T>
void from_host(T* values, std::size_t count) {
  to_host(values, count);
}

/// Reads values from a stream, never more than `budget` bytes in total (the size the file's
/// real length allows). Every get() that would pass the budget or the stream's end returns false.
class StreamReader {
 public:
  StreamReader(std::istream& in, long long budget) : in_(in), remaining_(budget) {}

  template <typename T>
  bool get(T& value) {
    if (remaining_ < static_cast<long long>(sizeof(T))) return false;
    if (!read(in_, value)) return false;
    remaining_ -= static_cast<long long>(sizeof(T));
    return true;
  }
  /// Reads `count` values into `out`; false when they are not all there.
  template <typename T>
  bool get(T* out, long long count) {
    if (count < 0 || count > remaining_ / static_cast<long long>(sizeof(T))) return false;
    const std::streamsize bytes = static_cast<std::streamsize>(count * sizeof(T));
    if (!in_.read(reinterpret_cast<char*>(out), bytes)) return false;
    remaining_ -= bytes;
    to_host(out, static_cast<std::size_t>(count));
    return true;
  }
  /// Bytes still allowed.
  long long remaining() const { return remaining_; }

 private:
  std::istream& in_;
  long long remaining_;
};

/// Reads values from bytes in memory; a get() past the end returns false and reads nothing.
class BufferReader {
 public:
  BufferReader(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  template <typename T>
  bool get(T& value) {
    if (size_ - offset_ < sizeof(T)) return false;
    value = decode<T>(data_ + offset_);
    offset_ += sizeof(T);
    return true;
  }
  /// Reads `count` values into `out`; false when they are not all there (nothing is read).
  template <typename T>
  bool get(T* out, long long count) {
    if (count < 0 || static_cast<unsigned long long>(count) > remaining() / sizeof(T)) return false;
    for (long long i = 0; i < count; ++i, offset_ += sizeof(T)) out[i] = decode<T>(data_ + offset_);
    return true;
  }
  /// Bytes not read yet.
  std::size_t remaining() const { return size_ - offset_; }
  /// Bytes read so far.
  std::size_t offset() const { return offset_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace le
}  // namespace orla
