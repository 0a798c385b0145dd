// The kd-tree construction (internal::KdBuilder) and the range visit (internal::visit_range)
// shared by Topology and the compact PointTree of the descriptor computation.
//
// Storage is what the build reorders: a class with
//     int size() const;
//     const VectorType& point(int p) const;            position at storage position p
//     void swap(int a, int b);                         exchanges everything stored at a and b
//     void permute(int start, const std::vector<int>& order);
//                                                      positions start.. receive what was at
//                                                      order[0], order[1], ...
// Rule: split at the middle of the bounding box of the node's points along its widest axis
// (ties keep the lower axis); the root (depth 1) is always split; a child with at most
// leaf_max points, or any child of a node deeper than depth_max, is a leaf; a leaf that would
// hold more than a node can count is split further at the median of its widest axis. The left
// subtree is built completely before the right one, so node indices follow that order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "geometry/KdNode.h"

namespace orla {
namespace geometry {
namespace internal {

template <typename Scalar, typename VectorType, typename Storage>
class KdBuilder {
 public:
  using NodeType = KdNode<Scalar>;
  static constexpr int Dim = VectorType::RowsAtCompileTime;

  KdBuilder(Storage& storage, std::vector<NodeType>& nodes, int leaf_max, int depth_max)
      : m_storage(storage), m_nodes(nodes), m_leaf_max(leaf_max), m_depth_max(depth_max) {}

  // Builds the whole tree: root node 0 over all points.
  void build() {
    const int n = m_storage.size();
    m_nodes.clear();
    m_nodes.reserve(std::size_t(n / 16));
    m_nodes.emplace_back();
    create(0, 0, n, 1);
  }

  // Splits node (points start..end-1) and makes its two children.
  void create(int node, int start, int end, int depth) {
    VectorType lo, hi;
    box_of(start, end, lo, hi);
    const int axis = widest_axis(lo, hi);
    const Scalar value = (lo[axis] + hi[axis]) * Scalar(0.5);
    m_nodes[std::size_t(node)].set_split(value, axis);
    const int o = split(start, end, axis, value);
    const std::uint32_t first = append_children(node);
    make_child(first, start, o, depth);
    make_child(first + 1, o, end, depth);
  }

  // Two-cursor partition of start..end-1 on one axis: returns o such that the points below value
  // are at start..o-1 and those at or above it at o..end-1.
  int split(int start, int end, int dim, Scalar value) {
    if (start >= end) return start;
    int l = start, r = end - 1;
    if (start < end - 1) {
      for (;;) {
        while (l < end && m_storage.point(l)[dim] < value) ++l;
        while (r >= start && m_storage.point(r)[dim] >= value) --r;
        if (l > r) break;
        m_storage.swap(l, r);
        ++l;
        --r;
        if (!(l < r)) break;
      }
    }
    if (l < end && m_storage.point(l)[dim] < value) ++l;
    return l;
  }

 private:
  void box_of(int start, int end, VectorType& lo, VectorType& hi) const {
    lo.setConstant(std::numeric_limits<Scalar>::max());
    hi.setConstant(-std::numeric_limits<Scalar>::max());
    for (int p = start; p < end; ++p) {
      const VectorType& q = m_storage.point(p);
      lo = lo.cwiseMin(q);
      hi = hi.cwiseMax(q);
    }
  }

  static int widest_axis(const VectorType& lo, const VectorType& hi) {
    const VectorType h = (hi - lo) * Scalar(0.5);
    int axis = 0;
    for (int k = 1; k < Dim; ++k)
      if (h[k] > h[axis]) axis = k;
    return axis;
  }

  std::uint32_t append_children(int node) {
    const std::size_t first = m_nodes.size();
    if (first > std::size_t(NodeType::max_first_child))
      throw std::length_error("kd-tree: more nodes than a node can address");
    m_nodes[std::size_t(node)].set_first_child(std::uint32_t(first));
    m_nodes.emplace_back();
    m_nodes.emplace_back();
    return std::uint32_t(first);
  }

  void make_child(std::uint32_t child, int start, int end, int depth) {
    const int count = end - start;
    if (count > m_leaf_max && depth <= m_depth_max) {
      create(int(child), start, end, depth + 1);
    } else if (count <= int(NodeType::max_size)) {
      m_nodes[child].set_leaf(start, count);
    } else {
      median_split(int(child), start, end, depth + 1);
    }
  }

  // Splits a range too large for one leaf at the median of its widest axis: the left child's
  // coordinates are at most the split value and the right child's at least it, so the bounds of
  // the search stay valid even when many points share the split value.
  void median_split(int node, int start, int end, int depth) {
    VectorType lo, hi;
    box_of(start, end, lo, hi);
    const int axis = widest_axis(lo, hi);
    const int mid = start + (end - start) / 2;
    std::vector<int> order(std::size_t(end - start));
    std::iota(order.begin(), order.end(), start);
    auto less = [&](int a, int b) {
      const Scalar x = m_storage.point(a)[axis], y = m_storage.point(b)[axis];
      return x < y || (y != y && x == x);  // NaN last
    };
    std::nth_element(order.begin(), order.begin() + (mid - start), order.end(), less);
    m_storage.permute(start, order);
    m_nodes[std::size_t(node)].set_split(m_storage.point(mid)[axis], axis);
    const std::uint32_t first = append_children(node);
    make_child(first, start, mid, depth);
    make_child(first + 1, mid, end, depth);
  }

  Storage& m_storage;
  std::vector<NodeType>& m_nodes;
  int m_leaf_max;
  int m_depth_max;
};

// Calls f(p) with the storage position p of every point strictly within r of c (squared
// distance below r * r), depth first, nearer half first, storage order within a leaf: the
// order of Topology's range queries. Nothing allocates.
template <typename Scalar, typename VectorArray, typename VectorType, typename F>
void visit_range(const std::vector<KdNode<Scalar>>& nodes, const VectorArray& pts, int n,
                 const VectorType& c, Scalar r, F& f) {
  struct Element {
    int node;
    Scalar bound;
  };
  if (nodes.empty() || n == 0) return;
  const Scalar r2 = r * r;
  Element stack[64];
  int top = 0;
  stack[top++] = Element{0, Scalar(0)};
  while (top > 0) {
    Element& e = stack[top - 1];
    if (!(e.bound < r2)) {
      --top;
      continue;
    }
    const KdNode<Scalar> node = nodes[std::size_t(e.node)];
    if (node.is_leaf()) {
      --top;
      const int end = std::min(node.start() + node.size(), n);
      for (int p = node.start(); p < end; ++p)
        if ((pts[std::size_t(p)] - c).squaredNorm() < r2) f(p);
    } else {
      const Scalar diff = c[node.dim()] - node.split_value();
      const int first = int(node.first_child());
      const int near = diff < 0 ? first : first + 1;
      const int far = diff < 0 ? first + 1 : first;
      const Scalar bound = e.bound;
      e = Element{far, diff * diff};
      stack[top++] = Element{near, bound};
    }
  }
}

}  // namespace internal
}  // namespace geometry
}  // namespace orla
