// Element: property lookup, typed access with checked numeric conversion, adding properties.
#include "plyio/element.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "plyio/convert.h"
#include "plyio/error.h"

namespace plyio {

namespace {

using detail::convertValue;

// S is the stored type, named by the caller, and T is deduced from out. firstIndex only serves the
// message: it makes the reported index count from the start of the column. For a list property
// that index runs over the items of all rows, so with rows of 3 and 4 items a refused second item
// of the second row is reported as value 4.
template <class S, class T>
void convertRange(const unsigned char* src, std::size_t n, T* out, const Element& element,
                  const Property& property, std::size_t firstIndex) {
  // Equal types need no range check, so the bytes are copied in one go. The test on n keeps memcpy
  // from being handed the null pointer that an empty vector may return.
  if constexpr (std::is_same_v<S, T>) {
    if (n > 0) std::memcpy(out, src, n * sizeof(T));
    (void)element;
    (void)property;
    (void)firstIndex;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      S s;
      // Copied through memcpy because src is a plain byte buffer, which must not be read through a
      // pointer to S.
      std::memcpy(&s, src + i * sizeof(S), sizeof(S));
      // The first refused value ends the whole conversion. Items before it are already in out,
      // which the getters hold as a local vector, so a caller never sees a half-converted column.
      if (!convertValue(s, out[i])) {
        throw ConversionError(element.source(),
                              detail::conversionProblem<S, T>(element.name, property.name,
                                                              firstIndex + i, s, property.type));
      }
    }
  }
}

// Converts n values of the property's type starting at item `first` into out.
template <class T>
void convertItems(const Property& p, std::size_t first, std::size_t n, T* out,
                  const Element& element) {
  // `first` counts items, not bytes: item 3 of an Int32 column starts at byte 12.
  const unsigned char* src = p.data.data() + first * typeSize(p.type);
  switch (p.type) {
    case Type::Int8:
      convertRange<std::int8_t>(src, n, out, element, p, first);
      break;
    case Type::UInt8:
      convertRange<std::uint8_t>(src, n, out, element, p, first);
      break;
    case Type::Int16:
      convertRange<std::int16_t>(src, n, out, element, p, first);
      break;
    case Type::UInt16:
      convertRange<std::uint16_t>(src, n, out, element, p, first);
      break;
    case Type::Int32:
      convertRange<std::int32_t>(src, n, out, element, p, first);
      break;
    case Type::UInt32:
      convertRange<std::uint32_t>(src, n, out, element, p, first);
      break;
    case Type::Float32:
      convertRange<float>(src, n, out, element, p, first);
      break;
    case Type::Float64:
      convertRange<double>(src, n, out, element, p, first);
      break;
  }
}

// A PLY header separates its words by white space, so a name with a blank in it would be read back
// as several words.
bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return false;
  }
  return true;
}

}  // namespace

Element::Element(std::string name_, std::size_t count_, std::string source)
    : name(std::move(name_)), count(count_), source_(std::move(source)) {}

bool Element::hasProperty(const std::string& propertyName) const {
  for (const Property& p : properties_) {
    if (p.name == propertyName) return true;
  }
  return false;
}

std::vector<std::string> Element::getPropertyNames() const {
  std::vector<std::string> names;
  names.reserve(properties_.size());
  for (const Property& p : properties_) names.push_back(p.name);
  return names;
}

// The reference points into properties_, so adding a property afterwards may leave it dangling or
// change what it refers to. Names are unique because addRawProperty replaces a column of the same
// name, so the first match is the only one.
const Property& Element::getPropertyInfo(const std::string& propertyName) const {
  for (const Property& p : properties_) {
    if (p.name == propertyName) return p;
  }
  throw Error(source_, "element '" + name + "' has no property '" + propertyName + "'");
}

template <class T>
std::vector<T> Element::getProperty(const std::string& propertyName) const {
  const Property& p = getPropertyInfo(propertyName);
  if (p.isList) {
    throw Error(source_, "property '" + propertyName + "' of element '" + name +
                             "' is a list; read it with getListProperty");
  }
  // The length comes from the size of the byte buffer, not from count.
  std::vector<T> out(p.valueCount());
  convertItems(p, 0, out.size(), out.data(), *this);
  return out;
}

template <class T>
std::vector<std::vector<T>> Element::getListProperty(const std::string& propertyName) const {
  const Property& p = getPropertyInfo(propertyName);
  if (!p.isList) {
    throw Error(source_, "property '" + propertyName + "' of element '" + name +
                             "' is not a list; read it with getProperty");
  }
  // listStart has one entry more than there are rows. The test for empty keeps size() - 1 from
  // wrapping round to a huge row count.
  const std::size_t rows = p.listStart.empty() ? 0 : p.listStart.size() - 1;
  std::vector<std::vector<T>> out(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t first = p.listStart[r];
    // Neighbouring offsets delimit a row: starts 0, 3, 3, 7 give rows of 3, 0 and 4 items.
    out[r].resize(p.listStart[r + 1] - first);
    convertItems(p, first, out[r].size(), out[r].data(), *this);
  }
  return out;
}

// A replaced column keeps its place in the order, and a new one goes to the end. Neither the name
// nor the number of values is checked here; addProperty and addListProperty do that before they
// call it.
void Element::addRawProperty(Property property) {
  for (Property& p : properties_) {
    if (p.name == property.name) {
      p = std::move(property);
      return;
    }
  }
  properties_.push_back(std::move(property));
}

template <class T>
void Element::addProperty(const std::string& propertyName, const std::vector<T>& values) {
  if (!validName(propertyName)) {
    throw Error(source_, "invalid property name '" + propertyName + "' for element '" + name +
                             "' (empty or with white space)");
  }
  // Both checks come before anything is stored, so a refused call leaves the element as it was.
  if (values.size() != count) {
    throw Error(source_, "property '" + propertyName + "' has " + std::to_string(values.size()) +
                             " values but element '" + name + "' has " + std::to_string(count) +
                             " rows");
  }
  Property p;
  p.name = propertyName;
  p.type = TypeOf<T>::value;
  // The bytes are stored as T lays them out, so sizeof(T) has to equal typeSize(p.type) for
  // valueCount to give back the number of rows.
  p.data.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(p.data.data(), values.data(), p.data.size());
  addRawProperty(std::move(p));
}

template <class T>
void Element::addListProperty(const std::string& propertyName,
                              const std::vector<std::vector<T>>& values) {
  if (!validName(propertyName)) {
    throw Error(source_, "invalid property name '" + propertyName + "' for element '" + name +
                             "' (empty or with white space)");
  }
  if (values.size() != count) {
    throw Error(source_, "list property '" + propertyName + "' has " +
                             std::to_string(values.size()) + " rows but element '" + name +
                             "' has " + std::to_string(count));
  }
  Property p;
  p.name = propertyName;
  p.type = TypeOf<T>::value;
  p.isList = true;
  std::size_t total = 0;
  std::size_t longest = 0;
  for (const auto& list : values) {
    total += list.size();
    if (list.size() > longest) longest = list.size();
  }
  // The length of a list is written as an integer of at most 32 bits, the widest PLY has.
  if (longest > std::numeric_limits<std::uint32_t>::max()) {
    throw Error(source_, "list property '" + propertyName + "' has a list longer than 2^32-1");
  }
  // One length type serves the whole column, so a single list of 256 items widens the length of
  // every row to four bytes.
  p.countType = longest <= 255 ? Type::UInt8 : Type::UInt32;
  p.data.resize(total * sizeof(T));
  p.listStart.reserve(values.size() + 1);
  // The leading 0 gives the first row its start, and each later entry is the end of one row and
  // the start of the next. Lists of 3, 0 and 1 items give 0, 3, 3, 4.
  p.listStart.push_back(0);
  std::size_t offset = 0;
  for (const auto& list : values) {
    if (!list.empty())
      std::memcpy(p.data.data() + offset * sizeof(T), list.data(), list.size() * sizeof(T));
    offset += list.size();
    p.listStart.push_back(offset);
  }
  addRawProperty(std::move(p));
}

// The member templates are defined in this source file, so other sources can only link against the
// types instantiated here. A further T needs its own line below.
#define PLYIO_INSTANTIATE_GET(T)                                             \
  template std::vector<T> Element::getProperty<T>(const std::string&) const; \
  template std::vector<std::vector<T>> Element::getListProperty<T>(const std::string&) const;

// Reading covers the built-in integer types rather than the fixed-width names: char is distinct
// from signed char, and long from long long, whichever of them std::int64_t stands for. Adding is
// limited to the eight types that have a PLY counterpart.
PLYIO_INSTANTIATE_GET(char)
PLYIO_INSTANTIATE_GET(signed char)
PLYIO_INSTANTIATE_GET(unsigned char)
PLYIO_INSTANTIATE_GET(short)
PLYIO_INSTANTIATE_GET(unsigned short)
PLYIO_INSTANTIATE_GET(int)
PLYIO_INSTANTIATE_GET(unsigned int)
PLYIO_INSTANTIATE_GET(long)
PLYIO_INSTANTIATE_GET(unsigned long)
PLYIO_INSTANTIATE_GET(long long)
PLYIO_INSTANTIATE_GET(unsigned long long)
PLYIO_INSTANTIATE_GET(float)
PLYIO_INSTANTIATE_GET(double)

#define PLYIO_INSTANTIATE_ADD(T)                                                    \
  template void Element::addProperty<T>(const std::string&, const std::vector<T>&); \
  template void Element::addListProperty<T>(const std::string&, const std::vector<std::vector<T>>&);

PLYIO_INSTANTIATE_ADD(std::int8_t)
PLYIO_INSTANTIATE_ADD(std::uint8_t)
PLYIO_INSTANTIATE_ADD(std::int16_t)
PLYIO_INSTANTIATE_ADD(std::uint16_t)
PLYIO_INSTANTIATE_ADD(std::int32_t)
PLYIO_INSTANTIATE_ADD(std::uint32_t)
PLYIO_INSTANTIATE_ADD(float)
PLYIO_INSTANTIATE_ADD(double)

}  // namespace plyio
