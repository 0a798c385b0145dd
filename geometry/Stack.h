// orla::Stack: a stack of at most N elements in a fixed array, for traversals that must not
// allocate. push() only grows the size; the caller writes the new top. No bound checks.
#pragma once

namespace orla {

template <typename T, int N>
class Stack {
 public:
  void push() { ++count; }
  void push(const T& value) { values[count++] = value; }
  void pop() { --count; }
  T& top() { return values[count - 1]; }
  const T& top() const { return values[count - 1]; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }
  int size() const { return count; }
  static constexpr int capacity() { return N; }

 private:
  int count = 0;
  T values[N] = {};
};

}  // namespace orla
