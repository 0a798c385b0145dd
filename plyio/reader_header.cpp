// Reader: the header, read line by line within its byte limit and checked as it goes.
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "plyio/reader_impl.h"

namespace plyio {

using detail::isBlank;
using detail::isLineEnd;
using detail::quote;

namespace {

// Runs of blanks count as one separator and leave no empty words, so a line of blanks gives an
// empty vector, which readHeader() skips.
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

}  // namespace

void Reader::Impl::readHeader() {
  std::string line;
  if (!headerLine(line) || trimmed(line) != "ply") {
    // lineNumber_ is still 0 only when headerLine() found no bytes at all.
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
      // headerLine() has already moved pos_ past this line's end, so the data start at pos_.
      break;
    } else if (keyword == "comment") {
      // Taken from the line and not from words, which would lose the spacing inside the text.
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
      // A property belongs to the latest element line, so the order of the header lines carries
      // meaning.
      elements_.back().addRawProperty(parseProperty(words, elements_.back()));
    } else {
      fail("unknown header line " + quote(line));
    }
  }
  if (!haveFormat) throw Error(source_, "the header has no 'format' line");
  swap_ = detail::needsSwap(format_);
  // Data lines are numbered on from the header, so that ascii errors give line numbers of the
  // whole file.
  line_ = lineNumber_ + 1;
}

bool Reader::Impl::headerLine(std::string& line) {
  std::size_t scanned = 0;  // bytes after pos_ known to hold no line end
  while (true) {
    // Worked out again on each pass, because fill() may move the unread bytes and change pos_. The
    // offset in scanned stays valid and spares a second search of the same bytes.
    std::size_t t = pos_ + scanned;
    while (t < end_ && !isLineEnd(buf_[t])) ++t;
    if (t < end_) {
      // A CR in the last byte read: the next byte decides whether it is a CRLF.
      if (buf_[t] == '\r' && !loneCr_ && t + 1 == end_ && !eof_) {
        scanned = t - pos_;
        // Asks for the text, the CR and one byte more: for "ply\r" scanned is 3 and 5 bytes are
        // wanted. If the input ends there instead, the CR is taken as the line end on the next
        // pass.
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
      // The terminator counts towards the limit too, and the check comes before the line is
      // copied.
      checkHeaderSize(next - pos_);
      line.assign(buf_.get() + pos_, length);
      // headerBytes_ is also the offset at which the data begin; dataConsumed() and the list
      // length checks depend on it.
      headerBytes_ += next - pos_;
      pos_ = next;
      ++lineNumber_;
      return true;
    }
    if (eof_) {
      // No bytes left means no line; otherwise the rest of the input is returned as a last line
      // without an end.
      if (pos_ == end_) return false;
      checkHeaderSize(end_ - pos_);
      line.assign(buf_.get() + pos_, end_ - pos_);
      headerBytes_ += end_ - pos_;
      pos_ = end_;
      ++lineNumber_;
      return true;
    }
    scanned = available();
    // Counts the byte about to be requested, so a line without an end stops at the limit. The
    // constructor makes the buffer at least maxHeaderBytes + 2 long, which leaves room for that.
    checkHeaderSize(scanned + 1);
    fill(scanned + 1);
  }
}

void Reader::Impl::checkHeaderSize(std::size_t lineBytes) const {
  if (headerBytes_ + lineBytes <= limits_.maxHeaderBytes) return;
  // If the limit is hit within the first line, the input is reported as not being PLY, since no
  // 'ply' line was found.
  if (lineNumber_ == 0) throw Error(source_, "not a PLY file: the first line is not 'ply'");
  throw Error(source_, "the header is longer than " + std::to_string(limits_.maxHeaderBytes) +
                           " bytes (no 'end_header' line within them, at header line " +
                           std::to_string(lineNumber_ + 1) + ")");
}

void Reader::Impl::fail(const std::string& problem) const {
  // headerLine() has already counted the line being examined, so no 1 is added here, unlike in
  // checkHeaderSize().
  throw Error(source_, "header line " + std::to_string(lineNumber_) + ": " + problem);
}

std::size_t Reader::Impl::parseCount(const std::string& word) const {
  std::uint64_t value = 0;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  if (first != last && *first == '+') ++first;
  // from_chars rejects a minus sign for an unsigned type; testing for it first gives a clearer
  // message than "not a number".
  if (first != last && *first == '-') fail("negative element count " + quote(word));
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range)
    fail("element count " + quote(word) + " is too large");
  // The count must fill the word, so "12x" and "12.0" are both refused.
  if (result.ec != std::errc() || result.ptr != last) {
    fail("element count " + quote(word) + " is not a number");
  }
  // Matters only where size_t is narrower than 64 bits.
  if (value > std::numeric_limits<std::size_t>::max())
    fail("element count " + quote(word) + " is too large");
  return static_cast<std::size_t>(value);
}

Type Reader::Impl::parseType(const std::string& word) const {
  Type type;
  if (!parseTypeName(word, type)) fail("unknown property type " + quote(word));
  return type;
}

Property Reader::Impl::parseProperty(const std::vector<std::string>& words,
                                     const Element& element) const {
  Property p;
  // The second word alone selects the list form, so the word count is checked before words[2] to
  // words[4] are used.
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
  // Names must be unique within one element; another element may use the same name.
  if (element.hasProperty(p.name)) {
    fail("property " + quote(p.name) + " is declared twice in element " + quote(element.name));
  }
  return p;
}

void Reader::Impl::checkDeclaredSizes() const {
  // Needs a known data size: the constructor calls this only when dataBytes_ is not negative, as
  // -1 would become a huge number here.
  const std::size_t available = static_cast<std::size_t>(dataBytes_);
  const bool ascii = format_ == DataFormat::ASCII;
  const std::size_t budget = ascii ? available + 1 : available;  // last line may lack '\n'
  std::size_t needed = 0;
  for (const Element& e : elements_) {
    std::size_t rowMin = 0;
    for (const Property& p : e.properties()) {
      // A list counts only its length, because it may be empty.
      rowMin += ascii ? 2 : typeSize(p.isList ? p.countType : p.type);
    }
    // Also keeps the division below from dividing by zero for an element without properties.
    if (rowMin == 0 || e.count == 0) continue;
    // needed never exceeds budget, so the subtraction cannot wrap, and dividing avoids an
    // overflowing product. Two ascii values per row need 4 bytes: 11 bytes of data give a budget
    // of 12, so 3 rows pass and 4 are refused.
    if (e.count > (budget - needed) / rowMin) {
      throw Error(source_, "element '" + e.name + "' declares " + std::to_string(e.count) +
                               " rows of at least " + std::to_string(rowMin) + " bytes each" +
                               (ascii ? " (as text)" : "") + ", more than the " +
                               std::to_string(available) + " bytes of data in the file");
    }
    needed += e.count * rowMin;
  }
}

}  // namespace plyio
