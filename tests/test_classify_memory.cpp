// Memory planning of a classification run: reading /proc/meminfo, the default budget, and the
// number of slices that keeps one slice within the budget.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "classify/memory.h"

namespace {

using namespace orla::classify;
constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

TEST(ClassifyMemory, MeminfoGivesAvailableOrTotal) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("orla_meminfo_" + std::to_string(::getpid())))
          .string();
  struct Case {
    std::string text;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n",
       8000000ull * 1024},
      {"MemTotal:       16000000 kB\nMemFree:  100 kB\n", 16000000ull * 1024},
      {"garbage\n\nMemAvailable: lots\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    std::ofstream(file) << c.text;
    EXPECT_EQ(available_memory(file), c.bytes) << c.text;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(available_memory(file), 0u);
  EXPECT_GT(available_memory(), 0u);  // this machine's
}

TEST(ClassifyMemory, DefaultBudgetIsHalfTheAvailableMemory) {
  EXPECT_EQ(default_memory_budget(8 * GiB), 4 * GiB);
  EXPECT_EQ(default_memory_budget(100 * MiB), 512 * MiB);
  EXPECT_EQ(default_memory_budget(0), 2 * GiB);
}

TEST(ClassifyMemory, SlicesKeepOneSliceWithinTheBudget) {
  struct Case {
    long long points;
    std::uint64_t per_point, fixed, budget;
    int slices;
    bool too_small;
  };
  const Case cases[] = {
      {1000, 400, 0, 1 * GiB, 1, false},
      // 10 M points of 96 descriptor rows, 1 GB for the cloud, 2 GiB in all, a tenth of it
      // kept free: 0.93 GB per slice
      {10000000, 640, 1000000000, 2 * GiB, 7, false},
      {10000000, 640, 100 * MiB, 100 * GiB, 1, false},
      // a budget below the cloud itself: slices of a floor size, flagged
      {10000000, 640, 3 * GiB, 2 * GiB, 96, true},
      {5, 1000000000, 0, 1 * GiB, 5, false},  // never more slices than points
      {0, 640, 0, 1 * GiB, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    const MemoryPlan plan = plan_slices(c.points, c.per_point, c.fixed, c.budget);
    EXPECT_EQ(plan.slices, c.slices);
    EXPECT_EQ(plan.budget_too_small, c.too_small);
    if (!c.too_small && c.points > 0 && c.slices < c.points) {
      EXPECT_LE(plan.fixed_bytes + plan.slice_bytes, c.budget);
    }
  }
}

TEST(ClassifyMemory, SpacingScalesKeepMoreOfTheCloudThroughTheRun) {
  // the thinned copies of the spacing reference's 16 scales: about 44 bytes a point more
  for (const bool scores : {false, true})
    EXPECT_GE(orla::classify::fixed_bytes_per_point(2, scores, true),
              orla::classify::fixed_bytes_per_point(2, scores, false) + 44);
}

TEST(ClassifyMemory, BytesAreFormattedForPeople) {
  EXPECT_EQ(format_bytes(3 * GiB / 2), "1.5 GiB");
  EXPECT_EQ(format_bytes(300 * MiB), "300 MiB");
  EXPECT_EQ(format_bytes(12 * 1024), "12 KiB");
  EXPECT_GT(peak_resident_bytes(), 0u);
}

}  // namespace
