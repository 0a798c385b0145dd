#pragma once
// orla::poly_vector — a table of parallel type-erased columns.
//
// A list of column slots (each empty or holding one abstract_vector) and a row count `rows`;
// row operations (push_back, erase, resize, swap, ...) apply to every non-empty column at once.
// A slot index is the column's identity: slots never move, and add() reuses the first empty one.
//
//   orla::poly_vector t(5);
//   int k = t.add<float>();                               // slot 0, five zeros
//   t.columns[k]->cast<float>().vector()[2] = 1.f;        // typed access (or get(k))
//   t.push_back();                                         // every column gets a row
//
// Binary form (write/read): rows, slot count, then per slot a 1-byte empty flag and, for a
// non-empty slot, its TypeID and column record. read() checks every count against
// what the stream holds (std::length_error for a negative count, std::runtime_error for one the
// stream cannot hold or a slot type that cannot be created).

#include "Stuff/Containers/AbstractVector.h"

#include <istream>
#include <memory>
#include <ostream>
#include <vector>

namespace orla {

/// A position in all columns of a table at once: one iterator handle per slot (an empty handle
/// for an empty slot) and the row position.
template <bool IsConst>
class poly_vector_iterator {
 public:
  using handle = abstract_vector_iterator_interface<IsConst>;

  handle& operator[](int k) { return iterators[static_cast<std::size_t>(k)]; }
  const handle& operator[](int k) const { return iterators[static_cast<std::size_t>(k)]; }

  /// This position minus the other's.
  int operator-(const poly_vector_iterator& other) const { return position - other.position; }

  /// Moves every handle (and the position) by n rows.
  poly_vector_iterator& operator+=(int n) {
    for (handle& h : iterators)
      if (h.valid()) h += n;
    position += n;
    return *this;
  }
  poly_vector_iterator& operator++() { return *this += 1; }
  poly_vector_iterator operator+(int n) const {
    poly_vector_iterator copy(*this);
    copy += n;
    return copy;
  }
  bool operator==(const poly_vector_iterator& other) const { return position == other.position; }
  bool operator!=(const poly_vector_iterator& other) const { return position != other.position; }

  std::vector<handle> iterators;
  std::int32_t position = 0;
};

class poly_vector {
 public:
  poly_vector();
  explicit poly_vector(int row_count);
  poly_vector(const poly_vector& other);
  poly_vector(poly_vector&& other) noexcept;
  poly_vector& operator=(const poly_vector& other);
  poly_vector& operator=(poly_vector&& other) noexcept;
  ~poly_vector() = default;

  /// Adds a column of T with `rows` default elements in the first empty slot (or a new slot at
  /// the end); returns the slot index.
  template <typename T, typename Alloc = default_allocator_t<T>>
  int add() {
    return put(new concrete_vector<T, Alloc>(rows));
  }
  /// The same with abstract_vector::create(id, rows); a type that cannot be created leaves the
  /// chosen slot empty, and its index is still returned.
  int add(IO::TypeID id);

  /// Deletes the column of slot k (the slot stays, empty). Indices out of range are ignored.
  void discard(int k);
  /// Removes all slots; `rows` is kept.
  void discard_all();
  void clean() { discard_all(); }

  /// True when slot k exists and holds a column.
  bool has(int k) const;
  /// The column of slot k, or null (empty slot, index out of range).
  abstract_vector* get(int k);
  const abstract_vector* get(int k) const;

  /// Number of slots, empty ones included.
  int count() const { return static_cast<int>(columns.size()); }
  /// Number of rows.
  int size() const { return rows; }

  /// Same slot count and, slot by slot, both empty or columns of the same element type.
  bool match(const poly_vector& other) const;
  /// Takes other's layout without data: an empty column of the same type in each slot where
  /// other has one, empty slots elsewhere, 0 rows.
  void transfer_from(const poly_vector& other);

  /// Iterators over all columns at once (empty slots get empty handles).
  poly_vector_iterator<false> begin();
  poly_vector_iterator<false> end();
  poly_vector_iterator<true> begin() const;
  poly_vector_iterator<true> end() const;

  /// Each column takes the range of its slot from [first, last); rows = last - first.
  void assign(const poly_vector_iterator<true>& first, const poly_vector_iterator<true>& last);
  /// Each column inserts the range of its slot before pos; rows += last - first.
  void insert(const poly_vector_iterator<false>& pos, const poly_vector_iterator<true>& first,
              const poly_vector_iterator<true>& last);

  // Row operations on every non-empty column, then `rows` adjusted.
  void push_back();
  void emplace_back();
  void pop_back();
  void erase(int i);
  void erase(int first, int last);
  void resize(int n);
  void clear();
  void reserve(int n);
  void shrink_to_fit();
  void swap(int i, int j);

  std::ostream& write(std::ostream& os) const;
  std::istream& read(std::istream& is);

  /// True when every non-empty column has exactly `rows` elements.
  bool _is_valid() const;

  std::vector<std::unique_ptr<abstract_vector>> columns;
  std::int32_t rows;

 protected:
  /// Puts `column` (owned, may be null) in the first empty slot or a new one; returns the index.
  int put(abstract_vector* column);
};

}  // namespace orla
