#pragma once
// orla::Timer — wall-clock stopwatch, human-readable durations and date stamps.

#include <chrono>
#include <cstdint>
#include <string>

namespace orla {

class Timer {
 public:
  using clock = std::chrono::system_clock;
  using time_point = clock::time_point;
  using duration = clock::duration;

  /// Sets a default time point (the clock's epoch) and starts the timer when `start_now` is true.
  explicit Timer(bool start_now = true);

  /// startTime = now.
  void start();

  /// Elapsed time since start() (now minus startTime).
  duration time() const;

  /// time() in whole milliseconds (truncated).
  std::int64_t time_milli_sec() const;

  /// smart_str(time_milli_sec()).
  std::string smart_str() const;

  /// Human-readable duration of `milliseconds`, the two largest units only:
  /// 742ms, 12s 40ms, 3min 12s, 2h 5min, 1d 3h.
  static std::string smart_str(long double milliseconds);

  /// Local date and time of now, "%Y-%m-%d %H:%M:%S".
  static std::string date();

  /// Local date and time of now, "%Y-%m-%d_%H-%M-%S" (for file names).
  static std::string date_str();

  time_point startTime;
};

}  // namespace orla
