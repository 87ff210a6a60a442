// How many registered leaves hold each length-scale value of one smooth input.
#ifndef KORVANITH_MODEL_RHO_COUNTS_H
#define KORVANITH_MODEL_RHO_COUNTS_H

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

// The counts kept in increasing order of the value, in one array: the urn walks them at every
// new leaf's draw and there are few values, so a contiguous walk beats a tree's. Iteration,
// lookup and insertion behave as std::map<double, int>'s, so the walk order is the same.
class rho_counts {
 public:
  using value_type = std::pair<double, int>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  rho_counts() = default;
  rho_counts(std::initializer_list<value_type> init) {
    for (const value_type& e : init) (*this)[e.first] = e.second;
  }

  // The count of v, inserted as 0 when v is new.
  int& operator[](double v) {
    iterator it = lower(v);
    if (it == entries_.end() || v < it->first) it = entries_.insert(it, value_type(v, 0));
    return it->second;
  }
  iterator find(double v) {
    iterator it = lower(v);
    return it != entries_.end() && !(v < it->first) ? it : entries_.end();
  }
  void erase(iterator it) { entries_.erase(it); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool operator==(const rho_counts& o) const { return entries_ == o.entries_; }
  bool operator!=(const rho_counts& o) const { return entries_ != o.entries_; }

 private:
  iterator lower(double v) {
    return std::lower_bound(entries_.begin(), entries_.end(), v,
                            [](const value_type& e, double x) { return e.first < x; });
  }
  std::vector<value_type> entries_;
};

#endif
