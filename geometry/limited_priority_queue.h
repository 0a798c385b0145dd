// orla::geometry::limited_priority_queue: the k smallest elements pushed so far, kept sorted
// ascending in a container of k elements made once at construction. Among equal elements the one
// pushed first stays first. Pushing never allocates.
#pragma once

#include <functional>
#include <vector>

namespace orla {
namespace geometry {

template <typename T, typename Container = std::vector<T>, typename Compare = std::less<T>>
class limited_priority_queue {
 public:
  using value_type = T;
  using const_iterator = typename Container::const_iterator;
  using iterator = typename Container::iterator;

  limited_priority_queue() = default;
  explicit limited_priority_queue(int capacity)
      : elements(std::size_t(capacity > 0 ? capacity : 0)) {}

  int capacity() const { return int(elements.size()); }
  int size() const { return count; }
  bool empty() const { return count == 0; }
  bool full() const { return count == capacity(); }

  // The largest used element; the queue must not be empty.
  const T& bottom() const { return elements[std::size_t(count - 1)]; }
  const T& top() const { return elements[0]; }

  // Count 0; the used elements go back to default values.
  void clear() {
    for (int k = 0; k < count; ++k) elements[std::size_t(k)] = T();
    count = 0;
  }

  // Inserts value after every used element not greater than it. Returns false when nothing was
  // stored (capacity 0, or the queue is full and value is not smaller than its largest element).
  bool push(const T& value) {
    const int cap = capacity();
    if (count == 0) {
      if (cap == 0) return false;
      elements[0] = value;
      count = 1;
      return true;
    }
    if (count == cap && !compare(value, elements[std::size_t(count - 1)])) return false;
    int pos = count;  // first used element greater than value
    while (pos > 0 && compare(value, elements[std::size_t(pos - 1)])) --pos;
    const int last = count < cap ? count : cap - 1;
    for (int k = last; k > pos; --k) elements[std::size_t(k)] = elements[std::size_t(k - 1)];
    elements[std::size_t(pos)] = value;
    if (count < cap) ++count;
    return true;
  }

  const_iterator begin() const { return elements.begin(); }
  const_iterator end() const { return elements.begin() + count; }
  iterator begin() { return elements.begin(); }
  iterator end() { return elements.begin() + count; }

  Container& container() { return elements; }
  const Container& container() const { return elements; }

 private:
  Container elements;
  int count = 0;
  Compare compare{};
};

}  // namespace geometry
}  // namespace orla
