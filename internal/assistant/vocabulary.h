#pragma once
// The console model's fixed vocabulary: words for strip kinds, sections and
// parameters, strip colours, processing model names, the patterns the
// change service and planners test paths with, and the number words.
//
// Every table is a constant of the program and every pattern is compiled
// once, on first use; all of them are only read, from any thread.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace tovanel::assistant {

// ---- Word tables ----

// The word for a strip kind: "channel", "aux", "bus", "main", "matrix",
// "DCA"; "" for any other kind.
std::string_view KindName(std::string_view kind);

// The word for a segment that names a section of a strip ("dyn" is
// "compressor", "send" is "send"), or "".
std::string_view SectionWord(std::string_view segment);

// The word for a segment that names a parameter ("thr" is "threshold",
// "in" is "input"), or "".
std::string_view ParamWord(std::string_view segment);

// The words of the segments after a strip: a segment that is not the last
// and has a section word takes it, else one with a parameter word takes
// that, else it stays as it is. Callers join them with blanks.
std::vector<std::string> TailWords(std::span<const std::string_view> tail);

// An EQ band named by a letter: "l" is "low shelf", "h" is "high shelf";
// "" otherwise.
std::string_view ShelfBandWord(std::string_view band);

// The console's strip colour n (1 "gray blue" to 18 "light gray"), or "".
std::string_view StripColor(int n);

// The words for a socket group code: "console" for LCL, "AES50 A" for A;
// "" for a code the table lacks.
std::string_view SocketGroupWord(std::string_view code);

// A socket named as people say it, for a setting under it: "Console input
// 8" for /io/in/LCL/8/name, "AES50 A output 3" for /io/out/A/3/grp (a group
// code without words in lower case, its first letter raised); "" for any
// other path.
std::string SocketName(std::string_view path);

// The words for a signal group an output or a channel's input takes from:
// a socket group's words, "main", "bus", "matrix", "monitor", "send", and
// "nothing" for OFF; "" for any other code.
std::string_view SourceGroupWord(std::string_view code);

// ---- Processing model names ----

// The name people know a model by, within its family ("fx", "dyn", "eq",
// "flt"), for the code as the console reports it (case and punctuation
// count): ModelName("dyn", "COMP") is "WING Compressor"; "" when unknown.
std::string_view ModelName(std::string_view family, std::string_view code);
std::string_view FXModelName(std::string_view code);   // family "fx"
std::string_view DynModelName(std::string_view code);  // family "dyn"

// Every code and name of a family, in table order (empty for an unknown
// family).
std::span<const std::pair<std::string_view, std::string_view>> ModelFamily(std::string_view family);

// The dynamics models that compress, and the effect models that compress
// when they run as an insert.
bool IsCompressorModel(std::string_view code);
bool IsCompressorFX(std::string_view code);

// ---- Patterns (RE2; a pattern matches anywhere unless anchored) ----

// /ch/5/dynsc/src, /ch/5/gatesc/src: a side-chain source setting.
const re2::RE2& SidechainSourcePattern();
// /ch/1 to /ch/40, no leading zeros, nothing after.
const re2::RE2& ChannelStripPattern();
// /$ctl/user/1/1/bu/mode: the mode of a user button or knob.
const re2::RE2& UserControlModePattern();
// A console path of a strip or effect slot inside a text: /ch/10/send/MX2/lvl.
const re2::RE2& ConsolePathPattern();
// A whole segment of one EQ band digit and g, f or q; captures both.
const re2::RE2& EQBandParamPattern();

// ---- Number words ----

// "1.2 kHz" from 1000 Hz (kilohertz to one decimal), "999 Hz" below.
std::string HzWords(double hz);
// "+3 dB", "−4.5 dB" (U+2212), "0 dB" (never −0); to one decimal.
std::string SignedDB(double db);
// "off (−∞)" at -144 and below, else SignedDB.
std::string LevelWords(double db);
// "center", "30% left", "25% right".
std::string PanWords(double pan);
// "before the fader" (1, IN, PRE), "after the fader" (0, POST),
// "the group's" (GRP), else the text in lower case.
std::string TapWords(std::string_view tap);

// A frequency the signal chains name: "250 Hz", "2 kHz", "2.5 kHz", "12 kHz".
std::string FmtHz(double hz);

// One EQ band in words: "boosts 2 kHz by 3 dB", "cuts 250 Hz by 4 dB".
std::string EQBandWords(double hz, double gain_db);

}  // namespace tovanel::assistant
