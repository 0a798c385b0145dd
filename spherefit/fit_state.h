// State of a sphere fit after finalize(): whether its coefficients can be used.
#pragma once

namespace orla {
namespace spherefit {

/// Outcome of a fit. Ordered from best to worst.
enum FIT_RESULT : unsigned char {
  STABLE = 0,     ///< at least 6 weighted neighbours; every quantity is computed
  UNSTABLE = 1,   ///< 3 to 5 weighted neighbours; every quantity is computed but less reliable
  UNDEFINED = 2,  ///< too few neighbours or a degenerate configuration; coefficients are zero
};

}  // namespace spherefit
}  // namespace orla
