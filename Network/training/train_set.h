// Labelled descriptor sets for training: the clouds of a training-list file with their
// descriptors and labels, an optional descriptor cache, and the class-balanced training matrix.
//
// Training-list file: one cloud path stem per line (the whole line, S.ply is the cloud); empty
// lines and lines starting with '#' are skipped; the line "binary" switches the following
// entries from the text labels S.lb to the binary labels S_multi.blb. A test list names one
// labelled cloud per line (the .ply path, or a stem) with its text labels beside it.
//
// Descriptor cache: with a cache folder, the descriptors of each cloud are kept there as a
// binary descriptor file named after the cloud path and the descriptor parameters; a cached
// file is used when it is newer than the cloud and matches the parameters and the label count.
#pragma once

#include "Network/descriptor_parameters.h"
#include "spherefit/oriented_sphere_fit.h"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orla::Network::training {

// A list or cloud that cannot be used; the message names the file and the problem.
struct TrainDataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One entry of a list: the cloud file and its label file.
struct ListEntry {
  std::string cloud;   // S.ply
  std::string labels;  // S.lb or S_multi.blb
  bool binary = false;
};

// Entries of a training-list file; TrainDataError when it cannot be read or names no cloud.
std::vector<ListEntry> read_training_list(const std::string& path);
// Entries of a test list (text labels beside each cloud).
std::vector<ListEntry> read_test_list(const std::string& path);

// Opens every cloud and label file of `entries` (read from `list`) once, before any work is
// spent on them; TrainDataError naming the first that is missing, unreadable or not a regular
// file, and the list.
void check_readable(const std::vector<ListEntry>& entries, const std::string& list);

struct LabelledCloud {
  std::string cloud;
  Eigen::MatrixXf descriptors;  // rows x points
  std::vector<int> labels;      // one per point
  bool from_cache = false;
};

// Labels of a text (.lb) or binary (_multi.blb) label file; TrainDataError naming the file
// when it is missing, unreadable or holds something other than class numbers.
std::vector<int> read_labels(const ListEntry& entry);

// Descriptors and labels of one cloud, whose fits tell planes from spheres by `plane_test`.
// `cache_dir` empty: no cache. TrainDataError when the cloud or its labels cannot be read or
// their point counts differ.
LabelledCloud load_labelled_cloud(const ListEntry& entry, const DescriptorParameters& params,
                                  const std::string& cache_dir,
                                  spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute);

// load_labelled_cloud for every entry, in order; `progress` receives the fraction done.
std::vector<LabelledCloud> load_labelled_clouds(
    const std::vector<ListEntry>& entries, const DescriptorParameters& params,
    const std::string& cache_dir, const std::function<void(float)>& progress,
    spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute);

// The class-balanced training matrix: every class gets `per_class` columns (drawn without
// repetition while it has enough samples, then cycled), labels >= nb_classes count as class 0;
// the columns are interleaved class by class and then shuffled. per_class <= 0 means the size of
// the largest class. Classes without samples are left out (reported in `empty_classes`).
//
// band_share > 0 with two classes and three-class labels (2: the band next to an edge, as in
// `_multi.blb` files): the non-edge columns are drawn from the band for that share and from the
// other non-edge points for the rest, whatever their own numbers, so that the network sees more
// of the points just beyond an edge, where an edge band ends; the band's columns keep label 0.
// Without a band (no label 2), or with other class counts, it has no effect.
//
// cloud_weight: a cloud's share of the columns drawn from a class (or from the band, or the
// other non-edge points) grows as its count of them to this power. 1 (the default): every point
// alike, so a cloud of many points gives many columns; 0: every cloud alike, so that sparse
// clouds weigh as much as dense ones; between them, a compromise.
struct BalancedSet {
  Eigen::MatrixXf data;
  std::vector<int> labels;
  std::vector<long> class_counts;  // samples of each class before balancing
  std::vector<int> empty_classes;
  long band_columns = 0;  // columns drawn from the band (band_share)
};
BalancedSet balance(const std::vector<LabelledCloud>& clouds, int nb_classes, long per_class,
                    std::uint32_t seed, double band_share = 0, double cloud_weight = 1);

// The balanced set of balance() over the clouds of `entries`, loaded one at a time
// (load_labelled_cloud): the labels of every cloud decide the columns first, then each cloud's
// descriptors are computed or read and only its drawn columns kept, so the memory is that of the
// set and one cloud, not of every cloud. The same columns in the same order as balance() over
// load_labelled_clouds(entries). `progress` receives the fraction of clouds done; `counts`, when
// given, the points read and the clouds whose descriptors came from the cache.
struct LoadCounts {
  long points = 0;
  long cached = 0;
};
BalancedSet load_balanced(const std::vector<ListEntry>& entries, const DescriptorParameters& params,
                          const std::string& cache_dir, int nb_classes, long per_class,
                          std::uint32_t seed, const std::function<void(float)>& progress,
                          spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute,
                          LoadCounts* counts = nullptr, double band_share = 0,
                          double cloud_weight = 1);

// TrainDataError when the training set holds no usable descriptor: every value 0 (clouds of
// coincident points give no radii to fit spheres at) or none finite. A network trained on such a
// set would only learn the class balance.
void check_usable(const BalancedSet& set, const std::string& list);

// Deterministic permutation of 0 .. n-1 (Fisher-Yates on a 32-bit Mersenne Twister).
std::vector<long> permutation(long n, std::uint32_t seed);

}  // namespace orla::Network::training
