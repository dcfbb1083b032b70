#pragma once
// A merge sort, and a selection of the first k, that stay inside their range
// whatever the comparison says.
//
// The natural order of paths is not a strict weak order for every set of
// names (2 < 10 by number, 10 < 1a and 1a < 2 by bytes), and std::sort may
// read out of bounds when fed such an order. This sort only ever compares
// elements at valid positions, so any comparison gives some permutation; for
// a proper order it is an ordinary stable sort. The same holds for the
// selection, which uses a heap of its own rather than std::partial_sort.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tovanel::state {

template <class T, class Less>
void SortGuarded(std::span<T> v, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  std::span<T> from = v;
  std::span<T> to = tmp;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n);
      size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (less(from[j], from[i])) {
          to[k++] = std::move(from[j++]);
        } else {
          to[k++] = std::move(from[i++]);
        }
      }
      while (i < mid) to[k++] = std::move(from[i++]);
      while (j < hi) to[k++] = std::move(from[j++]);
    }
    std::swap(from, to);
  }
  if (from.data() != v.data()) std::move(from.begin(), from.end(), v.begin());
}

template <class T, class Less>
void SortGuarded(std::vector<T>& v, Less less) {
  SortGuarded(std::span<T>(v), less);
}

// Moves to the front of v, in sorted order, the k elements that come first
// by less; the others follow in no particular order. For a strict total
// order the front is the first k of what SortGuarded gives. When k is small
// against n it costs little more than n comparisons instead of n log n, and
// only k elements are sorted. With an inconsistent comparison v is still a
// permutation of what it was.
template <class T, class Less>
void SelectGuarded(std::vector<T>& v, size_t k, Less less) {
  const size_t n = v.size();
  if (k >= n) {
    SortGuarded(v, less);
    return;
  }
  if (k == 0) return;
  // Visited in a scrambled order: an input that arrives last-first (as a
  // hash table may hand out what was stored in order) would otherwise enter
  // the heap element by element. Fixed seed: the same input, the same work.
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (size_t i = n - 1; i > 0; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(v[i], v[x % (i + 1)]);
  }
  // A heap of the k first so far with the last of them on top; every index
  // it touches is below k.
  auto siftDown = [&](size_t i) {
    for (;;) {
      size_t l = 2 * i + 1;
      if (l >= k) return;
      size_t top = l;
      if (l + 1 < k && less(v[top], v[l + 1])) top = l + 1;
      if (!less(v[i], v[top])) return;
      std::swap(v[i], v[top]);
      i = top;
    }
  };
  for (size_t i = k / 2; i-- > 0;) siftDown(i);
  for (size_t i = k; i < n; ++i) {
    if (less(v[i], v[0])) {
      std::swap(v[i], v[0]);
      siftDown(0);
    }
  }
  SortGuarded(std::span<T>(v.data(), k), less);
}

}  // namespace tovanel::state
