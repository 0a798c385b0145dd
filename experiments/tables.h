// The table runs and the batch runs that feed them. The batch runs classify whole collections
// with all three networks (descriptors computed once per cloud) and leave class lists below
// "generated_data/default_files/" and "generated_data/abc_files/"; the table runs score class
// lists against the label files below "./PLY/" and write tab4.csv, tab7.csv and tab8.csv.
#pragma once

#include "Network/Data.h"
#include "experiments/networks.h"

#include <string>

namespace orla {
namespace experiments {

// The descriptors of the cloud "./PLY/" + name with the fixed layout of the batch runs
// (features 0 to 5, 16 scales, largest scale 0.1 of the diagonal: 96 rows per point), in
// batch_data of a one-slice dataset.
Network::Data<float> calcGLS(const std::string& name);

void default_gen(Networks& networks);          // the seven test clouds
void abc_gen(Networks& networks, bool small);  // the CAD-model collection (17 clouds when small)
void tab4(Networks& networks);                 // raw scores of the Figure 7 class lists
void tab7(Networks& networks);                 // medians over the default_gen class lists
void tab8(Networks& networks, bool small);     // medians over the abc_gen class lists

}  // namespace experiments
}  // namespace orla
