// Ensembles: several networks of the same descriptors and classes merged into one network that
// gives the mean of their last layers' weighted sums (for a softmax last layer, the mean of
// their logits), so that every reader of a network file runs the ensemble as one network.
//
// The members run side by side in the merged layers:
//   - a divided first layer stays divided: block i of the input drives the block-i neurons of
//     every member, member after member;
//   - a full first layer stacks the members' neurons;
//   - every later layer is full, with each member's weights where its own inputs are and zeros
//     elsewhere;
//   - the last layer sums the members' weighted sums divided by their number.
// A merged hidden layer holds the zeros between the members. The classification's pass
// (forward_in_chunks) skips them, so M members cost about M times one member; a pass over the
// whole matrix (Layer::forward) computes them, about M x M times.
#pragma once

#include "Network/networkhandler.h"

#include <string>
#include <vector>

namespace orla {
namespace Network {

// Merges `members` (at least one) into `out`: its layers, the members' descriptor parameters and
// the mean of their edge thresholds (0 when any member has none). The members must have the same
// descriptor parameters, number of layers, input and output sizes, and a first layer of the
// same kind (divided with the same block size, or full); hidden layers must be full with an
// element-wise activation (ReLU or sigmoid), and the activations the same layer by layer.
// Returns false with the reason in `why` (and `out` unchanged) otherwise.
bool merge_networks(const std::vector<const Networkhandler*>& members, Networkhandler& out,
                    std::string& why);

}  // namespace Network
}  // namespace orla
