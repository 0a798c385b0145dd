// Scalar type table of the PLY format.
#include "plyio/types.h"

#include "plyio/error.h"

namespace plyio {

// Builds the library's error text and maps PLY scalar types and data formats to sizes and header
// words. An Error's what() is the file, a colon and the problem; "<PLY data>" stands in for an
// empty file name, while file_ stays empty. The rest are lookups without shared mutable state, and
// parseTypeName accepts each name that typeName gives for an enumerator.
Error::Error(const std::string& file, const std::string& problem)
    : std::runtime_error((file.empty() ? std::string("<PLY data>") : file) + ": " + problem),
      file_(file),
      problem_(problem) {}

std::size_t typeSize(Type type) {
  switch (type) {
    case Type::Int8:
    case Type::UInt8:
      return 1;
    case Type::Int16:
    case Type::UInt16:
      return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
      return 4;
    case Type::Float64:
      return 8;
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new one is left out.
  return 1;
}

const char* typeName(Type type) {
  switch (type) {
    case Type::Int8:
      return "char";
    case Type::UInt8:
      return "uchar";
    case Type::Int16:
      return "short";
    case Type::UInt16:
      return "ushort";
    case Type::Int32:
      return "int";
    case Type::UInt32:
      return "uint";
    case Type::Float32:
      return "float";
    case Type::Float64:
      return "double";
  }
  return "?";
}

// Matches the whole name, case included; when it returns false, type is left untouched.
bool parseTypeName(const std::string& name, Type& type) {
  static const struct {
    const char* name;
    Type type;
  } table[] = {
      {"char", Type::Int8},       {"int8", Type::Int8},       {"uchar", Type::UInt8},
      {"uint8", Type::UInt8},     {"short", Type::Int16},     {"int16", Type::Int16},
      {"ushort", Type::UInt16},   {"uint16", Type::UInt16},   {"int", Type::Int32},
      {"int32", Type::Int32},     {"uint", Type::UInt32},     {"uint32", Type::UInt32},
      {"float", Type::Float32},   {"float32", Type::Float32}, {"double", Type::Float64},
      {"float64", Type::Float64},
  };
  for (const auto& entry : table) {
    if (name == entry.name) {
      type = entry.type;
      return true;
    }
  }
  return false;
}

// Defined by exclusion: a new floating-point type must be added here or it counts as integral.
bool isIntegral(Type type) { return type != Type::Float32 && type != Type::Float64; }

const char* formatName(DataFormat format) {
  switch (format) {
    case DataFormat::ASCII:
      return "ascii";
    case DataFormat::Binary:
      return "binary_little_endian";
    case DataFormat::BinaryBigEndian:
      return "binary_big_endian";
  }
  return "?";
}

}  // namespace plyio
