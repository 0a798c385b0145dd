// Progress of a program's stages on standard error: a redrawn bar with stage, percent and
// remaining time on a terminal, plain lines (one per 10 %) otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <string>

namespace orla::tools {

class ProgressBar {
 public:
  explicit ProgressBar(bool quiet);
  ~ProgressBar();

  // Starts a new stage; its fraction runs from 0 to 1.
  void stage(const std::string& name);
  void update(float fraction);
  // Ends the current stage with its elapsed time.
  void done();
  // Ends the current stage without a "done" line (the bar is cleared), for a stage that failed.
  void abandon();
  // A line of its own (the bar is cleared first); printed unless quiet.
  void message(const std::string& text);
  // A line about the data (points left out, normals turned over): printed even when quiet.
  void notice(const std::string& text);

  bool is_terminal() const { return tty_; }

 private:
  void draw(float fraction);

  bool quiet_;
  bool tty_;
  bool active_ = false;
  std::string stage_;
  int last_decile_ = -1;
  int last_permille_ = -1;
  std::chrono::steady_clock::time_point start_;
};

// "1.2 s", "3 min 04 s".
std::string format_duration(double seconds);

}  // namespace orla::tools
