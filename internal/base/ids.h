#pragma once
// Ids "<prefix><n>" that are never given twice. A list a page edits by id
// keeps the highest number it ever gave (its high-water mark) beside it in
// the stored file, and a new piece takes the next number above that mark:
// a removed piece's id never comes back for the one added after it, so an
// edit made for the removed piece, sent again, can't land on the new one.
// A file stored before it kept a mark reads as if its mark were the highest
// number its list holds, and a mark no higher than that is left out of the
// file (TrimIDMark).
//
//   base::RaiseIDMark(f.LastID, "c", old.ID);           // before old is dropped
//   c.ID = base::NextID("c", f.LastID, [&](std::string_view id) { return Has(id); });

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovanel::base {

// The number n of an id "<prefix>n" (n written plainly: digits from 1, no
// sign, no leading zero, at most 18 digits), or 0 for any other id.
int64_t IDNumber(std::string_view prefix, std::string_view id);

// Raises mark to the number of id when that is higher.
void RaiseIDMark(int64_t& mark, std::string_view prefix, std::string_view id);

// The first "<prefix>n" above mark that taken doesn't hold; mark rises to
// its n. A mark below 0 counts as 0.
std::string NextID(std::string_view prefix, int64_t& mark, const std::function<bool(std::string_view)>& taken);

// The mark raised over the ids of a list: id(e) gives each element's id.
template <class List, class Get>
void RaiseIDMarkOver(int64_t& mark, std::string_view prefix, const List& list, Get id) {
  for (const auto& e : list) RaiseIDMark(mark, prefix, id(e));
}

// The mark as the stored file keeps it: 0 (left out) when the list's own
// ids say as much, so a file is written with a mark only once a piece
// above every one left was removed, and an edit that gives or removes no
// id leaves the file's bytes as they were.
template <class List, class Get>
void TrimIDMark(int64_t& mark, std::string_view prefix, const List& list, Get id) {
  int64_t held = 0;
  RaiseIDMarkOver(held, prefix, list, id);
  if (mark <= held) mark = 0;
}

}  // namespace tovanel::base
