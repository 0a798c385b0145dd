// plyio::PLYData: a whole PLY file in memory (header comments and elements), read from a file
// or stream (through plyio::Reader, in one pass and in chunks) and written as ascii, binary
// little-endian or binary big-endian.
#pragma once

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "plyio/element.h"
#include "plyio/error.h"
#include "plyio/reader.h"
#include "plyio/types.h"

namespace plyio {

class PLYData {
 public:
  // An empty description (no elements, no comments).
  PLYData();
  // Opens and parses the whole file; throws plyio::Error. verbose prints a summary to stdout.
  explicit PLYData(const std::string& filename, bool verbose = false);
  // As above within the given bounds (header and line lengths, FIFO wait).
  PLYData(const std::string& filename, const Limits& limits);
  // Parses the whole stream; name_for_messages stands for the file in error messages.
  PLYData(std::istream& in, const std::string& name_for_messages, const Limits& limits = Limits());

  bool hasElement(const std::string& name) const;
  Element& getElement(const std::string& name);  // throws plyio::Error if absent
  const Element& getElement(const std::string& name) const;
  std::vector<std::string> getElementNames() const;  // in file order
  // Declares a new element with count rows; throws plyio::Error if the name is taken.
  // References to elements stay valid when more are added.
  void addElement(const std::string& name, std::size_t count);

  std::vector<std::string> comments;           // header comments, in order
  std::vector<std::string> objInfoComments;    // header obj_info lines, in order
  DataFormat inputFormat = DataFormat::ASCII;  // format of the parsed file

  // Writes a complete file or nothing: the data go to a temporary file beside the target,
  // which is then renamed over it. Throws plyio::Error.
  void write(const std::string& filename, DataFormat format = DataFormat::ASCII) const;
  // Writes to a stream; name_for_messages (default: the name the data were read from) stands
  // for the file in error messages.
  void write(std::ostream& out, DataFormat format = DataFormat::ASCII) const;
  void write(std::ostream& out, DataFormat format, const std::string& name_for_messages) const;

  const std::deque<Element>& elements() const { return elements_; }

 private:
  void readAll(Reader& reader);
  void writeTo(std::ostream& out, DataFormat format, const std::string& target) const;

  std::deque<Element> elements_;
  std::string source_;  // file or stream name for messages
};

}  // namespace plyio
