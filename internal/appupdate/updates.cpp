/*
 * Reads a small version feed, compares it with the running app and turns the outcome into an alert
 * with up to two links. Check runs Look on a worker and posts Show back to the loop; Look chains
 * the address, the fetch, the parse and Judge. A failed read reaches Judge as an empty feed, so
 * its cause does not show in the alert. Links go through Link while the Finding is built, and Show
 * opens them without testing them again.
 */
#include "internal/appupdate/updates.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <utility>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/settings.h"
#include "internal/appcore/updateversion.h"
#include "internal/appcore/versions.h"
#include "internal/appcore/workers.h"
#include "internal/appupdate/checks.h"
#include "internal/base/files.h"
#include "internal/proxyenv/curl.h"
#include "internal/updates/client.h"
#include "internal/updates/manager.h"

namespace tovanel::appupdate {

namespace {

static_assert(appcore::kCloudBaseURL == updates::kCloudBase, "the app and the engine read one service's feeds");

constexpr auto kFeedWait = std::chrono::seconds(10);

// The feed's folder for this platform, as the engine's feed client names it.
constexpr std::string_view feedPlatform() {
#if defined(__APPLE__)
  return "mac";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// VERSION_ID of an os-release file, unquoted; "" when it has none.
std::string releaseVersionOf(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(at, end - at));
    at = end + 1;
    // The match is on the start of the trimmed line, so a line commented out with # is passed
    // over.
    if (!base::HasPrefix(line, "VERSION_ID=")) continue;
    std::string_view v = line.substr(11);
    // The size test keeps a lone quote from counting as both ends, which would make size() - 2
    // wrap around.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
  }
  return "";
}

}  // namespace

std::string Updates::Current(const appcore::InfoDictionary& info) {
  auto it = info.find("CFBundleShortVersionString");
  return it == info.end() ? "0" : it->second;
}

std::string Updates::Current() { return Current(appcore::Build::MainInfo()); }

// Each part is read as a number, so leading zeros go: "24.04" gives 24.4.0. "6.1.0-18-amd64" gives
// 6.1.0, as three parts end the loop.
std::optional<std::string> Updates::SystemFrom(std::string_view version) {
  int64_t parts[3] = {0, 0, 0};
  size_t n = 0, at = 0;
  while (n < 3 && at < version.size()) {
    size_t end = at;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    auto v = base::ParseInt(version.substr(at, end - at));
    // A part without digits ends the reading but keeps what came before: "13.x" gives 13.0.0.
    if (end == at || !v) break;
    parts[n++] = *v;
    if (end >= version.size() || version[end] != '.') break;
    at = end + 1;
  }
  if (n == 0) return std::nullopt;
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string Updates::System() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = base::ReadFile(path, 64 << 10);
    if (!text) continue;
    if (auto v = SystemFrom(releaseVersionOf(*text))) return *v;
    // The first file that can be read decides. If it names no usable version, the kernel's release
    // is next, not the other file.
    break;
  }
  struct utsname u {};
  if (::uname(&u) == 0) {
    if (auto v = SystemFrom(u.release)) return *v;
  }
  return "0.0.0";
}

std::optional<std::string> Updates::Link(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto l = ParseLink(*text);
  if (!l || l->scheme != "https") return std::nullopt;
  return std::string(*text);
}

std::string Updates::FeedFor(std::string_view setting) {
  if (!setting.empty()) return std::string(setting);
  return std::string(appcore::kCloudBaseURL) + std::string(feedPlatform()) + "/latest.json";
}

const std::string& Updates::Feed() {
  // The language runs this initialiser once even when several threads arrive together, and the
  // returned reference stays valid until the program exits.
  static const std::string address = [] {
    const char* set = std::getenv("TOVANEL_UPDATE_FEED");
    // A string_view must not be built from a null pointer, so an unset variable becomes "", which
    // FeedFor answers with the default.
    return FeedFor(set != nullptr ? set : "");
  }();
  return address;
}

base::Result<FeedAnswer> Updates::Fetch(std::stop_token stop, const std::string& url, base::Duration limit,
                                        const proxyenv::Proxies* proxies) {
  proxyenv::GlobalInit();
  proxyenv::Handles hs(stop);
  if (!hs.Made()) return std::unexpected(base::NewError("update feed: cannot make a request"));
  proxyenv::Body got;
  got.Limit = updates::kFeedLimit;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  proxyenv::Request r;
  // The request borrows url, errbuf and got by pointer; they must stay in place until Perform
  // returns.
  r.URL = url.c_str();
  r.ErrorText = errbuf;
  r.Limit = limit;
  r.Into = &got;
  proxyenv::Prepare(hs.Easy, r);
  // The feed may have moved, as any web address may: the request carries
  // nothing to leak, so it follows, but only to https.
  curl_easy_setopt(hs.Easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(hs.Easy, CURLOPT_MAXREDIRS, 10L);
  // This governs redirects, not the first address: a plain http feed can be read, but cannot send
  // the request on to another http address.
  curl_easy_setopt(hs.Easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (auto err = proxyenv::Apply(hs.Easy, proxies, url)) return std::unexpected(err);
  CURLcode rc = proxyenv::Perform(hs.Multi, hs.Easy, stop);
  // Tested before rc, so an overlong body gets its own message even if cutting it also failed the
  // transfer.
  if (got.Cut) return std::unexpected(base::NewError("update feed: the answer is too long"));
  if (rc != CURLE_OK) {
    if (auto err = proxyenv::CurlError(hs.Easy, rc)) return std::unexpected(err);
    return std::unexpected(base::Errorf("update feed: {}", errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  FeedAnswer a;
  curl_easy_getinfo(hs.Easy, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(got.Text);
  return a;
}

Finding Updates::Judge(const std::optional<UpdateFeed>& feed, const Facts& facts) {
  Finding f;
  if (!feed) {
    f.alert = {"Couldn't check for updates", std::string(appcore::kCloudName) + " didn't answer. Try again later.",
               {"OK"}};
    return f;
  }
  auto download = Link(feed->url);
  // A newer version without a usable https link counts as up to date, since there is nothing to
  // offer: 1.5.0 with an http link, against 1.4.0, ends here.
  if (appcore::UpdateVersion::Compare(feed->version, facts.current) != 1 || !download) {
    f.kind = Finding::Kind::kUpToDate;
    f.alert = {"Tovanel is up to date", "You have " + facts.current + ".", {"OK"}};
    return f;
  }
  // Only a strictly greater minimum stops the offer: 14.0 against 13.2.0 does, 13.2 does not.
  if (!feed->minimumMacOS.empty() && appcore::UpdateVersion::Compare(feed->minimumMacOS, facts.system) == 1) {
    f.kind = Finding::Kind::kNeedsNewerSystem;
    f.alert = {"Tovanel " + feed->version + " needs a newer macOS",
               "It needs macOS " + feed->minimumMacOS + " or later; this Mac has " + facts.system + ". Version " +
                   facts.current + " keeps working.",
               {"OK"}};
    return f;
  }
  f.kind = Finding::Kind::kOffer;
  f.download = *download;
  // A notesUrl that is present wins even when Link refuses it; releaseNotes is then not tried and
  // the offer has no notes.
  f.notes = Link(!feed->notesUrl.empty() ? feed->notesUrl : feed->releaseNotes).value_or("");
  std::string text = "You have " + facts.current + ".";
  if (std::string news = feed->WhatsNew(); !news.empty()) text += "\n\n" + news;
  text += "\n\nDownload it, quit Tovanel, and drag the new one into Applications. Your settings and " +
          facts.bandFiles + " are kept.";
  f.alert = {"Tovanel " + feed->version + " is ready", std::move(text), {"Download", "Not now"}};
  // The order of buttons is a contract with Show, which takes 0 as the download and 2 as the
  // notes.
  if (!f.notes.empty()) f.alert.buttons.push_back("What's New");
  return f;
}

Finding Updates::Look(std::stop_token stop) const {
  const std::string& url = feed.empty() ? Feed() : feed;
  std::optional<UpdateFeed> got;
  // An address that is no link is a feed that cannot be fetched.
  if (ParseLink(url)) {
    auto answer = fetch ? fetch(stop, url, kFeedWait) : Fetch(stop, url, kFeedWait, proxies.get());
    // An error, a status other than 200 and a body that Parse turns down all leave got empty.
    if (answer && answer->status == 200) got = UpdateFeed::Parse(answer->body);
  }
  if (facts) return Judge(got, facts());
  return Judge(got, Facts{Current(), System(), words ? words->BandFiles() : appcore::EngineWords().BandFiles()});
}

void Updates::Show(const Finding& f, bool interactive) const {
  if (!interactive && f.kind != Finding::Kind::kOffer) return;
  int chosen = desk.alert ? desk.alert(f.alert) : -1;
  if (f.kind != Finding::Kind::kOffer || !desk.open) return;
  if (chosen == 0) desk.open(f.download);
  if (chosen == 2 && !f.notes.empty()) desk.open(f.notes);
}

void Updates::Check(bool interactive, std::function<void()> done) const {
  if (loop == nullptr || workers == nullptr) {
    // Nowhere to wait apart: the caller waits.
    Show(Look({}), interactive);
    if (done) done();
    return;
  }
  // The job works on a copy, so the caller's Updates may go before it runs. The loop and workers
  // are plain pointers and must outlast it.
  Updates self = *this;
  workers->Run([self = std::move(self), interactive, done = std::move(done)](std::stop_token worker) {
    // Either end stops the read: the workers' or the app's quit.
    std::stop_source either;
    // A callback built on a token that is already stopped runs at once, so a stop that came before
    // the job started still reaches the read.
    std::stop_callback byWorker(worker, [&either] { either.request_stop(); });
    std::stop_callback byQuit(self.stop, [&either] { either.request_stop(); });
    Finding f = self.Look(either.get_token());
    // The app is going: nobody is left to tell.
    if (either.stop_requested()) return;
    self.loop->Post([self, f = std::move(f), interactive, done] {
      self.Show(f, interactive);
      if (done) done();
    });
  });
}

}  // namespace tovanel::appupdate
