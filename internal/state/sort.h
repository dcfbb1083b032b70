#pragma once
// A merge sort that stays inside its range whatever the comparison says.
//
// The natural order of paths is not a strict weak order for every set of
// names (2 < 10 by number, 10 < 1a and 1a < 2 by bytes), and std::sort may
// read out of bounds when fed such an order. This sort only ever compares
// elements at valid positions, so any comparison gives some permutation; for
// a proper order it is an ordinary stable sort.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tovanel::state {

template <class T, class Less>
void SortGuarded(std::vector<T>& v, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  std::vector<T>* from = &v;
  std::vector<T>* to = &tmp;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n);
      size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (less((*from)[j], (*from)[i])) {
          (*to)[k++] = std::move((*from)[j++]);
        } else {
          (*to)[k++] = std::move((*from)[i++]);
        }
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &v) v = std::move(*from);
}

}  // namespace tovanel::state
