// Reader: the rows of binary data, little- or big-endian; fixed-size rows are gathered a block
// at a time, rows with lists value by value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plyio/reader_impl.h"

namespace plyio {

using detail::swapBytes;

namespace {

// Integer value of a list length read as a signed 64-bit number.
std::int64_t readInteger(const unsigned char* p, Type type, bool swap) {
  // A local copy lets the bytes be swapped without changing the input buffer, and p need not be
  // aligned.
  unsigned char b[8];
  const std::size_t size = typeSize(type);
  std::memcpy(b, p, size);
  if (swap) swapBytes(b, size, 1);
  return detail::withType(type, [&](auto zero) -> std::int64_t {
    decltype(zero) v;
    std::memcpy(&v, b, sizeof(v));
    // The declared type decides the sign: the byte 200 gives 200 as an unsigned 8-bit type and -56
    // as a signed one, which readMixedRows() then refuses.
    return static_cast<std::int64_t>(v);
  });
}

}  // namespace

void Reader::Impl::readRows(const Element& e, std::vector<Sink>& sinks, const Deliver& deliver) {
  if (sinks.empty() || e.count == 0) return;  // rows without properties take no data
  for (Sink& s : sinks) {
    // Sized once for a full block and reused for each one; the row readers write into it by slot
    // and never grow it.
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
  // rowSize is the true row length only without lists, since a list's sink holds the size of one
  // item.
  if (fixed) {
    readFixedRows(e, sinks, rowSize, deliver);
  } else {
    readMixedRows(e, sinks, deliver);
  }
}

void Reader::Impl::binaryEnd(const Element& e, std::size_t row, const Property& p) const {
  throw Error(source_, "binary data end inside element '" + e.name + "' row " +
                           std::to_string(row) + " (of " + std::to_string(e.count) +
                           ") at property '" + p.name + "'");
}

void Reader::Impl::readFixedRows(const Element& e, std::vector<Sink>& sinks, std::size_t rowSize,
                                 const Deliver& deliver) {
  bool any = false;
  for (const Sink& s : sinks) any = any || s.gather;
  // With no column wanted the whole element is skipped in one step, and deliver is not called.
  if (!any) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(e.count) * rowSize;
    // The overflow test comes first, so a product that wrapped is never passed to skipBytes().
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
        // With three 4-byte properties and 9 bytes left, the first two end at 4 and 8; the third
        // would need 12, so it is the one named.
        if (offset + s.size > available()) break;
        offset += s.size;
      }
      binaryEnd(e, row, *cut->decl);
    }
    // At least one whole row is in the buffer here, so n is never zero and the loop advances. A
    // row cut off at the end of the buffer waits for the next fill().
    const std::size_t n = std::min({e.count - row, available() / rowSize, kBlockRows});
    const unsigned char* src = reinterpret_cast<const unsigned char*>(buf_.get() + pos_);
    std::size_t offset = 0;
    for (Sink& s : sinks) {
      if (s.gather) gatherColumn(src + offset, rowSize, s.size, n, s.raw.data());
      offset += s.size;
    }
    if (swap_) {
      for (Sink& s : sinks) {
        // Swapping comes after gathering, when the values of a column lie next to each other.
        if (s.gather) swapBytes(s.raw.data(), s.size, n);
      }
    }
    pos_ += n * rowSize;
    // The callee must be done with the raw buffers when it returns, because the next block
    // overwrites them.
    deliver(row, n);
    row += n;
  }
}

void Reader::Impl::gatherColumn(const unsigned char* in, std::size_t stride, std::size_t size,
                                std::size_t n, unsigned char* dst) {
  // A fixed size in each case lets the compiler turn memcpy into a plain load and store, and
  // memcpy allows the unaligned values of packed rows. Sizes other than 1, 2 and 4 are copied as 8
  // bytes.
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

void Reader::Impl::readMixedRows(const Element& e, std::vector<Sink>& sinks,
                                 const Deliver& deliver) {
  std::size_t first = 0;
  for (std::size_t r = 0; r < e.count; ++r) {
    const std::size_t slot = r - first;
    for (Sink& s : sinks) {
      const Property& p = *s.decl;
      if (!p.isList) {
        if (available() < s.size && !fill(s.size)) binaryEnd(e, r, p);
        // Values are kept in file byte order here and swapped together when the block is
        // delivered.
        if (s.gather) std::memcpy(s.raw.data() + slot * s.size, buf_.get() + pos_, s.size);
        pos_ += s.size;
        continue;
      }
      const std::size_t countSize = typeSize(p.countType);
      if (available() < countSize && !fill(countSize)) binaryEnd(e, r, p);
      const std::int64_t n = readInteger(reinterpret_cast<const unsigned char*>(buf_.get() + pos_),
                                         p.countType, swap_);
      pos_ += countSize;
      if (n < 0) {
        throw Error(source_, "element '" + e.name + "' row " + std::to_string(r) +
                                 ": negative list length " + std::to_string(n) + " in property '" +
                                 p.name + "'");
      }
      const std::uint64_t items = static_cast<std::uint64_t>(n);
      if (dataBytes_ >= 0) {
        const std::uint64_t left = static_cast<std::uint64_t>(dataBytes_) - dataConsumed();
        // Dividing avoids the overflow that items * s.size could have. With 10 bytes left, at most
        // 2 items of 4 bytes pass.
        if (items > left / s.size) {
          throw Error(source_, "element '" + e.name + "' row " + std::to_string(r) +
                                   ": list length " + std::to_string(items) + " of property '" +
                                   p.name + "' exceeds the " + std::to_string(left) +
                                   " bytes of data left");
        }
      }
      std::uint64_t bytes = items * s.size;
      // The items are taken in whatever pieces the buffer holds, so a list may be longer than the
      // buffer. Storage grows only with bytes that have arrived; when the input size is unknown, a
      // false length ends in the error below, not in one huge allocation.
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
          // A piece may end in the middle of an item, so the swap waits until the list is
          // complete. It covers only the tail just added, since earlier lists are already in
          // native order.
          swapBytes(s.store->data.data() + s.store->data.size() - items * s.size, s.size,
                    static_cast<std::size_t>(items));
        }
        s.store->listStart.push_back(s.store->listStart.back() + static_cast<std::size_t>(items));
      }
    }
    if (r + 1 - first == kBlockRows || r + 1 == e.count) {
      if (swap_) {
        for (Sink& s : sinks) {
          // Only the filled slots are swapped; the last block may be shorter than kBlockRows.
          if (s.gather) swapBytes(s.raw.data(), s.size, r + 1 - first);
        }
      }
      deliver(first, r + 1 - first);
      first = r + 1;
    }
  }
}

}  // namespace plyio
