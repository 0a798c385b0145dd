// orla::Network::ScaleReference: what the descriptor scales of a cloud are measured against.
//
//   box_diagonal  the scales run from h (mean distance to the tenth nearest neighbour) to
//                 max_scale x the diagonal of the cloud's axis-aligned bounding box: a rotation,
//                 the scene around an object or a stray point change every scale.
//   spacing       the scales run from h' (median distance to the tenth nearest neighbour) to
//                 max_scale x h': they depend on the sampling of the object only, so a rotation,
//                 a surrounding floor sampled like the object, or a few far points leave them
//                 as they are.
//
// box_diagonal is the reference of every network file and descriptor file that names none.
#pragma once

#include <cstdint>
#include <string>

namespace orla {
namespace Network {

enum class ScaleReference : std::uint8_t { box_diagonal = 0, spacing = 1 };

// The largest scale of the spacing reference when none is given, in units of the spacing.
constexpr float kSpacingMaxScale = 8.f;

// "box-diagonal" or "spacing".
inline const char* scale_reference_name(ScaleReference r) {
  return r == ScaleReference::spacing ? "spacing" : "box-diagonal";
}

// Reads a name written by scale_reference_name; false for any other text.
inline bool parse_scale_reference(const std::string& name, ScaleReference& r) {
  if (name == "box-diagonal") {
    r = ScaleReference::box_diagonal;
    return true;
  }
  if (name == "spacing") {
    r = ScaleReference::spacing;
    return true;
  }
  return false;
}

// Reads the stored code of a reference; false for a code this version does not know.
inline bool scale_reference_from_code(std::uint8_t code, ScaleReference& r) {
  if (code > static_cast<std::uint8_t>(ScaleReference::spacing)) return false;
  r = static_cast<ScaleReference>(code);
  return true;
}

}  // namespace Network
}  // namespace orla
