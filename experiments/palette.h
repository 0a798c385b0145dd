// The runner's colour table for classified clouds: class 0 white, class 1 red, class 2 yellow.
// The cloud writer appends random colours to it when a network yields more classes.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <vector>

namespace orla {
namespace experiments {

using ColorTable = std::vector<Eigen::Vector4f, Eigen::aligned_allocator<Eigen::Vector4f>>;

// Starts with exactly the three colours white (1, 1, 1, 1), red (1, 0, 0, 1), yellow (1, 1, 0, 1).
extern ColorTable palette;

}  // namespace experiments
}  // namespace orla
