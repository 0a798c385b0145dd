/*
 * Shows on standard error how far the current stage has come. stage() opens a stage and draws it
 * at 0, update() moves it, and done() or abandon() closes it; active_ marks the time between, and
 * outside it these last three do nothing. draw() remembers the last step it printed, so frequent
 * updates cause little output.
 */
#include "tools/common/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orla::tools {

std::string format_duration(double seconds) {
  char buf[64];
  if (!(seconds >= 0) || !std::isfinite(seconds)) return "?";
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  } else {
    // Rounded to whole seconds first: 184.2 becomes 184, printed as "3 min 04 s".
    const long s = std::lround(seconds);
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  }
  return buf;
}

ProgressBar::ProgressBar(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  // A stage still open here is reported as done, so code that leaves after a failure must call
  // abandon() first.
  if (active_) done();
}

void ProgressBar::stage(const std::string& name) {
  if (active_) done();
  stage_ = name;
  active_ = true;
  // -1 matches no real step, so the first draw() of a stage is not taken for a repeat.
  last_decile_ = -1;
  last_permille_ = -1;
  start_ = std::chrono::steady_clock::now();
  draw(0.f);
}

void ProgressBar::update(float fraction) {
  if (!active_) return;
  draw(std::clamp(fraction, 0.f, 1.f));
}

void ProgressBar::done() {
  if (!active_) return;
  active_ = false;
  if (quiet_) return;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (tty_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s: done in %s\n", stage_.c_str(), format_duration(t).c_str());
  std::fflush(stderr);
}

void ProgressBar::abandon() {
  if (!active_) return;
  active_ = false;
  if (quiet_ || !tty_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void ProgressBar::message(const std::string& text) {
  if (quiet_) return;
  notice(text);
}

void ProgressBar::notice(const std::string& text) {
  if (tty_ && active_ && !quiet_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (tty_ && active_ && !quiet_) draw(std::max(0, last_permille_) / 1000.f);
  std::fflush(stderr);
}

void ProgressBar::draw(float fraction) {
  if (quiet_) return;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (tty_) {
    const int permille = static_cast<int>(fraction * 1000);
    if (permille == last_permille_) return;
    last_permille_ = permille;
    const int width = 30;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    // Assumes a steady pace: a quarter done after 10 s leaves 10 * 0.75 / 0.25 = 30 s.
    std::string eta = fraction > 0.01f ? format_duration(t * (1 - fraction) / fraction) : "?";
    std::fprintf(stderr, "\r\033[K%-22s [%s] %5.1f %%  remaining %s", stage_.c_str(), bar.c_str(),
                 100.0 * fraction, eta.c_str());
  } else {
    // 0.37 gives decile 3, printed as "30 %"; further updates below 0.4 print nothing.
    const int decile = static_cast<int>(fraction * 10);
    if (decile == last_decile_) return;
    last_decile_ = decile;
    std::fprintf(stderr, "%s: %d %%\n", stage_.c_str(), decile * 10);
  }
  std::fflush(stderr);
}

}  // namespace orla::tools
