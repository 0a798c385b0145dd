// Reader: one pass over a PLY input in chunks: the bounded header, then binary or ascii rows
// gathered a block at a time into columns, into converted request blocks, or checked and dropped.
#include "plyio/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <system_error>

#include "plyio/convert.h"
#include "plyio/numbers.h"

namespace plyio {

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20;  // bytes read at a time
constexpr std::size_t kBlockRows = 2048;              // rows gathered before they are handed on

using detail::isBlank;
using detail::quote;
using detail::swapBytes;

inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool isDelimiter(char c) { return isBlank(c) || isLineEnd(c); }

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

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Integer value of a list length read as a signed 64-bit number.
std::int64_t readInteger(const unsigned char* p, Type type, bool swap) {
  unsigned char b[8];
  const std::size_t size = typeSize(type);
  std::memcpy(b, p, size);
  if (swap) swapBytes(b, size, 1);
  return detail::withType(type, [&](auto zero) -> std::int64_t {
    decltype(zero) v;
    std::memcpy(&v, b, sizeof(v));
    return static_cast<std::int64_t>(v);
  });
}

std::string errnoText(int err) { return err != 0 ? std::strerror(err) : "unknown error"; }

// ---------------------------------------------------------------------------------------------
// Inputs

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

class FileInput : public Input {
 public:
  FileInput(const std::string& filename, const Limits& limits) : source_(filename) {
    // Opened without blocking so that a FIFO with no writer cannot hang the open; reads block.
    fd_ = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw Error(filename, "cannot open file: " + errnoText(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int err = errno;
      ::close(fd_);
      throw Error(filename, "cannot read: " + errnoText(err));
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw Error(filename, "cannot read: is a directory");
    }
    if (S_ISFIFO(st.st_mode)) {
#ifdef F_SETPIPE_SZ
      ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kChunk));  // fewer, larger hand-overs
#endif
      waitForWriter(limits.fifoWaitMilliseconds);
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode)) size_ = static_cast<long long>(st.st_size);
  }
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t read(char* dst, std::size_t n) override {
    while (true) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a FIFO whose flags were not cleared
        struct pollfd p {
          fd_, POLLIN, 0
        };
        ::poll(&p, 1, -1);
        continue;
      }
      throw Error(source_, "read error: " + errnoText(errno));
    }
  }

 private:
  void waitForWriter(int milliseconds) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      int wait = -1;
      if (milliseconds >= 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        wait = static_cast<int>(std::max<long long>(0, milliseconds - spent));
      }
      const int r = ::poll(&p, 1, wait);
      if (r > 0) return;  // data, or a writer that came and went (end of the input)
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      ::close(fd_);
      fd_ = -1;
      throw Error(source_,
                  "is a FIFO and nothing was written to it within " +
                      (milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                : std::to_string(milliseconds) + " ms") +
                      " (no writer?)");
    }
  }

  int fd_ = -1;
  std::string source_;
};

class StreamInput : public Input {
 public:
  StreamInput(std::istream& in, const std::string& source) : in_(in), source_(source) {
    // The size of a seekable stream, so that declared counts can be checked before allocating.
    const std::istream::pos_type here = in_.tellg();
    if (here != std::istream::pos_type(-1) && in_.seekg(0, std::ios::end)) {
      const std::istream::pos_type end = in_.tellg();
      if (end != std::istream::pos_type(-1) && end >= here) {
        size_ = static_cast<long long>(end - here);
      }
    }
    in_.clear();
    if (here != std::istream::pos_type(-1)) in_.seekg(here);
  }

  std::size_t read(char* dst, std::size_t n) override {
    if (!in_.good()) {
      if (in_.bad()) throw Error(source_, "read error");
      return 0;
    }
    in_.read(dst, static_cast<std::streamsize>(n));
    if (in_.bad()) throw Error(source_, "read error");
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
  std::string source_;
};

// ---------------------------------------------------------------------------------------------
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

}  // namespace

// ---------------------------------------------------------------------------------------------

class Reader::Impl {
 public:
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

  // ---- header --------------------------------------------------------------------------------

  void readHeader() {
    std::string line;
    if (!headerLine(line) || trimmed(line) != "ply") {
      throw Error(source_, lineNumber_ == 0 ? "empty file, not a PLY file (no 'ply' line)"
                                            : "not a PLY file: the first line is not 'ply'");
    }
    bool haveFormat = false;
    while (true) {
      if (!headerLine(line)) {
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
        comments_.push_back(restOfLine(line, keyword.size()));
      } else if (keyword == "obj_info") {
        objInfo_.push_back(restOfLine(line, keyword.size()));
      } else if (keyword == "format") {
        if (haveFormat) fail("a second 'format' line");
        if (words.size() != 3) fail("the format line must be 'format <encoding> 1.0'");
        if (words[1] == "ascii") {
          format_ = DataFormat::ASCII;
        } else if (words[1] == "binary_little_endian") {
          format_ = DataFormat::Binary;
        } else if (words[1] == "binary_big_endian") {
          format_ = DataFormat::BinaryBigEndian;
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
        for (const Element& e : elements_) {
          if (e.name == words[1]) fail("element " + quote(words[1]) + " is declared twice");
        }
        elements_.emplace_back(words[1], parseCount(words[2]), source_);
      } else if (keyword == "property") {
        if (elements_.empty()) fail("'property' before any 'element' line");
        elements_.back().addRawProperty(parseProperty(words, elements_.back()));
      } else {
        fail("unknown header line " + quote(line));
      }
    }
    if (!haveFormat) throw Error(source_, "the header has no 'format' line");
    swap_ = detail::needsSwap(format_);
    line_ = lineNumber_ + 1;
  }

  // Next header line without its terminator ("\n", "\r\n" or a lone "\r"); false at the end of
  // the input (an unterminated last line still counts). At most maxHeaderBytes in all.
  bool headerLine(std::string& line) {
    std::size_t scanned = 0;  // bytes after pos_ known to hold no line end
    while (true) {
      std::size_t t = pos_ + scanned;
      while (t < end_ && !isLineEnd(buf_[t])) ++t;
      if (t < end_) {
        // A CR in the last byte read: the next byte decides whether it is a CRLF.
        if (buf_[t] == '\r' && !loneCr_ && t + 1 == end_ && !eof_) {
          scanned = t - pos_;
          fill(scanned + 2);
          continue;
        }
        const std::size_t length = t - pos_;
        std::size_t next = t + 1;
        if (buf_[t] == '\r' && !loneCr_ && next < end_ && buf_[next] == '\n') {
          ++next;
        } else if (lineNumber_ == 0 && buf_[t] == '\r') {
          // A header whose first line ends with a lone CR uses CR alone throughout; then the
          // byte after "end_header\r" is data even when it is a line feed.
          loneCr_ = true;
        }
        checkHeaderSize(next - pos_);
        line.assign(buf_.get() + pos_, length);
        headerBytes_ += next - pos_;
        pos_ = next;
        ++lineNumber_;
        return true;
      }
      if (eof_) {
        if (pos_ == end_) return false;
        checkHeaderSize(end_ - pos_);
        line.assign(buf_.get() + pos_, end_ - pos_);
        headerBytes_ += end_ - pos_;
        pos_ = end_;
        ++lineNumber_;
        return true;
      }
      scanned = available();
      checkHeaderSize(scanned + 1);
      fill(scanned + 1);
    }
  }

  void checkHeaderSize(std::size_t lineBytes) const {
    if (headerBytes_ + lineBytes <= limits_.maxHeaderBytes) return;
    if (lineNumber_ == 0) throw Error(source_, "not a PLY file: the first line is not 'ply'");
    throw Error(source_, "the header is longer than " + std::to_string(limits_.maxHeaderBytes) +
                             " bytes (no 'end_header' line within them, at header line " +
                             std::to_string(lineNumber_ + 1) + ")");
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

  // Refuses element counts that the data after the header cannot hold, before anything is
  // allocated: binary rows need their fixed bytes (a list at least its length), ascii values at
  // least one character and one separator each.
  void checkDeclaredSizes() const {
    const std::size_t available = static_cast<std::size_t>(dataBytes_);
    const bool ascii = format_ == DataFormat::ASCII;
    const std::size_t budget = ascii ? available + 1 : available;  // last line may lack '\n'
    std::size_t needed = 0;
    for (const Element& e : elements_) {
      std::size_t rowMin = 0;
      for (const Property& p : e.properties()) {
        rowMin += ascii ? 2 : typeSize(p.isList ? p.countType : p.type);
      }
      if (rowMin == 0 || e.count == 0) continue;
      if (e.count > (budget - needed) / rowMin) {
        throw Error(source_, "element '" + e.name + "' declares " + std::to_string(e.count) +
                                 " rows of at least " + std::to_string(rowMin) + " bytes each" +
                                 (ascii ? " (as text)" : "") + ", more than the " +
                                 std::to_string(available) + " bytes of data in the file");
      }
      needed += e.count * rowMin;
    }
  }

  // ---- buffer --------------------------------------------------------------------------------

  std::size_t available() const { return end_ - pos_; }

  void grow(std::size_t capacity) {
    if (capacity <= cap_) return;
    std::unique_ptr<char[]> bigger(new char[capacity]);
    std::memcpy(bigger.get(), buf_.get() + pos_, end_ - pos_);
    base_ += pos_;
    if (lastLineEnd_ != kNone) lastLineEnd_ = lastLineEnd_ >= pos_ ? lastLineEnd_ - pos_ : kNone;
    end_ -= pos_;
    pos_ = 0;
    buf_ = std::move(bigger);
    cap_ = capacity;
  }

  // Makes at least `want` bytes available from pos_ if the input has them: moves the unread
  // bytes to the front and reads into the free space. Returns whether `want` bytes are there.
  bool fill(std::size_t want) {
    if (available() >= want) return true;
    if (eof_) return false;
    if (want > cap_) grow(std::max(want, 2 * cap_));
    if (pos_ > 0 && cap_ - pos_ < std::max(want, cap_ / 2)) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      base_ += pos_;
      if (lastLineEnd_ != kNone) lastLineEnd_ = lastLineEnd_ >= pos_ ? lastLineEnd_ - pos_ : kNone;
      end_ -= pos_;
      pos_ = 0;
    }
    while (available() < want && !eof_) {
      const std::size_t got = input_->read(buf_.get() + end_, cap_ - end_);
      if (got == 0) {
        eof_ = true;
        break;
      }
      const std::size_t from = end_;
      end_ += got;
      // A CR that ended the bytes before may now be known to end a line.
      if (format_ == DataFormat::ASCII && pastHeader_)
        findLastLineEnd(from > pos_ ? from - 1 : from);
    }
    return available() >= want;
  }

  // Bytes of data consumed so far (after the header).
  std::uint64_t dataConsumed() const { return base_ + pos_ - headerBytes_; }

  // Skips n bytes of binary data; false when the input ends first.
  bool skipBytes(std::uint64_t n) {
    while (n > 0) {
      if (available() == 0 && !fill(1)) return false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, available()));
      pos_ += take;
      n -= take;
    }
    return true;
  }

  // ---- elements ------------------------------------------------------------------------------

  const Element* next() const {
    return nextIndex_ < elements_.size() ? &elements_[nextIndex_] : nullptr;
  }

  const Element& takeNext() {
    if (nextIndex_ >= elements_.size()) throw Error(source_, "no element left to read");
    if (broken_) throw Error(source_, "the reader stopped at an error; nothing more can be read");
    return elements_[nextIndex_++];
  }

  Element readElement() {
    const Element& decl = takeNext();
    Element out(decl.name, decl.count, source_);
    std::vector<Property> columns = decl.properties();
    std::vector<Sink> sinks(columns.size());
    const bool sized = dataBytes_ >= 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      Property& p = columns[k];
      Sink& s = sinks[k];
      s.decl = &decl.properties()[k];
      s.size = typeSize(p.type);
      s.store = &p;
      p.data.clear();
      if (p.isList) {
        p.listStart.assign(1, 0);
        if (sized) p.listStart.reserve(decl.count + 1);
      } else {
        s.gather = true;
        if (sized) p.data.reserve(decl.count * s.size);
      }
    }
    guarded([&] {
      readRows(decl, sinks, [&](std::size_t, std::size_t n) {
        for (Sink& s : sinks) {
          if (s.gather)
            s.store->data.insert(s.store->data.end(), s.raw.data(), s.raw.data() + n * s.size);
        }
      });
    });
    for (Property& p : columns) out.addRawProperty(std::move(p));
    return out;
  }

  void read(const std::vector<Request>& requests,
            const std::function<void(const Block&)>& consume) {
    if (nextIndex_ >= elements_.size()) throw Error(source_, "no element left to read");
    const Element& peek = elements_[nextIndex_];
    std::vector<Sink> sinks(peek.properties().size());
    for (std::size_t k = 0; k < sinks.size(); ++k) {
      sinks[k].decl = &peek.properties()[k];
      sinks[k].size = typeSize(sinks[k].decl->type);
    }
    std::vector<RequestState> states(requests.size());
    for (std::size_t r = 0; r < requests.size(); ++r) {
      std::size_t k = 0;
      while (k < sinks.size() && sinks[k].decl->name != requests[r].property) ++k;
      if (k == sinks.size()) {
        throw Error(source_,
                    "element '" + peek.name + "' has no property '" + requests[r].property + "'");
      }
      if (sinks[k].decl->isList) {
        throw Error(source_, "property '" + requests[r].property + "' of element '" + peek.name +
                                 "' is a list; it cannot be read as scalar values");
      }
      sinks[k].gather = true;
      states[r].sink = k;
      states[r].type = requests[r].type;
      states[r].out.resize(kBlockRows);
    }
    const Element& decl = takeNext();
    Block block;
    block.values.resize(requests.size());
    guarded([&] {
      readRows(decl, sinks, [&](std::size_t first, std::size_t n) {
        for (std::size_t r = 0; r < states.size(); ++r) {
          const Sink& sink = sinks[states[r].sink];
          if (sink.decl->type == states[r].type) {
            block.values[r] = sink.raw.data();  // already in the requested type
            continue;
          }
          convert(decl, sink, first, n, states[r]);
          block.values[r] = states[r].out.data();
        }
        block.firstRow = first;
        block.rows = n;
        consume(block);
      });
    });
    for (const RequestState& s : states) {
      if (s.failed) throw ConversionError(source_, s.problem);
    }
  }

  void skipElement() {
    const Element& decl = takeNext();
    std::vector<Sink> sinks(decl.properties().size());
    for (std::size_t k = 0; k < sinks.size(); ++k) {
      sinks[k].decl = &decl.properties()[k];
      sinks[k].size = typeSize(sinks[k].decl->type);
    }
    guarded([&] { readRows(decl, sinks, [](std::size_t, std::size_t) {}); });
  }

  void finish() {
    while (next() != nullptr) skipElement();
    if (finished_) return;
    if (broken_) throw Error(source_, "the reader stopped at an error; nothing more can be read");
    guarded([&] {
      if (format_ == DataFormat::ASCII) {
        skipBlankLines();
        if (available() > 0) {
          throw Error(source_,
                      "line " + std::to_string(line_) + ": unexpected data after the last element");
        }
        return;
      }
      std::uint64_t extra = 0;
      bool more = false;
      if (dataBytes_ >= 0) {
        const std::uint64_t total = static_cast<std::uint64_t>(dataBytes_);
        extra = total > dataConsumed() ? total - dataConsumed() : 0;
      } else {
        // Unknown size: count what follows, up to one chunk.
        while (fill(1)) {
          extra += available();
          pos_ = end_;
          if (extra > kChunk) {
            more = true;
            break;
          }
        }
      }
      if (extra > 0) {
        throw Error(source_, (more ? "more than " : "") + std::to_string(extra) +
                                 " bytes after the last element: the binary data do not match "
                                 "the header");
      }
    });
    finished_ = true;
  }

  // ---- rows ------------------------------------------------------------------------------------

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // Reads the element's rows; after each block of rows (at most kBlockRows) whose scalar values
  // are in the sinks' raw buffers, calls deliver(firstRow, rows).
  template <class Deliver>
  void readRows(const Element& e, std::vector<Sink>& sinks, Deliver&& deliver) {
    if (sinks.empty() || e.count == 0) return;  // rows without properties take no data
    for (Sink& s : sinks) {
      if (s.gather) s.raw.resize(kBlockRows * s.size);
    }
    if (format_ == DataFormat::ASCII) {
      readAsciiRows(e, sinks, deliver);
      return;
    }
    bool fixed = true;
    std::size_t rowSize = 0;
    for (const Sink& s : sinks) {
      if (s.decl->isList) fixed = false;
      rowSize += s.size;
    }
    if (fixed) {
      readFixedRows(e, sinks, rowSize, deliver);
    } else {
      readMixedRows(e, sinks, deliver);
    }
  }

  [[noreturn]] void binaryEnd(const Element& e, std::size_t row, const Property& p) const {
    throw Error(source_, "binary data end inside element '" + e.name + "' row " +
                             std::to_string(row) + " (of " + std::to_string(e.count) +
                             ") at property '" + p.name + "'");
  }

  template <class Deliver>
  void readFixedRows(const Element& e, std::vector<Sink>& sinks, std::size_t rowSize,
                     Deliver& deliver) {
    bool any = false;
    for (const Sink& s : sinks) any = any || s.gather;
    if (!any) {
      const std::uint64_t bytes = static_cast<std::uint64_t>(e.count) * rowSize;
      if (e.count > std::numeric_limits<std::uint64_t>::max() / rowSize || !skipBytes(bytes)) {
        throw Error(source_, "binary data end inside element '" + e.name + "' (" +
                                 std::to_string(e.count) + " rows of " + std::to_string(rowSize) +
                                 " bytes declared)");
      }
      return;
    }
    std::size_t row = 0;
    while (row < e.count) {
      if (available() < rowSize && !fill(rowSize)) {
        // Which property is cut: the first whose bytes are missing.
        std::size_t offset = 0;
        const Sink* cut = &sinks.front();
        for (const Sink& s : sinks) {
          cut = &s;
          if (offset + s.size > available()) break;
          offset += s.size;
        }
        binaryEnd(e, row, *cut->decl);
      }
      const std::size_t n = std::min({e.count - row, available() / rowSize, kBlockRows});
      const unsigned char* src = reinterpret_cast<const unsigned char*>(buf_.get() + pos_);
      std::size_t offset = 0;
      for (Sink& s : sinks) {
        if (s.gather) gatherColumn(src + offset, rowSize, s.size, n, s.raw.data());
        offset += s.size;
      }
      if (swap_) {
        for (Sink& s : sinks) {
          if (s.gather) swapBytes(s.raw.data(), s.size, n);
        }
      }
      pos_ += n * rowSize;
      deliver(row, n);
      row += n;
    }
  }

  static void gatherColumn(const unsigned char* in, std::size_t stride, std::size_t size,
                           std::size_t n, unsigned char* dst) {
    switch (size) {
      case 1:
        for (std::size_t r = 0; r < n; ++r) dst[r] = in[r * stride];
        break;
      case 2:
        for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 2 * r, in + r * stride, 2);
        break;
      case 4:
        for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 4 * r, in + r * stride, 4);
        break;
      default:
        for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 8 * r, in + r * stride, 8);
        break;
    }
  }

  template <class Deliver>
  void readMixedRows(const Element& e, std::vector<Sink>& sinks, Deliver& deliver) {
    std::size_t first = 0;
    for (std::size_t r = 0; r < e.count; ++r) {
      const std::size_t slot = r - first;
      for (Sink& s : sinks) {
        const Property& p = *s.decl;
        if (!p.isList) {
          if (available() < s.size && !fill(s.size)) binaryEnd(e, r, p);
          if (s.gather) std::memcpy(s.raw.data() + slot * s.size, buf_.get() + pos_, s.size);
          pos_ += s.size;
          continue;
        }
        const std::size_t countSize = typeSize(p.countType);
        if (available() < countSize && !fill(countSize)) binaryEnd(e, r, p);
        const std::int64_t n = readInteger(
            reinterpret_cast<const unsigned char*>(buf_.get() + pos_), p.countType, swap_);
        pos_ += countSize;
        if (n < 0) {
          throw Error(source_, "element '" + e.name + "' row " + std::to_string(r) +
                                   ": negative list length " + std::to_string(n) +
                                   " in property '" + p.name + "'");
        }
        const std::uint64_t items = static_cast<std::uint64_t>(n);
        if (dataBytes_ >= 0) {
          const std::uint64_t left = static_cast<std::uint64_t>(dataBytes_) - dataConsumed();
          if (items > left / s.size) {
            throw Error(source_, "element '" + e.name + "' row " + std::to_string(r) +
                                     ": list length " + std::to_string(items) + " of property '" +
                                     p.name + "' exceeds the " + std::to_string(left) +
                                     " bytes of data left");
          }
        }
        std::uint64_t bytes = items * s.size;
        while (bytes > 0) {
          if (available() == 0 && !fill(1)) {
            throw Error(source_, "element '" + e.name + "' row " + std::to_string(r) +
                                     ": list length " + std::to_string(items) + " of property '" +
                                     p.name + "' exceeds the data left (the input ends inside it)");
          }
          const std::size_t take =
              static_cast<std::size_t>(std::min<std::uint64_t>(bytes, available()));
          if (s.store) {
            const unsigned char* from = reinterpret_cast<const unsigned char*>(buf_.get() + pos_);
            s.store->data.insert(s.store->data.end(), from, from + take);
          }
          pos_ += take;
          bytes -= take;
        }
        if (s.store) {
          if (swap_) {
            swapBytes(s.store->data.data() + s.store->data.size() - items * s.size, s.size,
                      static_cast<std::size_t>(items));
          }
          s.store->listStart.push_back(s.store->listStart.back() + static_cast<std::size_t>(items));
        }
      }
      if (r + 1 - first == kBlockRows || r + 1 == e.count) {
        if (swap_) {
          for (Sink& s : sinks) {
            if (s.gather) swapBytes(s.raw.data(), s.size, r + 1 - first);
          }
        }
        deliver(first, r + 1 - first);
        first = r + 1;
      }
    }
  }

  // ---- ascii rows ------------------------------------------------------------------------------

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Remembers the last line end in buf_[from, end_) (a CR in the last byte does not count before
  // the end of the input: its LF may follow).
  void findLastLineEnd(std::size_t from) {
    pastHeader_ = true;
    std::size_t t = end_;
    while (t > from) {
      --t;
      if (isLineEnd(buf_[t])) {
        if (buf_[t] == '\r' && t + 1 == end_ && !eof_) continue;
        lastLineEnd_ = t;
        return;
      }
    }
  }

  // Makes sure that the line starting at pos_ is whole in the buffer (or ends the input).
  void ensureLine() {
    while (!eof_ && (lastLineEnd_ == kNone || lastLineEnd_ < pos_)) {
      if (available() > limits_.maxLineBytes) lineTooLong();
      fill(available() + 1);
    }
    if (eof_ && (lastLineEnd_ == kNone || lastLineEnd_ < pos_) &&
        available() > limits_.maxLineBytes) {
      lineTooLong();  // the last line, without a line end
    }
  }

  [[noreturn]] void lineTooLong() const {
    throw Error(source_, "line " + std::to_string(line_) + " is longer than the limit of " +
                             std::to_string(limits_.maxLineBytes) + " bytes");
  }

  void skipSpacesInBuffer() {
    while (pos_ < end_ && isBlank(buf_[pos_])) ++pos_;
  }

  // Consumes the line end at pos_ ("\n", "\r\n" or a lone "\r").
  void endLine() {
    if (pos_ >= end_) return;
    if (buf_[pos_] == '\r') {
      ++pos_;
      if (pos_ == end_) fill(1);
      if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
    } else {
      ++pos_;
    }
    ++line_;
  }

  // Skips blank space and empty lines; stops at the first other byte or at the end.
  void skipBlankLines() {
    while (true) {
      skipSpacesInBuffer();
      if (pos_ == end_) {
        if (!fill(1)) return;
        continue;
      }
      if (!isLineEnd(buf_[pos_])) return;
      endLine();
    }
  }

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

  [[noreturn]] void failRow(const Row& row, const std::string& problem) const {
    throw Error(source_, "line " + std::to_string(line_) + " (element '" + row.element->name +
                             "' row " + std::to_string(row.row) + "): " + problem);
  }

  [[noreturn]] void failValue(const Token& t, const Row& row, const Property& p,
                              const std::string& what) const {
    failRow(row, "property '" + p.name + "': " + quote(t.text()) + " " + what);
  }

  // The start of the next token on the line, or an error when the line has no more.
  const char* tokenStart(const char*& p, const char* end, const Row& row, const Property& prop) {
    while (p != end && isBlank(*p)) ++p;
    if (p == end || isLineEnd(*p)) {
      failRow(row, "too few values on the line (" + std::to_string(row.values) +
                       " read, property '" + prop.name + "' is missing)");
    }
    return p;
  }

  static Token wholeToken(const char* b, const char* end) {
    const char* e = b;
    while (e != end && !isDelimiter(*e)) ++e;
    return Token{b, e};
  }

  static bool endsToken(const char* q, const char* end) { return q == end || isDelimiter(*q); }

  // Integer text, accepting a leading '+' and integral decimals such as "3.0".
  static bool parseInteger(const Token& t, std::int64_t& value, bool& outOfRange) {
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
  void storeIntegerSlow(const Token& t, unsigned char* dst, const Row& row,
                        const Property& p) const {
    std::int64_t v;
    bool outOfRange;
    if (!parseInteger(t, v, outOfRange)) {
      failValue(t, row, p,
                outOfRange ? std::string("is out of range of ") + typeName(p.type)
                           : std::string("is not an integer (type ") + typeName(p.type) + ")");
    }
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      failValue(t, row, p, std::string("is out of range of ") + typeName(p.type));
    }
    const T value = static_cast<T>(v);
    std::memcpy(dst, &value, sizeof(T));
  }

  // A float or double at s that ends the token: the fast path, else std::from_chars; false for
  // anything else (the caller then looks at the whole token).
  template <class T>
  static bool takeNumber(const char* s, const char* end, unsigned char* dst, const char*& p) {
    T value;
    const char* q;
    if (!detail::fastParse(s, end, value, q) || !endsToken(q, end)) {
      const auto r = std::from_chars(s, end, value);
      if (r.ec != std::errc() || !endsToken(r.ptr, end)) return false;
      q = r.ptr;
    }
    std::memcpy(dst, &value, sizeof(T));
    p = q;
    return true;
  }

  // A plain decimal at p taken by the exact path (which also checks that it ends the token);
  // false leaves everything else to parseValue.
  template <class T>
  static bool takeExact(const char*& p, const char* end, unsigned char* dst) {
    T value;
    const char* q;
    if (!detail::exactParse(p, end, value, q)) return false;
    std::memcpy(dst, &value, sizeof(T));
    p = q;
    return true;
  }

  // Parses the token at p (after blanks) as a value of the property's type into dst; p moves past
  // the token. The common case is one from_chars call over the buffer; anything unusual is
  // handled on the isolated token with the exact rules of the format.
  void parseValue(const char*& p, const char* end, Type type, unsigned char* dst, const Row& row,
                  const Property& prop) {
    const char* b = tokenStart(p, end, row, prop);
    const char* s = (*b == '+') ? b + 1 : b;
    switch (type) {
      case Type::Float32: {
        if (takeNumber<float>(s, end, dst, p)) return;
        const Token t = wholeToken(b, end);
        p = t.end;
        double d;
        bool overflow;
        if (!parseDouble(t, d, overflow)) failValue(t, row, prop, "is not a number");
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

  std::size_t parseListLength(const char*& p, const char* end, const Property& prop, const Row& row,
                              bool& fits) {
    const char* b = tokenStart(p, end, row, prop);
    const Token t = wholeToken(b, end);
    p = t.end;
    std::int64_t n;
    bool outOfRange;
    if (!parseInteger(t, n, outOfRange)) failValue(t, row, prop, "is not a valid list length");
    if (n < 0) failValue(t, row, prop, "is a negative list length");
    std::int64_t lo, hi;
    switch (prop.countType) {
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
      failValue(t, row, prop,
                std::string("is out of range of the list length type ") + typeName(prop.countType));
    }
    // Each item takes at least one character and a separator: a length beyond what is left of
    // the file is refused at once (when the size is known).
    if (dataBytes_ >= 0) {
      const std::uint64_t at = base_ + static_cast<std::uint64_t>(p - buf_.get());
      const std::uint64_t total = headerBytes_ + static_cast<std::uint64_t>(dataBytes_);
      const std::uint64_t left = total > at ? total - at : 0;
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
      fits = static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(lineEnd - p) / 2 + 1;
    }
    return static_cast<std::size_t>(n);
  }

  template <class Deliver>
  void readAsciiRows(const Element& e, std::vector<Sink>& sinks, Deliver& deliver) {
    unsigned char scratch[8];
    std::size_t first = 0;
    for (std::size_t r = 0; r < e.count; ++r) {
      skipBlankLines();
      if (available() == 0) {
        throw Error(source_, "ascii data end at row " + std::to_string(r) + " of element '" +
                                 e.name + "' (" + std::to_string(e.count) + " rows declared)");
      }
      ensureLine();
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
          s.store->data.resize(old + n * s.size);
          items = s.store->data.data() + old;
        }
        for (std::size_t i = 0; i < n; ++i) {
          parseValue(p, end, prop.type, items ? items + i * s.size : scratch, row, prop);
          ++row.values;
        }
        if (s.store) {
          if (!fits) throw Error(source_, "internal error: a list longer than its line was read");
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
      if (r + 1 - first == kBlockRows || r + 1 == e.count) {
        deliver(first, r + 1 - first);
        first = r + 1;
      }
    }
  }

  // ---- conversion of request blocks --------------------------------------------------------

  void convert(const Element& e, const Sink& s, std::size_t first, std::size_t n,
               RequestState& st) {
    const Property& p = *s.decl;
    detail::withType(st.type, [&](auto tzero) {
      using T = decltype(tzero);
      T* out = reinterpret_cast<T*>(st.out.data());
      detail::withType(p.type, [&](auto szero) {
        using S = decltype(szero);
        const unsigned char* src = s.raw.data();
        if constexpr (std::is_same_v<S, T>) {
          std::memcpy(out, src, n * sizeof(T));
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            S v;
            std::memcpy(&v, src + i * sizeof(S), sizeof(S));
            if (!detail::convertValue(v, out[i])) {
              out[i] = T();
              if (!st.failed) {
                st.failed = true;
                st.problem = detail::conversionProblem<S, T>(e.name, p.name, first + i, v, p.type);
              }
            }
          }
        }
      });
    });
  }

  // ---- state -------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------

Reader::Reader(const std::string& filename, const Limits& limits)
    : impl_(new Impl(std::unique_ptr<Input>(new FileInput(filename, limits)), filename, limits)) {}

Reader::Reader(std::istream& in, const std::string& name_for_messages, const Limits& limits)
    : impl_(new Impl(std::unique_ptr<Input>(new StreamInput(in, name_for_messages)),
                     name_for_messages, limits)) {}

Reader::~Reader() = default;

const std::string& Reader::source() const { return impl_->source_; }
DataFormat Reader::format() const { return impl_->format_; }
const std::vector<std::string>& Reader::comments() const { return impl_->comments_; }
const std::vector<std::string>& Reader::objInfoComments() const { return impl_->objInfo_; }
const std::deque<Element>& Reader::elements() const { return impl_->elements_; }
std::size_t Reader::headerBytes() const { return impl_->headerBytes_; }
long long Reader::dataBytes() const { return impl_->dataBytes_; }
const Element* Reader::next() const { return impl_->next(); }

const Element* Reader::findElement(const std::string& name) const {
  for (const Element& e : impl_->elements_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Element Reader::readElement() { return impl_->readElement(); }

void Reader::read(const std::vector<Request>& requests,
                  const std::function<void(const Block&)>& consume) {
  impl_->read(requests, consume);
}

void Reader::skipElement() { impl_->skipElement(); }
void Reader::finish() { impl_->finish(); }

}  // namespace plyio
