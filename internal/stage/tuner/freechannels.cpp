// Freeing two channels for the tuner: on a console as it comes every
// unused channel still feeds main 1, and the top eight take the computer's
// USB inputs; switching that off by hand is many steps. Only routing and a
// USB input are taken away, and only from channels the band file, a name
// or another input don't claim.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <set>

#include "internal/assistant/made.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner.h"

namespace tovanel::stage::tuner {

namespace {

constexpr size_t kMostInTheWay = 8;

std::set<int64_t> bandChannels(const Service& svc) {
  std::set<int64_t> used;
  if (auto file = svc.Load()) {
    for (const auto& m : file->Musicians) {
      for (const auto& s : m.Sources) used.insert(s.Channel);
    }
    if (file->Playback) {
      for (const auto& s : file->Playback->Sources) used.insert(s.Channel);
    }
  }
  return used;
}

// The send's switch on the channel: buses by number, matrices as MX.
std::string sendSwitch(const std::string& ch, const std::string& to) {
  if (to.starts_with("/bus/")) return fmt::format("{}/send/{}/on", ch, to.substr(5));
  if (to.starts_with("/mtx/")) return fmt::format("{}/send/MX{}/on", ch, to.substr(5));
  return {};
}

// Where a route goes: its label, or "main 1" for a strip with no name of
// its own (labelled "main1").
std::string routeName(const assistant::Route& r) {
  const size_t slash = r.To.rfind('/');
  if (r.To.size() > 1 && slash != std::string::npos && slash > 0) {
    const std::string kind = r.To.substr(1, slash - 1), num = r.To.substr(slash + 1);
    const std::string_view word = assistant::KindName(kind);
    if (!word.empty() && (r.ToLabel.empty() || base::EqualFold(r.ToLabel, kind + num))) {
      return fmt::format("{} {}", word, num);
    }
  }
  return r.ToLabel.empty() ? r.To : r.ToLabel;
}

std::string routeNames(const assistant::Strip& s) {
  std::string out;
  auto add = [&](const assistant::Route& r) { out += (out.empty() ? "" : ", ") + routeName(r); };
  for (const auto& r : s.Mains) add(r);
  for (const auto& r : s.Sends) add(r);
  return out;
}

}  // namespace

void to_json(base::Json& j, const FreeChannelsPlan& p) {
  j = base::Json{{"channels", p.Channels}, {"lines", p.Lines}, {"changes", p.Changes}, {"token", p.Token}};
  if (p.Ready) j["ready"] = true;
  j["in_the_way"] = p.InTheWay;
}

FreeChannelsPlan PlanFreeChannels(const Service& svc, int count) {
  FreeChannelsPlan plan;
  if (!svc.Assistant) return plan;
  const std::set<int64_t> used = bandChannels(svc);
  const assistant::Model model = svc.Assistant->Model();
  std::vector<std::string> way;
  int spare = 0;
  for (int ch = 40; ch >= 1 && static_cast<int>(plan.Channels.size()) < count; --ch) {
    const std::string path = fmt::format("/ch/{}", ch);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    if (used.contains(ch)) {
      way.push_back(fmt::format("channel {} is the band's", ch));
      continue;
    }
    if (!s->Name.empty()) {
      way.push_back(fmt::format("channel {} is named {}", ch, s->Name));
      continue;
    }
    // A USB input on a channel nobody named or uses is the console's
    // factory patch, not someone's source; USB 1 is where the Mac's music
    // comes in.
    const bool usb = s->Source.starts_with("USB.") && s->Source != "USB.1";
    if (!s->Source.empty() && !s->Source.starts_with("OFF") && !usb) {
      way.push_back(fmt::format("channel {} takes {}", ch, s->Source));
      continue;
    }
    if (!svc.LockedWhy(path + "/send").empty() || !svc.LockedWhy(path + "/main").empty() ||
        (usb && !svc.LockedWhy(path + "/in").empty())) {
      way.push_back(fmt::format("channel {} is locked", ch));
      continue;
    }
    plan.Channels.push_back(ch);
    if (!usb && s->Mains.empty() && s->Sends.empty()) {
      ++spare;
      continue;
    }
    if (usb) {
      plan.Changes.push_back({.Path = path + "/in/conn/grp", .Value = std::string("OFF")});
      plan.Lines.push_back(fmt::format("Channel {} no longer takes {}, which nothing in the band uses", ch, s->Source));
      if (s->Mains.empty() && s->Sends.empty()) continue;
    }
    for (const auto& r : s->Mains) {
      plan.Changes.push_back({.Path = fmt::format("{}/main/{}/on", path, r.To.substr(r.To.rfind('/') + 1)), .Value = 0.0});
    }
    for (const auto& r : s->Sends) {
      if (std::string sw = sendSwitch(path, r.To); !sw.empty()) plan.Changes.push_back({.Path = sw, .Value = 0.0});
    }
    plan.Lines.push_back(fmt::format("Channel {} no longer goes to {}", ch, routeNames(*s)));
  }
  if (static_cast<int>(plan.Channels.size()) < count) {
    plan.Channels.clear();
    plan.Changes.clear();
    plan.Lines.clear();
    if (way.size() > kMostInTheWay) way.resize(kMostInTheWay);
    plan.InTheWay = std::move(way);
    return plan;
  }
  plan.Ready = spare == count;
  if (!plan.Changes.empty()) plan.Token = PlanToken(plan.Changes);
  return plan;
}

std::pair<FreeChannelsPlan, std::optional<assistant::Entry>> FreeChannels(const Service& svc,
                                                                          const assistant::Context& ctx,
                                                                          std::string_view expect, base::Error& err) {
  FreeChannelsPlan plan = PlanFreeChannels(svc);
  if (plan.Ready) return {std::move(plan), std::nullopt};
  if (plan.Channels.empty()) {
    err = base::Errorf("no two channels can be freed for tuning: {}", fmt::join(plan.InTheWay, "; "));
    return {std::move(plan), std::nullopt};
  }
  if (plan.Token != expect) {
    err = ErrStale;
    return {std::move(plan), std::nullopt};
  }
  auto applied = svc.Apply(
      ctx, fmt::format("Room tuning: channels {} and {} freed", plan.Channels[0], plan.Channels[1]), plan.Changes);
  if (!applied) {
    err = applied.error();
    return {std::move(plan), std::nullopt};
  }
  plan.Warning = assistant::WarningOf(*applied);
  return {std::move(plan), std::move(applied->Entry)};
}

}  // namespace tovanel::stage::tuner
