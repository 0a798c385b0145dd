// plyio::Element: one element of a PLY file ("vertex", "face", ...) with its named properties.
// Values are kept compactly, one byte buffer per property in the declared type (native byte
// order); lists keep their items in one buffer plus one start offset per row. Typed access
// converts numerically: any type to float or double (double to float rounds to nearest), and
// integers or integral floating values to an integer type; a value the requested type cannot
// hold (out of range, a fraction or NaN for an integer type, a double beyond the float range)
// throws plyio::Error instead of wrapping or truncating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plyio/types.h"

namespace plyio {

// One property column of an element.
struct Property {
  std::string name;
  Type type = Type::Float32;  // scalar type, or item type of a list
  bool isList = false;
  Type countType = Type::UInt8;        // type of a list's length (integral)
  std::vector<unsigned char> data;     // values (or list items), native byte order
  std::vector<std::size_t> listStart;  // lists: count + 1 offsets into the items (in items)

  std::size_t valueCount() const { return data.size() / typeSize(type); }
};

class Element {
 public:
  Element() = default;
  Element(std::string name, std::size_t count, std::string source = std::string());

  std::string name;
  std::size_t count = 0;

  bool hasProperty(const std::string& name) const;
  std::vector<std::string> getPropertyNames() const;  // in header order

  // The property, or plyio::Error when absent.
  const Property& getPropertyInfo(const std::string& name) const;
  const std::vector<Property>& properties() const { return properties_; }

  // One value per row of a scalar property, converted to T. Throws when the property is absent,
  // is a list, or holds a value that T cannot represent.
  template <class T>
  std::vector<T> getProperty(const std::string& name) const;

  // One list per row of a list property, items converted to T.
  template <class T>
  std::vector<std::vector<T>> getListProperty(const std::string& name) const;

  // Adds (or replaces) a scalar property of the PLY type matching T (int8_t..uint32_t, float,
  // double). values.size() must equal count.
  template <class T>
  void addProperty(const std::string& name, const std::vector<T>& values);

  // Adds (or replaces) a list property; the length type is uchar when every list has at most
  // 255 items, uint otherwise.
  template <class T>
  void addListProperty(const std::string& name, const std::vector<std::vector<T>>& values);

  // Adds a parsed or prepared column as it is (used by the reader).
  void addRawProperty(Property property);

  // The file or stream name used in error messages.
  const std::string& source() const { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }

 private:
  std::vector<Property> properties_;
  std::string source_;
};

}  // namespace plyio
