// The Mixes page: every slot with its use, what feeds it and the sockets
// that carry it, and the sentence and channel summary it is worded with.

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <string_view>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::mixes {

namespace {

struct PageKindPattern {
  const char* kind;
  const re2::RE2* re;  // made once, never freed
};

// In this order: the first that matches names the channel's kind.
const std::vector<PageKindPattern>& PageChannelKinds() {
  static const auto* kinds = new std::vector<PageKindPattern>{
      {"tracks", new re2::RE2(R"((?i)track|trk|click|cue|playback|(^|[^a-z])(pb|bgm)([^a-z]|$))")},
      {"vocals", new re2::RE2(R"((?i)vox|voc|vocal|sing|choir|bgv)")},
      {"drums", new re2::RE2(R"((?i)kick|snare|tom|hat|(^|[^a-z])(oh|ride|crash|kit|kik|snr|drum|drums|perc|cajon)([^a-z]|$))")},
      {"guitars", new re2::RE2(R"((?i)gtr|guitar|acoustic|(^|[^a-z])(ac|eg)([^a-z]|$))")},
      {"keys", new re2::RE2(R"((?i)keys|key|piano|pno|synth|organ|b3|rhodes)")},
  };
  return *kinds;
}

// The output source key of a slot: MAIN.1, BUS.3, MTX.2.
std::string PageSourceKey(const assistant::Strip& s) { return fmt::format("{}.{}", base::ToUpper(s.Kind), s.Num); }

// What a band source says of its channel's kind, by the type the one
// classifier gives it (its owner as the band types them, so the lead
// vocalist's mic of no kind is a voice): a tom named Vocal Tom is a drum.
// None for a source the classifier can say nothing of, whose names decide.
std::optional<std::string_view> PageKindOf(const band::File& file, const band::Source& source) {
  // The owner as srcOf found the source: the last musician with it on that
  // channel; none for playback.
  const band::Musician* owner = nullptr;
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) {
      if (s.Channel == source.Channel && s.Name == source.Name) owner = &m;
    }
  }
  const std::optional<band::Musician> typed = AsTyped(file, owner);
  const std::string_view id = sourcetypes::Classify(typed ? &*typed : nullptr, source);
  const sourcetypes::Type* type = sourcetypes::Default(id);
  if (id == "other" || !type) return std::nullopt;
  if (type->Group == "voices") return "vocals";
  if (type->Group == "drums") return "drums";
  if (id == "playback") return "tracks";
  if (id == "electric-guitar" || id == "acoustic-guitar") return "guitars";
  if (id == "keys" || id == "piano" || id == "organ") return "keys";
  return "";
}

}  // namespace

void to_json(base::Json& j, const MixOut& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MixSlot& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MixCounts& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MixPerson& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MixesView& v) { base::ToJSON(j, v); }

std::string MixesCtx::chanKind(const assistant::Strip& ch) const {
  std::string text = ch.Label;
  if (ch.Kind == "ch" && f) {
    if (auto it = srcOf.find(ch.Num); it != srcOf.end()) {
      if (const std::optional<std::string_view> kind = PageKindOf(*f, it->second)) return std::string(*kind);
      text = it->second.Name + " " + ch.Label;
    }
  }
  for (const PageKindPattern& k : PageChannelKinds()) {
    if (re2::RE2::PartialMatch(text, *k.re)) return k.kind;
  }
  return "";
}

std::string MixesCtx::chanWords(const std::vector<const assistant::Strip*>& chans) const {
  bool allSpeech = !speech.empty() && !chans.empty();
  for (const assistant::Strip* s : chans) {
    if (s->Kind != "ch" || !speech.contains(s->Num)) allSpeech = false;
  }
  if (allSpeech) return chans.size() == 1 ? "the speech mic (" + chans[0]->Label + ")" : "Speech mics";
  if (chans.size() <= 3) {
    std::vector<std::string> labels;
    for (const assistant::Strip* s : chans) labels.push_back(s->Label);
    return patch::listWords(labels);
  }
  std::map<std::string, size_t> counts;  // in text order, so a tie goes to the first
  for (const assistant::Strip* s : chans) {
    std::string k = chanKind(*s);
    if (!k.empty()) ++counts[k];
  }
  std::string out = fmt::format("{} channels", chans.size());
  std::string lead;
  size_t most = 0;
  for (const auto& [k, n] : counts) {
    if (n > most) {
      lead = k;
      most = n;
    }
  }
  if (lead.empty()) return out;
  if (most == chans.size()) return out + ", all " + lead;
  if (most * 2 > chans.size()) return out + ", mostly " + lead;
  return out;
}

std::pair<std::string, int64_t> MixesCtx::feeds(std::string_view path) const {
  std::vector<const assistant::Strip*> chans;
  std::vector<std::string> mixes;
  for (const assistant::Strip* s : m->Feeders(path)) {
    if (s->Kind == "ch" || s->Kind == "aux") {
      chans.push_back(s);
    } else {
      mixes.push_back(c.mixName(s->Path).first);
    }
  }
  const bool direct = DirectFeed(*v, path).has_value();
  const int64_t count = static_cast<int64_t>(chans.size() + mixes.size()) + (direct ? 1 : 0);
  std::vector<std::string> parts;
  if (mixes.size() >= 3) {
    parts.push_back(fmt::format("{} mixes", mixes.size()));
  } else if (!mixes.empty()) {
    parts.push_back(patch::listWords(mixes));
  }
  if (!chans.empty()) parts.push_back(chanWords(chans));
  if (direct) parts.push_back("a direct input");
  if (parts.empty()) return {"Nothing yet", 0};
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " + ";
    out += p;
  }
  return {UpperFirst(out), count};
}

base::Result<MixesView> Mixes(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrMixesNeed);
  const MixesCtx ctx = mixesCtx(svc);
  MixesView view{.Channels = roomChannelsOn(*ctx.m, ctx.speech)};
  if (ctx.f) view.Band = ctx.f->Band;
  const state::Stats stats = svc.Assistant->Cache->Stats();
  view.Reading = stats.Reading || stats.LastRead.IsZero();

  std::map<std::string, std::vector<MixOut>> outs;
  std::map<std::string, patch::OutputCheck> checks;
  if (auto page = patch::Outputs(svc)) {
    for (const patch::OutputCheck& c : page->Checks) checks.try_emplace(c.ID, c);
    for (const patch::OutputGroup& g : page->Groups) {
      for (const patch::OutputRow& row : g.Rows) {
        outs[row.Source].push_back(MixOut{.Port = row.Port,
                                          .Socket = row.Socket,
                                          .GoesTo = row.GoesTo,
                                          .Side = row.Side,
                                          .Stereo = row.Stereo,
                                          .Loose = g.Key == "loose"});
      }
    }
  }

  for (const char* kind : {"main", "bus", "mtx"}) {
    for (const std::string& path : ctx.m->Order) {
      const assistant::Strip& s = ctx.m->Strips.at(path);
      if (s.Kind != kind) continue;
      SlotUse use = ctx.classify(s);
      MixSlot slot{.Path = s.Path,
                   .Kind = s.Kind,
                   .Num = s.Num,
                   .Name = s.Name,
                   .Label = SlotLabel(s),
                   .Use = std::move(use.Use),
                   .Words = std::move(use.Words),
                   .Owner = std::move(use.Owner),
                   .Fader = s.Fader,
                   .Muted = s.Muted,
                   .Locked = svc.LockedWhy(s.Path + "/")};
      std::tie(slot.Feeds, slot.Fed) = ctx.feeds(s.Path);
      const std::string key = PageSourceKey(s);
      if (auto it = outs.find(key); it != outs.end()) slot.Outs = it->second;
      if (auto it = checks.find(key); it != checks.end()) slot.Check = it->second;
      if (slot.Use == "free") {
        ++view.Counts.Free;
      } else if (slot.Use == "leftover") {
        ++view.Counts.Leftover;
      } else {
        ++view.Counts.InUse;
      }
      view.Slots.push_back(std::move(slot));
    }
  }

  // The Monitors page's rows without a mix, from the band file this page
  // loaded already (the page fails, and lists nobody, without one).
  if (ctx.f) {
    for (const band::Musician& mu : ctx.f->Musicians) {
      if (!onStage(mu) || (mu.Monitor && liveMix(*ctx.m, mu.Monitor))) continue;
      view.People.push_back(
          {.Name = mu.Name, .Role = mu.Role, .Type = mu.Monitor ? mu.Monitor->Type : "", .Group = IsGroup(mu)});
    }
  }
  return view;
}

}  // namespace tovanel::stage::mixes
