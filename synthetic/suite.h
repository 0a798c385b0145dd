// The benchmark suite below PLY/ and the training families: how each cloud of the roster
// ("Stuff/Roster.h") and of the training families is made (shape, point count, noise, seed),
// and a parallel runner that writes them, skipping clouds that are already current.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "synthetic/sampling.h"

namespace synthetic {

// One cloud to write: its path stem below the root, what it is, and how to make it.
struct CloudJob {
  std::string stem;                      // e.g. "ABC/0133" or "Other/CubeFractal2"
  std::string identity;                  // recorded in the stamp
  bool multi = false;                    // write _multi.blb as well
  double noise_fraction_of_spacing = 0;  // noise sigma as a fraction of h (scenes)
  double noise_sigma = 0;                // absolute noise sigma
  std::uint64_t noise_seed = 0;
  double jitter_fraction_of_spacing = 0;  // tangential jitter sigma as a fraction of h
  bool estimated_normals = false;         // see WriteOptions
  std::function<Cloud()> make;
  // Clouds that share the clean points of this job (the noisy fractal copies).
  std::vector<CloudJob> copies;
};

struct CloudReport {
  std::string stem;
  bool skipped = false;
  std::size_t points = 0;
  std::uintmax_t bytes = 0;  // PLY file size
  double fraction1 = 0, fraction2 = 0;
  double spacing = 0;
};

// Parts of the collection: number -> cloud (scaled to a bounding-box diagonal of 1).
Cloud abc_cloud(int number);
// The seed of part `number` of a family (0 = the test suite, 1 = the abc training family).
std::uint64_t part_seed(int family, long number);

std::vector<CloudJob> other_jobs();
std::vector<CloudJob> scene_jobs();
std::vector<CloudJob> abc_jobs(const std::vector<int>& numbers);
// Training families with `count` clouds; the stems are below family/. "default": fractals,
// plane pairs, boxes and cylinders; "abc": CAD parts; "users": CAD parts with the faults of
// users' clouds; "mixed": CAD parts, turned parts, gears and fractals with those faults and
// estimated normals; "faceted": the mixed family where a share of the parts is sampled from a
// tessellation (facet normals), a share of the clouds are low-poly organic meshes and a share
// has tangential jitter; "walled": the faceted family where a fifth of the parts are thin-walled
// (trays, hollow boxes, tubes, cups, finned plates, stacks of thin plates); "coarse": the walled
// family where 30 % of the parts are sampled with 3 000 to 9 000 points. Any other name gives the
// default family.
std::vector<CloudJob> training_jobs(const std::string& family, int count);

// Writes the training lists of a family: root/FAMILY.txt (two classes: one path stem per line,
// labels from stem.lb) and root/FAMILY_multi.txt (three classes: the line "binary", then the
// stems, labels from stem_multi.blb). Stems are absolute paths.
void write_training_lists(const std::string& root, const std::string& family,
                          const std::vector<CloudJob>& jobs);

// Writes every job below root in parallel; progress lines go to stderr unless quiet. Throws
// std::runtime_error when a file cannot be written.
std::vector<CloudReport> run_jobs(const std::string& root, const std::vector<CloudJob>& jobs,
                                  bool quiet = false);

}  // namespace synthetic
