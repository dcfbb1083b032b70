#pragma once
// The events edition's live sound: the console's inputs in the words of the
// people at the event (Classify), and the planner that turns a plain request
// ("open the couple's mics", "music down", "mute every mic", "this segment
// is due") into one plan of console writes with words for people.
//
//   eventplan::Setup setup = eventplan::Classify(&band_file);    // or nullptr: four empty lists
//   auto [found, missing] = setup.People("Officiant, Reader");
//   eventplan::Planner p = eventplan::NewPlanner(*svc.Model().Values, setup, settings, live);
//   p.Mics(found, true);                                          // mutes off, the music ducked
//   auto done = svc.Set(ctx, "Open the officiant's lav", p.Plan().Changes);
//   if (done) store.UpdateLive([&](eventplan::Live& l) { p.Plan().Fold(l); });
//
// A planner writes nothing: it reads a private view of the console's values
// that takes every planned write, so later steps of one plan see the planned
// state, and it keeps at most one write per OSC path. A planner and its plan
// belong to one request and are never shared between threads; Classify and
// the free functions are pure and may run on any thread.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::band {
struct File;
}
namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::eventplan {

// One console input as the event sees it.
struct Input {
  std::string Who{};   // the musician the source belongs to; "Playback" for the playback rig's
  std::string Name{};  // the source's name as the band file gives it
  std::string Kind{};  // "vocal-mic", "di" ...
  int Channel = 0;     // 1 to 40
  std::string Path{};  // "/ch/3"
  std::string Word{};  // speech only: "lav", "lectern mic", "table mic", "headset", "handheld" or "mic"
  bool Panel = false;  // a speech input of the panel
  bool Speech = false;
  bool Mic = false;    // a vocal or instrument mic
  // Tells a person's music inputs apart ("synth L"), and speech mics that
  // would read the same, by the source's name as written ("PANEL.1").
  std::string Part{};

  // The input's name for people: "Bride's lav", "Keys piano", "Walk-in".
  std::string Label() const;

  bool operator==(const Input&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("who", &Input::Who, ""), base::Field("name", &Input::Name, ""),
                        base::Field("kind", &Input::Kind, ""), base::Field("channel", &Input::Channel, ""),
                        base::Field("path", &Input::Path, ""), base::Field("word", &Input::Word, ""),
                        base::Field("panel", &Input::Panel, o, ""), base::Field("speech", &Input::Speech, o, ""),
                        base::Field("mic", &Input::Mic, o, ""), base::Field("part", &Input::Part, o, ""));
  }
};

// The inputs sorted four ways, each list in channel order (inputs of one
// channel in band-file order). An input in two lists is two copies.
struct Setup {
  std::vector<Input> Speech{};  // mics people talk into
  std::vector<Input> Panel{};   // the speech inputs of a discussion panel; also in Speech
  std::vector<Input> Music{};   // every input that is no voice: the band's instruments and the playback
  std::vector<Input> Mics{};    // every vocal or instrument mic, speech or not

  // The speech inputs of the people named in a text such as "Bride, Groom":
  // for each name the inputs whose person is that name (case aside), else
  // those whose person begins with it, each input once; and the names that
  // found none, as trimmed.
  std::pair<std::vector<Input>, std::vector<std::string>> People(std::string_view names) const;

  bool operator==(const Setup&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("speech", &Setup::Speech, ""), base::Field("panel", &Setup::Panel, ""),
                        base::Field("music", &Setup::Music, ""), base::Field("mics", &Setup::Mics, ""));
  }
};

// The band file's sources as a setup; four empty lists for none. Click and
// in-ear feeds, talkback, room mics and sources off channels 1 to 40 are in
// no list. Speech and music are the volunteers' groups' (stage::levels::
// groupOf, on types or, for nullptr, the built-in types): a singer's mic is
// only among the mics. With the console, its named channels that no band
// source is on are music as their labels say (stage::levels::consoleOnly),
// after the band's. Never fails.
Setup Classify(const band::File* file, const sourcetypes::Set* types = nullptr,
               const assistant::Model* console = nullptr);

// One plan of the live sound: the console writes in order, at most one per
// path, and what people read about it. Only words, lines, notes and
// changes are written to JSON, always as arrays.
struct Plan {
  std::vector<std::string> Words{};  // short phrases, one per thing done: "lower the music"
  std::vector<std::string> Lines{};  // whole lines on the changes: "Open: Bride's lav and Groom's handheld"
  std::vector<std::string> Notes{};  // what was left undone and why
  std::vector<std::string> Skipped{};  // what a lock kept as it was: "Walk-in is locked: left alone"
  std::vector<assistant::SetRequest> Changes{};

  std::map<std::string, double> Duck{};  // each level this plan lowers and its value before
  bool Unduck = false;                   // the plan puts the live state's duck back
  std::map<std::string, double> Held{};  // the duck's levels a lock kept down as it was put back: still ducked
  std::map<std::string, double> Mute{};  // each mute path this plan's mute all closes and its value before
  bool Unmute = false;                   // the plan undoes the live state's mute all
  std::optional<bool> Automix{};         // the panel's auto-mix as the plan leaves it

  // The plan's records folded into the live state once the console took
  // its changes (a preview folds nothing): the duck put back, then the new
  // duck; the mute all undone, then the new one; the auto-mix when set.
  void Fold(eventplan::Live& live) const;
};

// The writes of the caller's own duck, and a line about it (may be empty).
struct DuckChanges {
  std::vector<assistant::SetRequest> Changes{};
  std::string Words{};
};
// The caller's duck: the strip paths of the speech inputs, those of the
// music inputs (each in setup order), the depth in dB and the levels this
// plan puts back before it (the music brought back first): the duck starts
// from those, as the console will hold them, not from the music still down.
using DuckFunc = std::function<base::Result<DuckChanges>(const std::vector<std::string>& speech,
                                                         const std::vector<std::string>& music, double depth,
                                                         const assistant::Values& restored)>;

class Planner;
// A planner for one request over a copy of the values (the caller's stay
// untouched) and of the live state, with an empty plan and no duck function.
Planner NewPlanner(const assistant::Values& values, eventplan::Setup setup, eventplan::Settings settings,
                   eventplan::Live live);
// The same over values the caller shares and never changes, not copied: a
// GO plans on the cache's values as they are. Only a direct duck reads the
// routing, and builds the model of the console for it then.
Planner NewPlanner(std::shared_ptr<const assistant::Values> values, eventplan::Setup setup,
                   eventplan::Settings settings, eventplan::Live live);

class Planner {
 public:
  eventplan::Setup Setup;
  eventplan::Settings Settings;  // the duck depth and talk-over
  eventplan::Live Live;          // the planner's own copy
  DuckFunc Duck;                 // when unset, the music's house levers are lowered directly
  // Why a console path is locked, "" when it isn't: the music a lock keeps
  // out of the duck is said as left alone. Unset, nothing is.
  std::function<std::string(std::string_view)> Locked;

  const eventplan::Plan& Plan() const { return plan_; }

  // The strip paths of the speech inputs open in the planner's view (a mute
  // that reads as 0 or not as a number), in setup order.
  std::vector<std::string> OpenMics() const;

  // Opens (or closes) the inputs that are muted (open), with the line
  // "Open: ..." or "Close: ...". With talk-over on, opening ducks the music
  // unless it is down already, and closing the last open speech mic brings
  // it back. Adds no words.
  void Mics(const std::vector<Input>& inputs, bool open);

  // Lowers every music input in the house by the duck depth, once per plan
  // and never over a duck in force. A line Locked keeps out is left alone
  // and said in Skipped: the word then names the lines lowered ("lower
  // Video"), and with every line kept out there is no word at all.
  void MusicDown();
  // Puts back the levels this plan lowered (leaving no trace), else those
  // of the duck in force. A level Locked holds stays down and ducked, its
  // line said in Skipped: the word then names the lines brought back, and
  // with every level held there is no word at all.
  void MusicUp();

  // On: mutes every open mic and records it. Off: opens again the mics the
  // mute all in force closed.
  void MuteAll(bool on);

  // On: the first 16 panel mics on the console's auto-mixer group X at
  // equal weight, or a gentle gate where an effect holds the insert slot.
  // Off: every panel mic off the auto-mixer.
  void Automix(bool on);

  // A segment's actions, planned in their order, with a word for each
  // thing it does (an action's label in place of the planner's own) and no
  // word twice. A write that sets what the console holds already is not
  // in the plan, nor a word or line that spoke only of such writes: the
  // music brought back and lowered again stays down, unsaid.
  void Segment(const std::vector<Action>& actions);

  // ---- For the package's files ----

  // Drops every change that sets what the console holds, and the words and
  // lines that spoke only of them: a segment that brings the music back and
  // lowers it again leaves it down, and says nothing of it. Segment ends
  // with it; a single control of the Live page calls it before it sends.
  void settle();

  // The strip's levels into the house: its main levels, its sends to buses
  // that reach a main, else its fader; none for a strip the model lacks.
  std::vector<std::string> houseLevers(std::string_view strip) const;

  // The console paths the plan so far followed from, in the order read (a
  // path the plan wrote first reads its own write and is not among them),
  // and whether it read more than paths can say: the routing behind a
  // strip's house levers, the stage's rebalance of the duck. A plan made
  // ahead of its press stands while none of these moved, nor anything
  // under ReadsUnder when it read wide.
  const std::vector<std::string>& Reads() const { return reads_; }
  bool ReadsWide() const { return wide_; }
  // Where the wide reads lie: every value under these strips and kinds of
  // strip ("/bus" for every bus), beside every strip's label, bounds all
  // the routing and the rebalance follow from; each once, in the order met.
  const std::vector<std::string>& ReadsUnder() const { return under_; }

 private:
  friend Planner NewPlanner(std::shared_ptr<const assistant::Values>, eventplan::Setup, eventplan::Settings,
                            eventplan::Live);

  // The view of the console: planned writes over the values given.
  const assistant::Value* find(std::string_view path) const;
  std::optional<double> num(std::string_view path) const;
  std::string str(std::string_view path) const;

  // The one write step: a path written before keeps its place and takes
  // the new value; the view takes it too.
  void set(std::string_view path, assistant::Value view, osc::Value sent);
  void set(std::string_view path, double v) { set(path, v, v); }
  void set(std::string_view path, const std::string& v) { set(path, v, v); }
  // The write unless the view holds that number (or text) already.
  void setIf(std::string_view path, double v);
  void setIf(std::string_view path, const std::string& v);

  // A word or line is said with the paths it speaks of; one whose writes
  // all set what the console holds goes with them (settle).
  void line(std::string s, std::vector<std::string> paths = {}) {
    plan_.Lines.push_back(std::move(s));
    line_paths_.push_back(std::move(paths));
  }
  // A segment's actions may each find the same thing undone: it is said once.
  void note(std::string s) {
    if (std::find(plan_.Notes.begin(), plan_.Notes.end(), s) == plan_.Notes.end()) plan_.Notes.push_back(std::move(s));
  }
  void word(std::string s, std::vector<std::string> paths = {}) {
    plan_.Words.push_back(std::move(s));
    word_paths_.push_back(std::move(paths));
  }
  // The paths written from the mark on (a mark is touched_.size()), each once.
  std::vector<std::string> touchedSince(size_t mark) const;
  // A music line a lock left alone, said once however many steps of the
  // plan met it: brought back and lowered again, it is one line held.
  void skip(const std::string& label);

  bool ducked() const;
  // The lines lowered go into names; the number of lines a lock kept out.
  size_t duckDirect(std::map<std::string, double>& record, std::vector<std::string>& names);
  void micStep(const Action& action, bool open);
  void readUnder(std::string_view prefix) const;

  std::shared_ptr<const assistant::Values> values_;
  assistant::Values written_;  // the planned values, by path
  // Of the values given, built at the first look at the routing; planned
  // writes leave it.
  mutable std::shared_ptr<const assistant::Model> model_;
  eventplan::Plan plan_;
  std::map<std::string, size_t, std::less<>> index_;  // a planned path's place in the changes
  std::vector<std::string> touched_;                   // every path written, in order, again when again
  std::vector<std::vector<std::string>> word_paths_;   // beside plan_.Words
  std::vector<std::vector<std::string>> line_paths_;   // beside plan_.Lines
  mutable std::vector<std::string> reads_;
  mutable bool wide_ = false;
  mutable std::vector<std::string> under_;
};

// The prompt of a due segment: "It looks like it's time for the first
// dance: close the mics and bring the music back?", or "... for the
// walk-in." with no words.
std::string Question(std::string_view name, const std::vector<std::string>& words);

// A trim nudge: the new trim in dB, its distance from the soundcheck trim,
// and whether it moves the trim now by 0.05 dB or more.
struct TrimMove {
  double Trim = 0;
  double Offset = 0;
  bool Changed = false;
  bool operator==(const TrimMove&) const = default;
};
// The trim step dB (whole dB) from where it stands, kept within 6 dB of the
// soundcheck trim and the console's -18 to +18; step 0 goes back to the
// soundcheck trim.
TrimMove TrimTo(double base, double current, double step);

void to_json(base::Json& j, const Input& v);
void from_json(const base::Json& j, Input& v);
void to_json(base::Json& j, const Setup& v);
void from_json(const base::Json& j, Setup& v);
void to_json(base::Json& j, const Plan& v);

}  // namespace tovanel::eventplan
