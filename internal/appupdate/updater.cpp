/*
 * Keeps the app in step with its engine's updates: it polls the engine over HTTP, holds the last
 * view it gave, and carries out an install order by staging the app, starting the watchdog and
 * quitting. Poll is the centre; the timers from Start and the menu's actions end up there, and it
 * calls Install when the view holds an order. Requests are made in background jobs, while dialogs
 * and the host's hooks on the app go through main(). The state shared between them sits under mu_,
 * which is released before anyone is told of a change.
 */
#include "internal/appupdate/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "internal/appcore/settings.h"
#include "internal/appcore/updateversion.h"
#include "internal/appupdate/checks.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::appupdate {

namespace {

using base::Json;

// Members decoded strictly: missing or null gives none, a wrong type throws.
template <class T>
std::optional<T> strictMember(const Json& j, const char* key) {
  // For example, {"auto":null} gives none and {"auto":1} throws for a bool, so a wrong type is not
  // mistaken for a missing member.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw base::JSONError(std::string("\"") + key + "\" is no text");
    return it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw base::JSONError(std::string("\"") + key + "\" is no flag");
    return it->template get<bool>();
  } else {
    // Records and lists are read by their from_json overloads, which may throw in turn; Parse
    // catches those together with the ones above.
    return it->template get<T>();
  }
}

// Missing or null gives an empty list; one element that isn't text refuses the whole list.
std::vector<std::string> strictTexts(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) throw base::JSONError(std::string("\"") + key + "\" is no list");
  std::vector<std::string> out;
  for (auto& e : *it) {
    if (!e.is_string()) throw base::JSONError(std::string("\"") + key + "\" holds no text");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Gives none for no answer, a body that isn't JSON, and JSON that isn't an object. It doesn't look
// at the status, so callers test that themselves.
std::optional<Json> objectOf(const std::optional<EngineAnswer>& a) {
  if (!a) return std::nullopt;
  Json j = Json::parse(a->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The lenient counterpart of strictMember: a wrong type gives none and doesn't throw, so callers
// can put a text of their own in its place.
std::optional<std::string> stringAt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A body that cannot be written goes as none (the request still goes).
std::optional<std::string> compact(const Json& j) {
  auto text = base::MarshalJSON(j);
  if (!text) return std::nullopt;
  return *text;
}

const std::string kNoAnswer = "Tovanel's engine didn't answer. Try again in a moment.";

}  // namespace

// The members stay optional, but a value that isn't an object throws and so refuses the whole view
// that holds it.
void from_json(const Json& j, UpdateView::Block& b) {
  if (!j.is_object()) throw base::JSONError("a block is no object");
  b.code = strictMember<std::string>(j, "code");
  b.text = strictMember<std::string>(j, "text");
}

void from_json(const Json& j, UpdateView::State& st) {
  if (!j.is_object()) throw base::JSONError("the install's state is no object");
  st.version = strictMember<std::string>(j, "version");
  st.state = strictMember<std::string>(j, "state");
  st.message = strictMember<std::string>(j, "message");
}

void from_json(const Json& j, UpdateView::Decision& d) {
  if (!j.is_object()) throw base::JSONError("the decision is no object");
  d.action = strictMember<std::string>(j, "action");
  d.at = strictMember<std::string>(j, "at");
  d.blocks = strictMember<std::vector<UpdateView::Block>>(j, "blocks");
}

// All or nothing: {"latest":5} gives no view at all, and the caller keeps the one it had. The
// exception is state, which is passed over when it isn't an object; inside an object its members
// are strict again.
std::optional<UpdateView> UpdateView::Parse(std::string_view bytes) {
  Json j = Json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    UpdateView v;
    v.install = strictMember<UpdateOrder>(j, "install");
    // Read only as the engine's record: an older engine's view may say
    // something else there, which no one here reads.
    if (auto it = j.find("state"); it != j.end() && it->is_object()) v.state = it->get<UpdateView::State>();
    v.current = strictMember<std::string>(j, "current");
    v.latest = strictMember<std::string>(j, "latest");
    v.available = strictMember<bool>(j, "available");
    v.canInstall = strictMember<bool>(j, "can_install");
    v.whyNot = strictMember<std::string>(j, "why_not");
    v.summary = strictMember<std::string>(j, "summary");
    v.notes = strictMember<std::vector<UpdateNote>>(j, "notes");
    v.notesURL = strictMember<std::string>(j, "notes_url");
    v.download = strictMember<std::string>(j, "download");
    v.autoInstall = strictMember<bool>(j, "auto");
    v.lastError = strictMember<std::string>(j, "last_error");
    // Set just when the member is there, so missing or null leaves drops at its default.
    if (j.contains("drops") && !j["drops"].is_null()) v.drops = strictTexts(j, "drops");
    v.decision = strictMember<Decision>(j, "decision");
    v.channel = strictMember<std::string>(j, "channel");
    v.alpha = strictMember<bool>(j, "alpha");
    v.prerelease = strictMember<bool>(j, "prerelease");
    v.canRollBack = strictMember<bool>(j, "can_roll_back");
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An Updater has to be owned by a shared_ptr: Start takes weak pointers to it and the menu's
// actions call shared_from_this, which throws on an object that isn't shared.
std::shared_ptr<Updater> Updater::Make(UpdaterHost host) {
  return std::shared_ptr<Updater>(new Updater(std::move(host)));
}

// Callers pass lambdas that fill their own locals by reference and read them straight afterwards,
// so onMain must have finished fn when it returns.
void Updater::main(const std::function<void()>& fn) const {
  if (host_.onMain) {
    host_.onMain(fn);
  } else {
    fn();
  }
}

// Without the hook the job runs in place and holds its caller for as long as its requests and
// dialogs take.
void Updater::background(std::function<void()> fn) {
  if (host_.background) {
    host_.background(std::move(fn));
  } else {
    fn();
  }
}

// Blocks until the dialog is answered. Call it without mu_ held, since the main loop may want the
// getters meanwhile.
appcore::AlertAnswer Updater::alert(const appcore::Alert& a) const {
  appcore::AlertAnswer ans;
  main([&] { ans = host_.shell.Show(a); });
  return ans;
}

// Call it without mu_ held: a listener is likely to read Working() or Available(), which take the
// same lock.
void Updater::announce() const {
  if (changed) main(changed);
}

namespace {

// The engine's install of latest that isn't this app's to carry out: one
// that hands no order is the helper's.
const UpdateView::State* HandedOn(const UpdateView& v) {
  // The state must speak of latest: with latest 1.4.2 and a state for 1.4.1 this gives null. The
  // pointer leads into v, so callers that pass view_ keep mu_ for as long as they use it.
  if (v.install || !v.state || !v.state->version || v.state->version != v.latest) return nullptr;
  return &*v.state;
}

}  // namespace

std::optional<std::string> Updater::Working() const {
  base::MutexLock l(mu_);
  // This app's own sentence goes first. With no view there is nothing else to tell from, and
  // working_ is then none as well.
  if (working_ || !view_) return working_;
  const auto* st = HandedOn(*view_);
  if (st == nullptr || (st->state != "pending" && st->state != "installing")) return std::nullopt;
  // The engine's message is preferred; missing or empty, it gives way to one made here, such as
  // "Installing 1.4.2…".
  if (st->message && !st->message->empty()) return st->message;
  return "Installing " + *st->version + "\u2026";
}

// A version that is being installed, or has been, by other hands isn't offered. Any other state,
// such as a failed one, leaves it on offer.
std::optional<std::string> Updater::Available() const {
  base::MutexLock l(mu_);
  if (!view_ || view_->available != true) return std::nullopt;
  if (const auto* st = HandedOn(*view_)) {
    const std::string s = st->state.value_or("");
    if (s == "pending" || s == "installing" || s == "installed") return std::nullopt;
  }
  return view_->latest;
}

// Refused while this app is at an install of its own, so that the two don't overlap.
bool Updater::CanRollBack() const {
  base::MutexLock l(mu_);
  return view_ && view_->canRollBack == true && !working_;
}

bool Updater::BetaShow() const {
  base::MutexLock l(mu_);
  return betaShow_;
}

bool Updater::BetaRegistered() const {
  base::MutexLock l(mu_);
  return betaRegistered_;
}

std::optional<UpdateView> Updater::View() const {
  base::MutexLock l(mu_);
  return view_;
}

void Updater::setView(const UpdateView& v) {
  {
    base::MutexLock l(mu_);
    // An unchanged view stays silent, so the polls each minute don't make listeners redraw for
    // nothing.
    if (view_ == v) return;
    view_ = v;
  }
  announce();
}

void Updater::setWorking(std::optional<std::string> w) {
  {
    base::MutexLock l(mu_);
    // None clears the sentence. As in setView, the lock's scope ends before announce().
    if (working_ == w) return;
    working_ = std::move(w);
  }
  announce();
}

// ---- Start and poll ----

void Updater::Start() {
  {
    base::MutexLock l(mu_);
    // A second call would set the timers up twice.
    if (started_) return;
    started_ = true;
  }
  // The outcome of an earlier install, left on disk. A file that can't be read or decoded is
  // passed over and stays where it is.
  if (auto text = base::ReadFile(host_.updatesDir + "/result.json")) {
    if (auto r = base::DecodeJSON<UpdateResult>(*text)) {
      {
        base::MutexLock l(mu_);
        // Kept for Poll, which tells the engine and then removes the file; the engine may not
        // answer yet this early.
        pendingResult_ = *r;
      }
      if (r->state != "installed") tellLater(*r);
    }
  }
  // The host may keep the timers' functions longer than the Updater lives. A weak pointer lets it
  // go, and a late tick then does nothing.
  std::weak_ptr<Updater> weak = weak_from_this();
  auto tick = [weak] {
    // The job holds self by value, so the Updater lives until its Poll is done.
    if (auto self = weak.lock()) self->background([self] { self->Poll(); });
  };
  if (host_.every) host_.every(std::chrono::seconds(60), std::chrono::seconds(60), tick);
  if (host_.after) host_.after(std::chrono::seconds(8), tick);
}

// Just "rolled_back" reads as a version that didn't start properly; any other state reads as one
// that didn't install.
appcore::Alert Updater::FailedAlert(const UpdateResult& r) {
  std::string message = r.state == "rolled_back" ? "Tovanel " + r.version + " didn't start properly"
                                                 : "Tovanel " + r.version + " didn't install";
  return {.message = message,
          .text = r.message + " Tovanel won't try it again by itself; choose Update in its menu to try again.",
          .buttons = {"OK"}};
}

void Updater::tellLater(const UpdateResult& r) {
  std::weak_ptr<Updater> weak = weak_from_this();
  // r is copied because the caller's goes away before the timer fires. Show is called here without
  // main(), so host_.after has to run its function on the main loop.
  auto show = [weak, r] {
    auto self = weak.lock();
    if (!self || self->host_.testCopy) return;
    self->host_.shell.Show(FailedAlert(r));
  };
  if (host_.after) host_.after(std::chrono::seconds(3), show);
}

void Updater::Poll() {
  // Stays false when the host has no engineChild, and Poll then does nothing.
  bool child = false;
  main([&] { child = host_.engineChild && host_.engineChild(); });
  if (!child) return;
  std::optional<UpdateResult> pending;
  {
    base::MutexLock l(mu_);
    // Install sets working_ before anything else, so a tick that comes during a long download ends
    // here and doesn't take up the order again.
    if (working_) return;
    pending = pendingResult_;
  }
  if (pending) {
    // A failure is posted before the view is asked for, so the engine knows of it when it decides
    // whether to hand out an order. Without a 200 Poll stops here and keeps both the result and
    // its file, and the next tick tries again. A result of "installed" is dropped without a post.
    if (pending->state != "installed") {
      Json body = {{"version", pending->version}, {"state", pending->state}, {"message", pending->message}};
      auto a = Request("api/mac/update/result", "POST", compact(body));
      if (!a || a->status != 200) return;
    }
    {
      base::MutexLock l(mu_);
      pendingResult_.reset();
    }
    ::unlink((host_.updatesDir + "/result.json").c_str());
  }
  auto a = Request("api/mac/update", "GET");
  if (!a || a->status != 200) return;
  auto v = UpdateView::Parse(a->body);
  if (!v) return;
  // Stored before the notification and the install below, so whatever the main loop shows then
  // matches them.
  setView(*v);
  PollBeta();
  if (v->available == true && v->latest) {
    bool tell = false;
    {
      base::MutexLock l(mu_);
      // One notification a version for as long as this object lives: 1.4.2 seen in ten polls tells
      // once, and 1.4.3 tells again. A test copy notes the version and stays quiet.
      if (notified_ != v->latest) {
        notified_ = v->latest;
        tell = !host_.testCopy;
      }
    }
    if (tell && host_.notify) {
      std::string body = v->summary && !v->summary->empty()
                             ? *v->summary
                             : "Choose Update in the Tovanel menu, or see What's new in Tovanel.";
      main([&] { host_.notify("update-" + *v->latest, "Tovanel " + *v->latest + " is ready", body); });
    }
  }
  // Last, because it blocks through the download and may end with the app quitting.
  if (v->install) Install(*v->install);
}

// ---- Requests and the log ----

std::optional<EngineAnswer> Updater::Request(const std::string& path, const std::string& method,
                                             const std::optional<std::string>& body) const {
  // A host with its own call hook replaces HTTP altogether, address and key included.
  if (host_.call) return host_.call(path, method, body);
  return Call(host_.adminURL, host_.appKey, path, method, body);
}

// None means that no whole answer came: no connection, a timeout, a stop or a body over the limit.
// An HTTP error status is still an answer, and callers have to look at it. The path is added to
// adminURL as it stands and has no leading slash, so adminURL must end in one.
std::optional<EngineAnswer> Updater::Call(const std::string& adminURL, const std::string& appKey,
                                          const std::string& path, const std::string& method,
                                          const std::optional<std::string>& body,
                                          const std::stop_token& stop) {
  proxyenv::GlobalInit();
  proxyenv::Handles hs(stop);
  if (!hs.Made()) return std::nullopt;
  proxyenv::Body got;
  // 16 << 20 is 16,777,216 bytes. A longer body sets Cut, and the whole answer is then dropped,
  // since half a JSON text is no use.
  got.Limit = 16 << 20;
  std::string url = adminURL + path;
  proxyenv::Request r;
  // A pointer into url, which therefore has to stay unchanged until the transfer is over.
  r.URL = url.c_str();
  // Reads get 5 seconds; other methods get 50, as the engine may have work to do before it
  // answers.
  r.Limit = method == "GET" ? std::chrono::seconds(5) : std::chrono::seconds(50);
  r.Into = &got;
  curl_slist* headers = curl_slist_append(nullptr, ("X-Tovanel-App: " + appKey).c_str());
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  r.Headers = headers;
  // The options below are set after this call because in curl the last value set for an option
  // wins.
  proxyenv::Prepare(hs.Easy, r);
  // The engine is on loopback: never through a proxy.
  curl_easy_setopt(hs.Easy, CURLOPT_PROXY, "");
  curl_easy_setopt(hs.Easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body) {
    // curl keeps this pointer and doesn't copy the bytes, so body must outlive Perform. The size
    // is given so that curl doesn't look for a closing zero.
    curl_easy_setopt(hs.Easy, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(hs.Easy, CURLOPT_POSTFIELDSIZE, long(body->size()));
  } else if (method != "GET") {
    // CUSTOMREQUEST changes just the method's word. Empty post fields make curl treat the request
    // as a POST and send a length of 0.
    curl_easy_setopt(hs.Easy, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(hs.Easy, CURLOPT_POSTFIELDS, "");
  }
  CURLcode rc = proxyenv::Perform(hs.Multi, hs.Easy, stop);
  // curl doesn't copy the list either, so it is freed after the transfer, and before the early
  // return so that both ways out free it.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK || got.Cut) return std::nullopt;
  EngineAnswer a;
  // curl writes a long through this pointer, so status has to be one.
  curl_easy_getinfo(hs.Easy, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(got.Text);
  return a;
}

// A best effort: the answer is dropped, and an install goes on even when the engine doesn't hear
// of it.
void Updater::Report(const std::string& version, const std::string& state, const std::string& message) {
  Json body = {{"version", version}, {"state", state}, {"message", message}};
  (void)Request("api/mac/update/result", "POST", compact(body));
}

std::string Updater::LogLine(base::Time at, const std::string& message) {
  return at.In(base::Zone::UTC()).FormatRFC3339() + " " + message + "\n";
}

void Updater::Log(const std::string& message) const {
  std::error_code ec;
  std::filesystem::create_directories(host_.logsDir, ec);
  std::string path = host_.logsDir + "/updates.log";
  std::string line = LogLine(base::ClockOr(host_.clock).Now(), message);
  // Opened without O_CREAT: a log that isn't there yet fails here and is made below with its first
  // line. O_APPEND and a single write put each line at the end of the file, even when another
  // process writes there too.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    (void)base::WriteFileAtomic(path, line, 0644);
    return;
  }
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// ---- Texts of the view ----

std::string Updater::Status(const UpdateView& v, base::Zone zone) {
  // A missing can_install counts as no, and the engine's reason, when it gave one, goes before the
  // advice to download.
  if (v.canInstall != true) {
    if (v.whyNot) return *v.whyNot;
    return "Download it from " + std::string(appcore::kCloudName) + ".";
  }
  if (v.autoInstall == false) return "Automatic updates are off: install it when it suits you.";
  // A time is named just for a waiting decision whose moment has no fraction of a second and
  // parses; otherwise the general sentence at the end is used.
  if (v.decision && v.decision->action == "wait" && v.decision->at &&
      v.decision->at->find('.') == std::string::npos) {
    if (auto t = base::ParseRFC3339(*v.decision->at)) {
      // The text given to Format is a pattern written as a sample time: 21:30 in the zone comes
      // out as "9:30 PM".
      return "It installs by itself at " + t->In(zone).Format("3:04 PM") + ", when nothing's running.";
    }
  }
  return "It installs by itself when nothing's running.";
}

std::string Updater::WhatsNew(const UpdateView& v) {
  std::string out;
  if (v.notes) {
    // At most six titles, a line each: of eight notes the last two are left out. An empty list
    // falls through to the summary.
    for (size_t i = 0; i < v.notes->size() && i < 6; ++i) {
      if (i > 0) out += "\n";
      out += "• " + (*v.notes)[i].title;
    }
    if (!v.notes->empty()) return out;
  }
  return v.summary.value_or("");
}

// ---- Install ----

void Updater::Install(const UpdateOrder& order) {
  std::string downloading = "Downloading " + order.version + "…";
  // Set before the first request, because Poll goes by working_ to see that an install is under
  // way.
  setWorking(downloading);
  Report(order.version, "installing", downloading);
  // The common way out of a failed install. Clearing the sentence first lets the menu offer the
  // version again while the report and the log are written.
  auto fail = [&](const std::string& message) {
    setWorking(std::nullopt);
    Report(order.version, "failed", message);
    Log("didn't install " + order.version + ": " + message);
  };
  if (!host_.stage) return fail("This app can't install updates.");
  auto staged = host_.stage(order);
  if (!staged) return fail(staged.error().Message());
  // Reported before the watchdog starts, while the engine is still there to hear it; further down
  // it is stopped.
  setWorking("Restarting into " + order.version + "…");
  Report(order.version, "installing", "Tovanel for Mac is restarting into " + order.version + "…");
  if (!host_.launchWatchdog) return fail("This app can't install updates.");
  auto pid = host_.launchWatchdog(order, *staged);
  if (!pid) return fail(pid.error().Message());
  // Logged before quitting, as nothing after quit can be relied on to run. working_ stays set, so
  // no other poll begins an install while the app closes.
  Log("installing " + order.version + ": the watchdog is pid " + std::to_string(*pid));
  // The engine is stopped first, while the app is still there to do it.
  main([&] {
    if (host_.stopEngine) host_.stopEngine();
    if (host_.quit) host_.quit();
  });
}

// ---- The menu's actions ----

void Updater::CheckNow() {
  // Without an engine of its own to ask, the app checks directly. The hook is called here without
  // main(), so CheckNow belongs on the main loop.
  bool child = host_.engineChild && host_.engineChild();
  // Holds a bare this. The background job below copies it together with self, which keeps the
  // object alive.
  auto direct = [this] {
    main([this] {
      if (host_.directCheck) host_.directCheck();
    });
  };
  if (!child) return direct();
  auto self = shared_from_this();
  background([self, direct] {
    auto a = self->Request("api/mac/update/check", "POST", "{}");
    std::optional<UpdateView> v;
    // No answer, another status and a view that can't be read come to the same: the direct check
    // takes over.
    if (a && a->status == 200) v = UpdateView::Parse(a->body);
    if (!v) return direct();
    // Must come before Available(), which reads the stored view and not v.
    self->setView(*v);
    if (v->lastError && !v->lastError->empty()) {
      // The service answered with a feed that isn't signed: trying again
      // brings the same feed, so the engine's own sentence says why.
      bool unsigned_ = *v->lastError == UpdateVerifier::Unsigned();
      self->alert({.message = "Couldn't check for updates",
                   .text = unsigned_ ? *v->lastError
                                     : std::string(appcore::kCloudName) + " didn't answer (" + *v->lastError +
                                           "). Try again later.",
                   .buttons = {"OK"}});
      return;
    }
    if (auto latest = self->Available()) return self->Offer(*latest, *v);
    self->alert({.message = "Tovanel is up to date",
                 .text = "You have " + v->current.value_or(self->host_.appVersion) + ".",
                 .buttons = {"OK"}});
  });
}

void Updater::Offer(const std::string& latest, const UpdateView& v) {
  std::string text = "You have " + v.current.value_or(host_.appVersion) + ".";
  if (auto news = WhatsNew(v); !news.empty()) text += "\n\n" + news;
  text += "\n\n" + Status(v);
  // Decides both the first button's word and what it does: start the install, or open the download
  // link.
  bool install = v.canInstall == true;
  auto notes = Updates::Link(v.notesURL);
  std::vector<std::string> buttons{install ? "Update now" : "Download", "Not now"};
  // Added last, so "What's New" is button 2 when it is there and the other two keep their numbers.
  if (notes) buttons.push_back("What's New");
  auto ans = alert({.message = "Tovanel " + latest + " is ready", .text = text, .buttons = buttons});
  if (ans.button == 0) {
    if (install) return UpdateNow();
    if (auto link = Updates::Link(v.download); link && host_.open) main([&] { host_.open(*link); });
  } else if (ans.button == 2 && notes && host_.open) {
    main([&] { host_.open(*notes); });
  }
}

void Updater::UpdateNow() {
  auto self = shared_from_this();
  background([self] {
    auto refused = [&](const std::optional<EngineAnswer>& a) {
      auto body = objectOf(a);
      self->alert({.message = "Couldn't update Tovanel",
                   .text = (body ? stringAt(*body, "error") : std::nullopt).value_or("It didn't start."),
                   .buttons = {"OK"}});
    };
    // Asked first without confirmation. A 200 means the install may go ahead, a 409 with an object
    // names what it would interrupt, and anything else is shown as a refusal.
    auto a = self->Request("api/mac/update/install", "POST", R"({"confirm":false})");
    if (!a) return refused(a);
    // Fetches the order straight away, without waiting for the next tick.
    if (a->status == 200) return self->Poll();
    auto body = objectOf(a);
    if (a->status != 409 || !body) return refused(a);
    std::vector<std::string> blocks;
    // Blocks are objects with a text, while drops below are plain strings. Elements of another
    // shape are skipped, so a strange one doesn't hide the question.
    if (auto it = body->find("blocks"); it != body->end() && it->is_array()) {
      for (auto& b : *it) {
        if (b.is_object())
          if (auto t = stringAt(b, "text")) blocks.push_back(*t);
      }
    }
    std::vector<std::string> drops;
    if (auto it = body->find("drops"); it != body->end() && it->is_array()) {
      for (auto& d : *it) {
        if (d.is_string()) drops.push_back(d.get<std::string>());
      }
    }
    // With a count of 1 or more, the engine's general line about phones is replaced by one with
    // the number, such as "3 phones connected now lose…". A count of 0, or no such line, leaves
    // the list as it is.
    if (auto it = body->find("phones"); it != body->end() && it->is_number_integer() && it->get<int64_t>() >= 1) {
      int64_t phones = it->get<int64_t>();
      for (auto& d : drops) {
        if (d.starts_with("Phones and tablets lose")) {
          d = phones == 1 ? "1 phone connected now loses Tovanel for about a minute, then reconnects by itself."
                          : std::to_string(phones) +
                                " phones connected now lose Tovanel for about a minute, then reconnect by themselves.";
          break;
        }
      }
    }
    std::string text = "Right now: ";
    // Two blocks A and B read "Right now: A; B."
    for (size_t i = 0; i < blocks.size(); ++i) text += (i > 0 ? "; " : "") + blocks[i];
    text += ".\n\nInstalling takes about a minute, and while it does:\n";
    for (size_t i = 0; i < drops.size(); ++i) text += (i > 0 ? "\n" : "") + std::string("• ") + drops[i];
    // The buttons stand the other way round from Offer's: 0 leaves things as they are and 1 goes
    // ahead.
    auto ans = self->alert({.message = stringAt(*body, "title").value_or("Update during the show?"),
                            .text = text,
                            .buttons = {"Not now", "Update now"},
                            .warning = true});
    if (ans.button != 1) return;
    auto confirmed = self->Request("api/mac/update/install", "POST", R"({"confirm":true})");
    if (!confirmed || confirmed->status != 200) refused(confirmed);
    // Polls after a refusal too, so that the view catches up with whatever the engine decided.
    self->Poll();
  });
}

void Updater::RollBack() {
  std::string current;
  {
    base::MutexLock l(mu_);
    // Copied under the lock, which is released before the dialog. Without a view the app's own
    // build stands in.
    current = view_ && view_->current ? *view_->current : host_.buildFull;
  }
  auto ans = alert({.message = "Go back to the newest beta or stable build?",
                    .text = "This Tovanel is an alpha (" + current +
                            "). Going back installs the newest beta or stable build instead, which is older.\n\n"
                            "Your settings, band files and shows are backed up first, then kept. Tovanel quits and "
                            "opens again by itself. The alpha you leave won't install by itself again; a newer alpha "
                            "still will.",
                    .buttons = {"Go back", "Not now"}});
  if (ans.button != 0) return;
  auto self = shared_from_this();
  background([self] { self->SendRollBack(false); });
}

// Runs in a background job, as it waits for requests and dialogs. A 409 leads to a question, and a
// yes calls it again with confirm set; should the engine answer 409 once more, it asks again.
void Updater::SendRollBack(bool confirm) {
  auto a = Request("api/mac/update/rollback", "POST", confirm ? R"({"confirm":true})" : R"({"confirm":false})");
  if (!a) {
    alert({.message = "Couldn't go back", .text = kNoAnswer, .buttons = {"OK"}});
    return;
  }
  // A body that isn't an object becomes an empty one, so the fallback texts below apply without
  // further tests.
  Json body = objectOf(a).value_or(Json::object());
  if (a->status == 200) {
    Log("going back to " + stringAt(body, "to").value_or("?") + ", backup " + stringAt(body, "backup").value_or("none"));
    // The step back is carried out like any update: the poll fetches the view, and Install runs if
    // it holds an order.
    Poll();
    return;
  }
  if (a->status == 409) {
    auto ans = alert({.message = stringAt(body, "title").value_or("Go back during the show?"),
                      .text = "Something is running now. GO, cues and fades pause for about a minute, and phones "
                              "reconnect by themselves.",
                      .buttons = {"Not now", "Go back now"},
                      .warning = true});
    if (ans.button == 1) SendRollBack(true);
    return;
  }
  alert({.message = "Couldn't go back", .text = stringAt(body, "error").value_or("The engine refused it."), .buttons = {"OK"}});
}

void Updater::ReportProblem() {
  std::string cloud(appcore::kCloudName);
  if (!BetaRegistered()) {
    alert({.message = "Register this mixer to send beta reports",
           .text = "Beta reports go through " + cloud + ", which needs to know this mixer. Register it in Tovanel's "
                   "Settings → " + cloud + ", or email " + std::string(kSupportEmail) + ".",
           .buttons = {"OK"}});
    return;
  }
  // None stands for a cancelled question or a host that can't ask, and ends quietly; a blank note
  // gets a sentence of its own.
  std::optional<std::string> note;
  appcore::Alert ask{.message = "Report a beta problem",
                     .text = "Say what went wrong, in a sentence or two. You'll see everything that would be sent "
                             "before anything goes.",
                     .buttons = {"Next", "Cancel"}};
  main([&] {
    if (host_.askText) note = host_.askText(ask);
  });
  if (!note) return;
  std::string trimmed(base::TrimSpace(*note));
  if (trimmed.empty()) {
    alert({.message = "Nothing was sent", .text = "Say what went wrong first.", .buttons = {"OK"}});
    return;
  }
  auto self = shared_from_this();
  background([self, trimmed] { self->PreviewAndSend(trimmed); });
}

// Two steps: the engine prepares the report from the note, and that same object goes back with
// consent added once Send is chosen.
void Updater::PreviewAndSend(const std::string& note) {
  std::string cloud(appcore::kCloudName);
  auto a = Request("api/mac/beta/preview", "POST", compact(Json{{"note", note}}));
  auto body = a && a->status == 200 ? objectOf(a) : std::nullopt;
  if (!body) {
    alert({.message = "Couldn't prepare the report", .text = kNoAnswer, .buttons = {"OK"}});
    return;
  }
  std::string shown = "Note:\n" + stringAt(*body, "note").value_or("") + "\n\nVersion: " +
                      stringAt(*body, "version").value_or("") + "\nSystem: " + stringAt(*body, "os").value_or("") +
                      "\n\nRecent log (addresses, keys and tokens taken out):\n" + stringAt(*body, "log").value_or("(none)");
  appcore::Alert preview{.message = "Send this to Tovanel's team?",
                         .text = "This is everything that would be sent, through " + cloud +
                                 ", to the team's private issue list. Nothing goes unless you choose Send.",
                         .buttons = {"Send", "Don't send"}};
  // Starts at a value that is no button, so a host without showText sends nothing.
  int chosen = -1;
  main([&] {
    if (host_.showText) chosen = host_.showText(preview, shown);
  });
  if (chosen != 0) return;
  (*body)["consent"] = true;
  auto sent = Request("api/mac/beta/report", "POST", compact(*body));
  if (!sent) {
    alert({.message = "The report wasn't sent", .text = kNoAnswer, .buttons = {"OK"}});
  } else if (sent->status == 200) {
    alert({.message = "Thanks: your report was sent", .text = "Tovanel's team will look at it.", .buttons = {"OK"}});
  } else {
    // An engine that answered and refused is quoted when it gave a reason; no answer at all has
    // its own text above.
    auto refusal = objectOf(sent);
    alert({.message = "The report wasn't sent",
           .text = (refusal ? stringAt(*refusal, "error") : std::nullopt).value_or(cloud + " didn't take it. Try again later."),
           .buttons = {"OK"}});
  }
}

void Updater::PollBeta() {
  auto a = Request("api/mac/beta", "GET");
  if (!a || a->status != 200) return;
  Json j = Json::parse(a->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  std::optional<bool> show, registered;
  try {
    // Both flags are read before either is stored, so a wrong type in one leaves the old pair in
    // place.
    show = strictMember<bool>(j, "show");
    registered = strictMember<bool>(j, "registered");
  } catch (const std::exception&) {
    return;
  }
  // A prerelease build shows the beta items whatever the engine says.
  bool nowShow = show == true || appcore::UpdateVersion::IsPrerelease(host_.buildFull);
  bool announceIt = false;
  {
    base::MutexLock l(mu_);
    // Just a change in what is shown is announced; the registration is looked up when
    // ReportProblem runs.
    announceIt = betaShow_ != nowShow;
    betaShow_ = nowShow;
    betaRegistered_ = registered == true;
  }
  if (announceIt) announce();
}

}  // namespace tovanel::appupdate
