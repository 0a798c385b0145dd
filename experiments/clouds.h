// The fixed cloud lists of the table runs: the seven synthetic test clouds and the small subset
// of the CAD-model collection that "--small-abc" selects.
#pragma once

#include <array>
#include <string>

namespace orla {
namespace experiments {

// Synthetic test clouds, below "./PLY/Other/" (the names spell "Guass" as the files do).
inline const std::array<std::string, 7> DEFAULT_FILES = {
    "CubeFractal2",      "Frac2Guass1Noise",  "Frac2Guass2Noise", "Frac2Guass3Noise",
    "Frac2Guass12Noise", "Frac2Guass14Noise", "TwoPlane90"};

// Cloud numbers of the CAD-model collection visited with "--small-abc", in visiting order.
constexpr std::array<int, 17> SMALL_ABC = {6944, 7009, 7010, 7022, 7023, 7024, 7029, 7030, 7031,
                                           7033, 7034, 7037, 7038, 7041, 7043, 91,   92};

// Number of clouds of the whole collection, numbered 0 to ABC_COUNT - 1.
constexpr int ABC_COUNT = 7168;

}  // namespace experiments
}  // namespace orla
