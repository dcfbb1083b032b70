#include "internal/assistant/confirm.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"

namespace tovanel::assistant {

const base::Error ErrLastUnconfirmed = base::NewError("the console hasn't confirmed the last step yet");

namespace {

// Short enough to keep a press refused at once; long enough for a console
// on the same network to answer.
constexpr base::Duration kQuickRead = std::chrono::milliseconds(200);

}  // namespace

std::vector<std::string> UnconfirmedOf(const Journal& journal, std::span<const int64_t> entries) {
  std::vector<std::string> out;
  for (const int64_t entry : entries) {
    // The entry, then the undo that took it back: what the cache holds
    // there is the value before either, not what the console may hold.
    for (int64_t id = entry, links = 0; id != 0 && links < 2; ++links) {
      std::optional<Entry> e = journal.Get(id);
      if (!e) break;
      for (const Change& c : e->Changes) {
        if (c.Unconfirmed && std::find(out.begin(), out.end(), c.Path) == out.end()) out.push_back(c.Path);
      }
      id = e->UndoneBy;
    }
  }
  return out;
}

bool ReadWholeSince(const Service& change, int64_t entry) {
  if (!change.Cache || !change.Journal) return false;
  const state::Stats stats = change.Cache->Stats();
  if (stats.ReadValues == 0 || stats.ReadErrors != 0 || stats.LastRead == base::Time()) return false;
  const std::optional<Entry> e = change.Journal->Get(entry);
  if (!e || !e->Time.Before(stats.LastRead)) return false;
  const std::optional<Entry> undo = e->UndoneBy != 0 ? change.Journal->Get(e->UndoneBy) : std::nullopt;
  return !undo || undo->Time.Before(stats.LastRead);
}

namespace {

// Whether the console's word at c's path since made (its echo, a read, or
// the whole read that ended after it) is the value c sent. A console that
// answered with another value doesn't hold the change: one restarted while
// the write was on its way is read whole with its own values. Under a
// write not answered yet the copy shows that write, not the console.
bool saidAsSent(const state::Cache& cache, const Change& c, base::Time made, bool read_whole_since) {
  if (cache.Unanswered(c.Path)) return false;
  const std::optional<state::Value> held = cache.Get(c.Path);
  if (!held) return false;
  const bool since = held->Confirmed.After(made) || (read_whole_since && held->Updated.After(made));
  return since && HoldsSent(c.Sent, held->Value);
}

}  // namespace

std::optional<bool> ConfirmedNow(const Service& change, int64_t entry) {
  if (!change.Journal) return std::nullopt;
  const std::optional<Entry> e = change.Journal->Get(entry);
  if (!e) return std::nullopt;
  const std::optional<Entry> undo = e->UndoneBy != 0 ? change.Journal->Get(e->UndoneBy) : std::nullopt;
  base::Time whole{};
  if (change.Cache) {
    const state::Stats stats = change.Cache->Stats();
    if (stats.ReadValues != 0 && stats.ReadErrors == 0) whole = stats.LastRead;
  }
  const auto undoWrote = [&undo](const std::string& path) {
    return undo && std::any_of(undo->Changes.begin(), undo->Changes.end(),
                               [&path](const Change& u) { return u.Path == path && !u.Restore; });
  };
  for (const std::optional<Entry>* made : {&e, &undo}) {
    if (!*made) continue;
    for (const Change& c : (*made)->Changes) {
      if (!c.Unconfirmed) continue;
      // What the console holds where the undo wrote is the undo's value.
      if (made == &e && undoWrote(c.Path)) continue;
      if (!change.Cache) return false;
      const bool read_whole_since = whole != base::Time() && (*made)->Time.Before(whole);
      if (!saidAsSent(*change.Cache, c, (*made)->Time, read_whole_since)) return false;
    }
  }
  return true;
}

std::optional<bool> ConfirmedNowBy(const Service& change, int64_t entry, std::string_view actor) {
  if (!change.Journal) return std::nullopt;
  const std::optional<Entry> e = change.Journal->Get(entry);
  if (!e || e->Actor != actor) return std::nullopt;
  return ConfirmedNow(change, entry);
}

base::Error ConfirmLast(const Service& change, const Context& ctx, std::span<const int64_t> entries,
                        std::string_view what) {
  // Back from being away, the console may have restarted: the step would
  // be planned on what the copy held before, over its power-on values.
  if (change.Cache) {
    const state::Readiness ready = change.Cache->Readiness();
    if (!ready.Complete && state::ReadAfterAWhole(*change.Cache)) {
      return base::NewError(state::ReadAgainWords(ready.Percent));
    }
  }
  if (!change.Journal || !change.Console) return {};
  // A step confirmed by the read at a start is no longer the console's to
  // confirm; one that read shows another value for stays open, as the
  // view still warns of it.
  std::vector<int64_t> open;
  for (const int64_t entry : entries) {
    if (!ReadWholeSince(change, entry) || ConfirmedNow(change, entry) != true) open.push_back(entry);
  }
  const std::vector<std::string> unsure = UnconfirmedOf(*change.Journal, open);
  if (unsure.empty()) return {};
  std::vector<console::Value> read;
  read.reserve(unsure.size());
  for (const std::string& path : unsure) {
    auto v = change.Console->Get(ctx, path);
    if (!v) {
      return base::WrapMessage(
          fmt::format("the console hasn't confirmed {} yet and isn't answering, so nothing was changed: check that "
                      "it is on and connected, then try again",
                      what),
          ErrLastUnconfirmed);
    }
    read.push_back(std::move(*v));
  }
  if (change.Cache) {
    for (size_t i = 0; i < unsure.size(); ++i) change.Cache->ConfirmAs(unsure[i], read[i].Raw, read[i].Display, "");
  }
  return {};
}

bool KnownGone(const Service& change, const Context& ctx, std::string_view path) {
  if (!change.Gone || !change.Gone() || !change.Console) return false;
  return !change.Console->Get(ctx.WithTimeout(kQuickRead), path).has_value();
}

}  // namespace tovanel::assistant
