#pragma once
// Taking a stage box off the floorplan: the question first, naming what the
// removal changes (the inputs plugged into the box and where the quiet
// assignment moves them, the boxes after it on the chain moving up), then
// the removal as asked, then its Undo, which puts the box and every socket
// the removal moved back as one change:
//
//   auto q = stage::patch::AskBoxRemoval(svc, "d2");             // the question
//   auto done = stage::patch::RemoveBox(svc, "d2", q->Token);     // as asked, or ErrBoxRemovalChanged
//   stage::patch::UndoBoxRemoval(svc, done->Undo);               // once
//
// The undo is kept for this run only (the last kBoxRemovals removals), and
// is refused once the floorplan's boxes or the moved sockets changed since,
// so it never puts back over somebody else's later change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/patch/assign.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {


// What removing one box changes, in words.
struct BoxRemoval {
  std::string Box{};                 // `box`: the box in words
  std::string Question{};            // `question`
  std::vector<std::string> Lines{};  // `lines`: each change
  std::string Token{};               // `token`: of the lines, for the removal to match

  static constexpr auto Fields() {
    using R = BoxRemoval;
    return base::Fields(base::Field("box", &R::Box, ""), base::Field("question", &R::Question, ""),
                        base::Field("lines", &R::Lines, ""), base::Field("token", &R::Token, ""));
  }
};
void to_json(base::Json& j, const BoxRemoval& v);

// A removal done.
struct BoxRemoved {
  BoxRemoval Asked{};
  std::optional<Assigned> Moved{};  // the quiet assignment, when it moved anything
  base::Error Unmoved{};            // why the quiet assignment moved nothing, when it failed
  int64_t Undo = 0;                 // the key UndoBoxRemoval takes
};

// At most this many removals can be undone.
inline constexpr size_t kBoxRemovals = 20;

inline const base::Error ErrBoxRemovalChanged = base::NewError(
    "the floorplan or the band file changed since you were asked: read what removing the box changes again");

// The question for taking the box with that id off the current venue's
// floorplan. Changes nothing.
base::Result<BoxRemoval> AskBoxRemoval(const Service& svc, std::string_view id);
// Asks again and, when the token matches, takes the box off the floorplan
// and runs the quiet assignment (as the other floorplan changes do), then
// keeps what it changed for the undo. A token that doesn't match is
// refused with ErrBoxRemovalChanged and nothing changes.
base::Result<BoxRemoved> RemoveBox(const Service& svc, std::string_view id, std::string_view token);
// Puts the box and the sockets the removal moved back, once: the sentence
// saying so. Refused, changing nothing, when the key is unknown or used,
// another floorplan is in use, its boxes changed since, or a moved input
// is no longer where the removal put it.
base::Result<std::string> UndoBoxRemoval(const Service& svc, int64_t key);

}  // namespace tovanel::stage::patch
