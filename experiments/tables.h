// The table runs and the batch runs that feed them. The batch runs classify whole collections
// with all three networks (descriptors computed once per cloud) and leave class lists below
// "generated_data/default_files/" and "generated_data/abc_files/"; the table runs score class
// lists against the label files below "./PLY/" and write tab4.csv, tab7.csv and tab8.csv.
#pragma once

#include "Network/Data.h"
#include "experiments/networks.h"

#include <array>
#include <string>
#include <vector>

namespace orla {
namespace experiments {

// The descriptors of the cloud "./PLY/" + name with the fixed layout of the batch runs
// (features 0 to 5, 16 scales, largest scale 0.1 of the diagonal: 96 rows per point), in
// batch_data of a one-slice dataset.
Network::Data<float> calcGLS(const std::string& name);

// Output folders of one batch run, below its root, in the order abc_net, default_net,
// two_class_net.
inline constexpr std::array<const char*, 3> NETWORK_FOLDERS = {"abc", "default", "default_2c"};

// Class-list bases of cloud X by the three networks in the batch run below root
// (root/abc/X, root/default/X, root/default_2c/X).
std::array<std::string, 3> batch_class_lists(const std::string& root, const std::string& x);

// The step of a batch run for one cloud: the descriptors of "./PLY/" + cloud, computed once, and
// the class lists bases[k] + ".txt" of the three networks (abc_net, default_net, two_class_net).
void batch_cloud(Networks& networks, const std::string& cloud,
                 const std::array<std::string, 3>& bases);

// Scores the three networks' class lists of the clouds of a batch run (root as above) against
// the label files "./PLY/" + label_folder + X + ".lb" and writes the table of medians.
void write_median_table(const std::string& root, const std::vector<std::string>& clouds,
                        const std::string& label_folder, const std::string& table_path);

// Names of the CAD-model clouds of the batch run, in visiting order ("0000" ... or the small
// collection).
std::vector<std::string> abc_names(bool small);

void default_gen(Networks& networks);          // the seven test clouds
void abc_gen(Networks& networks, bool small);  // the CAD-model collection (17 clouds when small)
void tab4(Networks& networks);                 // raw scores of the Figure 7 class lists
void tab7(Networks& networks);                 // medians over the default_gen class lists
void tab8(Networks& networks, bool small);     // medians over the abc_gen class lists

}  // namespace experiments
}  // namespace orla
