// The two kinds of failure of a classification run, thrown by every step of classify/.
#pragma once

#include <stdexcept>

namespace orla::classify {

// A failure of the work itself (a command line maps it to exit status 1).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The run stopped early because its observer asked it to (Observer::stop_requested); no result
// file was changed and no descriptor cache written. A kind of Error.
struct Interrupted : Error {
  using Error::Error;
};

// Options that contradict each other or the input (a command line maps it to exit status 2).
struct OptionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace orla::classify
