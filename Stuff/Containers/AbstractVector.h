#pragma once
// "Stuff/Containers/AbstractVector" — type-erased typed columns.
//
// abstract_vector            a column of elements of one type behind a virtual interface;
//                            abstract_vector::create(IO::TypeID, n) makes one from a type number.
// concrete_vector<T, Alloc>  the implementation, a wrapper round std::vector<T, Alloc>; vector()
//                            gives the element store to typed code.
// abstract_vector_iterator_interface<IsConst>
//                            an owning handle on a type-erased iterator (begin()/end()), used to
//                            assign or insert ranges between columns of the same type.
// abstract_index_iterator    a position, for erase and swap.
//
// The element types: unsigned char, int, unsigned int, float, std::string and the Eigen column
// vectors of 2, 3, 4 int, unsigned int, float and double (Eigen's aligned allocator for those;
// default_allocator_t<T> gives the allocator of each type, and every Alloc template argument
// defaults to it, so concrete_vector<Eigen::Vector3f> is the Vec3f column).
//
// Binary column record (write/read): a 32-bit count, then the elements in their in-memory form
// (strings: a 32-bit length and the bytes each). read() never trusts the count: a negative count
// throws std::length_error, a count the rest of the stream cannot hold std::runtime_error.

#include "Stuff/IO.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orla {

// Allocators
// ---------------------------------------------------------------------------------------

template <typename T>
struct default_allocator {
  using type = std::allocator<T>;
};
template <typename S, int R, int C, int O, int MR, int MC>
struct default_allocator<Eigen::Matrix<S, R, C, O, MR, MC>> {
  using type = Eigen::aligned_allocator<Eigen::Matrix<S, R, C, O, MR, MC>>;
};
template <typename T>
using default_allocator_t = typename default_allocator<T>::type;

namespace internal {
// True when T's in-memory form is its components with no padding (the column record's form).
template <typename T>
constexpr bool packed_element() {
  if constexpr (std::is_arithmetic<T>::value || std::is_same<T, std::string>::value)
    return true;
  else
    return sizeof(T) == std::size_t(T::SizeAtCompileTime) * sizeof(typename T::Scalar);
}
}  // namespace internal

class abstract_vector;
template <typename T, typename Alloc = default_allocator_t<T>>
class concrete_vector;
template <bool IsConst, typename T, typename Alloc = default_allocator_t<T>>
class concrete_vector_iterator;

// Views
// ----------------------------------------------------------------------------------------------

class abstract_vector_view {
 public:
  virtual ~abstract_vector_view() = default;
};

class const_abstract_vector_view {
 public:
  virtual ~const_abstract_vector_view() = default;
};

/// Designates one element through a mutable iterator of the element store.
template <typename T, typename Alloc = default_allocator_t<T>>
class concrete_vector_view : public abstract_vector_view {
 public:
  using store_iterator = typename std::vector<T, Alloc>::iterator;
  explicit concrete_vector_view(store_iterator iterator) : it(iterator) {}
  store_iterator it;
};

/// Designates one element through a const iterator of the element store.
template <typename T, typename Alloc = default_allocator_t<T>>
class const_concrete_vector_view : public const_abstract_vector_view {
 public:
  using store_iterator = typename std::vector<T, Alloc>::const_iterator;
  explicit const_concrete_vector_view(store_iterator iterator) : it(iterator) {}
  store_iterator it;
};

// Iterators
// ------------------------------------------------------------------------------------------

template <bool IsConst>
class abstract_vector_iterator {
 public:
  using view_type = std::conditional_t<IsConst, const_abstract_vector_view, abstract_vector_view>;

  virtual ~abstract_vector_iterator() = default;
  /// A heap copy of the iterator.
  virtual abstract_vector_iterator* clone() const = 0;
  /// True when `other` is a concrete_vector_iterator of the same element type (and of the
  /// constness of the overload).
  virtual bool match(const abstract_vector_iterator<true>& other) const = 0;
  virtual bool match(const abstract_vector_iterator<false>& other) const = 0;
  /// Moves the position by n elements.
  virtual void increment(int n) = 0;
  virtual bool equal_to(const abstract_vector_iterator& other) const = 0;
  virtual bool less_than(const abstract_vector_iterator& other) const = 0;
  /// This position minus the other's, in elements.
  virtual int substract(const abstract_vector_iterator& other) const = 0;
  /// The designated element's view.
  virtual view_type& get() = 0;

  template <typename T, typename Alloc = default_allocator_t<T>>
  bool is() const {
    return dynamic_cast<const concrete_vector_iterator<IsConst, T, Alloc>*>(this) != nullptr;
  }
  /// Unchecked downcast.
  template <typename T, typename Alloc = default_allocator_t<T>>
  concrete_vector_iterator<IsConst, T, Alloc>& cast() {
    return static_cast<concrete_vector_iterator<IsConst, T, Alloc>&>(*this);
  }
  template <typename T, typename Alloc = default_allocator_t<T>>
  const concrete_vector_iterator<IsConst, T, Alloc>& cast() const {
    return static_cast<const concrete_vector_iterator<IsConst, T, Alloc>&>(*this);
  }
};

template <bool IsConst, typename T, typename Alloc>
class concrete_vector_iterator : public abstract_vector_iterator<IsConst> {
 public:
  using store = std::vector<T, Alloc>;
  using store_iterator =
      std::conditional_t<IsConst, typename store::const_iterator, typename store::iterator>;
  using concrete_view = std::conditional_t<IsConst, const_concrete_vector_view<T, Alloc>,
                                           concrete_vector_view<T, Alloc>>;
  using base = abstract_vector_iterator<IsConst>;

  explicit concrete_vector_iterator(store_iterator iterator) : view(iterator) {}

  store_iterator& get_iterator() { return view.it; }
  const store_iterator& get_iterator() const { return view.it; }

  base* clone() const override { return new concrete_vector_iterator(*this); }
  bool match(const abstract_vector_iterator<true>& other) const override {
    return dynamic_cast<const concrete_vector_iterator<true, T, Alloc>*>(&other) != nullptr;
  }
  bool match(const abstract_vector_iterator<false>& other) const override {
    return dynamic_cast<const concrete_vector_iterator<false, T, Alloc>*>(&other) != nullptr;
  }
  void increment(int n) override { view.it += n; }
  bool equal_to(const base& other) const override {
    return view.it == other.template cast<T, Alloc>().view.it;
  }
  bool less_than(const base& other) const override {
    return view.it < other.template cast<T, Alloc>().view.it;
  }
  int substract(const base& other) const override {
    return static_cast<int>(view.it - other.template cast<T, Alloc>().view.it);
  }
  typename base::view_type& get() override { return view; }

  concrete_view view;
};

/// Owns one heap iterator exclusively; copying clones it. May be empty (null).
template <bool IsConst>
class abstract_vector_iterator_interface {
 public:
  using pointer = abstract_vector_iterator<IsConst>*;

  /// Takes ownership of `iterator` (may be null).
  explicit abstract_vector_iterator_interface(pointer iterator = nullptr) : m_it(iterator) {}
  abstract_vector_iterator_interface(const abstract_vector_iterator_interface& other)
      : m_it(other.m_it ? other.m_it->clone() : nullptr) {}
  abstract_vector_iterator_interface(abstract_vector_iterator_interface&& other) noexcept
      : m_it(other.m_it) {
    other.m_it = nullptr;
  }
  abstract_vector_iterator_interface& operator=(const abstract_vector_iterator_interface& other) {
    if (this != &other) {
      pointer copy = other.m_it ? other.m_it->clone() : nullptr;
      delete m_it;
      m_it = copy;
    }
    return *this;
  }
  abstract_vector_iterator_interface& operator=(
      abstract_vector_iterator_interface&& other) noexcept {
    if (this != &other) {
      delete m_it;
      m_it = other.m_it;
      other.m_it = nullptr;
    }
    return *this;
  }
  ~abstract_vector_iterator_interface() { delete m_it; }

  /// The element-store iterator of the owned iterator (unchecked downcast).
  template <typename T, typename Alloc = default_allocator_t<T>>
  typename concrete_vector_iterator<IsConst, T, Alloc>::store_iterator& iterator() {
    return m_it->template cast<T, Alloc>().get_iterator();
  }
  template <typename T, typename Alloc = default_allocator_t<T>>
  const typename concrete_vector_iterator<IsConst, T, Alloc>::store_iterator& iterator() const {
    return m_it->template cast<T, Alloc>().get_iterator();
  }

  bool valid() const { return m_it != nullptr; }
  pointer get_pointer() const { return m_it; }
  abstract_vector_iterator<IsConst>& operator*() { return *m_it; }
  const abstract_vector_iterator<IsConst>& operator*() const { return *m_it; }
  pointer operator->() const { return m_it; }

  abstract_vector_iterator_interface& operator++() {
    m_it->increment(1);
    return *this;
  }
  abstract_vector_iterator_interface& operator+=(int n) {
    m_it->increment(n);
    return *this;
  }
  bool operator==(const abstract_vector_iterator_interface& other) const {
    return m_it->equal_to(*other.m_it);
  }
  bool operator!=(const abstract_vector_iterator_interface& other) const {
    return !(*this == other);
  }
  bool operator<(const abstract_vector_iterator_interface& other) const {
    return m_it->less_than(*other.m_it);
  }
  int operator-(const abstract_vector_iterator_interface& other) const {
    return m_it->substract(*other.m_it);
  }

 private:
  pointer m_it;
};

/// A position (for erase and swap).
class abstract_index_iterator {
 public:
  abstract_index_iterator(int i) : m_index(i) {}  // implicit: erase(1, 3) reads naturally
  int index() const { return m_index; }

 private:
  std::int32_t m_index;
};

// Columns
// --------------------------------------------------------------------------------------------

class abstract_vector {
 public:
  using iterator_handle = abstract_vector_iterator_interface<false>;
  using const_iterator_handle = abstract_vector_iterator_interface<true>;

  /// A new heap column of the same type with a copy of all elements (owned by the caller).
  virtual abstract_vector* clone() const = 0;
  /// A new empty heap column of the same type.
  virtual abstract_vector* create() const = 0;
  /// A new heap column of the same type with n default elements.
  virtual abstract_vector* create(int n) const = 0;
  /// Replaces the contents with the range [first, last) of a column of the same type.
  virtual void assign(const const_iterator_handle& first, const const_iterator_handle& last) = 0;
  virtual ~abstract_vector() = default;
  virtual IO::TypeID type_id() const = 0;
  /// Writes the column record.
  virtual std::ostream& write(std::ostream& os) const = 0;
  /// Reads a column record into this column (counts checked against the stream, see above).
  virtual std::istream& read(std::istream& is) = 0;
  /// Element i as text (IO::to_string).
  virtual std::string to_string(int i) const = 0;
  /// Sets element i from text (IO::from_string).
  virtual void from_string(int i, const std::string& text) = 0;
  virtual iterator_handle begin() = 0;
  virtual iterator_handle end() = 0;
  virtual const_iterator_handle begin() const = 0;
  virtual const_iterator_handle end() const = 0;
  virtual bool empty() const = 0;
  virtual int size() const = 0;
  /// A truth value: true when the element store reports a non-zero maximum size.
  virtual bool max_size() const = 0;
  virtual void reserve(int n) = 0;
  virtual int capacity() const = 0;
  virtual void shrink_to_fit() = 0;
  virtual void clear() = 0;
  /// Inserts [first, last) of a column of the same type before `pos` (an iterator of this column).
  virtual void insert(const iterator_handle& pos, const const_iterator_handle& first,
                      const const_iterator_handle& last) = 0;
  virtual void erase(abstract_index_iterator i) = 0;
  virtual void erase(abstract_index_iterator first, abstract_index_iterator last) = 0;
  virtual void push_back() = 0;
  virtual void emplace_back() = 0;
  virtual void pop_back() = 0;
  virtual void resize(int n) = 0;
  /// Exchanges the whole element stores with `other` (same element type).
  virtual void swap(abstract_vector& other) = 0;
  /// Exchanges elements i and j.
  virtual void swap(abstract_index_iterator i, abstract_index_iterator j) = 0;
  /// True when `other` is a column of the same element type.
  virtual bool match(const abstract_vector& other) const = 0;

  /// A new heap column of the type numbered `id` with n default elements, owned by the caller,
  /// or null: Bool makes an error report and gives null, Double makes a warning report and
  /// gives a float column, unknown numbers give null silently.
  static abstract_vector* create(IO::TypeID id, int n);
  static abstract_vector* create(IO::TypeID id) { return create(id, 0); }

  template <typename T, typename Alloc = default_allocator_t<T>>
  bool is() const {
    return dynamic_cast<const concrete_vector<T, Alloc>*>(this) != nullptr;
  }
  /// Unchecked downcast.
  template <typename T, typename Alloc = default_allocator_t<T>>
  concrete_vector<T, Alloc>& cast() {
    return static_cast<concrete_vector<T, Alloc>&>(*this);
  }
  template <typename T, typename Alloc = default_allocator_t<T>>
  const concrete_vector<T, Alloc>& cast() const {
    return static_cast<const concrete_vector<T, Alloc>&>(*this);
  }
};

template <typename T, typename Alloc>
class concrete_vector : public abstract_vector {
 public:
  using value_type = T;
  using store = std::vector<T, Alloc>;

  static constexpr bool is_string = std::is_same<T, std::string>::value;
  static_assert(internal::packed_element<T>(), "element data must have no padding");

  /// n default elements.
  explicit concrete_vector(int n = 0) : m_data(static_cast<std::size_t>(n)) {}
  concrete_vector(const concrete_vector& other) : abstract_vector(), m_data(other.m_data) {}

  store& vector() { return m_data; }
  const store& vector() const { return m_data; }

  abstract_vector* clone() const override { return new concrete_vector(*this); }
  abstract_vector* create() const override { return new concrete_vector(); }
  abstract_vector* create(int n) const override { return new concrete_vector(n); }
  using abstract_vector::create;

  void assign(const const_iterator_handle& first, const const_iterator_handle& last) override {
    const auto& f = first.template iterator<T, Alloc>();
    const auto& l = last.template iterator<T, Alloc>();
    if (aliases(f, l)) {
      store copy(f, l);
      m_data.swap(copy);
    } else {
      m_data.assign(f, l);
    }
  }

  IO::TypeID type_id() const override { return IO::type_id<T>(); }

  std::ostream& write(std::ostream& os) const override {
    IO::write_value(os, static_cast<int>(m_data.size()));
    if constexpr (is_string) {
      for (const std::string& s : m_data) IO::write_value(os, s);
    } else {
      os.write(reinterpret_cast<const char*>(m_data.data()),
               static_cast<std::streamsize>(m_data.size() * sizeof(T)));
    }
    return os;
  }

  std::istream& read(std::istream& is) override {
    static const char* what = "orla::concrete_vector::read";
    int count = -1;
    IO::read_value(is, count);
    if constexpr (is_string) {
      IO::check_count(is, count, 4, what);  // every string has at least its 4-byte length
      if (IO::remaining_bytes(is) >= 0) {
        m_data.resize(static_cast<std::size_t>(count));
        for (std::string& s : m_data) IO::read_value(is, s);
      } else {  // unknown size: grow with the strings actually read
        m_data.clear();
        for (int i = 0; i < count; ++i) {
          std::string s;
          IO::read_value(is, s);
          m_data.push_back(std::move(s));
        }
      }
    } else {
      IO::read_block(is, m_data, count, what);
    }
    return is;
  }

  std::string to_string(int i) const override {
    return IO::to_string(m_data[static_cast<std::size_t>(i)]);
  }
  void from_string(int i, const std::string& text) override {
    IO::from_string(m_data[static_cast<std::size_t>(i)], text);
  }

  iterator_handle begin() override {
    return iterator_handle(new concrete_vector_iterator<false, T, Alloc>(m_data.begin()));
  }
  iterator_handle end() override {
    return iterator_handle(new concrete_vector_iterator<false, T, Alloc>(m_data.end()));
  }
  const_iterator_handle begin() const override {
    return const_iterator_handle(new concrete_vector_iterator<true, T, Alloc>(m_data.cbegin()));
  }
  const_iterator_handle end() const override {
    return const_iterator_handle(new concrete_vector_iterator<true, T, Alloc>(m_data.cend()));
  }

  bool empty() const override { return m_data.empty(); }
  int size() const override { return static_cast<int>(m_data.size()); }
  bool max_size() const override { return m_data.max_size() != 0; }
  void reserve(int n) override { m_data.reserve(static_cast<std::size_t>(n)); }
  int capacity() const override { return static_cast<int>(m_data.capacity()); }
  void shrink_to_fit() override { m_data.shrink_to_fit(); }
  void clear() override { m_data.clear(); }

  void insert(const iterator_handle& pos, const const_iterator_handle& first,
              const const_iterator_handle& last) override {
    const auto& p = pos.template iterator<T, Alloc>();
    const auto& f = first.template iterator<T, Alloc>();
    const auto& l = last.template iterator<T, Alloc>();
    if (aliases(f, l)) {
      const store copy(f, l);
      m_data.insert(p, copy.begin(), copy.end());
    } else {
      m_data.insert(p, f, l);
    }
  }

  void erase(abstract_index_iterator i) override { m_data.erase(m_data.begin() + i.index()); }
  void erase(abstract_index_iterator first, abstract_index_iterator last) override {
    m_data.erase(m_data.begin() + first.index(), m_data.begin() + last.index());
  }
  void push_back() override { m_data.resize(m_data.size() + 1); }  // one value-initialised element
  void emplace_back() override { m_data.emplace_back(); }
  void pop_back() override { m_data.pop_back(); }
  void resize(int n) override { m_data.resize(static_cast<std::size_t>(n)); }
  void swap(abstract_vector& other) override {
    m_data.swap(other.template cast<T, Alloc>().m_data);
  }
  void swap(abstract_index_iterator i, abstract_index_iterator j) override {
    using std::swap;
    swap(m_data[static_cast<std::size_t>(i.index())], m_data[static_cast<std::size_t>(j.index())]);
  }
  bool match(const abstract_vector& other) const override { return other.template is<T, Alloc>(); }

 private:
  // True when the non-empty range [f, l) lies in this column's own store (std::vector's assign
  // and insert do not accept such ranges).
  bool aliases(const typename store::const_iterator& f,
               const typename store::const_iterator& l) const {
    if (f == l || m_data.empty()) return false;
    const T* p = &*f;
    std::less<const T*> less;
    return !less(p, m_data.data()) && less(p, m_data.data() + m_data.size());
  }

  store m_data;
};

// Creation from a type number
// ----------------------------------------------------------------------

inline abstract_vector* abstract_vector::create(IO::TypeID id, int n) {
  switch (id) {
    case IO::Bool:
      ORLA_ERROR_MSG("bool not yet supported");
      return nullptr;
    case IO::Int:
      return new concrete_vector<int>(n);
    case IO::UInt:
      return new concrete_vector<unsigned int>(n);
    case IO::Float:
      return new concrete_vector<float>(n);
    case IO::Double:
      ORLA_WARNING_MSG("double -> float");
      return new concrete_vector<float>(n);
    case IO::String:
      return new concrete_vector<std::string>(n);
    case IO::Vec2i:
      return new concrete_vector<Eigen::Vector2i>(n);
    case IO::Vec3i:
      return new concrete_vector<Eigen::Vector3i>(n);
    case IO::Vec4i:
      return new concrete_vector<Eigen::Vector4i>(n);
    case IO::Vec2u:
      return new concrete_vector<Eigen::Matrix<unsigned int, 2, 1>>(n);
    case IO::Vec3u:
      return new concrete_vector<Eigen::Matrix<unsigned int, 3, 1>>(n);
    case IO::Vec4u:
      return new concrete_vector<Eigen::Matrix<unsigned int, 4, 1>>(n);
    case IO::Vec2f:
      return new concrete_vector<Eigen::Vector2f>(n);
    case IO::Vec3f:
      return new concrete_vector<Eigen::Vector3f>(n);
    case IO::Vec4f:
      return new concrete_vector<Eigen::Vector4f>(n);
    case IO::Vec2d:
      return new concrete_vector<Eigen::Vector2d>(n);
    case IO::Vec3d:
      return new concrete_vector<Eigen::Vector3d>(n);
    case IO::Vec4d:
      return new concrete_vector<Eigen::Vector4d>(n);
    case IO::UChar:
      return new concrete_vector<unsigned char>(n);
  }
  return nullptr;  // any other value: no column, no message
}

}  // namespace orla
