// Fuzz target: XYZ-like text clouds (geometry::XYZ::load: .xyz .txt .csv .asc .pts) and
// geometry::load_cloud on the same bytes without an extension. See fuzz/fuzz_cloud.h.
#include "fuzz/fuzz_cloud.h"
#include "geometry/XYZ.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::check_cloud_input(data, size, "xyz", orla::geometry::XYZ::load);
  return 0;
}
