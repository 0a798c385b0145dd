/*
 * Sorts references to the labelled columns by class in a first pass, then copies columns into one
 * matrix where the classes present take turns, each getting as many columns as the largest class
 * has samples. The first pass stores only (matrix, column) pairs, so no descriptor data moves
 * until the size of the result is known. Every refusal comes before labels_out is touched, so a
 * false return leaves the caller's labels as they were.
 */
#include "Network/data_organize.h"

#include "Stuff/Log.h"

#include <algorithm>

namespace orla {
namespace Network {

bool organize_columns(const std::vector<Eigen::MatrixXf>& matrices,
                      const std::vector<std::vector<int>>& label_sets, int nb_classes,
                      Eigen::MatrixXf& out, std::vector<int>& labels_out) {
  const int K = nb_classes;
  log("", 3) << "organize first loop";
  if (K < 1) {
    log("", 1) << "organize_data: class count " << K << " is not positive, no training set";
    out.resize(0, 0);
    return false;
  }
  struct Ref {
    int matrix;
    int column;
  };
  // Indexed by the class id itself, so a class without samples keeps an empty list and the other
  // ids do not shift.
  std::vector<std::vector<Ref>> members(static_cast<std::size_t>(K));

  log("", 3) << "organize second loop";
  log("", 3) << label_sets.size() << " - " << matrices.size();
  long negative = 0;
  long beyond = 0;
  const Eigen::Index rows = matrices.empty() ? 0 : matrices[0].rows();
  for (std::size_t j = 0; j < label_sets.size(); ++j) {
    if (j >= matrices.size()) {
      beyond += static_cast<long>(label_sets[j].size());
      continue;
    }
    // Just the matrices that have a label set are compared; the others are never referenced below.
    if (matrices[j].rows() != rows) {
      log("", 1) << "organize_data: matrix " << j << " has " << matrices[j].rows()
                 << " rows, matrix 0 has " << rows << ", no training set";
      out.resize(0, 0);
      return false;
    }
    const std::vector<int>& set = label_sets[j];
    const std::size_t usable =
        std::min<std::size_t>(set.size(), static_cast<std::size_t>(matrices[j].cols()));
    beyond += static_cast<long>(set.size() - usable);
    for (std::size_t k = 0; k < usable; ++k) {
      int c = set[k];
      if (c < 0) {
        ++negative;
        continue;
      }
      // Negative labels are gone by now, so this leaves c in [0, K): with K = 3, label 7 lands in
      // class 0.
      if (c >= K) c = 0;
      members[static_cast<std::size_t>(c)].push_back({static_cast<int>(j), static_cast<int>(k)});
    }
  }
  if (negative > 0)
    log("", 2) << "organize_data: " << negative << " samples with a negative label skipped";
  if (beyond > 0)
    log("", 2) << "organize_data: " << beyond << " labels without a descriptor column ignored";

  std::vector<int> present;
  std::size_t M = 0;
  for (int c = 0; c < K; ++c) {
    const std::size_t count = members[static_cast<std::size_t>(c)].size();
    if (count == 0) continue;
    present.push_back(c);
    M = std::max(M, count);
  }
  if (present.empty()) {
    log("", 1) << "organize_data: no labelled sample, no training set";
    out.resize(0, 0);
    return false;
  }
  if (static_cast<int>(present.size()) < K)
    log("", 2) << "organize_data: " << K - static_cast<int>(present.size())
               << " classes have no sample and are left out";

  // With K = 3 and 5, 0 and 2 samples, present is {0, 2}, M is 5 and T is 10, and the labels run
  // 0, 2, 0, 2 and so on.
  const std::size_t Kp = present.size();
  const Eigen::Index T = static_cast<Eigen::Index>(Kp * M);
  out = Eigen::MatrixXf::Ones(rows, T);
  log("", 3) << "organize fourth loop";
  // The matrix is replaced but the labels are appended, so column m belongs to entry m counted
  // from the old end of labels_out.
  labels_out.reserve(labels_out.size() + static_cast<std::size_t>(T));
  for (Eigen::Index m = 0; m < T; ++m) {
    const int s = present[static_cast<std::size_t>(m) % Kp];
    const std::vector<Ref>& list = members[static_cast<std::size_t>(s)];
    const Ref& r = list[static_cast<std::size_t>(m) % list.size()];
    out.col(m) = matrices[static_cast<std::size_t>(r.matrix)].col(r.column);
    labels_out.push_back(s);
  }
  log("", 3) << "done";
  return true;
}

}  // namespace Network
}  // namespace orla
