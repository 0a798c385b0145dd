// orla::geometry::internal::KdNode: one kd-tree node packed into a single 64-bit word.
//   inner: bits 0-31 split_value (float), 32-55 first_child, 56-57 dim, 58 is_leaf = 0
//   leaf:  bits 0-31 start (int),         32-47 size,                   58 is_leaf = 1
// The two children of an inner node are adjacent: first_child and first_child + 1.
#pragma once

#include <cstdint>
#include <cstring>

namespace orla {
namespace geometry {
namespace internal {

template <typename Scalar>
class KdNode {
  static_assert(sizeof(Scalar) == 4, "a kd-tree node stores its split value in 32 bits");

 public:
  static constexpr std::uint32_t max_first_child = (1u << 24) - 1;
  static constexpr std::uint32_t max_size = (1u << 16) - 1;

  bool is_leaf() const { return (word >> 58) & 1u; }

  // Inner form.
  Scalar split_value() const {
    const std::uint32_t bits = std::uint32_t(word);
    Scalar v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::uint32_t first_child() const { return std::uint32_t(word >> 32) & max_first_child; }
  int dim() const { return int((word >> 56) & 3u); }

  // Leaf form.
  int start() const { return int(std::uint32_t(word)); }
  int size() const { return int(std::uint32_t(word >> 32) & max_size); }

  void set_inner(Scalar split, std::uint32_t first, int axis) {
    std::uint32_t bits;
    std::memcpy(&bits, &split, sizeof bits);
    word = std::uint64_t(bits) | (std::uint64_t(first & max_first_child) << 32) |
           (std::uint64_t(unsigned(axis) & 3u) << 56);
  }
  void set_split(Scalar split, int axis) { set_inner(split, first_child(), axis); }
  void set_first_child(std::uint32_t first) { set_inner(split_value(), first, dim()); }
  void set_leaf(int first, int count) {
    word = std::uint64_t(std::uint32_t(first)) |
           (std::uint64_t(std::uint32_t(count) & max_size) << 32) | (std::uint64_t(1) << 58);
  }

  std::uint64_t word = 0;
};

}  // namespace internal
}  // namespace geometry
}  // namespace orla
