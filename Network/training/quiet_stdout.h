// Silencing the library's informational lines on standard output while the training tool runs
// long library operations (descriptor computation, descriptor files). Errors and warnings of the
// library go to standard error and stay visible.
#pragma once

namespace orla::Network::training {

// While an object lives, standard output goes to /dev/null, unless set_library_chatter(true)
// was called. Objects may nest; standard output comes back when the outermost one ends.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  bool active_ = false;
};

void set_library_chatter(bool shown);

}  // namespace orla::Network::training
