#pragma once
// orla::Progress — console progress counter for long loops.
//
//   orla::Progress progress(n);          // 10 % steps, enabled
//   #pragma omp parallel for
//   for (int i = 0; i < n; ++i) { work(i); ++progress; }
//
// Every `increment` percent (and at the last step) it writes a level-3 log line such as
//   ORLA - 2021-03-04 17:05:09 -  12/120 [10%] remaining time ~= 4s 310ms
// Advancing is serialised on the OpenMP critical section named Progress_update, shared by
// every counter of the process, so counters may be advanced from OpenMP threads.

#include "Stuff/Timer.h"

#include <ostream>

namespace orla {

class Progress {
 public:
  explicit Progress(int step_count);
  Progress(int step_count, int increment);
  Progress(int step_count, bool enabled);
  Progress(int step_count, int increment, bool enabled);

  /// stepCount = max(n, 0); percentPerStep = 100.0 / n (n before clamping).
  void setStepCount(int n);
  /// increment = p clamped into 0..100. An increment of 0 prints at every step.
  void setIncrement(int p);
  /// nextPercent = increment, count = 0, times = 0, timer restarted.
  void start();

  /// One step; prints `message`, a space and the counter when due. Does nothing when disabled.
  void incr(const char* message = "");
  /// incr("").
  Progress& operator++();

  /// count * percentPerStep >= nextPercent, or count == stepCount.
  bool shouldPrint() const;

  double getTimeStep() const { return timeStep; }
  double getTimeFinal() const { return timeFinal; }

  int increment;
  int stepCount;
  int nextPercent;
  double percentPerStep;
  int count;
  double timeStep;
  double timeFinal;
  Timer timer;
  bool enabled;
};

/// "count/stepCount [p%]" then " total time = ..." (complete run) or " remaining time ~= ...";
/// updates timeStep, timeFinal and nextPercent, hence the non-const reference.
std::ostream& operator<<(std::ostream& os, Progress& progress);

}  // namespace orla
