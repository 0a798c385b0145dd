// Class balancing of a training set: cyclic over-sampling of every class to the size of the
// largest one, the classes interleaved column by column (0, 1, ..., K-1, 0, 1, ...).
#pragma once

#include <Eigen/Dense>

#include <vector>

namespace orla {
namespace Network {

// Builds the balanced matrix from the labelled columns of `matrices` (label_sets[j][k] is the
// class of column k of matrices[j]); K = nb_classes. Labels >= K count as class 0. Column m of
// the result is sample (m mod count(s)) of class s, where s runs through the classes in turn.
//
// Checked input, with these outcomes:
// - no sample at all, K < 1, or matrices of different heights: an error is logged, `out` is
//   empty (0 x 0) and false is returned;
// - a negative label: the sample is skipped (it belongs to no class), with a warning;
// - label entries beyond the columns of their matrix, or label sets without a matrix: ignored,
//   with a warning;
// - a class without samples: skipped in the interleaving (the remaining classes alternate),
//   with a warning.
// `labels_out` receives the labels of the result's columns, appended.
bool organize_columns(const std::vector<Eigen::MatrixXf>& matrices,
                      const std::vector<std::vector<int>>& label_sets, int nb_classes,
                      Eigen::MatrixXf& out, std::vector<int>& labels_out);

}  // namespace Network
}  // namespace orla
