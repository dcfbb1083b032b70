/*
 * Works out what each mix slot on the console is for: someone's monitor, a room, a group, an
 * effects send, a recording feed, the house PA, left over or free. The mixesCtxFor overloads feed
 * into one another until the last gathers the console model, the band file and the speech channels
 * into a MixesCtx. classify then reads that context without changing it and returns at the first
 * rule that fits, so the order of its rules is their precedence: what is live or set by hand comes
 * before what a name suggests. Without a band file the context still works, but nothing can be
 * called left over.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patterns.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::mixes {

namespace {

// The first blank-separated word, lower-cased; "x" for a name without one.
std::string SlotsFirstWord(std::string_view name) {
  const std::string_view t = base::TrimSpaceUnicode(name);
  if (t.empty()) return "x";
  // Only a space or a tab ends the word, so "Ana Lee" gives "ana" while "Ana-Lee" stays whole.
  size_t end = 0;
  while (end < t.size() && t[end] != ' ' && t[end] != '\t') ++end;
  return base::ToLowerUnicode(t.substr(0, end));
}

// Without a dot, find gives npos and substr takes the whole text: "SAM.IEM" gives "sam", "Drums"
// gives "drums".
std::string SlotsBeforeDot(std::string_view mix) { return base::ToLowerUnicode(mix.substr(0, mix.find('.'))); }

// The match is exact and lower-case. The "" that monitorWords passes for a musician without a
// monitor ends at "mix".
std::string SlotsKindWord(std::string_view type) {
  if (type == "iem") return "in-ears";
  if (type == "wedge") return "wedge";
  if (type == "headphones") return "headphones";
  return "mix";
}

// Takes the ending of a mix name rather than a type, so case is levelled first and "phones" reads
// like "PHONES".
std::string SlotsSuffixWord(std::string_view suffix) {
  const std::string up = base::ToUpper(suffix);
  if (up == "IEM") return "in-ears";
  if (up == "WEDGE") return "wedge";
  if (up == "PHONES") return "headphones";
  return "mix";
}

// The last field, the owner, stays blank because nobody in the band file goes with such a mix.
const SlotUse kLeftover{"leftover", "left over from another band", ""};

}  // namespace

std::string monitorWords(const band::Musician& musician) {
  const std::string kind = SlotsKindWord(musician.Monitor ? musician.Monitor->Type : "");
  // A group is spoken of as a thing, not a person: "Choir" is lower-cased and gets "the", while a
  // person's name keeps its capitals.
  if (IsGroup(musician)) return "the " + patch::possessive(base::ToLowerUnicode(musician.Name)) + " " + kind;
  return patch::possessive(musician.Name) + " " + kind;
}

// Only a capital followed by a small letter is lowered, so "Lobby" gives "the lobby", while "FOH"
// and any name with a dot keep their spelling.
std::string theRoom(std::string_view name) {
  // Both tests are of ASCII letters, so the first two bytes passing them
  // are the first two characters, whatever script follows.
  if (name.size() >= 2 && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'a' && name[1] <= 'z' &&
      name.find('.') == std::string_view::npos) {
    std::string out = "the ";
    out.push_back(static_cast<char>(name[0] - 'A' + 'a'));
    out.append(name.substr(1));
    return out;
  }
  return "the " + std::string(name);
}

MixesCtx mixesCtx(const Service& svc) {
  return mixesCtxFor(svc, assistant::SharedModelOf(svc.Assistant.get())->Shared());
}

MixesCtx mixesCtxFor(const Service& svc, std::shared_ptr<const assistant::Model> model) {
  return mixesCtxFor(svc, patch::outCtxOn(svc, std::move(model)));
}

// The speech list is for a caller that already has one. Null means read it here; an empty list is
// taken as the answer and not read again.
MixesCtx mixesCtxFor(const Service& svc, patch::OutCtx out, const std::vector<feedback::Channel>* speech) {
  MixesCtx x;
  // A bare pointer, so the service must outlive the context.
  x.s = &svc;
  // Taken before out is moved from below. The context holds the model, which keeps the bare Values
  // pointer on the next line valid.
  x.m = out.model;
  x.v = x.m->Values.get();
  x.c = std::move(out);
  x.t = x.c.t;  // the same typer: one reading of the hand-set types and channel names
  if (auto file = svc.Load()) {
    x.f = std::move(*file);
    // Refers to the context's own copy, since the loaded file has just been moved from.
    const band::File& f = *x.f;
    x.used = usedMixes(f, *x.m);
    for (const band::Musician& mu : f.Musicians) {
      x.ours.insert(SlotsFirstWord(mu.Name));
      // A mix may be named after something other than its player, so the part before the dot
      // counts as ours too: "KEYS.IEM" adds "keys".
      if (mu.Monitor && !mu.Monitor->Mix.empty()) x.ours.insert(SlotsBeforeDot(mu.Monitor->Mix));
      if (liveMix(*x.m, mu.Monitor)) {
        // Path is read without another test, so liveMix must be false for a musician without a
        // monitor. If two are live on one path, the later one replaces the earlier.
        x.owners[mu.Monitor->Path] = mu;
      } else if (mu.Monitor && !mu.Monitor->Path.empty()) {
        // Given in the band file but not live on the console. Here the first musician on a path
        // keeps it, and classify uses this only for slots without a name.
        x.given.try_emplace(mu.Monitor->Path, mu);
      }
      for (const band::Source& src : mu.Sources) {
        if (src.Channel > 0) x.srcOf[src.Channel] = src;
      }
    }
    if (f.Tech) {
      x.ours.insert(SlotsFirstWord(f.Tech->Name));
      x.ours.insert(SlotsBeforeDot(f.Tech->Mix));
    }
    for (const band::Musician& mu : f.Musicians) {
      for (const band::Source& src : mu.Sources) {
        if (src.Channel > 0) x.srcOf.try_emplace(src.Channel, src);
      }
    }
    // Playback gets only the channels no musician has, as try_emplace leaves a filled place alone.
    if (f.Playback) {
      for (const band::Source& src : f.Playback->Sources) {
        if (src.Channel > 0) x.srcOf.try_emplace(src.Channel, src);
      }
    }
    // Runs only with a band file, so cb can be empty and classify tests it before use.
    x.cb = consoleBusesPick(*x.m, f, nullptr);
  }
  const std::vector<feedback::Channel> read = speech ? std::vector<feedback::Channel>{} : speechChannels(svc, *x.m);
  for (const feedback::Channel& ch : speech ? *speech : read) x.speech.insert(ch.Ch);
  return x;
}

// A mix is left over only when the guess names an owner, the band file has nobody by that name,
// and the path isn't in use. If one of these fails, it stays a monitor.
SlotUse MixesCtx::monitorUse(const assistant::Strip& slot) const {
  const MixGuess g = t->Of(slot);
  if (!g.Owner.empty() && f && ChannelPeople(*m, &*f, LabelPersonsOf(*s)).Find(g.Owner).empty() &&
      !used.contains(slot.Path)) {
    return kLeftover;
  }
  return {"monitor", monitorWordsFor(g.Type, g.Owner, g.Why), g.Owner};
}

SlotUse MixesCtx::classify(const assistant::Strip& slot) const {
  const auto& p = Patterns();
  const bool isFed = c.isFed(slot.Path);
  const std::string& name = slot.Name;
  const bool main = slot.Kind == "main";

  // 1. A musician whose monitor is live here.
  if (auto o = owners.find(slot.Path); o != owners.end()) return {"monitor", monitorWords(o->second), o->second.Name};

  // 2. A type set by hand.
  if (auto h = c.set.find(slot.Path); h != c.set.end()) {
    // A type set by hand settles the slot here: a value outside the list ends as "other" and
    // doesn't go on to the guesses by name.
    const std::string& type = h->second;
    if (type == "fx") return {"fx", "effects send", ""};
    if (type == "iem" || type == "wedge" || type == "headphones") {
      // The typer is still asked, because the hand-set type says what kind of monitor it is but
      // not whose.
      const MixGuess g = t->Of(slot);
      return {"monitor", monitorWordsFor(g.Type, g.Owner, g.Why), g.Owner};
    }
    if (type == "room") return {"room", theRoom(PlainMixName(slot)), ""};
    if (type == "group") return {"group", "the " + PlainMixName(slot) + " group", ""};
    if (type == "house") return {"house", slot.Path == "/main/1" ? "the house PA" : "more of the house PA", ""};
    if (type == "stream") return {"recording", "recording feed", ""};
    return {"other", "not sure what it's for yet", ""};
  }

  // 3. The sound tech's own mix.
  if (f && f->Tech &&
      (f->Tech->Path == slot.Path || (!name.empty() && base::EqualFoldUnicode(name, f->Tech->Mix)))) {
    // An unnamed slot gets here by path alone; otherwise its blank name would equal a blank Mix of
    // the tech's.
    return {"monitor", patch::possessive(f->Tech->Name) + " mix at the desk", f->Tech->Name};
  }

  // 4. The band file by name.
  if (f && !name.empty()) {
    if (!main) {
      for (const band::Musician& mu : f->Musicians) {
        if (mu.Monitor && base::EqualFoldUnicode(mu.Monitor->Mix, name)) return {"monitor", monitorWords(mu), mu.Name};
      }
    }
    // The bus named under Boost comes first, and the one under Vocals counts only when that is
    // missing or blank.
    std::string boost;
    if (f->Mix && f->Mix->Boost && !f->Mix->Boost->Bus.empty()) {
      boost = f->Mix->Boost->Bus;
    } else if (f->Mix && f->Mix->Vocals) {
      boost = f->Mix->Vocals->Boost;
    }
    // Only a bus can be the boost; a matrix or main of the same name goes on to the later rules.
    if (!boost.empty() && base::EqualFoldUnicode(boost, name) && slot.Kind == "bus") return {"boost", "lead boost", ""};
  }

  // 5. Somebody's mix by its name.
  std::string person, suffix;
  if (!main && re2::RE2::FullMatch(name, p.MixNamePattern, &person, &suffix)) {
    // Either the name or the path is enough, so a mix in use under an unfamiliar name isn't called
    // left over.
    const bool ours_ = ours.contains(base::ToLowerUnicode(person)) || used.contains(slot.Path);
    if (!ours_ && f) return kLeftover;
    // The owner stays blank, as the person here is only a word from the mix name and not a
    // musician that was looked up.
    return {"monitor", patch::possessive(person) + " " + SlotsSuffixWord(suffix), ""};
  }

  // 6. Mains.
  if (main) {
    // Main 1 is the house PA whatever its name says; names are weighed only for the other mains.
    if (slot.Num == 1) return {"house", "the house PA", ""};
    if (name.empty() && !isFed) return {"free", "free", ""};
    if (Matches(name, p.RecordOutPattern)) return {"recording", "recording feed", ""};
    if (Matches(name, p.MonitorOutPattern)) return {"monitor", "stage monitors", ""};
    return {"house", "more of the house PA", ""};
  }

  // 7. Buses and matrices.
  if (name.empty()) {
    // The band file still gives it to someone: theirs, however silent.
    if (auto g = given.find(slot.Path); g != given.end()) {
      const std::string words = monitorWords(g->second);
      return {"monitor", isFed ? words : words + ", not set up on the console", g->second.Name};
    }
    if (!isFed) return {"free", "free", ""};
    return {"other", "no name yet, but something is sent to it", ""};
  }
  if (slot.Kind == "bus") {
    if (c.rooms.contains(slot.Path)) return {"room", theRoom(name), ""};
    if (cb) {
      // A pick still marked New doesn't describe what the slot is now, so it can't claim it.
      auto is = [&](const std::optional<PlaybackBus>& b) { return b && b->Path == slot.Path && !b->New; };
      if (is(cb->Tracks)) return {"group", "the tracks", ""};
      if (is(cb->Click)) return {"group", "click and cues, in-ears only", ""};
      for (const RoutingBus& r : cb->Routing) {
        if (r.Path != slot.Path || r.New) continue;
        if (r.Def.Purpose == "fx") return {"fx", "effects send", ""};
        if (r.Def.Purpose == "parallel") return {"group", "parallel compression", ""};
        // The words use the name on the console, not the one in the routing definition.
        return {"group", "the " + name + " group", ""};
      }
    }
    // Tested after the playback and routing buses, so a bus picked for one of those isn't read as
    // a monitor.
    if (c.mons.contains(slot.Path)) return monitorUse(slot);
    if (Matches(name, p.RecordOutPattern)) return {"recording", "recording feed", ""};
    if (Matches(name, p.DelayPattern)) return {"fx", "delay send", ""};
    if (Matches(name, p.ReverbPattern)) {
      const std::string lower = base::ToLowerUnicode(name);
      // The reverb pattern also lets through names without any of these pieces; those are called
      // an effects send. "PLATE" would say reverb.
      const bool verb = lower.find("verb") != std::string::npos || lower.find("rev") != std::string::npos ||
                        lower.find("hall") != std::string::npos || lower.find("plate") != std::string::npos;
      return {"fx", verb ? "reverb send" : "effects send", ""};
    }
    if (Matches(name, p.MusicOutPattern)) return {"group", "walk-in music", ""};
    return {"group", "the " + name + " group", ""};
  }
  if (c.mons.contains(slot.Path)) return monitorUse(slot);
  if (Matches(name, p.RecordOutPattern)) return {"recording", "recording feed", ""};
  // A name must look like house and like neither monitors nor music to be a fill. One that matches
  // both house and music is called a room, as is a name matching none.
  if (!Matches(name, p.HouseOutPattern) || Matches(name, p.MonitorOutPattern) || Matches(name, p.MusicOutPattern)) {
    return {"room", theRoom(name), ""};
  }
  return {"house", "a house fill: " + name, ""};
}

}  // namespace tovanel::stage::mixes
