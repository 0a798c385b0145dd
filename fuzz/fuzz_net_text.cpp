// Fuzz target: the text network format, through load_net (which tries the old pair and the
// binary format first), then check, forward pass, write and read back.
#include "fuzz/fuzz_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  orla::fuzz::write_input("in.net", data, size);
  orla::Network::Networkhandler h;
  if (!h.load_net(orla::fuzz::scratch_path("in"))) {
    ORLA_FUZZ_CHECK(h.layers.empty());
    return 0;
  }
  orla::fuzz::exercise_network(h);
  return 0;
}
