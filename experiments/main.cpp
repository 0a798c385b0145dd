// orla-experiments: reproduces the figures and tables of the study from the networks in
// "./Networks/" and the clouds in "./PLY/", writing everything below "generated_data/".
//   orla-experiments [--small-abc]
// "--small-abc" (as the first argument) restricts the CAD-model collection to 17 clouds.
#include "experiments/figures.h"
#include "experiments/networks.h"
#include "experiments/tables.h"
#include "experiments/toolkit.h"

#include "Stuff/AtomicFile.h"

#include <string>

int main(int argc, char** argv) {
  using namespace orla::experiments;
  const bool small = argc > 1 && std::string(argv[1]) == "--small-abc";

  Networks networks;
  initNetwork(networks.abc_net, "vorlak_abc_binary");
  initNetwork(networks.default_net, "VORLAK_binary");
  initNetwork(networks.two_class_net, "vorlak_2c_binary");
  mkdir("generated_data");
  orla::remove_stale_temporaries("generated_data");  // left by a killed earlier run

  // Later runs read the files that earlier ones write: the order is binding.
  fig1b(networks);
  fig7_and_tab4_aux(networks);
  fig15(networks);
  fig17(networks);
  fig18(networks);
  fig19(networks);
  abc_gen(networks, small);
  default_gen(networks);
  tab4(networks);
  tab7(networks);
  tab8(networks, small);
  return 0;
}
