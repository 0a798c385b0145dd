/*
 * Counts finished steps and logs a line when the percentage reaches a moving threshold. incr
 * counts under a lock and asks shouldPrint; inserting the counter into the log line is what raises
 * the threshold, so the stream operator is part of the control flow and not just formatting.
 */
#include "Stuff/Progress.h"

#include "Stuff/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace orla {

namespace {
// Taken inside the critical section, where it is never contended: it makes the section's
// ordering visible to ThreadSanitizer, which does not see the OpenMP runtime's own locks.
std::mutex& progress_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Progress::Progress(int step_count) : Progress(step_count, 10, true) {}

Progress::Progress(int step_count, int incr) : Progress(step_count, incr, true) {}

Progress::Progress(int step_count, bool is_enabled) : Progress(step_count, 10, is_enabled) {}

Progress::Progress(int step_count, int incr, bool is_enabled)
    : increment(0),
      stepCount(0),
      nextPercent(0),
      percentPerStep(0.0),
      count(0),
      timeStep(0.0),
      timeFinal(0.0),
      timer(true),
      enabled(is_enabled) {
  setStepCount(step_count);
  setIncrement(incr);
  // start copies increment into nextPercent, so it has to follow setIncrement.
  start();
}

void Progress::setStepCount(int n) {
  stepCount = std::max(n, 0);
  // With n = 0 this is infinity, which makes each counted step due for printing.
  percentPerStep = 100.0 / n;
}

void Progress::setIncrement(int p) { increment = std::max(std::min(p, 100), 0); }

void Progress::start() {
  nextPercent = increment;
  count = 0;
  timeStep = 0.0;
  timeFinal = 0.0;
  timer.start();
}

void Progress::incr(const char* message) {
  if (!enabled) return;
#pragma omp critical(Progress_update)
  {
    std::lock_guard<std::mutex> lock(progress_mutex());
    ++count;
    if (shouldPrint()) log("", 3) << (message ? message : "") << " " << *this;
  }
}

Progress& Progress::operator++() {
  incr("");
  return *this;
}

bool Progress::shouldPrint() const {
  return static_cast<double>(count) * percentPerStep >= static_cast<double>(nextPercent) ||
         count == stepCount;
}

namespace {

// Converting an out-of-range double to int is undefined, and a step count of 0 makes the ratio
// infinite or NaN, so the value is bounded first.
int trunc_int(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (x <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Progress& p) {
  const double ms = static_cast<double>(p.timer.time_milli_sec());
  p.timeStep = ms / p.count;
  // After 20 of 200 steps in 1000 ms a step takes 50 ms, so 180 steps leave 9000 ms, printed as
  // "9s 0ms".
  const double remaining = p.timeStep * (p.stepCount - p.count);
  const double ratio = static_cast<double>(p.count) / p.stepCount;

  os << p.count << "/" << p.stepCount << " [" << trunc_int(100.0 * ratio) << "%]";
  if (ratio >= 1.0) {
    p.timeFinal = static_cast<double>(p.timer.time_milli_sec());
    os << " total time = " << Timer::smart_str(static_cast<long double>(p.timeFinal));
  } else {
    os << " remaining time ~= " << Timer::smart_str(static_cast<long double>(remaining));
    // An increment of 0 would never raise the threshold: such a counter prints every step.
    if (p.increment > 0) {
      // With 4 steps and an increment of 10, step 1 stands at 25%: the threshold moves from 10 to
      // 30, and step 2 (50%) prints next.
      while (static_cast<double>(p.count) * p.percentPerStep >= static_cast<double>(p.nextPercent))
        p.nextPercent += p.increment;
    }
  }
  return os;
}

}  // namespace orla
