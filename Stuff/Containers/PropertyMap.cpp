/*
 * Keeps two name tables in step with the columns of a poly_vector: index_of leads from a name to
 * its slot, names from a slot back to its name. Lookups by name go through index_of and hand the
 * slot number to the base class, which does the column work. Adding, renaming and reading update
 * both tables, while emptying a single column leaves them alone, so its name still leads to the
 * slot.
 */
#include "Stuff/Containers/PropertyMap.h"

#include <utility>

namespace orla {

property_map::property_map() : poly_vector(), index_of(), names() {}

property_map::property_map(int row_count) : poly_vector(row_count), index_of(), names() {}

property_map::property_map(const property_map& other)
    : poly_vector(other), index_of(other.index_of), names(other.names) {}

// The cast lets the base constructor take only the poly_vector part, so index_of and names of
// other are still intact when they are moved after it.
property_map::property_map(property_map&& other) noexcept
    : poly_vector(std::move(other)),
      index_of(std::move(other.index_of)),
      names(std::move(other.names)) {}

property_map& property_map::operator=(const property_map& other) {
  if (this == &other) return *this;
  poly_vector::operator=(other);
  index_of = other.index_of;
  names = other.names;
  return *this;
}

property_map& property_map::operator=(property_map&& other) noexcept {
  if (this == &other) return *this;
  poly_vector::operator=(std::move(other));
  index_of = std::move(other.index_of);
  names = std::move(other.names);
  return *this;
}

void property_map::record(const std::string& name, int k) {
  const std::size_t kk = static_cast<std::size_t>(k);
  if (names.size() < kk + 1) names.resize(kk + 1);
  // A slot can be reused after its column was discarded, and its old name must then stop leading
  // to it: with names[2] "old" and name "new", the entry "old" goes. The test on second spares an
  // old name that already points to another slot.
  const auto stale = index_of.find(names[kk]);
  if (stale != index_of.end() && stale->second == k && stale->first != name) index_of.erase(stale);
  names[kk] = name;
  index_of[name] = k;
}

int property_map::add(const std::string& name, IO::TypeID id) {
  const auto found = index_of.find(name);
  if (found != index_of.end()) return found->second;
  const int k = poly_vector::add(id);
  record(name, k);
  return k;
}

void property_map::discard(const std::string& name) {
  const auto found = index_of.find(name);
  if (found != index_of.end()) poly_vector::discard(found->second);
}

void property_map::discard_all() {
  poly_vector::discard_all();
  index_of.clear();
  names.clear();
}

int property_map::index(const std::string& name) const {
  const auto found = index_of.find(name);
  return found != index_of.end() ? found->second : -1;
}

std::string property_map::name(int k) const {
  return (k >= 0 && k < static_cast<int>(names.size())) ? names[static_cast<std::size_t>(k)]
                                                        : std::string();
}

void property_map::rename(const std::string& from, const std::string& to) {
  const auto found = index_of.find(from);
  if (found == index_of.end()) return;
  const int k = found->second;
  // k was copied first because erase invalidates found. Erasing before the insertion below also
  // lets a rename to the same name keep its entry.
  index_of.erase(found);
  const std::size_t kk = static_cast<std::size_t>(k);
  if (names.size() < kk + 1) names.resize(kk + 1);
  names[kk] = to;
  index_of[to] = k;
}

bool property_map::has(const std::string& name) const {
  const auto found = index_of.find(name);
  return found != index_of.end() && poly_vector::has(found->second);
}

abstract_vector* property_map::get(const std::string& name) {
  const auto found = index_of.find(name);
  return found != index_of.end() ? poly_vector::get(found->second) : nullptr;
}

const abstract_vector* property_map::get(const std::string& name) const {
  const auto found = index_of.find(name);
  return found != index_of.end() ? poly_vector::get(found->second) : nullptr;
}

bool property_map::match(const property_map& other) const {
  return index_of == other.index_of && names == other.names && poly_vector::match(other);
}

void property_map::transfer_from(const property_map& other) {
  poly_vector::transfer_from(other);
  if (this == &other) return;
  index_of = other.index_of;
  names = other.names;
}

std::ostream& property_map::write(std::ostream& os) const {
  poly_vector::write(os);
  static const std::string none;
  // Writes exactly count() names, because read() expects one for each slot. With 3 slots and 2
  // names, the third goes out as an empty string.
  for (int k = 0; k < count(); ++k)
    IO::write_value(os,
                    k < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(k)] : none);
  return os;
}

std::istream& property_map::read(std::istream& is) {
  discard_all();
  poly_vector::read(is);
  names.resize(static_cast<std::size_t>(count()));
  for (int k = 0; k < count(); ++k) {
    IO::read_value(is, names[static_cast<std::size_t>(k)]);
    // When two slots carry the same name, the later one wins the lookup.
    index_of[names[static_cast<std::size_t>(k)]] = k;
  }
  return is;
}

bool property_map::_is_valid() const {
  // Duplicate names show up as a size difference: two slots both called "a" give 2 names but 1
  // index entry.
  if (index_of.size() != names.size()) return false;
  if (index_of.size() != columns.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = index_of.find(names[i]);
    if (found == index_of.end() || found->second != static_cast<int>(i)) return false;
  }
  for (const auto& entry : index_of) {
    if (entry.second < 0 || entry.second >= static_cast<int>(names.size())) return false;
    if (names[static_cast<std::size_t>(entry.second)] != entry.first) return false;
  }
  return poly_vector::_is_valid();
}

}  // namespace orla
