// The fourteen tools: their records, texts and hints, and the steps each
// takes over the read model, the state cache, the console and the change
// service.

#include "internal/assistant/tools.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/chain.h"
#include "internal/assistant/describe.h"
#include "internal/assistant/explain.h"
#include "internal/assistant/history.h"
#include "internal/assistant/internal.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/made.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/clock.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/console/convert.h"
#include "internal/mcp/typed.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"
#include "tovanel_version.h"

namespace tovanel::assistant {

namespace {

// The most paths one get reads: more is what prefix and its pages are for.
constexpr size_t kMaxGetPaths = 2000;

}  // namespace

// The text a client's model reads about the tools as a whole. It refers to tools by name, so
// renaming one means changing it here too. NewServer does not add rebalance or the macro tools
// named here; those sentences hold only when registrars passed to Handler add them.
const std::string_view kInstructions =
    "Tools for a Behringer WING console, through Tovanel.\n"
    "Read first: find (names to paths), describe_console, lint, explain (signal paths with gains), signal_chain (every "
    "processing stage on the way), get.\n"
    "When the user has worked on the console (\"have a look now\", \"I changed a few things\"), call changes first: it "
    "lists what\n"
    "changed at the desk, in WING Edit or through the proxy, per parameter. Keep its latest number and pass it as "
    "since next time.\n"
    "snapshot saves the whole console by name; diff compares a snapshot with another or with now (spans the change log "
    "can't).\n"
    "move_channel moves, swaps or copies a channel to another position as one undoable entry: plan first (no apply), "
    "show the user, then apply.\n"
    "rebalance promotes one signal against a set (\"the keys up 3 dB against the band\", \"more me\" in a monitor "
    "mix): plan first, show it, then apply with its token.\n"
    "Its carve (\"make room for the vocal\") dips the target's band on the others' EQ instead; its measure checks the "
    "result on the meters and corrects it.\n"
    "Change with set: always give a reason; every set is one journal entry whose previous values are saved.\n"
    "Macros (the cue list): macros_list, then macros_run by name (\"run the chorus macro\") or macros_go for the next "
    "cue; macros_record and macros_stop record one.\n"
    "undo reverses the newest change (call it again to step further back); redo reverses the newest undo; history "
    "lists them.\n"
    "Changes go through the assistant's proxy role and are audit-logged. Values: faders and levels in dB (-144 is "
    "-oo), switches 0/1, names as text.\n"
    "Ask before changing anything the user didn't ask for, and never unmute a main or raise a main or monitor level "
    "without being asked.";

// ---- Records with their own JSON ----

// The entry as its journal line has it.
base::Json entryJSON(const Entry& e) {
  // Going through EncodeEntry's text and back keeps a single writer for the entry's format, at the
  // price of one parse per entry. Should the text not parse, the answer is an empty object, which
  // callers can still add their own keys to.
  auto j = base::ParseJSON(EncodeEntry(e));
  return j ? std::move(*j) : base::Json::object();
}

// The tools' answer of a journal entry.
struct EntryOut {
  // A wrapper type gives the tools' form of an entry its own to_json and schema overloads, apart
  // from whatever Entry itself has.
  Entry E;
};

void to_json(base::Json& j, const EntryOut& e) { j = entryJSON(e.E); }

// Any value a parameter holds, as a tool reads or writes it. NaN and the
// infinities, which JSON cannot carry, are written as their texts so that
// one odd cached value does not fail a whole answer.
struct AnyValue {
  // Starts as null, so a value that was never filled in is written as null and not as 0 or an
  // empty text.
  osc::Value V{nullptr};
};

void to_json(base::Json& j, const AnyValue& v) { j = valueJSON(v.V); }

// A value sent to the console: a number (converted to the parameter's own
// type when written), a text, a switch or null.
void from_json(const base::Json& j, AnyValue& v) {
  // Whole numbers and fractions alike become a double here, so 1 arrives as 1.0; the parameter's
  // own type is not known at this point. JSON's true and false are not numbers to the library and
  // reach their own branch below.
  if (j.is_number()) {
    v.V = j.get<double>();
  } else if (j.is_string()) {
    v.V = j.get<std::string>();
  } else if (j.is_boolean()) {
    v.V = j.get<bool>();
  } else if (j.is_null()) {
    v.V = nullptr;
  } else {
    // Only arrays and objects get this far. The throw turns the whole argument record down, so no
    // part of a set is attempted with a value that cannot be sent.
    throw base::JSONError("a value must be a number or a text, not " + kindOfJSON(j));
  }
}

// An empty schema accepts any JSON value; the narrower rule is kept by from_json above. The
// pointer parameter serves only to pick the overload by type: callers pass a null one, so it must
// not be dereferenced, here or in the overloads below.
base::Json JSONSchemaOf(const AnyValue*) { return base::Json::object(); }

// Has to match, key for key, what EncodeEntry writes, since both objects are closed with
// additionalProperties false: a key added to the journal line and not here would make answers
// break their own schema. undoes and undone_by are not required, as an entry may have neither.
base::Json JSONSchemaOf(const EntryOut*) {
  // before and after have a description and no type, because a parameter can hold a number, a text
  // or null.
  base::Json change = {
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "the parameter's OSC path"}}},
        {"before", {{"description", "its value before the change"}}},
        {"before_display", {{"type", "string"}, {"description", "the console's text for the value before"}}},
        {"after", {{"description", "its value after the change"}}},
        {"after_display", {{"type", "string"}, {"description", "the console's text for the value after"}}},
        {"restore", {{"type", "boolean"}, {"description", "part of a section's snapshot"}}}}},
      {"required", {"path", "before", "after"}},
      {"additionalProperties", false}};
  return {
      {"type", "object"},
      {"properties",
       {{"id", {{"type", "integer"}, {"description", "the entry's number"}}},
        {"time", {{"type", "string"}, {"description", "when it was made (RFC 3339)"}}},
        {"actor", {{"type", "string"}, {"description", "who made it"}}},
        {"reason", {{"type", "string"}, {"description", "why"}}},
        {"changes", {{"type", "array"}, {"items", change}, {"description", "the parameters, in the order written"}}},
        {"undoes", {{"type", "integer"}, {"description", "the entry this one reverses"}}},
        {"undone_by", {{"type", "integer"}, {"description", "the entry that reversed this one"}}}}},
      {"required", {"id", "time", "actor", "reason", "changes"}},
      {"additionalProperties", false}};
}

// A journal entry with its kind, as history lists it.
struct HistoryEntry {
  // The entry's kind is kept next to it because the journal works it out (see history below); the
  // entry's own JSON has no such key.
  Entry E;
  std::string Kind;
};

void to_json(base::Json& j, const HistoryEntry& h) {
  // The assignment replaces all of j, so kind can only be added after it.
  j = entryJSON(h.E);
  j["kind"] = h.Kind;
}

base::Json JSONSchemaOf(const HistoryEntry*) {
  // Starting from the entry's schema keeps the two in step; a key added to EntryOut turns up here
  // by itself. The new key goes into both properties and required, as to_json writes it each time.
  base::Json s = JSONSchemaOf(static_cast<const EntryOut*>(nullptr));
  s["properties"]["kind"] = {{"type", "string"}, {"description", "change, undo or redo"}};
  s["required"].push_back("kind");
  return s;
}

// What set answers: the entry, and a note for every value the console kept
// otherwise than asked (an unknown model code, a level past its range).
struct SetOut {
  Entry E;
  // Empty when every value read back agrees with the request, and then the notes key is left out
  // of the answer. For that reason the schema below does not list notes as required.
  std::vector<std::string> Notes;
};

void to_json(base::Json& j, const SetOut& o) {
  j = entryJSON(o.E);
  if (!o.Notes.empty()) j["notes"] = o.Notes;
}

base::Json JSONSchemaOf(const SetOut*) {
  base::Json s = JSONSchemaOf(static_cast<const EntryOut*>(nullptr));
  s["properties"]["notes"] = {
      {"type", "array"},
      {"items", {{"type", "string"}}},
      {"description",
       "the values the console kept otherwise than asked, or why the change, made, isn't confirmed yet"}};
  return s;
}

// What undo and redo answer: the new entry, and whose change it reversed.
struct ReverseOut {
  Entry E;
  // Empty when there is no journal or it does not hold the entry; ReversedKind is then empty too,
  // and the answer has no reversed key.
  std::optional<Entry> Reversed;
  std::string ReversedKind;
  std::string Warning{};  // what the console or the disk left unsure of the made reversal
};

void to_json(base::Json& j, const ReverseOut& o) {
  j = entryJSON(o.E);
  // Written before the early return below, so a reversal that is made but unsure still carries its
  // warning when the reversed entry can't be found.
  if (!o.Warning.empty()) j["warning"] = o.Warning;
  if (!o.Reversed) return;
  j["reversed"] = {{"id", o.Reversed->ID},
                   {"kind", o.ReversedKind},
                   {"actor", o.Reversed->Actor},
                   {"reason", o.Reversed->Reason},
                   {"time", o.Reversed->Time.FormatRFC3339Nano()}};
}

base::Json JSONSchemaOf(const ReverseOut*) {
  // Neither of the two keys added below is put in required, since to_json leaves each out when it
  // has nothing to say.
  base::Json s = JSONSchemaOf(static_cast<const EntryOut*>(nullptr));
  s["properties"]["warning"] = {
      {"type", "string"},
      {"description", "made, but the console didn't confirm it or the history doesn't hold it yet: don't do it again"}};
  s["properties"]["reversed"] = {
      {"type", "object"},
      {"description", "the entry this one reversed: whose change it was, and why it was made"},
      {"properties",
       {{"id", {{"type", "integer"}, {"description", "its number"}}},
        {"kind", {{"type", "string"}, {"description", "change, undo or redo"}}},
        {"actor", {{"type", "string"}, {"description", "who made it"}}},
        {"reason", {{"type", "string"}, {"description", "why"}}},
        {"time", {{"type", "string"}, {"description", "when it was made (RFC 3339)"}}}}},
      {"required", {"id", "kind", "actor", "reason", "time"}},
      {"additionalProperties", false}};
  return s;
}

// Schemas of the records whose JSON is written by hand (history.h, the
// channel move), key for key as their writers give them.
namespace {

// The type and description that most scalar keys need. A key that may hold any value, such as
// before or after, is written out by hand without a type.
base::Json typed(std::string_view type, std::string_view doc) { return {{"type", type}, {"description", doc}}; }

// Closes every object it makes, so a writer that gains a key needs it added to the schema as well.
// An empty list of required keys leaves the keyword out altogether.
base::Json objectSchema(base::Json properties, std::vector<std::string> required) {
  base::Json s = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) s["required"] = required;
  s["additionalProperties"] = false;
  return s;
}

// Shared by the answers of changes and diff, so both describe a changed parameter the same way.
// Only the path and the two values are promised; a diff, for one, compares two states and need not
// know steps or source.
base::Json paramChangeSchema() {
  return objectSchema({{"path", typed("string", "the parameter's OSC path")},
                       {"label", typed("string", "the strip or effect it belongs to, and the parameter")},
                       {"words", typed("string", "the change in words")},
                       {"before", {{"description", "the value before"}}},
                       {"before_display", typed("string", "the console's text for the value before")},
                       {"after", {{"description", "the value after"}}},
                       {"after_display", typed("string", "the console's text for the value after")},
                       {"steps", typed("integer", "how many changes it went through")},
                       {"time", typed("string", "when it last changed (RFC 3339)")},
                       {"source", typed("string", "who changed it: desk, assistant or users, joined by commas")}},
                      {"path", "before", "after"});
}

base::Json listOf(base::Json items, std::string_view doc) {
  return {{"type", "array"}, {"items", std::move(items)}, {"description", doc}};
}

}  // namespace

base::Json JSONSchemaOf(const SnapshotInfo*) {
  return objectSchema({{"name", typed("string", "the snapshot's name")},
                       {"time", typed("string", "when it was saved (RFC 3339)")},
                       {"note", typed("string", "what it is")},
                       {"values", typed("integer", "how many values it holds")}},
                      {"name", "time", "values"});
}

// since and latest are promised even for an empty list, as a client needs latest to ask for the
// next span. The counts and the note are optional.
base::Json JSONSchemaOf(const ChangesResult*) {
  return objectSchema({{"since", typed("integer", "the change-log number the list starts after")},
                       {"latest", typed("integer", "the newest change-log number: pass it as since next time")},
                       {"changes", listOf(paramChangeSchema(), "one entry per parameter that changed")},
                       {"reverted", typed("integer", "parameters that ended where they started, left out")},
                       {"more", typed("integer", "parameters left out beyond the limit")},
                       {"note", typed("string", "a note on the span")}},
                      {"since", "latest", "changes"});
}

// added and removed are plain counts: parameters found on one side only are not described one by
// one as the differing ones are.
base::Json JSONSchemaOf(const DiffResult*) {
  return objectSchema({{"from", typed("string", "the first snapshot's name and time")},
                       {"to", typed("string", "the second snapshot's name and time, or now")},
                       {"changes", listOf(paramChangeSchema(), "every parameter that differs")},
                       {"added", typed("integer", "parameters only the second has")},
                       {"removed", typed("integer", "parameters only the first has")},
                       {"more", typed("integer", "parameters left out beyond the limit")}},
                      {"from", "to", "changes"});
}

// One schema serves the plan and the applied move. applied and warning are not required, so a plan
// that has written nothing can leave them out.
base::Json JSONSchemaOf(const MovePlan*) {
  base::Json ref = objectSchema({{"path", typed("string", "the re-pointed setting's path")},
                                 {"label", typed("string", "the setting in words")},
                                 {"before", typed("string", "the reference before, such as CH.13")},
                                 {"after", typed("string", "the reference after, such as CH.33")}},
                                {"path", "before", "after"});
  // replaces_levels is the exception to the closed objects: its keys vary with the mains
  // concerned, so additionalProperties gives the type of the values where the other objects say
  // false.
  return objectSchema({{"mode", typed("string", "move, swap or copy")},
                       {"from", typed("string", "the channel moved: label and path")},
                       {"to", typed("string", "where it goes: label and path")},
                       {"parameters", typed("integer", "how many settings of the source are carried")},
                       {"target_was", typed("string", "what the target held before, when it was in use")},
                       {"replaces_levels",
                        {{"type", "object"},
                         {"additionalProperties", {{"type", "number"}}},
                         {"description", "the target's levels at the mains that the move replaces, in dB"}}},
                       {"pruned", listOf({{"type", "string"}}, "what the move clears on the source")},
                       {"repointed", listOf(ref, "sidechain sources that follow the channel")},
                       {"notes", listOf({{"type", "string"}}, "sentences for people")},
                       {"changes", typed("integer", "how many parameters the move writes")},
                       {"applied", JSONSchemaOf(static_cast<const EntryOut*>(nullptr))},
                       {"warning", typed("string", "what the console left unsure about a move it took")}},
                      {"mode", "from", "to", "parameters", "changes"});
}

namespace {

using base::Field, base::kOmitEmpty;

// ---- Inputs and outputs ----

// The input of a tool that takes no arguments: an object without properties.
struct NoInput {};

// Reads nothing, so whatever arguments come along are ignored at this point; that none are
// expected is said by the schema below.
void from_json(const base::Json&, NoInput&) {}

base::Json JSONSchemaOf(const NoInput*) {
  return {{"type", "object"}, {"properties", base::Json::object()}, {"additionalProperties", false}};
}

struct FindIn {
  std::string Query;
  // Each row ties a JSON key to its member and to the text a client reads about it. The records
  // below all follow this form, so a new member has to get a row to be read or written.
  static constexpr auto Fields() {
    return base::Fields(Field("query", &FindIn::Query,
                              "words to look for in channel, bus, matrix, DCA and input names, e.g. oskel, vox lead, "
                              "room mic"));
  }
};

struct FindOut {
  std::vector<Match> Matches;
  static constexpr auto Fields() { return base::Fields(Field("matches", &FindOut::Matches, "best first")); }
};

// The two ways of reading can be combined in one call: the answer then holds the values of Paths
// first and the prefix's page after them.
struct GetIn {
  std::vector<std::string> Paths;
  std::string Prefix;
  // Applies to Paths alone. A prefix is answered from the cache whatever this says.
  bool Live = false;
  int64_t Offset = 0;
  // 0, the value when the argument is left out, means the default page of 500, and so does a
  // negative one; above 2000 it is cut to 2000.
  int64_t Limit = 0;
  static constexpr auto Fields() {
    return base::Fields(
        Field("paths", &GetIn::Paths, kOmitEmpty, "exact OSC paths, e.g. /ch/10/fdr"),
        Field("prefix", &GetIn::Prefix, kOmitEmpty, "all cached values under a path, e.g. /ch/10/eq"),
        Field("live", &GetIn::Live, kOmitEmpty, "read paths from the console now instead of the cache"),
        Field("offset", &GetIn::Offset, kOmitEmpty,
              "with prefix: skip this many values (from a previous call's next_offset)"),
        Field("limit", &GetIn::Limit, kOmitEmpty, "with prefix: at most this many values; default 500, at most 2000"));
  }
};

struct ReadValue {
  std::string Path;
  AnyValue Value;
  std::string Display;
  // Given as live for a value read from the console during this call; otherwise it is the source
  // the cache recorded.
  std::string Source;
  static constexpr auto Fields() {
    return base::Fields(Field("path", &ReadValue::Path, "the parameter's OSC path"),
                        Field("value", &ReadValue::Value, "a number or a text, as the cache or console holds it"),
                        Field("display", &ReadValue::Display, kOmitEmpty, "the console's own text for the value"),
                        Field("source", &ReadValue::Source, kOmitEmpty,
                              "where it came from: live, or the cache's dump, event, write or reply"));
  }
};

struct GetOut {
  std::vector<ReadValue> Values;
  // Counts everything under the prefix, not just this page, and stays 0 when only paths were asked
  // for.
  int64_t Total = 0;
  int64_t NextOffset = 0;
  static constexpr auto Fields() {
    return base::Fields(
        Field("values", &GetOut::Values, "the values of paths, then the prefix's page"),
        Field("total", &GetOut::Total, kOmitEmpty, "how many cached values are under the prefix"),
        Field("next_offset", &GetOut::NextOffset, kOmitEmpty, "pass as offset for the next page; absent on the last"));
  }
};

struct LintOut {
  std::vector<Finding> Findings;
  static constexpr auto Fields() {
    return base::Fields(Field("findings", &LintOut::Findings, "problems first, then warnings, then infos"));
  }
};

struct ExplainIn {
  std::string From;
  std::string To;
  static constexpr auto Fields() {
    return base::Fields(
        Field("from", &ExplainIn::From, "a channel, aux or bus: a path (/ch/10) or a name (Oskel vox)"),
        Field("to", &ExplainIn::To, kOmitEmpty, "only paths to this main: a path (/main/1) or a name (HOUSE.LR)"));
  }
};

// Both ends are optional in the schema because either one will do. When both are given, To decides
// and From is not looked at.
struct ChainIn {
  std::string From;
  std::string To;
  bool Summary = false;
  static constexpr auto Fields() {
    return base::Fields(
        Field("from", &ChainIn::From, kOmitEmpty, "the signal: a path (/ch/10), ch.10 or a name (Oskel vox)"),
        Field("to", &ChainIn::To, kOmitEmpty,
              "instead, a destination (main.1, /bus/3, a monitor mix's name): everything that feeds it"),
        Field("summary", &ChainIn::Summary, kOmitEmpty,
              "a short form (a main's whole chain is large): each strip's working stages in words, without their "
              "controls or console nodes; links, levels and warnings as usual"));
  }
};

struct HistoryIn {
  int64_t Limit = 0;
  static constexpr auto Fields() {
    return base::Fields(Field("limit", &HistoryIn::Limit, kOmitEmpty, "how many entries, newest first; default 20"));
  }
};

struct HistoryOut {
  std::vector<HistoryEntry> Entries;
  // Entry numbers where 0 stands for none: it is the value left in place when the journal has
  // nothing to undo or redo.
  int64_t NextUndo = 0;
  int64_t NextRedo = 0;
  static constexpr auto Fields() {
    return base::Fields(Field("entries", &HistoryOut::Entries, "journal entries, newest first"),
                        Field("next_undo", &HistoryOut::NextUndo, kOmitEmpty, "the entry undo would reverse"),
                        Field("next_redo", &HistoryOut::NextRedo, kOmitEmpty, "the undo redo would reverse"));
  }
};

// The value is taken as sent, without looking at the path. Conversion to the parameter's type is
// left to the service, so 1 is as good as 1.0 for a switch.
struct SetChange {
  std::string Path;
  AnyValue Value;
  static constexpr auto Fields() {
    return base::Fields(Field("path", &SetChange::Path, "an OSC path, e.g. /ch/10/fdr or /bus/2/send/9/lvl"),
                        Field("value", &SetChange::Value,
                              "the new value: a number (dB, Hz, 0/1 for switches) or text (names, enums); converted "
                              "to the parameter's own type"));
  }
};

struct SetIn {
  std::string Reason;
  std::vector<SetChange> Changes;
  static constexpr auto Fields() {
    return base::Fields(
        Field("reason", &SetIn::Reason, "why, in a few words; recorded in the journal and the audit log"),
        Field("changes", &SetIn::Changes, "parameters to change together, as one undoable entry"));
  }
};

// An ID of 0 is what a call without id brings, and it goes to the service as it is, to mean the
// newest change not yet undone.
struct UndoIn {
  int64_t ID = 0;
  bool Force = false;
  static constexpr auto Fields() {
    return base::Fields(
        Field("id", &UndoIn::ID, kOmitEmpty, "a specific journal entry; default: the newest change not yet undone"),
        Field("force", &UndoIn::Force, kOmitEmpty, "undo even if someone changed those values since"));
  }
};

struct RedoIn {
  bool Force = false;
  static constexpr auto Fields() {
    return base::Fields(Field("force", &RedoIn::Force, kOmitEmpty, "redo even if someone changed those values since"));
  }
};

struct ChangesIn {
  // Kept as text because three forms share it: a change-log number, a duration back from now and a
  // time. ParseSince tells them apart when the call runs.
  std::string Since;
  std::string Prefix;
  std::string Who;
  int64_t Limit = 0;
  static constexpr auto Fields() {
    return base::Fields(
        Field("since", &ChangesIn::Since, kOmitEmpty,
              "latest from a previous call, a duration back from now (30m, 2h) or a time (RFC 3339); default: "
              "everything the proxy has seen since it started"),
        Field("prefix", &ChangesIn::Prefix, kOmitEmpty, "only parameters under this path, e.g. /main/1 or /ch/10"),
        Field("who", &ChangesIn::Who, kOmitEmpty,
              "desk (changes by people: at the console, WING Edit, other clients) or assistant; default both"),
        Field("limit", &ChangesIn::Limit, kOmitEmpty, "at most this many parameters; default 200"));
  }
};

// The name decides what the tool does: with one it saves and then lists, without one it only
// lists, and a note alone has no effect.
struct SnapshotIn {
  std::string Name;
  std::string Note;
  static constexpr auto Fields() {
    return base::Fields(Field("name", &SnapshotIn::Name, kOmitEmpty,
                              "save the console now under this name (letters, digits, . _ -); a snapshot of that "
                              "name is replaced. Omit to list the snapshots"),
                        Field("note", &SnapshotIn::Note, kOmitEmpty, "what it is, e.g. before the Friday show"));
  }
};

struct SnapshotOut {
  std::optional<SnapshotInfo> Saved;
  std::vector<SnapshotInfo> Snapshots;
  static constexpr auto Fields() {
    return base::Fields(Field("saved", &SnapshotOut::Saved, kOmitEmpty, "the snapshot just saved"),
                        Field("snapshots", &SnapshotOut::Snapshots, "every saved snapshot, newest first"));
  }
};

struct DiffIn {
  std::string From;
  // Empty means the console now, which is also what makes the tool wait for a complete read; two
  // saved snapshots can be compared at any time.
  std::string To;
  std::string Prefix;
  int64_t Limit = 0;
  static constexpr auto Fields() {
    return base::Fields(Field("from", &DiffIn::From, "a snapshot's name"),
                        Field("to", &DiffIn::To, kOmitEmpty, "another snapshot's name; default: the console now"),
                        Field("prefix", &DiffIn::Prefix, kOmitEmpty, "only parameters under this path"),
                        Field("limit", &DiffIn::Limit, kOmitEmpty, "at most this many parameters; default 200"));
  }
};

struct MoveIn {
  std::string From;
  std::string To;
  std::string Mode;
  // Off unless asked for, so a call that forgets it gets a plan and leaves the console as it was.
  bool Apply = false;
  std::string Reason;
  static constexpr auto Fields() {
    return base::Fields(
        Field("from", &MoveIn::From, "the channel (or aux) to move: a path (/ch/13) or a name (Keyboard)"),
        Field("to", &MoveIn::To, "where it goes: a path (/ch/33) or a name"),
        Field("mode", &MoveIn::Mode, kOmitEmpty,
              "move (default: graft every setting onto the target, then prune the source: unpatched, unnamed, "
              "muted, routed nowhere), swap (exchange the two) or copy (graft only)"),
        Field("apply", &MoveIn::Apply, kOmitEmpty,
              "false (default) returns the plan without changing anything; true applies it as one journal entry"),
        Field("reason", &MoveIn::Reason, kOmitEmpty, "for the journal; default describes the move"));
  }
};

// ---- Hints ----

const mcp::Hints kReads{.ReadOnly = true, .Idempotent = false};
// Hints describe a tool to the client and enforce nothing themselves. snapshot has these too
// although it leaves the console alone, since it writes to the proxy's disk and is thus not
// read-only.
const mcp::Hints kChanges{.ReadOnly = false, .Destructive = false, .Idempotent = false, .OpenWorld = false};

constexpr std::string_view kFindText =
    "Find channels, buses, mains, matrices, DCAs and inputs by name. Use it to turn \"Oskel's vocal\" into a path "
    "like /ch/10.";

// Hands the call's Stop to the service, so that a call given up by its client can end the console
// work started for it.
Context contextOf(const mcp::Call& call) { return Context(call.Stop); }

// The tool's result of an undo or redo: the entry with the one it
// reversed, or the error. Several clients share the journal: the answer
// names whose change went back.
base::Result<ReverseOut> reversedOr(const Service& svc, base::Result<Recorded> done) {
  // Taken by the console but not confirmed is made: the caller hears why,
  // never that it failed, or it would undo again.
  if (!done) return std::unexpected(done.error());
  ReverseOut out{std::move(done->Entry), std::nullopt, "", WarningOf(*done)};
  if (svc.Journal) {
    // Undoes holds the number of the entry that was reversed, for undo and redo alike. If entry 8
    // undid change 7, undo answers 7 with kind change; a redo then made as entry 9 reverses 8 and
    // answers 8 with kind undo.
    out.Reversed = svc.Journal->Get(out.E.Undoes);
    if (out.Reversed) out.ReversedKind = svc.Journal->Kind(*out.Reversed);
  }
  return out;
}

// The requests whose value the console did not take: the read-back holds
// another one (neither the same number nor the same text nor the same
// display). A request that was not read back says nothing.
std::vector<std::string> keptNotes(const std::vector<SetRequest>& asked, const Entry& e) {
  std::vector<std::string> out;
  // When a path is asked for twice in one set, only its last request counts, as that is the value
  // meant to remain: for -5 and then -10 on one fader, the read-back is held against -10. The
  // ordered map also gives the notes in path order.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < asked.size(); ++i) last[asked[i].Path] = i;
  for (const auto& [path, i] : last) {
    const Change* got = nullptr;
    for (const auto& c : e.Changes) {
      // Restore marks values saved as part of a section's snapshot, which nobody asked for by
      // value. The loop runs on after a match, so the last entry for the path wins, in line with
      // the last request.
      if (!c.Restore && c.Path == path) got = &c;
    }
    // A null After means there was no read-back for the path, so nothing can be said about what
    // the console kept.
    if (got == nullptr || std::holds_alternative<std::nullptr_t>(got->After)) continue;
    const osc::Value& want = asked[i].Value;
    // The request usually holds a double where the console may answer in another type. Converting
    // it to the type that came back keeps 1.0 against a whole 1 from looking like a refusal. If no
    // conversion is possible, the request is compared as it came.
    auto shaped = console::Convert(want, got->After);
    const osc::Value& sent = shaped ? *shaped : want;
    // The request has no display text of its own, hence the empty one.
    if (state::Same(got->After, got->AfterDisplay, sent, "")) continue;
    // The console's own text is preferred, as it is what the user sees there; a bare value is the
    // fallback.
    std::string kept = got->AfterDisplay.empty() ? console::DefaultText(got->After) : got->AfterDisplay;
    out.push_back(fmt::format("{}: the console kept {}, not {}", path, kept, console::DefaultText(want)));
  }
  return out;
}

// Adds a tool; a failure here is a fault in this table (two tools of one name).
template <class In, class Out, class F>
void add(mcp::Server& srv, mcp::ToolInfo info, F fn) {
  // In and Out are named by the caller and supply the argument record and the answer record, each
  // with its schema; F is deduced from the handler. A failure throws, so NewServer cannot return a
  // server that lacks one of its tools.
  if (base::Error err = mcp::AddTool<In, Out>(srv, std::move(info), std::move(fn))) {
    throw std::logic_error(err.Message());
  }
}

// A value as get answers it. A full read of the console brings a level
// fully down as the text "-oo", where a read of the one parameter brings
// the number with that text as its display: both answer the number.
ReadValue readValue(std::string path, osc::Value v, std::string display, std::string source) {
  // Only a bare -oo is rewritten. When a display text came along, the value already has the
  // console's wording beside it and passes through unchanged below.
  if (const auto* text = std::get_if<std::string>(&v); text != nullptr && *text == "-oo" && display.empty()) {
    return ReadValue{std::move(path), AnyValue{kFloorDB}, "-oo", std::move(source)};
  }
  return ReadValue{std::move(path), AnyValue{std::move(v)}, std::move(display), std::move(source)};
}

base::Result<GetOut> get(const Service& svc, const mcp::Call& call, const GetIn& in) {
  // Checked before anything is read, so a list that is too long costs no console traffic. Exactly
  // 2000 paths are still accepted.
  if (in.Paths.size() > kMaxGetPaths) {
    return std::unexpected(
        base::Errorf("{} paths in one get: ask at most {} at a time, or a prefix", in.Paths.size(), kMaxGetPaths));
  }
  GetOut out;
  // The first path that fails ends the call with its error, and the values read up to then are not
  // returned. Answers keep the order of the request, and a path named twice is answered twice.
  for (const auto& path : in.Paths) {
    if (in.Live) {
      if (!svc.Console) return std::unexpected(base::NewError("there is no console to read from"));
      auto v = svc.Read(contextOf(call), path);
      // The error for an unknown parameter does not say which one, so the path is put in front: in
      // a list of twenty the caller can tell which to correct. The original error stays wrapped
      // inside.
      if (!v && v.error().Message() == kNoSuchParameter) {
        return std::unexpected(base::WrapMessage(fmt::format("{}: {}", path, kNoSuchParameter), v.error()));
      }
      if (!v) return std::unexpected(v.error());
      out.Values.push_back(readValue(path, v->Raw, v->Display, "live"));
      continue;
    }
    std::optional<state::Value> v;
    // Having no cache at all ends in the same message as a path the cache lacks; its advice to try
    // live fits both.
    if (svc.Cache) v = svc.Cache->Get(path);
    if (!v) return std::unexpected(base::Errorf("{} isn't in the cache; try live, or check the path with find", path));
    out.Values.push_back(readValue(path, std::move(v->Value), std::move(v->Display), std::move(v->Source)));
  }
  // Where there is no cache, a prefix adds no values and leaves Total at 0.
  if (!in.Prefix.empty() && svc.Cache) {
    int64_t size = in.Limit <= 0 ? 500 : std::min<int64_t>(in.Limit, 2000);
    // Only the entries up to the page's end are copied out of the cache.
    int64_t want = std::clamp<int64_t>(in.Offset, 0, INT_MAX - 2000) + size;
    // The cache is asked for offset plus page size entries, counted from the start. With offset
    // 1000 and limit 200 that is 1200. Capping the offset at INT_MAX - 2000 leaves room for the
    // largest page, so the cast to int cannot overflow.
    state::QueryResult q = svc.Cache->QueryWithTotal(in.Prefix, "", static_cast<int>(want));
    int64_t n = q.Total;
    // An offset past the end becomes n, which gives an empty page and no next_offset instead of an
    // error.
    int64_t start = std::clamp<int64_t>(in.Offset, 0, n);
    int64_t end = std::min(start + size, n);
    // Two bounds are needed: end comes from the total count, while Entries holds no more than was
    // asked for and must not be indexed beyond its size.
    for (int64_t i = start; i < end && i < static_cast<int64_t>(q.Entries.size()); ++i) {
      // q is this call's own result, so its entries can be moved out; each is visited once.
      auto& e = q.Entries[static_cast<size_t>(i)];
      out.Values.push_back(readValue(std::move(e.Path), std::move(e.Value), std::move(e.Display), std::move(e.Source)));
    }
    out.Total = n;
    // Set only while values remain. With 1300 values, the page from 1000 to 1200 answers 1200; the
    // one after it ends at 1300 and leaves NextOffset at 0, which is left out.
    if (end < n) out.NextOffset = end;
  }
  return out;
}

base::Result<Explanation> explain(const Service& svc, const ExplainIn& in) {
  // Held in a variable for the whole function, because m and the strips found through it belong to
  // this shared model. Using one model throughout also means both ends are looked up in the same
  // state of the console.
  const auto memo = svc.SharedModel();
  const Model& m = memo->Model();
  // The same references as signal_chain: a path, kind.N or a name.
  auto from = m.ParseStripRef(in.From);
  if (!from) return std::unexpected(from.error());
  std::string main;
  if (!in.To.empty()) {
    auto to = m.ParseStripRef(in.To);
    if (!to) return std::unexpected(to.error());
    // A name can match any kind of strip, so a reference that is found may still be the wrong
    // kind. The error names the strip and its kind, which lets the caller see what the name was
    // taken for.
    if ((*to)->Kind != "main") {
      return std::unexpected(base::Errorf("{} is a {}; to must be a main", (*to)->Label, KindName((*to)->Kind)));
    }
    main = (*to)->Path;
  }
  // An empty main asks for the paths to all of them.
  Explanation e = m.Explain(**from, main);
  // Turns "no paths" into an empty list, so the answer always has the key and a client need not
  // tell a missing list from an empty one.
  if (!e.Paths) e.Paths.emplace();
  return e;
}

base::Result<Chain> signalChain(const Service& svc, const ChainIn& in) {
  const auto memo = svc.SharedModel();
  const Model& m = memo->Model();
  // One lookup serves both directions: To is used when given, and only otherwise From. If both are
  // empty, the empty reference goes to ParseStripRef, whose error is the answer.
  auto s = m.ParseStripRef(in.To.empty() ? in.From : in.To);
  if (!s) return std::unexpected(s.error());
  Chain c = in.To.empty() ? m.ChainFrom(**s) : m.ChainTo(**s);
  if (in.Summary) {
    // The stages that do something, in words; no controls, no console nodes.
    for (auto& n : c.Nodes) {
      // Stages that are switched off go first, which is why On can be set to true for all that are
      // left.
      std::erase_if(n.Stages, [](const ChainStage& st) { return !st.On; });
      for (auto& st : n.Stages) {
        // Built afresh from the fields to keep, so the others, such as Params, Node, Meter and
        // Slot, fall back to their defaults. A field added to ChainStage is therefore missing from
        // the short form until it is named here. The new stage is complete before it is assigned,
        // so moving out of st is sound.
        st = ChainStage{.Kind = std::move(st.Kind),
                        .Label = std::move(st.Label),
                        .On = true,
                        .Summary = std::move(st.Summary),
                        .ModelName = std::move(st.ModelName),
                        .FX = std::move(st.FX),
                        .DB = st.DB};
      }
    }
    // The links stay, with their levels, and lose just their controls.
    for (auto& l : c.Links) l.Params.clear();
  }
  return c;
}

HistoryOut history(const Service& svc, const HistoryIn& in) {
  HistoryOut out;
  // Without a journal the answer is an empty list and not an error: there is no history to tell
  // of.
  if (!svc.Journal) return out;
  // A limit of 0 or less means 20, and a large one is cut to INT_MAX before the cast so that it
  // cannot wrap to a negative count.
  for (auto& e : svc.Journal->Entries(in.Limit <= 0 ? 20 : static_cast<int>(std::min<int64_t>(in.Limit, INT_MAX)))) {
    // The kind has to be worked out before the entry is moved into the answer on the next line.
    std::string kind = svc.Journal->Kind(e);
    out.Entries.push_back(HistoryEntry{std::move(e), std::move(kind)});
  }
  if (auto e = svc.Journal->NextUndo()) out.NextUndo = e->ID;
  if (auto e = svc.Journal->NextRedo()) out.NextRedo = e->ID;
  return out;
}

// Limits beyond what an int holds mean "all there is" as much as INT_MAX does.
int intLimit(int64_t limit) { return static_cast<int>(std::clamp<int64_t>(limit, INT_MIN, INT_MAX)); }

base::Result<ChangesResult> changes(const Service& svc, const ChangesIn& in) {
  // Checked first, so a misspelt name is answered with the two that work and not with an empty
  // list that reads as "nothing changed".
  if (!in.Who.empty() && in.Who != "desk" && in.Who != "assistant") {
    return std::unexpected(base::Errorf("who {}: desk or assistant", base::Quote(in.Who)));
  }
  if (!svc.Cache) return std::unexpected(base::NewError("the state cache is off, so no changes are logged"));
  // The current time is needed for a duration: 30m becomes the moment thirty minutes before it.
  // Taking it from the service's clock, when one is set, lets a caller of the service decide what
  // now is.
  auto since = ParseSince(*svc.Cache, in.Since, base::ClockOr(svc.clock).Now());
  if (!since) return std::unexpected(since.error());
  return svc.Changes(*since, in.Prefix, in.Who, intLimit(in.Limit));
}

base::Result<SnapshotOut> snapshot(const Service& svc, const SnapshotIn& in) {
  SnapshotOut out;
  if (!in.Name.empty()) {
    // Saving comes before listing, so the list in the answer already includes the new snapshot.
    auto saved = svc.TakeSnapshot(in.Name, in.Note);
    if (!saved) return std::unexpected(saved.error());
    out.Saved = std::move(*saved);
  }
  auto list = svc.ListSnapshots();
  if (!list) return std::unexpected(list.error());
  out.Snapshots = std::move(*list);
  return out;
}

base::Result<MovePlan> moveChannel(const Service& svc, const mcp::Call& call, const MoveIn& in) {
  // The plan takes no reason, as nothing is journaled. The arguments are otherwise the same ones
  // Move gets, so repeating the call with apply set asks for the move that was shown.
  if (!in.Apply) return svc.PlanMove(contextOf(call), in.From, in.To, in.Mode);
  // Move gives back a plan and an error side by side; a set error wins and the plan is dropped.
  // Doubts about a move the console did take travel in the plan's own warning.
  auto [plan, err] = svc.Move(contextOf(call), in.From, in.To, in.Mode, in.Reason);
  if (err) return std::unexpected(err);
  return plan;
}

// The tool f, answering StillReading's sentence instead while the console
// is being read.
template <class In, class F>
auto afterRead(std::shared_ptr<const Service> svc, F f) {
  // The check runs at every call and not when the tool is added, so a tool starts to answer as
  // soon as the read completes. The return type is spelled out because the two returns differ: one
  // is an unexpected error, the other the tool's own result.
  return [svc = std::move(svc), f = std::move(f)](const mcp::Call& call, const In& in) -> decltype(f(call, in)) {
    if (base::Error err = StillReading(*svc)) return std::unexpected(err);
    return f(call, in);
  };
}

}  // namespace

// An empty error means go ahead. While the read goes on, answers from the model or the cache would
// be drawn from part of the console, and a strip not yet read would look unused.
base::Error StillReading(const Service& svc) {
  // No cache means no read to wait for; the tools deal with its absence on their own.
  if (!svc.Cache) return {};
  const state::Readiness r = svc.Cache->Readiness();
  if (r.Complete) return {};
  // Back from a restart, the assistant says what the pages and plans say.
  if (state::ReadAfterAWhole(*svc.Cache)) return base::NewError(state::ReadAgainWords(r.Percent));
  // The first read is worded differently from a later one, and both give the percentage so the
  // caller can judge how long to wait.
  return base::Errorf("Still reading the console ({}%): try again in a moment", r.Percent);
}

// Each handler captures its own shared pointer to the service, which thus lives at least as long
// as the tools that use it. Tools that answer from the model are wrapped in afterRead; those that
// go to the journal or the console directly, or need the cache only for some arguments, are not.
std::unique_ptr<mcp::Server> NewServer(std::shared_ptr<const Service> svc) {
  auto srv = std::make_unique<mcp::Server>(mcp::Identity{"tovanel", "Tovanel", std::string(build::kVersion)},
                                           std::string(kInstructions));
  mcp::Server& s = *srv;

  add<FindIn, FindOut>(s, {"find", "Find by name", std::string(kFindText), kReads},
                       afterRead<FindIn>(svc, [svc](const mcp::Call&, const FindIn& in) -> base::Result<FindOut> {
                         // The model is fetched anew at each call. The temporary that holds it
                         // lasts to the end of the statement, so Find can work on it without a
                         // named variable, but the matches must not refer back into it.
                         return FindOut{svc->SharedModel()->Model().Find(in.Query)};
                       }));
  // Not wrapped in afterRead: whether the cache is needed depends on the arguments, so the handler
  // checks for itself.
  add<GetIn, GetOut>(s,
                     {"get", "Read values",
                      "Read parameter values: exact paths, or everything under a prefix (paged: total and next_offset "
                      "say when there's more), from the proxy's state cache or live from the console.",
                      kReads},
                     [svc](const mcp::Call& call, const GetIn& in) -> base::Result<GetOut> {
                       // Paths read live need no cache; anything else reads it.
                       if (!in.Live || !in.Prefix.empty()) {
                         // Live paths together with a prefix still wait, as the prefix is read
                         // from the cache.
                         if (base::Error err = StillReading(*svc)) return std::unexpected(err);
                       }
                       return get(*svc, call, in);
                     });
  add<NoInput, Description>(
      s,
      {"describe_console", "Describe the console",
       "Summarize the console: inputs in use (with their sources, preamp gain and where they go), buses, mains, "
       "matrices and DCAs, plus a count of lint findings.",
       kReads},
      afterRead<NoInput>(svc, [svc](const mcp::Call&, const NoInput&) -> base::Result<Description> {
        return svc->SharedModel()->Model().Describe();
      }));
  add<NoInput, LintOut>(
      s,
      {"lint", "Check the console",
       "Check routing and gain structure for mistakes: double paths to a main, bypassed group buses, strips without a "
       "source, buses that go nowhere, stems missing from a main, faders above unity, a main far below unity, heavy "
       "compressors, names inherited from inputs.",
       kReads},
      afterRead<NoInput>(svc, [svc](const mcp::Call&, const NoInput&) -> base::Result<LintOut> {
        // Lint is asked of the shared holder and not of the Model, unlike Find and Describe.
        return LintOut{*svc->SharedModel()->Lint()};
      }));
  add<ExplainIn, Explanation>(
      s,
      {"explain", "Explain a signal path",
       "Trace every route from a source to the mains with the gain of each stage (faders, sends, bus faders, DCAs, "
       "main), mutes on the way, and the combined level. Paths through fully wet reverbs are listed separately.",
       kReads},
      afterRead<ExplainIn>(svc, [svc](const mcp::Call&, const ExplainIn& in) { return explain(*svc, in); }));
  add<ChainIn, Chain>(
      s,
      {"signal_chain", "Signal chain",
       "Every stage a signal passes through, end to end and in the console's processing order: source and gain, "
       "filter, gate, EQ, dynamics, inserts with their effect, fader, pan and send taps, on the channel and on every "
       "bus, main and monitor mix it reaches. Warns about stacked compressors, opposing EQ moves, sends that go "
       "nowhere, pre/post-fader surprises, and muted or DCA-pulled stages. With to, lists everything feeding a "
       "destination with each input's level there.",
       kReads},
      afterRead<ChainIn>(svc, [svc](const mcp::Call&, const ChainIn& in) { return signalChain(*svc, in); }));
  // Answers while the console is still being read, since the journal does not depend on the cache.
  add<HistoryIn, HistoryOut>(
      s,
      {"history", "Change history",
       "The change journal, newest first: each change's reason and parameters with their values before and after, "
       "and which entry undo and redo would reverse next.",
       kReads},
      [svc](const mcp::Call&, const HistoryIn& in) -> base::Result<HistoryOut> { return history(*svc, in); });
  // Does not wait for the full read either: the values to go back to are taken from the console at
  // the time of the change, so the cache need not be complete.
  add<SetIn, SetOut>(s,
                     {"set", "Change parameters",
                      "Change parameters as one journal entry. Their live values are saved first, the change is "
                      "checked against the assistant's role, sent, and read back. Undo with undo.",
                      kChanges},
                     [svc](const mcp::Call& call, const SetIn& in) -> base::Result<SetOut> {
                       std::vector<SetRequest> list;
                       list.reserve(in.Changes.size());
                       // The requests keep the order of the call, and a path given twice stays
                       // twice; keptNotes sorts that out afterwards.
                       for (const auto& c : in.Changes) list.push_back(SetRequest{c.Path, c.Value.V});
                       // Taken by the console but not confirmed is made: its
                       // warning is the note, so the caller doesn't send it again.
                       auto done = svc->Set(contextOf(call), in.Reason, list);
                       if (!done) return std::unexpected(done.error());
                       // The notes are made before the entry is moved into the answer, because
                       // keptNotes reads it. An unsure change gets only the warning: without a
                       // confirmed read-back, comparing values would say little.
                       std::vector<std::string> notes =
                           done->Unsure ? std::vector<std::string>{WarningOf(*done)} : keptNotes(list, done->Entry);
                       return SetOut{std::move(done->Entry), std::move(notes)};
                     });
  add<UndoIn, ReverseOut>(
      s,
      {"undo", "Undo",
       "Put back the values from before the newest change (or entry id). Call again to step further "
       "back. Refuses, unless forced, when a value has changed since.",
       kChanges},
      [svc](const mcp::Call& call, const UndoIn& in) {
        // The service's result goes straight into reversedOr, so undo and redo answer in the same
        // form and treat errors and warnings alike.
        return reversedOr(*svc, svc->Undo(contextOf(call), in.ID, in.Force));
      });
  add<RedoIn, ReverseOut>(
      s, {"redo", "Redo", "Reapply the newest undone change (available until something new is changed).", kChanges},
      [svc](const mcp::Call& call, const RedoIn& in) {
        return reversedOr(*svc, svc->Redo(contextOf(call), in.Force));
      });
  // Runs during a read as well. It needs the cache for its change log, and changes() answers with
  // an error of its own when there is none.
  add<ChangesIn, ChangesResult>(
      s,
      {"changes", "What changed",
       "What changed on the console since a point: every parameter moved at the desk, in WING Edit or through the "
       "proxy, with its value before and after, how many steps, when, and by whom. Settings that send no event "
       "(names, for example) show up after the next full read (every few minutes). Returns latest: pass it as since "
       "next time.",
       kReads},
      [svc](const mcp::Call&, const ChangesIn& in) { return changes(*svc, in); });
  add<SnapshotIn, SnapshotOut>(
      s,
      {"snapshot", "Save a snapshot",
       "Save the whole console's settings under a name, to compare with diff later (they're kept on the proxy's "
       "disk). Without a name, list the saved snapshots. Snapshots don't change the console.",
       kChanges},
      [svc](const mcp::Call&, const SnapshotIn& in) -> base::Result<SnapshotOut> {
        // A snapshot saved now would hold what is read so far.
        if (!in.Name.empty()) {
          // Only saving has to wait; listing what is already on disk works at any time.
          if (base::Error err = StillReading(*svc)) return std::unexpected(err);
        }
        return snapshot(*svc, in);
      });
  add<DiffIn, DiffResult>(
      s,
      {"diff", "Compare snapshots",
       "Compare a saved snapshot with another, or with the console now: every parameter that "
       "differs, with both values.",
       kReads},
      [svc](const mcp::Call&, const DiffIn& in) -> base::Result<DiffResult> {
        // The same split as for snapshot: a comparison with now needs the console fully read, one
        // between two saved snapshots doesn't.
        if (in.To.empty()) {
          if (base::Error err = StillReading(*svc)) return std::unexpected(err);
        }
        return svc->Diff(in.From, in.To, in.Prefix, intLimit(in.Limit));
      });
  // Waits even for a plan, because a plan drawn from a half-read strip would list too few
  // settings. The hints are given here and not through kChanges, since they leave Destructive at
  // its default: a move clears the source and can replace a target in use.
  add<MoveIn, MovePlan>(
      s,
      {"move_channel",
       "Move a channel",
       "Move a channel (or aux) to another position: every setting (input patch, name, tags with DCAs and mute "
       "groups, processing, inserts, sends, main assignments) grafted onto the target, the source pruned, and "
       "sidechains that listened to it re-pointed, as ONE journal entry (one undo). Both strips are muted while "
       "they're rewritten, so they never play at once. Without apply it only returns the plan: show it to the user "
       "first, especially when the target is in use (its levels are listed).",
       {.ReadOnly = false, .Idempotent = false, .OpenWorld = false}},
      afterRead<MoveIn>(svc, [svc](const mcp::Call& call, const MoveIn& in) { return moveChannel(*svc, call, in); }));
  return srv;
}

// Builds the server with the fourteen tools first and then lets each registrar add its own to the
// same server, in list order.
httpd::Handler Handler(std::shared_ptr<const Service> svc, const std::vector<Registrar>& registrars) {
  auto srv = NewServer(std::move(svc));
  for (const auto& r : registrars) {
    // An empty registrar is passed over; calling an empty std::function would throw.
    if (r) r(*srv);
  }
  return srv->Handler();
}

}  // namespace tovanel::assistant
