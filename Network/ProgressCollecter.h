// ProgressCollecter: the progress sink that handlers and datasets report to.
//
// A long operation declares its nesting levels (setupdepth), then reports its current position
// (updateprogress); the collecter turns that into a fraction in [0, 1] and passes it to the
// virtual onProgress, which an application overrides to receive it. The collecter is never owned
// by the objects that report to it. One collecter may be shared by operations that run on
// different threads (a handler registering a cloud while another thread evaluates one): every
// member function takes the collecter's lock, and onProgress is called with it held, so the
// levels and the fraction are never changed by two threads at once. The lock is recursive: an
// onProgress may call the collecter again. Reading `levels` or `progress_value` directly is for
// a single thread only.
#pragma once

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orla {
namespace Network {

// Thrown by a long operation that stopped early because its collecter asked it to
// (ProgressCollecter::stop_requested); what it computed so far is dropped.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ProgressCollecter {
 public:
  ProgressCollecter() = default;
  virtual ~ProgressCollecter() = default;

  // Copies take the levels, the fraction and the report step (each collecter has its own lock).
  ProgressCollecter(const ProgressCollecter& other) {
    std::lock_guard<std::recursive_mutex> lock(other.mutex_);
    report_step = other.report_step;
    levels = other.levels;
    progress_value = other.progress_value;
  }
  ProgressCollecter& operator=(const ProgressCollecter& other) {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    report_step = other.report_step;
    levels = other.levels;
    progress_value = other.progress_value;
    return *this;
  }

  // Receives every reported fraction (see notify); the base class does nothing.
  virtual void onProgress(float /*fraction*/) {}

  // Asked between work items by the thread that called a long operation (never by its worker
  // threads), whether or not that operation reports progress: true makes the operation stop
  // early and throw Interrupted. It must not throw. The base class never asks to stop.
  virtual bool stop_requested() { return false; }

  // Forgets the levels and the last fraction.
  void reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    progress_value = 0.f;
    levels.clear();
  }

  // Replaces the levels by a copy of the given step counts, outermost first.
  void setupdepth(const std::vector<int>& new_levels) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    levels = new_levels;
  }

  // Appends one level of n steps.
  void setupdepth(int n) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    levels.push_back(n);
  }

  // One current index per level: the fraction is the position in the flattened nested loops.
  // Missing indices count as 0. Without levels, or with a level of 0 steps, nothing changes.
  void updateprogress(const std::vector<int>& indices) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (levels.empty()) return;
    float total = 1.f;
    for (int l : levels) total *= static_cast<float>(l);
    if (total == 0.f) return;
    float position = 0.f;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const float idx = i < indices.size() ? static_cast<float>(indices[i]) : 0.f;
      float below = 1.f;
      for (std::size_t j = i + 1; j < levels.size(); ++j) below *= static_cast<float>(levels[j]);
      position += idx * below;
    }
    progress_value = position / total;
    notify();
  }

  // k steps done of the innermost (last) level. Without levels, or when that level has 0
  // steps, nothing changes and nothing is reported.
  void updateprogress(int k) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (levels.empty() || levels.back() == 0) return;
    progress_value = static_cast<float>(k) / static_cast<float>(levels.back());
    notify();
  }

  float request_progress() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return progress_value;
  }

  int report_step = 0;      // report interval in percent; 0 reports every update
  std::vector<int> levels;  // step count of each nesting level, outermost first
  float progress_value = 0.f;

 private:
  mutable std::recursive_mutex mutex_;

  // Called with mutex_ held.
  void notify() {
    if (report_step == 0) {
      onProgress(progress_value);
      return;
    }
    const int percent = static_cast<int>(100.f * progress_value);
    if (percent % report_step == 0) onProgress(progress_value);
  }
};

}  // namespace Network
}  // namespace orla
