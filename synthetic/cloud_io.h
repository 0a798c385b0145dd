// Writing labelled clouds: the PLY cloud (binary little-endian, float x y z nx ny nz) with its
// text labels (.lb) and optionally three-class binary labels (_multi.blb), each file written
// completely or not at all, and the stamp check that lets set-up skip clouds already made by the
// same generator version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synthetic/sampling.h"

namespace synthetic {

// Version of the generator; bump it whenever any cloud would change.
constexpr int kGeneratorVersion = 2;

struct WriteOptions {
  double noise_sigma = 0;  // Gaussian displacement along the normal (clean labels kept)
  std::uint64_t noise_seed = 0;
  // Gaussian displacement within the tangent plane (sigma per direction; clean labels kept), an
  // uneven sampling as scanners and mesh samplers leave it.
  double jitter_sigma = 0;
  bool multi = false;  // also write stem + "_multi.blb"
  // The normals written are estimated from the written positions, as for a cloud that comes
  // without normals (geometry/normals.h), instead of the exact ones.
  bool estimated_normals = false;
  std::string identity;  // what the cloud is, recorded in the PLY header stamp
};

// The stamp line stored as a PLY header comment.
std::string stamp_line(const std::string& identity);
// True when stem.ply carries the stamp of `identity`, is complete, and its label files exist.
bool is_current(const std::string& stem, const std::string& identity, bool multi);
// Writes stem.lb, stem_multi.blb (when asked) and stem.ply, all replaced together or none.
// Throws std::runtime_error naming the file when a file cannot be written.
void write_cloud(const std::string& stem, const Cloud& cloud, const WriteOptions& options);
// The float positions written for the cloud (noise along the normals and tangential jitter
// applied, each from its own stream of `seed`).
std::vector<float> output_positions(const Cloud& cloud, double sigma, std::uint64_t seed,
                                    double jitter = 0);

}  // namespace synthetic
