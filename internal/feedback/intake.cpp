// Findings in: the queue and its worker, the order findings are offered in,
// the short memory of rings heard, and which channel a ring is blamed on.

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {

namespace {

using namespace std::chrono_literals;

// Reports waiting for the worker, at most.
constexpr size_t kQueueSize = 64;
constexpr base::Duration kTickEvery = 1s;
// How long a heard ring is remembered.
constexpr base::Duration kHeardFor = 2s;
// How recent a hearing must be to count against another channel's ring.
constexpr base::Duration kCulpritWithin = 500ms;

// The lowest confidence each sensitivity acts on; a word not here: 0.
double sensitivityFloor(std::string_view word) {
  static const std::map<std::string, double, std::less<>> floors = {{"low", 0.75}, {"normal", 0.5}, {"high", 0.4}};
  auto it = floors.find(word);
  return it == floors.end() ? 0 : it->second;
}

const Channel* findChannel(const std::vector<Channel>& list, int64_t ch) {
  auto it = std::find_if(list.begin(), list.end(), [ch](const Channel& c) { return c.Ch == ch; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

// ---- Intake ----

base::Error Engine::Accept(const Report& r) {
  const auto chans = channels();
  std::function<void(const Finding&)> hold;
  if (findChannel(*chans, r.Ch) != nullptr) {
    {
      base::MutexLock lock(mu_);
      lastIn_ = now();
      if (auto it = held_.find(r.Ch); it != held_.end()) {
        hold = it->second;
      } else {
        hear(r.Ch, r.Findings);
      }
    }
    if (hold) {
      for (const Finding& f : r.Findings) hold(f);
      return {};
    }
    {
      base::MutexLock q(qmu_);
      if (queue_.size() >= kQueueSize) return ErrBehind;
      queue_.push_back(r);
    }
    qcv_.NotifyOne();
    return {};
  }
  {
    base::MutexLock lock(mu_);
    if (auto it = held_.find(r.Ch); it != held_.end()) {
      lastIn_ = now();
      hold = it->second;
    }
  }
  const auto singers = ringOnly();
  if (hold && findChannel(*singers, r.Ch) != nullptr) {
    for (const Finding& f : r.Findings) hold(f);
    return {};
  }
  return ErrNotPAMic;
}

base::Error Engine::Serve(std::stop_token stop) {
  base::Clock& clk = base::ClockOr(clock);
  const assistant::Context ctx(stop);
  base::MonoTime next = clk.Mono() + kTickEvery;
  // After busy work, one tick that fell due waits; the rest are dropped.
  auto following = [&clk](base::MonoTime due) {
    due += kTickEvery;
    const base::MonoTime now = clk.Mono();
    if (due <= now) due += ((now - due) / kTickEvery) * kTickEvery;
    return due;
  };
  base::MutexLock lock(qmu_);
  while (!stop.stop_requested()) {
    // A tick that is due goes before the reports, so a stream of them
    // never holds back giving a fader back.
    if (clk.Mono() >= next) {
      lock.Unlock();
      Tick(ctx);
      lock.Lock();
      next = following(next);
      continue;
    }
    if (!queue_.empty()) {
      Report r = std::move(queue_.front());
      queue_.pop_front();
      lock.Unlock();
      Handle(ctx, r);
      lock.Lock();
      continue;
    }
    clk.WaitUntil(lock, qcv_, stop, next, [this]() NO_THREAD_SAFETY_ANALYSIS { return !queue_.empty(); });
  }
  return {};
}

std::vector<Action> Engine::Handle(const assistant::Context& ctx, const Report& r) {
  base::MutexLock work(work_);
  const auto chans = channels();
  const Channel* found = findChannel(*chans, r.Ch);
  if (found == nullptr) return {};
  const Channel c = *found;
  bool is_on = false, held = false;
  std::string word;
  {
    base::MutexLock lock(mu_);
    load();
    std::tie(is_on, word) = on(c.Ch);
    lastIn_ = now();
    held = held_.contains(c.Ch);
    if (!held) hear(c.Ch, r.Findings);
  }
  if (!is_on || held) return {};

  const double floor = sensitivityFloor(word);
  std::vector<Finding> rings, approaches;
  for (const Finding& f : r.Findings) {
    if (!(f.Hz >= 20 && f.Hz <= 20000)) continue;
    if (f.Kind == "approach") {
      approaches.push_back(f);
    } else if (f.Confidence >= floor) {
      rings.push_back(f);
    }
  }
  std::stable_sort(rings.begin(), rings.end(), [](const Finding& a, const Finding& b) { return a.Level > b.Level; });
  for (const Finding& f : rings) {
    if (auto [a, acted] = cut(ctx, c, f); acted) return {a};
  }
  for (const Finding& f : approaches) {
    if (auto [a, acted] = approach(ctx, c, f); acted) return {a};
  }
  return {};
}

// ---- Hearing ----

void Engine::hear(int64_t ch, const std::vector<Finding>& findings) {
  const base::Time t = now();
  std::erase_if(heard_, [t](const Heard& h) { return t.Sub(h.At) > kHeardFor; });
  for (const Finding& f : findings) {
    if (!f.Kind.empty()) continue;
    base::Time first = t;
    auto known = heard_.end();
    for (auto h = heard_.begin(); h != heard_.end(); ++h) {
      if (h->Ch != ch) continue;
      if (h->F == f) {
        known = h;
        break;
      }
      if (sameRing(h->F.Hz, f.Hz) && h->First < first) first = h->First;
    }
    if (known == heard_.end()) {
      heard_.push_back(Heard{.Ch = ch, .F = f, .At = t, .First = first});
      continue;
    }
    // Kept once, but heard now: the same report comes here twice (taken in,
    // then worked), and the desktop's detector sends no time of its own, so
    // a ring standing steady comes report after report exactly alike. Left
    // at its first hearing, such a ring would drop out of the last half
    // second and, after 2 s, start afresh as a late one, and a quieter mic
    // that hears it would be blamed for it.
    Heard again = *known;
    again.At = t;
    heard_.erase(known);
    heard_.push_back(again);
  }
}

bool Engine::muted(int64_t ch) {
  if (auto mute = num(fmt::format("/ch/{}/mute", ch)); mute && *mute != 0) return true;
  if (auto fader = num(fmt::format("/ch/{}/fdr", ch)); fader && *fader <= kFaderDown) return true;
  return false;
}

double Engine::gainToMain(int64_t ch) {
  double sum = 0;
  for (const char* suffix : {"/in/set/trim", "/fdr", "/main/1/lvl"}) {
    if (auto v = num(fmt::format("/ch/{}{}", ch, suffix)); v && *v > -144) sum += *v;
  }
  return sum;
}

int64_t Engine::culprit(int64_t ch, const Finding& f) {
  const base::Time t = now();
  const auto chans = channels();
  std::map<int64_t, const Heard*> latest;  // by channel, so the candidates come in channel order
  for (const Heard& h : heard_) {
    if (t.Sub(h.At) > kCulpritWithin || !sameRing(h.F.Hz, f.Hz)) continue;
    if (muted(h.Ch) || findChannel(*chans, h.Ch) == nullptr) continue;
    const Heard*& kept = latest[h.Ch];
    if (kept == nullptr || !(h.At < kept->At)) kept = &h;
  }
  if (latest.empty() || (latest.size() == 1 && latest.begin()->first == ch)) return 0;
  std::vector<Candidate> candidates;
  for (const auto& [n, h] : latest) {
    Candidate c{.Ch = n, .Finding = h->F, .GainToMain = gainToMain(n)};
    c.Finding.Onset = h->First.UnixNano();
    candidates.push_back(c);
  }
  const int winner = Attribute(candidates);
  return winner < 0 ? 0 : candidates[static_cast<size_t>(winner)].Ch;
}

}  // namespace tovanel::feedback
