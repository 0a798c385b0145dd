/*
 * Converts single values to and from text and a fixed binary form, and guards the reading of
 * counted data. The scalar overloads share write_raw and read_raw, which hand the value to the le
 * functions; a string goes out as its length followed by its bytes. Reading a string runs through
 * read_block, which has check_count compare the announced length with what remaining_bytes
 * reports. A refused count ends in fail_read or fail_count, which mark the stream failed before
 * they throw.
 */
#include "Stuff/IO.h"
#include "Stuff/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace orla {
namespace IO {

static_assert(sizeof(int) == 4 && sizeof(unsigned int) == 4 && sizeof(float) == 4 &&
                  sizeof(double) == 8,
              "the binary forms assume 32-bit int and float, 64-bit double");
static_assert(sizeof(TypeID) == 4, "TypeID is stored as a 32-bit int");

// Text
// ---------------------------------------------------------------------------------------------

std::string to_string(int value) { return std::to_string(value); }
std::string to_string(unsigned int value) { return std::to_string(value); }
std::string to_string(float value) { return std::to_string(value); }  // "%f"
std::string to_string(double value) { return std::to_string(value); }
std::string to_string(const std::string& value) { return value; }
std::string to_string(unsigned char value) {
  return std::to_string(static_cast<unsigned int>(value));
}

// std::stoi takes the leading number and ignores what follows, so "12abc" gives 12. Text without a
// number, or a number outside int, throws before value is assigned.
void from_string(int& value, const std::string& text) { value = std::stoi(text, nullptr, 10); }
void from_string(unsigned int& value, const std::string& text) {
  // The 64-bit parse accepts the upper half of the unsigned range; the cast then keeps the low 32
  // bits, so "4294967297" gives 1.
  value = static_cast<unsigned int>(std::stoll(text, nullptr, 10));
}
void from_string(float& value, const std::string& text) { value = std::stof(text); }
void from_string(double& value, const std::string& text) { value = std::stod(text); }
void from_string(std::string& value, const std::string& text) { value = text; }

// Binary
// -------------------------------------------------------------------------------------------

namespace {

template <typename T>
std::ostream& write_raw(std::ostream& os, const T& value) {
  return le::write(os, value);
}

template <typename T>
std::istream& read_raw(std::istream& is, T& value) {
  le::read(is, value);
  return is;
}

}  // namespace

std::ostream& write_value(std::ostream& os, int value) { return write_raw(os, value); }
std::ostream& write_value(std::ostream& os, unsigned int value) { return write_raw(os, value); }
std::ostream& write_value(std::ostream& os, float value) { return write_raw(os, value); }
std::ostream& write_value(std::ostream& os, double value) { return write_raw(os, value); }
std::ostream& write_value(std::ostream& os, bool value) {
  const unsigned char byte = value ? 1 : 0;
  return write_raw(os, byte);
}
std::ostream& write_value(std::ostream& os, TypeID value) {
  return write_raw(os, static_cast<std::int32_t>(value));
}
std::ostream& write_value(std::ostream& os, const std::string& value) {
  // "abc" takes 7 bytes: 4 for the length and 3 for the text.
  write_value(os, static_cast<int>(value.size()));
  os.write(value.data(), static_cast<std::streamsize>(value.size()));
  return os;
}

std::istream& read_value(std::istream& is, int& value) { return read_raw(is, value); }
std::istream& read_value(std::istream& is, unsigned int& value) { return read_raw(is, value); }
std::istream& read_value(std::istream& is, float& value) { return read_raw(is, value); }
std::istream& read_value(std::istream& is, double& value) { return read_raw(is, value); }
std::istream& read_value(std::istream& is, bool& value) {
  // Preset from value so that a read that gets no byte leaves the flag as it was. Any nonzero
  // byte, such as 7, reads as true.
  unsigned char byte = value ? 1 : 0;
  read_raw(is, byte);
  value = byte != 0;
  return is;
}
std::istream& read_value(std::istream& is, TypeID& value) {
  std::int32_t id = static_cast<std::int32_t>(value);
  read_raw(is, id);
  value = static_cast<TypeID>(id);
  return is;
}
std::istream& read_value(std::istream& is, std::string& value) {
  // A length that cannot be read stays at -1, which check_count rejects as negative. value is
  // assigned only after read_block has returned, so a throw leaves the old text in place.
  int length = -1;
  read_value(is, length);
  std::vector<char> bytes;
  read_block(is, bytes, length, "orla::IO::read_value(std::string)");
  value.assign(bytes.begin(), bytes.end());
  return is;
}

// Bounded reads
// ------------------------------------------------------------------------------------

std::streamoff remaining_bytes(std::istream& is) {
  if (!is.good()) return is.eof() ? 0 : -1;
  // The seeks go to the buffer directly, because seekg on the stream would clear its eofbit.
  std::streambuf* buf = is.rdbuf();
  if (!buf) return -1;
  const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(std::streamoff(-1))) return -1;
  const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // Seeks back before end is tested, so the read position is restored even when the end could not
  // be found.
  const std::streampos back = buf->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(std::streamoff(-1)) || back != here) {
    if (back != here) is.setstate(std::ios_base::badbit);  // cannot happen on a seekable stream
    return -1;
  }
  return std::max<std::streamoff>(0, std::streamoff(end) - std::streamoff(here));
}

void fail_read(std::istream& is, const std::string& message) {
  try {
    // setstate records the bit before it throws, so swallowing its exception does not lose the
    // failed state.
    is.setstate(std::ios_base::failbit);
  } catch (...) {  // the stream's own exception mask: report ours instead
  }
  throw std::runtime_error(message);
}

void fail_count(std::istream& is, const std::string& message) {
  try {
    is.setstate(std::ios_base::failbit);
  } catch (...) {
  }
  throw std::length_error(message);
}

void check_count(std::istream& is, std::int64_t count, std::int64_t min_bytes_each,
                 const char* what) {
  if (count < 0)
    fail_count(is, std::string(what) + ": negative count " + std::to_string(count) +
                       " (the count is missing or corrupt)");
  if (count == 0 || min_bytes_each <= 0) return;
  const std::streamoff remaining = remaining_bytes(is);
  if (remaining < 0) return;  // unknown: the reader reads in bounded chunks
  // Divides rather than multiplies so that a huge count cannot overflow the test. With 10 bytes
  // left and 4 per element, 10 / 4 gives 2: a count of 2 passes, 3 is refused.
  if (count > static_cast<std::int64_t>(remaining) / min_bytes_each)
    fail_read(is, std::string(what) + ": count " + std::to_string(count) + " needs at least " +
                      std::to_string(count * min_bytes_each) + " bytes but the stream holds only " +
                      std::to_string(remaining));
}

}  // namespace IO
}  // namespace orla
