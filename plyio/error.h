// plyio::Error: the one exception type of the PLY library. Its message names the file (or the
// stream name given by the caller) and the problem, as "<file>: <problem>".
#pragma once

#include <stdexcept>
#include <string>

namespace plyio {

class Error : public std::runtime_error {
 public:
  Error(const std::string& file, const std::string& problem);

  const std::string& file() const { return file_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string file_;
  std::string problem_;
};

// A value that the requested C++ type cannot hold (Element::getProperty, Reader::read): the file
// itself may be well-formed.
class ConversionError : public Error {
 public:
  using Error::Error;
};

}  // namespace plyio
