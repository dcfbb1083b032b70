/*
 * Turns a band file into the hookup sheet: who plugs in what, with which cable, and where. The
 * hookup function loads the file, fills one Sheet person by person, sorts the inputs by port and,
 * when asked, adds the gear items at the end. Socket conflicts must be worked out before the first
 * person is added, because each item looks up its own conflict as it is made. Ticks live outside
 * the sheet and are matched to items by ID, so the sheet can be rebuilt on each request without
 * losing them.
 */
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/soundcheck/hookupgear.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/tech.h"
#include "internal/stage/words.h"

namespace tovanel::stage::soundcheck {

namespace {

// Empty for a kind without words, which leaves the fallback to the caller.
std::string kindWords(const std::string& kind) {
  auto it = HookupItemWords().find(kind);
  return it == HookupItemWords().end() ? "" : it->second;
}

// Anything but the two jack names counts as XLR, including a source that gives no connector.
std::string connectorWords(std::string_view connector) {
  if (connector == "trs") return "jack (TRS)";
  if (connector == "ts") return "jack (TS)";
  return "XLR";
}

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

std::string dotsToBlanks(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '.', ' ');
  return out;
}

// A type without words is shown as written. A mix name is added only when it has no dot in it.
std::string monitorWords(const band::Monitor& m) {
  auto it = MonitorKindWords().find(m.Type);
  std::string words = it == MonitorKindWords().end() ? m.Type : it->second;
  if (!m.Mix.empty() && m.Mix.find('.') == std::string::npos) words += ": " + m.Mix;
  return words;
}

// Adds up the outlets and lists the uses that are given: 2 outlets for "amp" and 1 with no use
// make "3 outlets: amp". A total of zero gives no text, even if uses are named.
std::string powerWords(const std::vector<band::Power>& power) {
  int64_t outlets = 0;
  std::vector<std::string> uses;
  for (const band::Power& p : power) {
    outlets += p.Outlets;
    if (!p.For.empty()) uses.push_back(p.For);
  }
  if (outlets <= 0) return "";
  std::string out = fmt::format("{} outlet{}", outlets, outlets == 1 ? "" : "s");
  if (!uses.empty()) out += ": " + fmt::format("{}", fmt::join(uses, ", "));
  return out;
}

// One sheet in the making, with what every person's items are made from.
struct Sheet {
  // These references must outlive the sheet; hookup keeps all three in its own locals while it
  // builds. The colors are held by value, as they come from a call's result.
  const band::File& file;
  const patch::PlugNames& plugs;
  const sourcetypes::Set& types;
  const std::map<std::string, std::string> colors;
  soundcheck::Hookup out;

  // Adds one person, and each of their cabled sources both to that person and to the sheet's
  // inputs. The monitor and musician may be null, as they are for playback and the venue mics. A
  // person with no items is still listed.
  void Add(const std::string& name, const std::string& role, const band::Position& pos,
           const band::Monitor* monitor, const std::vector<band::Power>& power, const std::vector<band::Source>& sources,
           const band::Musician* musician) {
    HookupPerson p{.Name = name, .Role = role, .Where = whereOnStage(pos, file)};
    if (auto c = colors.find(name); c != colors.end()) p.Color = c->second;
    if (monitor) p.Monitor = monitorWords(*monitor);
    p.Power = powerWords(power);
    for (const band::Source& src : sources) {
      // A source that comes over the card or USB has nothing to plug in on stage, so it becomes a
      // line in Over: it can't be ticked and isn't in the totals.
      if (std::string over = overWords(src); !over.empty()) {
        p.Over.push_back(std::move(over));
        continue;
      }
      // A wireless mic stays in even when noCable says there is none, because its receiver still
      // has to be connected.
      if (patch::noCable(role, src) && !src.WirelessMic(role)) continue;
      auto [what, cable] = describeSource(src);
      const patch::PlugAt at = plugs.At(src.Port);
      const bool wireless = src.IsWireless();
      // describeSource doesn't know the plug and writes "at the box" for every wireless source, so
      // the place is corrected here. The phrase must stay the same in both, or the replacement
      // finds nothing.
      if (at.Box == "console" && wireless) {
        replaceFirst(what, "at the box", "at the console");
        replaceFirst(cable, "at the box", "at the console");
      }
      std::string label = itemLabel(name, types.For(musician, src).Name, src);
      // The venue's name adds nothing to its own labels: "Venue mics – talkback" becomes
      // "talkback". Wireless labels are built without that prefix and are left alone.
      if (role == "venue" && !wireless) {
        const std::string lead = name + " – ";
        if (label.starts_with(lead)) label.erase(0, lead.size());
      }
      // The ID joins the source's name and port, so a source moved to another port gets a new ID
      // and its old tick no longer counts.
      HookupItem item{.ID = src.Name + "@" + src.Port,
                      .Who = name,
                      .Name = src.Name,
                      .What = std::move(what),
                      .Cable = std::move(cable),
                      .Port = src.Port,
                      .Plug = at.Words,
                      .At = at,
                      .Label = std::move(label),
                      .Channel = src.Channel,
                      .Wireless = wireless,
                      .Phantom = src.Phantom,
                      .Stand = src.Stand,
                      .Notes = src.Notes};
      // Reads the sheet's conflicts, which hookup has to fill in before it adds anyone.
      if (auto c = patch::inConflict(out.Conflicts, name, src.Name)) {
        item.Conflict = fmt::format("Conflict: {} are both on {}", patch::conflictNames(*c), c->Words);
      }
      // Copied here first, since the next line moves the item away. Both copies share one ID, so
      // one tick covers both.
      p.Items.push_back(item);
      out.Inputs.push_back(std::move(item));
    }
    out.People.push_back(std::move(p));
  }

  // The tech's items go only under the person, not into the sheet's inputs: they can be ticked but
  // don't count in Done or Total.
  void AddTech(const band::Tech& tech) {
    HookupPerson p{.Name = tech.Name, .Role = "sound tech", .Where = "at the console"};
    // A mix is named only if the tech hears "mix" and one is given; otherwise the main mix is
    // shown.
    p.Monitor = tech.Hears == "mix" && !tech.Mix.empty() ? "headphones: " + tech.Mix + ", plus solos"
                                                         : "headphones: the main mix, plus solos";
    if (tech.Phones) {
      p.Items.push_back(HookupItem{.ID = "tech:phones",
                                   .Who = tech.Name,
                                   .Name = "Headphones",
                                   .What = "headphones",
                                   .Cable = "their own headphone cable",
                                   .Port = "PHONES",
                                   .Plug = "the console's front headphone jack"});
    }
    for (const std::string& port : tech.Outputs) {
      p.Items.push_back(HookupItem{.ID = "tech:" + port,
                                   .Who = tech.Name,
                                   .Name = tech.Via.empty() ? "in-ear transmitter or headphone amp" : tech.Via,
                                   .What = "the headphone feed",
                                   .Cable = "XLR cable",
                                   .Port = port,
                                   .Plug = base::ToLower(outLabel(port)) + " on the back of the console"});
    }
    out.People.push_back(std::move(p));
  }
};

}  // namespace

// Returns what to plug in and the cable for it. A stereo source with a "ts" connector, for
// example, needs "2 jack (TS) cables (L and R)".
std::pair<std::string, std::string> describeSource(const band::Source& src) {
  if (src.IsWireless()) {
    std::string mic(base::TrimSpace(src.Mic));
    // The word is put in front again below, so "Wireless handheld" is cut to "handheld" first, or
    // the text would say it twice. The 8 is the length of "wireless", and case doesn't matter.
    if (mic.size() >= 8 && base::EqualFold(std::string_view(mic).substr(0, 8), "wireless")) {
      mic = std::string(base::TrimSpace(std::string_view(mic).substr(8)));
    }
    // With no mic named, or only the word "wireless", the words for the source's kind stand in.
    if (mic.empty()) mic = kindWords(src.Kind);
    return {"wireless " + mic + ": the receiver sits at the box", "short XLR at the box"};
  }
  std::string what = kindWords(src.Kind);
  if (what.empty()) what = src.Kind;
  // The mic's name is used for these three kinds only. An instrument mic with no name but with
  // phantom power is called a condenser mic instead.
  if (!src.Mic.empty() && (src.Kind == "vocal-mic" || src.Kind == "instrument-mic" || src.Kind == "room-mic")) {
    what = src.Mic + " " + what;
  } else if (src.Kind == "instrument-mic" && src.Phantom) {
    what = "condenser mic";
  }
  if (src.Stereo) what = "stereo " + what;
  const std::string words = connectorWords(src.Connector);
  return {what, src.Stereo ? "2 " + words + " cables (L and R)" : words + " cable"};
}

// Prefers the source type's name and falls back to the source's own name when the type is empty or
// "other".
std::string itemLabel(std::string_view who, std::string_view typeName, const band::Source& src) {
  if (src.IsWireless()) return fmt::format("Receiver for {}", who);
  const std::string type = base::ToLower(typeName);
  if (!type.empty() && type != "other") return fmt::format("{} – {}", who, type);
  std::string name(base::TrimSpace(dotsToBlanks(src.Name)));
  if (const size_t dot = src.Name.find('.'); dot != std::string::npos) {
    const std::string_view first = who.substr(0, who.find(' '));
    // Drops a leading first name that would repeat the person: "ana.Synth.Pad" for "Ana Bell"
    // becomes "Ana Bell – Synth Pad". With another prefix, as in "Keys.Left", the whole name stays
    // and reads "Keys Left".
    if (base::EqualFold(std::string_view(src.Name).substr(0, dot), first)) {
      name = dotsToBlanks(std::string_view(src.Name).substr(dot + 1));
    }
  }
  return fmt::format("{} – {}", who, name);
}

std::string whereOnStage(const band::Position& pos, const band::File& file) {
  static constexpr std::array<std::string_view, 3> rows = {"front", "middle", "back"};
  // Clamped because the row is used as an index into the three names.
  const int row = std::clamp(file.Stage.Row(pos.YM), 0, 2);
  // Exactly 0.4 either way is still center; 0.5 is stage left and -0.5 stage right.
  const std::string_view side = pos.XM > 0.4 ? "stage left" : pos.XM < -0.4 ? "stage right" : "center";
  return fmt::format("{}, {}", rows[static_cast<size_t>(row)], side);
}

// An empty result tells Add that this is an ordinary source to be plugged in.
std::string overWords(const band::Source& src) {
  std::string group;
  // The pattern must match the whole port; its first group decides the way the sound travels.
  if (!re2::RE2::FullMatch(src.Port, Patterns().SocketRefPattern, &group)) return "";
  std::string way;
  if (group == "CRD" || group == "MOD") way = "over the card";
  else if (group == "USB") way = "over the computer's USB cable";
  else return "";
  std::string out = fmt::format("{}: {}, {}", src.Name, PlugWords(src.Port), way);
  if (src.Channel > 0) {
    // The notes are shown only when there is no channel to give.
    out += fmt::format(", ch {}", src.Channel);
  } else if (const std::string_view notes = base::TrimSpace(src.Notes); !notes.empty()) {
    out += fmt::format(" ({})", notes);
  }
  return out;
}

// The full sheet, with the gear items; HookupSources gives the same sheet without them.
base::Result<soundcheck::Hookup> HookupOf(const Service& svc) { return hookup(svc, true); }
base::Result<soundcheck::Hookup> HookupSources(const Service& svc) { return hookup(svc, false); }

// Only ticking checks the ID against a newly built sheet. Unticking skips it, so a tick can still
// be taken off an item that has since left the sheet.
base::Error TickHookup(const Service& svc, std::string_view id, bool done, std::string_view by) {
  if (done) {
    auto sheet = HookupOf(svc);
    if (!sheet) return sheet.error();
    bool held =
        std::any_of(sheet->Inputs.begin(), sheet->Inputs.end(), [&](const HookupItem& i) { return i.ID == id; });
    // The people are searched too, because the tech's items aren't among the inputs.
    for (const HookupPerson& who : sheet->People) {
      held = held || std::any_of(who.Items.begin(), who.Items.end(), [&](const HookupItem& i) { return i.ID == id; });
    }
    if (!held) {
      return base::NewError(id.empty() ? "say which item of the hookup sheet to tick"
                                       : base::Quote(id) + " isn't on the hookup sheet any more: reload the page");
    }
  }
  return Tick(svc, id, done, by);
}

base::Result<soundcheck::Hookup> hookup(const Service& svc, bool gear) {
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  const band::File& file = *loaded;
  const patch::PlugNames plugs = patch::plugNames(svc, &file);
  const sourcetypes::Set types = svc.sourceTypes();
  Sheet sheet{file, plugs, types, file.Colors(), {}};
  // Band, ticks and conflicts go in first: Add reads the conflicts, and the count at the end reads
  // the ticks.
  sheet.out.Band = file.Band;
  sheet.out.Checked = checklist(svc, svc.File());
  sheet.out.Conflicts = patch::conflictsIn(&file, patch::socketBoxesFor(svc, file));

  for (const band::Musician& m : file.Musicians) {
    sheet.Add(m.Name, m.Role, m.Position, m.Monitor ? &*m.Monitor : nullptr, m.Power, m.Sources, &m);
  }
  if (file.Playback) {
    const band::Playback& pb = *file.Playback;
    const std::string name = pb.Operator.empty() ? "Playback" : "Playback (" + pb.Operator + ")";
    sheet.Add(name, "playback", pb.Position, nullptr, pb.Power, pb.Sources, nullptr);
  }
  if (const std::vector<band::Source> venue = VenueSources(file); !venue.empty()) {
    // The venue mics are placed where the MDMic stands, or at the default position when there is
    // none.
    band::Position at{};
    if (file.Venue && file.Venue->MDMic) at = file.Venue->MDMic->Position;
    sheet.Add("Venue mics", "venue", at, nullptr, {}, venue, nullptr);
  }
  if (file.Tech) sheet.AddTech(*file.Tech);
  // Stable, so inputs that compare equal by port keep the order in which the people were added.
  std::stable_sort(sheet.out.Inputs.begin(), sheet.out.Inputs.end(),
                   [](const HookupItem& a, const HookupItem& b) { return patch::portLess(a.Port, b.Port); });

  if (gear) {
    // The stage boxes' cables, OUT switches, outputs and personal-monitor
    // runs join as the "Cables and outputs" person, after the sorted source
    // items.
    std::vector<HookupItem> items = hookupGear(svc, plugs);
    // Added after the sort so they stay at the end, and to the inputs as well, so they count in
    // Total and Done.
    if (!items.empty()) {
      sheet.out.People.push_back(HookupPerson{.Name = "Cables and outputs",
                                              .Role = "gear",
                                              .Items = items,
                                              .Where = "the stage boxes and the console"});
      sheet.out.Inputs.insert(sheet.out.Inputs.end(), items.begin(), items.end());
    }
  }
  soundcheck::Hookup& out = sheet.out;
  out.Total = static_cast<int64_t>(out.Inputs.size());
  // Counts ticked items rather than ticks, so a tick left over from an item no longer on the sheet
  // can't push Done above Total.
  out.Done = std::count_if(out.Inputs.begin(), out.Inputs.end(),
                           [&](const HookupItem& i) { return out.Checked.contains(i.ID); });
  // The result is a member of a local, which a plain return would copy, so it is moved explicitly.
  return std::move(sheet.out);
}

// Flags that are false and the optional texts that are empty are left out, so a reader must take a
// missing key as no or none.
void to_json(base::Json& j, const HookupItem& v) {
  j = base::Json::object();
  j["id"] = v.ID;
  if (!v.Kind.empty()) j["kind"] = v.Kind;
  j["who"] = v.Who;
  j["name"] = v.Name;
  j["what"] = v.What;
  j["cable"] = v.Cable;
  j["port"] = v.Port;
  j["plug"] = v.Plug;
  j["at"] = v.At;
  j["label"] = v.Label;
  j["channel"] = v.Channel;
  if (v.Wireless) j["wireless"] = true;
  if (v.Phantom) j["phantom"] = true;
  if (!v.Stand.empty()) j["stand"] = v.Stand;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  if (!v.Conflict.empty()) j["conflict"] = v.Conflict;
}

void to_json(base::Json& j, const HookupPerson& v) {
  j = base::Json::object();
  j["name"] = v.Name;
  j["role"] = v.Role;
  if (!v.Monitor.empty()) j["monitor"] = v.Monitor;
  if (!v.Power.empty()) j["power"] = v.Power;
  // Set up as an array first, so a person without items gives [] and not null.
  j["items"] = base::Json::array();
  for (const HookupItem& i : v.Items) j["items"].push_back(i);
  j["where"] = v.Where;
  if (!v.Color.empty()) j["color"] = v.Color;
  if (!v.Over.empty()) j["over"] = v.Over;
}

// Unlike a person's optional texts, every key is written here: empty lists come out as [] and no
// ticks as {}.
void to_json(base::Json& j, const Hookup& v) {
  j = base::Json::object();
  j["band"] = v.Band;
  j["people"] = base::Json::array();
  for (const HookupPerson& p : v.People) j["people"].push_back(p);
  j["inputs"] = base::Json::array();
  for (const HookupItem& i : v.Inputs) j["inputs"].push_back(i);
  j["checked"] = base::Json::object();
  for (const auto& [k, c] : v.Checked) j["checked"][k] = c;
  j["done"] = v.Done;
  j["total"] = v.Total;
  j["conflicts"] = base::Json::array();
  for (const patch::SocketConflict& c : v.Conflicts) j["conflicts"].push_back(c);
}

}  // namespace tovanel::stage::soundcheck
