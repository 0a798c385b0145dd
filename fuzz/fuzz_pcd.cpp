// Fuzz target: PCD clouds (geometry::PCD::load: DATA ascii, binary, binary_compressed) and
// geometry::load_cloud on the same bytes without an extension. See fuzz/fuzz_cloud.h.
#include "fuzz/fuzz_cloud.h"
#include "geometry/PCD.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::check_cloud_input(data, size, "pcd", orla::geometry::PCD::load);
  return 0;
}
