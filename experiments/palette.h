// The runner's colour table for classified clouds: class 0 white, class 1 red, class 2 yellow,
// the colours of Network/classes.h.
// The cloud writer appends random colours to it when a network yields more classes.
#pragma once

#include "Network/classes.h"

namespace orla {
namespace experiments {

using ColorTable = Network::ColorTable;

// Starts with exactly the three colours white (1, 1, 1, 1), red (1, 0, 0, 1), yellow (1, 1, 0, 1).
extern ColorTable palette;

}  // namespace experiments
}  // namespace orla
