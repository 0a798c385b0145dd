// Shared check of the cloud-file fuzz targets (fuzz_xyz.cpp, fuzz_pcd.cpp): the input is read
// through a format's reader under a file name with its extension, and through load_cloud under a
// name without one (the format then picked by the first bytes). A cloud that loads must agree
// with what the reader reported; it is saved as binary PLY and read back bit for bit.
#pragma once

#include "fuzz/fuzz_common.h"
#include "geometry/CloudFile.h"
#include "geometry/PLY.h"
#include "geometry/Topology.h"

#include <filesystem>
#include <string>

namespace orla::fuzz {

template <class Reader>
void check_cloud_file(const std::string& path, Reader read) {
  orla::geometry::Topology<float, 3> cloud;
  orla::geometry::CloudFileInfo info;
  try {
    info = read(std::filesystem::path(path), cloud);
  } catch (const orla::geometry::CloudFileError& e) {
    // The message names the file.
    ORLA_FUZZ_CHECK(std::string(e.what()).find(path) != std::string::npos);
    return;
  }
  const std::size_t n = cloud.points_data().size();
  ORLA_FUZZ_CHECK(info.points == n);
  ORLA_FUZZ_CHECK(static_cast<std::size_t>(cloud.size()) == n);
  const bool normals = n > 0 && cloud.normals_data().size() == n;
  ORLA_FUZZ_CHECK(info.normals == normals);
  ORLA_FUZZ_CHECK(normals || cloud.normals_data().empty());
  ORLA_FUZZ_CHECK(info.colors == (n > 0 && cloud.colors_data().size() == n));

  const std::string copy = scratch_path("copy_cloud.ply");
  ORLA_FUZZ_CHECK(orla::geometry::PLY::save(copy, cloud, false, false, true));
  orla::geometry::Topology<float, 3> back;
  const bool loaded = orla::geometry::PLY::load(copy, back, false, false);
  // An empty cloud is written without a vertex element or with zero vertices.
  if (!loaded) {
    ORLA_FUZZ_CHECK(n == 0);
    return;
  }
  ORLA_FUZZ_CHECK(back.points_data().size() == n);
  ORLA_FUZZ_CHECK((n > 0 && back.normals_data().size() == n) == normals);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      ORLA_FUZZ_CHECK(same_bits(back.points_data()[i][k], cloud.points_data()[i][k]));
      if (normals)
        ORLA_FUZZ_CHECK(same_bits(back.normals_data()[i][k], cloud.normals_data()[i][k]));
    }
}

// Runs the check through `read` on "in.<extension>" and through load_cloud on "in_any".
template <class Reader>
void check_cloud_input(const std::uint8_t* data, std::size_t size, const std::string& extension,
                       Reader read) {
  quiet();
  check_cloud_file(write_input("in." + extension, data, size), read);
  check_cloud_file(write_input("in_any", data, size),
                   [](const std::filesystem::path& p, orla::geometry::Topology<float, 3>& c) {
                     return orla::geometry::load_cloud(p, c);
                   });
}

}  // namespace orla::fuzz
