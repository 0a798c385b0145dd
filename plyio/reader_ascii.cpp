// Reader: the rows of ascii data, line by line within the line limit, each value parsed with the
// exact rules of the format (plyio/numbers.h for the fast paths).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "plyio/numbers.h"
#include "plyio/reader_impl.h"

namespace plyio {

using detail::isBlank;
using detail::isDelimiter;
using detail::isLineEnd;
using detail::quote;

// Scans backwards from end_, so the cost is the length of the unfinished tail, not of the whole
// buffer. When there is no line end in the range, lastLineEnd_ keeps its old value; ensureLine()
// treats a value before pos_ the same as kNone.
void Reader::Impl::findLastLineEnd(std::size_t from) {
  pastHeader_ = true;
  std::size_t t = end_;
  while (t > from) {
    --t;
    if (isLineEnd(buf_[t])) {
      // A CR in the last byte is passed over while input remains, and the search goes on to an
      // earlier line end. Counting it would let ensureLine() accept a line whose LF has not been
      // read yet.
      if (buf_[t] == '\r' && t + 1 == end_ && !eof_) continue;
      lastLineEnd_ = t;
      return;
    }
  }
}

void Reader::Impl::ensureLine() {
  // One line end at or after pos_ is enough: the current line then ends there or earlier. The loop
  // stops only when lastLineEnd_ or eof_ changes, so both must be kept up to date as bytes arrive.
  while (!eof_ && (lastLineEnd_ == kNone || lastLineEnd_ < pos_)) {
    // Checked before more is read, so that a line without an end cannot make the buffer grow far
    // past the limit.
    if (available() > limits_.maxLineBytes) lineTooLong();
    fill(available() + 1);
  }
  // The loop can stop because of eof_ right after a read, before the bytes just added were
  // measured.
  if (eof_ && (lastLineEnd_ == kNone || lastLineEnd_ < pos_) &&
      available() > limits_.maxLineBytes) {
    lineTooLong();  // the last line, without a line end
  }
}

void Reader::Impl::lineTooLong() const {
  throw Error(source_, "line " + std::to_string(line_) + " is longer than the limit of " +
                           std::to_string(limits_.maxLineBytes) + " bytes");
}

void Reader::Impl::skipSpacesInBuffer() {
  while (pos_ < end_ && isBlank(buf_[pos_])) ++pos_;
}

void Reader::Impl::endLine() {
  // At the end of the input there is no line end to consume, and line_ stays on the last line.
  if (pos_ >= end_) return;
  if (buf_[pos_] == '\r') {
    ++pos_;
    // The CR was the last byte in the buffer. Without this read, an LF that follows would later
    // count as an empty line of its own and every later line number would be one too high. The
    // read may move the buffer, so pointers into it do not survive this call.
    if (pos_ == end_) fill(1);
    if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
  } else {
    ++pos_;
  }
  ++line_;
}

void Reader::Impl::skipBlankLines() {
  while (true) {
    skipSpacesInBuffer();
    if (pos_ == end_) {
      // A run of blanks may go on past the buffered bytes, so the skipping resumes after a
      // successful read.
      if (!fill(1)) return;
      continue;
    }
    if (!isLineEnd(buf_[pos_])) return;
    endLine();
  }
}

// line_ still names the row's own line here, since readAsciiRows() calls endLine() only after the
// whole row is parsed.
void Reader::Impl::failRow(const Row& row, const std::string& problem) const {
  throw Error(source_, "line " + std::to_string(line_) + " (element '" + row.element->name +
                           "' row " + std::to_string(row.row) + "): " + problem);
}

void Reader::Impl::failValue(const Token& t, const Row& row, const Property& p,
                             const std::string& what) const {
  failRow(row, "property '" + p.name + "': " + quote(t.text()) + " " + what);
}

const char* Reader::Impl::tokenStart(const char*& p, const char* end, const Row& row,
                                     const Property& prop) {
  while (p != end && isBlank(*p)) ++p;
  // A line end stops the search, so a row cannot continue on the next line. row.values counts what
  // was read before this token, list lengths and list items included.
  if (p == end || isLineEnd(*p)) {
    failRow(row, "too few values on the line (" + std::to_string(row.values) + " read, property '" +
                     prop.name + "' is missing)");
  }
  return p;
}

Reader::Impl::Token Reader::Impl::wholeToken(const char* b, const char* end) {
  const char* e = b;
  while (e != end && !isDelimiter(*e)) ++e;
  return Token{b, e};
}

bool Reader::Impl::parseInteger(const Token& t, std::int64_t& value, bool& outOfRange) {
  outOfRange = false;
  const char* b = t.begin;
  // std::from_chars does not accept a leading '+', so it is stepped over first.
  if (b != t.end && *b == '+') ++b;
  auto r = std::from_chars(b, t.end, value);
  // The number must fill the token: for "3.0" from_chars stops at the '.', and the text goes on to
  // the decimal path below.
  if (r.ec == std::errc() && r.ptr == t.end) return true;
  if (r.ec == std::errc::result_out_of_range) {
    outOfRange = true;
    return false;
  }
  double d;
  bool overflow;
  // Integral decimals are accepted through a double: "3.0" gives 3 and "1e3" gives 1000, while
  // "3.5" fails at the trunc test with outOfRange still false.
  if (!parseDouble(t, d, overflow)) return false;
  if (overflow) {
    outOfRange = true;
    return false;
  }
  if (d != std::trunc(d)) return false;
  // The bounds lie just inside the 64-bit range (2^63 is about 9.223e18), so the cast below is
  // always defined. An infinity passes the trunc test and is caught here.
  if (!(d >= -9.2e18 && d <= 9.2e18)) {
    outOfRange = true;
    return false;
  }
  value = static_cast<std::int64_t>(d);
  return true;
}

bool Reader::Impl::parseDouble(const Token& t, double& value, bool& overflow) {
  overflow = false;
  const char* b = t.begin;
  if (b != t.end && *b == '+') ++b;
  auto r = std::from_chars(b, t.end, value);
  if (r.ptr != t.end) return false;
  // from_chars reports overflow and underflow alike and leaves value unset. strtod tells them
  // apart: "1e999" gives infinity and sets overflow, "1e-999" gives a result at or near zero and
  // counts as a number. The copy supplies the terminating null that strtod needs.
  if (r.ec == std::errc::result_out_of_range) {
    const std::string text(b, t.end);
    value = std::strtod(text.c_str(), nullptr);
    overflow = std::isinf(value);
    return true;
  }
  // An empty token, such as a lone '+', gets past the pointer test above and is refused by this
  // error code.
  return r.ec == std::errc();
}

template <class T>
void Reader::Impl::storeIntegerSlow(const Token& t, unsigned char* dst, const Row& row,
                                    const Property& p) const {
  std::int64_t v;
  bool outOfRange;
  if (!parseInteger(t, v, outOfRange)) {
    failValue(t, row, p,
              outOfRange ? std::string("is out of range of ") + typeName(p.type)
                         : std::string("is not an integer (type ") + typeName(p.type) + ")");
  }
  // parseInteger() checks only the 64-bit range; the declared type is narrower. "300" for an
  // unsigned 8-bit type parses as 300 and fails here against 255.
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    failValue(t, row, p, std::string("is out of range of ") + typeName(p.type));
  }
  const T value = static_cast<T>(v);
  std::memcpy(dst, &value, sizeof(T));
}

template <class T>
bool Reader::Impl::takeNumber(const char* s, const char* end, unsigned char* dst, const char*& p) {
  T value;
  const char* q;
  // A fast parse that stops inside the token is no result either; from_chars then starts again
  // from s.
  if (!detail::fastParse(s, end, value, q) || !endsToken(q, end)) {
    const auto r = std::from_chars(s, end, value);
    // p and dst are untouched on failure, so the caller can still isolate the same token.
    if (r.ec != std::errc() || !endsToken(r.ptr, end)) return false;
    q = r.ptr;
  }
  std::memcpy(dst, &value, sizeof(T));
  p = q;
  return true;
}

template <class T>
bool Reader::Impl::takeExact(const char*& p, const char* end, unsigned char* dst) {
  T value;
  const char* q;
  // On false p stays at the token, which lets readAsciiRows() hand the same position to
  // parseValue().
  if (!detail::exactParse(p, end, value, q)) return false;
  std::memcpy(dst, &value, sizeof(T));
  p = q;
  return true;
}

void Reader::Impl::parseValue(const char*& p, const char* end, Type type, unsigned char* dst,
                              const Row& row, const Property& prop) {
  const char* b = tokenStart(p, end, row, prop);
  // s skips the '+' for from_chars, while b keeps the full token for the slow path and its
  // messages.
  const char* s = (*b == '+') ? b + 1 : b;
  switch (type) {
    case Type::Float32: {
      if (takeNumber<float>(s, end, dst, p)) return;
      const Token t = wholeToken(b, end);
      p = t.end;
      double d;
      bool overflow;
      if (!parseDouble(t, d, overflow)) failValue(t, row, prop, "is not a number");
      // The slow path works in double, so both ends of the float range arrive here. "1e-60" is a
      // valid double and becomes zero in the cast below; "1e39" is a valid double too, but exceeds
      // the largest float and is refused.
      if (overflow || std::fabs(d) > std::numeric_limits<float>::max()) {
        failValue(t, row, prop, "is out of range of float");
      }
      const float value = static_cast<float>(d);
      std::memcpy(dst, &value, sizeof(float));
      return;
    }
    case Type::Float64: {
      if (takeNumber<double>(s, end, dst, p)) return;
      double value;
      const Token t = wholeToken(b, end);
      p = t.end;
      bool overflow;
      if (!parseDouble(t, value, overflow)) failValue(t, row, prop, "is not a number");
      if (overflow) failValue(t, row, prop, "is out of range of double");
      std::memcpy(dst, &value, sizeof(double));
      return;
    }
    default:
      detail::withType(type, [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_integral_v<T>) {
          std::int64_t v;
          auto r = std::from_chars(s, end, v);
          // Anything but a plain integer within T's range falls through to storeIntegerSlow(),
          // which either accepts it ("3.0") or reports why not.
          if (r.ec == std::errc() && endsToken(r.ptr, end) &&
              v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
              v <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            const T value = static_cast<T>(v);
            std::memcpy(dst, &value, sizeof(T));
            p = r.ptr;
            return;
          }
          const Token t = wholeToken(b, end);
          p = t.end;
          storeIntegerSlow<T>(t, dst, row, prop);
        }
      });
      return;
  }
}

std::size_t Reader::Impl::parseListLength(const char*& p, const char* end, const Property& prop,
                                          const Row& row, bool& fits) {
  const char* b = tokenStart(p, end, row, prop);
  const Token t = wholeToken(b, end);
  p = t.end;
  std::int64_t n;
  bool outOfRange;
  if (!parseInteger(t, n, outOfRange)) failValue(t, row, prop, "is not a valid list length");
  // The sign is tested before the casts to unsigned below, where a negative length would turn into
  // a huge one.
  if (n < 0) failValue(t, row, prop, "is a negative list length");
  // the largest value of the (integral) length type; n is not negative here
  std::int64_t hi = 0;
  detail::withType(prop.countType, [&](auto zero) {
    using T = decltype(zero);
    if constexpr (std::is_integral_v<T>)
      hi = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  });
  if (n > hi) {
    failValue(t, row, prop,
              std::string("is out of range of the list length type ") + typeName(prop.countType));
  }
  // Each item takes at least one character and a separator: a length beyond what is left of
  // the file is refused at once (when the size is known).
  if (dataBytes_ >= 0) {
    const std::uint64_t at = base_ + static_cast<std::uint64_t>(p - buf_.get());
    const std::uint64_t total = headerBytes_ + static_cast<std::uint64_t>(dataBytes_);
    // Clamped to zero, because an unsigned difference would wrap if reading has gone past the size
    // taken at the start.
    const std::uint64_t left = total > at ? total - at : 0;
    // n items take at least 2n bytes with their separators, and the extra 1 is slack. With 10
    // bytes left a length of 6 passes and 7 is refused.
    if (static_cast<std::uint64_t>(n) > left / 2 + 1) {
      failValue(t, row, prop, "is a list length larger than the data left in the file");
    }
  }
  // Storage is taken for the items only when they can be on the rest of the line; otherwise
  // the row ends in "too few values" before anything is stored.
  fits = true;
  if (n > 16) {
    const char* lineEnd = p;
    while (lineEnd != end && !isLineEnd(*lineEnd)) ++lineEnd;
    // For the line "100 1 2 3" six characters follow the length, so the bound is 4 and fits
    // becomes false. Lists of up to 16 items skip this scan, as storage for them is small.
    fits = static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(lineEnd - p) / 2 + 1;
  }
  return static_cast<std::size_t>(n);
}

void Reader::Impl::readAsciiRows(const Element& e, std::vector<Sink>& sinks,
                                 const Deliver& deliver) {
  // Takes values nobody asked for; they are still parsed, so a malformed one is reported all the
  // same.
  unsigned char scratch[8];
  std::size_t first = 0;
  for (std::size_t r = 0; r < e.count; ++r) {
    skipBlankLines();
    if (available() == 0) {
      throw Error(source_, "ascii data end at row " + std::to_string(r) + " of element '" + e.name +
                               "' (" + std::to_string(e.count) + " rows declared)");
    }
    ensureLine();
    // These pointers are taken only after skipBlankLines() and ensureLine(), since both may read
    // and move the buffer. Nothing in the row reads input before endLine().
    const char* p = buf_.get() + pos_;
    const char* end = buf_.get() + end_;
    Row row{&e, r, 0};
    const std::size_t slot = r - first;
    for (Sink& s : sinks) {
      const Property& prop = *s.decl;
      if (!prop.isList) {
        unsigned char* dst = s.gather ? s.raw.data() + slot * s.size : scratch;
        while (p != end && isBlank(*p)) ++p;
        const bool taken = (prop.type == Type::Float32 && takeExact<float>(p, end, dst)) ||
                           (prop.type == Type::Float64 && takeExact<double>(p, end, dst));
        if (!taken) parseValue(p, end, prop.type, dst, row, prop);
        ++row.values;
        continue;
      }
      bool fits;
      const std::size_t n = parseListLength(p, end, prop, row, fits);
      ++row.values;
      unsigned char* items = nullptr;
      if (s.store && fits) {
        const std::size_t old = s.store->data.size();
        // The store grows once for the whole list, so items stays valid while its values are
        // parsed.
        s.store->data.resize(old + n * s.size);
        items = s.store->data.data() + old;
      }
      for (std::size_t i = 0; i < n; ++i) {
        parseValue(p, end, prop.type, items ? items + i * s.size : scratch, row, prop);
        ++row.values;
      }
      if (s.store) {
        // Not reached by a list that failed the fits test: its line runs out of tokens first and
        // tokenStart() throws.
        if (!fits) throw Error(source_, "internal error: a list longer than its line was read");
        // listStart holds running item offsets and must already have a first entry: from 0, lists
        // of 3 and 4 items give 0, 3, 7.
        s.store->listStart.push_back(s.store->listStart.back() + n);
      }
    }
    while (p != end && isBlank(*p)) ++p;
    if (p != end && !isLineEnd(*p)) {
      failRow(row, "more values on the line than the header declares (" +
                       std::to_string(row.values) + " expected)");
    }
    // The same bound whether or not the line came in one read.
    if (static_cast<std::size_t>(p - (buf_.get() + pos_)) > limits_.maxLineBytes) lineTooLong();
    pos_ = static_cast<std::size_t>(p - buf_.get());
    endLine();
    // A block goes out when full or at the last row: 5000 rows are delivered as 2048, 2048 and
    // 904.
    if (r + 1 - first == kBlockRows || r + 1 == e.count) {
      deliver(first, r + 1 - first);
      first = r + 1;
    }
  }
}

}  // namespace plyio
