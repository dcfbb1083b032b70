#pragma once
// One Stream Deck page for Bitfocus Companion, in its page-export format
// (schema version 4): 8 × 4 buttons and two connections, a generic OSC one
// aimed at one of the engine's listeners and a generic HTTP one aimed at the
// web API. Every button sends to one of the engine's own "/proxy/" trigger
// addresses or calls one web API route; none reaches the console directly.
//
//   auto file = streamdeck::Page({.OSCHost = "192.168.1.20", .HTTP = "http://192.168.1.20:8089/",
//                                 .Cues = {"Intro"}, .Tempo = true});
//
// No state and no threads: each call builds a fresh document. The same
// listener address and base URL give the same connection ids on every
// download, so a newer page imported into Companion updates the two
// connections it made before instead of adding new ones.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::streamdeck {

// The file name the download offers.
inline constexpr const char* kFileName = "tovanel.companionconfig";

inline const base::Error ErrNoHost = base::NewError("no listener address for the OSC buttons");

// One singer button.
struct Lead {
  std::string Name{};  // shown on the button and sent to Go Live
  std::string Path{};  // the console path of the singer's vocal input
};

struct Options {
  std::string Name{};     // the page's name; "" is "Tovanel"
  std::string OSCHost{};  // where Companion sends OSC; must not be empty
  int OSCPort = 0;        // 0 is 2223
  std::string HTTP{};     // the web API's base URL as Companion reaches it
  std::vector<std::string> Cues{};
  std::vector<streamdeck::Lead> Leads{};
  bool House = false;                   // house music is set up: walk-in, band on, walk-out, transport
  std::vector<std::string> Timeline{};  // today's Go panel labels
  bool GoLive = false;                  // GO, Back and the leads step Go Live; song start is added
  bool Tempo = false;                   // the tap-tempo button
  bool Countdown = false;
};

// The page file, or ErrNoHost.
base::Result<std::string> Page(Options opt);

// "tov", the kind and ten hex digits of SHA-1 over kind, a blank and value.
std::string id(const std::string& kind, const std::string& value);

// The three macros with buttons of their own in the top row, which the cue
// row leaves out: "Walk-in music", "Band on" and "Walk-out music", in any
// case.
bool ShowMacro(std::string_view name);

}  // namespace tovanel::streamdeck
