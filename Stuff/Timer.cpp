/*
 * Measures elapsed time as the difference of two wall-clock readings and turns durations and the
 * present time into text. Elapsed time is cut to whole milliseconds before smart_str picks its
 * units.
 */
#include "Stuff/Timer.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace orla {

namespace {

// Truncation toward zero that never invokes undefined behaviour: NaN gives 0 and values
// outside the range of long long saturate.
long long trunc_ll(long double x) {
  if (std::isnan(x)) return 0;
  constexpr long double hi = static_cast<long double>(std::numeric_limits<long long>::max());
  constexpr long double lo = static_cast<long double>(std::numeric_limits<long long>::min());
  // Where long double is no wider than double, hi rounds up to 2^63, which does not fit, so
  // equality has to saturate too.
  if (x >= hi) return std::numeric_limits<long long>::max();
  if (x <= lo) return std::numeric_limits<long long>::min();
  return static_cast<long long>(x);
}

std::string format_now(const char* pattern) {
  const std::time_t now = Timer::clock::to_time_t(Timer::clock::now());
  std::tm local{};
  // localtime_r fills the struct given to it; localtime would share one static result between
  // threads that log at the same time.
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof(buffer), pattern, &local);
  return std::string(buffer, n);
}

}  // namespace

Timer::Timer(bool start_now) : startTime() {
  if (start_now) start();
}

void Timer::start() { startTime = clock::now(); }

Timer::duration Timer::time() const { return clock::now() - startTime; }

std::int64_t Timer::time_milli_sec() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time()).count();
}

std::string Timer::smart_str() const {
  return smart_str(static_cast<long double>(time_milli_sec()));
}

std::string Timer::smart_str(long double x) {
  constexpr long double ms_s = 1000.0L;
  constexpr long double ms_min = 60000.0L;
  constexpr long double ms_h = 3600000.0L;
  constexpr long double ms_d = 86400000.0L;

  const long long s = trunc_ll(x / ms_s);
  // Durations under a second end here, as do negative ones, which arise when the wall clock is set
  // back.
  if (s <= 0) return std::to_string(trunc_ll(x)) + "ms";

  const long long d = trunc_ll(x / ms_d);
  if (d >= 1)
    return std::to_string(d) + "d " + std::to_string(trunc_ll((x - d * ms_d) / ms_h)) + "h";

  // 3725000 ms gives h = 1 and leaves 125000 ms, hence "1h 2min"; the remaining 5 seconds are
  // dropped, not rounded.
  const long long h = trunc_ll(x / ms_h);
  if (h >= 1)
    return std::to_string(h) + "h " + std::to_string(trunc_ll((x - h * ms_h) / ms_min)) + "min";

  const long long m = trunc_ll(x / ms_min);
  if (m >= 1)
    return std::to_string(m) + "min " + std::to_string(trunc_ll((x - m * ms_min) / ms_s)) + "s";

  return std::to_string(s) + "s " + std::to_string(trunc_ll(x - s * ms_s)) + "ms";
}

std::string Timer::date() { return format_now("%Y-%m-%d %H:%M:%S"); }

std::string Timer::date_str() { return format_now("%Y-%m-%d_%H-%M-%S"); }

}  // namespace orla
