#pragma once
// Rows by id in one array sorted by id, with the lookups of an ordered map. A library of 200,000
// songs loads in id order, so each row lands at the end: one growing array instead of a node of
// its own per song, which costs an allocation and a cache miss at every step of a walk. A row
// changed in place keeps its place; putting in or taking out a row moves those after it, and
// whatever points into the table is then invalid, as after any reallocation.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orquil {

template <class T>
class TablaPorId {
 public:
  using value_type = std::pair<int64_t, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  TablaPorId() = default;
  TablaPorId(std::initializer_list<value_type> filas) {
    for (const auto& f : filas) emplace(f.first, f.second);
  }

  // Rows in any order; of two with one id, the later stays.
  static TablaPorId de_filas(std::vector<value_type> filas) {
    std::stable_sort(filas.begin(), filas.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
    TablaPorId t;
    for (auto& f : filas)
      if (!t.filas_.empty() && t.filas_.back().first == f.first)
        t.filas_.back().second = std::move(f.second);
      else
        t.filas_.push_back(std::move(f));
    return t;
  }

  iterator begin() { return filas_.begin(); }
  iterator end() { return filas_.end(); }
  const_iterator begin() const { return filas_.begin(); }
  const_iterator end() const { return filas_.end(); }
  size_t size() const { return filas_.size(); }
  bool empty() const { return filas_.empty(); }
  void reserve(size_t n) { filas_.reserve(n); }
  void clear() { filas_.clear(); }

  iterator lower_bound(int64_t id) { return std::lower_bound(begin(), end(), id, menor); }
  const_iterator lower_bound(int64_t id) const { return std::lower_bound(begin(), end(), id, menor); }
  iterator find(int64_t id) {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  const_iterator find(int64_t id) const {
    auto it = lower_bound(id);
    return it != end() && it->first == id ? it : end();
  }
  bool contains(int64_t id) const { return find(id) != end(); }
  size_t count(int64_t id) const { return contains(id) ? 1 : 0; }
  T& at(int64_t id) { return const_cast<T&>(std::as_const(*this).at(id)); }
  const T& at(int64_t id) const {
    auto it = find(id);
    if (it == end()) throw std::out_of_range("TablaPorId::at");
    return it->second;
  }
  T& operator[](int64_t id) { return emplace(id, T{}).first->second; }

  // Puts `valor` under `id` unless the id is there already, as a map does.
  std::pair<iterator, bool> emplace(int64_t id, T valor) {
    if (filas_.empty() || filas_.back().first < id) {
      filas_.emplace_back(id, std::move(valor));
      return {end() - 1, true};
    }
    auto it = lower_bound(id);
    if (it != end() && it->first == id) return {it, false};
    return {filas_.emplace(it, id, std::move(valor)), true};
  }
  // A row read straight into its place at the end, not built aside and moved in: `leer(fila)`
  // fills a fresh row and answers its id, or nothing to leave the row out. A row whose id is not
  // past the last one's goes to its place as emplace puts it.
  template <class Leer>
  void agregar_leyendo(Leer&& leer) {
    filas_.emplace_back();
    const std::optional<int64_t> id = leer(filas_.back().second);
    if (!id) {
      filas_.pop_back();
      return;
    }
    filas_.back().first = *id;
    if (filas_.size() < 2 || filas_[filas_.size() - 2].first < *id) return;
    value_type fila = std::move(filas_.back());
    filas_.pop_back();
    emplace(fila.first, std::move(fila.second));
  }
  iterator emplace_hint(const_iterator, int64_t id, T valor) { return emplace(id, std::move(valor)).first; }
  std::pair<iterator, bool> insert_or_assign(int64_t id, T valor) {
    auto [it, nueva] = emplace(id, T{});
    it->second = std::move(valor);
    return {it, nueva};
  }

  iterator erase(const_iterator it) { return filas_.erase(it); }
  size_t erase(int64_t id) {
    auto it = find(id);
    if (it == end()) return 0;
    filas_.erase(it);
    return 1;
  }

  // The rows of the ids named in `ids` become those of `leidas` (rows changed or added); an id
  // named without a row in `leidas` goes. One pass over the table, and none for a row changed in
  // place: an edit of one song moves nothing.
  void cambiar(const std::vector<int64_t>& ids, TablaPorId&& leidas) {
    std::vector<int64_t> fuera;
    for (int64_t id : ids)
      if (!leidas.contains(id) && contains(id)) fuera.push_back(id);
    if (!fuera.empty()) {
      std::sort(fuera.begin(), fuera.end());
      std::erase_if(filas_, [&](const value_type& f) { return std::binary_search(fuera.begin(), fuera.end(), f.first); });
    }
    std::vector<value_type> nuevas;
    for (auto& [id, valor] : leidas.filas_)
      if (auto it = find(id); it != end())
        it->second = std::move(valor);
      else if (filas_.empty() || filas_.back().first < id)
        filas_.emplace_back(id, std::move(valor));
      else
        nuevas.emplace_back(id, std::move(valor));
    if (nuevas.empty()) return;
    // Rows that go between others: all of them in one merge.
    const auto medio = static_cast<std::ptrdiff_t>(filas_.size());
    filas_.insert(filas_.end(), std::make_move_iterator(nuevas.begin()), std::make_move_iterator(nuevas.end()));
    std::inplace_merge(filas_.begin(), filas_.begin() + medio, filas_.end(), [](const value_type& a, const value_type& b) {
      return a.first < b.first;
    });
  }

  bool operator==(const TablaPorId&) const = default;

 private:
  static bool menor(const value_type& f, int64_t id) { return f.first < id; }
  std::vector<value_type> filas_;
};

}  // namespace orquil
