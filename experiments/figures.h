// The figure runs: each prints its banner and classifies a few fixed clouds with one or two of
// the networks, writing coloured PLY clouds (and, for Figure 7, the class lists that Table 4
// scores) below "generated_data/", each PLY cloud with a PNG picture of the same base name.
#pragma once

#include "experiments/networks.h"

namespace orla {
namespace experiments {

void fig1b(Networks& networks);              // ABC/0133 by abc_net and default_net
void fig7_and_tab4_aux(Networks& networks);  // the seven test clouds by default_net, two_class_net
void fig15(Networks& networks);              // ABC/7029 by abc_net and default_net
void fig17(Networks& networks);              // Other/lans by default_net
void fig18(Networks& networks);              // Other/empire by default_net
void fig19(Networks& networks);              // Other/ChristChurch-bryw by default_net

}  // namespace experiments
}  // namespace orla
