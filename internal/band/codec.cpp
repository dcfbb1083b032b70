// The band file's records described once, key by key in file order; the
// strict YAML reader, the writer (YAML and JSON) and the JSON reader are all
// driven by these descriptions, so the three can never disagree on a key.

#include <nlohmann/json.hpp>

#include <type_traits>

#include "internal/band/file.h"
#include "internal/base/yaml.h"

namespace tovanel::band {

namespace {

// How a key is written when its value is empty.
enum Opt {
  kAlways,      // written anyway
  kOpt,         // left out
  kOptNullJSON  // left out of YAML, null in JSON
};

// Handed down through all nested records, yet it changes one thing: whether an empty kOptNullJSON
// field is skipped or written as null.
enum class Form { kYAML, kJSON };

template <class T>
struct Rec;  // a record's description: kName and Fields(visitor)

// False until BAND_RECORD names the type. A struct without a description would be taken for a
// plain value: YamlFields would pass it on without a codec, and EncodeValue would give it to
// base::Json whole.
template <class T>
struct IsRecord : std::false_type {};

// name: the type, for the messages of values of the wrong kind; words:
// what a person writing the file calls it ("widht_m is not a key of stage").
#define BAND_RECORD(T, name, words)              \
  template <>                                    \
  struct IsRecord<T> : std::true_type {};        \
  template <>                                    \
  struct Rec<T> {                                \
    using R = T;                                 \
    static constexpr const char* kName = name;   \
    static constexpr const char* kWords = words; \
    template <class V>                           \
    static void Fields(V& v);                    \
  };                                             \
  template <class V>                             \
  void Rec<T>::Fields(V& v)

// A call without a third argument means kAlways, so a width_m of 0 is still written. A kOpt number
// of 0 is dropped, and the readers then leave the member at what it already held. A kOpt member
// should therefore default to its empty value, or it would come back changed.
BAND_RECORD(Stage, "band.Stage", "stage") {
  v("width_m", &R::WidthM);
  v("depth_m", &R::DepthM);
}

// Given has no key of its own. The readers set it when a position is present, and Empty asks it
// whether a kOpt position is to be written, so a position at 0, 0 is not lost.
BAND_RECORD(Position, "band.Position", "a position") {
  v("x_m", &R::XM);
  v("y_m", &R::YM);
  v("facing", &R::Facing);
  v("assumed", &R::Assumed, kOpt);
}

BAND_RECORD(Power, "band.Power", "a power need") {
  v("outlets", &R::Outlets);
  v("watts", &R::Watts, kOpt);
  v("for", &R::For, kOpt);
  v("assumed", &R::Assumed, kOpt);
  v("kind", &R::Kind, kOpt);
  v("peak", &R::Peak, kOpt);
  v("from", &R::From, kOpt);
}

BAND_RECORD(Monitor, "band.Monitor", "a monitor") {
  v("type", &R::Type);
  v("mix", &R::Mix, kOpt);
  v("path", &R::Path, kOpt);
  v("output", &R::Output, kOpt);
  v("via", &R::Via, kOpt);
}

BAND_RECORD(Setting, "band.Setting", "a setting") {
  v("set", &R::Set);
  v("to", &R::To);
  v("why", &R::Why, kOpt);
}

BAND_RECORD(ConsoleColor, "band.ConsoleColor", "console_color") {
  v("color", &R::Color);
  v("lit", &R::Lit, kOpt);
}

BAND_RECORD(Source, "band.Source", "a source") {
  v("name", &R::Name);
  v("kind", &R::Kind);
  v("mic", &R::Mic, kOpt);
  v("connector", &R::Connector, kOpt);
  v("stereo", &R::Stereo, kOpt);
  v("phantom", &R::Phantom, kOpt);
  v("port", &R::Port);
  v("channel", &R::Channel, kOpt);
  v("stand", &R::Stand, kOpt);
  v("buses", &R::Buses, kOpt);
  v("preamp_db", &R::PreampDB, kOpt);
  v("notes", &R::Notes, kOpt);
  v("iem_only", &R::IEMOnly, kOpt);
  v("wireless", &R::Wireless, kOpt);
  v("why", &R::Why, kOpt);
  v("guide", &R::Guide, kOpt);
  v("settings", &R::Settings, kOpt);
  v("iem_db", &R::IEMDB, kOpt);
  v("source_type", &R::SourceType, kOpt);
  v("console_color", &R::ConsoleColor, kOpt);
}

BAND_RECORD(Musician, "band.Musician", "a musician") {
  v("name", &R::Name);
  v("role", &R::Role);
  v("sings", &R::Sings, kOpt);
  v("voice", &R::Voice, kOpt);
  v("position", &R::Position, kOpt);
  v("riser", &R::Riser, kOpt);
  v("power", &R::Power, kOpt);
  v("monitor", &R::Monitor, kOpt);
  v("no_monitor", &R::NoMonitor, kOpt);
  v("sources", &R::Sources);
  v("notes", &R::Notes, kOpt);
  v("color", &R::Color, kOpt);
}

BAND_RECORD(Playback, "band.Playback", "playback") {
  v("operator", &R::Operator, kOpt);
  // Without kOpt, Empty is not asked here, so the position is written whatever Given says.
  v("position", &R::Position);
  v("power", &R::Power, kOpt);
  v("sources", &R::Sources);
}

BAND_RECORD(Rig, "band.Rig", "a rig") {
  v("fixture", &R::Fixture);
  v("count", &R::Count);
  v("controller", &R::Controller, kOpt);
}

BAND_RECORD(Equipment, "band.Equipment", "an equipment item") {
  v("id", &R::ID, kOpt);
  v("name", &R::Name);
  v("kind", &R::Kind);
  v("position", &R::Position);
  v("item", &R::Item, kOpt);
  v("input", &R::Input, kOpt);
  v("power", &R::Power, kOpt);
  v("rig", &R::Rig, kOpt);
  v("notes", &R::Notes, kOpt);
}

BAND_RECORD(VocalMix, "band.VocalMix", "mix.vocals") {
  v("convention", &R::Convention);
  v("all", &R::All);
  v("boost", &R::Boost);
  v("lead", &R::Lead);
}

BAND_RECORD(FX, "band.FX", "fx") {
  v("model", &R::Model);
  v("slot", &R::Slot, kOpt);
  v("insert", &R::Insert, kOpt);
  v("settings", &R::Settings, kOpt);
  v("why", &R::Why, kOpt);
}

BAND_RECORD(Bus, "band.Bus", "a bus") {
  v("name", &R::Name);
  v("purpose", &R::Purpose);
  v("sources", &R::Sources);
  v("send_db", &R::SendDB, kOpt);
  v("house", &R::House);
  v("fader_db", &R::FaderDB, kOpt);
  v("processing", &R::Processing, kOpt);
  v("settings", &R::Settings, kOpt);
  v("fx", &R::FX, kOpt);
  v("why", &R::Why, kOpt);
  v("guide", &R::Guide, kOpt);
}

BAND_RECORD(Boost, "band.Boost", "boost") {
  v("bus", &R::Bus);
  v("db", &R::DB, kOpt);
  v("solos", &R::Solos, kOpt);
  v("why", &R::Why, kOpt);
  v("guide", &R::Guide, kOpt);
}

BAND_RECORD(Mix, "band.Mix", "mix") {
  v("vocals", &R::Vocals, kOpt);
  v("pitch_correction", &R::PitchCorrection, kOpt);
  v("groups", &R::Groups, kOpt);
  v("stems", &R::Stems, kOpt);
  v("buses", &R::Buses, kOpt);
  v("boost", &R::Boost, kOpt);
  v("why", &R::Why, kOpt);
  v("guide", &R::Guide, kOpt);
}

BAND_RECORD(Tech, "band.Tech", "tech") {
  v("name", &R::Name);
  v("hears", &R::Hears);
  v("mix", &R::Mix, kOpt);
  v("path", &R::Path, kOpt);
  v("phones", &R::Phones);
  v("outputs", &R::Outputs, kOpt);
  v("via", &R::Via, kOpt);
}

BAND_RECORD(RoomMic, "band.RoomMic", "venue.room_mic") {
  v("use", &R::Use);
  v("installed", &R::Installed);
  v("source", &R::Source);
}

BAND_RECORD(Talkback, "band.Talkback", "venue.talkback") {
  v("switch", &R::Switch);
  v("source", &R::Source, kOpt);
}

BAND_RECORD(MDMic, "band.MDMic", "venue.md_mic") {
  v("switched", &R::Switched);
  v("crowd", &R::Crowd);
  v("position", &R::Position);
  v("source", &R::Source);
}

BAND_RECORD(Venue, "band.Venue", "venue") {
  v("room_mic", &R::RoomMic, kOpt);
  v("talkback", &R::Talkback, kOpt);
  v("md_mic", &R::MDMic, kOpt);
}

BAND_RECORD(StageBox, "band.StageBox", "a stage box") {
  v("name", &R::Name, kOpt);
  v("port", &R::Port);
  v("chain", &R::Chain, kOpt);
  v("model", &R::Model);
  v("first", &R::First, kOpt);
  v("last", &R::Last, kOpt);
  v("where", &R::Where, kOpt);
  v("cable_m", &R::CableM, kOpt);
  v("out_first", &R::OutFirst, kOpt);
  v("brought", &R::Brought, kOpt);
}

BAND_RECORD(Split, "band.Split", "front_of_house.split") {
  v("name", &R::Name, kOpt);
  v("channels", &R::Channels);
}

BAND_RECORD(VenueFeed, "band.VenueFeed", "a front_of_house feed") {
  v("ch", &R::Ch);
  v("name", &R::Name);
  v("kind", &R::Kind);
  v("source", &R::Source, kOpt);
  v("stem", &R::Stem, kOpt);
  v("side", &R::Side, kOpt);
  v("port", &R::Port, kOpt);
  v("split_ch", &R::SplitCh, kOpt);
  v("tap", &R::Tap, kOpt);
  v("level", &R::Level, kOpt);
  v("notes", &R::Notes, kOpt);
}

BAND_RECORD(Stem, "band.Stem", "a stem") {
  v("name", &R::Name);
  v("sources", &R::Sources);
  v("stereo", &R::Stereo, kOpt);
  v("bus", &R::Bus, kOpt);
  v("group", &R::Group, kOpt);
}

BAND_RECORD(VenueMix, "band.VenueMix", "front_of_house.mix") {
  v("path", &R::Path, kOpt);
  v("from", &R::From, kOpt);
}

BAND_RECORD(MainOut, "band.MainOut", "a front_of_house main") {
  v("role", &R::Role);
  v("port", &R::Port, kOpt);
  v("speaker", &R::Speaker, kOpt);
  v("notes", &R::Notes, kOpt);
}

BAND_RECORD(PowerDrop, "band.PowerDrop", "a power drop") {
  v("count", &R::Count);
  v("amps", &R::Amps, kOpt);
  v("where", &R::Where, kOpt);
  v("for", &R::For, kOpt);
}

BAND_RECORD(VenueInput, "band.VenueInput", "an input of front_of_house.needs") {
  v("what", &R::What);
  v("port", &R::Port, kOpt);
  v("level", &R::Level, kOpt);
  v("notes", &R::Notes, kOpt);
}

BAND_RECORD(VenueNeeds, "band.VenueNeeds", "front_of_house.needs") {
  v("power", &R::Power, kOpt);
  v("space", &R::Space, kOpt);
  v("load_in", &R::LoadIn, kOpt);
  v("inputs", &R::Inputs, kOpt);
  v("other", &R::Other, kOpt);
}

BAND_RECORD(AdvanceContact, "band.AdvanceContact", "contact") {
  v("share", &R::Share);
  v("name", &R::Name, kOpt);
  v("phone", &R::Phone, kOpt);
  v("email", &R::Email, kOpt);
}

BAND_RECORD(FrontOfHouse, "band.FrontOfHouse", "front_of_house") {
  v("runs", &R::Runs, kOpt);
  v("split", &R::Split, kOpt);
  v("feeds", &R::Feeds, kOpt);
  v("stems", &R::Stems, kOpt);
  v("mix", &R::Mix, kOpt);
  v("mains", &R::Mains, kOpt);
  v("needs", &R::Needs, kOpt);
  v("contact", &R::Contact, kOpt);
}

BAND_RECORD(power::Circuit, "power.Circuit", "a power_plan circuit") {
  v("id", &R::ID);
  v("name", &R::Name);
  v("where", &R::Where, kOpt);
  v("breaker", &R::Breaker);
  v("use", &R::Use, kOpt);
}

BAND_RECORD(power::Plan, "power.Plan", "power_plan") {
  // For a plan with nothing in it, JSON gets circuits and assign as null and no skip or count;
  // YAML gets none of the four keys.
  v("circuits", &R::Circuits, kOptNullJSON);
  v("assign", &R::Assign, kOptNullJSON);
  v("skip", &R::Skip, kOpt);
  v("count", &R::Count, kOpt);
}

// Opening is not among the keys: Parse takes it from the text and File::YAML puts it back, so JSON
// does not carry it. Encode looks up "musicians" by name to drop drawn colours, so renaming that
// key means changing it there too.
BAND_RECORD(File, "band.File", "the band file") {
  v("band", &R::Band);
  v("updated", &R::Updated, kOpt);
  v("contact", &R::Contact, kOpt);
  v("plot_id", &R::PlotID, kOpt);
  v("stage", &R::Stage);
  v("musicians", &R::Musicians);
  v("playback", &R::Playback, kOpt);
  v("equipment", &R::Equipment, kOpt);
  v("equipment_last_id", &R::EquipmentLastID, kOpt);
  v("mix", &R::Mix, kOpt);
  v("tech", &R::Tech, kOpt);
  v("venue", &R::Venue, kOpt);
  v("stage_boxes", &R::StageBoxes, kOpt);
  v("front_of_house", &R::FrontOfHouse, kOpt);
  v("power_plan", &R::PowerPlan, kOpt);
  v("circuits_last_id", &R::CircuitsLastID, kOpt);
  v("notes", &R::Notes, kOpt);
}

#undef BAND_RECORD

// The record inside an optional or a list.
template <class F>
struct Inner {
  using type = F;
};
// One layer comes off, no more: a list of Source gives Source, but an optional list of Source
// would give the list, which YamlFields would then treat as a plain field.
template <class X>
struct Inner<std::optional<X>> {
  using type = X;
};
template <class X>
struct Inner<std::vector<X>> {
  using type = X;
};

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class X>
struct IsVector<std::vector<X>> : std::true_type {};

// ---- YAML reading ----

base::YamlCodec<AnyValue> AnyYaml() {
  // The node is converted whole, with no description to check it against. When the conversion
  // fails its error is passed on and out keeps its value.
  return base::YamlCustom<AnyValue>("any", [](const base::YamlNode& n, AnyValue& out) -> base::Error {
    auto v = base::YamlToJson(n);
    if (!v) return v.error();
    out = AnyValue(*v);
    return {};
  });
}

// Declared ahead because the two need each other: YamlFields asks for the codec of a nested
// record, and RecordYaml uses YamlFields to build one.
template <class T>
const base::YamlCodec<T>& RecordYaml();

template <class T>
struct YamlFields {
  base::YamlRecord<T>& rec;
  // The option has no name because reading has no use for it; it decides how empty values are
  // written.
  template <class F>
  void operator()(const char* key, F T::*member, Opt = kAlways) {
    using X = typename Inner<F>::type;
    // The test is on the unwrapped type, while the member is passed as it is. An optional or a
    // list of records thus gets the codec of a single record, and Field has to deal with the
    // wrapping.
    if constexpr (IsRecord<X>::value) {
      rec.Field(key, member, RecordYaml<X>());
    } else if constexpr (std::is_same_v<X, AnyValue>) {
      rec.Field(key, member, AnyYaml());
    } else {
      rec.Field(key, member);
    }
  }
};

template <class T>
const base::YamlCodec<T>& RecordYaml() {
  // Built once, on first use, along with the codecs of the records nested in it. A record must not
  // contain itself, even by way of another: its initializer would then be entered again while
  // still running, which C++ leaves undefined.
  static const base::YamlCodec<T> codec = [] {
    base::YamlRecord<T> rec(Rec<T>::kName, Rec<T>::kWords);
    YamlFields<T> fields{rec};
    Rec<T>::Fields(fields);
    if constexpr (std::is_same_v<T, band::Position>) {
      // A place written at all is given, whatever its numbers.
      base::YamlCodec<T> inner(rec);
      // The lambda holds inner by value because the codec outlives this initializer. The shape is
      // handed on so that the wrapped codec has the same one as the plain record codec.
      return base::YamlCodec<T>(
          [inner](const base::YamlNode& n, Position& out) -> base::Error {
            if (auto err = inner.Decode(n, out)) return err;
            // Reached only after a decode without error. "position: {x_m: 0, y_m: 0}" is a mapping
            // and sets Given; a node of another kind that still decodes leaves Given as it was.
            if (n.kind == base::YamlNode::Kind::kMapping) out.Given = true;
            return {};
          },
          inner.Shape());
    } else {
      return base::YamlCodec<T>(rec);
    }
  }();
  return codec;
}

// ---- Writing ----

template <class F>
bool Empty(const F& v) {
  if constexpr (std::is_same_v<F, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<F>) {
    return v == 0;
  } else if constexpr (IsOptional<F>::value) {
    // Asks whether there is a value, not what it is: an optional holding 0 or an empty text counts
    // as filled and is written.
    return !v.has_value();
  } else if constexpr (std::is_same_v<F, AnyValue>) {
    return v.IsNull();
  } else if constexpr (std::is_same_v<F, band::Position>) {
    // Has to stand before the IsRecord branch. Position is a record too, and that branch would
    // report it as never empty, so places nobody gave would be written.
    return !v.Given;
  } else if constexpr (IsRecord<F>::value) {
    return false;  // records that are always there are always written
  } else {
    return v.empty();  // texts, lists, maps
  }
}

// Declared ahead because Encode and EncodeValue call each other, down to the innermost record.
template <class T>
base::Json Encode(const T& rec, Form form);

template <class F>
base::Json EncodeValue(const F& v, Form form) {
  if constexpr (IsRecord<F>::value) {
    return Encode(v, form);
  } else if constexpr (IsOptional<F>::value) {
    // JsonFields drops an unset optional under kOpt before it gets here, so this null appears for
    // a kAlways field or for an element of a list.
    return v ? EncodeValue(*v, form) : base::Json(nullptr);
  } else if constexpr (IsVector<F>::value) {
    // Starts as an array on purpose: a default base::Json is null, and a list with no elements
    // would stay null instead of becoming [].
    base::Json a = base::Json::array();
    for (const auto& e : v) a.push_back(EncodeValue(e, form));
    return a;
  } else if constexpr (std::is_same_v<F, AnyValue>) {
    return v.Get();
  } else {
    return base::Json(v);  // text, numbers, switches, text maps (sorted)
  }
}

template <class T>
struct JsonFields {
  const T& rec;
  Form form;
  base::Json& out;
  template <class F>
  void operator()(const char* key, F T::*member, Opt opt = kAlways) {
    const F& v = rec.*member;
    // kAlways skips the test, so a 0 or an empty text is written for such a key. For the other two
    // options an empty value ends here, and the one trace it can leave is the null for JSON.
    if (opt != kAlways && Empty(v)) {
      if (opt == kOptNullJSON && form == Form::kJSON) out[key] = nullptr;
      return;
    }
    out[key] = EncodeValue(v, form);
  }
};

template <class T>
base::Json Encode(const T& rec, Form form) {
  // Starts as an object so that a record with all its fields left out becomes {}. As null it would
  // be read back into an optional as unset, and the difference between an empty record and none
  // would be gone.
  base::Json out = base::Json::object();
  JsonFields<T> fields{rec, form, out};
  Rec<T>::Fields(fields);
  if constexpr (std::is_same_v<T, File>) {
    // A colour only the drawing gave is no part of the file: what reads it
    // gives the same one again.
    const std::vector<bool> drawn = rec.DrawnColors();
    // Index i means the same musician in both lists, because EncodeValue keeps the order and skips
    // no element. Erasing a key that kOpt already left out does nothing. This runs for YAML and
    // JSON alike.
    for (size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i]) out["musicians"][i].erase("color");
    }
  }
  return out;
}

// ---- JSON reading ----

template <class T>
void Decode(const base::Json& j, T& out);

// Reports failure by throwing, unlike the YAML side, which returns a base::Error. The key is
// passed down so that ReadValue can name the member, and the elements of a list go by the key of
// their list.
template <class F>
void DecodeValue(const base::Json& v, std::string_view key, F& out) {
  if constexpr (IsRecord<F>::value) {
    Decode(v, out);
  } else if constexpr (IsOptional<F>::value) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    // Reads into a fresh value, so an optional record that was already set is replaced, not merged
    // with the new keys. If the read throws, out still holds the old value.
    typename F::value_type inner{};
    DecodeValue(v, key, inner);
    out = std::move(inner);
  } else if constexpr (IsVector<F>::value) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) throw base::JSONError(std::string("type must be array, but is ") + v.type_name());
    // Collected aside and moved in at the end: when the third element throws, out still holds its
    // old list and not the first two new ones.
    F list;
    list.reserve(v.size());
    for (const auto& e : v) {
      // Each element starts from its defaults. For a list of records, [null, {}] gives two default
      // items, since Decode leaves a record untouched on null; the null is not skipped.
      typename F::value_type item{};
      DecodeValue(e, key, item);
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (std::is_same_v<F, AnyValue>) {
    out = AnyValue(v);
  } else {
    base::detail::ReadValue(v, key, out);
  }
}

template <class T>
struct ReadFields {
  const base::Json& j;
  T& out;
  template <class F>
  void operator()(const char* key, F T::*member, Opt = kAlways) {
    // Goes through the record's keys, not those of the JSON, so a key the record lacks is never
    // looked at. A key absent from the JSON leaves its member alone, which lets a partial object
    // update a record that is already filled.
    auto it = j.find(key);
    if (it == j.end()) return;
    // A member of the wrong kind is said by its name and what it takes.
    base::detail::ReadMember(key, out.*member, [&](F& o) { DecodeValue(*it, key, o); });
  }
};

template <class T>
void Decode(const base::Json& j, T& out) {
  if constexpr (std::is_same_v<T, band::Position>) {
    // null takes the place away; an object gives one, 0, 0 included.
    if (j.is_null()) {
      // Assigns a whole new Position, so the old coordinates and facing go together with Given.
      out = Position{.Given = false};
      return;
    }
    out.Given = true;
  }
  // For the other records null changes nothing. Position has already returned by now, and an
  // optional record handles null in DecodeValue before it calls Decode.
  if (j.is_null()) return;
  base::RequireObject(j, false);
  ReadFields<T> fields{j, out};
  Rec<T>::Fields(fields);
}

// Used by File::YAML when a file has no opening of its own. Every line is a comment and ends in a
// newline, so the first key starts on its own line, and OpeningOf takes these lines back as the
// opening when the file is read again; a second write does not add them twice.
constexpr std::string_view kHeader =
    "# Band file. Stage coordinates:\n"
    "#   x_m: meters from the center line, positive = stage left (audience's right)\n"
    "#   y_m: meters upstage from the front edge\n"
    "#   facing: degrees, 0 = facing the audience, positive = turned toward stage left\n"
    "# \"assumed: true\" marks placeholders the console couldn't know: confirm them.\n";

// The comment lines a file opens with, and the blank lines among them, up
// to the last comment; "" when it opens with none.
std::string OpeningOf(std::string_view yaml) {
  // at is the start of the line being looked at, kept the end of the last comment line. For "#
  // a\n\n# b\n\nband: x\n" at moves over 4, 5, 9 and 10, and kept stops at 9: the blank line
  // between the comments stays, the one after them does not.
  size_t at = 0, kept = 0;
  while (at < yaml.size()) {
    size_t eol = yaml.find('\n', at);
    if (eol == std::string_view::npos) break;  // a comment that ends the file is no opening
    const std::string_view line = yaml.substr(at, eol - at);
    // A carriage return counts as blank, so an empty line with Windows line ends does not end the
    // opening.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') break;
    at = eol + 1;
    if (first != std::string_view::npos) kept = at;
  }
  return std::string(yaml.substr(0, kept));
}

}  // namespace

// ---- AnyValue ----

AnyValue::AnyValue() noexcept = default;
// Null is stored as no pointer at all, which makes a value that was never set and one read as null
// the same thing.
AnyValue::AnyValue(const base::Json& v) {
  if (!v.is_null()) v_ = std::make_unique<base::Json>(v);
}
// Copies the JSON itself, so two AnyValues never share one and changing either leaves the other
// alone.
AnyValue::AnyValue(const AnyValue& o) : v_(o.v_ ? std::make_unique<base::Json>(*o.v_) : nullptr) {}
// The source is left without a pointer, so Get on it afterwards gives null.
AnyValue::AnyValue(AnyValue&& o) noexcept = default;
AnyValue& AnyValue::operator=(const AnyValue& o) {
  // The new copy is made before the old value is let go, so if copying throws, this object still
  // has what it had.
  if (this != &o) v_ = o.v_ ? std::make_unique<base::Json>(*o.v_) : nullptr;
  return *this;
}
AnyValue& AnyValue::operator=(AnyValue&& o) noexcept = default;
AnyValue::~AnyValue() = default;

const base::Json& AnyValue::Get() const {
  // Static because Get returns a reference: all unset values share this one null, which outlives
  // the call. A reference to a set value lasts only until that AnyValue is assigned to or
  // destroyed.
  static const base::Json kNull;
  return v_ ? *v_ : kNull;
}

bool operator==(const AnyValue& a, const AnyValue& b) {
  // Two nulls are equal and a null differs from everything else. Settling that first is what
  // allows both pointers to be followed on the next line.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  return *a.v_ == *b.v_;
}

// ---- Reading and writing ----

Parsed Parse(std::string_view yaml) {
  File f;
  // Text that does not decode gives an error and no file. The fault keeps the bare reason beside
  // the full text, so that AtFile can put a path in front without repeating "band file: ".
  if (base::Error err = base::DecodeYAML(yaml, RecordYaml<File>(), f)) {
    std::string reason = ReadingWords(yaml, err);
    return {std::nullopt, base::MakeError(FileFault{.Text = "band file: " + reason, .Reason = reason}, err)};
  }
  // Taken from the raw text, because comments are not among the keys the codec decodes.
  f.Opening.Text = OpeningOf(yaml);
  // Problems found here do not hold the file back: the caller gets both the file and the error, so
  // having a file does not mean it is valid. Validate has to run before f is moved into the
  // result.
  base::Error problems = f.Validate();
  return {std::move(f), std::move(problems)};
}

// Puts the path into the error of a Parse. A reason "x" for the path a.yaml reads "band file
// a.yaml: x". With no error it returns an empty one, and an error that is neither a FileFault nor
// accompanied by a file is returned as it came.
base::Error AtFile(const Parsed& p, std::string_view path) {
  if (!p.err) return {};
  std::string reason;
  if (const FileFault* fault = base::As<FileFault>(p.err)) {
    reason = fault->Reason;
  } else if (p.file) {
    // A file that decoded comes with its problems, one a line: the first
    // follows the file's name.
    reason = p.err.Message();
  } else {
    return p.err;
  }
  // Put together before reason is moved into the fault below.
  std::string text = "band file " + std::string(path) + ": " + reason;
  return base::MakeError(FileFault{.Text = std::move(text), .Reason = std::move(reason), .Path = std::string(path)},
                         p.err);
}

base::Result<std::string> File::YAML() const {
  // Encoding can fail, and then its error is returned without any opening. Otherwise the text
  // starts with the file's own opening or, if that is empty, with kHeader.
  auto body = base::EncodeYAML(Encode(*this, Form::kYAML));
  if (!body) return body;
  return (Opening.Text.empty() ? std::string(kHeader) : Opening.Text) + *body;
}

// nlohmann::json finds this pair by the namespace of the argument, which is how a base::Json
// converts to and from an AnyValue directly.
void to_json(base::Json& j, const AnyValue& v) { j = v.Get(); }
void from_json(const base::Json& j, AnyValue& v) { v = AnyValue(j); }

// Converting to base::Json this way uses the JSON form, with its nulls for kOptNullJSON. from_json
// decodes into v as it stands, so members whose keys are absent keep their values.
#define BAND_JSON(T)                                                               \
  void to_json(base::Json& j, const T& v) { j = Encode(v, Form::kJSON); }         \
  void from_json(const base::Json& j, T& v) { Decode(j, v); }

// These serve callers who convert a record by itself. Inside a record the nested ones do not pass
// through here, as EncodeValue and DecodeValue call Encode and Decode directly.
BAND_JSON(File)
BAND_JSON(Stage)
BAND_JSON(Position)
BAND_JSON(Power)
BAND_JSON(Monitor)
BAND_JSON(Setting)
BAND_JSON(ConsoleColor)
BAND_JSON(Source)
BAND_JSON(Musician)
BAND_JSON(Playback)
BAND_JSON(Rig)
BAND_JSON(Equipment)
BAND_JSON(VocalMix)
BAND_JSON(FX)
BAND_JSON(Bus)
BAND_JSON(Boost)
BAND_JSON(Mix)
BAND_JSON(Tech)
BAND_JSON(RoomMic)
BAND_JSON(Talkback)
BAND_JSON(MDMic)
BAND_JSON(Venue)
BAND_JSON(StageBox)
BAND_JSON(Split)
BAND_JSON(VenueFeed)
BAND_JSON(Stem)
BAND_JSON(VenueMix)
BAND_JSON(MainOut)
BAND_JSON(PowerDrop)
BAND_JSON(VenueInput)
BAND_JSON(VenueNeeds)
BAND_JSON(AdvanceContact)
BAND_JSON(FrontOfHouse)

#undef BAND_JSON

}  // namespace tovanel::band
