#pragma once
// orla::property_map — a poly_vector whose columns have names.
//
//   orla::property_map props(n);
//   int k = props.add<float>("quality");          // an existing name returns its slot, creates
//   nothing auto& q = props.get("quality")->cast<float>().vector(); props.emplace_back(); // every
//   column gets a row props.resize(m); props.clear(); props.discard_all(); props.shrink_to_fit();
//
// Names: index_of (name -> slot) and names (slot -> name). A name survives discard(name) of its
// column (has(name) is then false, index(name) still the slot). Unknown names: index() gives -1,
// get() null, name(k) out of range the empty string.
//
// Binary form: the poly_vector form, then each slot's name as a length-prefixed string.

#include "Stuff/Containers/PolyVector.h"

#include <map>
#include <string>
#include <vector>

namespace orla {

class property_map : public poly_vector {
 public:
  property_map();
  explicit property_map(int row_count);
  property_map(const property_map& other);
  property_map(property_map&& other) noexcept;
  property_map& operator=(const property_map& other);
  property_map& operator=(property_map&& other) noexcept;
  ~property_map() = default;

  /// The slot of `name` when it is known (whatever the type of its column, even an emptied
  /// one); otherwise adds a column of T with `rows` default elements under that name.
  template <typename T, typename Alloc = default_allocator_t<T>>
  int add(const std::string& name) {
    const auto found = index_of.find(name);
    if (found != index_of.end()) return found->second;
    const int k = poly_vector::add<T, Alloc>();
    record(name, k);
    return k;
  }
  /// As add<T>(name) with abstract_vector::create(id, rows): a known name returns its slot and
  /// creates nothing; a type that cannot be created leaves the named slot empty.
  int add(const std::string& name, IO::TypeID id);

  using poly_vector::discard;
  /// Empties the slot of a known name (the name stays); unknown names are ignored.
  void discard(const std::string& name);
  /// Removes all slots and names; `rows` is kept.
  void discard_all();
  void clean() { discard_all(); }

  /// The slot of `name`, or -1 when the name is unknown.
  int index(const std::string& name) const;
  /// Entry k of `names`, or the empty string when k is out of range.
  std::string name(int k) const;
  /// When `from` is known: its slot is named `to` (an entry `to` already had is overwritten).
  void rename(const std::string& from, const std::string& to);

  using poly_vector::has;
  /// True when the name is known and its slot holds a column.
  bool has(const std::string& name) const;

  using poly_vector::get;
  /// The column of the name's slot; null for an emptied slot or an unknown name.
  abstract_vector* get(const std::string& name);
  const abstract_vector* get(const std::string& name) const;

  using poly_vector::match;
  /// Both name tables equal and poly_vector::match.
  bool match(const property_map& other) const;
  using poly_vector::transfer_from;
  /// poly_vector::transfer_from, then both name tables copied.
  void transfer_from(const property_map& other);

  std::ostream& write(std::ostream& os) const;
  std::istream& read(std::istream& is);

  /// The name tables agree with each other and with the slots, then poly_vector::_is_valid().
  bool _is_valid() const;

  std::map<std::string, int> index_of;
  std::vector<std::string> names;

 private:
  /// Stores `name` as entry k of `names` and k under `name` in `index_of`; a stale name that
  /// still pointed at slot k (its column discarded, the slot since reused) is forgotten.
  void record(const std::string& name, int k);
};

}  // namespace orla
