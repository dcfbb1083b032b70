/*
 * Keeps links and notices as one in-memory document mirrored to a JSON file. Every public
 * operation except Allow, which touches only the in-memory limiters, takes the lock and calls
 * load() before using the document, so it works on what the file last held. Changes are made in
 * memory first and then saved whole by write(). Create puts the old document back when that save
 * fails, while Revoke keeps its change and sets unsaved_, which makes load() try the save again.
 * The free functions turn file errors into words for people and keep the system's text apart for
 * the log.
 */
#include "internal/handoff/store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/auth/random.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::handoff {

namespace {

// A longer name is cut to this length by Create, not refused; a PIN outside its bounds is refused.
constexpr size_t kMaxNameRunes = 40;
constexpr size_t kTokenBytes = 16;  // 22 characters
constexpr size_t kMinPIN = 4;
constexpr size_t kMaxPIN = 12;
constexpr auto kNoticeWindow = std::chrono::hours(12);
constexpr size_t kNoticesShown = 5;
constexpr double kTapsPerSec = 1;
constexpr int kTapsHeld = 5;

// The first n characters of s.
std::string LinkNameCut(std::string_view s, size_t n) {
  // Moves on by whole decoded characters, so a cut never lands inside a multi-byte one. A string
  // shorter than n comes back entire.
  size_t at = 0;
  for (size_t i = 0; i < n && at < s.size(); ++i) at += base::DecodeRune(s.substr(at)).len;
  return std::string(s.substr(0, at));
}

// Counts characters, not bytes: "é" as one code point counts 1 though it takes two bytes in UTF-8.
// The loop ends only because each decode moves at forward.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size(); ++n) at += base::DecodeRune(s.substr(at)).len;
  return n;
}

bool KnownKind(std::string_view kind) { return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds); }

// The kinds of which only the newest link stays open.
bool OneAtATime(std::string_view kind) { return kind == "show" || kind == "cues" || kind == "stage"; }

// Said to people in place of the system's words; those go to the log.
base::Error ReadTrouble(const base::Error& err) {
  return base::MakeError(FileTrouble{.Reading = true,
                                     .Words = "The hand-offs can't be read, as handoffs.json in the data folder can't "
                                              "be opened: check that it is a file and that folder's permissions; "
                                              "no link is handed out or taken back until it can be read.",
                                     .Raw = err.Message()},
                         err);
}

base::Error SaveTrouble(const base::Error& err) {
  // No error passes straight through, so write() can hand over its result without testing it
  // first.
  if (!err) return err;
  std::string words = base::IsDiskFull(err)
                          ? std::string(base::kDiskFullText)
                          : "Nothing was saved, as handoffs.json in the data folder can't be written: check that "
                            "folder's disk and permissions, then try again.";
  return base::MakeError(FileTrouble{.Words = std::move(words), .Raw = err.Message()}, err);
}

}  // namespace

// A failed save is a FileTrouble too, but with Reading false, so it doesn't count as unreadable
// here.
bool Unreadable(const base::Error& err) {
  const FileTrouble* t = base::As<FileTrouble>(err);
  return t && t->Reading;
}

std::string RawCause(const base::Error& err) {
  const FileTrouble* t = base::As<FileTrouble>(err);
  return t ? t->Raw : err.Message();
}

Store::Store() = default;
Store::~Store() = default;

// Wall time, for what is stored and compared across restarts; Allow uses the monotonic clock
// instead.
base::Time Store::now() { return base::ClockOr(clock).Now(); }

// Call this before touching data_, with the lock held: the callback below decodes the file's two
// fields into the document.
base::Error Store::load() {
  // Saving over a damaged file would end every handed-off phone at once.
  base::Error err = base::LoadStore(File, read_, seen_, data_, [&](const std::string& bytes, Doc& doc) {
    base::Error err = base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) {
      base::ReadField(j, "links", doc.Links);
      base::ReadField(j, "notices", doc.Notices);
    });
    return err ? base::WrapMessage(File + ": " + err.Message(), err) : err;
  });
  // Returning here also skips the retry below, so a pending take back is never written over a file
  // that couldn't be read.
  if (err) return ReadTrouble(err);
  // A take back the disk refused is tried again at each use, so freeing
  // space saves it before a restart could read the link back as live.
  if (unsaved_) write();
  // The retry's own error is dropped on purpose: the caller's operation can still go on from
  // memory, and unsaved_ stays set for the next load().
  return {};
}

base::Error Store::write() {
  base::Json doc = base::Json::object();
  // Set even when there are no links, so an empty store still writes an object here and an array
  // for the notices, not missing keys.
  doc["links"] = base::Json::object();
  for (const auto& [token, link] : data_.Links) doc["links"][token] = link;
  doc["notices"] = base::Json::array();
  for (const Notice& n : data_.Notices) doc["notices"].push_back(n);
  auto text = base::MarshalJSONIndent(doc, "  ");
  if (!text) return text.error();
  // Live tokens and phone numbers: readable by the engine's user alone.
  base::Error err = base::WriteStoreFile(File, *text, 0600, seen_);
  // Each save holds the whole document, so whichever operation got it through has also saved any
  // pending take back.
  if (!err) unsaved_ = false;
  return SaveTrouble(err);
}

// The journal finds a link's entries by its label, so two open links with
// one label would undo each other's changes. The links the new one ends
// (its own kind's, for the one-at-a-time kinds), the one it replaces and the
// other pages of the same room do not count.
base::Error Store::checkLabel(const Link& l, base::Time at) const {
  // Compares the label from Actor(), not the bare name, as that is what the journal is searched
  // by. Links no longer valid don't hold on to theirs.
  const std::string label = l.Actor();
  for (const auto& [token, other] : data_.Links) {
    if (!other.Valid(at) || other.Actor() != label) continue;
    if (OneAtATime(l.Kind) && other.Kind == l.Kind) continue;
    if (!l.Replaces.empty() && token == l.Replaces) continue;
    if (l.Kind == "room" && other.Kind == "room") continue;
    return base::Errorf("another open link is already called {}: give a name that tells them apart",
                        base::Quote(label));
  }
  return {};
}

std::pair<Link, base::Error> Store::Create(Link l, std::string_view pin) {
  // Declared before the lock so that it is destroyed after it: locals go in reverse order, so mu_
  // is already free when Changed runs. Swapping the two lines would run the callback under the
  // lock, and a callback that used the store would deadlock.
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Link{}, err};
  if (!KnownKind(l.Kind)) return {Link{}, base::Errorf("no such kind of link: {}", base::Quote(l.Kind))};
  const std::string_view typed_name = base::TrimSpaceUnicode(l.Name);
  if (typed_name.empty()) return {Link{}, base::NewError("give their name: it goes in the undo history")};
  if (base::Error err = base::CheckName(typed_name, "their name")) return {Link{}, err};
  // The whole typed name was checked above; only then is it cut, so a 45-character name is kept as
  // its first 40.
  l.Name = LinkNameCut(typed_name, kMaxNameRunes);
  if (l.Grant.Empty()) return {Link{}, base::NewError("choose at least one thing they can do")};
  const std::string_view typed = base::TrimSpaceUnicode(pin);
  // Whatever the caller left in this field is dropped: the link stores either the hash made below
  // or, for a blank PIN, nothing.
  l.PIN.clear();
  if (!typed.empty()) {
    const size_t n = RuneCount(typed);
    if (n < kMinPIN || n > kMaxPIN) return {Link{}, base::NewError("a PIN is 4 to 12 digits")};
  }
  // One reading of the clock serves the label check, the new link's times and the end of the links
  // it replaces, so they all agree.
  const base::Time t = now();
  if (base::Error err = checkLabel(l, t)) return {Link{}, err};
  if (!typed.empty()) {
    auto hash = HashPIN(typed);
    if (!hash) return {Link{}, hash.error()};
    l.PIN = std::move(*hash);
  }
  auto random = auth::RandomText(kTokenBytes);
  if (!random) return {Link{}, random.error()};
  // The test is needed because calling an unset std::function throws.
  l.Token = (TokenPrefix ? TokenPrefix() : std::string()) + *random;
  l.Created = t;
  // A room link gets the zero time, which TakeBackNotSaved takes as having no end to mention.
  l.Expires = l.Kind == "room" ? base::Time{} : EndOfNight(t);
  l.Revoked = base::Time{};
  // A link refused is never live, not even until the next read of the file:
  // the phone it was meant for would work while the engineer was told no.
  Doc before = data_;
  std::vector<std::string> ended;
  if (OneAtATime(l.Kind)) {
    for (auto& [token, other] : data_.Links) {
      // Links already taken back keep their first time. One that merely expired is still marked.
      if (other.Kind != l.Kind || !other.Revoked.IsZero()) continue;
      other.Revoked = t;
      ended.push_back(token);
    }
  }
  data_.Links[l.Token] = l;
  if (base::Error err = write()) {
    data_ = std::move(before);
    return {Link{}, err};
  }
  // Left until the save has gone through, so a Create that is rolled back leaves the reopened
  // links' tap allowances as they were.
  for (const std::string& token : ended) taps_.erase(token);
  return {l, {}};
}

std::pair<Link, bool> Store::Get(std::string_view token) {
  base::MutexLock lock(mu_);
  if (load()) return {Link{}, false};
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end()) return {Link{}, false};
  return {it->second, true};
}

std::pair<Link, bool> Store::Last() {
  base::MutexLock lock(mu_);
  if (load()) return {Link{}, false};
  // Points into data_, so it holds only under the lock; the caller gets a copy.
  const Link* last = nullptr;
  for (const auto& [_, l] : data_.Links) {
    if (l.Kind == "show" && (!last || last->Created.Before(l.Created))) last = &l;
  }
  if (!last) return {Link{}, false};
  return {*last, true};
}

std::vector<Link> Store::Active(std::string_view kind) {
  base::MutexLock lock(mu_);
  if (load()) return {};
  const base::Time t = now();
  std::vector<Link> out;
  for (const auto& [_, l] : data_.Links) {
    if ((kind.empty() || l.Kind == kind) && l.Valid(t)) out.push_back(l);
  }
  // The arguments are swapped to put the newest first. Links made at the same instant stay in
  // token order, as the map gave them.
  std::stable_sort(out.begin(), out.end(), [](const Link& a, const Link& b) { return b.Created.Before(a.Created); });
  return out;
}

base::Error Store::Readable() {
  base::MutexLock lock(mu_);
  return load();
}

base::Result<Link> Store::Lookup(std::string_view token) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end() || !it->second.Valid(now())) return std::unexpected(ErrEnded);
  return it->second;
}

std::pair<Link, base::Error> Store::Revoke(std::string_view token) {
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Link{}, err};
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end()) return {Link{}, ErrEnded};
  // A repeated take back still goes on to write(), which gives an earlier failed save another try.
  if (it->second.Revoked.IsZero()) it->second.Revoked = now();
  taps_.erase(it->first);
  // A person who must lose access loses it now, saved or not; the file
  // catches up with the first save that goes through.
  base::Error err = write();
  // Set after write(), which only ever clears the flag. Unlike Create, nothing is rolled back
  // here.
  if (err) unsaved_ = true;
  return {it->second, err};
}

std::pair<bool, base::Duration> Store::Allow(std::string_view token) {
  base::MutexLock lock(mu_);
  // Monotonic, so setting the system clock can't stretch or skip a wait.
  const ratelimit::TimePoint t = base::ClockOr(clock).Mono();
  auto it = taps_.find(token);
  if (it == taps_.end()) {
    it = taps_.emplace(std::string(token), std::make_shared<ratelimit::Limiter>(kTapsPerSec, kTapsHeld)).first;
  }
  // A maximum wait of zero means the tap is taken only if one is available now; nothing is booked
  // for later.
  if (it->second->ReserveAt(t, base::Duration::zero()).ok) return {true, base::Duration::zero()};
  // With 0.25 of a tap left, 0.75 is missing, and at one a second the wait is 0.75 s.
  const double missing = 1 - it->second->TokensAt(t);
  return {false, std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(missing / kTapsPerSec))};
}

base::Error Store::Notify(std::string_view for_name, std::string_view kind, std::string_view text,
                          std::string_view from, std::string_view link) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  // One above the highest number in use: 3 and 7 give 8, and an empty list gives 1. Appending
  // keeps the list oldest first, which Recent and Notices rely on when they walk it from the back.
  int64_t id = 0;
  for (const Notice& n : data_.Notices) id = std::max(id, n.ID);
  data_.Notices.push_back(Notice{.ID = id + 1,
                                 .For = std::string(for_name),
                                 .Kind = std::string(kind),
                                 .Text = std::string(text),
                                 .From = std::string(from),
                                 .At = now(),
                                 .Link = std::string(link)});
  return write();
}

std::vector<Notice> Store::Recent(size_t max) {
  base::MutexLock lock(mu_);
  if (load()) return {};
  const base::Time t = now();
  const base::Time since = t.Add(-kNoticeWindow);
  std::vector<Notice> out;
  for (auto it = data_.Notices.rbegin(); it != data_.Notices.rend() && out.size() < max; ++it) {
    // Exactly 12 hours old is already too old. It skips instead of stopping, so a notice out of
    // time order doesn't hide others.
    if (!it->At.After(since)) continue;
    if (!it->Link.empty()) {
      auto l = data_.Links.find(it->Link);
      if (l == data_.Links.end() || !l->second.Valid(t)) continue;
    }
    out.push_back(*it);
    // The token is what Lookup accepts, so it must not travel with the notice. Only the copy is
    // cleared; the stored one is needed for the validity check next time.
    out.back().Link.clear();
  }
  return out;
}

std::vector<Notice> Store::Notices(std::string_view for_name) {
  base::MutexLock lock(mu_);
  if (load()) return {};
  const base::Time since = now().Add(-kNoticeWindow);
  std::vector<Notice> out;
  for (auto it = data_.Notices.rbegin(); it != data_.Notices.rend() && out.size() < kNoticesShown; ++it) {
    // Goes by person and age only: unlike in Recent, a notice stays here after its link has ended.
    if (!it->Dismissed && it->At.After(since) && base::EqualFoldUnicode(it->For, for_name)) {
      out.push_back(*it);
      out.back().Link.clear();
    }
  }
  return out;
}

base::Error Store::Dismiss(std::string_view for_name, int64_t id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  for (Notice& n : data_.Notices) {
    // Both must match, so an id belonging to someone else answers ErrNoNotice. Dismissing the same
    // notice twice succeeds and saves again.
    if (n.ID == id && base::EqualFoldUnicode(n.For, for_name)) {
      n.Dismissed = true;
      return write();
    }
  }
  return ErrNoNotice;
}

std::string TakeBackNotSaved(const base::Error& err, const Link& l, TakenBackBy by) {
  const bool full = base::IsDiskFull(err);
  std::string out;
  if (by == TakenBackBy::kEngineer) {
    out = full ? "The disk is full, so the take back isn't saved yet: free some space and it's saved with the next "
                 "change."
               : "The take back isn't saved yet, as handoffs.json in the data folder can't be written: check that "
                 "folder's disk and permissions, and it's saved with the next change that can be.";
  } else {
    out = full ? "The link is taken back, but the disk is full, so that isn't saved yet: free some space and it's "
                 "saved with the next change."
               : "The link is taken back, but handoffs.json in the data folder can't be written, so that isn't saved "
                 "yet: check that folder's disk and permissions, and it's saved with the next change that can be.";
  }
  out += " Until then, restarting Tovanel opens the link again";
  // "3:04 PM" is a layout, not a time: a link ending at 02:00 local time reads "until 2:00 AM".
  // With no end the sentence simply stops after "again".
  if (!l.Expires.IsZero()) out += " until " + l.Expires.Local().Format("3:04 PM");
  return out + ".";
}

}  // namespace tovanel::handoff
