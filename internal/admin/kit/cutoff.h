#pragma once
// Who a restart of the engine would cut off now, and whether sound is
// passing the mains: asked before a switch to another console, a restart
// or an update goes on, so the engineer reads the names before saying yes.
//
//   admin::kit::CutOff now = p.CutOff ? p.CutOff() : admin::kit::CutOff{};
//   if (!req.confirm && admin::kit::AskCutOff(w, now)) return;   // 409 ask with the names

#include "internal/base/json.h"
#include "internal/httpd/httpd.h"
#include "internal/pairing/cutoff.h"

namespace tovanel::admin::kit {

// The record is the engine's (pairing/cutoff.h), so the phones' package
// can say who is connected without the web kit.
using pairing::CutOff;
using pairing::MainsNow;

// When c holds anyone or the mains pass sound: answers 409 {"ask": true,
// "cut_off": c, "error": its first sentence} and returns true; otherwise
// writes nothing and returns false.
bool AskCutOff(httpd::ResponseWriter& w, const CutOff& c);

// The "confirm" of a route whose body may be empty (no body, or one
// without it, is no confirmation); false with 400 (413 over the limit)
// written when the body doesn't decode.
bool ReadConfirm(httpd::ResponseWriter& w, httpd::Request& r, bool& confirm);

}  // namespace tovanel::admin::kit
