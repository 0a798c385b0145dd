// The runner's global colour table.
#include "experiments/palette.h"

namespace orla {
namespace experiments {

ColorTable palette = Network::class_colors(3);

}  // namespace experiments
}  // namespace orla
