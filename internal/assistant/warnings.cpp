// The warnings along a signal chain: mutes, DCAs and mute groups on the way,
// stacked compressors, EQs that fight each other, sends that go nowhere or
// are tapped where it surprises people, and a source that reaches no main.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/analysis.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// A message with one place left open for the list of mains: the text before
// and after it. A label may hold any character, so the mains are put in
// place, never formatted into a text a second time.
struct Template {
  std::string Before, After;
  std::string Key(std::string_view rule) const {
    // The parts' lengths keep "a|b" + "c" apart from "a" + "b|c".
    return fmt::format("{}\n{}:{}\n{}", rule, Before.size(), Before, After);
  }
};

// A finding gathered over the routes of the chain, one main at a time.
struct Group {
  std::string Rule;
  Template Msg;
  std::vector<std::string> Paths;
  std::vector<std::string> Mains;
  std::vector<std::string> Items;  // stacked compressors only
};

// A node's compressors: "WING Compressor on Lead Vox" and the node's path.
struct Compressor {
  std::string Text;
  std::string Path;
};

// An EQ band of a node that may fight another.
struct BandAt {
  int Node = 0;  // the node's table position
  int Index = 0;  // the band's place among the node's bands
  std::string Label, Path;
  EQBand B;
};

class Warner {
 public:
  Warner(Analysis& c, const Chain& chain) : c_(c), chain_(chain) {}

  std::vector<Finding> Run(const Strip* from) {
    for (const auto& route : chainPaths(c_, chain_)) {
      const Strip* source = c_.At(route.front());
      const Strip* main = c_.At(route.back());
      if (source == nullptr || main == nullptr) continue;
      stackedCompressors(route, *source, *main);
      opposingEQ(route, *main);
      mutes(route);
    }
    mutedAlong();
    groups();
    for (const auto& l : chain_.Links) link(l);
    if (from != nullptr && isInput(*from) && !c_.ReachesAnyMain(from->Path)) {
      emit("no-main", "warning", fmt::format("{} doesn't reach any main", from->Label), {from->Path});
    }
    SortFindings(out_);
    return std::move(out_);
  }

 private:
  void emit(std::string rule, std::string severity, std::string message, std::vector<std::string> paths) {
    if (!emitted_.insert(message).second) return;
    out_.push_back(Finding{std::move(rule), std::move(severity), std::move(paths), std::move(message)});
  }

  void collect(std::string rule, Template msg, std::vector<std::string> paths, std::vector<std::string> items,
               const std::string& main) {
    std::string key = msg.Key(rule);
    auto [it, fresh] = group_index_.try_emplace(std::move(key), groups_.size());
    if (fresh) groups_.push_back(Group{std::move(rule), std::move(msg), std::move(paths), {}, std::move(items)});
    Group& g = groups_[it->second];
    if (std::find(g.Mains.begin(), g.Mains.end(), main) == g.Mains.end()) g.Mains.push_back(main);
  }

  const ChainNode* node(std::string_view path) {
    auto [it, fresh] = nodes_.try_emplace(std::string(path), nullptr);
    if (fresh) it->second = chain_.Node(path);
    return it->second;
  }

  const std::vector<Compressor>& compressors(const std::string& path) {
    auto [it, fresh] = compressors_.try_emplace(path);
    if (!fresh) return it->second;
    const ChainNode* n = node(path);
    if (n == nullptr) return it->second;
    for (const auto& st : n->Stages) {
      if (!st.On) continue;
      bool dyn = (st.Kind == "dyn" || st.Kind == "gate") && IsCompressorModel(st.ModelCode);
      bool fx = st.Kind == "insert" && IsCompressorFX(st.ModelCode);
      if (dyn || fx) it->second.push_back(Compressor{fmt::format("{} on {}", st.ModelName, n->Label), n->Path});
    }
    return it->second;
  }

  void stackedCompressors(const std::vector<std::string>& route, const Strip& source, const Strip& main) {
    std::vector<std::string> texts, paths;
    for (const auto& p : route) {
      for (const auto& comp : compressors(p)) {
        texts.push_back(comp.Text);
        paths.push_back(comp.Path);
      }
    }
    if (texts.size() < 2) return;
    std::string list;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) list += ", ";
      list += texts[i];
    }
    Template t{fmt::format("{} is compressed {} times on the way to ", source.Label, texts.size()),
               fmt::format(": {}. Each one adds to the squeeze; make sure they're all meant to be there", list)};
    collect("stacked-compressors", std::move(t), std::move(paths), std::move(texts), main.Label);
  }

  // The bands of a node's standard EQ, when it is on, of at least 2 dB
  // either way and at a frequency above 0.
  const std::vector<BandAt>& bands(const std::string& path) {
    auto [it, fresh] = bands_.try_emplace(path);
    if (!fresh) return it->second;
    const ChainNode* n = node(path);
    if (n == nullptr) return it->second;
    for (const auto& st : n->Stages) {
      if (st.Kind != "eq" || !st.On || !st.ModelCode.empty()) continue;
      auto all = eqBands(c_.M, path);
      for (size_t i = 0; i < all.size(); ++i) {
        if (std::fabs(all[i].Gain) < 2 || !(all[i].Freq > 0)) continue;
        it->second.push_back(BandAt{stripIndex(path), static_cast<int>(i), n->Label, n->Path, all[i]});
      }
    }
    return it->second;
  }

  void opposingEQ(const std::vector<std::string>& route, const Strip& main) {
    std::vector<const BandAt*> found;
    for (const auto& p : route) {
      for (const auto& b : bands(p)) found.push_back(&b);
    }
    int main_at = stripIndex(main.Path);
    for (size_t i = 0; i < found.size(); ++i) {
      for (size_t j = i + 1; j < found.size(); ++j) {
        const BandAt& a = *found[i];
        const BandAt& b = *found[j];
        if (a.Path == b.Path || a.B.Gain * b.B.Gain >= 0) continue;
        if (std::fabs(std::log2(a.B.Freq / b.B.Freq)) > 0.75) continue;
        // The same pair on the way to the same main collects nothing new.
        if (!pairs_.insert({a.Node, a.Index, b.Node, b.Index, main_at}).second) continue;
        Template t{fmt::format("{}'s EQ {} and {}'s EQ {}: they work against each other on the way to ", a.Label,
                               EQBandWords(a.B.Freq, a.B.Gain), b.Label, EQBandWords(b.B.Freq, b.B.Gain)),
                   ""};
        collect("opposing-eq", std::move(t), {a.Path, b.Path}, {}, main.Label);
      }
    }
  }

  void mutes(const std::vector<std::string>& route) {
    for (size_t i = 0; i < route.size(); ++i) {
      const std::string& p = route[i];
      const Strip* s = c_.At(p);
      if (s == nullptr) continue;
      if (s->Muted && i == 0) {
        emit("muted", "warning", s->Label + " is muted", {p});
      } else if (s->Muted && muted_seen_.insert(s->Path).second) {
        muted_along_.push_back(s);
      }
      // A strip's DCAs and tags say the same on every route through it, and
      // a message is emitted once, so each strip is read once.
      if (!dcas_and_tags_read_.insert(s->Path).second) continue;
      for (int64_t d : s->DCAs) {
        const Strip* dca = (d >= 1 && d <= 16) ? c_.At(fmt::format("/dca/{}", d)) : nullptr;
        if (dca == nullptr) continue;
        if (dca->Muted) {
          emit("dca-muted", "warning", fmt::format("DCA {} is muted, which mutes {}", dca->Label, s->Label),
               {p, dca->Path});
        } else if (dca->Fader <= -10) {
          emit("dca-pulled", "warning",
               fmt::format("DCA {} pulls {} down {:.0f} dB", dca->Label, s->Label, -std::max(dca->Fader, kFloorDB)),
               {p, dca->Path});
        }
      }
      std::string tags = c_.V.Str(p + "/tags");
      std::string_view rest = tags;
      while (true) {
        size_t comma = rest.find(',');
        std::string_view tag = base::TrimSpace(rest.substr(0, comma));
        if (base::HasPrefix(tag, "#M")) {
          std::string group(tag.substr(2));
          if (c_.V.On("/mgrp/" + group + "/mute")) {
            emit("mute-group", "warning", fmt::format("Mute group {} is on, which mutes {}", group, s->Label), {p});
          }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }

  void mutedAlong() {
    if (muted_along_.empty()) return;
    std::vector<std::string> labels, paths;
    for (const Strip* s : muted_along_) {
      labels.push_back(s->Label);
      paths.push_back(s->Path);
    }
    std::string message = andList(labels) + (muted_along_.size() == 1 ? " is muted: nothing gets through it"
                                                                       : " are muted: nothing gets through them");
    emit("muted", "warning", std::move(message), std::move(paths));
  }

  void groups() {
    for (const auto& g : groups_) {
      if (!g.Items.empty() && covered(g)) continue;
      emit(g.Rule, "warning", g.Msg.Before + andList(g.Mains) + g.Msg.After, g.Paths);
    }
  }

  // Whether a longer list of the same rule holds every item of g.
  bool covered(const Group& g) const {
    for (const auto& other : groups_) {
      if (&other == &g || other.Rule != g.Rule || other.Items.size() <= g.Items.size()) continue;
      std::set<std::string_view> has(other.Items.begin(), other.Items.end());
      if (std::all_of(g.Items.begin(), g.Items.end(), [&](const std::string& item) { return has.contains(item); })) {
        return true;
      }
    }
    return false;
  }

  void link(const ChainLink& l) {
    const Strip* from = c_.At(l.From);
    const Strip* to = c_.At(l.To);
    if (from == nullptr || to == nullptr) return;
    if (l.Kind == "send" && base::HasPrefix(l.To, "/bus/") && !c_.ReachesAnyMain(l.To) && to->Sends.empty() &&
        !c_.PatchedOut(*to)) {
      emit("send-goes-nowhere", "warning",
           fmt::format("{} sends to {}, which goes to no main, monitor mix or output: the send is wasted", from->Label,
                       to->Label),
           {l.From, l.To});
    }
    if (l.Tap == "pre" && !l.Monitor) {
      if (l.Kind == "main") {
        emit("pre-fader-main", "warning",
             fmt::format("{} goes to {} before its fader: the fader doesn't change it there", from->Label, to->Label),
             {l.From, l.To});
      } else {
        emit("pre-fader-to-main", "warning",
             fmt::format("{}'s send to {} is before the fader, and {} goes to the mains: {}'s fader and DCAs won't "
                         "turn it down in the house",
                         from->Label, to->Label, to->Label, from->Label),
             {l.From, l.To});
      }
    }
    if (isInput(*from) && l.Kind == "send" && l.Tap == "post" && l.Monitor && isMonitorMix(c_, *to)) {
      emit("post-fader-monitor", "info",
           fmt::format("{}'s send to {} is after the fader: moving {}'s fader changes that monitor mix too",
                       from->Label, to->Label, from->Label),
           {l.From, l.To});
    }
  }

  Analysis& c_;
  const Chain& chain_;
  std::vector<Finding> out_;
  std::unordered_set<std::string> emitted_;
  std::map<std::string, size_t> group_index_;
  std::vector<Group> groups_;
  std::set<std::string> muted_seen_;
  std::set<std::string> dcas_and_tags_read_;
  std::vector<const Strip*> muted_along_;
  std::map<std::string, const ChainNode*, std::less<>> nodes_;
  std::map<std::string, std::vector<Compressor>> compressors_;
  std::map<std::string, std::vector<BandAt>> bands_;
  std::set<std::array<int, 5>> pairs_;
};

}  // namespace

bool isMonitorMix(Analysis& c, const Strip& s) { return s.Kind == "mtx" || (s.Kind == "bus" && c.PatchedOut(s)); }

std::vector<Finding> chainWarnings(Analysis& c, const Chain& chain, const Strip* from) {
  return Warner(c, chain).Run(from);
}

}  // namespace tovanel::assistant
