// Fuzz target: the old text pair stem.strt + stem.net. The input holds both files, the .strt
// part first, separated by a line "%%".
#include "fuzz/fuzz_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  std::string strt, net;
  orla::fuzz::split_input(data, size, "\n%%\n", strt, net);
  orla::fuzz::write_input("old.strt", strt);
  orla::fuzz::write_input("old.net", net);
  orla::Network::Networkhandler h;
  if (!h.load_net(orla::fuzz::scratch_path("old"))) {
    ORLA_FUZZ_CHECK(h.layers.empty());
    return 0;
  }
  orla::fuzz::exercise_network(h);
  return 0;
}
