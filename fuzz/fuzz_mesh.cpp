// Fuzz target: the mesh readers of orla-synth mesh (OFF, OBJ, STL, PLY). The first byte picks
// the format (its value modulo 4), the rest is the file; a mesh read is prepared (welded,
// oriented, sharp edges found) and, when it has area, sampled and labelled.
#include "fuzz/fuzz_common.h"
#include "synthetic/mesh.h"

#include <cmath>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  if (size == 0) return 0;
  static const char* const extensions[] = {"off", "obj", "stl", "ply"};
  const std::string path =
      orla::fuzz::write_input(std::string("in.") + extensions[data[0] % 4], data + 1, size - 1);
  synthetic::Mesh mesh;
  try {
    mesh = synthetic::read_mesh(path);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const auto& t : mesh.triangles)
    for (int v : t) ORLA_FUZZ_CHECK(v >= 0 && static_cast<std::size_t>(v) < mesh.vertices.size());
  for (const auto& v : mesh.vertices)
    for (int k = 0; k < 3; ++k) ORLA_FUZZ_CHECK(std::isfinite(v[k]));
  if (mesh.triangles.size() > 20000) return 0;  // preparation time grows with the mesh
  synthetic::PreparedMesh prepared;
  try {
    prepared = synthetic::prepare_mesh(mesh);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!(prepared.area > 0) || !std::isfinite(prepared.area)) return 0;
  try {
    const synthetic::Cloud cloud = synthetic::sample_mesh(prepared, 64, 1);
    ORLA_FUZZ_CHECK(cloud.positions.size() == cloud.normals.size());
    for (const auto& p : cloud.positions)
      for (int k = 0; k < 3; ++k) ORLA_FUZZ_CHECK(std::isfinite(p[k]));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
