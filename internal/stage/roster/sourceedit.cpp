// One source edited in place and undone: the plan (its refusals, its lines
// in words, the right-hand input of a pair made mono, the references that
// follow a new name, the moved sockets), carrying it out with the console
// first and the band file second, and the undo.

#include "internal/stage/roster/sourceedit.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/removal.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::roster {

namespace {

// A name of exactly this length passes. A name made up for the right-hand input is cut to 22
// characters first, so that " R" still fits.
constexpr size_t kMaxSourceName = 24;

size_t runeCount(std::string_view s) { return floor::floorplan_detail::Chars(s); }

// A negative index stands for the playback rig, and the result is nullptr when the file has none.
// The pointer holds only while the file's musicians and playback stay where they are.
std::vector<band::Source>* ownerList(band::File& file, int index) {
  if (index >= 0) return &file.Musicians[static_cast<size_t>(index)].Sources;
  return file.Playback ? &file.Playback->Sources : nullptr;
}

// The first musician's or playback source whose name is name in any case,
// leaving out those named like current; nullptr when the name is free.
const band::Source* takenBy(const band::File& file, std::string_view name, std::string_view current) {
  // Passing over the current name lets an edit change its case alone, vox to Vox, without being
  // refused because of itself.
  auto look = [&](const std::vector<band::Source>& list) -> const band::Source* {
    for (const band::Source& s : list) {
      if (base::EqualFoldUnicode(s.Name, name) && !base::EqualFoldUnicode(s.Name, current)) return &s;
    }
    return nullptr;
  };
  for (const band::Musician& m : file.Musicians) {
    if (const band::Source* s = look(m.Sources)) return s;
  }
  if (file.Playback) return look(file.Playback->Sources);
  return nullptr;
}

base::Error nameTaken(const band::Source& other) {
  return base::NewError(fmt::format("there's a {} in this setup already", other.Name));
}

// The source already on that channel, with its owner in words ("Playback",
// "Venue mics"), skipping self: the musicians', playback's and the venue's.
std::optional<std::pair<std::string, std::string>> channelUser(const band::File& file, int64_t channel,
                                                              const band::Source* self) {
  std::optional<std::pair<std::string, std::string>> found;
  auto look = [&](const band::Source& s, std::string_view who) {
    // The first match wins. self is compared by address, so it must point into this very file and
    // not at a copy.
    if (found || &s == self || s.Channel != channel) return;
    found = std::pair{s.Name, std::string(who)};
  };
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) look(s, m.Name);
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) look(s, "Playback");
  }
  if (file.Venue) {
    if (file.Venue->RoomMic) look(file.Venue->RoomMic->Source, "Venue mics");
    if (file.Venue->Talkback && file.Venue->Talkback->Source) look(*file.Venue->Talkback->Source, "Venue mics");
    if (file.Venue->MDMic) look(file.Venue->MDMic->Source, "Venue mics");
  }
  return found;
}

// Two missing colours are the same; a missing one differs from any colour that is set.
bool sameColor(const std::optional<band::ConsoleColor>& a, const std::optional<band::ConsoleColor>& b) {
  if (!a || !b) return !a && !b;
  return a->Color == b->Color && a->Lit == b->Lit;
}

// A port written as a pair counts as stereo even without the flag: LCL.13-14 does, LCL.13 doesn't.
bool wasStereo(const band::Source& s) { return s.Stereo || s.Port.find('-') != std::string::npos; }

}  // namespace

// LCL.13-14 gives Group LCL, First 13 and Second 14, while LCL.13 leaves Second empty. Whether the
// two numbers are neighbours isn't checked here; planSourceEdit does that for a stereo source.
std::optional<SocketParts> socketParts(std::string_view name) {
  SocketParts s;
  std::string second;
  if (!re2::RE2::FullMatch(name, Patterns().SocketRefPattern, &s.Group, &s.FirstText, &second)) return std::nullopt;
  auto first = base::ParseInt(s.FirstText);
  if (!first || *first > patch::kMaxSocketNumber) return std::nullopt;
  s.First = *first;
  if (!second.empty()) {
    auto n = base::ParseInt(second);
    if (!n || *n > patch::kMaxSocketNumber) return std::nullopt;
    s.Second = *n;
  }
  return s;
}

// Carries a new source name into the stems, feeds, equipment inputs, buses and boost solos that
// mention the old one. Both callers run it before they overwrite the source, because the lookup by
// the old name fails afterwards.
void renameRefs(band::File& file, std::string_view owner, std::string_view from, std::string_view to) {
  // The front-of-house references name the source exactly, so they are
  // picked out while it still carries its old name.
  std::vector<std::string*> foh;
  if (file.FrontOfHouse) {
    auto take = [&](std::string& ref) {
      const band::FoundSource found = file.FindSource(ref);
      // Two owners can each have a source of this name, so the owner must match too, or the other
      // one's reference would be renamed.
      if (found.source != nullptr && found.source->Name == from && base::EqualFoldUnicode(found.owner, owner)) {
        foh.push_back(&ref);
      }
    };
    for (band::Stem& s : file.FrontOfHouse->Stems) {
      for (std::string& ref : s.Sources) take(ref);
    }
    for (band::VenueFeed& f : file.FrontOfHouse->Feeds) {
      if (f.Kind == "split" || f.Kind == "direct") take(f.Source);
    }
  }
  for (std::string* ref : foh) {
    // An owner in front is kept as written: with Vox renamed to Lead, Ana/Vox becomes Ana/Lead and
    // a plain Vox becomes Lead.
    const size_t slash = ref->find('/');
    *ref = slash == std::string::npos ? std::string(to) : ref->substr(0, slash + 1) + std::string(to);
  }

  // Equipment names its input as owner and source together, so the whole text is compared, in any
  // case.
  const std::string was = fmt::format("{}/{}", owner, from);
  for (band::Equipment& e : file.Equipment) {
    if (base::EqualFoldUnicode(e.Input, was)) e.Input = fmt::format("{}/{}", owner, to);
  }
  if (!file.Mix) return;
  // Bus sources and boost solos are bare names without an owner, so they are matched on the name
  // alone.
  for (band::Bus& b : file.Mix->Buses) {
    for (std::string& s : b.Sources) {
      if (base::EqualFoldUnicode(s, from)) s = std::string(to);
    }
  }
  if (file.Mix->Boost) {
    for (std::string& s : file.Mix->Boost->Solos) {
      if (base::EqualFoldUnicode(s, from)) s = std::string(to);
    }
  }
}

// Changes file as it goes, so the caller passes a copy it can drop on an error. out stays empty
// when the owner or the source isn't found; after a later refusal it holds a plan filled in only
// so far. The source is settled first, then the kept right-hand input, the cable moves and the
// console, since each of these builds on the one before.
base::Error planSourceEdit(const Service& svc, band::File& file, const SourceEdit& edit,
                           std::optional<SourceEditPlan>& out) {
  out.reset();
  auto found = owner(file, edit.Musician);
  if (!found) return found.error();
  const int ownerIndex = found->Index;
  const std::string who = ownerDisplay(file, *found);

  const std::string_view wanted = base::TrimSpaceUnicode(edit.Source);
  size_t at = found->Sources->size();
  for (size_t i = 0; i < found->Sources->size(); ++i) {
    if (base::EqualFoldUnicode((*found->Sources)[i].Name, wanted)) {
      at = i;
      break;
    }
  }
  if (at == found->Sources->size()) return base::NewError(fmt::format("{} has no input named {}", who, edit.Source));

  // This is a copy because the list's entry is overwritten further down, while the old values are
  // still needed for the words and the undo.
  const band::Source old = (*found->Sources)[at];
  out = SourceEditPlan{.Musician = who, .Source = old.Name, .Before = old};
  SourceEditPlan& plan = *out;

  // The name.
  std::string name(base::TrimSpaceUnicode(edit.Name));
  // A name that is empty or all spaces means no new name.
  if (name.empty()) name = old.Name;
  if (runeCount(name) > kMaxSourceName) {
    return base::NewError(fmt::format("keep the name under {} characters", kMaxSourceName));
  }
  if (const band::Source* other = takenBy(file, name, old.Name)) return nameTaken(*other);

  // The socket, read loosely: "a. 13" is A.13. A source that has none and
  // is given none stays unplugged.
  // Stereo or not, and in-ears only or not, as they are unless sent.
  const bool stereo = edit.Stereo.value_or(wasStereo(old));
  std::string port;
  for (char c : edit.Port) {
    if (!base::IsASCIISpace(c)) port += c;
  }
  port = base::ToUpper(port);
  // An old port goes through the same checks and rewriting as a new one, so an edit that only
  // turns stereo on makes LCL.13 into LCL.13-14.
  if (port.empty()) port = old.Port;
  std::optional<SocketParts> sock;
  if (!port.empty()) {
    sock = socketParts(port);
    if (!sock) {
      return base::NewError(
          fmt::format("{} isn't an input: like LCL.13, or LCL.13-14 for a pair", base::Quote(edit.Port)));
    }
    const int64_t n = sock->First;
    if (stereo) {
      // One number is enough for a pair. A second one must be the next: 13-15 is refused.
      if (sock->Second && *sock->Second != n + 1) {
        return base::NewError("a stereo pair is two inputs side by side, like 13 and 14");
      }
      // A pair must begin on an odd input: 14-15 would take halves of two pairs.
      if (n % 2 == 0) {
        return base::NewError(fmt::format("the console pairs inputs odd then even: {} and {}, or {} and {}",
                                          sock->FirstText, n + 1, n - 1, sock->FirstText));
      }
      port = fmt::format("{}.{}-{}", sock->Group, n, n + 1);
    } else {
      // Mono takes the first number alone, so LCL.13-14 becomes LCL.13. To stay on the right-hand
      // input, the edit must send LCL.14.
      port = fmt::format("{}.{}", sock->Group, n);
    }
    const int64_t size = patch::groupSize(file, sock->Group);
    // A size of 0 or less skips the range check. Otherwise the whole pair must fit: with 8 inputs,
    // 7-8 passes and 9 doesn't.
    if (size > 0 && (n < 1 || n > size || (stereo && n + 1 > size))) {
      return base::NewError(fmt::format("{} isn't on this console", PlugWords(port)));
    }
  }

  // Starting from the old source keeps what an edit can't send, such as its notes.
  band::Source now = old;
  now.Name = name;
  now.Port = port;
  // When stereo isn't sent the flag stays as stored, so a source that is a pair by its port alone
  // doesn't gain a flag.
  now.Stereo = edit.Stereo.value_or(old.Stereo);
  now.IEMOnly = edit.IEMOnly.value_or(old.IEMOnly);
  // Fields replaces these values as a set: apart from an empty Kind, a value left empty in it
  // clears the old one, and Channel 0 takes the channel away. The name, port, stereo and in-ears
  // settings inside it aren't read, as the edit has its own.
  if (edit.Fields) {
    const band::Source& f = *edit.Fields;
    if (!f.Kind.empty()) now.Kind = f.Kind;
    now.Channel = f.Channel;
    now.Stand = f.Stand;
    now.Buses = f.Buses;
    now.Phantom = f.Phantom;
    now.SourceType = f.SourceType;
    now.ConsoleColor = f.ConsoleColor;
    now.Mic = f.Mic;
    now.Connector = f.Connector;
    if (now.Channel < 0 || now.Channel > 40) {
      return base::NewError(fmt::format("channel {}: the WING has channels 1 to 40", now.Channel));
    }
    // Channel 0 means none, which many sources may share, so only a real number is looked up. The
    // entry in file is passed, not now, because channelUser knows the source by its address.
    if (now.Channel > 0) {
      if (auto other = channelUser(file, now.Channel, &(*found->Sources)[at])) {
        return base::NewError(fmt::format("channel {} is {}'s ({})", now.Channel, other->first, other->second));
      }
    }
  }
  // InEarsOnly can hold with the flag off, so the note tells why turning the flag off changes
  // nothing.
  if (!now.IEMOnly && now.InEarsOnly()) {
    plan.Notes.push_back("Its name says it's a click or cues, so it stays in-ears only.");
  }
  plan.After = now;

  // What changes, in words.
  if (now.Name != old.Name) plan.Lines.push_back(fmt::format("Its name: {} → {}", old.Name, now.Name));
  // At most one of these three lines is added. Going between mono and stereo names the new port
  // already, so a changed socket isn't told twice.
  const bool was = wasStereo(old);
  if (was && !stereo) {
    plan.Lines.push_back(fmt::format("Mono: {} only", PlugWords(now.Port)));
  } else if (!was && stereo) {
    plan.Lines.push_back(fmt::format("Stereo: {}, left and right", PlugWords(now.Port)));
  } else if (now.Port != old.Port) {
    plan.Lines.push_back(fmt::format("Plugged into {} (was {})", PlugWords(now.Port), PlugWords(old.Port)));
  }
  if (now.Channel != old.Channel) {
    if (now.Channel == 0) {
      plan.Lines.push_back("No channel on the console yet");
    } else if (old.Channel == 0) {
      plan.Lines.push_back(fmt::format("Its channel: {}", now.Channel));
    } else {
      // The console step writes to the new channel only, hence the words about the old one.
      plan.Lines.push_back(fmt::format("Its channel: {} → {} (channel {} on the console stays as it is)", old.Channel,
                                       now.Channel, old.Channel));
    }
  }
  if (now.Kind != old.Kind || now.Stand != old.Stand || now.Phantom != old.Phantom ||
      now.SourceType != old.SourceType || now.Buses != old.Buses || !sameColor(now.ConsoleColor, old.ConsoleColor)) {
    plan.Lines.push_back("Its details: what it is, its stand, groups, 48V or color, as set here");
  }
  // What counts is the outcome and not the flag: a click whose flag is switched off is still
  // in-ears only and gets no line.
  if (now.InEarsOnly() != old.InEarsOnly()) {
    plan.Lines.push_back(now.InEarsOnly() ? "Where it goes: in-ears only, never the house"
                                          : "Where it goes: the house and in-ears");
  }

  // The right-hand input of a pair made mono.
  std::optional<band::Source> kept;
  if (was && !stereo && sock) {
    const std::optional<SocketParts> pair = socketParts(old.Port);
    if (pair && pair->Second && pair->Group == sock->Group) {
      const int64_t lo = pair->First, hi = *pair->Second;
      // LCL.13-14 made mono on 13 leaves 14, and on 14 leaves 13. On LCL.20 other stays empty, and
      // the whole pair is free.
      std::optional<int64_t> other;
      if (sock->First == lo) other = hi;
      if (sock->First == hi) other = lo;
      if (other) {
        // Anything but "keep" frees the input.
        RightSocket right{.Port = fmt::format("{}.{}", sock->Group, *other), .Keep = edit.Right == "keep"};
        right.Words = PlugWords(right.Port);
        right.Name = std::string(base::TrimSpaceUnicode(edit.RightName));
        if (right.Name.empty()) {
          right.Name = now.Name + " R";
          if (runeCount(right.Name) > kMaxSourceName) right.Name = firstRunes(now.Name, kMaxSourceName - 2) + " R";
        }
        // The plan holds the other input even when it is freed, because the console step names it
        // in plan.Sides.
        plan.Right = right;
        if (right.Keep) {
          if (runeCount(right.Name) > kMaxSourceName) {
            return base::NewError(fmt::format("keep the name under {} characters", kMaxSourceName));
          }
          // The file still has the source under its old name here, so takenBy can't see a clash
          // with the new one.
          if (base::EqualFoldUnicode(right.Name, now.Name)) {
            return base::NewError("give the other input's channel a name of its own");
          }
          if (const band::Source* taken = takenBy(file, right.Name, old.Name)) return nameTaken(*taken);
          // The new source starts without a channel, colour or settings of its own; assignWith
          // works on it below.
          kept = band::Source{.Name = right.Name,
                              .Kind = old.Kind,
                              .Port = right.Port,
                              .Buses = old.Buses,
                              .Notes = old.Notes,
                              .IEMOnly = now.IEMOnly};
        } else {
          plan.Lines.push_back(fmt::format("{} is free for something else", UpperFirst(right.Words)));
        }
      } else {
        plan.Lines.push_back(fmt::format("{} are free for something else", UpperFirst(PlugWords(old.Port))));
      }
    }
  }

  if (now.Name != old.Name) renameRefs(file, who, old.Name, now.Name);
  (*found->Sources)[at] = now;

  if (kept) {
    // By now the edited source stands in file with its final port and channel, so the kept input
    // is assigned beside it and not beside the old pair.
    std::vector<band::Source> one{*kept};
    std::vector<AddedSource> added;
    if (auto err = assignWith(svc, file, one, false, "", kept->Port, added)) return err;
    // The list is fetched again by index, since assignWith was handed the file to work on.
    std::vector<band::Source>* list = ownerList(file, ownerIndex);
    // The kept input goes directly after the edited source. The insert can move the list's
    // elements, so a pointer taken to one earlier no longer holds.
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(at) + 1, one.front());
    // The console step reads the channel from plan.Right and the port and name from kept, so both
    // are brought up to date with what assignWith gave.
    kept = one.front();
    plan.Right->Channel = added.empty() ? one.front().Channel : added.front().Channel;
    plan.Lines.push_back(fmt::format("{} gets its own channel: ch {}, {}", UpperFirst(plan.Right->Words),
                                     plan.Right->Channel, kept->Name));
  }

  // The boxes are worked out once the edited and the kept source are in the file, so moves and
  // conflicts are judged on the new setup.
  const std::vector<patch::SocketBox> boxes = patch::socketBoxesFor(svc, file);
  if (!edit.Moves.empty()) {
    auto moved = patch::applyMoves(file, boxes, edit.Moves);
    if (!moved) return moved.error();
    plan.Moved = moved->Moves;
    // These moves reach the caller only inside the undo; the plan's JSON doesn't carry them by
    // themselves.
    plan.undoMoves = moved->Undo;
    for (const patch::CableMove& m : moved->Moves) plan.Lines.push_back("Moves: " + m.Words);
  }
  // Conflicts are looked for after the moves, since a move may be what clears one.
  plan.Conflicts = patch::conflictsIn(&file, boxes);
  if (plan.Lines.empty()) plan.Lines.push_back("Nothing changes.");

  planSourceConsole(svc, plan, kept ? &*kept : nullptr);

  if (auto c = patch::inConflict(plan.Conflicts, who, now.Name); c && !plan.Changes.empty()) {
    plan.Changes.clear();
    plan.Console.clear();
    plan.Levels.clear();
    // The token was made from the changes just dropped, so it is made again for the empty list.
    // The band file's side of the edit still goes ahead.
    plan.Token = PlanToken(plan.Changes);
    plan.ConsoleNote = fmt::format(
        "{} are both on {}, so the console isn't changed: move one of them, then set up the console.",
        patch::conflictNames(*c), c->Words);
  }

  // Checked as the save would check it, with the players' colours filled in.
  band::File check = file;
  // Colours are filled in on a copy, so they don't slip into the file that gets saved.
  check.AssignColors();
  if (auto err = check.Validate()) {
    std::string lines;
    for (const std::string& p : Problems(err)) {
      if (!lines.empty()) lines += "; ";
      lines += p;
    }
    return base::NewError(lines);
  }
  return {};
}

namespace {

// at is nullptr when there is no earlier reading to hold the edit against. On an error the plan
// can still come back beside it, as far as it got.
std::pair<std::optional<SourceEditPlan>, base::Error> saveSourceEdit(const Service& svc, const assistant::Context& ctx,
                                                                     const SourceEdit& edit, const ReadAt* at) {
  std::optional<SourceEditPlan> plan;
  // The edit lock is held from the load through the console change to the
  // save, so an edit made meanwhile can neither be lost nor slip between.
  std::optional<assistant::Entry> entry;
  // Turns true as the last step under the lock, so an error with saving set comes from the save
  // itself, when the console may hold the change already.
  bool saving = false;
  base::Error err = svc.Edit([&](band::File& file) -> base::Error {
    // Under the lock: a switch before it is seen here, and one after it
    // waits for the save, which lands in the file read.
    if (at) {
      if (base::Error stale = OtherRig(svc, edit.Musician, *at)) return stale;
    }
    // Planning on a copy leaves file as it was loaded whenever one of the returns below refuses.
    band::File changed = file;
    if (auto planErr = planSourceEdit(svc, changed, edit, plan)) return planErr;
    // A save of only whose input it is asks for nothing; it never resets
    // what it leaves out.
    if (edit.Name.empty() && edit.Port.empty() && !edit.Stereo && !edit.IEMOnly && !edit.Fields &&
        edit.Moves.empty() && !edit.Console) {
      // This comes after planning so that an unknown owner or source is refused first and the
      // message can use the stored names. Asking for the console alone does count as something to
      // do.
      return base::NewError(fmt::format("nothing to change for {}'s {}: send name, port, stereo, iem_only or fields",
                                        plan->Musician, plan->Source));
    }
    // Name is the name after the edit, since that is what the undo will find in the band file.
    SourceEditUndo undo{.Musician = plan->Musician,
                        .Name = plan->After.Name,
                        .Before = plan->Before,
                        .Moves = plan->undoMoves};
    if (plan->Right && plan->Right->Keep) undo.Added = plan->Right->Name;
    if (edit.Console && !plan->Changes.empty()) {
      // The token ties the write to the changes that were shown: if planning again gives others,
      // nothing is written. Without Console, or with no changes, the token isn't looked at and
      // only the band file is edited.
      if (edit.Expect != plan->Token) return ErrStale;
      // The console goes first, so a failure here returns before file is replaced and nothing is
      // saved.
      auto applied = svc.Apply(ctx, fmt::format("Edit {}: {}", plan->Musician, plan->After.Name), plan->Changes);
      if (!applied) return applied.error();
      // The console holds the edit even unconfirmed, so the band file takes
      // it too; only the words differ.
      const assistant::Entry& e = applied->Entry;
      entry = e;
      plan->Entry = e;
      plan->Warning = assistant::WarningOf(*applied);
      undo.Entry = e.ID;
    }
    plan->Undo = undo;
    file = std::move(changed);
    saving = true;
    return {};
  });
  if (!err) return {std::move(plan), {}};
  // An edit that never reached the band file has nothing there to undo.
  if (saving && plan) plan->Undo.reset();
  if (saving && entry && svc.Assistant) {
    // The console must not keep a change the band file never got; when it
    // cannot be taken back, both failures are told, and an undo it took
    // without confirming is said as done, with what is unsure.
    auto undone = svc.Assistant->Undo(ctx, entry->ID, false);
    if (!undone) {
      const base::Error said = base::WrapMessage(svc.Assistant->ErrorWords(undone.error()), undone.error());
      err = base::Join({err, base::Wrap(said, "and the console's change couldn't be undone")});
    } else if (const std::string unsure = assistant::WarningOf(*undone); !unsure.empty()) {
      err = base::Join({err, base::NewError("the console's change was undone, but " + unsure)});
    }
  }
  return {std::move(plan), err};
}

}  // namespace

// A preview plans on a loaded copy that is then dropped, so neither the console nor the band file
// changes. Its Token is what a later save with Console must send as Expect.
std::pair<std::optional<SourceEditPlan>, base::Error> EditSource(const Service& svc, const assistant::Context& ctx,
                                                                 const SourceEdit& edit, bool preview) {
  if (!preview) return saveSourceEdit(svc, ctx, edit, nullptr);
  // A preview of only whose input it is reads the source as it stands:
  // the page opens its editor so.
  std::optional<SourceEditPlan> plan;
  auto file = svc.Load();
  if (!file) return {std::nullopt, file.error()};
  auto err = planSourceEdit(svc, *file, edit, plan);
  return {std::move(plan), err};
}

// Saves as EditSource does, with one more check under the lock: OtherRig gets at and can refuse
// the edit.
std::pair<std::optional<SourceEditPlan>, base::Error> EditSourceAt(const Service& svc, const assistant::Context& ctx,
                                                                   const SourceEdit& edit, const ReadAt& at) {
  return saveSourceEdit(svc, ctx, edit, &at);
}

// Puts the band file back first and the console second, the reverse of the edit, so an error from
// the console step must say that the file is already restored. warning may be null, and is set
// only when a console entry was undone.
base::Error UndoSourceEdit(const Service& svc, const assistant::Context& ctx, const SourceEditUndo& undo,
                           std::string* warning) {
  auto err = svc.Edit([&](band::File& file) -> base::Error {
    auto found = owner(file, undo.Musician);
    if (!found) return found.error();
    const int ownerIndex = found->Index;
    const std::string who = ownerDisplay(file, *found);
    std::vector<band::Source>& list = *found->Sources;
    size_t at = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      if (base::EqualFoldUnicode(list[i].Name, undo.Name)) {
        at = i;
        break;
      }
    }
    // The source is looked up by the name the edit gave it. If it has been renamed or removed
    // since, the undo ends here with nothing changed.
    if (at == list.size()) return base::NewError(fmt::format("{} isn't in this setup any more", undo.Name));
    // A change of case alone is followed back too: the front-of-house
    // references name the source exactly.
    if (list[at].Name != undo.Before.Name) renameRefs(file, who, list[at].Name, undo.Before.Name);
    // The whole source goes back, not just the values the edit touched.
    list[at] = undo.Before;
    // The boxes are worked out afresh with the old port in place, and only then do the cables move
    // back.
    if (!undo.Moves.empty()) {
      auto moved = patch::applyMoves(file, patch::socketBoxesFor(svc, file), undo.Moves);
      if (!moved) return moved.error();
    }
    if (!undo.Added.empty()) {
      std::vector<band::Source>* again = ownerList(file, ownerIndex);
      for (auto it = again->begin(); it != again->end(); ++it) {
        if (!base::EqualFoldUnicode(it->Name, undo.Added)) continue;
        // The name is copied first because erase destroys the source and forget needs the name
        // afterwards. erase also invalidates the iterator, so the loop has to end there.
        const std::string gone = it->Name;
        again->erase(it);
        forget(file, who, gone, nullptr);
        break;
      }
    }
    return {};
  });
  if (err) return err;
  // Entry 0 means the edit wrote nothing to the console.
  if (undo.Entry != 0 && svc.Assistant) {
    auto undone = svc.Assistant->Undo(ctx, undo.Entry, false);
    if (!undone) {
      const base::Error& why = undone.error();
      const std::string words = svc.Assistant->ErrorWords(why);
      // An undo refused before the console was written says so as "nothing
      // was changed" (or saved), untrue of the band file just put back: the
      // person hears which holds what, and that pressing again can't help
      // (the band file has nothing left to put back), with the refusal's
      // own reason and advice.
      std::string reason, todo;
      // The not-answering wording is left to the text search below instead of being told as a
      // console that came back.
      if (base::Is(why, assistant::ErrConsoleGone) && why.Message() != assistant::kNotAnswering) {
        reason = "the console came back and is still being read";
        todo = "wait until it is read";
      } else if (const size_t at = words.find(", so nothing was "); at != std::string::npos) {
        // For example, "the console is busy, so nothing was changed: wait a moment, then try
        // again" gives the reason "the console is busy" and the advice "wait a moment".
        reason = words.substr(0, at);
        if (const size_t colon = words.find(": ", at); colon != std::string::npos) todo = words.substr(colon + 2);
        for (std::string_view again : {", then try again", " and try again"}) {
          if (todo.ends_with(again)) todo.resize(todo.size() - again.size());
        }
      }
      if (!reason.empty()) {
        // The reason continues a sentence after a colon and the advice opens one: "wait a moment"
        // ends up as "Wait a moment, then undo entry 7". Without advice the sentence opens with
        // "Undo entry 7".
        if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        if (!todo.empty() && todo[0] >= 'a' && todo[0] <= 'z') todo[0] = static_cast<char>(todo[0] - 'a' + 'A');
        // After a rename the source's old and new names differ, so the edit is named by the new
        // one.
        const std::string edit = undo.Name == undo.Before.Name ? "the edit" : "the edit (" + undo.Name + ")";
        return base::WrapMessage(
            fmt::format("{} is back as it was in the band file, but the console still has {}: {}, so its change "
                        "wasn't undone. {} entry {} in Recent changes to put the console back too.",
                        undo.Before.Name, edit, reason, todo.empty() ? "Undo" : todo + ", then undo", undo.Entry),
            why);
      }
      // Words that fit neither form are passed on whole.
      const base::Error said = base::WrapMessage(words, why);
      return base::Wrap(said, "the plan is back as it was, but the console's change wasn't undone");
    }
    if (warning) *warning = assistant::WarningOf(*undone);
  }
  return {};
}

// ---- JSON ----

void to_json(base::Json& j, const RightSocket& v) {
  j = base::Json::object();
  j["port"] = v.Port;
  j["words"] = v.Words;
  j["keep"] = v.Keep;
  j["name"] = v.Name;
  // A freed input has no channel, so the key is left out instead of sending 0.
  if (v.Channel != 0) j["channel"] = v.Channel;
}

void to_json(base::Json& j, const SourceLevel& v) {
  j = base::Json::object();
  j["where"] = v.Where;
  j["kind"] = v.Kind;
  j["before_db"] = v.Before;
  j["after_db"] = v.After;
  j["delta_db"] = v.Delta;
  // Set only for the kept input's channel; rows for the edited channel have no such key.
  if (!v.New.empty()) j["new"] = v.New;
}

// from_json below reads the same keys, so a new member has to be added to both or it is lost on
// the way back.
void to_json(base::Json& j, const SourceEditUndo& v) {
  j = base::Json::object();
  j["musician"] = v.Musician;
  j["name"] = v.Name;
  j["before"] = v.Before;
  if (!v.Added.empty()) j["added"] = v.Added;
  if (v.Entry != 0) j["entry"] = v.Entry;
  if (!v.Moves.empty()) j["moves"] = v.Moves;
}

void to_json(base::Json& j, const SourceEditPlan& v) {
  j = base::Json::object();
  j["musician"] = v.Musician;
  j["source"] = v.Source;
  j["before"] = v.Before;
  j["after"] = v.After;
  j["lines"] = v.Lines;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  if (v.Right) j["right"] = *v.Right;
  j["console"] = v.Console;
  // Starting from an array makes a plan without changes send an empty list and not null.
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["token"] = v.Token;
  if (!v.ConsoleNote.empty()) j["console_note"] = v.ConsoleNote;
  j["levels"] = v.Levels;
  if (!v.Sides.empty()) j["sides"] = v.Sides;
  if (!v.Moved.empty()) j["moved"] = v.Moved;
  j["conflicts"] = v.Conflicts;
  if (v.Undo) j["undo"] = *v.Undo;
  // EncodeEntry gives text, which is parsed again so that it nests as an object and not as a
  // quoted string.
  if (v.Entry) j["entry"] = base::Json::parse(assistant::EncodeEntry(*v.Entry));
}

void from_json(const base::Json& j, SourceEdit& v) {
  base::ReadField(j, "musician", v.Musician);
  base::ReadField(j, "source", v.Source);
  base::ReadField(j, "name", v.Name);
  // Stereo, iem_only and fields keep "not sent" apart from a value: a stereo left out keeps the
  // source as it is, while false makes it mono.
  base::ReadField(j, "stereo", v.Stereo);
  base::ReadField(j, "port", v.Port);
  base::ReadField(j, "iem_only", v.IEMOnly);
  base::ReadField(j, "right", v.Right);
  base::ReadField(j, "right_name", v.RightName);
  base::ReadField(j, "console", v.Console);
  base::ReadField(j, "expect", v.Expect);
  base::ReadField(j, "fields", v.Fields);
  base::ReadField(j, "moves", v.Moves);
}

void from_json(const base::Json& j, SourceEditUndo& v) {
  base::ReadField(j, "musician", v.Musician);
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "before", v.Before);
  base::ReadField(j, "added", v.Added);
  base::ReadField(j, "entry", v.Entry);
  base::ReadField(j, "moves", v.Moves);
}

}  // namespace tovanel::stage::roster
