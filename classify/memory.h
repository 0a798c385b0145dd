// Memory planning of a classification run: what the machine has (/proc/meminfo), the default
// share a run may take, the bytes a cloud needs while it is classified, and the number of slices
// that keeps one slice's descriptor matrix within the budget.
#pragma once

#include <cstdint>
#include <string>

namespace orla::classify {

// MemAvailable of /proc/meminfo in bytes (MemTotal when MemAvailable is absent); 0 when the file
// cannot be read or parsed.
std::uint64_t available_memory(const std::string& meminfo = "/proc/meminfo");

// The budget of a run that names none: half of the available memory, at least 512 MiB; 2 GiB when
// nothing is known.
std::uint64_t default_memory_budget(std::uint64_t available);

struct MemoryPlan {
  int slices = 1;
  std::uint64_t fixed_bytes = 0;  // cloud, kd-trees, thinned copies, outputs
  std::uint64_t slice_bytes = 0;  // descriptors and network activations of one slice
  bool budget_too_small = false;  // the cloud alone does not fit: slices of a floor size
};

// Bytes per point that stay allocated during the whole run: positions, normals, index arrays,
// kd-tree, the thinned copies of the scales, colours and the accumulated outputs. The scales of
// the spacing reference span a narrower range, so their thinned copies keep more points.
std::uint64_t fixed_bytes_per_point(int classes, bool keep_scores, bool spacing_scales = false);

// Slices for `points` points whose per-slice working set is `bytes_per_point` (descriptor rows
// and the network's output, 4 bytes each) within `budget` bytes.
MemoryPlan plan_slices(long long points, std::uint64_t bytes_per_point, std::uint64_t fixed_bytes,
                       std::uint64_t budget);

// "1.5 GiB", "300 MiB", "12 KiB".
std::string format_bytes(std::uint64_t bytes);

// Peak resident set of this process so far (getrusage ru_maxrss), in bytes.
std::uint64_t peak_resident_bytes();

}  // namespace orla::classify
