#pragma once
// Who a restart of the engine would cut off now, and whether sound is
// passing the mains: asked before a switch to another console, a restart
// or an update goes on, so the engineer reads the names before saying yes.
//
//   admin::kit::CutOff now = p.CutOff ? p.CutOff() : admin::kit::CutOff{};
//   if (!req.confirm && admin::kit::AskCutOff(w, now)) return;   // 409 ask with the names
//
// The record comes from the phones actually seen, the hand-off links valid
// now and the meters; the composition root builds it.

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// Whether sound is passing one of the mains now, as the meters tell it.
struct MainsNow {
  int Main = 0;      // 1-4; 0 when none passes
  double DB = 0;     // that main's output level
  bool Passing = false;
  bool Known = false;  // the meters report the mains
};

struct CutOff {
  std::vector<std::string> Phones{};  // connected now, in words: "Ana's phone", "a paired phone"
  std::vector<std::string> Handoffs{};  // the people holding a hand-off link valid now: "Val (volunteer)"
  MainsNow Mains{};

  // Anyone would be cut off, or the mains pass sound.
  bool Any() const { return !Phones.empty() || !Handoffs.empty() || Mains.Passing; }
  // The sentences a confirmation shows, one a line: who loses Tovanel,
  // whose hand-off stops, and the main passing sound; none when nothing.
  std::vector<std::string> Words() const;
};
// {"phones": [...], "handoffs": [...], "mains": {"main", "db", "passing",
// "known"}, "words": [...]}
void to_json(base::Json& j, const CutOff& c);

// When c holds anyone or the mains pass sound: answers 409 {"ask": true,
// "cut_off": c, "error": its first sentence} and returns true; otherwise
// writes nothing and returns false.
bool AskCutOff(httpd::ResponseWriter& w, const CutOff& c);

// The "confirm" of a route whose body may be empty (no body, or one
// without it, is no confirmation); false with 400 (413 over the limit)
// written when the body doesn't decode.
bool ReadConfirm(httpd::ResponseWriter& w, httpd::Request& r, bool& confirm);

}  // namespace tovanel::admin::kit
