// The input list and the CSV paperwork.

#include "internal/band/inputs.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "internal/band/tables.h"
#include "internal/band/text_internal.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Borrows the source and the monitor from the band file, so it must not outlive it. Src is never
// null; Monitor is null for playback, the venue and musicians without a mix.
struct Input {
  const Source* Src;
  std::string Who;
  std::string Role;
  const band::Monitor* Monitor;
};

InputRow RowOf(const Input& in) {
  const Source& s = *in.Src;
  InputRow r;
  // Channel 0 means no channel and leaves the text empty, which ChannelKey then sorts last.
  if (s.Channel != 0) r.Channel = base::FormatInt(s.Channel);
  r.Source = s.Name;
  r.Musician = in.Who;
  r.Port = s.Port;
  r.Connector = s.Connector;
  r.Stand = s.Stand;
  r.Buses = Join(s.Buses, ", ");
  r.Notes = s.Notes;
  r.Color = s.ConsoleColor ? &*s.ConsoleColor : nullptr;
  if (in.Monitor) r.Monitor = in.Monitor->Mix;

  auto word = KindWords().find(s.Kind);
  if (word != KindWords().end()) {
    r.Type = word->second;
  } else {
    // A kind missing from the table is shown with its hyphens as blanks, "stage-mic" as "stage
    // mic".
    r.Type = s.Kind;
    std::replace(r.Type.begin(), r.Type.end(), '-', ' ');
  }
  r.MicDI = s.Mic;
  // A named mic wins over the generic words. Kinds outside both lists stay empty here, which the
  // wireless step below relies on to fill in its own text.
  if (r.MicDI.empty()) {
    if (s.Kind == "di" || s.Kind == "e-drum" || s.Kind == "dj-deck" || s.Kind == "modeler" || s.Kind == "keyboard") {
      r.MicDI = "DI";
    } else if (s.Kind == "playback") {
      r.MicDI = "line";
    }
  }
  r.Kind = s.Kind;
  if (!s.Mic.empty()) r.Kind += " (" + s.Mic + ")";
  r.Wireless = s.WirelessMic(in.Role);
  // Runs after the texts are built because it adds to them. Each is checked for the word first, so
  // a mic already described as wireless doesn't say it twice.
  if (r.Wireless) {
    if (!Contains(r.Type, "wireless")) r.Type = "wireless " + r.Type;
    if (r.MicDI.empty()) {
      r.MicDI = s.WirelessWhat();
    } else if (!Contains(base::ToLowerUnicode(r.MicDI), "wireless")) {
      r.MicDI += " (wireless)";
    }
    if (!Contains(base::ToLowerUnicode(r.Kind), "wireless")) r.Kind += ", wireless";
  }
  // Comes last to keep the suffix order: "vocal-mic (condenser), wireless, stereo".
  if (s.Stereo) {
    r.Kind += ", stereo";
    r.Type += ", stereo";
  }
  if (s.Phantom) r.Phantom = "48V";
  // Tests whether a gain is set, not its value, so a gain of 0 dB is still written.
  if (s.PreampDB) r.PreampDB = base::FormatFloat(*s.PreampDB, 'f');
  return r;
}

// The sort key of a row: its channel, or past every channel when it has
// none (or one that reads as no number, or 0).
int64_t ChannelKey(const std::string& ch) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  if (ch.empty()) return kLast;
  auto n = base::ParseInt(ch);
  if (!n || *n == 0) return kLast;
  return *n;
}

}  // namespace

// The rows keep pointers to colours inside f, so f must outlive them: don't pass a temporary and
// keep the result.
std::vector<InputRow> InputRows(const File& f) {
  std::vector<Input> inputs;
  for (const Musician& m : f.Musicians) {
    for (const Source& s : m.Sources) {
      inputs.push_back({&s, m.Name, m.Role, m.Monitor ? &*m.Monitor : nullptr});
    }
  }
  if (f.Playback) {
    std::string who = f.Playback->Operator.empty() ? "playback" : "playback (" + f.Playback->Operator + ")";
    for (const Source& s : f.Playback->Sources) inputs.push_back({&s, who, "playback", nullptr});
  }
  if (f.Venue) {
    if (f.Venue->RoomMic) inputs.push_back({&f.Venue->RoomMic->Source, "venue", "venue", nullptr});
    if (f.Venue->Talkback && f.Venue->Talkback->Source) {
      inputs.push_back({&*f.Venue->Talkback->Source, "venue", "venue", nullptr});
    }
    if (f.Venue->MDMic) inputs.push_back({&f.Venue->MDMic->Source, "venue", "venue", nullptr});
  }
  std::vector<InputRow> rows;
  rows.reserve(inputs.size());
  for (const Input& in : inputs) rows.push_back(RowOf(in));
  // Stability keeps rows with equal keys in the order gathered above: musicians, playback, venue.
  // Channels 3, none, 1 come out as 1, 3, none.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const InputRow& a, const InputRow& b) { return ChannelKey(a.Channel) < ChannelKey(b.Channel); });
  return rows;
}

namespace {

void WriteField(std::string& out, std::string_view field) {
  bool quote = !field.empty() && field.front() == ' ';
  if (!quote) quote = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void WriteRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    WriteField(out, fields[i]);
  }
  out += '\n';
}

}  // namespace

std::string WriteCSV(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  // The byte-order mark lets spreadsheet programs recognise UTF-8; without it they may garble
  // accented names.
  std::string out = "\xEF\xBB\xBF";
  WriteRecord(out, header);
  for (const auto& r : rows) WriteRecord(out, r);
  return out;
}

std::string CSVText(std::string_view cell) {
  // Works on the bare text, before WriteField quotes it, so the apostrophe lands inside the
  // quotes: =A1,B1 becomes "'=A1,B1".
  if (!cell.empty() && (cell.front() == '=' || cell.front() == '+' || cell.front() == '-' || cell.front() == '@')) {
    // Appended rather than "'" + text: GCC 12 warns falsely (-Wrestrict) on a
    // string put behind a literal.
    std::string out = "'";
    out.append(cell);
    return out;
  }
  return std::string(cell);
}

std::string InputListCSV(const File& f) {
  std::vector<std::vector<std::string>> rows;
  for (const InputRow& r : InputRows(f)) {
    // Channel and gain are numbers made by RowOf and skip CSVText: a gain of -3 would otherwise
    // get an apostrophe and turn into text.
    rows.push_back({r.Channel, CSVText(r.Source), CSVText(r.Musician), CSVText(r.Port), CSVText(r.Kind),
                    CSVText(r.Connector), CSVText(r.Phantom), CSVText(r.Stand), r.PreampDB, CSVText(r.Buses),
                    CSVText(r.Monitor), CSVText(r.Notes)});
  }
  return WriteCSV({"Channel", "Source", "Musician", "Console input", "Kind", "Connector", "Phantom", "Stand",
                   "Preamp (dB)", "Buses", "Monitor mix", "Notes"},
                  rows);
}

std::string PowerCSV(const File& f) {
  std::vector<std::vector<std::string>> rows;
  auto add = [&](const std::string& who, const Position& pos, const std::vector<Power>& power) {
    for (const Power& p : power) {
      // Watts of zero or less count as unknown and leave the cell empty rather than claiming no
      // load.
      rows.push_back({CSVText(who), StageArea(f.Stage, pos), base::FormatInt(p.Outlets),
                      p.Watts > 0 ? base::FormatInt(p.Watts) : "", CSVText(p.For),
                      p.Assumed ? "assumed" : "confirmed"});
    }
  };
  for (const Musician& m : f.Musicians) add(m.Name + " (" + m.Role + ")", m.Position, m.Power);
  if (f.Playback) add("playback", f.Playback->Position, f.Playback->Power);
  for (const Equipment& e : f.Equipment) add(e.Name, e.Position, e.Power);
  const OutletCount n = f.Outlets();
  rows.push_back({"TOTAL", "", base::FormatInt(n.Total), "", base::FormatInt(n.Assumed) + " assumed", ""});
  return WriteCSV({"Who / what", "Stage area", "Outlets", "Watts", "For", "Status"}, rows);
}

std::string StageArea(const Stage& stage, const Position& pos) {
  // The centre is the middle third of the width, counting at most 8 m: on a 16 m stage it reaches
  // 8 / 6, about 1.33 m, to each side. Positive x is stage left.
  const double t = std::min(stage.WidthM, 8.0) / 6;
  const char side = pos.XM < -t ? 'R' : pos.XM > t ? 'L' : 'C';
  // Depth is split in thirds of the part in use, so a deep stage doesn't push everybody downstage.
  // With a span of 6 m, below 2 is down, above 4 is up, and both limits count as centre.
  const double span = std::min(stage.DepthM, stage.RowY(2) + 1.1);
  const char depth = pos.YM < span / 3 ? 'D' : pos.YM > 2 * span / 3 ? 'U' : 'C';
  if (side == 'C' && depth == 'C') return "CS";
  if (depth == 'C') return std::string("S") + side;
  if (side == 'C') return std::string(1, depth) + "SC";
  return std::string(1, depth) + "S" + side;
}

}  // namespace tovanel::band
