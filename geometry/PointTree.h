// orla::geometry::PointTree: positions stored in kd-tree order in one contiguous array, the tree
// over them, and one integer per point chosen by the caller (the descriptor computation keeps
// there where the point's normal is). The tree follows Topology's rule (geometry/KdBuild.h), so
// a range query meets the points in the order a Topology built from the same positions, given in
// the same order, would yield them. About 16 bytes per point (one coordinate array per axis and
// the integers).
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/KdBuild.h"

namespace orla {
namespace geometry {

class PointTree {
 public:
  using Scalar = float;
  using VectorType = Eigen::Vector3f;
  using VectorArray = std::vector<VectorType, Eigen::aligned_allocator<VectorType>>;
  using NodeType = internal::KdNode<Scalar>;

  static constexpr int leaf_max = 64;
  static constexpr int depth_max = 31;

  PointTree() = default;
  // Takes the positions and their integers (one per position) and builds the tree; both are
  // reordered together.
  PointTree(VectorArray positions, std::vector<int> ids)
      : m_points(std::move(positions)), m_ids(std::move(ids)) {
    m_ids.resize(m_points.size(), -1);
    Storage storage{this};
    internal::KdBuilder<Scalar, VectorType, Storage>(storage, m_nodes, leaf_max, depth_max).build();
    m_nodes.shrink_to_fit();
    // The coordinates again, one array per axis (padded to a multiple of four), for the scan.
    const std::size_t padded = (m_points.size() + 3) / 4 * 4;
    for (int k = 0; k < 3; ++k) m_axis[k].assign(padded, 0.f);
    for (std::size_t p = 0; p < m_points.size(); ++p)
      for (int k = 0; k < 3; ++k) m_axis[k][p] = m_points[p][k];
    m_size = int(m_points.size());
    VectorArray().swap(m_points);  // the axis arrays hold the positions from now on
  }

  int size() const { return m_size; }
  // Position of the point at storage position p.
  VectorType point(int p) const {
    return VectorType(m_axis[0][std::size_t(p)], m_axis[1][std::size_t(p)],
                      m_axis[2][std::size_t(p)]);
  }
  const std::vector<int>& ids() const { return m_ids; }
  const std::vector<NodeType>& nodes() const { return m_nodes; }

  // Calls f(p) with the storage position p of every point strictly within r of c, in the order
  // of Topology's range queries. A leaf is scanned four points at a time; the squared distances
  // are summed as Eigen's squaredNorm() sums them, dx dx + (dy dy + dz dz), so a point on the
  // boundary gets the same answer as from a Topology.
  template <typename F>
  void visit_range(const VectorType& c, Scalar r, F&& f) const {
    struct Element {
      int node;
      Scalar bound;
    };
    const int n = size();
    if (m_nodes.empty() || n == 0) return;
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
      const NodeType node = m_nodes[std::size_t(e.node)];
      if (node.is_leaf()) {
        --top;
        scan(node.start(), std::min(node.start() + node.size(), n), c, r2, f);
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

  std::size_t memory_bytes() const {
    return m_points.capacity() * sizeof(VectorType) + m_ids.capacity() * sizeof(int) +
           m_nodes.capacity() * sizeof(NodeType) + 3 * m_axis[0].capacity() * sizeof(Scalar);
  }

 private:
  template <typename F>
  void scan(int begin, int end, const VectorType& c, Scalar r2, F& f) const {
    const Scalar* xs = m_axis[0].data();
    const Scalar* ys = m_axis[1].data();
    const Scalar* zs = m_axis[2].data();
    int p = begin;
#if defined(__SSE2__)
    const __m128 cx = _mm_set1_ps(c[0]), cy = _mm_set1_ps(c[1]), cz = _mm_set1_ps(c[2]);
    const __m128 lim = _mm_set1_ps(r2);
    for (; p + 4 <= end; p += 4) {
      const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + p), cx);
      const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + p), cy);
      const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + p), cz);
      const __m128 d2 =
          _mm_add_ps(_mm_mul_ps(dx, dx), _mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dz, dz)));
      int mask = _mm_movemask_ps(_mm_cmplt_ps(d2, lim));
      while (mask) {
        const int bit = __builtin_ctz(unsigned(mask));
        f(p + bit);
        mask &= mask - 1;
      }
    }
#endif
    for (; p < end; ++p) {
      const Scalar dx = xs[p] - c[0], dy = ys[p] - c[1], dz = zs[p] - c[2];
      if (dx * dx + (dy * dy + dz * dz) < r2) f(p);
    }
  }

  struct Storage {
    PointTree* t;
    int size() const { return int(t->m_points.size()); }
    const VectorType& point(int p) const { return t->m_points[std::size_t(p)]; }
    void swap(int a, int b) {
      std::swap(t->m_points[std::size_t(a)], t->m_points[std::size_t(b)]);
      std::swap(t->m_ids[std::size_t(a)], t->m_ids[std::size_t(b)]);
    }
    void permute(int start, const std::vector<int>& order) {
      VectorArray p(order.size());
      std::vector<int> id(order.size());
      for (std::size_t k = 0; k < order.size(); ++k) {
        p[k] = t->m_points[std::size_t(order[k])];
        id[k] = t->m_ids[std::size_t(order[k])];
      }
      for (std::size_t k = 0; k < order.size(); ++k) {
        t->m_points[std::size_t(start) + k] = p[k];
        t->m_ids[std::size_t(start) + k] = id[k];
      }
    }
  };

  VectorArray m_points;  // positions while the tree is built
  int m_size = 0;
  std::vector<int> m_ids;
  std::vector<NodeType> m_nodes;
  std::vector<Scalar> m_axis[3];
};

}  // namespace geometry
}  // namespace orla
