#pragma once
// The read model of the console: its 92 strips (channels, auxes, buses,
// mains, matrices, DCAs) with names, faders, mutes, sources, routes and DCA
// assignments, built by a pure function from one value map, and the
// questions asked of it: look-up by words, reach, feeders, and the words for
// settings and changes.
//
//   auto model = assistant::Build(values);            // values: shared_ptr<const Values>
//   auto after = assistant::Rebuild(model, wanted, {"/ch/1/fdr"});  // wanted: the values laid over
//   for (const auto& path : model.Order) use(model.Strips.at(path));
//   auto matches = model.Find("vox lead");            // best first, at most 20
//   auto strip = model.Resolve("Kick");               // one strip, or a worded error
//   if (auto way = model.Reaches("/ch/1", "/main/1")) ...  // labels on the way
//   model.StripChangeWords("", "/ch/5/fdr", 0.0, -10.0)    // "Lead Vox · Fader: 0 dB → −10 dB"
//
// A model is never updated: whoever needs the console now builds a new one.
// It shares its value map with whoever built it, and its strips with the
// model it was rebuilt or copied from; nobody writes to any of them after
// Build returns, so any number of threads may read one model.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

// One main assignment or send.
struct Route {
  std::string To;       // path of the receiving strip: /main/1, /bus/7, /mtx/2
  std::string ToLabel;  // the receiving strip's label
  double Level = 0;     // dB; 0 when the console has no number for it
  std::string Mode;     // sends only: PRE, POST or GRP ("PRE" when the pre switch is on)

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("to", &Route::To, "path of the receiving strip, such as /main/1, /bus/7 or /mtx/2"),
        base::Field("to_label", &Route::ToLabel, "the receiving strip's label"),
        base::Field("level_db", &Route::Level, "the assignment's or send's level in dB"),
        base::Field("mode", &Route::Mode, base::kOmitEmpty,
                    "sends only: where the send is tapped (PRE, POST or GRP)"));
  }
};

// One strip of the console.
struct Strip {
  std::string Kind;                  // ch, aux, bus, main, mtx or dca
  int Num = 0;                       // from 1 within its kind
  std::string Path;                  // /ch/12
  std::string Name;                  // its own name on the console
  std::string Source;                // ch, aux: socket group, ".", socket number (LCL.18, OFF.1)
  std::string SourceName;            // ch, aux: the name of that input socket
  std::string Label;                 // the name people see; never empty
  double Fader = 0;                  // dB; -144 is fully down
  bool Muted = false;
  std::vector<Route> Mains;          // main assignments that are on, mains 1 to 4
  std::vector<Route> Sends;          // sends that are on, in send order
  std::vector<int64_t> DCAs;         // DCA numbers from the strip's tags, in tag order
  std::optional<double> GainDB;      // ch, aux: the input socket's preamp gain; absent when unknown
  bool Phantom = false;              // ch, aux: phantom power on the input socket
  std::string Dynamics;              // ch, aux: "LA peak 35" while the dynamics are on

  // It carries anything: a name, a source not beginning with OFF, a main
  // assignment or a send.
  bool InUse() const;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("kind", &Strip::Kind, "ch, aux, bus, main, mtx or dca"),
        base::Field("num", &Strip::Num, "number within its kind, from 1"),
        base::Field("path", &Strip::Path, "OSC path of the strip, such as /ch/12"),
        base::Field("name", &Strip::Name, base::kOmitEmpty, "the strip's own name on the console"),
        base::Field("source", &Strip::Source, base::kOmitEmpty,
                    "input source: socket group, a point, socket number (LCL.18, A.3, OFF.1)"),
        base::Field("source_name", &Strip::SourceName, base::kOmitEmpty, "the name of that input socket"),
        base::Field("label", &Strip::Label, "the name people see: its name, else its source's name, else kind and number"),
        base::Field("fader_db", &Strip::Fader, "fader level in dB; -144 is fully down"),
        base::Field("muted", &Strip::Muted, "the strip's mute is on"),
        base::Field("mains", &Strip::Mains, base::kOmitEmpty, "main assignments that are on, mains 1 to 4"),
        base::Field("sends", &Strip::Sends, base::kOmitEmpty, "sends that are on, in send order"),
        base::Field("dcas", &Strip::DCAs, base::kOmitEmpty, "DCA numbers from the strip's tags"),
        base::Field("preamp_db", &Strip::GainDB, base::kOmitEmpty,
                    "the input socket's preamp gain in dB; absent when unknown"),
        base::Field("phantom", &Strip::Phantom, base::kOmitEmpty, "phantom power of the input socket is on"),
        base::Field("dynamics", &Strip::Dynamics, base::kOmitEmpty, "the dynamics while they are on, such as LA peak 35"));
  }
};

// One result of a look-up.
struct Match {
  std::string Path;   // a strip path, or the socket path of an input no strip uses (/io/in/A/3)
  std::string Label;  // the strip's label, or the input socket's name
  std::string What;   // what it is, in words: "channel 12, input A.3 (Lead Mic)"
  int Score = 0;      // how well it matched; orders the results, never written

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("path", &Match::Path,
                    "a strip path such as /ch/12, or the path of an input socket no strip uses, such as /io/in/A/3"),
        base::Field("label", &Match::Label, "the strip's label, or the input socket's name"),
        base::Field("what", &Match::What, "what the match is, in words"));
  }
};

// The analyses' records (lint.h, explain.h, chain.h).
struct Finding;
struct Explanation;
struct Chain;
struct Description;

void to_json(base::Json& j, const Route& r);
void to_json(base::Json& j, const Strip& s);
void to_json(base::Json& j, const Match& m);
void from_json(const base::Json& j, Route& r);
void from_json(const base::Json& j, Strip& s);
void from_json(const base::Json& j, Match& m);

// The strips of a model by path, asked much as a std::map is. A copy shares
// every strip with the table it came from, and a strip is copied only when
// one of the two is written through: the models a planner checks differ
// from the one before by the few strips read again, and copying all 92
// with their routes cost more than reading those again.
class StripTable {
 public:
  using key_type = std::string;
  using mapped_type = Strip;
  using value_type = std::pair<const std::string, Strip>;

 private:
  using Slots = std::vector<std::shared_ptr<value_type>>;

  // A strip shared with another table is copied before it is written.
  static void own(std::shared_ptr<value_type>& slot);

  template <bool Const>
  class Iter {
    using Pos = std::conditional_t<Const, Slots::const_iterator, Slots::iterator>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = StripTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    // A writable position gives its strip only once it is this table's own.
    reference operator*() const {
      if constexpr (!Const) own(*at_);
      return **at_;
    }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++at_;
      return was;
    }
    Iter& operator--() {
      --at_;
      return *this;
    }
    Iter operator--(int) {
      Iter was = *this;
      --at_;
      return was;
    }
    bool operator==(const Iter& o) const { return at_ == o.at_; }
    operator Iter<true>() const
      requires(!Const)
    {
      return Iter<true>(at_);
    }

   private:
    friend class StripTable;
    friend class Iter<!Const>;
    explicit Iter(Pos at) : at_(at) {}
    Pos at_{};
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  iterator begin() { return iterator(slots_.begin()); }
  iterator end() { return iterator(slots_.end()); }
  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }
  void clear() {
    paths_.clear();
    slots_.clear();
  }

  const_iterator find(std::string_view path) const;
  iterator find(std::string_view path);
  const_iterator LowerBound(std::string_view path) const;
  iterator LowerBound(std::string_view path);
  bool contains(std::string_view path) const { return find(path) != end(); }
  // Throw std::out_of_range for a path the table doesn't hold.
  const Strip& at(std::string_view path) const;
  Strip& at(std::string_view path);
  Strip& operator[](std::string_view path);
  std::pair<iterator, bool> emplace(std::string path, Strip strip);
  // The strip at path replaced by a new one, which nothing copies first.
  std::pair<iterator, bool> Put(std::string_view path, Strip strip);

 private:
  Slots::const_iterator atOrAfter(std::string_view path) const;
  Slots::iterator atOrAfter(std::string_view path);
  // Whether it, from atOrAfter, is path's own strip.
  bool holds(Slots::const_iterator it, std::string_view path) const;
  // The strip put in at it, its path beside it in paths_.
  Slots::iterator insertAt(Slots::iterator it, std::string path, Strip strip);

  // The paths apart from the strips, so that a look-up reads one block
  // rather than a strip per step.
  std::vector<std::string> paths_;  // ordered
  Slots slots_;                     // the strip at each of paths_
};

struct Model {
  StripTable Strips;                                 // every strip by path
  std::vector<std::string> Order;                    // the 92 paths in strip-table order
  std::shared_ptr<const assistant::Values> Values;   // what the model was built from; never null
  // Who sends to each bus, matrix and main, as positions in Order in model
  // order: filled by Build, as Feeders is asked for every output of a view.
  // A model put together by hand has none, and Feeders reads every route.
  std::shared_ptr<const std::map<std::string, std::vector<uint16_t>, std::less<>>> FeedIndex;

  // The strip at a path, or nullptr.
  const Strip* StripAt(std::string_view path) const;

  // ---- Look-up and reach ----

  // Strips in use and inputs no strip uses whose texts hold every word of
  // the query (".", "_" and "-" count as blanks, case is ignored): strips
  // first in model order, then inputs; at most 20.
  std::vector<Match> Find(std::string_view query) const;

  // The strip at a path (trailing "/" ignored), else the one strip Find
  // names. Errors: nothing on the console matches "x"; "x" matches several:
  // A (/ch/1), B (/ch/2), ... (five at most).
  base::Result<const Strip*> Resolve(std::string_view ref) const;

  // Whether the strip's signal reaches the main (directly, or through sends
  // to buses), with the labels on the way: the strip, each bus, the main.
  std::optional<std::vector<std::string>> Reaches(std::string_view path, std::string_view main) const;

  // The strips, in model order, with a main assignment or send to the path.
  std::vector<const Strip*> Feeders(std::string_view path) const;

  // ---- Analyses (lint.h, explain.h, chain.h) ----

  // Mistakes in routing and gain structure, problems first.
  std::vector<Finding> Lint() const;

  // Every route of the strip to the mains (to one main when main is a
  // main's path), with its stages and total, and the combined level per main.
  Explanation Explain(const Strip& from, std::string_view main = {}) const;

  // The level at which the strip's signal (its input at 0 dB) arrives at
  // every bus, matrix and main downstream, by path; those at -100 dB or
  // lower are left out. capped, when given, tells whether the bound on the
  // routes followed was reached.
  std::map<std::string, double> LevelsAt(const Strip& from, bool* capped = nullptr) const;

  // The same at every matrix, by the matrix's label (two matrices of one
  // label also by path: "Fill (/mtx/2)"), without a lower limit.
  std::map<std::string, double> MixLevels(const Strip& from, bool* capped = nullptr) const;

  // The strip a typed reference names: ch.10, CH.10, bus.3, main.1 directly,
  // else Resolve's answer.
  base::Result<const Strip*> ParseStripRef(std::string_view ref) const;

  // The signal chain from the strip to everything it reaches, and the chain
  // of everything that feeds the strip.
  Chain ChainFrom(const Strip& from) const;
  Chain ChainTo(const Strip& to) const;

  // ---- Description (describe.h) ----

  // The console in one record: inputs in use, buses, mains, matrices and
  // DCAs that carry anything, and the lint findings per severity.
  assistant::Description Describe() const;

  // The strips, in model order, whose DCA numbers hold the DCA's number,
  // once for each time they hold it.
  std::vector<const Strip*> DCAMembers(const Strip& dca) const;

  // ---- Words for settings and changes ----
  // Every one answers for any path and value; none fails. A Value that holds
  // nothing (std::monostate) is "no value".

  // The strip a path belongs to: its label, else "channel 5", "FX 3"; a
  // path of fewer than two segments as it is.
  std::string StripName(std::string_view path) const;

  // An input source in words: "Lead Vox (channel 5)", "channel 5",
  // "itself", "nothing", or the source as it is (LCL.8).
  std::string SourceWords(std::string_view source) const;

  // The setting's title, first letter upper case: "Fader",
  // "EQ band 2 (1.2 kHz)", "Send to Drums, from"; "Setting" for short paths.
  std::string SettingTitle(std::string_view path) const;

  // One value of the setting in words: "−10 dB", "muted", "4:1", "not set".
  std::string ValueWords(std::string_view path, const Value& v) const;

  // "Fader: −10 dB → −5 dB", "Muted", "Low cut: off → 80 Hz".
  std::string ChangeWords(std::string_view path, const Value& before, const Value& after) const;

  // The same with the strip in front: "Lead Vox · Fader: −10 dB → −5 dB";
  // who replaces the strip's name when not empty.
  std::string StripChangeWords(std::string_view who, std::string_view path, const Value& before,
                               const Value& after) const;
};

// The model of a value map: 92 strips in table order, whatever the map
// holds. A null map reads as an empty one. Never fails.
Model Build(std::shared_ptr<const Values> values);
inline Model Build(Values values) { return Build(std::make_shared<const Values>(std::move(values))); }

// Build's model of values that differ from the values of from only at the
// changed paths, most of it taken from from: planners check a few wanted
// values laid over the console (Values::Over) several times a plan, and
// read every strip again each time otherwise. The strips the paths lie
// under are read again; a path that can move a label or a source (a strip's
// name or input, anything outside the strips) builds the model whole, as
// does a from put together by hand.
Model Rebuild(const Model& from, std::shared_ptr<const Values> values, const std::vector<std::string>& changed);

}  // namespace tovanel::assistant
