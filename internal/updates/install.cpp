// What comes before an install (is one known, possible, allowed, blocked),
// the update page's view, and the hand-over to the macOS app or the Linux
// helper.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/semver/semver.h"
#include "internal/updates/client.h"
#include "internal/updates/manager.h"

namespace tovanel::updates {

namespace {

// Decides whether the newest known release can go in now, and turns a yes into a pending install
// record that the platform's installer acts on. View, InstallNow, MacPoll and MacResult take mu_
// and call Load before they touch st_; Decide, CanInstall, Retry, ShowDayBlocks and Start take no
// lock themselves and work on that loaded state. Start checks and verifies the release, then in
// deb mode writes a request to the helper, while in mac-app mode it leaves the pending record for
// the app's next MacPoll. MacResult moves that record on with what the app reports.
constexpr base::Duration kAppAlive = std::chrono::seconds(180);
// How far ahead a planned span makes an alpha wait; Spans has to look at least this far ahead for
// ShowDayBlocks to see it.
constexpr base::Duration kShowDay = std::chrono::hours(24);

// Whether a package entry can be installed at all.
bool Usable(const Asset& a) { return !a.URL.empty() && a.SHA256.size() == 64; }

using base::Computed, base::Field, base::kOmitEmpty;

// These strings are the JSON keys the page reads, so renaming one changes the page's data, not
// just this table. The last check goes through a function so that it is written in UTC.
constexpr auto kViewFields = base::Fields(
    Field("current", &View::Current, ""), Field("latest", &View::Latest, kOmitEmpty, ""),
    Field("available", &View::Available, ""), Field("summary", &View::Summary, kOmitEmpty, ""),
    Field("notes", &View::Notes, ""), Field("notes_url", &View::NotesURL, kOmitEmpty, ""),
    Field("download", &View::Download, kOmitEmpty, ""), Field("published", &View::Published, kOmitEmpty, ""),
    Field("platform", &View::Platform, ""), Field("mode", &View::Mode, ""), Field("can_install", &View::CanInstall, ""),
    Field("why_not", &View::WhyNot, kOmitEmpty, ""), Field("prefs", &View::Prefs, ""),
    Computed<View>(
        "last_check", [](const View& v) { return v.LastCheck.UTC(); }, kOmitEmpty, ""),
    Field("last_error", &View::LastError, kOmitEmpty, ""), Field("decision", &View::Decision, ""),
    Field("install", &View::Install, kOmitEmpty, ""), Field("log", &View::Log, ""), Field("drops", &View::Drops, ""),
    Field("window", &View::Window, ""), Field("minimum_macos", &View::MinimumMacOS, kOmitEmpty, ""),
    Field("check_every_hours", &View::CheckEveryHours, ""), Field("channel", &View::Channel, ""),
    Field("alpha", &View::Alpha, kOmitEmpty, ""), Field("alpha_built", &View::AlphaBuilt, kOmitEmpty, ""),
    Field("prerelease", &View::Prerelease, kOmitEmpty, ""), Field("can_roll_back", &View::CanRollBack, kOmitEmpty, ""));

// The order's keys are in a different style from the view's, and the app reads them as spelled
// here.
constexpr auto kMacOrderFields = base::Fields(
    Field("version", &MacOrder::Version, ""), Field("url", &MacOrder::URL, ""), Field("sha256", &MacOrder::SHA256, ""),
    Field("size", &MacOrder::Size, kOmitEmpty, ""), Field("minimumMacOS", &MacOrder::MinimumMacOS, kOmitEmpty, ""),
    Field("signature", &MacOrder::Signature, kOmitEmpty, ""), Field("keyId", &MacOrder::KeyID, kOmitEmpty, ""));

}  // namespace

void to_json(base::Json& j, const View& v) { base::ToJSONWith(j, v, kViewFields); }
// Both overloads sit outside the unnamed namespace, beside their types, because the JSON library
// finds them by argument-dependent lookup.
void to_json(base::Json& j, const MacOrder& v) { base::ToJSONWith(j, v, kMacOrderFields); }

std::vector<std::string> Drops(std::string_view mode) {
  std::vector<std::string> out = {
      "GO, cues and fades pause for about a minute, and so does the Stream Deck.",
      "Phones and tablets lose Tovanel for about a minute, then reconnect by themselves.",
      "WING Edit and other apps lose the console for a moment, then reconnect.",
      "The WING itself keeps mixing: no sound stops."};
  if (mode == "mac-app") out.emplace_back("Tovanel for Mac quits and opens again by itself.");
  return out;
}

// ---- Install conditions ----

bool Manager::Available() const { return st_.Latest && semver::Compare(st_.Latest->Version, Current) > 0; }

// Answers whether this computer has a way to install, not whether there is anything newer. The
// text with a no goes to the page as why_not and comes back from Start as its error, so it must
// read as advice to the user.
std::pair<bool, std::string> Manager::CanInstall() const {
  if (Mode == "deb") {
    const Asset* entry = nullptr;
    if (st_.Latest) {
      // Packages are keyed by kind and architecture: for arm64 the key is "deb-arm64". Start looks
      // up the same key with at(), relying on this check, so the two must stay alike.
      auto it = st_.Latest->Packages.find("deb-" + ArchOrDefault());
      if (it != st_.Latest->Packages.end()) entry = &it->second;
    }
    if (entry == nullptr || !Usable(*entry)) {
      return {false, "There's no package for this computer in this update: download it from " +
                         std::string(kCloudName) + "."};
    }
    if (auto err = Deb.Ready()) return {false, err.Message()};
    return {true, ""};
  }
  if (Mode == "mac-app") {
    // MacPoll sets the time the app was last seen. Zero means it hasn't polled since start; a poll
    // exactly 180 seconds old still counts, one 181 seconds old doesn't.
    if (app_seen_.IsZero() || Now().Sub(app_seen_) > kAppAlive) {
      return {false,
              "Tovanel for Mac isn't running, so it can't install the update. Open it, or download the new version."};
    }
    // With no release known yet this is passed over and the answer is yes; Start refuses that case
    // on its own.
    if (st_.Latest && !Usable(st_.Latest->Main())) {
      return {false, "This update has to be downloaded and installed by hand."};
    }
    return {true, ""};
  }
  // An empty platform counts as a Mac, as it does in View.
  if (Platform.empty() || Platform == "mac") {
    return {false, "Download the new version: this Tovanel wasn't started by Tovanel for Mac."};
  }
  if (Platform == "windows") {
    return {false, "Download the new version and run it: Windows installs update by hand for now."};
  }
  return {false, "Download the new version from " + std::string(kCloudName) + ": this install updates by hand."};
}

// Whether an automatic install may try the latest release. InstallNow doesn't ask this, so a
// person can still install a version that is held back here.
bool Manager::Retry() const {
  // Everything up to and including SkipThrough is passed over: with 1.4.0 skipped, 1.4.0 gives no
  // and 1.4.1 goes on to the next test.
  if (st_.Latest && !st_.SkipThrough.empty() && semver::Compare(st_.Latest->Version, st_.SkipThrough) <= 0) {
    return false;
  }
  // One automatic try for each version: a record of the same version that ended as failed or
  // rolled_back gives no, so the loop doesn't repeat it. A newer release has no record yet and
  // gets its own try.
  if (!st_.Install || !st_.Latest || st_.Install->Version != st_.Latest->Version) return true;
  return st_.Install->State == "installed";
}

// Applies to alphas only, and gives one block at most, from the first span that matches.
std::vector<Block> Manager::ShowDayBlocks(base::Time at) const {
  if (!st_.Latest || !IsAlpha(st_.Latest->Version) || !Spans) return {};
  for (const auto& s : Spans(at)) {
    // Skips instead of stopping, since the spans needn't come sorted by start. At 10:00 on
    // Saturday, a span starting at 09:00 on Sunday (23 hours) blocks and one at 11:00 (25 hours)
    // doesn't.
    if (s.Start.After(at.Add(kShowDay))) continue;
    // A span that began earlier but hasn't ended still blocks; one that ends exactly now is over.
    if (!s.To.After(at)) continue;
    return {Block{"show_day", "A service or show is planned within a day: this alpha waits for you to install it",
                  s.Start}};
  }
  return {};
}

Decision Manager::Decide() const {
  base::Time now = Now();
  if (Installing()) return Decision{kActionWait, {}, {}};
  auto [possible, why] = CanInstall();
  std::vector<Block> blocks = Blocks ? Blocks(now) : std::vector<Block>{};
  std::vector<Span> spans = Spans ? Spans(now) : std::vector<Span>{};
  // A window of 0 to 0 means none was set. View has the same fallback, so the page shows the
  // window used here.
  updates::Window w = (Window.From == 0 && Window.To == 0) ? kDefaultWindow : Window;
  Decision d = updates::Decide(now, st_.Prefs, Available(), possible, Retry(), blocks, spans, w);
  auto day = ShowDayBlocks(now);
  // Only an install, now or later, is turned into a notice. Wait has to be included, or the alpha
  // would go in by itself once the quiet moment came. Other decisions stay as they are, without
  // the extra block.
  if (!day.empty() && (d.Action == kActionInstall || d.Action == kActionWait)) {
    d.Blocks.insert(d.Blocks.end(), day.begin(), day.end());
    d.Action = kActionNotify;
  }
  return d;
}

updates::View Manager::View(std::string_view edition) {
  base::MutexLock lock(mu_);
  Load();
  // Runs before the decision and the copy of the install record, so both are made from the state
  // it leaves.
  ReadHelper();
  auto [possible, why] = CanInstall();
  bool available = Available();
  updates::View v;
  v.Decision = Decide();
  v.Current = !Current.empty() && semver::Parse(Current) ? Full(Current) : Current;
  v.Available = available;
  if (st_.Latest) {
    const Feed& f = *st_.Latest;
    v.Latest = f.Version;
    v.Summary = f.Notes;
    v.NotesURL = f.NotesURL;
    v.Download = f.ReleaseNotes.empty() ? std::string(kDownloadPage) : f.ReleaseNotes;
    v.Published = f.Published;
    v.MinimumMacOS = f.MinimumMacOS;
  }
  v.Platform = Platform.empty() ? "mac" : Platform;
  v.Mode = Mode;
  v.CanInstall = possible;
  v.WhyNot = why;
  v.Prefs = st_.Prefs;
  v.LastCheck = st_.LastCheck;
  v.LastError = st_.LastError;
  v.Install = st_.Install;
  if (available) {
    std::string ed = edition.empty() ? "standard" : std::string(edition);
    v.Notes = st_.Notes;
    // Items for this edition move to the front; within both groups the release's own order stays.
    std::stable_partition(v.Notes.begin(), v.Notes.end(), [&](const Item& it) { return it.For(ed); });
  }
  // Newest first, 20 lines at most. A run of entries with the same text shows once, with its
  // newest time, and doesn't use up the count.
  for (auto it = st_.Log.rbegin(); it != st_.Log.rend() && v.Log.size() < 20; ++it) {
    if (!v.Log.empty() && v.Log.back().Text == it->Text) continue;
    v.Log.push_back(*it);
  }
  v.Drops = Drops(Mode);
  updates::Window w = (Window.From == 0 && Window.To == 0) ? kDefaultWindow : Window;
  // The window is held in minutes after midnight: 150 shows as 2:30.
  v.Window = fmt::format("{}:{:02d} to {}:{:02d} AM", w.From / 60, w.From % 60, w.To / 60, w.To % 60);
  v.Channel = st_.Channel.empty() ? "stable" : st_.Channel;
  v.Alpha = IsAlpha(Current);
  if (base::Time built = AlphaBuilt(Current); !built.IsZero()) v.AlphaBuilt = built.UTC().Format("2006-01-02");
  v.Prerelease = Full(Current).find('-') != std::string::npos;
  v.CanRollBack = CanRollBack();
  return v;
}

// ---- Installs ----

base::Error Manager::InstallNow(bool confirm, bool allow_downgrade) {
  base::MutexLock lock(mu_);
  Load();
  base::Time now = Now();
  // Without a confirmation anything in the way is returned for the user to decide on. The list can
  // be empty, when the only reason is that CutsOff says yes.
  if (!confirm) {
    std::vector<Block> blocks = Blocks ? Blocks(now) : std::vector<Block>{};
    if (Spans) {
      auto soon = SoonBlocks(now, Spans(now));
      blocks.insert(blocks.end(), soon.begin(), soon.end());
    }
    auto day = ShowDayBlocks(now);
    blocks.insert(blocks.end(), day.begin(), day.end());
    if (!blocks.empty() || (CutsOff && CutsOff())) return base::MakeError(ErrConfirm{std::move(blocks)});
  }
  return Start(true, allow_downgrade);
}

// Needs mu_ held and the state loaded. No install record is written until every check has passed.
base::Error Manager::Start(bool manual, bool allow_downgrade) {
  if (Installing()) return base::NewError("an update is already installing");
  if (!st_.Latest) return base::NewError("there's no newer version to install");
  const Feed feed = *st_.Latest;
  // With 1.5.0 running, 1.4.2 passes only when a downgrade is allowed; 1.5.0 itself is refused
  // either way.
  if (semver::Compare(feed.Version, Current) <= 0) {
    bool older = semver::Compare(Current, feed.Version) > 0;
    if (!(allow_downgrade && older)) {
      if (older) return base::NewError("that's an older version: it's only installed when asked for");
      return base::NewError("there's no newer version to install");
    }
  }
  if (auto [possible, why] = CanInstall(); !possible) return base::NewError(why);
  Asset download = feed.Main();
  if (Mode == "deb") download = feed.Packages.at("deb-" + ArchOrDefault());  // CanInstall saw it
  // The signature is checked before anything is handed over. A failure is logged and saved, but
  // the earlier install record stays.
  if (auto err = ClientFor()->VerifyAsset(feed.Version, download)) {
    Note("failed", "Didn't install " + feed.Version + ": it isn't signed by Tovanel", {{"version", feed.Version}});
    Save();
    return err;
  }
  base::Time now = Now().UTC();
  updates::Install rec;
  rec.Version = feed.Version;
  rec.From = updates::Clean(Current);
  rec.State = "pending";
  rec.Manual = manual;
  rec.Started = now;
  rec.Updated = now;
  const char* how = manual ? "chosen with Update now" : "automatically, in a quiet moment";
  if (Mode == "deb") {
    DebRequest req;
    req.Version = feed.Version;
    req.SHA256 = download.SHA256;
    req.AllowDowngrade = allow_downgrade;
    req.Requested = now;
    req.Token = tok_.Get(now);
    // Asked before the record is stored: if the request fails, no pending install is left behind
    // to block the next try.
    if (auto err = Deb.Request(req)) return base::WrapMessage("couldn't ask the installer: " + err.Message(), err);
    rec.Message = "Downloading and checking the update…";
  } else if (Mode == "mac-app") {
    rec.Message = "Waiting for Tovanel for Mac to download it…";
  }
  // In mac-app mode this record is the whole hand-over: MacPoll gives out the order while its
  // state is pending.
  st_.Install = rec;
  Note("install", "Installing " + feed.Version + " (" + how + ")", {{"version", feed.Version}, {"manual", manual}});
  Save();
  return {};
}

std::optional<MacOrder> Manager::MacPoll() {
  base::MutexLock lock(mu_);
  Load();
  // The first poll since start: the loop decides again at once, now that
  // the app is known to run. Kick never blocks, so no thread is needed.
  if (app_seen_.IsZero()) Kick();
  // Set before the checks below, so a poll that gets no order still shows the app is running.
  app_seen_ = Now();
  // A rollback takes its package from the release kept to go back to, not from the latest.
  const std::optional<Feed>& feed = st_.Install && st_.Install->Rollback ? st_.Back : st_.Latest;
  // The versions must match: if 1.5.1 becomes the latest while 1.5.0 is pending, no order goes
  // out, rather than one for a version nobody started. The same order is repeated on each poll
  // until MacResult changes the state.
  if (Mode != "mac-app" || !st_.Install || st_.Install->State != "pending" || !feed ||
      st_.Install->Version != feed->Version) {
    return std::nullopt;
  }
  return MacOrder{feed->Version, feed->URL,      feed->SHA256, feed->Size, feed->MinimumMacOS,
                  feed->Signature, feed->KeyID};
}

base::Error Manager::MacResult(std::string_view version, std::string_view state, std::string_view message) {
  base::MutexLock lock(mu_);
  Load();
  base::Time now = Now().UTC();
  const bool known = state == "failed" || state == "installing" || state == "rolled_back";
  // A failure or a rollback is taken even when no record matches, and a new record is made for it,
  // replacing any other. Progress on an install that isn't the current one is refused.
  if (!st_.Install || st_.Install->Version != version) {
    if (state != "rolled_back" && state != "failed") {
      return base::NewError("that update isn't the one being installed");
    }
    updates::Install rec;
    rec.Version = std::string(version);
    rec.From = updates::Clean(Current);
    rec.Started = now;
    st_.Install = rec;
  }
  // Checked before the record is changed, so an unknown state leaves it as it was.
  if (!known) return base::Errorf("unknown state {}", base::Quote(state));
  auto& rec = *st_.Install;
  rec.State = std::string(state);
  rec.Message = std::string(message);
  rec.Updated = now;
  std::string v(version);
  // Only the two endings that went wrong are logged here; "installing" just updates the record.
  if (state == "failed") {
    Note("failed", "Didn't install " + v + ": " + std::string(message), {{"version", v}});
  } else if (state == "rolled_back") {
    Note("rolled_back", "Went back to " + updates::Clean(Current) + ": " + std::string(message), {{"version", v}});
  }
  Save();
  return {};
}

}  // namespace tovanel::updates
