// Evaluation of clouds by the runner: the two evalply wrappers that map short names to
// "./PLY/" and "generated_data/", and netEvalPLY, which evaluates a network on a dataset whose
// descriptors are already computed.
#pragma once

#include "Network/Data.h"
#include "Network/networkhandler.h"

#include <string>

namespace orla {
namespace experiments {

// Output modes handed to the cloud writer.
constexpr int MODE_PLY_AND_TXT = 0;
constexpr int MODE_PLY = 1;
constexpr int MODE_TXT = 2;

// Classifies the PLY cloud "./PLY/" + cloud with the handler (its own descriptor parameters, one
// slice) and writes "generated_data/" + output + ".ply" when ply is set and + ".txt" when txt is
// set. With neither flag: a message on standard error and exit status 1.
void evalply(Network::Networkhandler& handler, const std::string& cloud, const std::string& output,
             bool txt, bool ply);

// The same for a dataset that is already built: netEvalPLY with "generated_data/" + output.
void evalply(Network::Networkhandler& handler, const Network::Data<float>& data,
             const std::string& output, bool txt, bool ply);

// Runs the handler's layers over a copy of `data` (whose batch_data holds the descriptors of
// every point) and writes base + ".ply" and/or base + ".txt" by `mode`, coloured with palette.
// The caller's dataset is not changed, so other networks can evaluate it again. A network whose
// layers do not fit the descriptor rows is reported on standard error and writes nothing.
void netEvalPLY(Network::Networkhandler& handler, const Network::Data<float>& data,
                const std::string& base, int mode);

}  // namespace experiments
}  // namespace orla
