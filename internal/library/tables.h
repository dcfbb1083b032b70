#pragma once
// The library's fixed tables: every instrument a player can be given, the
// input blocks' sizes, the synonyms a band file's roles may carry, the words
// that describe a line-up, the stereo-capable instruments and the DJ's
// extras, and the three name patterns.
//
// Each table is built on first use and never changed afterwards; the
// accessors hand out const references, so any thread reads them without a
// lock and no caller can change what another sees. Readers copy a source
// before renaming it or giving it buses.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"

namespace re2 {
class RE2;
}

namespace tovanel::library {

// One instrument of the table.
struct Instrument {
  // Shared by related ids (bass and upright-bass are "bass"); the player's
  // stage side, the drum riser, the player noun and a member's part go by it.
  std::string Family{};
  // The instrument's name in capitals; only drums has none.
  std::string Label{};
  // The group bus every one of its sources feeds (room mics and talkback
  // excepted, see Sources).
  std::string Group{};
  int Tier = 0;  // stage row of its player: 0 front, 1 middle, 2 back
  int Rank = 0;  // channel-order group, 0 (drums) to 15 (talkback)
  // Its inputs in order, with their bare names; only name, kind, mic,
  // connector, stereo, phantom, stand and notes are set.
  std::vector<band::Source> Src{};
};

// Instrument id (exact, lower case, words joined by "-") to its record: the
// 43 instruments the library knows. "vocals" and "drums-lr" are not keys.
const std::map<std::string, Instrument, std::less<>>& Instruments();

// The record of id looked up exactly, or nullptr.
const Instrument* FindInstrument(std::string_view id);

// Input block (the part of a port before the dot) to its number of inputs.
const std::map<std::string, int, std::less<>>& BlockSizes();
// The inputs of a block; one the table lacks counts 48.
int BlockSize(std::string_view block);

// A band-file role word (trimmed, blanks as "-", lower case) to the
// instrument id it stands for. Only the band-file reader applies these: no
// look-up in the instrument table does.
const std::map<std::string, std::string, std::less<>>& Aliases();

// Family to the noun for its player ("guitar" → "guitarist").
const std::map<std::string, std::string, std::less<>>& PlayerNouns();

// Id of an instrument that stands for a part rather than a player to its
// word in a line-up description ("choir-mic" → "choir").
const std::map<std::string, std::string, std::less<>>& PartWords();

// Id of a speech mic to its word in a line-up description.
const std::map<std::string, std::string, std::less<>>& MicWords();

// Instrument id to the stereo setting it starts with, for the instruments
// that may be switched between mono and stereo.
const std::map<std::string, bool, std::less<>>& CanStereo();

// One extra source a DJ may bring.
struct DJExtra {
  std::string Key{};  // the word in a setup's extras
  band::Source Src{};
};
// The DJ's extras in the one order they are walked: mic, sampler, laptop.
const std::array<DJExtra, 3>& DJExtras();

// A console short name or playback track name: a capital or digit, then up
// to seven capitals, digits, ".", "+" or "-".
const re2::RE2& ShortNamePattern();
// The first text in double quotes inside a name (captured): a nickname.
const re2::RE2& NicknamePattern();
// A run of characters other than a to z and 0 to 9.
const re2::RE2& SlugPattern();

}  // namespace tovanel::library
