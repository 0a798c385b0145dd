#include "classify/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace orla::classify {

namespace {
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
// The smallest working set given to one slice when the budget cannot even hold the cloud.
constexpr std::uint64_t kFloorSliceBytes = 64 * kMiB;
}  // namespace

std::uint64_t available_memory(const std::string& meminfo) {
  std::ifstream in(meminfo);
  if (!in) return 0;
  std::uint64_t available = 0, total = 0;
  std::string line;
  int lines = 0;
  while (std::getline(in, line) && ++lines < 4096) {
    std::istringstream fields(line);
    std::string key, unit;
    unsigned long long value = 0;
    if (!(fields >> key >> value)) continue;
    fields >> unit;
    const std::uint64_t scale = unit == "kB" ? 1024 : 1;
    if (value > (~0ull) / scale) continue;
    if (key == "MemAvailable:") available = value * scale;
    if (key == "MemTotal:") total = value * scale;
  }
  return available ? available : total;
}

std::uint64_t default_memory_budget(std::uint64_t available) {
  if (available == 0) return 2 * kGiB;
  return std::max<std::uint64_t>(available / 2, 512 * kMiB);
}

std::uint64_t fixed_bytes_per_point(int classes, bool keep_scores, bool spacing_scales) {
  // cloud: position 12, normal 12, two index entries 8, kd-tree ~4
  // finest thinned copy of the descriptor computation: the same again, with its sampling list,
  // the sampler's own state and the allocator's slack (measured: about 105 bytes in all on a
  // 10 M point run)
  // output colour 16, class 4, scores 4 per class when kept
  // with the spacing reference the thinned copies of all 16 scales take about 44 bytes more
  // (measured: 109 against 65 bytes per point of the descriptor plan on 1 M points)
  std::uint64_t b = 36 + 56 + 16 + 4 + (spacing_scales ? 48 : 0);
  if (keep_scores) b += 4ull * std::uint64_t(std::max(classes, 1));
  return b;
}

MemoryPlan plan_slices(long long points, std::uint64_t bytes_per_point, std::uint64_t fixed_bytes,
                       std::uint64_t budget) {
  MemoryPlan plan;
  plan.fixed_bytes = fixed_bytes;
  if (points <= 0) return plan;
  // a tenth of the budget is left for the allocator, the thread stacks and the program itself
  const std::uint64_t usable = budget - budget / 10;
  std::uint64_t room = usable > fixed_bytes ? usable - fixed_bytes : 0;
  if (room < kFloorSliceBytes) {
    plan.budget_too_small = true;
    room = kFloorSliceBytes;
  }
  const std::uint64_t per_slice_points =
      std::max<std::uint64_t>(1, room / std::max<std::uint64_t>(bytes_per_point, 1));
  const std::uint64_t slices = (std::uint64_t(points) + per_slice_points - 1) / per_slice_points;
  plan.slices = int(std::min<std::uint64_t>(slices, std::uint64_t(points)));
  plan.slices = std::max(plan.slices, 1);
  plan.slice_bytes = (std::uint64_t(points) / std::uint64_t(plan.slices) +
                      std::uint64_t(points) % std::uint64_t(plan.slices)) *
                     bytes_per_point;
  return plan;
}

std::string format_bytes(std::uint64_t bytes) {
  char buf[64];
  if (bytes >= kGiB)
    std::snprintf(buf, sizeof buf, "%.1f GiB", double(bytes) / double(kGiB));
  else if (bytes >= kMiB)
    std::snprintf(buf, sizeof buf, "%.0f MiB", double(bytes) / double(kMiB));
  else
    std::snprintf(buf, sizeof buf, "%.0f KiB", double(bytes) / 1024.0);
  return buf;
}

std::uint64_t peak_resident_bytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return std::uint64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace orla::classify
