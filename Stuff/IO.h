#pragma once
// "Stuff/IO" — type numbering, value text and binary encoding.
//
// - orla::IO::TypeID and orla::IO::type_id<T>(): the numbered storable element types.
// - orla::IO::to_string / from_string: text form of one value (int, unsigned int, float,
//   std::string, unsigned char; Eigen vectors are not supported and make an error report).
// - orla::IO::write_value / read_value: binary form of one value (little-endian, the machine's
//   order): int, unsigned int, float, double (4/4/4/8 bytes), bool (1 byte), TypeID (4 bytes),
//   std::string (32-bit length, then the bytes).
// - orla::IO::remaining_bytes / read_block: the bounded reads used by every binary reader of the
//   containers, so that a count read from a stream is never trusted beyond what the stream holds.

#include "Stuff/Report.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orla {
namespace IO {

/// The storable element types (a plain enumeration stored as a 32-bit int).
enum TypeID : std::int32_t {
  Bool = 0,
  Int = 1,
  UInt = 2,
  Float = 3,
  Double = 4,  ///< stored as float: a Double column is a Float column
  String = 5,
  Vec2i = 6,
  Vec3i = 7,
  Vec4i = 8,
  Vec2u = 9,
  Vec3u = 10,
  Vec4u = 11,
  Vec2f = 12,
  Vec3f = 13,
  Vec4f = 14,
  Vec2d = 15,
  Vec3d = 16,
  Vec4d = 17,
  UChar = 18,
};

/// Maps a storable element type to its TypeID (defined for the seventeen column types only).
template <typename T>
struct type_id_of;  // undefined: T is not a storable element type

#define ORLA_IO_TYPE_ID(TYPE, ID)       \
  template <>                           \
  struct type_id_of<TYPE> {             \
    static constexpr TypeID value = ID; \
  };
ORLA_IO_TYPE_ID(int, Int)
ORLA_IO_TYPE_ID(unsigned int, UInt)
ORLA_IO_TYPE_ID(float, Float)
ORLA_IO_TYPE_ID(std::string, String)
ORLA_IO_TYPE_ID(unsigned char, UChar)
ORLA_IO_TYPE_ID(Eigen::Vector2i, Vec2i)
ORLA_IO_TYPE_ID(Eigen::Vector3i, Vec3i)
ORLA_IO_TYPE_ID(Eigen::Vector4i, Vec4i)
ORLA_IO_TYPE_ID(Eigen::Vector2<unsigned int>, Vec2u)
ORLA_IO_TYPE_ID(Eigen::Vector3<unsigned int>, Vec3u)
ORLA_IO_TYPE_ID(Eigen::Vector4<unsigned int>, Vec4u)
ORLA_IO_TYPE_ID(Eigen::Vector2f, Vec2f)
ORLA_IO_TYPE_ID(Eigen::Vector3f, Vec3f)
ORLA_IO_TYPE_ID(Eigen::Vector4f, Vec4f)
ORLA_IO_TYPE_ID(Eigen::Vector2d, Vec2d)
ORLA_IO_TYPE_ID(Eigen::Vector3d, Vec3d)
ORLA_IO_TYPE_ID(Eigen::Vector4d, Vec4d)
#undef ORLA_IO_TYPE_ID

/// The TypeID value of T.
template <typename T>
constexpr TypeID type_id() {
  return type_id_of<T>::value;
}

// Text form of one value -------------------------------------------------------------------------

/// Decimal.
std::string to_string(int value);
/// Decimal.
std::string to_string(unsigned int value);
/// Fixed notation with six decimals ("%f"): 0.5 gives "0.500000".
std::string to_string(float value);
/// As float ("%f").
std::string to_string(double value);
/// The string itself.
std::string to_string(const std::string& value);
/// The numeric value 0..255 ("65" for the letter A).
std::string to_string(unsigned char value);

/// Eigen vectors have no text form: error report from "Stuff/IO", empty result.
template <typename S, int R, int C, int O, int MR, int MC>
std::string to_string(const Eigen::Matrix<S, R, C, O, MR, MC>& /*value*/) {
  ORLA_ERROR;
  return std::string();
}

/// Base-10 parse (std::stoi); standard exceptions on bad text.
void from_string(int& value, const std::string& text);
/// Parsed as a 64-bit signed integer in base 10, kept modulo 2^32 ("-1" gives 4294967295).
void from_string(unsigned int& value, const std::string& text);
/// Standard float parse (std::stof).
void from_string(float& value, const std::string& text);
/// Standard double parse (std::stod).
void from_string(double& value, const std::string& text);
/// The text itself.
void from_string(std::string& value, const std::string& text);

/// Not supported: error report from "Stuff/IO", value unchanged.
inline void from_string(unsigned char& /*value*/, const std::string& /*text*/) { ORLA_ERROR; }

/// Not supported: error report from "Stuff/IO", value unchanged.
template <typename S, int R, int C, int O, int MR, int MC>
void from_string(Eigen::Matrix<S, R, C, O, MR, MC>& /*value*/, const std::string& /*text*/) {
  ORLA_ERROR;
}

// Binary form of one value -----------------------------------------------------------------------
// A read that finds too few bytes leaves the value unchanged and the stream failed.

std::ostream& write_value(std::ostream& os, int value);
std::ostream& write_value(std::ostream& os, unsigned int value);
std::ostream& write_value(std::ostream& os, float value);
std::ostream& write_value(std::ostream& os, double value);
std::ostream& write_value(std::ostream& os, bool value);
std::ostream& write_value(std::ostream& os, TypeID value);
std::ostream& write_value(std::ostream& os, const std::string& value);

std::istream& read_value(std::istream& is, int& value);
std::istream& read_value(std::istream& is, unsigned int& value);
std::istream& read_value(std::istream& is, float& value);
std::istream& read_value(std::istream& is, double& value);
std::istream& read_value(std::istream& is, bool& value);
std::istream& read_value(std::istream& is, TypeID& value);
/// Length preset to -1, then read. A negative length (or one that could not be read) throws
/// std::length_error; a length larger than what the stream still holds throws
/// std::runtime_error. Memory never grows beyond the bytes actually present.
std::istream& read_value(std::istream& is, std::string& value);

// Bounded reads ----------------------------------------------------------------------------------

/// Bytes left between the read position and the end of the stream, or -1 when the stream cannot
/// tell (not seekable). The read position and the stream state are left as they were.
std::streamoff remaining_bytes(std::istream& is);

/// Marks the stream failed and throws std::runtime_error(message).
[[noreturn]] void fail_read(std::istream& is, const std::string& message);
/// Marks the stream failed and throws std::length_error(message).
[[noreturn]] void fail_count(std::istream& is, const std::string& message);

/// Throws (fail_count) when `count` is negative, (fail_read) when the stream is known to hold
/// fewer than count * min_bytes_each bytes. `what` names the reader in the message.
void check_count(std::istream& is, std::int64_t count, std::int64_t min_bytes_each,
                 const char* what);

/// Reads `count` elements of the trivially copyable T, each in its in-memory form, into `data`
/// (resized to count). The count is checked first (check_count); on a stream that cannot tell
/// its size the elements are read in bounded chunks, so memory grows only with data present.
/// Short data throws std::runtime_error.
template <typename T, typename Alloc>
void read_block(std::istream& is, std::vector<T, Alloc>& data, std::int64_t count,
                const char* what) {
  check_count(is, count, static_cast<std::int64_t>(sizeof(T)), what);
  const std::streamoff remaining = remaining_bytes(is);
  if (remaining >= 0) {
    data.resize(static_cast<std::size_t>(count));
    const std::streamsize bytes = static_cast<std::streamsize>(count * sizeof(T));
    if (bytes > 0) {
      is.read(reinterpret_cast<char*>(data.data()), bytes);
      if (is.gcount() != bytes)
        fail_read(is, std::string(what) + ": the stream ended inside the element data");
    }
    return;
  }
  // Unknown size: grow chunk by chunk, about 1 MiB at a time.
  const std::int64_t chunk =
      std::max<std::int64_t>(1, (std::int64_t(1) << 20) / std::int64_t(sizeof(T)));
  data.clear();
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = std::min(chunk, count - done);
    data.resize(static_cast<std::size_t>(done + n));
    const std::streamsize bytes = static_cast<std::streamsize>(n * sizeof(T));
    is.read(reinterpret_cast<char*>(data.data() + done), bytes);
    if (is.gcount() != bytes) {
      data.resize(static_cast<std::size_t>(done + is.gcount() / std::streamsize(sizeof(T))));
      fail_read(is, std::string(what) + ": the stream ended inside the element data");
    }
    done += n;
  }
}

}  // namespace IO
}  // namespace orla
