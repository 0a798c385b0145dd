/*
 * Implements a table whose columns are separately allocated, type-erased vectors kept in step by
 * one shared row count. Structural calls create, drop or copy the columns in the slots, while row
 * calls loop over the slots, skip the empty ones, forward the operation to each column and then
 * adjust `rows` where the length changes. Slot numbers tie everything together: iterators carry
 * one handle per slot, and the binary form records empty slots too, so index k means the same
 * column throughout. Both members are public, so code that changes a column's length directly must
 * keep it equal to `rows`.
 */
#include "Stuff/Containers/PolyVector.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orla {

poly_vector::poly_vector() : columns(), rows(0) {}

// The row count is stored even though no column exists yet; a later add() creates its column with
// that many elements.
poly_vector::poly_vector(int row_count) : columns(), rows(row_count) {}

poly_vector::poly_vector(const poly_vector& other) : columns(), rows(other.rows) {
  columns.reserve(other.columns.size());
  for (const auto& c : other.columns) columns.emplace_back(c ? c->clone() : nullptr);
}

// The source loses its columns but keeps its `rows` value, so it should be cleared or assigned
// before it is used as a table again.
poly_vector::poly_vector(poly_vector&& other) noexcept
    : columns(std::move(other.columns)), rows(other.rows) {}

poly_vector& poly_vector::operator=(const poly_vector& other) {
  if (this == &other) return *this;
  // The clones are built in a local vector first: if cloning throws, this table still has its old
  // columns and row count.
  std::vector<std::unique_ptr<abstract_vector>> copy;
  copy.reserve(other.columns.size());
  for (const auto& c : other.columns) copy.emplace_back(c ? c->clone() : nullptr);
  columns.clear();
  columns = std::move(copy);
  rows = other.rows;
  return *this;
}

poly_vector& poly_vector::operator=(poly_vector&& other) noexcept {
  if (this == &other) return *this;
  columns.clear();
  columns = std::move(other.columns);
  rows = other.rows;
  return *this;
}

// Takes ownership of `column` and does not check its length against `rows`. With slots {A, empty,
// C} the column lands in slot 1 and 1 is returned; with no gap it would be appended as slot 3.
int poly_vector::put(abstract_vector* column) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!columns[k]) {
      columns[k].reset(column);
      return static_cast<int>(k);
    }
  }
  columns.emplace_back(column);
  return static_cast<int>(columns.size()) - 1;
}

int poly_vector::add(IO::TypeID id) { return put(abstract_vector::create(id, rows)); }

void poly_vector::discard(int k) {
  if (k >= 0 && k < count()) columns[static_cast<std::size_t>(k)].reset();
}

void poly_vector::discard_all() { columns.clear(); }

bool poly_vector::has(int k) const {
  return k >= 0 && k < count() && columns[static_cast<std::size_t>(k)] != nullptr;
}

abstract_vector* poly_vector::get(int k) {
  return (k >= 0 && k < count()) ? columns[static_cast<std::size_t>(k)].get() : nullptr;
}

const abstract_vector* poly_vector::get(int k) const {
  return (k >= 0 && k < count()) ? columns[static_cast<std::size_t>(k)].get() : nullptr;
}

// Row counts are not compared, so tables of 3 and 300 rows can match.
bool poly_vector::match(const poly_vector& other) const {
  if (columns.size() != other.columns.size()) return false;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const abstract_vector* a = columns[k].get();
    const abstract_vector* b = other.columns[k].get();
    // Past this test both pointers are null or neither is, which makes dereferencing b safe
    // whenever a is set.
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a && !a->match(*b)) return false;
  }
  return true;
}

void poly_vector::transfer_from(const poly_vector& other) {
  // The general path below destroys this table's columns before reading other's, so a
  // self-transfer must empty the columns in place instead.
  if (this == &other) {
    for (auto& c : columns)
      if (c) c->clear();
    rows = 0;
    return;
  }
  columns.clear();
  columns.resize(other.columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (other.columns[k]) columns[k].reset(other.columns[k]->create());
  rows = 0;
}

// The handles are gathered anew on each call, with a default one standing in for an empty slot so
// that handle k still belongs to slot k.
poly_vector_iterator<false> poly_vector::begin() {
  poly_vector_iterator<false> it;
  it.iterators.reserve(columns.size());
  for (auto& c : columns)
    it.iterators.push_back(c ? c->begin() : abstract_vector_iterator_interface<false>());
  it.position = 0;
  return it;
}

poly_vector_iterator<false> poly_vector::end() {
  poly_vector_iterator<false> it;
  it.iterators.reserve(columns.size());
  for (auto& c : columns)
    it.iterators.push_back(c ? c->end() : abstract_vector_iterator_interface<false>());
  // The position comes from `rows` rather than from a column, so end() - begin() gives the row
  // count even when every slot is empty.
  it.position = rows;
  return it;
}

poly_vector_iterator<true> poly_vector::begin() const {
  poly_vector_iterator<true> it;
  it.iterators.reserve(columns.size());
  // A const unique_ptr still yields a non-const column, hence the cast that selects the const
  // overload of begin().
  for (const auto& c : columns)
    it.iterators.push_back(c ? static_cast<const abstract_vector&>(*c).begin()
                             : abstract_vector_iterator_interface<true>());
  it.position = 0;
  return it;
}

poly_vector_iterator<true> poly_vector::end() const {
  poly_vector_iterator<true> it;
  it.iterators.reserve(columns.size());
  for (const auto& c : columns)
    it.iterators.push_back(c ? static_cast<const abstract_vector&>(*c).end()
                             : abstract_vector_iterator_interface<true>());
  it.position = rows;
  return it;
}

void poly_vector::assign(const poly_vector_iterator<true>& first,
                         const poly_vector_iterator<true>& last) {
  // The length comes from the row positions alone: first at row 2 and last at row 5 give n = 3,
  // whatever the handles hold.
  const int n = last - first;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    abstract_vector* c = columns[k].get();
    if (!c) continue;
    const int kk = static_cast<int>(k);
    // Only first's handle count is tested, so last must carry at least as many handles, as it does
    // when both come from the same table.
    if (kk < static_cast<int>(first.iterators.size()) && first[kk].valid() && last[kk].valid())
      c->assign(first[kk], last[kk]);
    else
      c->resize(n);  // no source column for this slot: default rows keep the table valid
  }
  rows = n;
}

// Each non-empty column needs a handle for its slot in all three arguments. Only the handles of
// pos are used, not its row position. With 4 rows, inserting the range from 1 to 3 leaves 6.
void poly_vector::insert(const poly_vector_iterator<false>& pos,
                         const poly_vector_iterator<true>& first,
                         const poly_vector_iterator<true>& last) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    abstract_vector* c = columns[k].get();
    if (!c) continue;
    const int kk = static_cast<int>(k);
    c->insert(pos[kk], first[kk], last[kk]);
  }
  rows += last - first;
}

void poly_vector::push_back() {
  for (auto& c : columns)
    if (c) c->push_back();
  ++rows;
}

void poly_vector::emplace_back() {
  for (auto& c : columns)
    if (c) c->emplace_back();
  ++rows;
}

// On a table without rows this does nothing, and the count never drops below zero here.
void poly_vector::pop_back() {
  for (auto& c : columns)
    if (c && !c->empty()) c->pop_back();
  if (rows > 0) --rows;
}

// The index is not checked and the count drops regardless, so i must name an existing row.
void poly_vector::erase(int i) {
  for (auto& c : columns)
    if (c) c->erase(abstract_index_iterator(i));
  --rows;
}

// The range is half-open: erase(1, 4) on 10 rows removes rows 1, 2 and 3 and leaves 7.
void poly_vector::erase(int first, int last) {
  for (auto& c : columns)
    if (c) c->erase(abstract_index_iterator(first), abstract_index_iterator(last));
  rows -= last - first;
}

void poly_vector::resize(int n) {
  for (auto& c : columns)
    if (c) c->resize(n);
  rows = n;
}

void poly_vector::clear() {
  for (auto& c : columns)
    if (c) c->clear();
  rows = 0;
}

// Changes capacity only, so `rows` stays as it is.
void poly_vector::reserve(int n) {
  for (auto& c : columns)
    if (c) c->reserve(n);
}

void poly_vector::shrink_to_fit() {
  for (auto& c : columns)
    if (c) c->shrink_to_fit();
}

// Exchanging the same two positions in every column keeps the values of each row together.
void poly_vector::swap(int i, int j) {
  for (auto& c : columns)
    if (c) c->swap(abstract_index_iterator(i), abstract_index_iterator(j));
}

// The order and types written here must mirror read(); the count includes empty slots so that
// indices survive a round trip.
std::ostream& poly_vector::write(std::ostream& os) const {
  IO::write_value(os, static_cast<int>(rows));
  IO::write_value(os, count());
  for (const auto& c : columns) {
    IO::write_value(os, c == nullptr);
    if (c) {
      IO::write_value(os, c->type_id());
      c->write(os);
    }
  }
  return os;
}

// The old columns are dropped before anything is read, so a failure part-way leaves the table with
// the slots read so far, not its earlier contents.
std::istream& poly_vector::read(std::istream& is) {
  static const char* what = "orla::poly_vector::read";
  columns.clear();
  int row_count = 0;
  IO::read_value(is, row_count);
  rows = row_count;
  int slots = -1;
  IO::read_value(is, slots);
  IO::check_count(is, slots, 1, what);  // every slot has at least its 1-byte empty flag
  // Slots are appended as they are read, so that on a stream that cannot tell its size memory
  // grows only with the slots actually present.
  columns.reserve(static_cast<std::size_t>(std::min(slots, 4096)));
  for (int k = 0; k < slots; ++k) {
    bool empty = true;
    IO::read_value(is, empty);
    if (is.fail())
      IO::fail_read(is, std::string(what) + ": the stream ended before slot " + std::to_string(k) +
                            " of " + std::to_string(slots));
    // The slot is appended empty before its record is read, so an empty slot needs nothing more
    // and index k already exists for the final move.
    columns.emplace_back();
    if (empty) continue;
    IO::TypeID type = IO::UChar;
    IO::read_value(is, type);
    // The local owner frees the column if reading it throws, leaving slot k empty.
    std::unique_ptr<abstract_vector> column(abstract_vector::create(type));
    if (!column) {
      // The column record that follows has a size only its type tells: the stream cannot
      // be read any further.
      IO::fail_read(is, std::string(what) + ": slot " + std::to_string(k) +
                            " has the type number " + std::to_string(static_cast<int>(type)) +
                            ", which cannot be created");
    }
    column->read(is);
    // The column record carries its own length, which must agree with the table: with 5 rows, a
    // column of 4 elements is rejected before it reaches its slot.
    if (column->size() != rows)
      IO::fail_read(is, std::string(what) + ": slot " + std::to_string(k) + " has " +
                            std::to_string(column->size()) + " elements but the table has " +
                            std::to_string(rows) + " rows");
    columns[static_cast<std::size_t>(k)] = std::move(column);
  }
  return is;
}

// A table with no columns passes with any row count, since there is nothing to compare.
bool poly_vector::_is_valid() const {
  for (const auto& c : columns)
    if (c && c->size() != rows) return false;
  return true;
}

}  // namespace orla
