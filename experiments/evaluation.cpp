// The evalply wrappers and netEvalPLY.
#include "experiments/evaluation.h"

#include "experiments/palette.h"
#include "Stuff/Log.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <iostream>

namespace orla {
namespace experiments {
namespace {

int output_mode(bool txt, bool ply) {
  if (txt && ply) return MODE_PLY_AND_TXT;
  if (ply) return MODE_PLY;
  if (txt) return MODE_TXT;
  std::cerr << "You must set txt or ply to true when calling evalply()" << std::endl;
  std::exit(1);
}

// Removes the files that an evaluation writing `base` in `mode` is about to replace, so that an
// evaluation that writes nothing (a network that does not fit, a cloud that cannot be read)
// leaves nothing that a later step could take for this run's result. The picture drawn from the
// cloud goes with it.
void remove_outputs(const std::string& base, int mode) {
  std::error_code ignored;
  if (mode == MODE_TXT || mode == MODE_PLY_AND_TXT) std::filesystem::remove(base + ".txt", ignored);
  if (mode == MODE_PLY || mode == MODE_PLY_AND_TXT) {
    std::filesystem::remove(base + ".ply", ignored);
    std::filesystem::remove(base + ".png", ignored);
  }
}

}  // namespace

void evalply(Network::Networkhandler& handler, const std::string& cloud, const std::string& output,
             bool txt, bool ply) {
  const int mode = output_mode(txt, ply);
  float confidence = 0.f, unused_f = 0.f, descriptor_ms = 0.f, total_s = 0.f;
  int unused_i = 0;
  remove_outputs("generated_data/" + output, mode);
  handler.evalply("./PLY/" + cloud, "generated_data/" + output, mode, confidence, unused_f,
                  unused_i, descriptor_ms, total_s, 1, false);
}

void evalply(Network::Networkhandler& handler, const Network::Data<float>& data,
             const std::string& output, bool txt, bool ply) {
  const int mode = output_mode(txt, ply);
  netEvalPLY(handler, data, "generated_data/" + output, mode);
}

void netEvalPLY(Network::Networkhandler& handler, const Network::Data<float>& data,
                const std::string& base, int mode) {
  // A network that cannot take these descriptors would leave an empty output behind; say so
  // and write nothing rather than files that look like results.
  remove_outputs(base, mode);
  std::string why;
  if (!handler.check_network(data.batch_data.rows(), &why)) {
    orla::log("", 1) << "network " << handler.name << " does not fit the " << data.batch_data.rows()
                     << " descriptor rows of " << base << ": " << why;
    return;
  }
  Network::Data<float> copy(data);
  for (auto& layer : handler.layers) copy || *layer;
  copy.concat();
  orla::log("", 3) << "eval done";
  copy.set_full_data();
  float confidence = 0.f, unused_f = 0.f;
  int unused_i = 0;
  copy.save_ply(base, mode, palette, confidence, unused_f, unused_i, false);
}

}  // namespace experiments
}  // namespace orla
