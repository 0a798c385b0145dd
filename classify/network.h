// Finding and loading the network a classification runs: the shipped networks by short name
// (default, 2c, abc) or a network file in any of the three formats, with its descriptor
// parameters, checked against the descriptors it will be given.
#pragma once

#include <string>
#include <vector>

#include "Network/networkhandler.h"
#include "classify/error.h"
#include "classify/options.h"

namespace orla::classify {

// Directory of the running program (from /proc/self/exe), empty when unknown.
std::string program_directory();

// Where the shipped networks are looked for, in order: next to the program (its Networks/ folder
// and the folder itself), ../share/orla/Networks relative to it, Networks/ of the working
// directory, and the Networks/ folder of the source tree the program was built from.
std::vector<std::string> network_search_path(const std::string& program_dir);

// File stem of the shipped network of a short name ("default", "2c", "abc", "users",
// "users-fast", "users-cad"); empty otherwise.
std::string shipped_network_name(const std::string& short_name);

// The stem to hand to load_net for `choice` (a short name or a path with or without ".net" /
// ".strt"). Throws Error naming what was looked for when there is no such network.
std::string resolve_network(const std::string& choice, const std::string& program_dir);

// Loads the network of `stem` into `handler` and settles its parameters: those of a binary file,
// or for the text formats those of `override` (all three needed). Throws Error when the file
// cannot be loaded, holds no layers, has unusable parameters, or does not accept the descriptor
// rows of its parameters; throws OptionError when `override` is given for a binary network.
void load_network(Network::Networkhandler& handler, const std::string& stem,
                  const ParameterOverride& override);

// Number of classes the loaded network gives (rows of its last layer).
int network_classes(const Network::Networkhandler& handler);

// "4 scales up to 0.1 of the diagonal, features 0,1,2,3,4,5".
std::string describe_parameters(
    int nb_scales, float max_scale, const std::vector<int>& features,
    Network::ScaleReference reference = Network::ScaleReference::box_diagonal);

}  // namespace orla::classify
