// The console reach diagnosis. It keeps nothing of its own: each call works
// it out anew from the session monitor's last probe (every few seconds) and
// this computer's networks. Every console seen answering is handed to the
// console records, so one that has gone quiet can still be named.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/reach.h"
#include "internal/monitor/monitor.h"
#include "internal/phones/phone_links.h"
#include "internal/state/cache.h"

namespace tovanel::admin::kit {

namespace {

// The four numbers of a dotted IPv4 address; none for anything else (a
// name, an IPv6 address, an address with a port).
std::optional<std::array<uint8_t, 4>> ReachDotted(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + dot, v);
    // from_chars stops quietly at the first character that is no digit, so it must also have
    // reached the end of the piece.
    if (ec != std::errc() || end != s.data() + dot || v > 255) return std::nullopt;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return out;
}

uint32_t ReachBits(const std::array<uint8_t, 4>& a) {
  return (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | uint32_t{a[3]};
}

// Zero stands apart because shifting a 32-bit value by 32 is undefined; a prefix of 24 gives
// 0xFFFFFF00.
uint32_t ReachMask(int prefix) { return prefix <= 0 ? 0 : ~uint32_t{0} << (32 - std::min(prefix, 32)); }

bool ReachContains(const LocalNet& net, const std::array<uint8_t, 4>& addr) {
  auto own = ReachDotted(net.Address);
  if (!own || net.Prefix < 0 || net.Prefix > 32) return false;
  return (ReachBits(*own) & ReachMask(net.Prefix)) == (ReachBits(addr) & ReachMask(net.Prefix));
}

}  // namespace

void to_json(base::Json& j, const ConsoleReachView& v) {
  j = base::Json{{"state", v.State},     {"ok", v.Ok},           {"level", v.Level}, {"title", v.Title},
                 {"summary", v.Summary}, {"message", v.Message}, {"host", v.Host}};
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.Model.empty()) j["model"] = v.Model;
  if (!v.Hardware.empty()) j["hardware"] = v.Hardware;
  if (v.Known) j["known"] = true;
  if (v.Known && !v.LastSeen.IsZero()) j["last_seen"] = v.LastSeen;
  j["addresses"] = v.Addresses;
  j["networks"] = v.Networks;
  if (!v.Fix.empty()) j["fix"] = v.Fix;
}

std::vector<LocalNet> LocalNets(const std::vector<std::string>& interface_addrs) {
  std::vector<LocalNet> out;
  for (const std::string& text : interface_addrs) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) continue;
    std::string_view addr = std::string_view(text).substr(0, slash);
    std::string_view bits = std::string_view(text).substr(slash + 1);
    int prefix = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // Anything after the digits, as in "24x", drops the entry, as does a prefix over 32. An IPv6
    // entry with a shorter prefix falls at ReachDotted below.
    if (ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > 32) continue;
    auto dotted = ReachDotted(addr);
    // Loopback and link-local addresses are no network a console is on.
    if (!dotted || (*dotted)[0] == 127 || ((*dotted)[0] == 169 && (*dotted)[1] == 254)) continue;
    out.push_back(LocalNet{.Address = std::string(addr), .Prefix = prefix});
  }
  std::stable_sort(out.begin(), out.end(), [](const LocalNet& a, const LocalNet& b) {
    return ReachBits(*ReachDotted(a.Address)) < ReachBits(*ReachDotted(b.Address));
  });
  return out;
}

// A listing that fails becomes an empty list, which ConsoleReachOn takes as no ground to speak of
// another network.
std::vector<LocalNet> LocalNets(const std::function<base::Result<std::vector<std::string>>()>& interface_addrs) {
  auto addrs = interface_addrs ? interface_addrs() : phones::SystemInterfaceAddrs();
  return addrs ? LocalNets(*addrs) : std::vector<LocalNet>{};
}

std::string NetWords(const LocalNet& net) {
  auto a = ReachDotted(net.Address).value_or(std::array<uint8_t, 4>{});
  if (net.Prefix >= 24) return fmt::format("{}.{}.{}.x", a[0], a[1], a[2]);
  if (net.Prefix >= 16) return fmt::format("{}.{}.x.x", a[0], a[1]);
  uint32_t n = ReachBits(a) & ReachMask(net.Prefix);
  return fmt::format("{}.{}.{}.{}/{}", n >> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff, net.Prefix);
}

std::string AndList(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  std::string out;
  // The loop ends before the last item, which follows "and" instead of a comma.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " and " + items.back();
}

// Tries the cases in order: answering, still asking, then the two kinds of failure. Each case sets
// only what differs from the view's defaults, so a field left alone keeps its "checking" value.
ConsoleReachView ConsoleWatch::ConsoleReachOn(const monitor::Console& c, const std::vector<LocalNet>& nets) const {
  ConsoleReachView v;
  v.Host = c.Host;
  v.Name = c.Name;
  v.Model = c.Model;
  v.Hardware = c.Hardware;
  for (const LocalNet& n : nets) {
    v.Addresses.push_back(n.Address);
    std::string words = NetWords(n);
    if (std::find(v.Networks.begin(), v.Networks.end(), words) == v.Networks.end()) {
      v.Networks.push_back(std::move(words));
    }
  }

  // A reachable console that has given no model yet doesn't count as answering and goes on to the
  // cases below.
  if (c.Reachable && !c.Model.empty()) {
    // With neither name nor serial the Identity would be a lone blank, shared by every such
    // console.
    if (RememberConsole && (!c.Name.empty() || !c.Serial.empty())) {
      const KnownConsole seen{.Identity = c.Name + " " + c.Serial,
                              .Host = c.Host,
                              .Name = c.Name,
                              .Model = c.Model,
                              .Hardware = c.Hardware};
      // A failed write is only logged, because the console answers whether or not it could be
      // remembered.
      if (base::Error err = RememberConsole(seen)) {
        base::LoggerOr(Log).Warn("admin: couldn't remember the console", {{"err", err}});
      }
    }
    v.State = "answering";
    v.Ok = true;
    v.Level = "ok";
    v.Summary = "Answering";
    v.Message = fmt::format("{} answers at {}.", c.Name.empty() ? "the console" : c.Name, c.Host);
    return v;
  }

  if (LastKnownConsole) {
    // The record's name, model and hardware replace the probe's, blanks included, so the three
    // describe one console.
    if (auto rec = LastKnownConsole(c.Host)) {
      v.Known = true;
      v.Name = rec->Name;
      v.Model = rec->Model;
      v.Hardware = rec->Hardware;
      v.LastSeen = rec->LastSeen;
    }
  }
  // The record is written at most hourly while the console answers; the
  // watch's own last answer is the fresher word for this address.
  if (v.Known && c.LastSeen > v.LastSeen) v.LastSeen = c.LastSeen;
  const std::string who = v.Name.empty() ? "the console" : v.Name;
  // Neither a check nor an error means no probe has finished, so the view stays at "checking" and
  // gets no fix link.
  if (c.LastCheck.IsZero() && c.Error.empty()) {
    v.Message = fmt::format("Asking {} at {}\u2026", who, c.Host);
    return v;
  }
  v.Fix = "#settings/console";
  v.Level = "problem";
  // A name, an address with a port, an IPv6 address or this computer itself
  // is never "another network": only a plain IPv4 address can be told apart.
  auto host = ReachDotted(c.Host);
  // The order matters: *host is read only once !host has been ruled out.
  const bool here = !host || (*host)[0] == 127 ||
                    std::any_of(nets.begin(), nets.end(), [&](const LocalNet& n) { return ReachContains(n, *host); });
  if (here || v.Networks.empty()) {
    v.State = "not_answering";
    v.Summary = "Not answering";
    v.Message = fmt::format(
        "Not connected: {} ({}) isn't answering. Check it's switched on and its network cable is in, or find the WING "
        "again if its address changed.",
        who, c.Host);
  } else {
    v.State = "wrong_network";
    v.Summary = "On another network";
    v.Message = fmt::format(
        "Not connected: {} ({}) isn't answering. This computer is on {}; the console was set to {}. Join the "
        "console's network, or find the WING again if its address changed.",
        who, c.Host, AndList(v.Networks), c.Host);
  }
  return v;
}

// Lists the networks anew on each call, so a computer moved to another network is judged by its
// present addresses. It reads the monitor directly; the ConsoleStatus hook serves PhoneConsoleNow
// alone.
ConsoleReachView ConsoleWatch::ConsoleReach() const {
  if (!Monitor) return ConsoleReachView{};
  return ConsoleReachOn(Monitor->Status().Console, LocalNets(InterfaceAddrs));
}

// ---- The console as the phone pages show it ----

namespace {

monitor::Console MonitorConsole(const monitor::Monitor& mon) { return mon.Status().Console; }

}  // namespace

monitor::Console ConsoleOf(const ConsoleStatusFn& status, const monitor::Monitor& mon) {
  return status ? status(mon) : MonitorConsole(mon);
}

void to_json(base::Json& j, const PhoneConsole& c) {
  j = base::Json::object();
  j["reachable"] = c.Reachable;
  j["reading"] = c.Reading;
  j["pct"] = c.Pct;
}

// Starts from the defaults and overrides only what the monitor and the cache can tell, so either
// may be absent.
PhoneConsole ConsoleWatch::PhoneConsoleNow() const {
  PhoneConsole out;
  if (Monitor) {
    monitor::Console c = ConsoleOf(ConsoleStatus, *Monitor);
    // Until the first probe nothing says the console is away.
    if (!c.LastCheck.IsZero()) out.Reachable = c.Reachable;
  }
  if (State) {
    state::Readiness ready = State->Readiness();
    out.Reading = !ready.Complete;
    out.Pct = ready.Percent;
  }
  return out;
}

bool ConsoleWatch::MixerAway(httpd::ResponseWriter& w) const {
  // Taken once, so the decision and the console sent with the 503 agree. A console still being
  // read is not away.
  PhoneConsole c = PhoneConsoleNow();
  if (c.Reachable) return false;
  WriteJSONStatus(w, 503, base::Json{{"error", kMixerAway}, {"console", c}});
  return true;
}

}  // namespace tovanel::admin::kit
