// Pictures of the classified clouds of the figure runs: a PNG beside each written PLY cloud, in
// the common picture style ("render/picture.h").
#pragma once

#include <string>

#include "Network/networkhandler.h"

namespace orla {
namespace experiments {

// Pixels per view of the figure pictures.
constexpr int PICTURE_TILE = 480;

// Reads the cloud base + ".ply" (coloured by class with the colour table of `network`) and
// writes base + ".png": three views (iso, iso from behind, top) side by side, a caption naming
// the input cloud `cloud` and the network, and a legend of the network's classes and colours.
// Writes nothing to standard output; a cloud that cannot be read or a picture that cannot be
// written is reported on standard error and returns false (the run goes on).
bool write_picture(const std::string& base, const std::string& cloud,
                   const Network::Networkhandler& network);

}  // namespace experiments
}  // namespace orla
