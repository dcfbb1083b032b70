// Whether the console answers, and when it doesn't, which of a few plain
// things is wrong: still asking, switched off or unplugged, or this computer
// on another network than the one the console was set to. Every console
// seen answering is remembered (consoles.json), so one that has gone quiet
// can still be named.

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/phone_links.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/consoles.h"
#include "internal/stage/service.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// Four numbers of a dotted IPv4 address; none for anything else.
std::optional<std::array<uint8_t, 4>> Dotted(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // The last number takes all that is left, so a fifth part is not cut off unseen: "1.2.3.4.5"
    // leaves "4.5", where parsing stops at the dot and the address is refused.
    size_t dot = i < 3 ? s.find('.') : s.size();
    // Refuses an empty part, as in "1..2.3", and one longer than three characters, before anything
    // is parsed.
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + dot, v);
    // Parsing must use up the whole part, which turns down "1a", and from_chars takes no sign or
    // leading space. 256 to 999 parse but don't fit a byte.
    if (ec != std::errc() || end != s.data() + dot || v > 255) return std::nullopt;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return out;
}

// The first number goes in the top byte, so comparing two results orders the addresses by number
// and a prefix counts from the left.
uint32_t Bits(const std::array<uint8_t, 4>& a) {
  return (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | uint32_t{a[3]};
}

bool Contains(const LocalNet& net, const std::array<uint8_t, 4>& addr) {
  auto own = Dotted(net.Address);
  if (!own || net.Prefix < 0 || net.Prefix > 32) return false;
  // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the
  // shift is 8 and the mask 0xffffff00.
  uint32_t mask = net.Prefix == 0 ? 0 : ~uint32_t{0} << (32 - net.Prefix);
  return (Bits(*own) & mask) == (Bits(addr) & mask);
}

// What the diagnosis says to a person without a session monitor.
base::Json Checking(std::string host, std::string message) {
  // ConsoleReachOn starts from this and overwrites what differs, so title and host are set only
  // here.
  return base::Json{{"state", "checking"},
                    {"ok", false},
                    {"level", "info"},
                    {"title", "Console"},
                    {"summary", "Checking"},
                    {"message", std::move(message)},
                    {"host", std::move(host)}};
}

}  // namespace

// Entries come as "address/prefix". One that can't be used is skipped without an error, so the
// result may be empty.
std::vector<LocalNet> LocalNets(const std::vector<std::string>& interface_addrs) {
  std::vector<LocalNet> out;
  for (const std::string& text : interface_addrs) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) continue;
    std::string_view addr = std::string_view(text).substr(0, slash);
    std::string_view bits = std::string_view(text).substr(slash + 1);
    int prefix = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // The whole text after the slash must be a number from 0 to 32: "24x", "33" and an empty one
    // are all skipped.
    if (ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > 32) continue;
    auto dotted = Dotted(addr);
    // Loopback and link-local addresses are no network a console is on.
    if (!dotted || (*dotted)[0] == 127 || ((*dotted)[0] == 169 && (*dotted)[1] == 254)) continue;
    out.push_back(LocalNet{.Address = std::string(addr), .Prefix = prefix});
  }
  // Dotted can be dereferenced here because only addresses it has read were kept. Sorting by
  // number puts 9.x before 10.x, which text order would not.
  std::sort(out.begin(), out.end(), [](const LocalNet& a, const LocalNet& b) {
    return Bits(*Dotted(a.Address)) < Bits(*Dotted(b.Address));
  });
  return out;
}

std::string NetWords(const LocalNet& net) {
  // An unreadable address is worded as if it were 0.0.0.0.
  auto a = Dotted(net.Address).value_or(std::array<uint8_t, 4>{});
  if (net.Prefix >= 24) return fmt::format("{}.{}.{}.x", a[0], a[1], a[2]);
  if (net.Prefix >= 16) return fmt::format("{}.{}.x.x", a[0], a[1]);
  uint32_t mask = net.Prefix <= 0 ? 0 : ~uint32_t{0} << (32 - net.Prefix);
  uint32_t n = Bits(a) & mask;
  return fmt::format("{}.{}.{}.{}/{}", n >> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff, net.Prefix);
}

std::string AndList(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  std::string out;
  // Stops before the last item, which is joined with "and": a, b, c becomes "a, b" and then "a, b
  // and c".
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " and " + items.back();
}

// Decides in a fixed order: answering, still asking, then not answering or on another network.
// Each way out calls finish, so addresses and networks are in every result.
base::Json ConsoleReachOn(const Pages& p, admin::Server& srv, const monitor::Console& c,
                          const std::vector<LocalNet>& nets) {
  base::Json out = Checking(c.Host, "");
  // Copies, because a quiet console's remembered details may take their place further down.
  std::string name = c.Name, model = c.Model, hardware = c.Hardware;
  std::vector<std::string> addresses, networks;
  for (const LocalNet& n : nets) {
    addresses.push_back(n.Address);
    std::string words = NetWords(n);
    // Two addresses on one network name it once, while addresses lists both.
    if (std::find(networks.begin(), networks.end(), words) == networks.end()) networks.push_back(words);
  }
  stage::Consoles* records = p.Stage ? p.Stage->Consoles.get() : nullptr;
  // Holds the names by reference and reads them when called, so it must run after the record has
  // been looked up.
  auto finish = [&](base::Json& j, bool known, base::Time last_seen) {
    if (!name.empty()) j["name"] = name;
    if (!model.empty()) j["model"] = model;
    if (!hardware.empty()) j["hardware"] = hardware;
    if (known) j["known"] = true;
    if (known && !last_seen.IsZero()) j["last_seen"] = last_seen;
    j["addresses"] = addresses;
    j["networks"] = networks;
  };

  // Being reachable isn't enough: without a model the console is treated as quiet and is not
  // remembered.
  if (c.Reachable && !c.Model.empty()) {
    // The record's key is made of name and serial, so a console that gives neither has nothing to
    // be kept under.
    if (records != nullptr && (!c.Name.empty() || !c.Serial.empty())) {
      // A record that can't be written is only logged, as the console does answer and that is what
      // was asked.
      if (base::Error err = records->Remember(c.Name + " " + c.Serial, c.Host, c.Name, c.Model, c.Hardware)) {
        base::LoggerOr(srv.Log).Warn("admin: couldn't remember the console", {{"err", err}});
      }
    }
    out["state"] = "answering";
    out["ok"] = true;
    out["level"] = "ok";
    out["summary"] = "Answering";
    out["message"] = fmt::format("{} answers at {}.", c.Name.empty() ? "the console" : c.Name, c.Host);
    finish(out, false, {});
    return out;
  }

  bool known = false;
  base::Time last_seen;
  if (records != nullptr) {
    // Looked up by address, since a quiet console gives no name or serial to go by. The record's
    // details replace those in c.
    if (auto [rec, ok] = records->LastKnown(c.Host); ok) {
      known = true;
      name = rec.Name;
      model = rec.Model;
      hardware = rec.Hardware;
      last_seen = rec.LastSeen;
    }
  }
  const std::string who = name.empty() ? "the console" : name;
  // No check finished and no error yet: the state stays "checking", as Checking set it.
  if (c.LastCheck.IsZero() && c.Error.empty()) {
    out["message"] = fmt::format("Asking {} at {}…", who, c.Host);
    finish(out, known, last_seen);
    return out;
  }
  out["level"] = "problem";
  // A name, an IPv6 address or this computer itself is never "another
  // network": only a plain IPv4 address can be told apart.
  auto host = Dotted(c.Host);
  bool here = !host || (*host)[0] == 127 ||
              std::any_of(nets.begin(), nets.end(), [&](const LocalNet& n) { return Contains(n, *host); });
  // With no network of this computer to compare, the plainer message is used instead of naming
  // another network.
  if (here || networks.empty()) {
    out["state"] = "not_answering";
    out["summary"] = "Not answering";
    out["message"] = fmt::format(
        "Not connected: {} ({}) isn't answering. Check it's switched on and its network cable is in, or find the WING "
        "again if its address changed.",
        who, c.Host);
  } else {
    out["state"] = "wrong_network";
    out["summary"] = "On another network";
    out["message"] = fmt::format(
        "Not connected: {} ({}) isn't answering. This computer is on {}; the console was set to {}. Join the "
        "console's network, or find the WING again if its address changed.",
        who, c.Host, AndList(networks), c.Host);
  }
  finish(out, known, last_seen);
  // Added after finish so that it comes last; the keys keep the order they were set in.
  out["fix"] = "#settings/console";
  return out;
}

base::Json ConsoleReach(const Pages& p, admin::Server& srv) {
  // Without a monitor there is no host to name, but both lists are still sent, empty.
  if (!srv.Monitor) {
    base::Json out = Checking("", "");
    out["addresses"] = base::Json::array();
    out["networks"] = base::Json::array();
    return out;
  }
  auto addrs = srv.InterfaceAddrs ? srv.InterfaceAddrs() : admin::SystemInterfaceAddrs();
  // If the addresses can't be listed the list is empty, so the console is never said to be on
  // another network.
  std::vector<LocalNet> nets = addrs ? LocalNets(*addrs) : std::vector<LocalNet>{};
  return ConsoleReachOn(p, srv, srv.Monitor->Status().Console, nets);
}

}  // namespace tovanel::stageweb
