// The fixed cloud lists of the table runs, taken from the roster ("Stuff/Roster.h"): the seven
// synthetic test clouds and the small subset of the CAD-model collection that "--small-abc"
// selects.
#pragma once

#include <array>
#include <string>

#include "Stuff/Roster.h"

namespace orla {
namespace experiments {

// Synthetic test clouds, below "./PLY/Other/", in the tables' column order.
inline const std::array<std::string, 7> DEFAULT_FILES = [] {
  static_assert(roster::kTestClouds.size() == 7, "the tables have seven test-cloud columns");
  std::array<std::string, 7> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = roster::kTestClouds[i].name;
  return names;
}();

// Cloud numbers of the CAD-model collection visited with "--small-abc", in visiting order.
constexpr std::array<int, 17> SMALL_ABC = roster::kSmallAbc;

// Number of clouds of the whole collection, numbered 0 to ABC_COUNT - 1.
constexpr int ABC_COUNT = roster::kAbcCount;

}  // namespace experiments
}  // namespace orla
