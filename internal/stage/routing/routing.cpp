// The routing view, templates, removing a bus, solos through the boost and
// the band's guide files.

#include "internal/stage/routing/routing.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/busneeds.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"

namespace tovanel::stage::roster {

// The bus and solos keys are left out when the template has none, so a reader has to test for
// them. The guide is written even when it is empty.
void to_json(base::Json& j, const Template& v) {
  j = base::Json::object();
  j["id"] = v.ID;
  j["label"] = v.Label;
  j["what"] = v.What;
  if (v.Bus) j["bus"] = *v.Bus;
  if (!v.Solos.empty()) j["solos"] = v.Solos;
  j["guide"] = v.Guide;
}

}  // namespace tovanel::stage::roster

namespace tovanel::stage::routing {

// Absence is shown in two ways: boost is null when there is none, while why and guide are left out
// when empty. The buses, templates and fed keys are there in any case.
void to_json(base::Json& j, const Routing& v) {
  j = base::Json::object();
  j["buses"] = base::Json::array();
  for (const band::Bus& b : v.Buses) j["buses"].push_back(b);
  j["boost"] = v.Boost ? base::Json(*v.Boost) : base::Json(nullptr);
  if (!v.Why.empty()) j["why"] = v.Why;
  if (!v.Guide.empty()) j["guide"] = v.Guide;
  j["templates"] = base::Json::array();
  for (const roster::Template& t : v.Templates) {
    base::Json one = t;
    // Feeds are matched by id, not by position, because a template without a bus has no entry.
    // Such a template gets neither feeds nor note.
    for (const TemplateFeed& f : v.Feeds) {
      if (f.ID != t.ID) continue;
      one["feeds"] = f.Sources;
      if (!f.Note.empty()) one["note"] = f.Note;
    }
    j["templates"].push_back(std::move(one));
  }
  j["fed"] = base::Json::object();
  for (const auto& [bus, names] : v.Fed) j["fed"][bus] = names;
}

namespace {

// The band's sources a list of patterns takes, in band order.
std::vector<std::string> Taken(const band::File& file, const std::vector<std::string>& patterns,
                               const sourcetypes::Set& types) {
  const SourcePick pick(patterns, types);
  std::vector<std::string> out;
  eachPlayerSource(file, [&](const band::Musician* m, const band::Source& s) {
    if (pick.Takes(m, s)) out.push_back(s.Name);
  });
  return out;
}

// For a sentence: "A", "B", "C" becomes "A, B or C". One item stands alone, and none gives an
// empty string.
std::string OrList(const std::vector<std::string>& items) {
  if (items.size() < 2) return items.empty() ? std::string() : items.front();
  std::string out;
  for (size_t i = 0; i + 1 < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + " or " + items.back();
}

// A bus that would carry nothing is added to no purpose: the preview says
// so before anyone adds it, with the names it waits for.
TemplateFeed FeedOf(const band::File& file, const roster::Template& t, const sourcetypes::Set& types) {
  // Reads t.Bus unchecked, so the caller must pass only a template that has a bus.
  TemplateFeed out{.ID = t.ID, .Sources = Taken(file, t.Bus->Sources, types)};
  if (out.Sources.empty()) {
    out.Note = fmt::format(
        "None of the band's sources would go to {} yet: it takes sources named {}. Name them that way in the band "
        "file, or change the bus's sources there once it's added.",
        t.Bus->Name, OrList(t.Bus->Sources));
  }
  return out;
}

}  // namespace

Routing RoutingOfFile(const band::File& file, const sourcetypes::Set& types) {
  Routing out;
  out.Templates = roster::RoutingTemplates();
  for (const roster::Template& t : out.Templates) {
    // Templates that add no bus, such as one with solos only, are skipped, so Feeds can be shorter
    // than Templates.
    if (t.Bus) out.Feeds.push_back(FeedOf(file, t, types));
  }
  if (file.Mix) {
    out.Buses = file.Mix->Buses;
    out.Boost = file.Mix->Boost;
    out.Why = file.Mix->Why;
    out.Guide = file.Mix->Guide;
    for (const band::Bus& b : file.Mix->Buses) out.Fed.emplace_back(b.Name, Taken(file, b.Sources, types));
  }
  // Outside the mix block on purpose of order: a Boost record copied above wins, and only without
  // one is the file's boost bus name turned into a record.
  if (!out.Boost) {
    if (std::string bus = file.BoostBus(); !bus.empty()) out.Boost = band::Boost{.Bus = bus, .DB = 3};
  }
  return out;
}

// Loads the file anew on each call. The editing functions below end here, so their answer shows
// what was saved, not the copy they changed.
base::Result<Routing> RoutingOf(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  return RoutingOfFile(*file, svc.sourceTypes());
}

base::Result<Routing> AddTemplate(const Service& svc, std::string_view id) {
  if (!roster::RoutingTemplate(id)) return std::unexpected(base::Errorf("no routing template {}", base::Quote(id)));
  // An error that tests true is a failure and an empty one a success. The check runs on the whole
  // file with the template in it, so a clash with what the band has already is refused too.
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    if (base::Error e = roster::applyTemplate(f, id)) return e;
    return f.Validate();
  });
  if (err) return std::unexpected(err);
  return RoutingOf(svc);
}

base::Result<Routing> RemoveBus(const Service& svc, std::string_view name) {
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    const auto same = [&](const band::Bus& b) { return b.Name == name; };
    // The mix is tested first because the search reads through it. Without the refusal, a misspelt
    // name would erase nothing and still be answered as a success.
    if (!f.Mix || std::none_of(f.Mix->Buses.begin(), f.Mix->Buses.end(), same)) {
      return base::Errorf("the band has no bus called {}", name);
    }
    std::erase_if(f.Mix->Buses, same);
    return {};
  });
  if (err) return std::unexpected(err);
  return RoutingOf(svc);
}

base::Result<std::vector<assistant::SetRequest>> SoloChangesOn(const assistant::Model& model, const band::File& file,
                                                               std::string_view strip, bool on,
                                                               const sourcetypes::Set& types) {
  // Channels are unique in a valid file; should two share one, the later
  // in band order is the one a person sees on that strip.
  const band::Source* source = nullptr;
  const band::Musician* musician = nullptr;
  eachPlayerSource(file, [&](const band::Musician* m, const band::Source& s) {
    // The strip must match as text: "/ch/7" finds channel 7, while "7" or "/ch/07" finds no
    // source.
    if (fmt::format("/ch/{}", s.Channel) != strip) return;
    source = &s;
    musician = m;
  });
  if (!source) return std::unexpected(base::Errorf("no source of the band's on {}", strip));
  if (!canSolo(file, musician, *source, types)) {
    return std::unexpected(
        base::Errorf("{} can't take a solo through the boost: add it to the band's solos", source->Name));
  }
  const mixes::BusNeeds needs = mixes::consoleBusesPick(model, file, nullptr);
  // A bus that is only planned counts as missing too: a send to it would go to a bus that isn't
  // set up as the boost yet.
  if (!needs.Boost || needs.Boost->Path.empty() || needs.Boost->New) {
    return std::unexpected(
        base::Errorf("no {} bus on the console yet: set up the console first", file.BoostBus()));
  }
  // Drops the five characters of "/bus/": for strip "/ch/7" and boost "/bus/6" the send is
  // "/ch/7/send/6". The path is known not to be empty here, and substr would throw on one shorter
  // than five.
  const std::string send = fmt::format("{}/send/{}", strip, std::string_view(needs.Boost->Path).substr(5));
  const assistant::Values& v = *model.Values;
  std::vector<assistant::SetRequest> out;
  // Turning off leaves the level alone, so the next solo comes back at the level it had. A send at
  // -20 keeps it, while one at -144, or with no known level, goes to 0.
  if (on) {
    const auto level = NumberAt(v, send + "/lvl");
    if (!level || *level <= -90) out.push_back({send + "/lvl", 0.0});
  }
  // A switch the console has no value for counts as off: asking for off then changes nothing, and
  // asking for on writes it. A send that is on but down gets the level alone.
  const auto sw = v.Num(send + "/on");
  const bool isOn = sw && *sw != 0;
  if (isOn != on) out.push_back({send + "/on", on ? 1.0 : 0.0});
  return out;
}

base::Result<std::vector<assistant::SetRequest>> SoloChanges(const Service& svc, std::string_view strip, bool on) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  // Held in a local for the whole call, since the model is read through it.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  return SoloChangesOn(memo->Model(), *file, strip, on, svc.sourceTypes());
}

base::Result<std::string> BandGuide(const Service& svc, std::string_view name) {
  // Resolves the dots as text before the checks: "guides/../horns.md" becomes "horns.md", while
  // "a/../../horns.md" becomes "../horns.md" and is refused. The ending is compared with its case,
  // so ".MD" is refused too.
  const std::string clean = std::filesystem::path(name).lexically_normal().generic_string();
  if (!clean.ends_with(".md") || clean.starts_with("/") || clean.starts_with("..")) {
    return std::unexpected(
        base::Errorf("a band's guide is a .md file next to its band file, not {}", base::Quote(name)));
  }
  const std::string file = svc.File();
  if (file.empty()) return std::unexpected(ErrNoBandFile);
  // A link planted in the band's folder must not lead the page out of it.
  std::string dir = std::filesystem::path(file).parent_path().string();
  // A band file named without a folder has an empty parent; its guides are then looked for in the
  // working folder.
  if (dir.empty()) dir = ".";
  auto path = base::JoinInside(dir, clean, true);
  if (!path) return std::unexpected(path.error());
  return base::ReadFile(*path);
}

}  // namespace tovanel::stage::routing
