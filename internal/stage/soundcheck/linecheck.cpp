// The line check: every input of the band in console-channel order, with
// what to play, its preamp gain and 48 V, whether the channel takes its
// socket, and the crew's marks, which are the only thing kept between calls.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/channelcheck.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/sourcepick.h"

namespace tovanel::stage {

// False flags and an unset gain are left out; the time is written even for a mark never made. The
// gain is called set_to_db because these keys are merged into the item's own object, where gain_db
// already holds the console's present value.
void to_json(base::Json& j, const Mark& v) {
  j = base::Json::object();
  if (v.Heard) j["heard"] = true;
  if (v.GainSet) j["gain_set"] = true;
  if (v.Skipped) j["skipped"] = true;
  if (v.GainDB) j["set_to_db"] = *v.GainDB;
  j["at"] = v.At;
}

}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {

void to_json(base::Json& j, const AutoGainState& v) { base::ToJSON(j, v); }

// Has a streaming twin in WriteJSON below. A field added, renamed or made optional here must
// change there too, or the two outputs drift apart.
void to_json(base::Json& j, const LineItem& v) {
  j = base::Json{{"id", v.ID},     {"name", v.Name},       {"who", v.Who},         {"kind", v.Kind},
                 {"plug", v.Plug}, {"port", v.Port},       {"channel", v.Channel}, {"hint", v.Hint},
                 {"patched", v.Patched}};
  if (!v.GainPath.empty()) j["gain_path"] = v.GainPath;
  if (v.Gain) j["gain_db"] = *v.Gain;
  if (v.Speech) j["speech"] = true;
  if (v.Phantom) j["phantom"] = true;
  if (v.PhantomOn) j["phantom_on"] = true;
  if (v.BandChannel != 0) j["band_channel"] = v.BandChannel;
  if (!v.Mismatch.empty()) j["mismatch"] = v.Mismatch;
  // Merges the mark's keys into the item itself rather than nesting them; a key both used would
  // take the mark's value.
  j.update(base::Json(v.Mark));
}

// Writes an item straight to the writer without building a JSON tree first, with the same keys
// under the same conditions as to_json above.
void WriteJSON(base::JSONWriter& w, const LineItem& v) {
  // Looked at once: a page writes them for every item.
  static const base::JSONKey kID("id"), kName("name"), kWho("who"), kKind("kind"), kPlug("plug"), kPort("port"),
      kChannel("channel"), kHint("hint"), kPatched("patched"), kGainPath("gain_path"), kGainDB("gain_db"),
      kSpeech("speech"), kPhantom("phantom"), kPhantomOn("phantom_on"), kBandChannel("band_channel"),
      kMismatch("mismatch"), kHeard("heard"), kGainSet("gain_set"), kSkipped("skipped"), kSetTo("set_to_db"),
      kAt("at");
  auto text = [&w](const base::JSONKey& key, std::string_view value) {
    w.Key(key);
    w.String(value);
  };
  auto flag = [&w](const base::JSONKey& key, bool on) {
    w.Key(key);
    w.Bool(on);
  };
  w.BeginObject();
  text(kID, v.ID);
  text(kName, v.Name);
  text(kWho, v.Who);
  text(kKind, v.Kind);
  text(kPlug, v.Plug);
  text(kPort, v.Port);
  w.Key(kChannel);
  w.Int(v.Channel);
  text(kHint, v.Hint);
  flag(kPatched, v.Patched);
  if (!v.GainPath.empty()) text(kGainPath, v.GainPath);
  // Tests whether a reading exists, not its value, so a gain of 0 dB is still written.
  if (v.Gain) {
    w.Key(kGainDB);
    w.Double(*v.Gain);
  }
  if (v.Speech) flag(kSpeech, true);
  if (v.Phantom) flag(kPhantom, true);
  if (v.PhantomOn) flag(kPhantomOn, true);
  if (v.BandChannel != 0) {
    w.Key(kBandChannel);
    w.Int(v.BandChannel);
  }
  if (!v.Mismatch.empty()) text(kMismatch, v.Mismatch);
  // The marks' keys, as to_json of Mark puts them after the item's.
  const Mark& m = v.Mark;
  if (m.Heard) flag(kHeard, true);
  if (m.GainSet) flag(kGainSet, true);
  if (m.Skipped) flag(kSkipped, true);
  if (m.GainDB) {
    w.Key(kSetTo);
    w.Double(*m.GainDB);
  }
  w.Key(kAt);
  // Most items were never marked: the zero time's text is made once.
  static const std::string kNever = base::Time{}.FormatRFC3339Nano();
  if (m.At.IsZero()) {
    w.String(kNever);
  } else {
    w.String(m.At.FormatRFC3339Nano());
  }
  w.EndObject();
}

void to_json(base::Json& j, const LineCheck& v) {
  j = base::Json{{"band", v.Band},       {"items", v.Items},          {"heard", v.Heard},
                 {"gain_set", v.GainSet}, {"total", v.Total},          {"target_db", v.Target},
                 {"autogain", v.AutoGain}};
  // Inputs left out of the items for want of a usable channel are mentioned only when there are
  // some.
  if (v.OffConsole > 0) j["off_console"] = v.OffConsole;
}

namespace {

// Whole words of letters: digits and marks part them ("OH1", "Drums L/R").
std::vector<std::string> LetterWords(std::string_view text) {
  // The last entry is the word being built. A letter extends it, and any other character opens a
  // new one only if it holds something, so runs of marks leave no empty words; a trailing empty
  // one is removed at the end. "Drums L/R" becomes drums, l, r and "OH1" becomes oh.
  std::vector<std::string> words(1);
  for (char ch : base::ToLowerUnicode(text)) {
    // Bytes from 0x80 up are parts of UTF-8 letters beyond ASCII, so an accented name stays one
    // word. The cast is needed because char may be signed, and such bytes would then compare as
    // negative.
    if ((ch >= 'a' && ch <= 'z') || static_cast<unsigned char>(ch) >= 0x80) {
      words.back().push_back(ch);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

}  // namespace

// Picks the first line that fits, so the order of the tests is the rule: drum words, click and
// cue, the whole kit, speech, singing, playback, and then the broader instrument words. The last
// line catches whatever is left.
std::string Hint(const band::Source& source, const sourcetypes::Type& type, std::string_view level,
                 std::string_view player) {
  const bool speech = type.ID == "speech";
  // Whole words, so "John" is no overhead, and a plural counts; the
  // player's own name is no instrument, unless it is all the name says.
  std::vector<std::string> words = LetterWords(source.Name);
  // For a player called Tom, the source "Tom Vox" is reduced to vox and asks for no tom hits. A
  // source called just "Tom" would leave nothing, so it keeps its word.
  std::vector<std::string> own = LetterWords(player);
  std::vector<std::string> rest;
  for (const std::string& w : words) {
    if (std::find(own.begin(), own.end(), w) == own.end()) rest.push_back(w);
  }
  if (!rest.empty()) words = std::move(rest);
  // Looks for the phrase as whole words standing next to each other in the name.
  auto has = [&](std::string_view phrase) {
    std::vector<std::string_view> want;
    for (size_t at = 0; at <= phrase.size();) {
      // Without a further space, find gives npos and min cuts it to the phrase's end; the step
      // past that end then stops the loop.
      const size_t end = std::min(phrase.find(' ', at), phrase.size());
      want.push_back(phrase.substr(at, end - at));
      at = end + 1;
    }
    // Written as a sum so that a phrase longer than the name skips the loop; subtracting the
    // unsigned sizes would wrap round to a huge number.
    for (size_t i = 0; i + want.size() <= words.size(); ++i) {
      bool all = true;
      for (size_t k = 0; k < want.size() && all; ++k) {
        const std::string& w = words[i + k];
        // Only the phrase's last word may carry a plural s: "toms" fits tom, while "tomsk" does
        // not.
        all = w == want[k] || (k + 1 == want.size() && w.size() == want[k].size() + 1 && w.starts_with(want[k]) &&
                               w.back() == 's');
      }
      if (all) return true;
    }
    return false;
  };
  // What the source is, by its type, before what its name says: a lead
  // singer's mic of no kind is sung into, a kit on one mic is the kit.
  const bool sung = SungInto(source, type);
  if (!sung) {
    if (has("kick")) return "Steady kick hits";
    if (has("snare")) return "Snare hits, then a few rim shots";
    if (has("hat") || has("hihat")) return "Hi-hat, closed then open";
    // Comes before tom, because "Floor Tom" holds both words and should get the more exact line.
    if (has("floor")) return "Floor tom hits";
    if (has("tom")) return "Tom hits";
    if (has("oh") || has("overhead")) return "Play the whole kit, cymbals too";
  }
  // Asked before the type, so a playback source named Click gets this line rather than the one for
  // the loudest part of a track.
  if (has("click")) return "Start the click";
  if (has("cue")) return "Play a spoken cue";
  // An electronic kit's pads are played as the whole kit, whatever each is
  // typed.
  if ((!sung && (type.ID == "drums" || source.Kind == "e-drum")) || has("drums l r")) return "Play the whole kit";
  // Comes before the sung test, so a source of the speech type is asked to talk even if SungInto
  // holds for it too.
  if (speech) return fmt::format("Talk at {}, a hand's width from the mic", level);
  if (sung) return "Sing the loudest part of a song, right up on the mic";
  if (type.ID == "playback") return "Play the loudest part of a track";
  if (has("deck") || has("dj") || has("laptop") || has("sampler")) return "Play a loud track";
  if (has("bass")) return "Play hard, low notes too";
  if (type.ID == "keys" || type.ID == "piano" || type.ID == "organ" || has("keys") || has("piano") || has("organ")) {
    return "Play loud chords, full range";
  }
  return "Play your loudest part";
}

namespace {

// What stays the same for every input of one line check. It holds references apart from the level,
// so it must not outlive the locals of LineCheckOn that it is built from.
struct ItemContext {
  const assistant::Model& model;
  const ConsoleNames& names;
  const sourcetypes::Set& types;
  const patch::PlugNames& plugs;
  const std::map<std::string, Mark, std::less<>>& marks;
  std::string level;
};

// Adds one input to Items, Sources and Typed together. These three are matched by index, so each
// must grow by one or none at all. src is what gets read; inFile is what gets remembered, and is
// null for a source that has no place in the file.
void AddItem(const ItemContext& c, TypedLineCheck& out, const band::Source* inFile, const band::Source& src,
             std::string_view who, const band::Musician* musician) {
  const ChannelCheck on = ChannelOnConsole(c.model, src, c.names);
  // An input outside channels 1 to 40 is only counted. Returning here, before anything is pushed,
  // keeps the three lists the same length.
  if (on.Channel < 1 || on.Channel > 40) {
    ++out.Check.OffConsole;
    return;
  }
  LineItem it;
  it.ID = src.Name + "@" + src.Port;
  it.Name = src.Name;
  it.Who = std::string(who);
  it.Kind = src.Kind;
  it.Port = src.Port;
  it.Channel = on.Channel;
  it.BandChannel = on.Band;
  it.Mismatch = on.Mismatch;
  it.Phantom = src.Phantom;
  it.Plug = c.plugs.At(src.Port).Words;
  const sourcetypes::Type& type = c.types.For(musician, src);
  it.Speech = type.ID == "speech";
  // A musician named for what they play ("Drums") names no person.
  const bool person = musician != nullptr && !base::EqualFold(musician->Name, musician->Role);
  it.Hint = Hint(src, type, c.level, person ? std::string_view(musician->Name) : std::string_view());

  const patch::SocketRef ref = patch::sockets(src.Port);
  // A port that names no socket leaves gain, phantom and patched at their defaults, but the input
  // is still listed.
  if (!ref.Group.empty() && !ref.Numbers.empty()) {
    // Put together rather than formatted: asked for every input of the band.
    const std::string n = std::to_string(ref.Numbers.front());
    // Only the first number is used, so for a stereo pair on A.3 and A.4 the gain read is that of
    // /io/in/A/3/g, and the strip counts as patched when its source is A.3.
    const std::string socket = "/io/in/" + ref.Group + "/" + n;
    it.GainPath = socket + "/g";
    it.Gain = NumberAt(*c.model.Values, it.GainPath);
    it.PhantomOn = c.model.Values->On(socket + "/vph");
    // The channel is the one found on the console, not the band file's, which may differ and is
    // kept in BandChannel.
    const assistant::Strip* strip = c.model.StripAt("/ch/" + std::to_string(it.Channel));
    it.Patched = strip != nullptr && strip->Source == ref.Group + "." + n;
  }
  if (auto m = c.marks.find(it.ID); m != c.marks.end()) it.Mark = m->second;
  out.Check.Items.push_back(std::move(it));
  out.Sources.push_back(inFile);
  // An address, not a copy: what For returned has to live as long as the result is used.
  out.Typed.push_back(&type);
}

}  // namespace

// Hands out the Check alone. The Sources beside it point into file, which ends with this function,
// so they must not leave it. The memo is held in a local so that its model lasts through the call.
base::Result<soundcheck::LineCheck> LineCheckOf(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  return std::move(LineCheckOn(svc, *file, memo->Model()).Check);
}

// Gathers the inputs of the musicians, playback and venue, then sorts them by channel and counts
// the marks. The caller must keep file alive while it uses Sources, which point into it.
TypedLineCheck LineCheckOn(const Service& svc, const band::File& file, const assistant::Model& model) {
  const std::string path = svc.File();
  // Takes a copy of this file's marks, so nothing below refers into the store. It uses find rather
  // than the index operator, so merely looking at the line check adds no entry for the path.
  const auto marks = svc.Soundcheck->LineMarks.With([&](auto& all) {
    auto it = all.find(path);
    return it == all.end() ? std::map<std::string, Mark, std::less<>>{} : it->second;
  });
  const patch::PlugNames plugs = patch::plugNames(svc, &file);

  TypedLineCheck typed{.Types = svc.sourceTypes()};
  soundcheck::LineCheck& out = typed.Check;
  out.Band = file.Band;
  out.AutoGain = AutoGainStateOf(svc);
  const ConsoleNames names(model);
  const ItemContext c{model, names, typed.Types, plugs, marks,
                      svc.Edition && svc.Edition() == "church" ? "preaching level" : "speaking level"};
  for (const band::Musician& m : file.Musicians) {
    const std::optional<band::Musician> as = AsTyped(file, &m);
    // The types are looked up with the musician as AsTyped gives it, but the loop runs over the
    // file's own sources so that the stored pointers go into the file.
    for (const band::Source& s : m.Sources) AddItem(c, typed, &s, s, m.Name, &*as);
  }
  if (file.Playback) {
    // With no musician passed, the hint strips no player's name from the source's.
    for (const band::Source& s : file.Playback->Sources) AddItem(c, typed, &s, s, "Playback", nullptr);
  }
  // The venue's sources are copies: no item of theirs points into the file.
  for (const band::Source& s : VenueSources(file)) AddItem(c, typed, nullptr, s, "Venue mics", nullptr);

  // In channel order, each item's source and type moved with it.
  std::vector<size_t> order(out.Items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes rather than items so that all three lists can follow one order. Being stable, it
  // leaves inputs on the same channel as they were added: musicians, then playback, then venue.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return out.Items[a].Channel < out.Items[b].Channel; });
  std::vector<LineItem> items;
  items.reserve(order.size());
  std::vector<const band::Source*> sources;
  sources.reserve(order.size());
  std::vector<const sourcetypes::Type*> types;
  types.reserve(order.size());
  for (size_t i : order) {
    // Each index occurs once and the comparisons are over, so no item is read after it was moved
    // from.
    items.push_back(std::move(out.Items[i]));
    sources.push_back(typed.Sources[i]);
    types.push_back(typed.Typed[i]);
  }
  out.Items = std::move(items);
  typed.Sources = std::move(sources);
  typed.Typed = std::move(types);
  // Inputs off the console aren't in the list and so don't count towards the total.
  out.Total = static_cast<int64_t>(out.Items.size());
  for (const LineItem& it : out.Items) {
    out.Heard += it.Mark.Heard ? 1 : 0;
    out.GainSet += it.Mark.GainSet ? 1 : 0;
  }
  return typed;
}

namespace {

// Changes one input's marks and stamps the time; refuses a new id once the
// band file has kMaxMarkKeys of them (ids are any text a page sends).
base::Error UpdateMark(const Service& svc, const std::string& path, std::string_view id,
                       const std::function<void(Mark&)>& change) {
  auto& mem = svc.Soundcheck->LineMarks;
  // The time comes from the store's own clock, in UTC and whole seconds.
  const base::Time at = mem.Now().UTC().Truncate(std::chrono::seconds(1));
  return mem.With([&](auto& all) -> base::Error {
    // Creates the file's map on its first mark, unlike the read in LineCheckOn.
    auto& marks = all[path];
    auto it = marks.find(id);
    if (it == marks.end()) {
      // Only a new id meets the limit; inputs marked already can still be changed when the store
      // is full.
      if (marks.size() >= kMaxMarkKeys) {
        return base::Errorf("the line check holds marks for {} inputs already: reset it before marking more",
                            kMaxMarkKeys);
      }
      it = marks.emplace(std::string(id), Mark{}).first;
    }
    change(it->second);
    // Stamped after the change because a reset replaces the whole mark, its time included; stamped
    // earlier, it would be lost.
    it->second.At = at;
    return base::Error{};
  });
}

}  // namespace

// The band file and the state are checked before the store is touched, so a refused call leaves no
// empty mark. The id is not compared with the inputs in the file.
base::Error MarkLine(const Service& svc, std::string_view id, std::string_view state) {
  const std::string path = svc.File();
  if (path.empty()) return ErrNoBandFile;
  std::function<void(Mark&)> change;
  if (state == "heard") {
    // Hearing an input takes back an earlier skip; a gain already set stays.
    change = [](Mark& m) {
      m.Heard = true;
      m.Skipped = false;
    };
  } else if (state == "skipped") {
    change = [](Mark& m) { m.Skipped = true; };
  } else if (state == "reset") {
    // Empties the mark but keeps its key, which goes on counting towards the limit. Only
    // ResetLineCheck removes keys.
    change = [](Mark& m) { m = Mark{}; };
  } else {
    return base::Errorf("mark an input heard, skipped or reset, not {}", base::Quote(state));
  }
  return UpdateMark(svc, path, id, change);
}

void ResetLineCheck(const Service& svc) {
  const std::string path = svc.File();
  svc.Soundcheck->LineMarks.With([&](auto& all) {
    // Drops the marks of the band file in use and leaves those of other files alone; with none
    // stored it does nothing.
    if (auto it = all.find(path); it != all.end()) all.erase(it);
  });
}

// Used by auto gain: the same store, the same limit.
base::Error markInput(const Service& svc, const std::string& path, std::string_view id,
                      const std::function<void(Mark&)>& change) {
  // The caller passes the path itself, so a longer job can keep marking the file it began with
  // even if another is chosen meanwhile.
  return UpdateMark(svc, path, id, change);
}

}  // namespace tovanel::stage::soundcheck
