// The audited write path: checks, reads before, model-first writes with
// echo marks and reports, the settle wait, read-back and the journal entry.

#include "internal/assistant/service.h"
#include "internal/assistant/touched.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/net.h"
#include "internal/console/convert.h"
#include "internal/policy/policy.h"
#include "internal/relay/records.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"

namespace tovanel::assistant {

namespace {

constexpr base::Duration kDefaultSettle = std::chrono::milliseconds(150);
constexpr base::Duration kProbeTimeout = std::chrono::milliseconds(200);
// Reads of a read-back unanswered in a row that make the console gone.
constexpr int kGoneAfter = 2;

class ClientAdapter final : public Console {
 public:
  explicit ClientAdapter(std::shared_ptr<console::Client> c) : c_(std::move(c)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    return c_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    return c_->Set(path, value, current);
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    return c_->SetMany(writes);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return c_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return c_->ReadOnly; }

 private:
  std::shared_ptr<console::Client> c_;
};

std::string_view sectionOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The request's context without its stop and deadline: a client going away
// must not leave the console half put back.
Context detached(const Context& ctx) {
  Context c;
  c.Caller = ctx.Caller;
  return c;
}

char tagOf(const osc::Value& v) {
  if (std::holds_alternative<float>(v)) return 'f';
  if (std::holds_alternative<int32_t>(v)) return 'i';
  if (std::holds_alternative<std::string>(v)) return 's';
  if (std::holds_alternative<double>(v)) return 'd';
  if (std::holds_alternative<int64_t>(v)) return 'h';
  return 'N';
}

}  // namespace

base::Result<std::vector<osc::Message>> Console::SetMany(std::span<const console::Client::Write> writes) {
  std::vector<osc::Message> sent;
  sent.reserve(writes.size());
  for (const auto& w : writes) {
    auto msg = Set(w.Path, w.To, *w.Current);
    if (!msg) {
      if (sent.empty()) return std::unexpected(msg.error());
      return std::unexpected(console::PartSentError{.Sent = std::move(sent), .Err = msg.error()}.Make());
    }
    sent.push_back(std::move(*msg));
  }
  return sent;
}

std::shared_ptr<Console> ClientConsole(std::shared_ptr<console::Client> client) {
  return std::make_shared<ClientAdapter>(std::move(client));
}

Context WithCaller(Context ctx, Caller caller) {
  ctx.Caller = std::make_shared<const Caller>(std::move(caller));
  return ctx;
}

std::optional<Caller> CallerFrom(const Context& ctx) {
  if (!ctx.Caller) return std::nullopt;
  return *ctx.Caller;
}

// ---- StoppedError ----

std::string StoppedError::Message() const {
  if (RolledBack) return fmt::format("couldn't finish, so everything was put back as it was: {}", Err.Message());
  if (BackErr) {
    return fmt::format(
        "{} (the {} change(s) before it were made, and putting them back failed too: {}; undo entry {} to take "
        "them back)",
        Err.Message(), Sent, BackErr.Message(), Entry.ID);
  }
  return fmt::format("{} (the {} change(s) before it were made: undo entry {} to take them back)", Err.Message(), Sent,
                     Entry.ID);
}

base::Error StoppedError::Make() const {
  // The record first, for As; the cause beside it, for Is.
  return base::WrapMessage(Message(), base::Join({base::MakeError(*this), Err}));
}

// ---- MadeError ----

std::string MadeError::Message() const {
  std::string out;
  if (Unconfirmed > 0) {
    out = fmt::format(
        "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
        "connected, and what it holds (entry {} in the history)",
        Entry);
  }
  if (Unsaved) {
    if (!out.empty()) out += "; and ";
    out += base::IsDiskFull(Unsaved)
               ? "the change was made, but the disk is full, so it isn't in the history yet: free some space and it "
                 "is written then"
               : "the change was made, but the history couldn't be written, so it isn't in it yet: it is written as "
                 "soon as it can be";
  }
  return out;
}

// Nothing wrapped: the change was made, and a full disk behind Unsaved
// must not be said as "nothing was saved".
base::Error MadeError::Make() const { return base::MakeError(*this); }

// ---- Value helpers ----

bool IsModel(std::string_view path) {
  if (base::HasSuffix(path, "/mdl")) return true;
  // Only a user control's mode can match the pattern: a GO of many faders
  // pays no pattern match per path.
  return path.starts_with("/$ctl/user/") && RE2::FullMatch(path, UserControlModePattern());
}

std::string ModelOf(std::string_view path) {
  std::string section(sectionOf(path));
  std::string mode = section + "/mode";
  if (RE2::FullMatch(mode, UserControlModePattern())) return mode;
  return section + "/mdl";
}

bool SameSection(std::string_view a, std::string_view b) {
  auto sa = a.rfind('/'), sb = b.rfind('/');
  if (sa == std::string_view::npos || sb == std::string_view::npos || sa == 0 || sb == 0) return false;
  return a.substr(0, sa) == b.substr(0, sb);
}

std::vector<SetRequest> ModelsFirst(const std::vector<SetRequest>& list) {
  std::vector<SetRequest> out;
  out.reserve(list.size());
  std::vector<bool> taken(list.size(), false), model(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) model[i] = IsModel(list[i].Path);
  for (size_t i = 0; i < list.size(); ++i) {
    if (taken[i]) continue;
    for (size_t j = i; j < list.size(); ++j) {
      if (!taken[j] && model[j] && SameSection(list[j].Path, list[i].Path)) {
        taken[j] = true;
        out.push_back(list[j]);
      }
    }
    if (!taken[i]) {
      taken[i] = true;
      out.push_back(list[i]);
    }
  }
  return out;
}

osc::Value RawLike(const osc::Value& v, const osc::Value& like) {
  auto n = numberOf(v);
  if (!n) return v;
  if (std::holds_alternative<float>(like)) return static_cast<float>(*n);
  if (std::holds_alternative<int32_t>(like)) {
    double r = std::round(*n);  // half away from zero
    r = std::clamp(r, static_cast<double>(std::numeric_limits<int32_t>::min()),
                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(std::isnan(r) ? 0 : r);
  }
  return v;
}

console::Value UnreadCurrent(const osc::Value& v) {
  if (std::holds_alternative<double>(v) || std::holds_alternative<int64_t>(v)) return {RawLike(v, 0.0f), ""};
  return {v, ""};
}

std::string DisplayOf(const osc::Value& v) {
  if (auto n = numberOf(v)) {
    if (*n <= -144) return "-oo";
    return base::FormatFloat(*n, 'f', std::holds_alternative<float>(v) ? 32 : 64);
  }
  return console::DefaultText(v);
}

bool SameRaw(const osc::Value& a, const osc::Value& b) {
  auto x = numberOf(a), y = numberOf(b);
  if (x && y) return std::fabs(*x - *y) < 0.0001;
  return console::DefaultText(a) == console::DefaultText(b);
}

namespace {

// The numbers of a and b when either is one and the other is one or a text
// of one: a fader untouched since the console started is kept as the text
// "-oo" (its bottom, -144), and a value written over a text goes out as
// text ("-10"), while the console reads both back as numbers.
std::optional<std::pair<double, double>> numbersOf(const osc::Value& a, const osc::Value& b) {
  const auto text = [](const osc::Value& v) -> std::optional<double> {
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr) return std::nullopt;
    auto n = console::WingNumber(*s);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return *n;
  };
  auto x = numberOf(a), y = numberOf(b);
  if (x && !y) y = text(b);
  if (y && !x) x = text(a);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace

bool SameRecorded(const osc::Value& recorded, const osc::Value& now) {
  if (std::holds_alternative<std::nullptr_t>(recorded)) return false;
  if (auto n = numbersOf(recorded, now)) return std::fabs(n->first - n->second) < 0.01;
  return console::DefaultText(recorded) == console::DefaultText(now);
}

bool HoldsSent(const osc::Value& sent, const osc::Value& now) {
  if (std::holds_alternative<std::nullptr_t>(sent)) return false;
  if (auto n = numbersOf(sent, now)) {
    const auto [x, y] = *n;
    return std::fabs(x - y) <= std::max(0.05, std::fabs(x) * 0.02);
  }
  return base::EqualFold(console::DefaultText(sent), console::DefaultText(now));
}

// ---- The caller and the checks ----

Service Service::As(std::string name) const {
  Service s = *this;
  s.User = std::move(name);
  return s;
}

Service Service::Live() const {
  Service s = *this;
  s.live_ = true;
  return s;
}

Service Service::scoped(const Context& ctx) const {
  if (!ctx.Caller) return *this;
  Service s = *this;
  if (!ctx.Caller->Actor.empty()) s.User = ctx.Caller->Actor;
  s.caller_ = ctx.Caller->Role;
  return s;
}

std::string Service::user() const { return User.empty() ? "assistant" : User; }

std::string Service::roleName() const { return Role ? Role->Name : std::string(); }

namespace {

// The lock guards' answers for one path, asked before for a whole list, of
// the service's own role and of the caller's; none: each role asks now.
struct Asked {
  const policy::GuardAnswer* own = nullptr;
  const policy::GuardAnswer* caller = nullptr;
};

// The answers at i of the two roles' guards, asked for a whole list.
Asked askedAt(const std::vector<policy::GuardAnswer>& own, const std::vector<policy::GuardAnswer>& caller, size_t i) {
  return Asked{.own = i < own.size() ? &own[i] : nullptr, .caller = i < caller.size() ? &caller[i] : nullptr};
}

policy::Verdict judgeBy(const policy::Role& role, osc::Message& m, const policy::GuardAnswer* asked) {
  return asked != nullptr ? role.Judge(m, true, *asked) : role.Judge(m, true);
}

// Both roles' verdicts on the message. The service's own role only allows
// or refuses: what the assistant or a page asked goes out as asked or not at
// all, never bent by its rules' clamps (a console that then holds another
// value is the console's doing). A caller's role, when clamp is set, limits
// the value in place as the relay limits that person's apps.
base::Error judgeWith(const policy::Role* own, const policy::Role* caller, osc::Message& m, bool clamp, bool* clamped,
                      Asked asked) {
  if (own != nullptr) {
    osc::Message copy = m;
    policy::Verdict v = judgeBy(*own, copy, asked.own);
    if (!v.Allowed) {
      return base::Errorf("{}: refused by the assistant's role ({})", m.Address, v.Reason(m.Address));
    }
  }
  if (caller != nullptr) {
    osc::Message copy = m;
    policy::Verdict v = judgeBy(*caller, clamp ? m : copy, asked.caller);
    if (!v.Allowed) return base::Errorf("{}: your role ({}) can't change that", m.Address, caller->Name);
    if (clamped != nullptr && clamp) *clamped |= v.Clamped;
  }
  return {};
}

// permitted's check with the lock guards asked before.
base::Error permittedWith(const policy::Role* own, const policy::Role* caller, std::string_view path,
                          const osc::Value& value, const base::Error& locked, Asked asked) {
  if (path.empty() || path[0] != '/') return base::Errorf("{} isn't an OSC path", base::Quote(path));
  if (locked) return locked;
  if (own == nullptr && caller == nullptr) return {};
  osc::Message m{std::string(path), "f", {0.0f}};
  if (std::holds_alternative<std::string>(value)) m = osc::Message{std::string(path), "s", {value}};
  return judgeWith(own, caller, m, false, nullptr, asked);
}

// Whether the cache is to expect the echoes of s's writes.
bool echoed(const Service& s) { return s.Cache && s.Console && !s.Console->ReadOnly(); }

// prepare's work with the lock guards asked before: the echo expected
// (unless the caller marks a whole run of writes itself), and the value the
// roles let through (a caller's clamp applied), with what it was.
template <class Written>
base::Error prepareWith(const Service& s, std::string_view user, const policy::Role* own, const policy::Role* caller,
                        std::string_view path, const osc::Value& value, const console::Value& current, bool clamp,
                        osc::Value& send, Written& w, Asked asked, const osc::Value* typed = nullptr,
                        bool marked = false) {
  if (!marked && echoed(s)) s.Cache->Expect(path, user);
  send = value;
  // The roles decide on the value that will really be sent.
  if (clamp && (own != nullptr || caller != nullptr)) {
    if (auto conv = typed ? base::Result<osc::Value>(*typed) : console::ConvertAt(path, value, current.Raw)) {
      osc::Message m{std::string(path), std::string(1, tagOf(*conv)), {*conv}};
      std::string original = m.ArgsString();
      if (auto err = judgeWith(own, caller, m, true, &w.Clamped, asked)) return err;
      if (w.Clamped) w.Original = std::move(original);
      send = m.Args[0];
    }
  }
  return {};
}

}  // namespace

base::Error Service::judge(osc::Message& m, bool clamp, bool* clamped) const {
  return judgeWith(Role.get(), caller_.get(), m, clamp, clamped, {});
}

base::Error Service::allowed(std::string_view path, const osc::Value& value) const {
  const bool osc_path = !path.empty() && path[0] == '/';
  return permitted(path, value, Locks && osc_path ? Locks->Check(path) : base::Error{});
}

base::Error Service::permitted(std::string_view path, const osc::Value& value, const base::Error& locked) const {
  return permittedWith(Role.get(), caller_.get(), path, value, locked, {});
}

std::pair<Service::Written, base::Error> Service::write(std::string_view path, const osc::Value& value,
                                                        const console::Value& current, bool clamp) const {
  osc::Value send;
  auto [w, err] = prepare(path, value, current, clamp, send);
  if (err) return {std::move(w), err};
  auto msg = Console->Set(path, send, current);
  if (!msg) return {std::move(w), msg.error()};
  w.Msg = std::move(*msg);
  return {std::move(w), base::Error{}};
}

std::pair<Service::Written, base::Error> Service::prepare(std::string_view path, const osc::Value& value,
                                                          const console::Value& current, bool clamp,
                                                          osc::Value& send) const {
  Written w;
  base::Error err = prepareWith(*this, user(), Role.get(), caller_.get(), path, value, current, clamp, send, w, {});
  return {std::move(w), std::move(err)};
}

void Service::report(const Written& w) const {
  if (!OnOSC) return;
  relay::Message r;
  r.Time = base::ClockOr(clock).Now();
  r.Listener = "assistant";
  r.Session = 0;
  if (auto ep = base::Endpoint::FromAddress("::1", 0)) r.Client = *ep;
  r.Dir = relay::Direction::kUp;
  r.Address = w.Msg.Address;
  r.Tags = w.Msg.Tags;
  r.Args = w.Msg.ArgsString();
  if (auto bytes = w.Msg.Encode()) r.Size = static_cast<int64_t>(bytes->size());
  r.Allowed = true;
  r.Kind = relay::MessageKind::kWrite;
  r.User = user();
  r.Role = roleName();
  r.Rule = "assistant";
  r.Clamped = w.Clamped;
  r.Original = w.Original;
  r.OSC = w.Msg;
  OnOSC(r);
}

base::Result<console::Value> Service::probe(const Context& ctx, std::string_view path) const {
  return Console->Get(ctx.WithTimeout(kProbeTimeout), path);
}

bool Service::unseen(std::string_view path) const { return Cache && Cache->Readiness().Complete && !Cache->Get(path); }

base::Error Lacks(std::string_view path) { return base::Errorf("the console has no {}", path); }

namespace {

// A command or status path of the console's own ($ctl, $stat...): a full
// read need not list it, so it is never taken for one the console lacks.
bool commandPath(std::string_view path) { return path.find("/$") != std::string_view::npos; }

}  // namespace

base::Error Service::lacks(std::string_view path) const {
  if (Cache && Cache->Whole() && !commandPath(path) && !Cache->Get(path)) return Lacks(path);
  return {};
}

base::Error UnreadableBefore(std::string_view path, const base::Error& err) {
  if (console::Unreachable(err) && err.Message() != kNoSuchParameter) {
    return base::WrapMessage(std::string(kNotAnswering), err);
  }
  return base::WrapMessage(
      fmt::format("{}: can't read its current value, so it couldn't be undone: {}", path, err.Message()), err);
}

namespace {

// A cached value as the console's read gives it: a text as it is, a number
// as the console's float32, or its int32 when the console's last answer for
// the path carried one (the cache keeps every number as a double).
std::optional<console::Value> fromCache(const state::Value& v) {
  if (const auto* text = std::get_if<std::string>(&v.Value)) return console::Value{*text, v.Display};
  auto n = numberOf(v.Value);
  if (!n) return std::nullopt;
  const bool whole = v.reply && !v.reply->Tags.empty() && v.reply->Tags.back() == 'i';
  return console::Value{RawLike(*n, whole ? osc::Value(int32_t{0}) : osc::Value(0.0f)), v.Display};
}

// Whether the console itself gave the cached value: a full read, its
// change report or an answer. An app's write through the relay is stored
// before the console has echoed it, and the console may not have taken it
// (a refused or clamped value, a write lost on the way): until the echo
// confirms it, the console holds something the cache can't vouch for.
bool fromConsole(const state::Value& v) { return v.Source != state::kSourceWrite || !v.Confirmed.Before(v.Updated); }

// A cached value as the console's read gives it, if the console itself
// gave it.
std::optional<console::Value> confirmedFrom(const std::optional<state::Value>& v) {
  if (!v || !fromConsole(*v)) return std::nullopt;
  return fromCache(*v);
}

// The same of the value cached at path.
std::optional<console::Value> confirmedIn(const state::Cache& cache, std::string_view path) {
  return confirmedFrom(cache.Get(path));
}

}  // namespace

std::optional<console::Value> Service::cached(std::string_view path) const {
  if (!live_ || !Cache || !Cache->Readiness().Complete) return std::nullopt;
  return confirmedIn(*Cache, path);
}

base::Result<console::Value> Service::before(const Context& ctx, std::string_view path) const {
  if (auto v = cached(path)) return *v;
  return Read(ctx, path);
}

base::Result<console::Value> Service::Read(const Context& ctx, std::string_view path) const {
  auto v = Console->Get(ctx, path);
  if (v || !base::Is(v.error(), console::ErrNoReply) || !unseen(path)) return v;
  return std::unexpected(base::WrapMessage(std::string(kNoSuchParameter), v.error()));
}

// ---- Read-back ----

int Service::readBack(const Context& ctx, std::vector<Change>& changes) const {
  if (changes.empty()) return 0;
  base::ClockOr(clock).Sleep(ctx.Stop, Settle.count() > 0 ? Settle : kDefaultSettle);
  resyncModels(ctx, changes);
  // A parameter of a section whose model the list changed may be gone with
  // it: while the console answers the rest, its silence is no doubt.
  const auto remodelled = [&changes](const Change& c) {
    return std::any_of(changes.begin(), changes.end(), [&c](const Change& m) {
      return !m.Restore && IsModel(m.Path) && m.Path != c.Path && SameSection(m.Path, c.Path);
    });
  };
  std::vector<Change*> gone_with_model;
  bool answered = false;
  int unconfirmed = 0;
  int unanswered = 0;  // in a row
  for (auto& c : changes) {
    if (c.Restore) continue;
    // Two reads in a row unanswered: the console is gone, and the rest
    // would only add their time-outs to the caller's wait.
    std::optional<base::Result<console::Value>> v;
    if (unanswered < kGoneAfter && !ctx.Stop.stop_requested()) v = Console->Get(ctx, c.Path);
    if (!v || !*v) {
      if (v && console::Unreachable(v->error())) ++unanswered;
      if (v && remodelled(c)) {
        gone_with_model.push_back(&c);
        continue;
      }
      c.Unconfirmed = true;
      ++unconfirmed;
      continue;
    }
    answered = true;
    unanswered = 0;
    c.After = (*v)->Raw;
    c.AfterDisplay = (*v)->Display;
    c.Unconfirmed = false;
    c.Sent = nullptr;
    if (Cache) Cache->ConfirmAs(c.Path, (*v)->Raw, (*v)->Display, user());
  }
  for (Change* c : gone_with_model) {
    if (answered) {
      // Gone as the entry leaves it: no value after, as a created one.
      c->Sent = nullptr;
    } else {
      c->Unconfirmed = true;
      ++unconfirmed;
    }
  }
  return unconfirmed;
}

void Service::resyncModels(const Context& ctx, const std::vector<Change>& changes) const {
  if (!Cache) return;
  std::set<std::string, std::less<>> done;
  for (const auto& c : changes) {
    if (c.Restore || !IsModel(c.Path)) continue;
    std::string section(sectionOf(c.Path));
    if (section.empty() || !done.insert(section).second) continue;
    auto reply = Console->Request(ctx, section, osc::Message{section, "", {}});
    if (!reply || reply->Args.size() < 2) continue;
    if (reply->Tags.size() != reply->Args.size() ||
        std::any_of(reply->Tags.begin(), reply->Tags.end(), [](char t) { return t != 's'; })) {
      continue;
    }
    std::vector<std::string> names;
    names.reserve(reply->Args.size());
    for (const auto& a : reply->Args) names.push_back(std::get<std::string>(a));
    Cache->Prune(section, names);
    for (const auto& name : names) {
      if (name.empty() || name[0] == '$') continue;
      std::string p = section + "/" + name;
      if (Cache->Get(p)) continue;
      if (auto v = Console->Get(ctx, p)) Cache->ConfirmAs(p, v->Raw, v->Display, user());
    }
  }
}

std::vector<Change> Service::sectionNow(const Context& ctx, const std::string& model_path,
                                        const std::set<std::string, std::less<>>& list_paths) const {
  std::vector<Change> out;
  if (!Cache) return out;
  std::string section(sectionOf(model_path));
  std::string_view name = std::string_view(model_path).substr(section.size() + 1);
  std::string prefix = section + "/";
  for (const auto& e : Cache->Query(section, "", 0)) {
    if (!base::HasPrefix(e.Path, prefix)) continue;
    std::string_view rest = std::string_view(e.Path).substr(prefix.size());
    if (rest == name || rest.find_first_of("/$") != std::string_view::npos) continue;
    if (list_paths.contains(e.Path)) continue;
    std::optional<console::Value> v = cached(e.Path);
    if (!v) {
      auto read = Console->Get(ctx, e.Path);
      if (!read) continue;
      v = std::move(*read);
    }
    out.push_back(Change{.Path = e.Path, .Before = v->Raw, .BeforeDisplay = v->Display, .Restore = true});
  }
  return out;
}

base::Error Service::rollback(const Context& ctx, const std::vector<Change>& changes) const {
  std::vector<const Change*> order;
  order.reserve(changes.size());
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (IsModel(it->Path) && !it->Restore) order.push_back(&*it);
  }
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (!(IsModel(it->Path) && !it->Restore)) order.push_back(&*it);
  }
  std::vector<std::string> failed;
  base::Error first;
  for (const Change* c : order) {
    auto cur = probe(ctx, c->Path);
    console::Value current = cur ? *cur : UnreadCurrent(c->Before);
    auto [w, err] = write(c->Path, c->Before, current, false);
    if (err) {
      failed.push_back(c->Path);
      if (!first) first = err;
      continue;
    }
    report(w);
  }
  if (failed.empty()) return {};
  std::string paths;
  for (const auto& p : failed) paths += (paths.empty() ? "" : ", ") + p;
  return base::WrapMessage(
      fmt::format("{} setting(s) couldn't be put back ({}): {}", failed.size(), paths, first.Message()), first);
}

// ---- One change list ----

base::Error Service::canChange() const {
  if (!Console) return base::NewError("changes need the console link");
  if (!Journal) return base::NewError("changes need the assistant's journal (assistant.journal)");
  return {};
}

namespace {

// The copy, whole before, is being read again after the console's return:
// what was planned on it may be what the console held before a restart.
base::Error readingAgain(const state::Cache* cache) {
  if (cache == nullptr) return {};
  const state::Readiness ready = cache->Readiness();
  if (ready.Complete || !state::ReadAfterAWhole(*cache)) return {};
  return base::NewError(state::ReadAgainWords(ready.Percent));
}

}  // namespace

base::Error Service::reachable(const Context& ctx, std::string_view path) const {
  if (!Gone || !Gone()) return {};
  // The monitor looks every few seconds: a console back since then answers
  // one quick read, and the change goes on.
  if (probe(ctx, path)) return {};
  // Its return already told (the monitor not yet done saying so): the words
  // of the read again, the console still counting as gone to the caller.
  if (base::Error again = readingAgain(Cache.get())) return base::WrapMessage(again.Message(), ErrConsoleGone);
  return ErrConsoleGone;
}

base::Error Service::recordable(size_t changes) const {
  base::Error err = Journal->Ready(changes);
  if (!err) return {};
  // Said as a full disk (the house sentence every room gives), or as the
  // history's file, never as the system call's words.
  if (base::IsDiskFull(err)) return base::WrapMessage(std::string(base::kDiskFullText), err);
  const std::string path = Journal->Path();
  const std::string name = path.substr(path.rfind('/') + 1);
  return base::WrapMessage(
      fmt::format("the change history ({} in the data folder) can't be written, so nothing was changed: check that "
                  "folder's disk, then try again",
                  name),
      err);
}

base::Result<Recorded> Service::Set(const Context& ctx, std::string_view reason,
                                    const std::vector<SetRequest>& changes) const {
  return set(ctx, reason, changes, false);
}

base::Result<Recorded> Service::SetAll(const Context& ctx, std::string_view reason,
                                       const std::vector<SetRequest>& changes) const {
  return set(ctx, reason, changes, true);
}

namespace {

// The number of characters of a UTF-8 text.
size_t characters(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string> listPaths(const std::vector<SetRequest>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& c : list) out.push_back(c.Path);
  return out;
}

}  // namespace

Recorded Service::record(const Context& ctx, Entry e, std::vector<Change>* created,
                         const std::function<void()>& added) const {
  // The entry's line is written beside the values just sent: the journal's
  // writer takes it while the console takes them, and this thread waits
  // for it without holding a core. It is in the file before the settle
  // wait, so a kill there leaves it for the next start to complete.
  auto [stored, err] = Journal->AddBeside(std::move(e));
  // The stored entry is a copy of its own: its changes are read back in
  // place, not copied while the console is still taking the writes.
  std::vector<Change> changes = std::move(stored.Changes);
  if (added) added();
  if (!err) err = Journal->Saved(stored.ID);
  if (err) {
    base::LoggerOr(Log).Warn("assistant: the journal couldn't be saved",
                             {{"entry", stored.ID}, {"path", Journal->Path()}, {"error", err}});
  }
  const int unconfirmed = readBack(ctx, changes);
  if (created != nullptr) readBack(ctx, *created);
  // The save that completes the entry writes the whole file, the entry's
  // first form included: only its failure is the caller's. The entry is
  // kept in memory and goes to the file with the journal's next save.
  base::Error done = Journal->Complete(stored.ID, changes);
  if (done && done.Message() != (err ? err.Message() : std::string())) {
    base::LoggerOr(Log).Warn("assistant: the journal couldn't be saved",
                             {{"entry", stored.ID}, {"path", Journal->Path()}, {"error", done}});
  }
  if (unconfirmed > 0) {
    base::LoggerOr(Log).Warn("assistant: the console didn't answer the read-back of a change",
                             {{"entry", stored.ID}, {"unconfirmed", unconfirmed}});
  }
  stored.Changes = std::move(changes);
  if (unconfirmed == 0 && !done) return Recorded{.Entry = std::move(stored), .Unsure = std::nullopt};
  const int64_t id = stored.ID;
  return Recorded{.Entry = std::move(stored),
                  .Unsure = MadeError{.Entry = id, .Unconfirmed = unconfirmed, .Unsaved = done}};
}

namespace {

// An entry added before its read-back and never completed: it holds values
// to read and none has its after yet, nor was marked unconfirmed by a
// read-back the console didn't answer.
bool cutOff(const Entry& e) {
  bool any = false;
  for (const Change& c : e.Changes) {
    if (c.Restore) continue;
    if (!std::holds_alternative<std::nullptr_t>(c.After) || c.Unconfirmed) return false;
    any = true;
  }
  return any;
}

}  // namespace

Service::CutOff Service::CompleteCutOff(const Context& ctx, int look) const {
  CutOff out;
  if (!Journal || !Console) return out;
  for (const Entry& listed : Journal->Entries(look)) {
    if (ctx.Stop.stop_requested()) break;
    if (!cutOff(listed)) continue;
    // A change of this run still in its settle wait holds its sections:
    // once they are free it has completed itself.
    std::vector<std::string> paths;
    for (const Change& c : listed.Changes) paths.push_back(c.Path);
    auto held = Journal->Sections.Hold(paths, ctx.Stop);
    if (!held) break;
    std::optional<Entry> e = Journal->Get(listed.ID);
    if (!e || !cutOff(*e)) continue;
    std::vector<Change> changes = e->Changes;
    int unconfirmed = 0;
    int unanswered = 0;  // in a row
    for (Change& c : changes) {
      if (c.Restore) continue;
      // A console that doesn't answer closes the entry as it stands: what
      // it holds is read again by whoever undoes it.
      std::optional<base::Result<console::Value>> v;
      if (unanswered < kGoneAfter && !ctx.Stop.stop_requested()) v = Console->Get(ctx, c.Path);
      if (!v || !*v) {
        if (v && console::Unreachable(v->error())) ++unanswered;
        c.Unconfirmed = true;
        ++unconfirmed;
        continue;
      }
      unanswered = 0;
      c.After = (*v)->Raw;
      c.AfterDisplay = (*v)->Display;
      c.Sent = nullptr;
    }
    if (ctx.Stop.stop_requested()) break;
    if (base::Error err = Journal->Complete(e->ID, std::move(changes))) {
      base::LoggerOr(Log).Warn("assistant: the journal couldn't be saved",
                               {{"entry", e->ID}, {"path", Journal->Path()}, {"error", err}});
      continue;
    }
    if (unconfirmed > 0) {
      ++out.Closed;
      base::LoggerOr(Log).Warn(
          "assistant: a change cut off before its read-back is closed unconfirmed: the console didn't answer",
          {{"entry", e->ID}, {"unconfirmed", unconfirmed}});
      continue;
    }
    ++out.Completed;
    base::LoggerOr(Log).Info("assistant: a change cut off before its read-back is completed from the console",
                             {{"entry", e->ID}});
  }
  return out;
}

// A press of many writes fills lists larger than the allocator's
// per-thread cache before its first send, and the first such request after
// a step's answer was freed is where the allocator tidies what that freed:
// 12 to 19 us on the lead's 16 writes. Lists kept from an earlier press
// have their room already. Each is handed to one press at a time; two
// presses at once each have their own.
struct Service::PressLists {
  struct Lists {
    std::vector<std::optional<console::Value>> before;
    std::vector<Written> run;
    std::vector<console::Client::Write> batch;
  };
  // Presses running at once seldom exceed this; more get lists of their own
  // that go when they end.
  static constexpr size_t kKept = 4;

  base::Mutex mu;
  std::vector<std::unique_ptr<Lists>> free GUARDED_BY(mu);

  std::unique_ptr<Lists> Take() EXCLUDES(mu) {
    {
      base::MutexLock l(mu);
      if (!free.empty()) {
        std::unique_ptr<Lists> out = std::move(free.back());
        free.pop_back();
        return out;
      }
    }
    return std::make_unique<Lists>();
  }
  // Empties the lists, keeping their room, and keeps them for the next.
  void Give(std::unique_ptr<Lists> lists) EXCLUDES(mu) {
    lists->before.clear();
    lists->run.clear();
    lists->batch.clear();
    base::MutexLock l(mu);
    if (free.size() < kKept) free.push_back(std::move(lists));
  }
};

std::shared_ptr<Service::PressLists> Service::newPressLists() {
  auto p = std::make_shared<PressLists>();
  base::MutexLock l(p->mu);
  p->free.reserve(PressLists::kKept);
  return p;
}

base::Result<Recorded> Service::set(const Context& ctx, std::string_view reason, const std::vector<SetRequest>& list,
                                    bool roll_back) const {
  // A caller of its own acts through a copy; anyone else, through this one.
  std::optional<Service> own;
  if (ctx.Caller) own.emplace(scoped(ctx));
  const Service& s = own ? *own : *this;
  if (list.empty()) return std::unexpected(base::NewError("nothing to change"));
  if (base::TrimSpace(reason).empty()) {
    return std::unexpected(base::NewError("give a reason: it's recorded in the journal and the audit log"));
  }
  if (size_t n = characters(reason); n > kMaxReason) {
    return std::unexpected(base::Errorf("the reason is {} characters long: give one of at most {}", n, kMaxReason));
  }
  if (auto err = canChange()) return std::unexpected(err);
  // A list without a model change is in model order as it stands, and a GO
  // of many writes isn't copied for it.
  std::vector<SetRequest> reordered;
  if (std::any_of(list.begin(), list.end(), [](const SetRequest& r) { return IsModel(r.Path); })) {
    reordered = ModelsFirst(list);
  }
  const std::vector<SetRequest>& ordered = reordered.empty() ? list : reordered;
  const size_t n = ordered.size();
  // Before anything is read or written: a console known gone, or a journal
  // that couldn't keep the entry, refuses the change with the desk as it is.
  if (auto err = s.reachable(ctx, ordered.front().Path)) return std::unexpected(err);
  if (auto err = s.recordable(n)) return std::unexpected(err);

  // From the first read to the read-back, no other change touches these
  // sections.
  const std::vector<std::string> paths = listPaths(ordered);
  auto held = s.Journal->Sections.Hold(paths, ctx.Stop);
  if (!held) return std::unexpected(held.error());

  std::vector<bool> follows(n, false), created(n, false), model(n, false);
  for (size_t i = 0; i < n; ++i) model[i] = IsModel(ordered[i].Path);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i && !follows[i]; ++j) {
      follows[i] = model[j] && SameSection(ordered[j].Path, ordered[i].Path);
    }
  }

  // Reading pass: every check and read before anything is sent. The locks
  // are looked at once for the whole list.
  auto [locked_at, locked] = s.Locks ? s.Locks->First(paths) : std::pair<size_t, base::Error>{n, base::Error{}};
  // So are the roles' lock guards, each once for the list.
  const auto askGuard = [&paths](const std::shared_ptr<const policy::Role>& role) {
    return role ? role->AskGuard(paths) : std::vector<policy::GuardAnswer>{};
  };
  const std::vector<policy::GuardAnswer> own_guard = askGuard(s.Role);
  const std::vector<policy::GuardAnswer> caller_guard = askGuard(s.caller_);

  // Whether the values before come from the cache is asked once for the
  // list, as cached() asks it for one path, and the list's values are taken
  // from it together: one hold of its table, the look-ups overlapped.
  const bool from_cache = s.live_ && s.Cache && s.Cache->Readiness().Complete;
  // The press's lists come from the service's own, given back as it ends.
  const std::shared_ptr<PressLists> pool = s.press_lists_;
  const auto give = [pool](PressLists::Lists* l) { pool->Give(std::unique_ptr<PressLists::Lists>(l)); };
  const std::unique_ptr<PressLists::Lists, decltype(give)> lists(pool->Take().release(), give);
  std::vector<std::optional<console::Value>>& before = lists->before;
  before.resize(n);
  // The values confirmed in the cache go to before at once, a few paths to a
  // look, so no list of whole cache records is made for a long change.
  std::vector<bool> in_cache(from_cache ? n : 0, false);
  if (from_cache) {
    constexpr size_t kLook = 4;
    for (size_t at = 0; at < n; at += kLook) {
      const size_t k = std::min(kLook, n - at);
      std::vector<std::optional<state::Value>> got = s.Cache->GetMany(std::span(paths).subspan(at, k));
      for (size_t j = 0; j < k; ++j) {
        in_cache[at + j] = got[j].has_value();
        before[at + j] = confirmedFrom(got[j]);
      }
    }
  }
  // With the whole console read, a path the cache holds nothing at is one
  // the console lacks, unless a model change before it makes it.
  const bool whole = s.Cache && s.Cache->Whole();
  for (size_t i = 0; i < n; ++i) {
    const auto& c = ordered[i];
    if (auto err = permittedWith(s.Role.get(), s.caller_.get(), c.Path, c.Value,
                                 i == locked_at ? locked : base::Error{}, askedAt(own_guard, caller_guard, i))) {
      return std::unexpected(err);
    }
    if (whole && !follows[i] && !commandPath(c.Path) &&
        !(from_cache ? in_cache[i] : s.Cache->Get(c.Path).has_value())) {
      return std::unexpected(Lacks(c.Path));
    }
    if (follows[i]) {
      if (s.Cache && !s.Cache->Get(c.Path) && s.Cache->Get(ModelOf(c.Path))) {
        before[i].reset();
        created[i] = true;
        continue;
      }
      if (before[i]) continue;  // confirmed in the cache
      auto v = s.probe(ctx, c.Path);
      if (v) {
        before[i] = std::move(*v);
      } else {
        created[i] = true;
      }
      continue;
    }
    if (before[i]) continue;  // confirmed in the cache
    auto v = s.Read(ctx, c.Path);
    if (!v) {
      return std::unexpected(UnreadableBefore(c.Path, v.error()));
    }
    before[i] = std::move(*v);
  }

  // Type check. What it makes of each value goes to the sends: a path asked
  // twice below keeps the kind of its value before, and the kind is all the
  // conversion looks at.
  std::vector<std::optional<osc::Value>> typed(n);
  for (size_t i = 0; i < n; ++i) {
    if (follows[i] || !before[i]) continue;
    auto conv = console::ConvertAt(ordered[i].Path, ordered[i].Value, before[i]->Raw);
    if (!conv) {
      return std::unexpected(
          base::WrapMessage(fmt::format("{}: {}", ordered[i].Path, conv.error().Message()), conv.error()));
    }
    typed[i] = std::move(*conv);
  }

  // A path asked twice: the later change starts from what the earlier asked.
  // The list's places in path order, each path's in list order, put a
  // change right after the one before it at its path.
  std::vector<size_t> by_path(n);
  std::iota(by_path.begin(), by_path.end(), size_t{0});
  std::sort(by_path.begin(), by_path.end(), [&ordered](size_t a, size_t b) {
    const int order = ordered[a].Path.compare(ordered[b].Path);
    return order != 0 ? order < 0 : a < b;
  });
  for (size_t k = 1; k < n; ++k) {
    const size_t i = by_path[k], prev = by_path[k - 1];
    if (ordered[i].Path != ordered[prev].Path || created[i] || follows[i] || !before[i]) continue;
    const osc::Value& earlier = ordered[prev].Value;
    before[i] = console::Value{RawLike(earlier, before[i]->Raw), DisplayOf(earlier)};
  }

  // Section snapshots of the parameters a model change will reshape.
  std::set<std::string, std::less<>> list_paths;
  std::vector<std::vector<Change>> snaps(n);
  for (size_t i = 0; i < n; ++i) {
    if (model[i] && !created[i] && before[i] && !SameRaw(ordered[i].Value, before[i]->Raw)) {
      if (list_paths.empty()) {
        for (const auto& c : ordered) list_paths.insert(c.Path);
      }
      snaps[i] = s.sectionNow(ctx, ordered[i].Path, list_paths);
    }
  }

  // The console's return may have been told since the caller planned on the
  // copy, or during the reads above: nothing planned on what it held before
  // goes out. The sections stay held, so no other change slips in between.
  if (auto err = readingAgain(s.Cache.get())) return std::unexpected(err);

  // Writing pass. What was written is reported (the monitor, the audit
  // log, the cache) once the last write is out, or the first one failed.
  std::vector<Change> recorded, made;
  // Reserved at the first write reported, after the first send.
  std::vector<Written> sent;
  auto reportSent = [&] {
    for (const Written& w : sent) s.report(w);
    sent.clear();
  };
  // Write i failed with err: writes 0 to i-1 went out.
  auto stopAt = [&](size_t i, const base::Error& err) -> base::Result<Recorded> {
    reportSent();
    if (recorded.empty()) return std::unexpected(err);
    const Context bg = detached(ctx);
    StoppedError stopped{.Err = err, .Sent = static_cast<int>(i)};
    if (roll_back) {
      if (auto back = s.rollback(bg, recorded); !back) {
        stopped.RolledBack = true;
        s.readBack(bg, recorded);
        return std::unexpected(stopped.Make());
      } else {
        stopped.BackErr = back;
      }
    }
    // A failure to save is logged, not returned: the stopped error is the news.
    stopped.Entry = s.record(bg, Entry{.Actor = s.user(),
                                       .Reason = fmt::format("{} (stopped part way: {})", reason, err.Message()),
                                       .Changes = std::move(recorded)})
                        .Entry;
    return std::unexpected(stopped.Make());
  };
  // Write i went out.
  auto wrote = [&](size_t i, Written w) {
    osc::Value value = w.Msg.Args.empty() ? osc::Value(nullptr) : w.Msg.Args.front();
    if (sent.empty()) sent.reserve(n);
    sent.push_back(std::move(w));
    if (created[i]) {
      made.push_back(Change{.Path = ordered[i].Path});
      return;
    }
    recorded.push_back(Change{.Path = ordered[i].Path,
                              .Before = before[i]->Raw,
                              .BeforeDisplay = before[i]->Display,
                              .Sent = std::move(value)});
    for (auto& r : snaps[i]) recorded.push_back(std::move(r));
  };
  // The roles' lock guards once more for the sends, once for the list.
  const std::vector<policy::GuardAnswer> own_send = askGuard(s.Role);
  const std::vector<policy::GuardAnswer> caller_send = askGuard(s.caller_);
  const std::string actor = s.user();
  for (size_t i = 0; i < n;) {
    const auto& c = ordered[i];
    if (follows[i]) {
      // What a model change before it made of the path is read first.
      std::optional<console::Value> current = before[i];
      if (auto v = s.Console->Get(ctx, c.Path)) {
        current = std::move(*v);
      } else if (!current) {
        current =
            std::holds_alternative<std::string>(c.Value) ? console::Value{std::string(), ""} : console::Value{0.0f, ""};
      }
      auto [w, err] = s.write(c.Path, c.Value, *current);
      if (err) return stopAt(i, err);
      wrote(i, std::move(w));
      ++i;
      continue;
    }
    // A run of writes with nothing to read between them goes out together.
    std::vector<Written>& run = lists->run;
    std::vector<console::Client::Write>& batch = lists->batch;
    run.clear();
    batch.clear();
    base::Error refused;  // of the write after the run, which a role refused as it went out
    // The run's echoes are expected together, before its first send; the
    // refused write's too, as one marked alone before its check is.
    std::vector<std::string_view> marks;
    size_t end = i;
    for (; end < n && !follows[end]; ++end) {
      console::Client::Write out{.Path = ordered[end].Path, .Current = &*before[end]};
      Written w;
      const Asked asked = askedAt(own_send, caller_send, end);
      const osc::Value* typed_at = typed[end] ? &*typed[end] : nullptr;
      marks.push_back(ordered[end].Path);
      if (base::Error err = prepareWith(s, actor, s.Role.get(), s.caller_.get(), ordered[end].Path, ordered[end].Value,
                                        *before[end], true, out.To, w, asked, typed_at, true)) {
        refused = err;
        break;
      }
      // A value the roles let through as it was goes as the type check made
      // it; a clamped one is converted again by the link.
      if (typed_at && !w.Clamped && (out.To == ordered[end].Value || out.To == *typed_at)) {
        out.To = std::move(*typed[end]);
        out.Converted = true;
      }
      run.push_back(std::move(w));
      batch.push_back(std::move(out));
    }
    if (echoed(s)) s.Cache->ExpectMany(marks, actor);
    auto out = s.Console->SetMany(batch);
    // Those that went out before a failure are recorded as written.
    std::vector<osc::Message> msgs;
    base::Error err;
    if (out) {
      msgs = std::move(*out);
    } else if (const auto* part = base::As<console::PartSentError>(out.error())) {
      msgs = part->Sent;
      err = part->Err;
    } else {
      err = out.error();
    }
    for (size_t k = 0; k < msgs.size(); ++k) {
      run[k].Msg = std::move(msgs[k]);
      wrote(i + k, std::move(run[k]));
    }
    if (err) return stopAt(i + msgs.size(), err);
    if (refused) return stopAt(end, refused);
    i = end;
  }

  // The writes are reported while the journal's writer takes the entry's
  // line.
  return s.record(ctx, Entry{.Actor = s.user(), .Reason = std::string(reason), .Changes = std::move(recorded)}, &made,
                  reportSent);
}

// ---- The read model ----

std::shared_ptr<const std::vector<Finding>> ModelMemo::Lint() const {
  base::MutexLock lock(mu_);
  if (!lint_) lint_ = std::make_shared<const std::vector<Finding>>(model_->Lint());
  return lint_;
}

namespace {

// One cached value as the model reads it; none of a kind it doesn't read.
std::optional<Value> modelValue(const osc::Value& raw, std::string_view display) {
  auto n = state::Number(raw);
  // A socket's number is sent one below what the console shows: the
  // display is the number people know.
  if (n && !display.empty()) {
    std::string_view d = display;
    size_t k = (d[0] == '-' || d[0] == '+') ? 1 : 0;
    bool whole = k < d.size() &&
                 std::all_of(d.begin() + static_cast<long>(k), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (whole) {
      if (auto shown = base::ParseFloat(d); shown && *n == *shown - 1) return Value(*shown);
    }
  }
  if (const auto* s = std::get_if<std::string>(&raw)) return Value(*s);
  if (const auto* b = std::get_if<bool>(&raw)) return Value(*b ? 1.0 : 0.0);
  if (auto x = numberOf(raw)) return Value(*x);
  return std::nullopt;
}

}  // namespace

Value wordsValue(const osc::Value& raw, std::string_view display) { return modelValue(raw, display).value_or(Value{}); }

namespace {

// One cached value as the model reads it, into v.
void addModelValue(Values& v, const std::string& path, const state::Value& sv) {
  if (std::optional<Value> m = modelValue(sv.Value, sv.Display)) v.Set(path, std::move(*m));
}

// The cache's values as the model reads them.
Values modelValues(const state::Cache& cache) {
  Values v;
  v.Reserve(static_cast<size_t>(std::max(0, cache.Stats().Values)));
  cache.Each([&v](const std::string& path, const state::Value& sv) { addModelValue(v, path, sv); });
  return v;
}

}  // namespace

std::shared_ptr<const ModelMemo> Service::SharedModel() const {
  if (!Cache) {
    static const auto empty = std::make_shared<const ModelMemo>(Build(Values{}));
    return empty;
  }
  state::Cache& cache = *Cache;
  // Values and model in one memo: the model always holds the values of the
  // version it is stored under (the cache rebuilds it when the version
  // moved during the build).
  return *cache.Derived("assistant.model", [&cache] {
    return std::make_shared<const ModelMemo>(Build(std::make_shared<const Values>(modelValues(cache))));
  });
}

std::shared_ptr<const Values> Service::ValuesUnder(std::string_view prefix) const {
  auto v = std::make_shared<Values>();
  if (!Cache) return v;
  const std::vector<state::Entry> entries = Cache->Query(prefix, "", 0);
  v->Reserve(entries.size());
  for (const state::Entry& e : entries) addModelValue(*v, e.Path, e);
  return v;
}

std::vector<std::optional<Value>> ReadAt(const Service& change, std::span<const std::string> paths) {
  std::vector<std::optional<Value>> out(paths.size());
  if (!change.Cache) return out;
  std::vector<std::optional<state::Reading>> read = change.Cache->GetValues(paths);
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i]) out[i] = modelValue(read[i]->Value, read[i]->Display);
  }
  return out;
}

std::shared_ptr<const Values> ValuesAt(const Service& change, const std::vector<std::string>& paths) {
  auto v = std::make_shared<Values>();
  std::vector<std::optional<Value>> read = ReadAt(change, paths);
  v->Reserve(paths.size());
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i]) v->Set(paths[i], std::move(*read[i]));
  }
  return v;
}

std::string Service::StripLabel(std::string_view path) const {
  const std::string strip = stripPathOf(path);
  if (strip.empty()) return std::string();
  Values v;
  auto put = [&](const std::string& p) {
    if (!Cache) return;
    if (auto sv = Cache->Get(p)) addModelValue(v, p, *sv);
  };
  // What a strip's label reads (Build): its name, and its input socket's.
  put(strip + "/name");
  put(strip + "/in/conn/grp");
  put(strip + "/in/conn/in");
  const std::string group = v.Str(strip + "/in/conn/grp");
  if (!group.empty() && group != "OFF") put("/io/in/" + group + "/" + v.Str(strip + "/in/conn/in") + "/name");
  const std::optional<Strip> s = stripFrom(v, strip);
  return s ? s->Label : std::string();
}

assistant::Model Service::Model() const { return SharedModel()->Model(); }

std::shared_ptr<const ModelMemo> SharedModelOf(const Service* svc) {
  static const Service none;
  return svc ? svc->SharedModel() : none.SharedModel();
}

}  // namespace tovanel::assistant
