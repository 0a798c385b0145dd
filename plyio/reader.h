// plyio::Reader: reads a PLY file in one pass, element after element, with bounded memory.
//
// The input is opened once and read in chunks, never whole: a regular file, a pipe or FIFO
// (`cat cloud.ply | prog /dev/stdin`), a device, or a std::istream. The header is read first
// (at most Limits::maxHeaderBytes), and can be inspected before any data is read; then each
// element is either read whole into an Element (what PLYData keeps), read as blocks of rows of
// chosen scalar properties converted to the caller's types (no copy of the whole element), or
// checked and skipped. Every value is checked as it is read, also in skipped elements.
//
//   plyio::Reader in("cloud.ply");                           // throws plyio::Error
//   const plyio::Element* v = in.next();                     // the declared element, no values
//   if (v && v->name == "vertex") {
//     in.read({{"x", plyio::Type::Float64}, {"y", plyio::Type::Float64}},
//              [&](const plyio::Block& b) { use(b.firstRow, b.rows, b.column<double>(0)); });
//   }
//   in.finish();                                             // the other elements, trailing data
//
// Bounds: a header over maxHeaderBytes, an ascii line over maxLineBytes, an element count or list
// length that the file's size cannot hold (checked before anything is allocated when the size is
// known: regular files and seekable streams) are errors naming the file. Where the size is not
// known (pipes), memory grows with the data actually read, never with a declared count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "plyio/element.h"
#include "plyio/error.h"
#include "plyio/types.h"

namespace plyio {

struct Limits {
  // The header, from "ply" to the end of the "end_header" line.
  std::size_t maxHeaderBytes = std::size_t(1) << 20;
  // One line of ascii data, its line end excluded.
  std::size_t maxLineBytes = std::size_t(16) << 20;
  // A FIFO: how long to wait for its first byte (a writer to open it and write) before giving up;
  // negative waits for ever.
  int fifoWaitMilliseconds = 30000;
};

// One scalar property wanted from Reader::read, converted to `type` (checked as
// Element::getProperty converts: a value the type cannot hold is an error).
struct Request {
  std::string property;
  Type type = Type::Float32;
};

// Consecutive rows of an element: column(k) holds `rows` values of request k in its type.
struct Block {
  std::size_t firstRow = 0;
  std::size_t rows = 0;
  std::vector<const void*> values;

  template <class T>
  const T* column(std::size_t k) const {
    return static_cast<const T*>(values[k]);
  }
};

class Reader {
 public:
  // Opens the file and reads its header. A directory is refused ("is a directory").
  explicit Reader(const std::string& filename, const Limits& limits = Limits());
  // Reads from the stream; name_for_messages stands for it in error messages.
  Reader(std::istream& in, const std::string& name_for_messages, const Limits& limits = Limits());
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::string& source() const;
  DataFormat format() const;
  const std::vector<std::string>& comments() const;
  const std::vector<std::string>& objInfoComments() const;
  // The declared elements with their properties (no values), in file order.
  const std::deque<Element>& elements() const;
  const Element* findElement(const std::string& name) const;  // nullptr when absent
  std::size_t headerBytes() const;
  // Bytes after the header when the size of the input is known (regular file, seekable stream),
  // -1 otherwise (pipe, FIFO, device).
  long long dataBytes() const;

  // The next element to read (declared, without values), or nullptr after the last one.
  const Element* next() const;

  // Reads the next element with all its values, as PLYData holds it.
  Element readElement();

  // Reads the next element, passing its rows to `consume` in blocks, each request's values
  // converted to its type; the element's other properties are checked and dropped. A request
  // naming a list or an absent property throws before any row is read. A value that cannot be
  // converted is thrown after the element's last row, for the first request (in the order given)
  // that had one, with its first such value; the reader is then at the next element and stays
  // usable. Exceptions thrown by `consume` pass through (the reader is then unusable).
  void read(const std::vector<Request>& requests, const std::function<void(const Block&)>& consume);

  // Reads the next element, checking every value, and keeps nothing.
  void skipElement();

  // Skips the remaining elements, then checks that nothing but (ascii) blank space follows.
  void finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plyio
