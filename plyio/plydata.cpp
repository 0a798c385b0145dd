// PLYData: a whole PLY file read through Reader, and writing one.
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

#include "plyio/convert.h"

namespace plyio {

namespace {

using detail::isBlank;
using detail::needsSwap;
using detail::quote;
using detail::swapBytes;

// ---------------------------------------------------------------------------------------------
// Writing

bool validWord(const std::string& s) {
  // The header is split at white space, so a name that is empty or holds a blank or line break
  // could not be read back as one token.
  if (s.empty()) return false;
  for (char c : s) {
    if (isBlank(c) || c == '\n' || c == '\r') return false;
  }
  return true;
}

// Everything that could make the output malformed is checked here, before a byte is written. The
// row writers index the columns by e.count without further tests, so they depend on these checks.
void validate(const std::deque<Element>& elements, const std::vector<std::string>& comments,
              const std::vector<std::string>& objInfo, const std::string& target) {
  for (const auto* list : {&comments, &objInfo}) {
    for (const std::string& c : *list) {
      // A line break would end the comment early and leave its rest as a header line of its own.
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
      // listStart holds one more entry than there are rows: {0, 3, 7} describes two lists, of 3
      // and 4 items. An empty listStart counts as zero rows, which also keeps the subtraction from
      // wrapping.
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
        // The largest length the count type can store. putLengthBinary narrows the length with a
        // plain cast, so a list of 300 items with a UInt8 length has to be refused here; it would
        // otherwise be written as 44. The last branch is UInt32, since other types were rejected
        // just above.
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

// Gathers small writes into large ones for the stream, which it holds by reference and which must
// outlive it. The destructor does not flush, so the owner has to call flush() after the last put;
// when an exception unwinds, the bytes still held are dropped.
class OutputBuffer {
 public:
  // The 128 spare bytes let a short put carry the buffer past kSize without a reallocation, as the
  // flush comes only after the append.
  explicit OutputBuffer(std::ostream& out) : out_(out) { buffer_.reserve(kSize + 128); }
  ~OutputBuffer() = default;

  void put(const char* data, std::size_t n) {
    buffer_.append(data, n);
    if (buffer_.size() >= kSize) flush();
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void put(char c) { put(&c, 1); }
  // Stream errors are not examined here. They stay set in the stream's state, where writeTo looks
  // once at the end.
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  std::ostream& out_;
  std::string buffer_;
};

// to_chars ignores the locale and gives the shortest text that parses back to the same
// floating-point value. It also prints the 8-bit types as numbers, where a stream would print
// characters. The 40 characters hold the longest double, so the result code needs no test.
template <class T>
void putText(OutputBuffer& out, const unsigned char* src) {
  T value;
  // Columns are plain bytes, so the value is copied out and not read through a cast pointer.
  std::memcpy(&value, src, sizeof(T));
  char text[40];
  const auto r = std::to_chars(text, text + sizeof(text), value);
  out.put(text, static_cast<std::size_t>(r.ptr - text));
}

// Turns the run-time type into the C++ type that putText needs; src must point at a whole value of
// that type in native byte order.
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

// Writes one value of at most 8 bytes, reversed when the file's byte order differs from the
// machine's: 00 00 80 3F goes out as 3F 80 00 00. The source column stays as it is.
void putBinary(OutputBuffer& out, const unsigned char* src, std::size_t size, bool swap) {
  if (!swap) {
    out.put(reinterpret_cast<const char*>(src), size);
    return;
  }
  char b[8];
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>(src[size - 1 - i]);
  out.put(b, size);
}

// Stores the length in its declared width and native order, then leaves any swap to putBinary. The
// narrowing casts lose nothing because validate has compared each length with the type's maximum.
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
    // Only UInt32 gets here from writeTo, as validate refuses a list whose length type is not an
    // integer.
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
  // The list test finishes before any output, so after a false return the caller can write the
  // same element value by value without duplicating rows.
  std::size_t rowSize = 0;
  for (const Property& p : e.properties()) {
    if (p.isList) return false;
    rowSize += typeSize(p.type);
  }
  constexpr std::size_t kBlockRows = 4096;
  std::vector<unsigned char> block(kBlockRows * rowSize);
  // The last block may be short: 10000 rows go out as 4096, 4096 and 1808. An element with no rows
  // writes nothing and still returns true.
  for (std::size_t first = 0; first < e.count; first += kBlockRows) {
    const std::size_t n = std::min(kBlockRows, e.count - first);
    std::size_t offset = 0;
    for (const Property& p : e.properties()) {
      const std::size_t size = typeSize(p.type);
      const unsigned char* src = p.data.data() + first * size;
      // Each column fills its own slot in every row. With two floats and one byte per row, rowSize
      // is 9 and the byte column has offset 8, so its value for row 2 lands at 2 * 9 + 8 = 26.
      unsigned char* dst = block.data() + offset;
      for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + r * rowSize, src + r * size, size);
      if (swap && size > 1) {
        // The swap is done in the block, so the element's own data keep their native order. Values
        // of one column lie rowSize apart here, hence one call per value.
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

// The delegated constructor does all the parsing, so the summary appears only for a file that was
// read without error.
PLYData::PLYData(const std::string& filename, bool verbose) : PLYData(filename, Limits()) {
  if (verbose) {
    std::cout << "PLY \"" << filename << "\": " << formatName(inputFormat) << ", "
              << elements_.size() << " element(s)";
    for (const Element& e : elements_) std::cout << ", " << e.name << " " << e.count;
    std::cout << "\n";
  }
}

PLYData::PLYData(const std::string& filename, const Limits& limits) : source_(filename) {
  Reader reader(filename, limits);
  readAll(reader);
}

PLYData::PLYData(std::istream& in, const std::string& name_for_messages, const Limits& limits)
    : source_(name_for_messages) {
  Reader reader(in, name_for_messages, limits);
  readAll(reader);
}

// Shared by the constructors that read. An exception from any step leaves the constructor, so no
// half-filled PLYData can be seen by a caller.
void PLYData::readAll(Reader& reader) {
  comments = reader.comments();
  objInfoComments = reader.objInfoComments();
  inputFormat = reader.format();
  while (reader.next() != nullptr) elements_.push_back(reader.readElement());
  // All elements are taken by now, so this call only checks what follows the last one.
  reader.finish();
}

bool PLYData::hasElement(const std::string& name) const {
  for (const Element& e : elements_) {
    if (e.name == name) return true;
  }
  return false;
}

// The reference points into elements_, so changes made through it are what a later write puts out.
// With equal names the first element wins.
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
  // Lookups go by name and stop at the first match, so a second element of the same name could not
  // be reached through getElement.
  if (hasElement(name)) throw Error(source_, "element '" + name + "' already exists");
  elements_.emplace_back(name, count, source_);
}

void PLYData::write(std::ostream& out, DataFormat format) const { writeTo(out, format, source_); }
void PLYData::write(std::ostream& out, DataFormat format, const std::string& name) const {
  writeTo(out, format, name);
}

// Writes the header, then the rows element by element in the order of the header, which is the
// only thing that tells a reader where each value belongs. Validation comes first, so refused data
// leave the stream untouched.
void PLYData::writeTo(std::ostream& stream, DataFormat format, const std::string& target) const {
  validate(elements_, comments, objInfoComments, target);
  OutputBuffer out(stream);
  out.put("ply\nformat ");
  out.put(formatName(format), std::strlen(formatName(format)));
  out.put(" 1.0\n");
  // Comments and obj_info lines are kept in separate lists, so their order relative to each other
  // is not preserved: all comments come first.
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
    // Such an element appears in the header only; no row is written for it, not even an empty
    // ascii line.
    if (props.empty()) continue;
    // Binary elements made of scalars alone take the block path. A false return has written
    // nothing, and the loop below then handles the element.
    if (format != DataFormat::ASCII && writeFixedRows(out, e, swap)) continue;
    for (std::size_t r = 0; r < e.count; ++r) {
      for (std::size_t k = 0; k < props.size(); ++k) {
        const Property& p = props[k];
        const std::size_t size = typeSize(p.type);
        if (format == DataFormat::ASCII) {
          // The separator goes before each property but the first, so a line has no trailing
          // blank. List items below are always preceded by one, as the length comes before them.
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
          // With listStart {0, 3, 7}, row 1 has first = 3 and n = 4, so items 3 to 6 of the flat
          // data array follow the length. An empty list writes its length alone.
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
  // The buffer does not flush itself, and the stream can report a failure only once it has been
  // given the last bytes. Its error state is sticky, so this single test covers the earlier writes
  // too.
  out.flush();
  if (!stream) throw Error(target, "write error");
}

void PLYData::write(const std::string& filename, DataFormat format) const {
  // writeTo validates again, but doing it here first means that invalid data never cause a
  // temporary file to be created.
  validate(elements_, comments, objInfoComments, filename);
  static std::atomic<unsigned> counter{0};
  // The temporary file shares the target's directory, because a rename across file systems would
  // fail. The atomic counter keeps names apart when threads of one process write at the same clock
  // tick.
  const std::string temp =
      filename + ".tmp-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007) +
      "-" + std::to_string(counter++);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      // errno is saved before the message is built, since later library calls may change it.
      const int err = errno;
      throw Error(filename, std::string("cannot create file: ") +
                                (err != 0 ? std::strerror(err) : "unknown error"));
    }
    try {
      writeTo(out, format, filename);
      // Closing pushes out what the stream still buffers, so a full disk may show up only here. It
      // has to happen before the rename, while the target still has its old content.
      out.close();
      if (!out) throw Error(filename, "write error (disk full?)");
    } catch (...) {
      // The file is closed before removal, as some platforms refuse to delete an open one. The
      // error_code overload keeps a failed removal from replacing the exception being rethrown.
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw;
    }
  }
  std::error_code ec;
  // The inner block has ended, so the stream is closed by now. If the rename fails, the temporary
  // file is removed and the error reported.
  std::filesystem::rename(temp, filename, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw Error(filename, "cannot replace the file: " + ec.message());
  }
}

}  // namespace plyio
