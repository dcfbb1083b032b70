// The house's candidates for locks, the lock plan, and socket names.

#include "internal/changeover/house.h"

#include <re2/re2.h>

#include <charconv>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tovanel::changeover {

// The "note" key is left out when the note is empty, so a reader must treat it as optional. All
// other keys are written each time, "locks" as an array even when it holds nothing.
void to_json(base::Json& j, const Candidate& v) {
  j = base::Json::object();
  j["id"] = v.ID;
  j["kind"] = v.Kind;
  j["name"] = v.Name;
  j["what"] = v.What;
  j["guess"] = v.Guess;
  j["locked"] = v.Locked;
  if (!v.Note.empty()) j["note"] = v.Note;
  base::Json list = base::Json::array();
  for (const locks::Lock& l : v.Locks) locks::to_json(list.emplace_back(), l);
  j["locks"] = std::move(list);
}

namespace {

using LockKey = std::pair<std::string, std::string>;  // target, dir

// The words count only when no letter touches them: a name's start or end, a digit, a space or
// punctuation all end a word. So "PA 2" and "Sub-1" match, while "Spa" and "Subway" don't. The
// pattern is static, so it is compiled once, on first use.
const re2::RE2& houseName() {
  static const re2::RE2 re(
      "(?i)(^|[^a-z])(mc|emcee|host|house|hse|venue|dj|pgm|program|playback|play ?back|walk|bgm|music|announce|ann|tb|"
      "talk ?back|talk|lectern|podium|lobby|bar|fill|delay|sub|zone|pa)([^a-z]|$)");
  return re;
}

bool isHouseName(std::string_view name) { return re2::RE2::PartialMatch(name, houseName()); }

// The reason is left out of the key, so a lock the user made under another reason still counts as
// already there.
std::set<LockKey> lockKeys(const std::vector<locks::Lock>& list) {
  std::set<LockKey> keys;
  for (const locks::Lock& l : list) keys.emplace(l.Target, l.Dir);
  return keys;
}

locks::Lock houseLock(std::string target, std::string dir, std::string_view name) {
  return locks::Lock{.Target = std::move(target), .Dir = std::move(dir), .Reason = fmt::format("House: {}", name)};
}

// A bounded read of socket digits: none, a sign or more than 999 does not
// parse (a band file may name any text).
bool socketNumber(std::string_view s, int& out) {
  // Without this check empty text would take the all-zeros path below and read as 0, and "A."
  // would name a socket.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Leading zeros may make a long text of a small number.
  const size_t lead = s.find_first_not_of('0');
  // "007" becomes "7". Text of nothing but zeros has no first other digit, so it is read as a
  // single "0".
  const std::string_view digits = lead == std::string_view::npos ? std::string_view("0") : s.substr(lead);
  // At most three digits are left, so the value can't overflow an int and the result of from_chars
  // needs no check. "1000" stops here, and out is left as it was.
  if (digits.size() > 3) return false;
  int v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  out = v;
  return true;
}

}  // namespace

bool MonitorName(std::string_view name) {
  static const re2::RE2 re("(?i)iem|ear|mon|wedge|wdg");
  return re2::RE2::PartialMatch(name, re);
}

// Only the first dot splits the name, and what follows is kept as text, so a range such as "3-4"
// passes through unread. Card, user and USB names read the same in both directions.
std::string PortWords(std::string_view socket, std::string_view dir) {
  const size_t dot = socket.find('.');
  if (dot == std::string_view::npos) return std::string(socket);
  const std::string_view group = socket.substr(0, dot), rest = socket.substr(dot + 1);
  const bool out = dir == "out";
  if (group == "LCL") return fmt::format("{}{}", out ? "WING out " : "WING input ", rest);
  if (group == "AUX") return fmt::format("{}{}", out ? "aux out " : "aux input ", rest);
  if (group == "A" || group == "B" || group == "C") {
    return fmt::format("stage box {}, {} {}", group, out ? "output" : "input", rest);
  }
  if (group == "CRD") return fmt::format("card channel {}", rest);
  if (group == "USR") return fmt::format("user signal {}", rest);
  if (group == "USB") return fmt::format("USB audio channel {}", rest);
  if (group == "AES") return fmt::format("AES/EBU {}{}", out ? "out " : "in ", rest);
  return std::string(socket);
}

// A name that fails gives back an empty PortNumbers, not the half-filled p: for "A.3-x" the group
// and first socket were already read, yet the caller sees neither.
PortNumbers portNum(std::string_view socket) {
  const size_t dot = socket.find('.');
  if (dot == std::string_view::npos) return {};
  PortNumbers p{.Group = std::string(socket.substr(0, dot))};
  std::string_view rest = socket.substr(dot + 1);
  const size_t dash = rest.find('-');
  const std::string_view first = rest.substr(0, dash);
  if (!socketNumber(first, p.First)) return {};
  // A dash with nothing after it counts as no range, so "A.3-" gives 3 and 3.
  if (dash == std::string_view::npos || dash + 1 == rest.size()) {
    p.Last = p.First;
  } else if (!socketNumber(rest.substr(dash + 1), p.Last)) {
    return {};
  }
  p.Ok = true;
  return p;
}

std::vector<Candidate> HouseCandidates(const assistant::Values& values, const std::vector<locks::Lock>& existing,
                                       std::string_view musicStrip) {
  const std::set<LockKey> have = lockKeys(existing);
  std::vector<Candidate> out;
  // Every candidate goes through here. One without locks is dropped first, because Locked starts
  // true and would stay true with no lock to disprove it.
  auto list = [&](Candidate c) {
    if (c.Locks.empty()) return;
    c.Locked = true;
    for (const locks::Lock& l : c.Locks) c.Locked = c.Locked && have.contains({l.Target, l.Dir});
    out.push_back(std::move(c));
  };

  struct StripKind {
    std::string_view path, word;
    int count;
  };
  for (const StripKind& k : {StripKind{"ch", "channel", 40}, StripKind{"aux", "aux", 8}}) {
    for (int n = 1; n <= k.count; ++n) {
      const std::string strip = fmt::format("/{}/{}", k.path, n);
      const std::string grp = values.Str(strip + "/in/conn/grp"), num = values.Str(strip + "/in/conn/in");
      // A strip has a socket only with a group other than "OFF" and an input other than "0".
      // Without one the candidate can still be listed by its own name, with the strip as its only
      // lock.
      const bool has_socket = !grp.empty() && grp != "OFF" && !num.empty() && num != "0";
      const std::string socket = has_socket ? grp + "." + num : "";
      std::string name = values.Str(strip + "/name");
      // The strip's own name wins. An unnamed strip on A.3 takes the name at /io/in/A/3/name, and
      // is skipped if that is empty too.
      if (name.empty() && has_socket) name = values.Str(fmt::format("/io/in/{}/{}/name", grp, num));
      if (name.empty()) continue;
      Candidate c{.ID = "in:" + strip, .Kind = "input", .Name = name, .Guess = isHouseName(name)};
      c.What = fmt::format("{} {}", k.word, n);
      if (has_socket) {
        c.What += ", " + PortWords(socket, "in");
        c.Locks.push_back(houseLock(socket, "in", name));
      }
      // A music strip without a socket gets no lock at all here, so list() drops it.
      if (!musicStrip.empty() && strip == musicStrip) {
        c.Guess = true;
        c.Note = "House music's strip stays free, so its cues can fade it: only its input is locked.";
      } else {
        c.Locks.push_back(houseLock(strip, "", name));
      }
      list(std::move(c));
    }
  }

  struct OutGroup {
    std::string_view group;
    int last;
  };
  for (const OutGroup& g : {OutGroup{"LCL", 24}, OutGroup{"AUX", 8}, OutGroup{"A", 48}, OutGroup{"B", 48},
                            OutGroup{"C", 48}, OutGroup{"AES", 2}}) {
    for (int n = 1; n <= g.last; ++n) {
      const std::string sig = values.Str(fmt::format("/io/out/{}/{}/grp", g.group, n));
      const double num = values.Num(fmt::format("/io/out/{}/{}/in", g.group, n)).value_or(0);
      // A missing number was read as 0 and stops here. Written as !(num >= 1), the test also turns
      // away NaN, which must not reach the cast to int below.
      if (sig.empty() || sig == "OFF" || !(num >= 1)) continue;
      // Signals 1 and 2 are mix 1, 3 and 4 mix 2: a mix's left and right.
      const int signal = num > 1e6 ? 1000000 : static_cast<int>(num);
      // Signal 7 gives (7 + 1) / 2 = 4 and signal 8 gives 9 / 2 = 4 in whole numbers, so both
      // belong to mix 4.
      const int mix = (signal + 1) / 2;
      std::string name;
      bool guess = false;
      if (sig == "BUS") {
        name = values.Str(fmt::format("/bus/{}/name", mix));
        if (name.empty()) name = fmt::format("Bus {}", mix);
        guess = isHouseName(name);
      } else if (sig == "MTX") {
        name = values.Str(fmt::format("/mtx/{}/name", mix));
        if (name.empty()) name = fmt::format("Monitor mix {}", mix);
        // A matrix name that also looks like a monitor mix is not guessed: "Lobby IEM" has a house
        // word but matches MonitorName. The bus branch above goes by the house words alone.
        guess = isHouseName(name) && !MonitorName(name);
      } else if (sig == "MAIN") {
        // Main 1 has fixed names by side, odd signals left and even ones right, and its name on
        // the console is not read.
        if (mix == 1) {
          name = signal % 2 == 1 ? "PA left" : "PA right";
        } else {
          name = values.Str(fmt::format("/main/{}/name", mix));
          if (name.empty()) name = fmt::format("Main {}", mix);
        }
        guess = true;
      } else {
        continue;
      }
      const std::string socket = fmt::format("{}.{}", g.group, n);
      Candidate c{.ID = "out:" + socket, .Kind = "output", .Name = name, .Guess = guess};
      c.What = PortWords(socket, "out") + " carries " + name;
      c.Locks.push_back(houseLock(socket, "out", name));
      list(std::move(c));
    }
  }

  struct MixKind {
    std::string_view path, word;
    int count;
  };
  for (const MixKind& k : {MixKind{"mtx", "monitor mix", 8}, MixKind{"bus", "bus", 16}}) {
    for (int n = 1; n <= k.count; ++n) {
      const std::string mix = fmt::format("/{}/{}", k.path, n);
      const std::string name = values.Str(mix + "/name");
      if (name.empty()) continue;
      // Here the monitor check covers buses as well, so a bus named "Wedge PA" is guessed at the
      // output it feeds but not as a mix.
      Candidate c{.ID = "mix:" + mix, .Kind = "mix", .Name = name, .Guess = isHouseName(name) && !MonitorName(name)};
      c.What = fmt::format("{} {}", k.word, n);
      c.Locks.push_back(houseLock(mix, "", name));
      list(std::move(c));
    }
  }
  return out;
}

// The result follows the order of the candidates, not of the choice. Chosen ids that match no
// candidate are passed over silently.
std::pair<std::vector<locks::Lock>, std::vector<std::string>> LockPlan(const std::vector<Candidate>& candidates,
                                                                       const std::vector<std::string>& chosen,
                                                                       const std::vector<locks::Lock>& existing) {
  const std::set<std::string> picked(chosen.begin(), chosen.end());
  std::set<LockKey> have = lockKeys(existing);
  std::vector<locks::Lock> add;
  std::vector<std::string> lines;
  for (const Candidate& c : candidates) {
    if (!picked.contains(c.ID)) continue;
    bool added = false;
    for (const locks::Lock& l : c.Locks) {
      // The set holds the existing locks and those added so far, so one failed insert covers both
      // kinds of repeat. When two candidates share a socket, the first one's lock is kept, with
      // its name in the reason.
      if (!have.emplace(l.Target, l.Dir).second) continue;
      add.push_back(l);
      added = true;
    }
    if (added) lines.push_back(fmt::format("{}: {}", c.Name, c.What));
  }
  return {std::move(add), std::move(lines)};
}

}  // namespace tovanel::changeover
