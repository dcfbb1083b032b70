// The Outputs page: one row per socket, stereo pair or fixed run of inputs,
// sorted into seven groups by where the socket goes, with the page's
// warnings, the routings waiting to be confirmed and what a socket can be
// given to carry.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/outputs_internal.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

namespace {

// This order is the page's order, and outputsPage also uses a key's position here as its index
// into the groups. A key added here needs an entry in both section maps, because the lookups there
// are dereferenced directly.
constexpr std::string_view kGroupOrder[] = {"house", "monitors", "rooms", "recording", "other", "free", "loose"};

bool IsRecordingGroup(std::string_view g) { return g == "USB" || g == "CRD" || g == "REC" || g == "MOD"; }
// Tests the source routed to a socket, while IsRecordingGroup tests the socket's own group. In
// these groups two numbers make one mix, the odd one its left side: BUS 5 and BUS 6 are both bus
// 3.
bool PairsGroup(std::string_view g) { return g == "MAIN" || g == "BUS" || g == "MTX" || g == "MON"; }

// The row's carries without the side it was given.
std::string MixWords(std::string_view carries) {
  for (std::string_view side : {" (left)", " (right)"}) {
    // The suffix takes its leading space with it, so "Mix 2 (left)" becomes "Mix 2" with nothing
    // trailing.
    if (carries.ends_with(side)) carries.remove_suffix(side.size());
  }
  return std::string(carries);
}

void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

// ---- Words for sentences ----

std::string OutCtx::socketPeople(const OutputRow& row) const {
  std::string words = row.Socket;
  ReplaceFirst(words, " out ", " output ");
  // Relies on the replacement above: the en dash marks a range, so "A1 out 3–4" has become "A1
  // output 3–4" and now turns into "A1 outputs 3–4". "USB 1–2" has no " out " and passes through
  // both steps unchanged.
  if (words.find("\u2013") != std::string::npos) ReplaceFirst(words, " output ", " outputs ");
  std::string who = row.GoesTo;
  // The label on the row wins. Without one, the first of the row's ports that has somebody in
  // sockFor supplies the words, so a pair whose right socket is the known one still gets them.
  for (size_t i = 0; who.empty() && i < row.Ports.size(); ++i) {
    if (auto it = sockFor.find(row.Ports[i]); it != sockFor.end()) who = it->second;
  }
  return who.empty() ? words : fmt::format("{} ({})", words, who);
}

std::vector<OutputSource> OutCtx::sources() const {
  std::vector<OutputSource> out{{.ID = "OFF", .Name = "Nothing", .Kind = "none"}};
  auto entry = [&](const assistant::Strip& s, std::string id) {
    auto [name, kind] = mixName(s.Path);
    out.push_back({.ID = std::move(id),
                   .Name = std::move(name),
                   .Kind = std::move(kind),
                   .Muted = s.Muted,
                   .Fader = s.Fader <= -144 ? "off" : DBWords(s.Fader),
                   .Stereo = true});
  };
  for (int k = 1; k <= 4; ++k) {
    const assistant::Strip* s = m().StripAt(fmt::format("/main/{}", k));
    // Main 1 is offered even when unnamed; mains 2 to 4 need a name.
    if (s && (k == 1 || !s->Name.empty())) entry(*s, fmt::format("MAIN.{}", k));
  }
  // The outer loop goes by kind so that matrices come out sorted by use: a room on matrix 7 is
  // listed before a house fill on matrix 2. A matrix of another kind isn't offered.
  for (std::string_view kind : {"room", "house", "recording", "monitor"}) {
    for (int k = 1; k <= 8; ++k) {
      const std::string path = fmt::format("/mtx/{}", k);
      const assistant::Strip* s = m().StripAt(path);
      // An unnamed matrix still counts when something is sent to it. The buses below need a name,
      // fed or not.
      if (!s || (s->Name.empty() && !isFed(path)) || mixName(path).second != kind) continue;
      entry(*s, fmt::format("MTX.{}", k));
    }
  }
  for (int k = 1; k <= 16; ++k) {
    const assistant::Strip* s = m().StripAt(fmt::format("/bus/{}", k));
    if (s && !s->Name.empty()) entry(*s, fmt::format("BUS.{}", k));
  }
  out.push_back({.ID = "MON.1", .Name = "The headphone feed", .Kind = "phones", .Stereo = true});
  return out;
}

// ---- Warnings and checks ----

std::pair<std::vector<std::string>, std::vector<OutputCheck>> outputWarnings(const OutCtx& ctx,
                                                                             std::vector<OutputRow>& rows) {
  std::vector<std::string> warnings;
  // The ids sort as text, so the check for BUS.10 comes before the one for BUS.2. The values are
  // indices into rows, because the second pass writes the check's id back into them.
  std::map<std::string, std::vector<size_t>> bySource;  // ascending source id
  for (size_t i = 0; i < rows.size(); ++i) {
    OutputRow& row = rows[i];
    if (row.Group == "loose") continue;
    const std::string mix = MixWords(row.Carries);
    std::vector<std::string> made;
    if (row.Kind == "none" && !row.GoesTo.empty()) {
      made.push_back(fmt::format("{} goes to {}, but it carries nothing.", row.Socket, row.GoesTo));
    } else if (row.Source.starts_with("MTX.") || row.Source.starts_with("BUS.")) {
      const size_t dot = row.Source.find('.');
      // The source id holds a mix number, but mixOf wants a side's number, so the mix is turned
      // back into its left side: MTX.2 gives 2 * 2 - 1 = 3, which mixOf reads as /mtx/2.
      const auto k = base::ParseInt(std::string_view(row.Source).substr(dot + 1));
      const std::string strip = k ? mixOf(row.Source.substr(0, dot), 2 * *k - 1).first : "";
      if (!ctx.isFed(strip)) {
        made.push_back(fmt::format("{} carries {}, and nothing is sent to it: it's silent.", row.Socket, mix));
      }
    }
    // Separate from the chain above, so a monitor mix that nothing is sent to can draw both
    // warnings on one row.
    if ((row.Group == "house" || row.Dest == "house") && row.Kind == "monitor") {
      made.push_back(fmt::format(
          "{} goes to the house PA, but it carries {}, a monitor mix: the house would hear that player's mix.",
          row.Socket, mix));
    }
    for (std::string& w : made) {
      // Copied to the row first, then moved into the page's list; the other order would leave the
      // row an empty string.
      row.Warn.push_back(w);
      warnings.push_back(std::move(w));
    }
    // Decides which rows can raise a question when their mix turns up more than once. The main
    // mix, inputs and recorders are expected in several places, so they stay out.
    const bool judged = row.Group != "recording" && !row.Fixed && row.Kind != "none" && row.Kind != "house" &&
                        row.Kind != "input";
    if (judged) bySource[row.Source].push_back(i);
  }

  std::vector<OutputCheck> checks;
  for (const auto& [id, at] : bySource) {
    if (at.size() < 2) continue;
    // One row without a destination or a confirmation is enough to ask about the whole mix. The
    // check then lists the accounted rows too, so that the reader sees each place it goes.
    const bool accounted =
        std::all_of(at.begin(), at.end(), [&](size_t i) { return !rows[i].GoesTo.empty() || rows[i].Confirmed; });
    if (accounted) continue;
    OutputCheck c{.ID = id, .Mix = checkMixWords(MixWords(rows[at.front()].Carries))};
    for (size_t i : at) {
      c.Ports.insert(c.Ports.end(), rows[i].Ports.begin(), rows[i].Ports.end());
      c.Sockets.push_back(ctx.socketPeople(rows[i]));
      rows[i].Check = id;
    }
    c.Text = fmt::format("{} goes out of {}.", UpperFirst(c.Mix), listWords(c.Sockets));
    checks.push_back(std::move(c));
  }
  return {std::move(warnings), std::move(checks)};
}

// ---- The page ----

base::Result<OutputsView> Outputs(const Service& svc) {
  if (!outputs_detail::Ready(svc)) return std::unexpected(ErrOutputsNeed);
  return Outputs(svc, outCtx(svc));
}

namespace {

// The page without its socket choices; the mixes no socket carries only
// when uncarried.
base::Result<OutputsView> outputsPage(const Service& svc, const OutCtx& ctx, bool uncarried) {
  if (!outputs_detail::Ready(svc)) return std::unexpected(ErrOutputsNeed);
  OutputsView view;
  if (ctx.venue) view.Venue = *ctx.venue;

  const std::vector<OutSocket> socks = outputSockets(svc, ctx.v(), ctx.file);
  std::vector<std::string> names;
  names.reserve(socks.size());
  std::map<std::string, size_t, std::less<>> index;
  // emplace keeps the first position when a name comes twice, and the placed set below skips the
  // later one.
  for (size_t i = 0; i < socks.size(); ++i) {
    names.push_back(socks[i].Name());
    index.emplace(names.back(), i);
  }
  std::set<std::string> placed;
  auto noteOf = [&](const std::string& name) -> const floor::OutputNote* {
    auto it = ctx.notes.find(name);
    return it == ctx.notes.end() ? nullptr : &it->second;
  };

  // Every routed socket is on the list, so the mixes its reads carry are
  // carriedMixes of these values.
  std::set<std::string> carried;
  // Runs parallel to socks and names: the same index means the same socket in all three. The pair
  // and run tests below look ahead in it instead of reading the console's values again.
  std::vector<std::pair<std::string, int64_t>> routes;
  routes.reserve(socks.size());
  for (const OutSocket& s : socks) {
    routes.push_back(readOut(ctx.v(), s.Grp, s.N));
    if (std::string mix = mixOf(routes.back().first, routes.back().second).first; !mix.empty()) {
      carried.insert(std::move(mix));
    }
  }

  std::vector<OutputRow> rows;
  rows.reserve(socks.size());
  for (size_t i = 0; i < socks.size(); ++i) {
    const OutSocket& s = socks[i];
    const std::string& name = names[i];
    // Skips a socket that an earlier row already took in as its right side or as part of a run.
    if (!placed.insert(name).second) continue;
    const auto [grp, n] = routes[i];
    Carried c = ctx.carries(grp, n);
    OutputRow row{.Port = name,
                  .Ports = {name},
                  .Source = sourceID(grp, n),
                  .Carries = std::move(c.Words),
                  .Kind = std::move(c.Kind),
                  .Side = std::move(c.Side),
                  .Locked = outLocked(svc, s.Grp, s.N),
                  .Device = s.Device};
    if (const floor::OutputNote* note = noteOf(name)) {
      row.GoesTo = note->GoesTo;
      row.Dest = note->Dest;
      // A confirmation is tied to the source it was given for. If BUS.3 was confirmed and the
      // socket now carries BUS.4, the mark no longer counts, though the note still holds it.
      row.Confirmed = !note->OK.empty() && note->OK == row.Source;
    }

    const OutSocket* partner = nullptr;
    size_t partnerAt = 0;
    if (auto it = index.find(socketName(s.Grp, s.N + 1)); it != index.end()) {
      const OutSocket& p = socks[it->second];
      // The next number alone isn't enough: both sockets must sit on the same device and be alike
      // in Loose, or the pair would straddle two boxes.
      if (p.Device == s.Device && p.Loose == s.Loose) {
        partner = &p;
        partnerAt = it->second;
      }
    }
    int64_t last = s.N;
    bool paired = false;
    // A pair starts on an odd socket with an odd source number, and its partner must carry the
    // number right after. BUS 5 and 6 on LCL.1 and LCL.2 fold into one row; on LCL.6 and LCL.7
    // they stay two.
    if (partner && s.N % 2 == 1 && PairsGroup(grp) && n % 2 == 1 && !placed.contains(names[partnerAt])) {
      const auto [pg, pn] = routes[partnerAt];
      paired = pg == grp && pn == n + 1;
    }
    if (paired) {
      const std::string& pname = names[partnerAt];
      placed.insert(pname);
      row.Ports.push_back(pname);
      row.Stereo = true;
      // The row now carries both sides, so the side is cleared before it would be added to the
      // words further down.
      row.Side.clear();
      if (row.GoesTo.empty()) {
        const floor::OutputNote* pnote = noteOf(pname);
        row.GoesTo = pnote ? pnote->GoesTo : "";
        row.Dest = pnote ? pnote->Dest : "";
      }
      if (row.Locked.empty()) row.Locked = outLocked(svc, partner->Grp, partner->N);
      last = partner->N;
    } else if (row.Kind == "input" && (IsRecordingGroup(s.Grp) || s.Loose || s.Grp == "SC")) {
      // Gathers neighbouring sockets that pass inputs straight out, stopping at the first gap,
      // other group, placed socket or mix. The inputs themselves may come in any order: USB 1 to 8
      // fed from A 8 down to 1 is still one row.
      for (size_t j = i + 1; j < socks.size(); ++j) {
        const OutSocket& next = socks[j];
        if (next.Grp != s.Grp || next.N != last + 1 || placed.contains(names[j])) break;
        const auto [ng, nn] = routes[j];
        if (ctx.carries(ng, nn).Kind != "input") break;
        placed.insert(names[j]);
        row.Ports.push_back(names[j]);
        last = next.N;
      }
      row.Fixed = true;
      if (row.Ports.size() > 1) row.Carries = fmt::format("{} inputs straight out", row.Ports.size());
    } else {
      row.PairOK = s.N % 2 == 1 && partner && outLocked(svc, partner->Grp, partner->N).empty();
    }

    auto [words, detail] = socketWords(s, last);
    row.Socket = std::move(words);
    row.Detail = std::move(detail);
    if (!row.Side.empty() && row.Kind != "input") row.Carries += " (" + row.Side + ")";
    // Comes after the pairing step, since a pair may have taken its destination from the right
    // socket's note.
    row.Group = destOf(s, row.Kind, row.GoesTo, row.Dest);
    const std::string mix = mixOf(grp, n).first;
    if (const assistant::Strip* strip = mix.empty() ? nullptr : ctx.m().StripAt(mix)) {
      row.Mix = mix;
      row.MixType = mix == "/main/1" ? "house" : ctx.typeOf(*strip);
    }
    rows.push_back(std::move(row));
  }

  // Has to run before the rows are moved into their groups, because it writes warnings and check
  // ids into them.
  std::tie(view.Warnings, view.Checks) = outputWarnings(ctx, rows);
  if (uncarried) view.Uncarried = uncarriedMixes(ctx, &carried);
  std::vector<OutputGroup> groups;
  for (std::string_view key : kGroupOrder) {
    groups.push_back({.Key = std::string(key),
                      .Title = OutputSectionTitles().find(key)->second,
                      .Job = OutputSectionNotes().find(key)->second});
  }
  for (OutputRow& row : rows) {
    auto at = std::find(std::begin(kGroupOrder), std::end(kGroupOrder), row.Group);
    if (at == std::end(kGroupOrder)) continue;  // a note's dest outside the seven keys
    groups[static_cast<size_t>(at - std::begin(kGroupOrder))].Rows.push_back(std::move(row));
  }
  for (OutputGroup& g : groups) {
    if (!g.Rows.empty()) view.Groups.push_back(std::move(g));
  }
  return view;
}

}  // namespace

// The full page: the rows plus the mixes no socket carries and the choices for a socket.
// outputRows below leaves both out for callers that need just the rows.
base::Result<OutputsView> Outputs(const Service& svc, const OutCtx& ctx) {
  auto view = outputsPage(svc, ctx, true);
  if (view) view->Sources = ctx.sources();
  return view;
}

base::Result<OutputsView> outputRows(const Service& svc, const OutCtx& ctx) { return outputsPage(svc, ctx, false); }

}  // namespace tovanel::stage::patch
