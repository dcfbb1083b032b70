/*
 * Picks the gig that is current for an edition and gives it a key, a label and a date. CurrentGig
 * branches on the edition's id, reads the matching source and answers none when that source is
 * unset, fails or has nothing to offer. Service and event plans share the helpers that find the
 * next occasion and word its label; the line-up and the band file build their gig in place.
 */
#include "internal/stage/floor/gig.h"

#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

std::string GigDate(std::string_view date) {
  auto t = base::Parse("2006-01-02", date);
  if (!t) return std::string(date);
  return t->Format("Mon, Jan 2");
}

namespace {

std::optional<Gig> Dated(const std::string& prefix, const Occasion& o, std::string_view untitled) {
  std::string label(base::TrimSpaceUnicode(o.Title));
  // A title of blanks counts as missing: with "Show" and 2026-03-07 the label becomes "Show on
  // Sat, Mar 7".
  if (label.empty()) label = std::string(untitled) + " on " + GigDate(o.Date);
  return Gig{.Key = prefix + o.ID, .Label = label, .Date = o.Date};
}

// The first occasion dated today or later (dates compared as text).
std::optional<Occasion> Next(const Occasions& store, const std::string& today) {
  auto all = store.View();
  if (!all) return std::nullopt;
  for (const auto& o : *all) {
    // The first match is the earliest only because View lists in ascending order.
    if (o.Date >= today) return o;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Gig> CurrentGig(const GigSources& from, const Service* stage, std::string_view edition) {
  const std::string ed(edition);
  if (ed == "venue" || ed == "festival") {
    if (!from.Lineup) return std::nullopt;
    LineupSummary lineup = from.Lineup();
    if (lineup.Acts == 0) return std::nullopt;
    std::string date = lineup.Date;
    // The filled-in date goes into the key too, so an undated line-up gets a new key each day.
    if (date.empty()) date = base::ClockOr(from.clock).Now().Format("2006-01-02");
    std::string words = ed == "festival" ? "The stage day on " : "The lineup on ";
    return Gig{.Key = "night:" + date, .Label = words + GigDate(date), .Date = date};
  }
  if (ed == "church" || ed == "standard") {
    const Occasions& s = from.Services;
    if (!s.Now || !s.Today || !s.View) return std::nullopt;
    std::string today = s.Now().Format("2006-01-02");
    auto first = s.Today(today);
    if (!first) return std::nullopt;
    std::optional<Occasion> o = *first;
    // A failed read has already returned above; only a successful answer of none falls through to
    // later dates.
    if (!o) o = Next(s, today);
    if (!o) return std::nullopt;
    return Dated("service:", *o, ed == "church" ? "Service" : "Show");
  }
  if (ed == "events") {
    const Occasions& e = from.Events;
    if (!e.Now || !e.View) return std::nullopt;
    auto o = Next(e, e.Now().Format("2006-01-02"));
    if (!o) return std::nullopt;
    return Dated("event:", *o, "Event");
  }
  if (ed == "theater") {
    if (!stage) return std::nullopt;
    auto file = stage->Load();
    if (!file || base::TrimSpaceUnicode(file->Band).empty()) return std::nullopt;
    return Gig{.Key = "show:" + file->Band, .Label = file->Band, .Date = {}};
  }
  return std::nullopt;
}

}  // namespace tovanel::stage::floor
