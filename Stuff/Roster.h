#pragma once
// "Stuff/Roster" — the clouds of the benchmark: which exist, what they are called and where
// they lie below the data root. The runner's table and figure runs, the synthetic suite that
// makes the clouds and orla-synth's selections all read this one table.
//
// - kTestClouds: the seven synthetic test clouds below "Other/", in the tables' column order
//   (the names spell "Guass" as the files do).
// - kSceneClouds: the three architectural scenes below "Other/" that the figure runs show.
// - kSmallAbc / kAbcCount / abc_name: the CAD-part collection below "ABC/", numbered 0 to
//   kAbcCount - 1, the small subset that "--small-abc" selects, in visiting order, and the
//   further parts the figure runs show (kFigureAbc).

#include <array>
#include <string>

namespace orla {
namespace roster {

/// Folder of the synthetic test clouds and scenes below the data root.
inline constexpr const char* kOtherFolder = "Other";
/// Folder of the CAD-part collection below the data root.
inline constexpr const char* kAbcFolder = "ABC";

/// What a synthetic test cloud shows.
enum class TestShape {
  fractal,  ///< the cube fractal of level 2, 100000 points
  planes,   ///< two planes meeting at 90 degrees, 40000 points
};

/// One synthetic test cloud: its file name (no extension) and how it is made. Noisy copies
/// share the clean fractal's points, moved along the normal by noise_percent % of the side of
/// the fractal's smallest cube.
struct TestCloud {
  const char* name;
  TestShape shape;
  int noise_percent;  ///< 0: no noise
};

inline constexpr std::array<TestCloud, 7> kTestClouds = {{
    {"CubeFractal2", TestShape::fractal, 0},
    {"Frac2Guass1Noise", TestShape::fractal, 1},
    {"Frac2Guass2Noise", TestShape::fractal, 2},
    {"Frac2Guass3Noise", TestShape::fractal, 3},
    {"Frac2Guass12Noise", TestShape::fractal, 12},
    {"Frac2Guass14Noise", TestShape::fractal, 14},
    {"TwoPlane90", TestShape::planes, 0},
}};

/// One architectural scene: its file name, the name of its builder and its number of points.
struct SceneCloud {
  const char* name;
  const char* scene;
  int points;
};

inline constexpr std::array<SceneCloud, 3> kSceneClouds = {{
    {"lans", "lans", 600000},
    {"empire", "empire", 900000},
    {"ChristChurch-bryw", "church", 500000},
}};

/// Number of parts of the CAD collection.
inline constexpr int kAbcCount = 7168;

/// The parts that "--small-abc" selects, in visiting order.
inline constexpr std::array<int, 17> kSmallAbc = {6944, 7009, 7010, 7022, 7023, 7024,
                                                  7029, 7030, 7031, 7033, 7034, 7037,
                                                  7038, 7041, 7043, 91,   92};

/// Parts outside the small subset that the figure runs show.
inline constexpr std::array<int, 1> kFigureAbc = {133};

/// The file name of part `number`: four digits at least, zero padded ("0091").
inline std::string abc_name(int number) {
  std::string s = std::to_string(number);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

/// "Other/<name>" and "ABC/<number>": the path stems below the data root.
inline std::string other_stem(const std::string& name) {
  return std::string(kOtherFolder) + "/" + name;
}
inline std::string abc_stem(int number) { return std::string(kAbcFolder) + "/" + abc_name(number); }

}  // namespace roster
}  // namespace orla
