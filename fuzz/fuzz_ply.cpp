// Fuzz target: PLY files through the PLY library (plyio::PLYData) and the cloud loading of
// geometry (geometry::PLY::load). A file that parses is written in the three formats and read
// back; a cloud that loads is saved and loaded again.
#include "fuzz/fuzz_common.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"
#include "plyio/plyio.h"

#include <exception>

namespace {

void library(const std::string& path) {
  try {
    plyio::PLYData ply(path);
    for (const auto format : {plyio::DataFormat::ASCII, plyio::DataFormat::Binary,
                              plyio::DataFormat::BinaryBigEndian}) {
      const std::string copy = orla::fuzz::scratch_path("copy.ply");
      ply.write(copy, format);
      plyio::PLYData back(copy);
      ORLA_FUZZ_CHECK(back.getElementNames() == ply.getElementNames());
      for (const std::string& name : ply.getElementNames())
        ORLA_FUZZ_CHECK(back.getElement(name).count == ply.getElement(name).count);
    }
  } catch (const plyio::Error&) {
  }
}

void cloud(const std::string& path) {
  orla::geometry::FullGeometry<float, 3> g;
  bool loaded = false;
  try {
    loaded = orla::geometry::PLY::load(path, g, false, false);
  } catch (const plyio::Error&) {
    return;
  }
  if (!loaded) return;
  ORLA_FUZZ_CHECK(!g.has_normals() || g.normals_data().size() == g.points_data().size());
  const std::string copy = orla::fuzz::scratch_path("copy_cloud.ply");
  if (!orla::geometry::PLY::save(copy, g, false, false, true)) return;
  orla::geometry::FullGeometry<float, 3> back;
  ORLA_FUZZ_CHECK(orla::geometry::PLY::load(copy, back, false, false));
  ORLA_FUZZ_CHECK(back.size() == g.size());
  for (int i = 0; i < g.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ORLA_FUZZ_CHECK(orla::fuzz::same_bits(back.points_data()[static_cast<std::size_t>(i)][k],
                                            g.points_data()[static_cast<std::size_t>(i)][k]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  const std::string path = orla::fuzz::write_input("in.ply", data, size);
  library(path);
  cloud(path);
  return 0;
}
