// Fuzz target: the binary network format (Networkhandler::read_net_binary_header and
// read_net_binary), then check, forward pass, write and read back.
#include "fuzz/fuzz_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  const std::string path = orla::fuzz::write_input("in.net", data, size);
  orla::Network::Networkhandler h;
  bool differs = false;
  const bool header = h.read_net_binary_header(path, differs);
  const bool loaded = h.read_net_binary(path);
  if (loaded) ORLA_FUZZ_CHECK(header);
  if (!loaded) {
    ORLA_FUZZ_CHECK(h.layers.empty());
    return 0;
  }
  orla::fuzz::exercise_network(h);
  return 0;
}
