// The AES50 chain model: what the console reports on ports A, B and C held
// against the boxes the plan expects there.

#include "internal/stage/patch/chains.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/band/tables.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/refs.h"
#include "internal/stage/text_internal.h"
#include "internal/state/cache.h"

namespace tovanel::stage::patch {

// Builds, for each AES50 port, the list of stage boxes the console reports merged with those the
// plan expects. consoleReports turns raw console values into one report per port, and buildChains
// takes those reports with the plan's boxes. For each port it picks the plan's boxes in chain
// order, pairs them with the reported models through matchChain and seenBoxes, and writes notes on
// the differences. giveOutputs runs last, because output channels depend on the state each box was
// given. The functions share no state, so each result depends on the arguments and the fixed
// tables in band.
void to_json(base::Json& j, const PortLink& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const WireSocket& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PersonalMonitor& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const ChainBox& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const AES50Chain& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const StageConnectView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const BoxMismatch& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const BoxesFromConsole& v) { base::ToJSON(j, v); }

namespace {

constexpr int64_t kPortChannels = band::kPortChannels;
const char* const kPorts[] = {"A", "B", "C"};
constexpr std::string_view kDot = " \u00b7 ";

// A reported text: trimmed, and the console's "-" for nothing made empty.
std::string reported(const assistant::Values& values, std::string_view path) {
  std::string s = trimmed(values.Str(path));
  return s == "-" ? std::string() : s;
}

bool hasBlock(const std::vector<int64_t>& blocks, int64_t ch) {
  return std::find(blocks.begin(), blocks.end(), ch) != blocks.end();
}

// An empty name also serves buildChains as the sign that the plan has no boxes at all.
std::string planName(std::string_view from) {
  if (from == "room") return "the floorplan";
  if (from == "band") return "the band file";
  return "";
}

}  // namespace

int64_t countAt(const assistant::Values& values, std::string_view path) {
  const assistant::Value* v = values.Find(path);
  if (!v) return 0;
  std::optional<double> n;
  // A value that is neither a number nor a text leaves n unset and so counts as 0.
  if (auto* d = std::get_if<double>(v)) n = state::Number(osc::Value(*d));
  if (auto* s = std::get_if<std::string>(v)) n = state::Number(osc::Value(*s));
  if (!n || !std::isfinite(*n)) return 0;
  // Far beyond any real count, and safe to convert.
  constexpr double kMax = 1e15;
  // The cast drops the fraction toward zero, so 2.9 becomes 2. Converting a double outside the
  // range of int64_t is undefined, hence the clamp first.
  return static_cast<int64_t>(std::clamp(*n, -kMax, kMax));
}

std::map<std::string, PortReport> consoleReports(const assistant::Values& values) {
  std::map<std::string, PortReport> out;
  for (const char* p : kPorts) {
    const std::string base = std::string("/$stat/") + p;
    PortReport r;
    // Known asks only whether the path was read, not what it holds. A port that reports "-" is
    // Known with an empty Device, and that is how buildChains tells an empty port ("off") from one
    // not read yet ("unknown").
    r.Known = values.Find(base + "/dev") != nullptr;
    r.Device = reported(values, base + "/dev");
    r.Status = reported(values, base + "/stat");
    r.ErrC = countAt(values, base + "/errorsc");
    r.ErrU = countAt(values, base + "/errorsu");
    out[p] = std::move(r);
  }
  return out;
}

std::string boxModel(std::string_view text) {
  const std::string_view t = base::TrimSpaceUnicode(text);
  const std::string up = base::ToUpperUnicode(t);
  std::string best;
  size_t bestAt = std::string::npos;
  // The whole table is searched rather than stopping at the first hit, so a model name that is
  // part of a longer one can't hide the longer one.
  for (const auto& [model, _] : band::BoxModels()) {
    const size_t at = up.find(model);
    if (at == std::string::npos) continue;
    // Two models of one length in one entry: the one written first wins.
    if (model.size() > best.size() || (model.size() == best.size() && at < bestAt)) {
      best = model;
      bestAt = at;
    }
  }
  return best.empty() ? std::string(t) : best;
}

std::vector<std::string> deviceNames(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop also runs with start equal to the size, which handles an empty list or a trailing
  // comma: the piece is empty and is dropped. The next start is then past the end, which stops the
  // loop.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view piece = base::TrimSpaceUnicode(list.substr(start, end - start));
    if (!piece.empty() && piece != "-") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> parseChain(std::string_view device) {
  std::vector<std::string> out = deviceNames(device);
  // An entry the table doesn't know stays in the list in upper case, so the boxes behind it keep
  // their place in the chain.
  for (std::string& m : out) m = base::ToUpperUnicode(boxModel(m));
  return out;
}

std::pair<int64_t, int64_t> boxSockets(std::string_view model) {
  const std::string key = base::ToUpperUnicode(base::TrimSpaceUnicode(model));
  // This lookup needs the whole name to match, while boxModel searches inside the text. Pass
  // device entries through boxModel first, or extra words in them lead to the default counts.
  auto it = band::BoxModels().find(key);
  if (it == band::BoxModels().end()) return {band::kUnknownModel.Inputs, band::kUnknownModel.Outputs};
  return {it->second.Inputs, it->second.Outputs};
}

std::vector<ChainBox> consoleBoxes(std::string_view port, const std::vector<std::string>& models) {
  std::vector<ChainBox> out;
  int64_t next = 1;
  for (size_t i = 0; i < models.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i) + 1;
    ChainBox b;
    b.Label = std::string(port) + std::to_string(k);
    b.Port = std::string(port);
    b.Chain = k;
    b.Model = models[i];
    // With 48 channels on the port, two boxes of 32 inputs get 1 to 32 and 33 to 48. A third would
    // get 48 for both First and Last, since next can't go beyond 49.
    b.First = std::min(next, kPortChannels);
    b.Last = std::min(next + boxSockets(b.Model).first - 1, kPortChannels);
    b.From = "console";
    next = b.Last + 1;
    out.push_back(std::move(b));
  }
  return out;
}

std::pair<std::string, std::vector<ChainBox>> chainBoxes(const std::vector<floor::DropPoint>& drops,
                                                         const std::vector<band::StageBox>& boxes) {
  std::vector<ChainBox> out;
  // One drop point on any port is enough to leave out all the band boxes; the two sources are
  // never mixed.
  if (!drops.empty()) {
    for (const floor::DropPoint& d : drops) {
      // The model keeps its case here, unlike the band boxes below; matchChain compares without
      // regard to case. OutLast and the socket counts stay 0 until giveOutputs fills them.
      out.push_back(ChainBox{.Label = d.Label, .Port = d.Port, .Chain = d.Chain, .Model = d.Model, .First = d.First,
                             .Last = d.Last, .OutFirst = d.OutFirst, .Where = d.Where, .Drop = d.ID, .Use = d.Use,
                             .From = "room"});
    }
    return {"room", std::move(out)};
  }
  if (!boxes.empty()) {
    for (const band::StageBox& b : boxes) {
      out.push_back(ChainBox{.Label = b.Name, .Port = b.Port, .Chain = b.Chain,
                             .Model = base::ToUpperUnicode(b.Model), .First = b.First, .Last = b.Last,
                             .OutFirst = b.OutFirst, .Where = b.Where, .CableM = b.CableM, .From = "band"});
    }
    return {"band", std::move(out)};
  }
  return {"", std::move(out)};
}

std::vector<floor::DropPoint> boxDrops(const std::vector<band::StageBox>& boxes) {
  std::vector<floor::DropPoint> out;
  out.reserve(boxes.size());
  for (const band::StageBox& b : boxes) {
    out.push_back(floor::DropPoint{.ID = "box-" + b.Name, .Label = b.Name, .Port = b.Port, .Chain = b.Chain,
                            .Model = base::ToUpperUnicode(b.Model), .First = b.First, .Last = b.Last,
                            .Where = b.Where});
  }
  return out;
}

// Pairs keep their order and a planned box is used at most once. Planned S16, SD16 against seen
// SD16, DL32 gives {1, -1}: S16 is passed over, SD16 pairs with index 1 and DL32 has no partner.
std::vector<int> matchChain(const std::vector<ChainBox>& planned, const std::vector<ChainBox>& seen) {
  const size_t n = planned.size(), m = seen.size();
  auto same = [&](size_t i, size_t j) { return base::EqualFoldUnicode(planned[i].Model, seen[j].Model); };
  // L[i][j]: the longest common run of models from planned[i:] and seen[j:].
  std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
  // Filled from the end, because each cell reads the cells after it. The extra row and column of
  // zeros keep i + 1 and j + 1 in range. The matches counted need not be next to each other.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      L[i][j] = same(i, j) ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    }
  }
  std::vector<int> out(m, -1);
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    // Pairing two equal heads at once never shortens the best result, so the walk needs no
    // look-ahead here.
    if (same(i, j)) {
      out[j] = static_cast<int>(i);
      ++i;
      ++j;
    } else if (L[i + 1][j] >= L[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

PortLink portLink(const PortReport& r, std::string_view box) {
  // Rising and Hint keep their defaults, as one report can't show whether a count is going up.
  return PortLink{.Words = linkWords(r.Status, box),
                  .Errors = r.ErrC + r.ErrU,
                  .ErrorWords = errorWords(r.ErrC, r.ErrU)};
}

std::vector<ChainBox> seenBoxes(std::string_view port, const std::vector<ChainBox>& planned,
                                const std::vector<std::string>& seen, bool planHasBoxes, const PortLink& link) {
  // Label, chain place and input channels follow what the console sees. The plan only adds to them
  // below, so a box that moved up the chain gets the channels of its new place.
  std::vector<ChainBox> boxes = consoleBoxes(port, seen);
  const std::vector<int> match = matchChain(planned, boxes);
  std::vector<bool> paired(planned.size(), false);
  std::set<std::string> taken;
  for (size_t j = 0; j < boxes.size(); ++j) {
    ChainBox& b = boxes[j];
    if (match[j] >= 0) {
      const ChainBox& p = planned[static_cast<size_t>(match[j])];
      paired[static_cast<size_t>(match[j])] = true;
      b.Where = p.Where;
      b.CableM = p.CableM;
      b.Drop = p.Drop;
      b.Use = p.Use;
      b.From = p.From;
      // The plan's output block is taken only if the seen model has a block starting there.
      // Otherwise OutFirst stays 0 and giveOutputs picks one.
      if (hasBlock(band::OutBlocks(b.Model), p.OutFirst)) b.OutFirst = p.OutFirst;
      b.State = "on";
      b.Words = "Connected";
      // If the plan has S16 as A1 and SD16 as A2 but the console sees only SD16, that box is now
      // A1 with Planned "A2".
      if (b.Label != p.Label) b.Planned = p.Label;
    } else if (!planHasBoxes) {
      b.State = "on";
      b.Words = "Connected";
    } else {
      b.State = "extra";
      b.Words = fmt::format("Connected, but not in your plan: the console sees {} {} on AES50 {}", an(b.Model),
                            PlaceWords(b.Chain), port);
    }
    // Only the first box is cabled to the console, so the port's link status is told there and not
    // on boxes further down.
    if (j == 0 && b.State == "on" && !link.Words.empty()) b.Words += std::string(kDot) + link.Words;
    if (!b.Planned.empty()) {
      b.Words += fmt::format("{}the console sees it {} on AES50 {}, so it's {} (your plan calls it {})", kDot,
                             PlaceWords(b.Chain), port, b.Label, b.Planned);
    }
    taken.insert(b.Label);
  }
  const std::string seenWords = chainWords(seen);
  for (size_t i = 0; i < planned.size(); ++i) {
    if (paired[i]) continue;
    ChainBox b = planned[i];
    b.State = "missing";
    b.Words = fmt::format("Not connected: the console reports {} on AES50 {}, and not this {}", seenWords, port,
                          b.Model);
    // Labels must stay distinct within the port. In the example above the missing S16 was A1 too,
    // so it becomes "A1 (plan)" and Planned keeps the plain label for the notes.
    if (taken.contains(b.Label)) {
      b.Planned = b.Label;
      b.Label += " (plan)";
    }
    boxes.push_back(std::move(b));
  }
  return boxes;
}

namespace {

// Output channels and sockets of a port's boxes, in chain order.
void giveOutputs(std::vector<ChainBox>& boxes) {
  int64_t next = 1;
  for (ChainBox& b : boxes) {
    std::tie(b.Ins, b.Outs) = boxSockets(b.Model);
    b.OutBlocks = band::OutBlocks(b.Model);
    // True only when OutFirst is already a block start of this model, so a box of a model without
    // blocks is always given its outputs here.
    b.OutSet = hasBlock(b.OutBlocks, b.OutFirst);
    const bool missing = b.State == "missing";
    if (!b.OutSet) {
      int64_t start = outBlock(b.Model, next);
      // A missing box takes a start for display but doesn't move next, so it takes no outputs from
      // boxes that are connected.
      if (missing) start = std::min(start, kPortChannels);
      b.OutFirst = start;
    }
    // A box of 16 outputs starting at 41 would end at 56 and is cut to 48.
    b.OutLast = std::min(b.OutFirst + b.Outs - 1, kPortChannels);
    if (!missing) next = b.OutLast + 1;
    b.Ultranet = band::Ultranet(b.Model);
    b.Inputs.clear();
    b.Outputs.clear();
  }
}

}  // namespace

int64_t outBlock(std::string_view model, int64_t first) {
  // The block starts must be in ascending order, since the last one is used as the upper bound.
  const std::vector<int64_t> blocks = band::OutBlocks(model);
  // A box past the last block's start wraps round to a block its OUT
  // selector can pick.
  if (blocks.empty() || hasBlock(blocks, first) || first <= blocks.back()) return first;
  const auto n = static_cast<int64_t>(blocks.size());
  // Counts in steps of eight channels. With starts 1, 9, 17 and 25, first 33 gives index 4 % 4 = 0
  // and so block 1, and 41 gives block 9.
  return blocks[static_cast<size_t>(((first - 1) / 8) % n)];
}

std::pair<std::string, std::vector<AES50Chain>> buildChains(const std::vector<floor::DropPoint>& drops,
                                                            const std::vector<band::StageBox>& boxes,
                                                            const std::map<std::string, PortReport>& reports) {
  auto [from, plan] = chainBoxes(drops, boxes);
  const std::string name = planName(from);
  std::vector<AES50Chain> chains;
  for (const char* p : kPorts) {
    PortReport r;
    // A port without a report keeps the default one and so ends up as "unknown".
    if (auto it = reports.find(p); it != reports.end()) r = it->second;
    AES50Chain c;
    c.Port = p;
    c.Device = r.Device;
    c.Status = r.Status;
    c.Known = r.Known;
    c.Seen = parseChain(r.Device);

    std::vector<ChainBox> planned;
    for (const ChainBox& b : plan) {
      if (b.Port == p) planned.push_back(b);
    }
    // matchChain depends on chain order. The stable sort keeps boxes with the same chain number in
    // the plan's order.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const ChainBox& a, const ChainBox& b) { return a.Chain < b.Chain; });
    c.Link = portLink(r, c.Seen.empty() ? std::string_view() : std::string_view(c.Seen.front()));

    if (r.Known && !c.Seen.empty()) {
      // Whether the plan has boxes is asked for the whole plan, not this port: if it has boxes
      // only on B, any box seen on A is "extra".
      c.Boxes = seenBoxes(p, planned, c.Seen, !name.empty(), c.Link);
      std::vector<std::string> extra, missing;
      for (const ChainBox& b : c.Boxes) {
        if (b.State == "extra") extra.push_back(b.Model);
        if (b.State == "missing") missing.push_back((b.Planned.empty() ? b.Label : b.Planned) + " (" + an(b.Model) + ")");
      }
      if (!extra.empty() || !missing.empty()) {
        std::vector<std::string> parts;
        if (!missing.empty()) parts.push_back(name + " also has " + listWords(missing) + ", which it doesn't see");
        if (!extra.empty()) {
          std::string models;
          std::string last;
          for (size_t i = 0; i < extra.size(); ++i) {
            // Skips a model equal to the one just before it, so S16, S16, SD8 reads "S16 or SD8".
            if (i > 0 && extra[i] == last) continue;
            if (!models.empty()) models += " or ";
            models += extra[i];
            last = extra[i];
          }
          parts.push_back(name + " has no " + models);
        }
        // A full note reads: "The console sees an SD16 on AES50 A, but the floorplan also has A1
        // (an S16), which it doesn't see, and the floorplan has no SD16."
        std::string note = fmt::format("The console sees {} on AES50 {}, but ", chainWords(c.Seen), p);
        for (size_t i = 0; i < parts.size(); ++i) note += (i > 0 ? ", and " : "") + parts[i];
        c.Notes.push_back(note + ".");
      }
    } else if (r.Known) {
      std::vector<std::string> descs;
      for (ChainBox b : planned) {
        b.State = "off";
        b.Words = fmt::format("Not connected: the console reports nothing on AES50 {}", p);
        if (b.Chain > 1) b.Words += ", so nothing is chained there either";
        std::string desc = b.Label;
        if (const std::string at = atWhere(b.Where); !at.empty()) desc += " " + at;
        descs.push_back(std::move(desc));
        c.Boxes.push_back(std::move(b));
      }
      if (!planned.empty()) {
        c.Notes.push_back(
            fmt::format("The console reports nothing on AES50 {}, but {} has {}.", p, name, listWords(descs)));
      }
    } else {
      // No note is written here, since without a reading there is nothing to hold the plan
      // against.
      for (ChainBox b : planned) {
        b.State = "unknown";
        b.Words = "Not read from the console yet";
        c.Boxes.push_back(std::move(b));
      }
    }
    // Must come after the branches above: it reads State and relies on the order of the boxes,
    // with missing ones last. Boxes that are "off" or "unknown" still use up output channels, so
    // the plan's layout shows before anything is connected.
    giveOutputs(c.Boxes);
    chains.push_back(std::move(c));
  }
  return {from, std::move(chains)};
}

}  // namespace tovanel::stage::patch
