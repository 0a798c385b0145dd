// The runner's global colour table.
#include "experiments/palette.h"

namespace orla {
namespace experiments {

ColorTable palette = {Eigen::Vector4f(1.f, 1.f, 1.f, 1.f), Eigen::Vector4f(1.f, 0.f, 0.f, 1.f),
                      Eigen::Vector4f(1.f, 1.f, 0.f, 1.f)};

}  // namespace experiments
}  // namespace orla
