// Internal to plyio: Reader's implementation (plyio/reader.h), shared by the files that make it:
// reader.cpp (the buffer, the elements, the conversion of request blocks), reader_header.cpp
// (the header), reader_binary.cpp and reader_ascii.cpp (the rows of the two encodings) and
// reader_input.cpp (files, FIFOs and streams as byte sources).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plyio/convert.h"
#include "plyio/reader.h"

namespace plyio {

namespace detail {

constexpr std::size_t kChunk = std::size_t(1) << 20;  // bytes read at a time

inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool isDelimiter(char c) { return isBlank(c) || isLineEnd(c); }

// A source of bytes.
class Input {
 public:
  virtual ~Input() = default;
  // Up to n bytes; 0 only at the end of the input. Throws Error on a read error.
  virtual std::size_t read(char* dst, std::size_t n) = 0;
  // Total size in bytes when known, else -1.
  long long size() const { return size_; }

 protected:
  long long size_ = -1;
};

// The file (a FIFO waited for up to limits.fifoWaitMilliseconds; a directory refused).
std::unique_ptr<Input> fileInput(const std::string& filename, const Limits& limits);
// The stream; `source` names it in messages.
std::unique_ptr<Input> streamInput(std::istream& in, const std::string& source);

}  // namespace detail

class Reader::Impl {
 public:
  using Input = detail::Input;
  static constexpr std::size_t kChunk = detail::kChunk;
  static constexpr std::size_t kBlockRows = 2048;  // rows gathered before they are handed on

  // One declared property during the reading of an element.
  struct Sink {
    const Property* decl = nullptr;
    std::size_t size = 0;            // bytes of one value (one item of a list)
    Property* store = nullptr;       // keep every value here
    bool gather = false;             // scalar values wanted in `raw` (stored or requested)
    std::vector<unsigned char> raw;  // kBlockRows values of the declared type, native order
  };

  struct RequestState {
    std::size_t sink = 0;  // index of the property's sink
    Type type = Type::Float32;
    std::vector<double> out;  // kBlockRows converted values (double storage fits every type)
    bool failed = false;
    std::string problem;
  };

  Impl(std::unique_ptr<Input> input, const std::string& source, const Limits& limits)
      : input_(std::move(input)), source_(source), limits_(limits) {
    cap_ = std::max(kChunk, limits_.maxHeaderBytes + 2);
    buf_.reset(new char[cap_]);
    readHeader();
    if (input_->size() >= 0) {
      const long long left = input_->size() - static_cast<long long>(headerBytes_);
      dataBytes_ = left < 0 ? 0 : left;
    }
    if (dataBytes_ >= 0) checkDeclaredSizes();
    // The bytes after the header may already hold lines.
    if (format_ == DataFormat::ASCII) findLastLineEnd(pos_);
  }

  const std::string& source() const { return source_; }

  // ---- header (reader_header.cpp) ---------------------------------------------------------------

  void readHeader();

  // Next header line without its terminator ("\n", "\r\n" or a lone "\r"); false at the end of
  // the input (an unterminated last line still counts). At most maxHeaderBytes in all.
  bool headerLine(std::string& line);

  void checkHeaderSize(std::size_t lineBytes) const;

  [[noreturn]] void fail(const std::string& problem) const;

  std::size_t parseCount(const std::string& word) const;

  Type parseType(const std::string& word) const;

  Property parseProperty(const std::vector<std::string>& words, const Element& element) const;

  // Refuses element counts that the data after the header cannot hold, before anything is
  // allocated: binary rows need their fixed bytes (a list at least its length), ascii values at
  // least one character and one separator each.
  void checkDeclaredSizes() const;

  // ---- buffer (reader.cpp) ----------------------------------------------------------------------

  std::size_t available() const { return end_ - pos_; }

  void grow(std::size_t capacity);

  // Makes at least `want` bytes available from pos_ if the input has them: moves the unread
  // bytes to the front and reads into the free space. Returns whether `want` bytes are there.
  bool fill(std::size_t want);

  // Bytes of data consumed so far (after the header).
  std::uint64_t dataConsumed() const { return base_ + pos_ - headerBytes_; }

  // Skips n bytes of binary data; false when the input ends first.
  bool skipBytes(std::uint64_t n);

  // ---- elements (reader.cpp) --------------------------------------------------------------------

  const Element* next() const;

  const Element& takeNext();

  Element readElement();

  void read(const std::vector<Request>& requests, const std::function<void(const Block&)>& consume);

  void skipElement();

  void finish();

  // ---- rows (reader_binary.cpp) -----------------------------------------------------------------

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  using Deliver = std::function<void(std::size_t firstRow, std::size_t rows)>;

  // Reads the element's rows; after each block of rows (at most kBlockRows) whose scalar values
  // are in the sinks' raw buffers, calls deliver(firstRow, rows).
  void readRows(const Element& e, std::vector<Sink>& sinks, const Deliver& deliver);

  [[noreturn]] void binaryEnd(const Element& e, std::size_t row, const Property& p) const;

  void readFixedRows(const Element& e, std::vector<Sink>& sinks, std::size_t rowSize,
                     const Deliver& deliver);

  static void gatherColumn(const unsigned char* in, std::size_t stride, std::size_t size,
                           std::size_t n, unsigned char* dst);

  void readMixedRows(const Element& e, std::vector<Sink>& sinks, const Deliver& deliver);

  // ---- ascii rows (reader_ascii.cpp) ------------------------------------------------------------

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Remembers the last line end in buf_[from, end_) (a CR in the last byte does not count before
  // the end of the input: its LF may follow).
  void findLastLineEnd(std::size_t from);

  // Makes sure that the line starting at pos_ is whole in the buffer (or ends the input).
  void ensureLine();

  [[noreturn]] void lineTooLong() const;

  void skipSpacesInBuffer();

  // Consumes the line end at pos_ ("\n", "\r\n" or a lone "\r").
  void endLine();

  // Skips blank space and empty lines; stops at the first other byte or at the end.
  void skipBlankLines();

  struct Token {
    const char* begin;
    const char* end;
    std::string text() const { return std::string(begin, end); }
  };

  struct Row {
    const Element* element;
    std::size_t row;
    std::size_t values;
  };

  [[noreturn]] void failRow(const Row& row, const std::string& problem) const;

  [[noreturn]] void failValue(const Token& t, const Row& row, const Property& p,
                              const std::string& what) const;

  // The start of the next token on the line, or an error when the line has no more.
  const char* tokenStart(const char*& p, const char* end, const Row& row, const Property& prop);

  static Token wholeToken(const char* b, const char* end);

  static bool endsToken(const char* q, const char* end) {
    return q == end || detail::isDelimiter(*q);
  }

  // Integer text, accepting a leading '+' and integral decimals such as "3.0".
  static bool parseInteger(const Token& t, std::int64_t& value, bool& outOfRange);

  // Decimal text; overflow is reported separately (value then +-inf), underflow rounds toward
  // zero as strtod does.
  static bool parseDouble(const Token& t, double& value, bool& overflow);

  template <class T>
  void storeIntegerSlow(const Token& t, unsigned char* dst, const Row& row,
                        const Property& p) const;

  // A float or double at s that ends the token: the fast path, else std::from_chars; false for
  // anything else (the caller then looks at the whole token).
  template <class T>
  static bool takeNumber(const char* s, const char* end, unsigned char* dst, const char*& p);

  // A plain decimal at p taken by the exact path (which also checks that it ends the token);
  // false leaves everything else to parseValue.
  template <class T>
  static bool takeExact(const char*& p, const char* end, unsigned char* dst);

  // Parses the token at p (after blanks) as a value of the property's type into dst; p moves past
  // the token. The common case is one from_chars call over the buffer; anything unusual is
  // handled on the isolated token with the exact rules of the format.
  void parseValue(const char*& p, const char* end, Type type, unsigned char* dst, const Row& row,
                  const Property& prop);

  std::size_t parseListLength(const char*& p, const char* end, const Property& prop, const Row& row,
                              bool& fits);

  void readAsciiRows(const Element& e, std::vector<Sink>& sinks, const Deliver& deliver);

  // ---- conversion of request blocks (reader.cpp) ------------------------------------------------

  void convert(const Element& e, const Sink& s, std::size_t first, std::size_t n, RequestState& st);

  // ---- state ------------------------------------------------------------------------------------

  std::unique_ptr<Input> input_;
  std::string source_;
  Limits limits_;

  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, pos_ = 0, end_ = 0;
  std::uint64_t base_ = 0;  // input offset of buf_[0]
  bool eof_ = false;

  // header
  DataFormat format_ = DataFormat::ASCII;
  std::vector<std::string> comments_, objInfo_;
  std::deque<Element> elements_;
  std::size_t headerBytes_ = 0;
  std::size_t lineNumber_ = 0;  // header lines read
  bool loneCr_ = false;
  long long dataBytes_ = -1;
  bool swap_ = false;

  // data
  std::size_t nextIndex_ = 0;
  std::size_t line_ = 0;             // ascii: number of the current line
  std::size_t lastLineEnd_ = kNone;  // ascii: last line end in the buffer
  bool pastHeader_ = false;
  bool broken_ = false;
  bool finished_ = false;

  friend class Reader;
};

}  // namespace plyio
