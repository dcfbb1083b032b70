// The console side of one source's edit: the input pair's mono or stereo
// mode, the channel's patch and name, a kept right-hand input's channel,
// and what the changes do to the channel's level at every main and mix.
// Nothing is written here.

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/explain.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/unicode.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/sourceedit.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

// Adds one change to the plan, with its words when there are any.
void add(SourceEditPlan& plan, std::string path, osc::Value value, std::string words) {
  plan.Changes.push_back({std::move(path), std::move(value)});
  // Changes and sentences needn't pair up: the group half of a patch passes empty words, so two
  // changes share one sentence.
  if (!words.empty()) plan.Console.push_back(std::move(words));
}

// Patches and names one channel; a name someone typed on the console
// (neither empty nor the old name) stays.
void patchAndName(SourceEditPlan& plan, const assistant::Values& values, int64_t ch, std::string_view socket,
                  std::string_view name, std::string_view oldName) {
  const std::string path = fmt::format("/ch/{}", ch);
  // A port that doesn't parse leaves the patch alone, and the name is still looked at.
  if (auto s = socketParts(socket)) {
    // Group and input together name one socket, so both are written when either differs. A pair is
    // patched by its first input: A.3-4 writes A and 3.
    if (values.Str(path + "/in/conn/grp") != s->Group || values.Str(path + "/in/conn/in") != s->FirstText) {
      add(plan, path + "/in/conn/grp", osc::Value(s->Group), "");
      add(plan, path + "/in/conn/in", osc::Value(s->First), fmt::format("Channel {} ← {}", ch, PlugWords(socket)));
    }
  }
  // The new and the old name both go through ConsoleName, so the test for a typed name compares
  // what the console would show, not the band file's spelling.
  const std::string wanted = ConsoleName(name);
  const std::string current = values.Str(path + "/name");
  if (wanted == current) return;
  if (current.empty()) {
    add(plan, path + "/name", osc::Value(wanted), fmt::format("Channel {} named {}", ch, wanted));
  } else if (!oldName.empty() && base::EqualFoldUnicode(current, ConsoleName(oldName))) {
    add(plan, path + "/name", osc::Value(wanted), fmt::format("Channel {}: {} → {}", ch, current, wanted));
  }
}

// Adds one row for each name in either map, in sorted order, unchanged ones included. A missing
// level counts as -144, so a place that drops out from -6 gets a Delta of -138.
void levelsFrom(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                std::string_view kind, std::string_view label, std::vector<SourceLevel>& out) {
  std::set<std::string> names;
  for (const auto& [name, db] : before) names.insert(name);
  for (const auto& [name, db] : after) names.insert(name);
  for (const std::string& name : names) {
    auto b = before.find(name);
    auto a = after.find(name);
    SourceLevel l{.Where = name, .Kind = std::string(kind), .New = std::string(label)};
    l.Before = b != before.end() ? b->second : -144;
    l.After = a != after.end() ? a->second : -144;
    l.Delta = std::round((l.After - l.Before) * 10) / 10;
    out.push_back(std::move(l));
  }
}

// Drops levels of -100 dB and below, so a place silent both before and after gets no row. One
// silent on a single side still shows, with -144 filled in there.
std::map<std::string, double> audible(const std::map<std::string, double>& levels) {
  std::map<std::string, double> out;
  for (const auto& [name, db] : levels) {
    if (db > -100) out[name] = db;
  }
  return out;
}

}  // namespace

// A label marks the channel as newly used: its old levels count as none, whatever it carried, and
// each Before is -144. A strip that either model lacks gives an empty list.
std::vector<SourceLevel> levelChanges(const assistant::Model& now, const assistant::Model& after,
                                      std::string_view strip, std::string_view label) {
  const assistant::Strip* a = now.StripAt(strip);
  const assistant::Strip* b = after.StripAt(strip);
  std::vector<SourceLevel> out;
  if (!a || !b) return out;
  const bool fresh = !label.empty();
  const std::map<std::string, double> none;
  levelsFrom(fresh ? none : audible(now.Explain(*a).CombinedDB), audible(after.Explain(*b).CombinedDB), "main", label,
             out);
  levelsFrom(fresh ? none : audible(now.MixLevels(*a)), audible(after.MixLevels(*b)), "mix", label, out);
  return out;
}

// Reads plan.Before, plan.After and plan.Right, so these must be filled in first, and a kept
// right-hand input must have its channel already.
void planSourceConsole(const Service& svc, SourceEditPlan& plan, const band::Source* kept) {
  // Sets the token on every way out, early returns included, from the changes as they stand then.
  struct TokenLast {
    SourceEditPlan& plan;
    ~TokenLast() { plan.Token = PlanToken(plan.Changes); }
  } token{plan};

  if (!svc.Assistant || !svc.Assistant->Cache) {
    plan.ConsoleNote = "Tovanel isn't connected to the console, so only the plan changes.";
    return;
  }
  // memo holds the shared model for as long as model and values refer into it.
  const std::shared_ptr<const assistant::ModelMemo> memo = svc.Assistant->SharedModel();
  const assistant::Model& model = memo->Model();
  const assistant::Values& values = *model.Values;
  if (values.size() == 0) {
    plan.ConsoleNote =
        "The console hasn't been read yet, so only the plan changes. Set up the console in the Patch Bay once it has.";
    return;
  }

  const band::Source& before = plan.Before;
  const band::Source& after = plan.After;
  const std::optional<SocketParts> now = socketParts(after.Port);
  int64_t first = 0;
  if (now) {
    // The mode belongs to the pair and sits under its odd input: 13 and 14 both give 13.
    first = now->First % 2 == 1 ? now->First : now->First - 1;
    const std::string mode = fmt::format("/io/in/{}/{}/mode", now->Group, first);
    // When the console has no mode value for this pair none is written, but the patch and name
    // still follow.
    if (values.Find(mode) != nullptr) {
      const std::string has = values.Str(mode);
      const std::string wanted = after.Stereo ? "ST" : "M";
      // Stereo replaces any other mode, but mono replaces only ST, so a mode that is neither M nor
      // ST stays for a mono source.
      if (has != wanted && (after.Stereo || has == "ST")) {
        const std::string pair = UpperFirst(PlugWords(fmt::format("{}.{}-{}", now->Group, first, first + 1)));
        if (after.Stereo) {
          add(plan, mode, osc::Value(std::string("ST")), fmt::format("{}: one stereo input (left and right)", pair));
        } else {
          add(plan, mode, osc::Value(std::string("M")), fmt::format("{}: two mono inputs", pair));
        }
      }
    }
  }
  // A pair the source has left goes back to two mono inputs. If the new socket lies in the same
  // pair, the step above has settled its mode: from LCL.13-14 to LCL.14 both odd numbers are 13,
  // and nothing happens here.
  if (const std::optional<SocketParts> old = socketParts(before.Port); old && old->Second) {
    const int64_t odd = old->First % 2 == 1 ? old->First : old->First - 1;
    const std::string mode = fmt::format("/io/in/{}/{}/mode", old->Group, odd);
    if ((!now || old->Group != now->Group || odd != first) && values.Str(mode) == "ST") {
      add(plan, mode, osc::Value(std::string("M")),
          fmt::format("{}: two mono inputs again, free for something else", UpperFirst(PlugWords(before.Port))));
    }
  }

  const int64_t ch = after.Channel;
  if (ch >= 1 && ch <= 40) {
    patchAndName(plan, values, ch, after.Port, after.Name, before.Name);
  } else {
    plan.ConsoleNote = "It has no channel on the console yet: set up the console in the Patch Bay to give it one.";
  }
  const bool keptChannel = kept != nullptr && plan.Right && plan.Right->Channel > 0;
  // With no old name to compare, a name already on that channel stays, and only a nameless channel
  // takes the kept input's name.
  if (keptChannel) patchAndName(plan, values, plan.Right->Channel, kept->Port, kept->Name, "");

  if (before.Stereo && !after.Stereo) {
    plan.Sides = fmt::format("The channel takes {} alone: every main and in-ear mix hears it in both sides, centered.",
                             PlugWords(after.Port));
    if (plan.Right && !plan.Right->Keep) {
      plan.Sides += fmt::format(" Whatever comes in on {} isn't heard any more.", plan.Right->Words);
    }
  } else if (!before.Stereo && after.Stereo) {
    plan.Sides = fmt::format("The channel takes {}: the first on the left, the second on the right.",
                             PlugWords(after.Port));
  }

  if (plan.Changes.empty()) return;
  const assistant::Model changed = ModelAfter(model, plan.Changes);
  if (ch >= 1 && ch <= 40) {
    for (SourceLevel& l : levelChanges(model, changed, fmt::format("/ch/{}", ch), "")) {
      plan.Levels.push_back(std::move(l));
    }
  }
  if (keptChannel) {
    // The kept input's name is the label, so its channel's levels are told as new.
    for (SourceLevel& l : levelChanges(model, changed, fmt::format("/ch/{}", plan.Right->Channel), kept->Name)) {
      plan.Levels.push_back(std::move(l));
    }
  }
}

}  // namespace tovanel::stage::roster
