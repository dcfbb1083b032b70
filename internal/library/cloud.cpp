/*
 * Keeps the local registry's catalogue in step with the cloud service and sends submissions to it.
 * NewCloud starts from the cache file when that is usable, and Run then calls Sync in a loop. Sync
 * and TakeCache both hand the entries to Local first and record version, count and time under mu_
 * afterwards. Submit stores locally before it uploads, so a failed upload only changes the status.
 * Do carries out the requests of both directions and reports a transport error apart from whether
 * an answer had begun.
 */
#include "internal/library/cloud.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/stat.h>


#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/config/config.h"
#include "internal/proxyenv/curl.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::library {

namespace {

// The catalogue as the service sends it and the cache keeps it.
struct CloudLibrary {
  std::string Version;
  std::vector<Entry> Entries;
};

// An empty entry list decodes without error; the callers decide what it means. Sync reports it,
// TakeCache ignores it.
base::Result<CloudLibrary> DecodeLibrary(std::string_view body) {
  CloudLibrary lib;
  base::Error err = base::DecodeJSONWith(body, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError("the catalogue is not an object");
    base::ReadField(j, "version", lib.Version);
    base::ReadField(j, "entries", lib.Entries);
  });
  if (err) return std::unexpected(err);
  return lib;
}

// ---- One request ----

struct HTTPReply {
  long Status = 0;
  std::string StatusLine;  // "503 Service Unavailable"
  std::string Body;
};

struct Transfer {
  HTTPReply Reply;
};

// libcurl calls this once for each header line, with text that has no terminating zero, so the
// length comes from size * n.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (base::HasPrefix(line, "HTTP/")) {
    // A new answer (after 100 Continue): start afresh.
    t->Reply = HTTPReply{};
    size_t sp = line.find(' ');
    // "HTTP/1.1 503 Service Unavailable" leaves "503 Service Unavailable" here, from which the
    // code 503 is read. A line without a number gives status 0, which Do takes as no answer.
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : base::TrimSpace(line.substr(sp));
    auto code = base::ParseInt(rest.substr(0, rest.find(' ')));
    t->Reply.Status = code ? static_cast<long>(*code) : 0;
    t->Reply.StatusLine = std::string(rest);
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

// Sync and Upload fill this by position, so a new or moved field has to be matched in both.
struct Call {
  std::string Method;  // GET or POST
  std::string URL;
  std::string Token;  // "" = no Authorization
  std::string Body;   // POST only, JSON
  size_t Limit = 0;
  base::Duration Timeout{};
  const proxyenv::Proxies* Proxies = nullptr;  // none: the environment's choice
};

// What became of a request.
struct Outcome {
  HTTPReply Reply;
  bool Cut = false;
  // Set when the transfer failed; Answered tells whether a status line had
  // come before it did.
  base::Error Err;
  bool Answered = false;
};

Outcome Do(const std::stop_token& stop, const Call& c) {
  Outcome out;
  proxyenv::Handles hs(stop);
  if (!hs.Made()) {
    out.Err = base::NewError("cannot make an HTTP client");
    return out;
  }
  Transfer t;
  proxyenv::Body got{.Limit = c.Limit};
  // libcurl writes here during the transfer. It is emptied first so that the error path can tell
  // whether a detailed text came.
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  CURL* h = hs.Easy;
  const bool post = c.Method == "POST";
  if (post) hs.Add("Content-Type: application/json");
  if (!c.Token.empty()) hs.Add("Authorization: Bearer " + c.Token);
  // No "Expect: 100-continue" wait on bigger bodies.
  hs.Add("Expect:");
  proxyenv::Prepare(h, {.URL = c.URL.c_str(), .Headers = hs.Headers, .ErrorText = errbuf, .Post = post, .Body = c.Body,
                        .Limit = c.Timeout, .Into = &got});
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Nothing has been sent at this point, so Answered stays false and the callers treat it as a
  // request that got no answer.
  if (base::Error err = proxyenv::Apply(h, c.Proxies, c.URL)) {
    out.Err = err;
    return out;
  }
  CURLcode rc = proxyenv::Perform(hs.Multi, h, stop);
  // Taken over even when the transfer failed, so a caller can still report a status that came
  // before the break.
  out.Reply = std::move(t.Reply);
  out.Reply.Body = std::move(got.Text);
  out.Cut = got.Cut;
  out.Answered = out.Reply.Status != 0;
  if (got.Done(rc)) return out;
  // Errors end up in logs and receipts: the address without any login.
  auto parsed = proxyenv::ParseURL(c.URL);
  const std::string shown = base::Quote(parsed ? parsed->String() : std::string("the library"));
  // Checked first, because a stop also ends the transfer with an error and would otherwise be
  // reported as a network fault.
  if (stop.stop_requested()) {
    out.Err = base::WrapMessage(fmt::format("{} {}: stopped", c.Method, shown), base::ErrStopped);
  } else if (base::Error perr = proxyenv::CurlError(h, rc); perr && proxyenv::NeedsLogin(perr)) {
    out.Err = base::WrapMessage(fmt::format("{} {}: {}", c.Method, shown, perr.Message()), perr);
  } else {
    // The buffer's text is usually more precise than the general one for the code, which serves
    // only when the buffer is empty.
    out.Err = base::Errorf("{} {}: {}", c.Method, shown, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  return out;
}

// The request's address, checked before anything is sent.
base::Result<proxyenv::URL> Target(const std::string& url) {
  auto u = proxyenv::ParseURL(url);
  if (!u) return std::unexpected(u.error());
  if (u->Scheme != "http" && u->Scheme != "https") {
    return std::unexpected(base::Errorf("unsupported protocol scheme {}", base::Quote(u->Scheme)));
  }
  return u;
}

std::string KeptHere(std::string_view why) {
  return fmt::format("kept here: couldn't send it to {} ({})", config::kCloudWebDomain, why);
}

}  // namespace

// The address is stored as given. NewCloud strips trailing slashes; another caller has to do so
// itself, as the routes are appended with a leading "/".
Cloud::Cloud(std::string base, std::string key, std::string cache, std::shared_ptr<Mock> local)
    : Base(std::move(base)), Key(std::move(key)), Cache(std::move(cache)), Local(std::move(local)) {}

std::string Cloud::KeyWithheld() const {
  auto u = proxyenv::ParseURL(Base);
  // An address that doesn't parse gives no reason here; Upload has already refused it through
  // Target.
  if (!u || u->Scheme == "https" || base::IsLoopbackHost(u->Host)) return {};
  return "cloud.key goes only over https or to this machine";
}

void Cloud::TakeCache(std::string_view body, std::optional<base::Time> modified) {
  auto lib = DecodeLibrary(body);
  if (!lib || lib->Entries.empty()) return;
  // Counted before the move below empties the list.
  const int count = static_cast<int>(lib->Entries.size());
  Local->SetCatalog(std::move(lib->Entries));
  base::MutexLock lock(mu_);
  version_ = lib->Version;
  count_ = count;
  // Without a file time the entries are used, but Source goes on saying that no sync has happened.
  if (modified) {
    synced_ = *modified;
    ever_synced_ = true;
  }
}

base::Error Cloud::Sync(std::stop_token stop) {
  const std::string url = Base + "/api/library/all";
  if (auto t = Target(url); !t) return t.error();
  Outcome got = Do(stop, Call{"GET", url, "", "", MaxBody, Timeout, Proxies.get()});
  if (got.Err && !got.Answered) return base::WrapMessage("couldn't reach the library: " + got.Err.Message(), got.Err);
  // The status comes before the read error, so a 503 whose body broke off is reported as a 503.
  if (got.Reply.Status != 200) return base::Errorf("the library answered {}", got.Reply.StatusLine);
  if (got.Err) return got.Err;
  auto lib = DecodeLibrary(got.Reply.Body);
  if (!lib) return base::WrapMessage("the library sent something unreadable: " + lib.error().Message(), lib.error());
  if (lib->Entries.empty()) return base::NewError("the library came back empty: keeping the one here");
  const int count = static_cast<int>(lib->Entries.size());
  Local->SetCatalog(std::move(lib->Entries));
  {
    base::MutexLock lock(mu_);
    synced_ = base::ClockOr(clock).Now();
    ever_synced_ = true;
    version_ = lib->Version;
    count_ = count;
  }
  // A cache that can't be written costs only the next start's head start.
  if (!Cache.empty()) (void)base::WriteFileAtomic(Cache, got.Reply.Body, 0640);
  return {};
}

void Cloud::Run(std::stop_token stop, const LogFunc& log_fn) {
  auto log = [&](base::Level l, std::string_view msg, std::span<const base::Attr> attrs) {
    if (log_fn) log_fn(l, msg, attrs);
  };
  if (std::string why = KeyWithheld(); !why.empty() && (!Key.empty() || Auth)) {
    base::Attr attrs[] = {{"reason", why}};
    log(base::Level::kWarn, "talent library: submissions stay here", attrs);
  }
  base::Clock& c = base::ClockOr(clock);
  // The first sync runs at once, and the wait comes after it whether it worked or not, so a failed
  // sync is tried again only after kSyncEvery.
  do {
    base::Error err = Sync(stop);
    if (!err) {
      int count = 0;
      std::string version;
      {
        // Copied out so that the log function runs without the lock.
        base::MutexLock lock(mu_);
        count = count_;
        version = version_;
      }
      base::Attr attrs[] = {{"lineups", count}, {"version", version}};
      log(base::Level::kInfo, "talent library: synced from the cloud", attrs);
    } else if (!stop.stop_requested()) {
      base::Attr attrs[] = {{"error", err}};
      log(base::Level::kInfo, "talent library: sync failed, keeping what's here", attrs);
    }
  } while (c.Sleep(stop, kSyncEvery));
}

std::string Cloud::Source() {
  base::MutexLock lock(mu_);
  if (!ever_synced_) return fmt::format("built-in catalog (not synced from {} yet)", config::kCloudWebDomain);
  return fmt::format("{} ({} lineups, synced {})", config::kCloudWebDomain, count_,
                     synced_.Local().Format("2 Jan 15:04"));
}

// A default stop token can never be triggered, so this upload ends only by itself or by its
// timeout.
base::Result<Receipt> Cloud::Submit(const Submission& s) { return Submit(s, std::stop_token()); }

base::Result<Receipt> Cloud::Submit(const Submission& s, std::stop_token stop) {
  auto r = Local->Submit(s);
  if (!r) return r;
  if (base::Error err = Upload(s, stop)) {
    // The status is set twice: in the receipt handed back and, by ID, in the one Local keeps.
    r->Status = KeptHere(err.Message());
    Local->SetStatus(r->ID, r->Status);
  }
  return r;
}

base::Error Cloud::Upload(const Submission& s, std::stop_token stop) {
  base::Json body = base::Json::object();
  body["entry"] = s.Entry;
  body["note"] = s.Note;
  auto text = base::MarshalJSON(body);
  if (!text) return text.error();
  const std::string url = Base + "/api/library/submit";
  if (auto t = Target(url); !t) return t.error();
  std::string token = Key;
  if (Auth) {
    if (auto got = Auth(stop)) token = *got;
  }
  // Tested after Auth has had its turn, since a token may come from there even when Key is empty.
  // Without a token there is nothing to withhold and the submission goes out as it is.
  if (!token.empty()) {
    if (std::string why = KeyWithheld(); !why.empty()) return base::NewError(why);
  }
  Outcome got = Do(stop, Call{"POST", url, token, *text, 64 * 1024, Timeout, Proxies.get()});
  if (got.Err && !got.Answered) return got.Err;
  // Only the status matters: a 200 whose body then broke off still counts as sent.
  if (got.Reply.Status != 200) return base::Errorf("the library answered {}", got.Reply.StatusLine);
  return {};
}

base::Result<std::shared_ptr<Cloud>> NewCloud(const std::string& base, const std::string& key, const std::string& cache,
                                              const std::string& submissions) {
  auto local = NewMock(submissions);
  if (!local) return std::unexpected(local.error());
  std::string trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto c = std::make_shared<Cloud>(std::move(trimmed), key, cache, std::move(*local));
  if (!cache.empty()) {
    // A missing or unreadable cache is no error; the built-in catalogue then stays until the first
    // sync.
    if (auto body = base::ReadFile(cache)) {
      std::optional<base::Time> modified;
      struct stat st {};
      if (::stat(cache.c_str(), &st) == 0) modified = base::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      c->TakeCache(*body, modified);
    }
  }
  return c;
}

}  // namespace tovanel::library
