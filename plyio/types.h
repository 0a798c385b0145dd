// The scalar types of the PLY format and the byte order of a file: type names with their aliases,
// sizes, and the mapping from C++ arithmetic types to PLY types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plyio {

// Encoding of the data after the header. Binary is little-endian.
enum class DataFormat { ASCII, Binary, BinaryBigEndian };

enum class Type : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Size in bytes of one value of the type.
std::size_t typeSize(Type type);

// The canonical header name: "char", "uchar", "short", "ushort", "int", "uint", "float", "double".
const char* typeName(Type type);

// Parses a header type name or its alias ("int8".."uint32", "float32", "float64"). Returns false
// when the name is not a PLY type.
bool parseTypeName(const std::string& name, Type& type);

bool isIntegral(Type type);

// The PLY type written for a C++ type (int8_t..uint32_t, float, double).
template <class T>
struct TypeOf;
template <>
struct TypeOf<std::int8_t> {
  static constexpr Type value = Type::Int8;
};
template <>
struct TypeOf<std::uint8_t> {
  static constexpr Type value = Type::UInt8;
};
template <>
struct TypeOf<std::int16_t> {
  static constexpr Type value = Type::Int16;
};
template <>
struct TypeOf<std::uint16_t> {
  static constexpr Type value = Type::UInt16;
};
template <>
struct TypeOf<std::int32_t> {
  static constexpr Type value = Type::Int32;
};
template <>
struct TypeOf<std::uint32_t> {
  static constexpr Type value = Type::UInt32;
};
template <>
struct TypeOf<float> {
  static constexpr Type value = Type::Float32;
};
template <>
struct TypeOf<double> {
  static constexpr Type value = Type::Float64;
};

const char* formatName(DataFormat format);

}  // namespace plyio
