// orla::geometry::Topology: adds the kd-tree and a nearest-neighbour graph slot to FullGeometry,
// and runs the neighbour queries of Queries.h over the tree.
//
// The tree reorders points and normals in place (colours stay in insertion order), so a leaf is a
// contiguous run of storage positions; every index a query takes or gives is an insertion index.
//   build:  split at the middle of the bounding box of the node's points along its widest axis
//           (ties keep the lower axis); the root (depth 1) is always split; a child with at
//           most 64 points, or any child of a node deeper than 31, is a leaf.
//   search: depth first, nearer half first; a node is skipped when its lower bound on the
//           squared distance is not below the query's limit.
// A leaf records at most 65 535 points: a leaf that would hold more (only below depth 31, with
// points the midpoint splits could not separate) is split further at the median of its widest axis,
// which keeps the distance bounds valid and the depth within the 64-element traversal stack. The
// tree of an empty point set, or a geometry without a tree, answers every query with nothing.
// Copies, assigned geometries and geometries whose point set changed have no tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "geometry/FullGeometry.h"
#include "geometry/Iterators.h"
#include "geometry/KdBuild.h"
#include "geometry/KdNode.h"
#include "geometry/Queries.h"

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim>
class Topology : public FullGeometry<_Scalar, _Dim> {
  using Base = FullGeometry<_Scalar, _Dim>;

 public:
  using typename Base::ColorType;
  using typename Base::Scalar;
  using typename Base::VectorArray;
  using typename Base::VectorType;
  enum { Dim = _Dim };
  using NodeType = internal::KdNode<Scalar>;
  using NodeArray = std::vector<NodeType>;
  using IndexQueryType = IndexQuery<Scalar, Dim>;
  using PointQueryType = PointQuery<Scalar, Dim>;
  using RangeIndexQuery = RangeNeighborQuery<IndexQueryType>;
  using RangePointQuery = RangeNeighborQuery<PointQueryType>;
  using KNearestIndexQuery = KNearestNeighborQuery<IndexQueryType>;

  static constexpr int leaf_max = 64;   // points of a leaf above which a node is split
  static constexpr int depth_max = 31;  // below this depth children are leaves

  Topology() = default;
  Topology(const Topology& other) : Base(other) {}
  Topology(Topology&& other) = default;
  Topology& operator=(const Topology& other) {
    if (this != &other) {
      Base::operator=(other);
      drop_kdtree();
      reset_knn_graph();
    }
    return *this;
  }
  Topology& operator=(Topology&& other) {
    if (this != &other) {
      Base::operator=(std::move(other));
      drop_kdtree();
      reset_knn_graph();
      other.drop_kdtree();
    }
    return *this;
  }

  // Point-set changes invalidate the tree.
  void push_back(const VectorType& p, const VectorType& n) {
    Base::push_back(p, n);
    drop_kdtree();
  }
  void push_back(const VectorType& p, const VectorType& n, const ColorType& c) {
    Base::push_back(p, n, c);
    drop_kdtree();
  }
  void set_points(VectorArray p, VectorArray n) {
    Base::set_points(std::move(p), std::move(n));
    drop_kdtree();
  }
  void resize_points(int n) {
    Base::resize_points(n);
    drop_kdtree();
  }
  void resize(int n) { resize_points(n); }
  void resize(int n, bool with_colors) {
    Base::resize(n, with_colors);
    drop_kdtree();
  }
  void clear() {
    Base::clear();
    drop_kdtree();
  }

  // ---- kd-tree ----------------------------------------------------------------------------

  // Bounding box, neighbour graph emptied, then the tree.
  void build_kdtree() {
    this->compute_aabb();
    reset_knn_graph();
    construct_kdtree();
  }

  // Rebuilds the tree from insertion order.
  void construct_kdtree() {
    this->reset();
    const int n = this->size();
    Storage storage{this};
    builder(storage).build();
    for (int p = 0; p < n; ++p) this->swp_index[std::size_t(this->ref_index[std::size_t(p)])] = p;
  }

  // Splits node (points start..end-1) and makes its two children.
  void create_kdtree(int node, int start, int end, int depth) {
    Storage storage{this};
    builder(storage).create(node, start, end, depth);
  }

  // Two-cursor partition of start..end-1 on one axis: returns o such that the points below value
  // are at start..o-1 and those at or above it at o..end-1.
  int split(int start, int end, int dim, Scalar value) {
    Storage storage{this};
    return builder(storage).split(start, end, dim, value);
  }

  // Calls f(p) with the storage position p of every point strictly within r of position c, in
  // the order range_neighbors(c, r) yields them; the caller reads points_data()[p] and
  // normals_data()[p] directly (ref_index_data()[p] is the insertion index).
  template <typename F>
  void visit_range(const VectorType& c, Scalar r, F&& f) const {
    internal::visit_range(nodes, this->points, this->size(), c, r, f);
  }

  // Back to insertion order, tree removed and its memory released (the box is kept).
  void reset_kdtree() {
    this->reset();
    nodes.clear();
    nodes.shrink_to_fit();
  }

  bool has_kdtree() const { return !nodes.empty(); }
  const NodeArray& kdtree_nodes() const { return nodes; }

  // ---- neighbour graph --------------------------------------------------------------------

  void reset_knn_graph() {
    knn_k = 0;
    knn_graph.clear();
    knn_graph.shrink_to_fit();
  }
  const std::vector<int>& knn_graph_data() const { return knn_graph; }
  int knn_graph_k() const { return knn_k; }

  // ---- queries ----------------------------------------------------------------------------

  // All points strictly within r of position p.
  RangePointQuery range_neighbors(const VectorType& p, Scalar r) const {
    return RangePointQuery(this, p, r);
  }
  // All points strictly within r of the point with insertion index i, itself excluded.
  RangeIndexQuery range_neighbors(int i, Scalar r) const { return RangeIndexQuery(this, i, r); }
  // The k nearest points of the point with insertion index i, itself excluded.
  KNearestIndexQuery k_nearest_neighbors(int i, int k) const {
    return KNearestIndexQuery(this, i, k);
  }

  // Starts a range iteration.
  template <typename It>
  void initialize(It& it) const {
    auto& query = *it.query;
    auto& stack = query.stack();
    stack.clear();
    if (!nodes.empty() && this->size() > 0) stack.push(StackElement<Scalar>{0, Scalar(0)});
    query.init();
    it.start = it.end = 0;
  }

  // Moves a range iteration to the next neighbour, or to the end (view index -1).
  template <typename It>
  void advance(It& it) const {
    auto& query = *it.query;
    auto& stack = query.stack();
    if (it.start >= it.end && stack.empty()) {
      it.view().set(-1, it.view().squaredDistance());
      return;
    }
    const VectorType c = query.point();
    const Scalar r2 = query.squaredRadius();
    if (scan(it, c, r2)) return;
    const int n = this->size();
    while (!stack.empty()) {
      auto& top = stack.top();
      if (!(top.squared_distance < query.squaredDistLimit())) {
        stack.pop();
        continue;
      }
      const NodeType node = nodes[std::size_t(top.node)];
      if (node.is_leaf()) {
        stack.pop();
        it.start = node.start();
        it.end = std::min(node.start() + node.size(), n);
        if (scan(it, c, r2)) return;
      } else {
        push_children(stack, top, node, c);
      }
    }
    it.view().set(-1, it.view().squaredDistance());
  }

  // Fills a k-nearest query.
  template <typename Q>
  void search(Q& query) const {
    auto& stack = query.stack();
    stack.clear();
    query.init();
    const int n = this->size();
    if (nodes.empty() || n == 0 || query.k() <= 0) return;
    const VectorType c = query.point();
    const auto& pts = this->points;
    const auto& ref = this->ref_index;
    stack.push(StackElement<Scalar>{0, Scalar(0)});
    while (!stack.empty()) {
      auto& top = stack.top();
      if (!(top.squared_distance < query.squaredDistLimit())) {
        stack.pop();
        continue;
      }
      const NodeType node = nodes[std::size_t(top.node)];
      if (node.is_leaf()) {
        stack.pop();
        const int end = std::min(node.start() + node.size(), n);
        for (int p = node.start(); p < end; ++p) {
          const int i = ref[std::size_t(p)];
          if (query.is(i)) continue;
          query.process(i, (pts[std::size_t(p)] - c).squaredNorm());
        }
      } else {
        push_children(stack, top, node, c);
      }
    }
  }

 protected:
  void drop_kdtree() { nodes.clear(); }

  template <typename StackType>
  static void push_children(StackType& stack, StackElement<Scalar>& top, const NodeType& node,
                            const VectorType& c) {
    const Scalar diff = c[node.dim()] - node.split_value();
    const int first = int(node.first_child());
    const int near = diff < 0 ? first : first + 1;
    const int far = diff < 0 ? first + 1 : first;
    const Scalar bound = top.squared_distance;
    stack.push();
    stack.top() = StackElement<Scalar>{near, bound};
    top = StackElement<Scalar>{far, diff * diff};
  }

  template <typename It>
  bool scan(It& it, const VectorType& c, Scalar r2) const {
    const auto& query = *it.query;
    const auto& pts = this->points;
    const auto& ref = this->ref_index;
    for (int p = it.start; p < it.end; ++p) {
      const int i = ref[std::size_t(p)];
      if (query.is(i)) continue;
      const Scalar d2 = (pts[std::size_t(p)] - c).squaredNorm();
      if (d2 < r2) {
        it.view().set(i, d2);
        it.start = p + 1;
        return true;
      }
    }
    it.start = it.end;
    return false;
  }

  // What the tree build reorders: points, normals (when there is one per point) and ref_index.
  struct Storage {
    Topology* t;
    int size() const { return t->size(); }
    const VectorType& point(int p) const { return t->points[std::size_t(p)]; }
    void swap(int a, int b) { t->swap_positions(a, b); }
    void permute(int start, const std::vector<int>& order) { t->permute_range(start, order); }
  };
  internal::KdBuilder<Scalar, VectorType, Storage> builder(Storage& storage) {
    return internal::KdBuilder<Scalar, VectorType, Storage>(storage, nodes, leaf_max, depth_max);
  }

  // Positions start.. receive the points formerly at order[0], order[1], ...
  void permute_range(int start, const std::vector<int>& order) {
    const bool with_normals = this->normals.size() == this->points.size();
    VectorArray p(order.size()), nrm(with_normals ? order.size() : 0);
    std::vector<int> r(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      p[k] = this->points[std::size_t(order[k])];
      if (with_normals) nrm[k] = this->normals[std::size_t(order[k])];
      r[k] = this->ref_index[std::size_t(order[k])];
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
      this->points[std::size_t(start) + k] = p[k];
      if (with_normals) this->normals[std::size_t(start) + k] = nrm[k];
      this->ref_index[std::size_t(start) + k] = r[k];
    }
  }

  void swap_positions(int a, int b) {
    std::swap(this->points[std::size_t(a)], this->points[std::size_t(b)]);
    if (this->normals.size() == this->points.size())
      std::swap(this->normals[std::size_t(a)], this->normals[std::size_t(b)]);
    std::swap(this->ref_index[std::size_t(a)], this->ref_index[std::size_t(b)]);
  }

  NodeArray nodes;
  std::vector<int> knn_graph;
  int knn_k = 0;
};

}  // namespace geometry
}  // namespace orla
