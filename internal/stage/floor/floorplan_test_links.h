/*
 * Builds a lookup table from gear kind to link word for test code. The one function fills a fresh
 * map group by group, each group giving one word to a list of kinds, and returns it by value.
 * Callers therefore share no state, and a test may change its own map without touching another's.
 */
#pragma once
// The gear catalogue's kinds and their link words, as the web layer hands
// them to SetItems: 107 kinds.

#include <map>
#include <string>

namespace tovanel::stage::floor::testing {

inline std::map<std::string, std::string> GearLinks() {
  std::map<std::string, std::string> m;
  // Captures the map by reference, so each call adds to the same table. Assignment through the
  // index means a kind listed twice gets one entry with the later word, and the map would then
  // come out smaller than the lists.
  auto add = [&](const std::string& word, std::initializer_list<const char*> kinds) {
    for (const char* k : kinds) m[k] = word;
  };
  add("console", {"wing", "wing-compact", "wing-rack"});
  add("box", {"sd16", "sd8", "s16", "s32", "dl16", "dl32"});
  add("room",
      {"main-pole", "column-pa", "main-flown", "line-array", "sub", "sub-pole", "fill", "front-fill", "ceiling-zone"});
  add("output", {"amp-rack"});
  add("source", {"rx",        "pulpit",       "lectern",     "choir-mic",      "grand-piano",    "upright-piano",
                 "headset",   "mic-round",    "mic-boom",    "mic-short",      "condenser-boom", "choir-pair",
                 "gooseneck", "wireless-hh",  "di",          "kit-4",          "kit-5",          "e-kit",
                 "keys-x",    "keys-z",       "stage-piano", "keys-2tier",     "guitar-combo",   "half-stack",
                 "bass-amp",  "upright-bass", "cellist",     "playback-table", "dj-table"});
  // These kinds get map entries like the rest, so a lookup finds them and the map's size counts
  // them: 59 here and 48 in the groups above make 107.
  add("", {"p16-d",
           "dn4816-o",
           "dn4816-i",
           "usb-interface",
           "wall-panel",
           "powered-speaker",
           "amp",
           "power-distro",
           "power-strip",
           "cable-ramp",
           "rack-short",
           "rack-tall",
           "road-rack",
           "antenna",
           "iem-half",
           "iem-full",
           "projector",
           "screen",
           "camera-tripod",
           "livestream-desk",
           "confidence-monitor",
           "communion-table",
           "choir-riser",
           "drum-riser",
           "pew-row",
           "chair-row",
           "table",
           "door",
           "window",
           "stairs",
           "pillar",
           "person",
           "person-seated",
           "iem-pack",
           "p16m",
           "wedge-low",
           "wedge",
           "side-fill",
           "drum-fill",
           "cymbal-stand",
           "guitar-stand",
           "pedalboard",
           "music-stand",
           "stool",
           "chair",
           "drum-throne",
           "led-par",
           "led-bar",
           "moving-spot",
           "moving-wash",
           "followspot",
           "hazer",
           "fog-machine",
           "light-desk",
           "tbar-stand",
           "tripod-pair",
           "front-truss",
           "goalpost-truss",
           "uplight-row"});
  return m;
}

}  // namespace tovanel::stage::floor::testing
