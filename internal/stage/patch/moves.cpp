// Moves of sources to other sockets by hand: each requested socket checked
// against this setup, the moves in words and the moves that undo them.

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {

// Returns the socket in its one standard spelling, or an error worded for the person who typed it.
// " a. 5" is read as A.5; for a stereo source that becomes the pair 5 and 6, while A.6 is refused
// because a pair starts on an odd number.
base::Result<std::string> checkPort(const band::File& file, std::string_view text, bool stereo) {
  std::string s;
  for (char c : base::TrimSpace(text)) {
    if (c != ' ') s += c;
  }
  s = base::ToUpper(s);
  // Empty text is a valid answer, not an error: it unplugs the source.
  if (s.empty()) return s;
  std::string group, first, second;
  auto refuse = [](std::string msg) { return std::unexpected(base::NewError(std::move(msg))); };
  // Numbers past kMaxSocketNumber count as unreadable.
  auto number = [](std::string_view digits) -> std::optional<int64_t> {
    auto n = base::ParseInt(digits);
    if (!n || *n > kMaxSocketNumber) return std::nullopt;
    return *n;
  };
  std::optional<int64_t> a;
  if (re2::RE2::FullMatch(s, Patterns().SocketRefPattern, &group, &first, &second)) a = number(first);
  if (!a) {
    return refuse(fmt::format("{} isn't a socket like A.5, or A.5-6 for a pair", base::Quote(text)));
  }
  const int64_t n = *a;
  bool pair = stereo;
  if (!second.empty()) {
    auto b = number(second);
    if (!b || *b != n + 1) return refuse("a stereo pair is two sockets side by side, like 5 and 6");
    pair = true;
  }
  if (pair && n % 2 != 1) {
    return refuse(fmt::format("the console pairs sockets odd then even: {} and {}, or {} and {}", n - 1, n, n, n + 1));
  }
  const std::string out = pair ? socketName(group, n, n + 1) : socketName(group, n);
  const int64_t size = groupSize(file, group);
  // A size of 0 means the group's size isn't known, and then the number isn't judged.
  if (size > 0 && (n < 1 || n > size || (pair && n + 1 > size))) {
    return refuse(fmt::format("{} isn't on this console", PlugWords(out)));
  }
  return out;
}

// Changes file as it goes, so after an error it may hold some of the moves and must be thrown
// away.
base::Result<MovedPorts> applyMoves(band::File& file, const std::vector<SocketBox>& boxes, const PortMoves& moves) {
  MovedPorts out;
  size_t asked = 0, applied = 0;
  for (const auto& [who, inputs] : moves) asked += inputs.size();
  auto words = [&](std::string_view socket) {
    return socket.empty() ? std::string("not plugged in") : pickWords(boxes, socket);
  };
  for (const SrcRef& r : SourceRefs(file)) {
    if (r.Src == nullptr) continue;
    band::Source& src = *r.Src;
    for (const auto& [who, inputs] : moves) {
      if (!base::EqualFoldUnicode(who, r.Who)) continue;
      for (const auto& [name, socket] : inputs) {
        if (!base::EqualFoldUnicode(name, src.Name)) continue;
        // A source on a port range such as A.5-6 counts as a pair even without the stereo flag.
        const bool stereo = src.Stereo || src.Port.find('-') != std::string::npos;
        auto to = checkPort(file, socket, stereo);
        if (!to) return std::unexpected(base::Wrap(to.error(), src.Name));
        // Counted before the next test, so a move to the socket the source already has still
        // counts as found.
        ++applied;
        if (*to == src.Port) continue;
        // Must be noted before src.Port is overwritten. It has the shape of PortMoves, and an
        // empty old port is accepted by checkPort, so unplugged sources can be put back too.
        out.Undo[r.Who][src.Name] = src.Port;
        out.Moves.push_back({src.Name, src.Channel, src.Port, *to,
                             fmt::format("{}: {} \u2192 {}", src.Name, words(src.Port), words(*to))});
        src.Port = *to;
      }
    }
  }
  if (asked > applied)
    return std::unexpected(base::NewError("a source to move isn't in the setup any more: look again"));
  // Looked for after all moves are in, so two sources trading sockets don't clash halfway.
  out.Conflicts = conflictsIn(&file, boxes);
  return out;
}

// Trims the names, drops empty ones and keeps the first spelling of names that differ in case: "
// Drums", "drums" and "" give just "Drums". An empty result is returned as nullopt.
std::optional<std::vector<std::string>> cleanBuses(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::string t(base::TrimSpace(n));
    if (t.empty()) continue;
    bool taken = false;
    for (const std::string& o : out) taken = taken || base::EqualFoldUnicode(o, t);
    if (!taken) out.push_back(std::move(t));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tovanel::stage::patch
