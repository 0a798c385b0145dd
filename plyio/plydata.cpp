// PLYData: reading a whole PLY file (header, then ascii or binary elements) and writing one.
#include "plyio/plydata.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>

namespace plyio {

namespace {

constexpr bool kHostLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

void swapBytes(unsigned char* data, std::size_t size, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, data += size) {
    for (std::size_t a = 0, b = size - 1; a < b; ++a, --b) std::swap(data[a], data[b]);
  }
}

bool needsSwap(DataFormat format) {
  return (format == DataFormat::Binary) != kHostLittleEndian && format != DataFormat::ASCII;
}

std::string quote(const std::string& s, std::size_t maxLength = 40) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size() && i < maxLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  }
  if (s.size() > maxLength) out += "...";
  return out + "'";
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !isBlank(line[j])) ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Text after the keyword and one separating blank, as written.
std::string restOfLine(const std::string& line, std::size_t keywordLength) {
  std::size_t i = keywordLength;
  if (i < line.size() && isBlank(line[i])) ++i;
  return i < line.size() ? line.substr(i) : std::string();
}

// Integer value of a list length or a scalar read as a signed 64-bit number.
std::int64_t readInteger(const unsigned char* p, Type type, bool swap) {
  unsigned char b[8];
  const std::size_t size = typeSize(type);
  std::memcpy(b, p, size);
  if (swap) swapBytes(b, size, 1);
  switch (type) {
    case Type::Int8: {
      std::int8_t v;
      std::memcpy(&v, b, 1);
      return v;
    }
    case Type::UInt8: {
      std::uint8_t v;
      std::memcpy(&v, b, 1);
      return v;
    }
    case Type::Int16: {
      std::int16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case Type::UInt16: {
      std::uint16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case Type::Int32: {
      std::int32_t v;
      std::memcpy(&v, b, 4);
      return v;
    }
    case Type::UInt32: {
      std::uint32_t v;
      std::memcpy(&v, b, 4);
      return v;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Header

struct Header {
  DataFormat format = DataFormat::ASCII;
  std::size_t dataStart = 0;  // offset of the first data byte
  std::size_t lines = 0;      // header lines, end_header included
};

class HeaderParser {
 public:
  HeaderParser(const std::string& bytes, const std::string& source)
      : bytes_(bytes), source_(source) {}

  Header parse(std::deque<Element>& elements, std::vector<std::string>& comments,
               std::vector<std::string>& objInfo) {
    Header header;
    std::string line;
    if (!nextLine(line) || trimmed(line) != "ply") {
      throw Error(source_, bytes_.empty() ? "empty file, not a PLY file (no 'ply' line)"
                                          : "not a PLY file: the first line is not 'ply'");
    }
    bool haveFormat = false;
    while (true) {
      if (!nextLine(line)) {
        throw Error(source_, "the header has no 'end_header' line (file ends after header line " +
                                 std::to_string(lineNumber_) + ")");
      }
      const std::vector<std::string> words = splitWords(line);
      if (words.empty()) continue;
      const std::string& keyword = words[0];
      if (keyword == "end_header") {
        if (words.size() != 1) fail("unexpected text after 'end_header'");
        break;
      } else if (keyword == "comment") {
        comments.push_back(restOfLine(line, keyword.size()));
      } else if (keyword == "obj_info") {
        objInfo.push_back(restOfLine(line, keyword.size()));
      } else if (keyword == "format") {
        if (haveFormat) fail("a second 'format' line");
        if (words.size() != 3) fail("the format line must be 'format <encoding> 1.0'");
        if (words[1] == "ascii") {
          header.format = DataFormat::ASCII;
        } else if (words[1] == "binary_little_endian") {
          header.format = DataFormat::Binary;
        } else if (words[1] == "binary_big_endian") {
          header.format = DataFormat::BinaryBigEndian;
        } else {
          fail("unknown format " + quote(words[1]) +
               " (expected ascii, binary_little_endian or binary_big_endian)");
        }
        if (words[2] != "1.0" && words[2] != "1") {
          fail("unsupported format version " + quote(words[2]) + " (expected 1.0)");
        }
        haveFormat = true;
      } else if (keyword == "element") {
        if (!haveFormat) fail("'element' before the 'format' line");
        if (words.size() != 3) fail("an element line must be 'element <name> <count>'");
        for (const Element& e : elements) {
          if (e.name == words[1]) fail("element " + quote(words[1]) + " is declared twice");
        }
        elements.emplace_back(words[1], parseCount(words[2]), source_);
      } else if (keyword == "property") {
        if (elements.empty()) fail("'property' before any 'element' line");
        elements.back().addRawProperty(parseProperty(words, elements.back()));
      } else {
        fail("unknown header line " + quote(line));
      }
    }
    if (!haveFormat) {
      throw Error(source_, "the header has no 'format' line");
    }
    header.dataStart = pos_;
    header.lines = lineNumber_;
    return header;
  }

 private:
  // Next line without its terminator ("\n", "\r\n" or a lone "\r"); false at the end of the
  // bytes (an unterminated last line still counts).
  bool nextLine(std::string& line) {
    if (pos_ >= bytes_.size()) return false;
    std::size_t end = pos_;
    while (end < bytes_.size() && bytes_[end] != '\n' && bytes_[end] != '\r') ++end;
    line.assign(bytes_, pos_, end - pos_);
    if (end >= bytes_.size()) {
      pos_ = end;
    } else if (bytes_[end] == '\r' && !loneCr_ && end + 1 < bytes_.size() &&
               bytes_[end + 1] == '\n') {
      pos_ = end + 2;
    } else {
      pos_ = end + 1;
      // A header whose first line ends with a lone CR uses CR alone throughout; then the byte
      // after "end_header\r" is data even when it is a line feed.
      if (lineNumber_ == 0 && bytes_[end] == '\r') loneCr_ = true;
    }
    ++lineNumber_;
    return true;
  }

  static std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw Error(source_, "header line " + std::to_string(lineNumber_) + ": " + problem);
  }

  std::size_t parseCount(const std::string& word) const {
    std::uint64_t value = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') ++first;
    if (first != last && *first == '-') fail("negative element count " + quote(word));
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range)
      fail("element count " + quote(word) + " is too large");
    if (result.ec != std::errc() || result.ptr != last) {
      fail("element count " + quote(word) + " is not a number");
    }
    if (value > std::numeric_limits<std::size_t>::max())
      fail("element count " + quote(word) + " is too large");
    return static_cast<std::size_t>(value);
  }

  Type parseType(const std::string& word) const {
    Type type;
    if (!parseTypeName(word, type)) fail("unknown property type " + quote(word));
    return type;
  }

  Property parseProperty(const std::vector<std::string>& words, const Element& element) const {
    Property p;
    if (words.size() >= 2 && words[1] == "list") {
      if (words.size() != 5)
        fail("a list property must be 'property list <count type> <item type> <name>'");
      p.isList = true;
      p.countType = parseType(words[2]);
      if (!isIntegral(p.countType))
        fail("list length type " + quote(words[2]) + " is not an integer type");
      p.type = parseType(words[3]);
      p.name = words[4];
    } else {
      if (words.size() != 3) fail("a property must be 'property <type> <name>'");
      p.type = parseType(words[1]);
      p.name = words[2];
    }
    if (element.hasProperty(p.name)) {
      fail("property " + quote(p.name) + " is declared twice in element " + quote(element.name));
    }
    return p;
  }

  const std::string& bytes_;
  const std::string& source_;
  std::size_t pos_ = 0;
  std::size_t lineNumber_ = 0;
  bool loneCr_ = false;
};

// Refuses element counts that the data after the header cannot hold, before anything is
// allocated: binary rows need their fixed bytes (a list at least its length), ascii values at
// least one character and one separator each.
void checkDeclaredSizes(const std::deque<Element>& elements, DataFormat format,
                        std::size_t available, const std::string& source) {
  const bool ascii = format == DataFormat::ASCII;
  const std::size_t budget = ascii ? available + 1 : available;  // last ascii line may lack '\n'
  std::size_t needed = 0;
  for (const Element& e : elements) {
    std::size_t rowMin = 0;
    for (const Property& p : e.properties()) {
      if (ascii) {
        rowMin += 2;
      } else {
        rowMin += typeSize(p.isList ? p.countType : p.type);
      }
    }
    if (rowMin == 0 || e.count == 0) continue;
    if (e.count > (budget - needed) / rowMin) {
      throw Error(source, "element '" + e.name + "' declares " + std::to_string(e.count) +
                              " rows of at least " + std::to_string(rowMin) + " bytes each" +
                              (ascii ? " (as text)" : "") + ", more than the " +
                              std::to_string(available) + " bytes of data in the file");
    }
    needed += e.count * rowMin;
  }
}

// ---------------------------------------------------------------------------------------------
// Binary data

class BinaryReader {
 public:
  BinaryReader(const std::string& bytes, std::size_t start, bool swap, const std::string& source)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        pos_(start),
        swap_(swap),
        source_(source) {}

  void read(Element& element, std::vector<Property>& columns) {
    bool fixed = true;
    std::size_t rowSize = 0;
    for (Property& p : columns) {
      if (p.isList) {
        fixed = false;
      } else {
        rowSize += typeSize(p.type);
        p.data.resize(element.count * typeSize(p.type));
      }
    }
    if (columns.empty() || element.count == 0) {
      for (Property& p : columns) {
        if (p.isList) p.listStart.assign(1, 0);
      }
      return;
    }
    if (fixed) {
      readFixed(element, columns, rowSize);
    } else {
      readMixed(element, columns);
    }
    if (swap_) {
      for (Property& p : columns) swapBytes(p.data.data(), typeSize(p.type), p.valueCount());
    }
  }

  std::size_t position() const { return pos_; }

 private:
  void readFixed(const Element& element, std::vector<Property>& columns, std::size_t rowSize) {
    if (element.count > (size_ - pos_) / rowSize) {
      throw Error(source_, "binary data end inside element '" + element.name + "' (" +
                               std::to_string(element.count) + " rows of " +
                               std::to_string(rowSize) + " bytes declared, " +
                               std::to_string(size_ - pos_) + " bytes left)");
    }
    const unsigned char* src = data_ + pos_;
    const std::size_t n = element.count;
    // One pass per column keeps the copy loop simple and cache-friendly.
    std::size_t offset = 0;
    for (Property& p : columns) {
      const std::size_t s = typeSize(p.type);
      unsigned char* dst = p.data.data();
      const unsigned char* in = src + offset;
      switch (s) {
        case 1:
          for (std::size_t r = 0; r < n; ++r) dst[r] = in[r * rowSize];
          break;
        case 2:
          for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 2 * r, in + r * rowSize, 2);
          break;
        case 4:
          for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 4 * r, in + r * rowSize, 4);
          break;
        default:
          for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 8 * r, in + r * rowSize, 8);
          break;
      }
      offset += s;
    }
    pos_ += n * rowSize;
  }

  void readMixed(const Element& element, std::vector<Property>& columns) {
    for (Property& p : columns) {
      if (p.isList) {
        p.listStart.clear();
        p.listStart.reserve(element.count + 1);
        p.listStart.push_back(0);
      }
    }
    for (std::size_t r = 0; r < element.count; ++r) {
      for (Property& p : columns) {
        const std::size_t itemSize = typeSize(p.type);
        if (!p.isList) {
          need(itemSize, element, p, r);
          std::memcpy(p.data.data() + r * itemSize, data_ + pos_, itemSize);
          pos_ += itemSize;
          continue;
        }
        const std::size_t countSize = typeSize(p.countType);
        need(countSize, element, p, r);
        const std::int64_t n = readInteger(data_ + pos_, p.countType, swap_);
        pos_ += countSize;
        if (n < 0) {
          throw Error(source_, "element '" + element.name + "' row " + std::to_string(r) +
                                   ": negative list length " + std::to_string(n) +
                                   " in property '" + p.name + "'");
        }
        const std::size_t items = static_cast<std::size_t>(n);
        if (items > (size_ - pos_) / itemSize) {
          throw Error(source_, "element '" + element.name + "' row " + std::to_string(r) +
                                   ": list length " + std::to_string(items) + " of property '" +
                                   p.name + "' exceeds the " + std::to_string(size_ - pos_) +
                                   " bytes of data left");
        }
        const std::size_t old = p.data.size();
        p.data.resize(old + items * itemSize);
        if (items > 0) std::memcpy(p.data.data() + old, data_ + pos_, items * itemSize);
        pos_ += items * itemSize;
        p.listStart.push_back(p.listStart.back() + items);
      }
    }
  }

  void need(std::size_t bytes, const Element& element, const Property& p, std::size_t row) const {
    if (size_ - pos_ < bytes) {
      throw Error(source_, "binary data end inside element '" + element.name + "' row " +
                               std::to_string(row) + " (of " + std::to_string(element.count) +
                               ") at property '" + p.name + "'");
    }
  }

  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_;
  bool swap_;
  const std::string& source_;
};

// ---------------------------------------------------------------------------------------------
// Ascii data: one row per line; blank lines are skipped; "\n", "\r\n" and a lone "\r" end lines.

class AsciiReader {
 public:
  AsciiReader(const std::string& bytes, std::size_t start, std::size_t headerLines,
              const std::string& source)
      : p_(bytes.data() + start),
        end_(bytes.data() + bytes.size()),
        line_(headerLines + 1),
        source_(source) {}

  void read(const Element& element, std::vector<Property>& columns) {
    for (Property& p : columns) {
      if (p.isList) {
        p.listStart.clear();
        p.listStart.reserve(element.count + 1);
        p.listStart.push_back(0);
      } else {
        p.data.resize(element.count * typeSize(p.type));
      }
    }
    if (columns.empty()) return;  // rows without properties take no text
    for (std::size_t r = 0; r < element.count; ++r) {
      skipBlankLines();
      if (p_ == end_) {
        throw Error(source_, "ascii data end at row " + std::to_string(r) + " of element '" +
                                 element.name + "' (" + std::to_string(element.count) +
                                 " rows declared)");
      }
      std::size_t values = 0;
      for (Property& p : columns) {
        if (!p.isList) {
          storeValue(nextToken(element, p, r, values), p.type, p.data.data() + r * typeSize(p.type),
                     element, p, r);
          ++values;
          continue;
        }
        const Token countToken = nextToken(element, p, r, values);
        ++values;
        const std::int64_t n = parseListLength(countToken, p, element, r);
        const std::size_t itemSize = typeSize(p.type);
        const std::size_t old = p.data.size();
        p.data.resize(old + static_cast<std::size_t>(n) * itemSize);
        for (std::int64_t i = 0; i < n; ++i) {
          storeValue(nextToken(element, p, r, values), p.type,
                     p.data.data() + old + static_cast<std::size_t>(i) * itemSize, element, p, r);
          ++values;
        }
        p.listStart.push_back(p.listStart.back() + static_cast<std::size_t>(n));
      }
      skipSpaces();
      if (p_ != end_ && *p_ != '\n' && *p_ != '\r') {
        fail(element, r,
             "more values on the line than the header declares (" + std::to_string(values) +
                 " expected)");
      }
      endLine();
    }
  }

  // After the last element only white space may follow.
  void finish() {
    skipBlankLines();
    if (p_ != end_) {
      throw Error(source_,
                  "line " + std::to_string(line_) + ": unexpected data after the last element");
    }
  }

 private:
  struct Token {
    const char* begin;
    const char* end;
    std::string text() const { return std::string(begin, end); }
  };

  void skipSpaces() {
    while (p_ != end_ && isBlank(*p_)) ++p_;
  }

  void endLine() {
    if (p_ == end_) return;
    if (*p_ == '\r') {
      ++p_;
      if (p_ != end_ && *p_ == '\n') ++p_;
    } else {
      ++p_;
    }
    ++line_;
  }

  void skipBlankLines() {
    while (true) {
      skipSpaces();
      if (p_ == end_ || (*p_ != '\n' && *p_ != '\r')) return;
      endLine();
    }
  }

  Token nextToken(const Element& element, const Property& p, std::size_t row,
                  std::size_t valuesSoFar) {
    skipSpaces();
    if (p_ == end_ || *p_ == '\n' || *p_ == '\r') {
      fail(element, row,
           "too few values on the line (" + std::to_string(valuesSoFar) + " read, property '" +
               p.name + "' is missing)");
    }
    const char* b = p_;
    while (p_ != end_ && !isBlank(*p_) && *p_ != '\n' && *p_ != '\r') ++p_;
    return Token{b, p_};
  }

  [[noreturn]] void fail(const Element& element, std::size_t row,
                         const std::string& problem) const {
    throw Error(source_, "line " + std::to_string(line_) + " (element '" + element.name + "' row " +
                             std::to_string(row) + "): " + problem);
  }

  [[noreturn]] void failValue(const Token& t, const Element& element, const Property& p,
                              std::size_t row, const std::string& what) const {
    fail(element, row, "property '" + p.name + "': " + quote(t.text()) + " " + what);
  }

  // Integer text, accepting a leading '+' and integral decimals such as "3.0".
  bool parseInteger(const Token& t, std::int64_t& value, bool& outOfRange) const {
    outOfRange = false;
    const char* b = t.begin;
    if (b != t.end && *b == '+') ++b;
    auto r = std::from_chars(b, t.end, value);
    if (r.ec == std::errc() && r.ptr == t.end) return true;
    if (r.ec == std::errc::result_out_of_range) {
      outOfRange = true;
      return false;
    }
    double d;
    bool overflow;
    if (!parseDouble(t, d, overflow)) return false;
    if (overflow) {
      outOfRange = true;
      return false;
    }
    if (d != std::trunc(d)) return false;
    if (!(d >= -9.2e18 && d <= 9.2e18)) {
      outOfRange = true;
      return false;
    }
    value = static_cast<std::int64_t>(d);
    return true;
  }

  // Decimal text; overflow is reported separately (value then +-inf), underflow rounds toward
  // zero as strtod does.
  static bool parseDouble(const Token& t, double& value, bool& overflow) {
    overflow = false;
    const char* b = t.begin;
    if (b != t.end && *b == '+') ++b;
    auto r = std::from_chars(b, t.end, value);
    if (r.ptr != t.end) return false;
    if (r.ec == std::errc::result_out_of_range) {
      const std::string text(b, t.end);
      value = std::strtod(text.c_str(), nullptr);
      overflow = std::isinf(value);
      return true;
    }
    return r.ec == std::errc();
  }

  template <class T>
  void storeInteger(const Token& t, unsigned char* dst, const Element& element, const Property& p,
                    std::size_t row) const {
    std::int64_t v;
    bool outOfRange;
    if (!parseInteger(t, v, outOfRange)) {
      failValue(t, element, p, row,
                outOfRange ? std::string("is out of range of ") + typeName(p.type)
                           : std::string("is not an integer (type ") + typeName(p.type) + ")");
    }
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      failValue(t, element, p, row, std::string("is out of range of ") + typeName(p.type));
    }
    const T value = static_cast<T>(v);
    std::memcpy(dst, &value, sizeof(T));
  }

  void storeValue(const Token& t, Type type, unsigned char* dst, const Element& element,
                  const Property& p, std::size_t row) const {
    switch (type) {
      case Type::Int8:
        storeInteger<std::int8_t>(t, dst, element, p, row);
        break;
      case Type::UInt8:
        storeInteger<std::uint8_t>(t, dst, element, p, row);
        break;
      case Type::Int16:
        storeInteger<std::int16_t>(t, dst, element, p, row);
        break;
      case Type::UInt16:
        storeInteger<std::uint16_t>(t, dst, element, p, row);
        break;
      case Type::Int32:
        storeInteger<std::int32_t>(t, dst, element, p, row);
        break;
      case Type::UInt32:
        storeInteger<std::uint32_t>(t, dst, element, p, row);
        break;
      case Type::Float32: {
        float value;
        const char* b = t.begin;
        if (b != t.end && *b == '+') ++b;
        auto r = std::from_chars(b, t.end, value);
        if (r.ec != std::errc() || r.ptr != t.end) {
          double d;
          bool overflow;
          if (!parseDouble(t, d, overflow)) failValue(t, element, p, row, "is not a number");
          if (overflow || std::fabs(d) > std::numeric_limits<float>::max()) {
            failValue(t, element, p, row, "is out of range of float");
          }
          value = static_cast<float>(d);
        }
        std::memcpy(dst, &value, sizeof(float));
        break;
      }
      case Type::Float64: {
        double value;
        bool overflow;
        if (!parseDouble(t, value, overflow)) failValue(t, element, p, row, "is not a number");
        if (overflow) failValue(t, element, p, row, "is out of range of double");
        std::memcpy(dst, &value, sizeof(double));
        break;
      }
    }
  }

  std::int64_t parseListLength(const Token& t, const Property& p, const Element& element,
                               std::size_t row) const {
    std::int64_t n;
    bool outOfRange;
    if (!parseInteger(t, n, outOfRange)) {
      failValue(t, element, p, row, "is not a valid list length");
    }
    if (n < 0) failValue(t, element, p, row, "is a negative list length");
    std::int64_t lo, hi;
    switch (p.countType) {
      case Type::Int8:
        lo = INT8_MIN, hi = INT8_MAX;
        break;
      case Type::UInt8:
        lo = 0, hi = UINT8_MAX;
        break;
      case Type::Int16:
        lo = INT16_MIN, hi = INT16_MAX;
        break;
      case Type::UInt16:
        lo = 0, hi = UINT16_MAX;
        break;
      case Type::Int32:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
      default:
        lo = 0, hi = UINT32_MAX;
        break;
    }
    if (n < lo || n > hi) {
      failValue(t, element, p, row,
                std::string("is out of range of the list length type ") + typeName(p.countType));
    }
    // Each item takes at least one character and a separator.
    if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(end_ - p_) / 2 + 1) {
      failValue(t, element, p, row, "is a list length larger than the data left in the file");
    }
    return n;
  }

  const char* p_;
  const char* end_;
  std::size_t line_;
  const std::string& source_;
};

std::string readStream(std::istream& in, const std::string& source) {
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) throw Error(source, "read error");
  return bytes;
}

std::string readFile(const std::string& filename) {
  std::error_code ec;
  if (std::filesystem::is_directory(filename, ec)) {
    throw Error(filename, "cannot read: is a directory");
  }
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw Error(filename, std::string("cannot open file: ") +
                              (err != 0 ? std::strerror(err) : "unknown error"));
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    in.seekg(0, std::ios::beg);
    return readStream(in, filename);
  }
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !in.read(&bytes[0], size)) {
    throw Error(filename, "read error (file shorter than reported or unreadable)");
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool validWord(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (isBlank(c) || c == '\n' || c == '\r') return false;
  }
  return true;
}

void validate(const std::deque<Element>& elements, const std::vector<std::string>& comments,
              const std::vector<std::string>& objInfo, const std::string& target) {
  for (const auto* list : {&comments, &objInfo}) {
    for (const std::string& c : *list) {
      if (c.find_first_of("\r\n") != std::string::npos) {
        throw Error(target, "cannot write a header comment with a line break: " + quote(c));
      }
    }
  }
  for (const Element& e : elements) {
    if (!validWord(e.name)) throw Error(target, "invalid element name " + quote(e.name));
    for (const Property& p : e.properties()) {
      if (!validWord(p.name)) {
        throw Error(target,
                    "invalid property name " + quote(p.name) + " in element '" + e.name + "'");
      }
      const std::size_t rows =
          p.isList ? (p.listStart.empty() ? 0 : p.listStart.size() - 1) : p.valueCount();
      if (rows != e.count) {
        throw Error(target, "property '" + p.name + "' has " + std::to_string(rows) +
                                " rows but element '" + e.name + "' declares " +
                                std::to_string(e.count));
      }
      if (p.isList) {
        if (!isIntegral(p.countType)) {
          throw Error(target, "list property '" + p.name + "' has a non-integer length type");
        }
        const std::uint64_t maxLength = p.countType == Type::Int8     ? 127u
                                        : p.countType == Type::UInt8  ? 255u
                                        : p.countType == Type::Int16  ? 32767u
                                        : p.countType == Type::UInt16 ? 65535u
                                        : p.countType == Type::Int32  ? 2147483647u
                                                                      : 4294967295u;
        for (std::size_t r = 0; r < e.count; ++r) {
          if (p.listStart[r + 1] - p.listStart[r] > maxLength) {
            throw Error(target, "list property '" + p.name + "' row " + std::to_string(r) +
                                    " is too long for its length type " + typeName(p.countType));
          }
        }
      }
    }
  }
}

class OutputBuffer {
 public:
  explicit OutputBuffer(std::ostream& out) : out_(out) { buffer_.reserve(kSize + 128); }
  ~OutputBuffer() = default;

  void put(const char* data, std::size_t n) {
    buffer_.append(data, n);
    if (buffer_.size() >= kSize) flush();
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void put(char c) { put(&c, 1); }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  std::ostream& out_;
  std::string buffer_;
};

template <class T>
void putText(OutputBuffer& out, const unsigned char* src) {
  T value;
  std::memcpy(&value, src, sizeof(T));
  char text[40];
  const auto r = std::to_chars(text, text + sizeof(text), value);
  out.put(text, static_cast<std::size_t>(r.ptr - text));
}

void putValueText(OutputBuffer& out, Type type, const unsigned char* src) {
  switch (type) {
    case Type::Int8:
      putText<std::int8_t>(out, src);
      break;
    case Type::UInt8:
      putText<std::uint8_t>(out, src);
      break;
    case Type::Int16:
      putText<std::int16_t>(out, src);
      break;
    case Type::UInt16:
      putText<std::uint16_t>(out, src);
      break;
    case Type::Int32:
      putText<std::int32_t>(out, src);
      break;
    case Type::UInt32:
      putText<std::uint32_t>(out, src);
      break;
    case Type::Float32:
      putText<float>(out, src);
      break;
    case Type::Float64:
      putText<double>(out, src);
      break;
  }
}

void putLengthText(OutputBuffer& out, std::size_t n) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof(text), n);
  out.put(text, static_cast<std::size_t>(r.ptr - text));
}

void putBinary(OutputBuffer& out, const unsigned char* src, std::size_t size, bool swap) {
  if (!swap) {
    out.put(reinterpret_cast<const char*>(src), size);
    return;
  }
  char b[8];
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>(src[size - 1 - i]);
  out.put(b, size);
}

void putLengthBinary(OutputBuffer& out, Type countType, std::size_t n, bool swap) {
  unsigned char b[8];
  switch (countType) {
    case Type::Int8: {
      const auto v = static_cast<std::int8_t>(n);
      std::memcpy(b, &v, 1);
      break;
    }
    case Type::UInt8: {
      const auto v = static_cast<std::uint8_t>(n);
      std::memcpy(b, &v, 1);
      break;
    }
    case Type::Int16: {
      const auto v = static_cast<std::int16_t>(n);
      std::memcpy(b, &v, 2);
      break;
    }
    case Type::UInt16: {
      const auto v = static_cast<std::uint16_t>(n);
      std::memcpy(b, &v, 2);
      break;
    }
    case Type::Int32: {
      const auto v = static_cast<std::int32_t>(n);
      std::memcpy(b, &v, 4);
      break;
    }
    default: {
      const auto v = static_cast<std::uint32_t>(n);
      std::memcpy(b, &v, 4);
      break;
    }
  }
  putBinary(out, b, typeSize(countType), swap);
}

// Binary rows of an element without lists, interleaved a block at a time; false when the
// element has a list.
bool writeFixedRows(OutputBuffer& out, const Element& e, bool swap) {
  std::size_t rowSize = 0;
  for (const Property& p : e.properties()) {
    if (p.isList) return false;
    rowSize += typeSize(p.type);
  }
  constexpr std::size_t kBlockRows = 4096;
  std::vector<unsigned char> block(kBlockRows * rowSize);
  for (std::size_t first = 0; first < e.count; first += kBlockRows) {
    const std::size_t n = std::min(kBlockRows, e.count - first);
    std::size_t offset = 0;
    for (const Property& p : e.properties()) {
      const std::size_t size = typeSize(p.type);
      const unsigned char* src = p.data.data() + first * size;
      unsigned char* dst = block.data() + offset;
      for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + r * rowSize, src + r * size, size);
      if (swap && size > 1) {
        for (std::size_t r = 0; r < n; ++r) swapBytes(dst + r * rowSize, size, 1);
      }
      offset += size;
    }
    out.put(reinterpret_cast<const char*>(block.data()), n * rowSize);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PLYData::PLYData() = default;

PLYData::PLYData(const std::string& filename, bool verbose) : source_(filename) {
  const std::string bytes = readFile(filename);
  parse(bytes, filename);
  if (verbose) {
    std::cout << "PLY \"" << filename << "\": " << formatName(inputFormat) << ", "
              << elements_.size() << " element(s)";
    for (const Element& e : elements_) std::cout << ", " << e.name << " " << e.count;
    std::cout << "\n";
  }
}

PLYData::PLYData(std::istream& in, const std::string& name_for_messages)
    : source_(name_for_messages) {
  const std::string bytes = readStream(in, name_for_messages);
  parse(bytes, name_for_messages);
}

void PLYData::parse(const std::string& bytes, const std::string& source) {
  HeaderParser headerParser(bytes, source);
  const Header header = headerParser.parse(elements_, comments, objInfoComments);
  inputFormat = header.format;
  checkDeclaredSizes(elements_, header.format, bytes.size() - header.dataStart, source);

  if (header.format == DataFormat::ASCII) {
    AsciiReader reader(bytes, header.dataStart, header.lines, source);
    for (Element& e : elements_) {
      std::vector<Property> columns = takeProperties(e);
      reader.read(e, columns);
      for (Property& p : columns) e.addRawProperty(std::move(p));
    }
    reader.finish();
  } else {
    BinaryReader reader(bytes, header.dataStart, needsSwap(header.format), source);
    for (Element& e : elements_) {
      std::vector<Property> columns = takeProperties(e);
      reader.read(e, columns);
      for (Property& p : columns) e.addRawProperty(std::move(p));
    }
    if (reader.position() != bytes.size()) {
      throw Error(source, std::to_string(bytes.size() - reader.position()) +
                              " bytes after the last element: the binary data do not match "
                              "the header");
    }
  }
}

std::vector<Property> PLYData::takeProperties(Element& element) {
  std::vector<Property> columns = element.properties();  // declared, still empty
  element = Element(element.name, element.count, element.source());
  return columns;
}

bool PLYData::hasElement(const std::string& name) const {
  for (const Element& e : elements_) {
    if (e.name == name) return true;
  }
  return false;
}

Element& PLYData::getElement(const std::string& name) {
  for (Element& e : elements_) {
    if (e.name == name) return e;
  }
  throw Error(source_, "no element '" + name + "'");
}

const Element& PLYData::getElement(const std::string& name) const {
  for (const Element& e : elements_) {
    if (e.name == name) return e;
  }
  throw Error(source_, "no element '" + name + "'");
}

std::vector<std::string> PLYData::getElementNames() const {
  std::vector<std::string> names;
  for (const Element& e : elements_) names.push_back(e.name);
  return names;
}

void PLYData::addElement(const std::string& name, std::size_t count) {
  if (!validWord(name)) {
    throw Error(source_, "invalid element name " + quote(name) + " (empty or with white space)");
  }
  if (hasElement(name)) throw Error(source_, "element '" + name + "' already exists");
  elements_.emplace_back(name, count, source_);
}

void PLYData::write(std::ostream& out, DataFormat format) const { writeTo(out, format, source_); }
void PLYData::write(std::ostream& out, DataFormat format, const std::string& name) const {
  writeTo(out, format, name);
}

void PLYData::writeTo(std::ostream& stream, DataFormat format, const std::string& target) const {
  validate(elements_, comments, objInfoComments, target);
  OutputBuffer out(stream);
  out.put("ply\nformat ");
  out.put(formatName(format), std::strlen(formatName(format)));
  out.put(" 1.0\n");
  for (const std::string& c : comments) out.put("comment " + c + "\n");
  for (const std::string& c : objInfoComments) out.put("obj_info " + c + "\n");
  for (const Element& e : elements_) {
    out.put("element " + e.name + " " + std::to_string(e.count) + "\n");
    for (const Property& p : e.properties()) {
      if (p.isList) {
        out.put(std::string("property list ") + typeName(p.countType) + " " + typeName(p.type) +
                " " + p.name + "\n");
      } else {
        out.put(std::string("property ") + typeName(p.type) + " " + p.name + "\n");
      }
    }
  }
  out.put("end_header\n");

  const bool swap = needsSwap(format);
  for (const Element& e : elements_) {
    const std::vector<Property>& props = e.properties();
    if (props.empty()) continue;
    if (format != DataFormat::ASCII && writeFixedRows(out, e, swap)) continue;
    for (std::size_t r = 0; r < e.count; ++r) {
      for (std::size_t k = 0; k < props.size(); ++k) {
        const Property& p = props[k];
        const std::size_t size = typeSize(p.type);
        if (format == DataFormat::ASCII) {
          if (k > 0) out.put(' ');
          if (!p.isList) {
            putValueText(out, p.type, p.data.data() + r * size);
            continue;
          }
          const std::size_t first = p.listStart[r], n = p.listStart[r + 1] - first;
          putLengthText(out, n);
          for (std::size_t i = 0; i < n; ++i) {
            out.put(' ');
            putValueText(out, p.type, p.data.data() + (first + i) * size);
          }
        } else {
          if (!p.isList) {
            putBinary(out, p.data.data() + r * size, size, swap);
            continue;
          }
          const std::size_t first = p.listStart[r], n = p.listStart[r + 1] - first;
          putLengthBinary(out, p.countType, n, swap);
          for (std::size_t i = 0; i < n; ++i) {
            putBinary(out, p.data.data() + (first + i) * size, size, swap);
          }
        }
      }
      if (format == DataFormat::ASCII) out.put('\n');
    }
  }
  out.flush();
  if (!stream) throw Error(target, "write error");
}

void PLYData::write(const std::string& filename, DataFormat format) const {
  validate(elements_, comments, objInfoComments, filename);
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      filename + ".tmp-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007) +
      "-" + std::to_string(counter++);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      const int err = errno;
      throw Error(filename, std::string("cannot create file: ") +
                                (err != 0 ? std::strerror(err) : "unknown error"));
    }
    try {
      writeTo(out, format, filename);
      out.close();
      if (!out) throw Error(filename, "write error (disk full?)");
    } catch (...) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, filename, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw Error(filename, "cannot replace the file: " + ec.message());
  }
}

}  // namespace plyio
