// Reader: one pass over a PLY input in chunks: the bounded header, then binary or ascii rows
// gathered a block at a time into columns, into converted request blocks, or checked and dropped.
// This file holds the input buffer, the elements and the conversion of request blocks; see
// plyio/reader_impl.h for the others.
#include "plyio/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "plyio/reader_impl.h"

namespace plyio {

// Moves the unread bytes, pos_ to end_, to the front of a larger buffer. Offsets are relative to
// the buffer, so each is shifted by the old pos_, while base_ + pos_ keeps its value: base_ 1000
// with pos_ 100 becomes base_ 1100 with pos_ 0.
void Reader::Impl::grow(std::size_t capacity) {
  if (capacity <= cap_) return;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), buf_.get() + pos_, end_ - pos_);
  base_ += pos_;
  // A line end that lies before the unread bytes is gone after the move, so it becomes kNone
  // instead of wrapping below zero.
  if (lastLineEnd_ != kNone) lastLineEnd_ = lastLineEnd_ >= pos_ ? lastLineEnd_ - pos_ : kNone;
  end_ -= pos_;
  pos_ = 0;
  buf_ = std::move(bigger);
  cap_ = capacity;
}

// Makes at least `want` unread bytes available, and returns false when the input ends first; the
// bytes that did arrive stay readable. The buffer may be moved or replaced, so pointers into it do
// not survive a call.
bool Reader::Impl::fill(std::size_t want) {
  if (available() >= want) return true;
  if (eof_) return false;
  // Growing to at least double keeps the total copying proportional to the data when ever longer
  // pieces are asked for.
  if (want > cap_) grow(std::max(want, 2 * cap_));
  // Bytes are moved forward only when the room from pos_ on is too small for the request or under
  // half the buffer. With cap_ 1000, pos_ 600 and want 10, the 400 left are below 500, so they
  // move. Afterwards the room is at least `want`.
  if (pos_ > 0 && cap_ - pos_ < std::max(want, cap_ / 2)) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    base_ += pos_;
    if (lastLineEnd_ != kNone) lastLineEnd_ = lastLineEnd_ >= pos_ ? lastLineEnd_ - pos_ : kNone;
    end_ -= pos_;
    pos_ = 0;
  }
  while (available() < want && !eof_) {
    // Asks for all the free room, not just the missing part; a pipe may return less, hence the
    // loop. The room cannot be zero here, so a result of 0 means the end of the input.
    const std::size_t got = input_->read(buf_.get() + end_, cap_ - end_);
    if (got == 0) {
      eof_ = true;
      break;
    }
    const std::size_t from = end_;
    end_ += got;
    // A CR that ended the bytes before may now be known to end a line.
    if (format_ == DataFormat::ASCII && pastHeader_) findLastLineEnd(from > pos_ ? from - 1 : from);
  }
  return available() >= want;
}

// Consumes n bytes through the buffer, however large n is. On false the input ended early and what
// it still had is already consumed.
bool Reader::Impl::skipBytes(std::uint64_t n) {
  while (n > 0) {
    if (available() == 0 && !fill(1)) return false;
    // The minimum is taken in 64 bits, so the cast cannot cut off a large n.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, available()));
    pos_ += take;
    n -= take;
  }
  return true;
}

const Element* Reader::Impl::next() const {
  return nextIndex_ < elements_.size() ? &elements_[nextIndex_] : nullptr;
}

const Element& Reader::Impl::takeNext() {
  if (nextIndex_ >= elements_.size()) throw Error(source_, "no element left to read");
  if (broken_) throw Error(source_, "the reader stopped at an error; nothing more can be read");
  // The index advances before any row is read, so next() already names the following element while
  // this one is in progress.
  return elements_[nextIndex_++];
}

// Builds the columns from a copy of the declared properties, while the sinks keep pointing at the
// declaration.
Element Reader::Impl::readElement() {
  const Element& decl = takeNext();
  Element out(decl.name, decl.count, source_);
  std::vector<Property> columns = decl.properties();
  std::vector<Sink> sinks(columns.size());
  // Space is reserved only when the input's size is known. Otherwise a declared count has nothing
  // to back it, and the columns grow with the rows that arrive.
  const bool sized = dataBytes_ >= 0;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    Property& p = columns[k];
    Sink& s = sinks[k];
    s.decl = &decl.properties()[k];
    s.size = typeSize(p.type);
    // This pointer goes into `columns`, which therefore must not change size until the rows are
    // read.
    s.store = &p;
    p.data.clear();
    if (p.isList) {
      // The leading 0 is the start of the first list, so that row r spans listStart[r] to
      // listStart[r + 1].
      p.listStart.assign(1, 0);
      if (sized) p.listStart.reserve(decl.count + 1);
    } else {
      s.gather = true;
      if (sized) p.data.reserve(decl.count * s.size);
    }
  }
  guarded([&] {
    // Called once per block of n rows; appends each scalar column's raw values. Lists are not
    // gathered and are passed over here.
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

void Reader::Impl::read(const std::vector<Request>& requests,
                        const std::function<void(const Block&)>& consume) {
  // Requests are checked against the next element without taking it, so a wrong name or a list
  // property leaves the reader where it was and the caller may try again.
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
    // Two requests may name the same property, say as Float32 and as Float64. They share one sink
    // and are converted separately.
    sinks[k].gather = true;
    states[r].sink = k;
    states[r].type = requests[r].type;
    // Sized once for a full block and reused, so the pointers handed to `consume` must not be kept
    // after it returns.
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
  // Thrown outside guarded, when all rows have been read. Until then `consume` has received T() in
  // place of each value that failed, so a caller should not rely on its results before read()
  // returns.
  for (const RequestState& s : states) {
    if (s.failed) throw ConversionError(source_, s.problem);
  }
}

void Reader::Impl::skipElement() {
  const Element& decl = takeNext();
  // With neither gather nor store set, no column is kept, yet the rows still pass through
  // readRows.
  std::vector<Sink> sinks(decl.properties().size());
  for (std::size_t k = 0; k < sinks.size(); ++k) {
    sinks[k].decl = &decl.properties()[k];
    sinks[k].size = typeSize(sinks[k].decl->type);
  }
  guarded([&] { readRows(decl, sinks, [](std::size_t, std::size_t) {}); });
}

void Reader::Impl::finish() {
  while (next() != nullptr) skipElement();
  // A repeated call after success does nothing. The flag is set only at the very end, so a failed
  // check is not taken for a finished one.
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
      // Known size: the surplus is computed without reading it. 120 data bytes with 100 consumed
      // give 20; the comparison keeps the unsigned difference from wrapping.
      extra = total > dataConsumed() ? total - dataConsumed() : 0;
    } else {
      // Unknown size: count what follows, up to one chunk.
      while (fill(1)) {
        extra += available();
        pos_ = end_;
        // Stops once the count passes one chunk, so that a pipe that never ends cannot hold the
        // reader here; the message then says "more than".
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

// Converts one gathered block for one request. The two nested withType calls turn the run-time
// types into T, the requested one, and S, the one in the file; their arguments serve only to carry
// the type.
void Reader::Impl::convert(const Element& e, const Sink& s, std::size_t first, std::size_t n,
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
          // The raw block is bytes without guaranteed alignment for S, so each value is copied out
          // first.
          std::memcpy(&v, src + i * sizeof(S), sizeof(S));
          if (!detail::convertValue(v, out[i])) {
            // A value T cannot hold does not stop the loop. Only the first one is described, with
            // its row in the element: first 1000 and i 5 give row 1005.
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

// ---------------------------------------------------------------------------------------------

Reader::Reader(const std::string& filename, const Limits& limits)
    : impl_(new Impl(detail::fileInput(filename, limits), filename, limits)) {}

Reader::Reader(std::istream& in, const std::string& name_for_messages, const Limits& limits)
    : impl_(new Impl(detail::streamInput(in, name_for_messages), name_for_messages, limits)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Reader::~Reader() = default;

// The references and pointers returned by these accessors refer to data inside Impl and end with
// the Reader.
const std::string& Reader::source() const { return impl_->source_; }
DataFormat Reader::format() const { return impl_->format_; }
const std::vector<std::string>& Reader::comments() const { return impl_->comments_; }
const std::vector<std::string>& Reader::objInfoComments() const { return impl_->objInfo_; }
const std::deque<Element>& Reader::elements() const { return impl_->elements_; }
std::size_t Reader::headerBytes() const { return impl_->headerBytes_; }
long long Reader::dataBytes() const { return impl_->dataBytes_; }
const Element* Reader::next() const { return impl_->next(); }

// Searches all declared elements, including those already read; the result is a declaration
// without values.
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
