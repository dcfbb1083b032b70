// Finding strips and inputs by words, resolving a reference to one strip,
// reach and feeders.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <utf8proc.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"
#include "internal/base/words.h"

namespace tovanel::assistant {

namespace {

constexpr size_t kMaxMatches = 20;
constexpr size_t kMaxNamed = 5;  // strips named in the "matches several" error

// Points, underscores and dashes become blanks, letters lower case (any
// script: names on the console are not all ASCII).
std::string normalize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if (c == '.' || c == '_' || c == '-') {
        out.push_back(' ');
      } else if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else {
        out.push_back(static_cast<char>(c));
      }
      s.remove_prefix(1);
      continue;
    }
    base::Rune r = base::DecodeRune(s);
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.r))));
    s.remove_prefix(r.len);
  }
  return out;
}

// The normalised query split at runs of white space.
std::vector<std::string> queryWords(std::string_view query) { return base::SplitSpaceUnicode(normalize(query)); }

// The number of query words when the texts, joined and normalised, hold
// every one of them; 0 when one is missing.
int score(std::initializer_list<std::string_view> texts, const std::vector<std::string>& words) {
  std::string joined;
  bool first = true;
  for (std::string_view t : texts) {
    if (!first) joined.push_back(' ');
    first = false;
    joined.append(t);
  }
  std::string norm = normalize(joined);
  for (const auto& w : words) {
    if (norm.find(w) == std::string::npos) return 0;
  }
  return static_cast<int>(words.size());
}

// The other socket of a stereo pair: n+1 for odd n, n-1 for even n; none
// where that would leave 64 bits.
std::optional<int64_t> partner(int64_t n) {
  if (n % 2 != 0) {
    if (n == INT64_MAX) return std::nullopt;
    return n + 1;
  }
  if (n == INT64_MIN) return std::nullopt;
  return n - 1;
}

// Input sockets by group, then by number where both are numbers.
bool inputBefore(const Match& a, const Match& b) {
  std::string_view pa = a.Path, pb = b.Path;
  size_t sa = pa.rfind('/'), sb = pb.rfind('/');
  std::string_view ga = pa.substr(0, sa), gb = pb.substr(0, sb);
  if (ga != gb) return ga < gb;
  auto na = base::ParseInt(pa.substr(sa + 1)), nb = base::ParseInt(pb.substr(sb + 1));
  if (na && nb && *na != *nb) return *na < *nb;
  return pa < pb;
}

}  // namespace

std::vector<Match> Model::Find(std::string_view query) const {
  std::vector<std::string> words = queryWords(query);
  if (words.empty()) return {};

  std::unordered_set<std::string> taken;
  for (const auto& path : Order) {
    const Strip& s = Strips.find(path)->second;
    if (s.Source.empty()) continue;
    taken.insert(s.Source);
    size_t point = s.Source.find('.');
    if (point == std::string::npos) continue;
    std::string_view group = std::string_view(s.Source).substr(0, point);
    std::string_view number = std::string_view(s.Source).substr(point + 1);
    if (Values->Str(fmt::format("/io/in/{}/{}/mode", group, number)) != "ST") continue;
    auto n = base::ParseInt(number);
    if (!n) continue;
    if (auto other = partner(*n)) taken.insert(fmt::format("{}.{}", group, *other));
  }

  std::vector<Match> strips;
  for (const auto& path : Order) {
    const Strip& s = Strips.find(path)->second;
    std::string kindNum = s.Kind + std::to_string(s.Num);
    int sc = score({s.Label, s.Name, s.SourceName, kindNum}, words);
    if (sc == 0 || !s.InUse()) continue;
    std::string what = fmt::format("{} {}", KindName(s.Kind), s.Num);
    if (!s.Source.empty()) {
      what += ", input " + s.Source;
      if (!s.SourceName.empty() && s.SourceName != s.Label) what += " (" + s.SourceName + ")";
    }
    strips.push_back(Match{s.Path, s.Label, std::move(what), sc + 1});
  }

  std::vector<Match> inputs;
  for (uint32_t i : Values->InputNames()) {
    const auto& [path, value] = Values->At(i);
    const auto* name = std::get_if<std::string>(&value);
    if (name == nullptr || name->empty()) continue;
    auto segs = segments(path);  // io, in, group, number, name
    if (segs.size() != 5) continue;
    std::string_view group = segs[2], number = segs[3];
    if (base::HasPrefix(group, "$")) continue;
    std::string input = fmt::format("{}.{}", group, number);
    if (taken.contains(input)) continue;
    int sc = score({*name, input}, words);
    if (sc == 0) continue;
    inputs.push_back(Match{path.substr(0, path.size() - 5), *name,
                           "input " + input + ", not on any channel", sc});
  }
  // The map has no order of its own: list inputs by socket so that the same
  // console gives the same answer.
  std::sort(inputs.begin(), inputs.end(), inputBefore);

  std::vector<Match> out = std::move(strips);
  out.insert(out.end(), std::make_move_iterator(inputs.begin()), std::make_move_iterator(inputs.end()));
  std::stable_sort(out.begin(), out.end(), [](const Match& a, const Match& b) { return a.Score > b.Score; });
  if (out.size() > kMaxMatches) out.resize(kMaxMatches);
  return out;
}

base::Result<const Strip*> Model::Resolve(std::string_view ref) const {
  std::string_view path = ref;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const Strip* s = StripAt(path)) return s;

  std::vector<const Strip*> found;
  for (const auto& m : Find(ref)) {
    if (const Strip* s = StripAt(m.Path)) found.push_back(s);
  }
  if (found.empty()) return std::unexpected(base::Errorf("nothing on the console matches {}", base::Quote(ref)));
  if (found.size() == 1) return found[0];
  // A reference that is one strip's whole name, or its kind and number
  // (ch12), names that strip, however many others contain it: Drums is the
  // drum bus, not also the Drums DCA.
  const std::vector<std::string> want = queryWords(ref);
  const Strip* exact = nullptr;
  int exacts = 0;
  for (const Strip* s : found) {
    if (queryWords(s->Label) == want || queryWords(s->Name) == want ||
        queryWords(s->Kind + std::to_string(s->Num)) == want) {
      exact = s;
      ++exacts;
    }
  }
  if (exacts == 1) return exact;
  std::string names;
  for (size_t i = 0; i < found.size() && i < kMaxNamed; ++i) {
    if (i > 0) names += ", ";
    names += found[i]->Label + " (" + found[i]->Path + ")";
  }
  return std::unexpected(base::Errorf("{} matches several: {}", base::Quote(ref), names));
}

std::optional<std::vector<std::string>> Model::Reaches(std::string_view path, std::string_view main) const {
  // One visited set for the whole search: a bus explored from one send is
  // not explored again from another, and buses that send to each other end.
  std::set<std::string_view> visited;
  std::vector<std::string> labels;
  auto visit = [&](auto& self, std::string_view at) -> bool {
    if (!visited.insert(at).second) return false;
    const Strip* s = StripAt(at);
    if (s == nullptr) return false;
    labels.push_back(s->Label);
    for (const auto& r : s->Mains) {
      if (r.To == main) {
        labels.push_back(r.ToLabel);
        return true;
      }
    }
    for (const auto& r : s->Sends) {
      if (!base::HasPrefix(r.To, "/bus/")) continue;
      if (self(self, r.To)) return true;
    }
    labels.pop_back();
    return false;
  };
  if (!visit(visit, path)) return std::nullopt;
  return labels;
}

std::vector<const Strip*> Model::Feeders(std::string_view path) const {
  if (FeedIndex) {
    std::vector<const Strip*> out;
    auto it = FeedIndex->find(path);
    if (it == FeedIndex->end()) return out;
    out.reserve(it->second.size());
    for (uint16_t i : it->second) out.push_back(&Strips.find(Order[i])->second);
    return out;
  }
  // Asked for every bus and matrix of a view: the routes are read straight
  // off the map, and only the strips that feed path are put in model order,
  // each found among them (sorted by path, as the map is) by halving.
  using Hit = std::pair<std::string_view, const Strip*>;
  std::vector<Hit> hits;
  auto to = [&](const Route& r) { return r.To == path; };
  for (const auto& [p, s] : Strips) {
    if (std::any_of(s.Mains.begin(), s.Mains.end(), to) || std::any_of(s.Sends.begin(), s.Sends.end(), to)) {
      hits.emplace_back(p, &s);
    }
  }
  std::vector<const Strip*> out;
  if (hits.empty()) return out;
  out.reserve(hits.size());
  for (const auto& p : Order) {
    auto it = std::lower_bound(hits.begin(), hits.end(), std::string_view(p),
                               [](const Hit& h, std::string_view key) { return h.first < key; });
    if (it != hits.end() && it->first == p) out.push_back(it->second);
  }
  return out;
}

}  // namespace tovanel::assistant
