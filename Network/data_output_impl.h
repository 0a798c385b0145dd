// Data<Scalar>::save_ply: the class list and the cloud coloured by class. Included only by
// Network/data.cpp.
#pragma once

#include "Network/Data.h"
#include "Network/classes.h"
#include "Stuff/AtomicFile.h"
#include "Stuff/Log.h"
#include "geometry/PLY.h"

#include <iostream>
#include <memory>
#include <random>

namespace orla {
namespace Network {

// Walks the columns of batch_data once and feeds both outputs from the same class index. Mode 1
// leaves out the class list, mode 2 leaves out the cloud, other values ask for both. `confidence`
// is added to, neither cleared nor divided here, so its start value and any averaging are up to
// the caller. With edges_only the counts and `confidence` do not change, and the points of a class
// above 0 go into a separate cloud.
template <typename Scalar>
void Data<Scalar>::save_ply(std::string base, int mode, ColorArray& colors, float& confidence,
                            float& /*unused_f*/, int& /*unused_i*/, bool edges_only) {
  log("", 3) << base;
  const std::string ply_path = base + ".ply";
  const std::string txt_path = base + ".txt";
  orla::geometry::FullGeometry<float, 3> edges;
  int count_1 = 0;
  int count_2 = 0;
  int count_other = 0;

  // Null means that no list is written, either because of mode 1 or because the file could not be
  // created; the loop and the cloud go on without it.
  std::unique_ptr<orla::ReplacingFile> class_list;
  if (mode != 1) {
    std::cout << "writing " << txt_path << std::endl;
    try {
      class_list = std::make_unique<orla::ReplacingFile>(txt_path);
    } catch (const orla::FileError& e) {
      log("", 1) << e.what();
    }
  }

  const Eigen::Index n = batch_data.cols();
  const Eigen::Index rows = batch_data.rows();
  // Without one point per column the cloud cannot be coloured (a descriptor-file dataset has
  // no cloud): the class list is still written, the cloud is not.
  const bool cloud_matches = geometry.size() == n;
  if (!cloud_matches)
    log("", 1) << base << ": " << n << " output columns for " << geometry.size()
               << " points, the coloured cloud is not written";

  std::mt19937 generator{std::random_device{}()};
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  auto& point_colors = geometry.colors();
  // Old colours must go first: the loop appends one per column, so entry i belongs to point i only
  // if the list starts empty.
  point_colors.clear();
  if (!edges_only && cloud_matches) point_colors.reserve(static_cast<std::size_t>(n));

  for (Eigen::Index i = 0; i < n; ++i) {
    const auto column = batch_data.col(i);
    const float sum = static_cast<float>(column.sum());
    const int c = column_class(column);
    if (class_list) class_list->out() << c << "\n";
    if (!edges_only) {
      if (c == 1) {
        ++count_1;
        // Adds the class's share of the column sum: a column (0.1, 0.7, 0.2) of class 1 adds 0.7.
        confidence += static_cast<float>(column(1)) / sum;
      } else if (c == 2) {
        ++count_2;
        confidence += static_cast<float>(column(2)) / sum;
      } else {
        ++count_other;
        if (rows > 0) confidence += static_cast<float>(column(0)) / sum;
      }
      // an empty table is the caller's fault: colors.at() below reports it
      while (!colors.empty() && static_cast<std::size_t>(c) > colors.size() - 1) {
        // Extends the caller's table until index c exists: with 2 colours and class 4, entries 2,
        // 3 and 4 are added. They stay in `colors`, so a later call with the same table reuses
        // them, while another run draws different ones.
        const float red = static_cast<float>(uniform(generator));
        const float green = static_cast<float>(uniform(generator));
        const float blue = static_cast<float>(uniform(generator));
        colors.emplace_back(red, green, blue, 1.f);
      }
      if (cloud_matches)
        point_colors.push_back(colors.at(static_cast<std::size_t>(c)).template cast<float>());
    } else if (c > 0 && cloud_matches) {
      // All edge points share colour 0, so the table needs at least one entry here too; at()
      // throws std::out_of_range otherwise.
      edges.push_back(geometry.vertex(static_cast<int>(i)), geometry.normal(static_cast<int>(i)),
                      colors.at(0).template cast<float>());
    }
  }
  if (class_list) {
    // An exception from colors.at() in the loop skips this commit. A failed commit is only logged,
    // and the cloud is still saved.
    try {
      class_list->commit();
    } catch (const orla::FileError& e) {
      log("", 1) << e.what();
    }
  }

  if (mode != 2) {
    geometry.reset_kdtree();
    std::cout << "saving .. -" << count_1 << "-" << count_2 << "-" << count_other << std::endl;
    if (cloud_matches) {
      if (edges_only)
        orla::geometry::PLY::save(ply_path, edges, false, true, false);
      else
        orla::geometry::PLY::save(ply_path, geometry, false, true, false);
    }
  }
}

}  // namespace Network
}  // namespace orla
