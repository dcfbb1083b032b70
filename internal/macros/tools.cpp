// The six macro tools. The descriptions are what an assistant reads to
// decide when and how to call each one, so they say what the user would see
// at the panel. The handlers keep no state: every step is one call into the
// manager, which serialises under its own lock.

#include "internal/macros/tools.h"

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/macros/macros.h"
#include "internal/mcp/typed.h"

namespace tovanel::macros {

namespace {

// ---- Input records ----

struct emptyIn {
  // With no fields listed, the tools that take this record, macros_list and macros_record, ask for
  // no arguments.
  static constexpr auto Fields() { return base::Fields(); }
};

// The macro field carries no kOmitEmpty, so the input schema lists it as required; the two flags
// do carry it and may be left out.
struct runIn {
  std::string Macro{};
  // False unless the client sends it, so a loud macro is refused on a plain call and runs only on
  // a second one with confirmed set.
  bool Confirmed = false;
  bool SkipChanged = false;
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("macro", &runIn::Macro, "the macro's name (any case) or id, from macros_list"),
        base::Field("confirmed", &runIn::Confirmed, o, "run a macro marked loud; only when the user has confirmed"),
        base::Field("skip_changed", &runIn::SkipChanged, o,
                    "leave alone settings moved by hand since this macro last ran"));
  }
};

// Go has no skip_changed: the handler passes on the confirmation alone, and the other run option
// keeps its default.
struct goIn {
  bool Confirmed = false;
  static constexpr auto Fields() {
    return base::Fields(base::Field("confirmed", &goIn::Confirmed, base::kOmitEmpty,
                                    "run the next macro even if it's loud; only when the user has confirmed"));
  }
};

// Every field is optional, and Name decides what the call does. Without a name the handler returns
// before it reads the other four, so a style or fade sent without one has no effect; with a name
// all five go to Save.
struct stopIn {
  std::string Name{};
  std::string Style{};
  int64_t FadeMs = 0;
  std::string Color{};
  std::vector<std::string> Exclude{};
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("name", &stopIn::Name, o,
                    "save the recording as a macro with this name; without it the draft is returned to review"),
        base::Field("style", &stopIn::Style, o,
                    "snap (set the end result, default) or timed (replay every move at its speed)"),
        base::Field("fade_ms", &stopIn::FadeMs, o, "snap: fade numeric settings over this many milliseconds"),
        base::Field("color", &stopIn::Color, o, "the button's color"),
        base::Field("exclude", &stopIn::Exclude, o, "paths from the draft to leave out"));
  }
};

// The one field is required. Each entry may be a name or an id, mixed freely, as the handler looks
// every one up with Find.
struct reorderIn {
  std::vector<std::string> Macros{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("macros", &reorderIn::Macros,
                                    "names or ids in the new cue-list order; any left out follow at the end"));
  }
};

// ---- Output records and their schemas ----
//
// The client checks every structured result against these, so each says
// exactly which keys may come and which always do, and nothing more: what
// lies inside a value (a journal entry, a setting's value) is left open.

base::Json prop(std::string_view type, std::string_view description) {
  // An empty type leaves the "type" key out, and a schema without it accepts any JSON value. The
  // draft's before and after need this, since a setting may hold text as well as a number.
  base::Json p = base::Json::object();
  if (!type.empty()) p["type"] = type;
  p["description"] = description;
  return p;
}

// The callers lean on how the JSON library reads braces: a list made up wholly of pairs that start
// with a string becomes an object, any other list an array. So {{"id", ...}, ...} arrives as the
// properties object and {"id", "started"} as the array of required names. An empty description is
// left out rather than sent as "".
base::Json object(base::Json properties, base::Json required, std::string_view description = {}) {
  base::Json o = {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  if (!description.empty()) o["description"] = description;
  return o;
}

// Shared by the status and the run result. Both leave the playing key itself optional, but once it
// is there all three of its keys must be.
base::Json playingSchema() {
  return object({{"id", prop("string", "the macro's id")},
                 {"started", prop("string", "when it started (RFC 3339)")},
                 {"duration_ms", prop("integer", "how long it plays")}},
                {"id", "started", "duration_ms"}, "the macro playing on in the background");
}

// The keys in properties but not in the required list, color, shortcut, fade_ms and loud, may be
// missing from a view. A field added to View needs its line here, and a place in the required list
// only if it is written even when empty.
base::Json viewSchema(std::string_view description) {
  return object({{"id", prop("string", "the macro's id")},
                 {"name", prop("string", "its name")},
                 {"color", prop("string", "its button's color")},
                 {"shortcut", prop("string", "its keyboard shortcut")},
                 {"style", prop("string", "snap or timed")},
                 {"fade_ms", prop("integer", "snap: the fade in milliseconds")},
                 {"params", prop("integer", "how many settings it sets")},
                 {"duration_ms", prop("integer", "how long it plays")},
                 {"loud", prop("string", "why it counts as loud; empty when it doesn't")},
                 {"last_run", prop("string", "when it last ran (RFC 3339; the zero time when never)")},
                 {"summary", prop("string", "what it does, in words")}},
                {"id", "name", "style", "params", "duration_ms", "last_run", "summary"}, description);
}

// Before and after are required though they have no type: they must be present, whatever they
// hold. Label and words may be absent.
base::Json draftSchema() {
  base::Json param = object({{"path", prop("string", "the setting's OSC path")},
                             {"label", prop("string", "the strip and setting")},
                             {"words", prop("string", "the change in words")},
                             {"before", prop("", "its value before the recording")},
                             {"after", prop("", "its value at the end")},
                             {"steps", prop("integer", "how many moves were recorded")},
                             {"by", prop("string", "who moved it: desk, or the apps' names")}},
                            {"path", "before", "after", "steps", "by"});
  return object({{"started", prop("string", "when the recording started (RFC 3339)")},
                 {"duration_ms", prop("integer", "how long it ran")},
                 {"params", {{"type", "array"}, {"items", param}, {"description", "each setting recorded"}}},
                 {"complete", prop("boolean", "false when some changes could not be kept")}},
                {"started", "duration_ms", "params", "complete"}, "the recording under review");
}

// Recording, draft and playing are not required, so a client tells their state by whether the key
// is there. Next is required even at the end of the list: with two macros it is then 2, one past
// the last index.
base::Json statusSchema() {
  return object(
      {{"macros", {{"type", "array"}, {"items", viewSchema("")}, {"description", "the macros in cue-list order"}}},
       {"next", prop("integer", "the index into macros of the one Go runs next; the list's length at its end")},
       {"locked", prop("boolean", "the rack is locked: no recording, editing or reordering")},
       {"recording", object({{"started", prop("string", "when it started (RFC 3339)")},
                             {"changes", prop("integer", "changes collected so far")}},
                            {"started", "changes"}, "a recording running")},
       {"draft", draftSchema()},
       {"playing", playingSchema()}},
      {"macros", "next", "locked"});
}

base::Json runResultSchema(std::string_view description = {}) {
  // Nothing is required, because a timed or faded macro is only journaled when it finishes and so
  // its entry can't be promised here. The empty list is spelled Json::array() since bare braces
  // would give null, which is no valid "required".
  return object(
      {{"entry", prop("object", "the journal entry the run made")},
       {"playing", playingSchema()},
       {"skipped", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "setting paths left alone"}}}},
      base::Json::array(), description);
}

// A type of its own lets this file attach the JSON and the schema to it by overload. It adds no
// key: the status is written as it is, so the schema is the status schema unchanged.
struct listOut {
  macros::Status S;
};
void to_json(base::Json& j, const listOut& o) { j = o.S; }
// The pointer has no name and is never read; its type alone picks the overload. The same holds for
// the other output records.
base::Json JSONSchemaOf(const listOut*) { return statusSchema(); }

// The present-when text of a warning beside a run that happened.
constexpr std::string_view kWarningWords =
    "present when the macro ran but the console didn't confirm it, or it isn't in the history yet: tell the user";

// The warning sits beside the result's own keys, at the same level, while goOut nests the result
// under "run".
struct runOut {
  RunResult R;
  std::string Warning;
};
void to_json(base::Json& j, const runOut& o) {
  // The result has to be written first: this assignment replaces the whole of j and would wipe out
  // a warning set before it.
  j = o.R;
  if (!o.Warning.empty()) j["warning"] = o.Warning;
}
base::Json JSONSchemaOf(const runOut*) {
  base::Json s = runResultSchema();
  // Added to the properties but not to the required keys, matching to_json, which leaves an empty
  // warning out.
  s["properties"]["warning"] = prop("string", kWarningWords);
  return s;
}

// Run keeps its own object here so that its keys stay apart from ran and next.
struct goOut {
  std::string Ran;
  RunResult Run;
  std::string Next;
  std::string Warning;
};
void to_json(base::Json& j, const goOut& o) {
  // Next is written even when empty, because the schema requires it and "" is how the client
  // learns that the cue list is at its end.
  j = {{"ran", o.Ran}, {"run", o.Run}, {"next", o.Next}};
  if (!o.Warning.empty()) j["warning"] = o.Warning;
}
base::Json JSONSchemaOf(const goOut*) {
  return object({{"ran", prop("string", "the name of the macro that ran")},
                 {"run", runResultSchema("what the run did")},
                 {"next", prop("string", "the name of the macro now next; empty at the end of the cue list")},
                 {"warning", prop("string", kWarningWords)}},
                {"ran", "run", "next"});
}

// Carries no state: a recording that can't start is returned as an error instead, so ok is true
// whenever this record is sent.
struct okOut {};
void to_json(base::Json& j, const okOut&) { j = {{"ok", true}}; }
base::Json JSONSchemaOf(const okOut*) { return object({{"ok", prop("boolean", "the recording started")}}, {"ok"}); }

// The handler fills exactly one of the two: Draft when no name was given, Saved when the macro was
// saved.
struct stopOut {
  std::optional<macros::Draft> Draft;
  std::optional<View> Saved;
};
void to_json(base::Json& j, const stopOut& o) {
  // Starting from an object makes the result {} rather than null should neither field be set.
  j = base::Json::object();
  if (o.Draft) j["draft"] = *o.Draft;
  if (o.Saved) j["saved"] = *o.Saved;
}
base::Json JSONSchemaOf(const stopOut*) {
  return object({{"draft", draftSchema()}, {"saved", viewSchema("the saved macro")}}, base::Json::array());
}

// Shared by the five tools that change something. Destructive and OpenWorld are spelled out as
// false because an MCP client takes a missing one to be true.
const mcp::Hints kActs{.ReadOnly = false, .Destructive = false, .Idempotent = false, .OpenWorld = false};

// The next macro's name, or "" at the end of the cue list.
std::string nextName(Manager& m) {
  // One Status call gives both the index and the list, so they belong together. The negative test
  // comes before the cast, which would turn -1 into a huge size.
  macros::Status st = m.Status();
  if (st.Next < 0 || static_cast<size_t>(st.Next) >= st.Macros.size()) return {};
  return st.Macros[static_cast<size_t>(st.Next)].Name;
}

}  // namespace

assistant::Registrar Tools(std::shared_ptr<Manager> manager) {
  // Still a registrar that can be called, so the caller needs no check of its own when macros are
  // off.
  if (!manager) return [](mcp::Server&) {};
  // Each handler below copies the shared pointer, so the manager lives as long as the server keeps
  // the handlers, even when the registrar itself is a temporary.
  return [m = std::move(manager)](mcp::Server& srv) {
    // Adding can only fail on a second tool of the same name, which a
    // registrar called twice would be: the first set stands.
    (void)mcp::AddTool<emptyIn, listOut>(
        srv,
        {.Name = "macros_list",
         .Title = "List macros",
         .Description = "List the macros in cue-list order: name, id, summary (settings, fade or playback time, "
                        "loud), which one Go runs next (next is its index), whether one is playing, recording or "
                        "locked.",
         .Hints = {.ReadOnly = true, .Idempotent = false}},
        [m](const mcp::Call&, const emptyIn&) -> base::Result<listOut> { return listOut{m->Status()}; });

    (void)mcp::AddTool<runIn, runOut>(
        srv,
        {.Name = "macros_run",
         .Title = "Run a macro",
         .Description = "Run one macro by name or id, as one undoable journal entry (a timed or faded one is "
                        "recorded when it finishes). A loud macro (raises a main or monitor mix by more than 6 dB, "
                        "or unmutes a main) is refused until the user confirms: ask, then pass confirmed.",
         .Hints = kActs},
        [m](const mcp::Call& call, const runIn& in) -> base::Result<runOut> {
          // Find takes a name or an id, while Run wants the id, so the lookup comes first and an
          // unknown name is answered before anything runs.
          auto [id, found] = m->Find(in.Macro);
          if (!found)
            return std::unexpected(base::Errorf("no macro named {}: macros_list shows them", base::Quote(in.Macro)));
          auto ran =
              m->Run(assistant::Context(call.Stop), id, {.SkipChanged = in.SkipChanged, .Confirmed = in.Confirmed});
          if (!ran) return std::unexpected(ran.error());
          // Ran: what the console or the disk left unsure is said beside it,
          // as Go says it, so the macro isn't run again.
          std::string warning = ran->Unsure ? ran->Unsure->Message() : std::string();
          // The warning was copied out beforehand because this moves the whole result away, Unsure
          // included.
          return runOut{.R = std::move(*ran), .Warning = std::move(warning)};
        });

    (void)mcp::AddTool<goIn, goOut>(
        srv,
        {.Name = "macros_go",
         .Title = "Go",
         .Description = "Go: run the next macro in the cue list and move the cue on (the panel's big Go button).",
         .Hints = kActs},
        [m](const mcp::Call& call, const goIn& in) -> base::Result<goOut> {
          auto went = m->Go(assistant::Context(call.Stop), {.Confirmed = in.Confirmed});
          if (!went) return std::unexpected(went.error());
          std::string warning = went->Run.Unsure ? went->Run.Unsure->Message() : std::string();
          // Name and next are read after Go has moved the cue. With Verse and Chorus in the list,
          // the first call answers ran Verse, next Chorus, and the second ran Chorus, next "".
          return goOut{.Ran = m->Name(went->ID),
                       .Run = std::move(went->Run),
                       .Next = nextName(*m),
                       .Warning = std::move(warning)};
        });

    (void)mcp::AddTool<emptyIn, okOut>(
        srv,
        {.Name = "macros_record",
         .Title = "Record a macro",
         .Description = "Start recording a macro: every console change from now (the desk, WING Edit, apps, set) "
                        "is collected until macros_stop.",
         .Hints = kActs},
        [m](const mcp::Call&, const emptyIn&) -> base::Result<okOut> {
          // An Error that tests true is a failure, such as a recording already running; an empty
          // one means the recording has started.
          if (base::Error err = m->Record()) return std::unexpected(err);
          return okOut{};
        });

    (void)mcp::AddTool<stopIn, stopOut>(
        srv,
        {.Name = "macros_stop",
         .Title = "Stop recording",
         .Description = "Stop recording. Without a name it returns the draft (each setting: before, after, by "
                        "whom) to show the user; with a name it saves the macro at the end of the cue list. Call "
                        "again with a name to save a draft already stopped.",
         .Hints = kActs},
        [m](const mcp::Call&, const stopIn& in) -> base::Result<stopOut> {
          // Stays empty when nothing is recording. That is no error yet: a call with a name may be
          // saving a draft that an earlier call stopped.
          std::optional<Draft> draft;
          if (m->recording()) {
            base::Result<Draft> d = m->Stop();
            if (!d) return std::unexpected(d.error());
            draft = std::move(*d);
          }
          // Only a draft stopped by this very call is returned. A second call without a name is
          // refused even while an earlier draft waits to be saved.
          if (in.Name.empty()) {
            if (!draft) return std::unexpected(base::NewError("not recording: call macros_record first"));
            return stopOut{.Draft = std::move(draft)};
          }
          // Save gets the name and settings but no draft: it works on the one the manager holds.
          // After a refusal, for an unknown style say, that draft is still there and the client
          // can call again with a better one.
          base::Result<Macro> saved = m->Save(
              {.Name = in.Name, .Color = in.Color, .Style = in.Style, .FadeMs = in.FadeMs, .Exclude = in.Exclude});
          if (!saved) return std::unexpected(saved.error());
          // Save returns a Macro, but the answer is a View with summary and duration, so the macro
          // is looked up by id in a fresh status. The loop variable isn't const so that the view
          // can be moved out of that temporary.
          for (View& v : m->Status().Macros) {
            if (v.ID == saved->ID) return stopOut{.Saved = std::move(v)};
          }
          // Deleted by another client in between: the save still happened.
          return stopOut{.Saved = View{.ID = saved->ID, .Name = saved->Name, .Style = saved->Style}};
        });

    (void)mcp::AddTool<reorderIn, listOut>(
        srv,
        {.Name = "macros_reorder",
         .Title = "Reorder macros",
         .Description = "Put the cue list in a new order. The macro Go runs next stays next.",
         .Hints = kActs},
        [m](const mcp::Call&, const reorderIn& in) -> base::Result<listOut> {
          // All names are resolved before Reorder is called, so one unknown name refuses the whole
          // request and leaves the cue list as it was.
          std::vector<std::string> ids;
          ids.reserve(in.Macros.size());
          for (const std::string& ref : in.Macros) {
            auto [id, found] = m->Find(ref);
            if (!found) return std::unexpected(base::Errorf("no macro named {}", base::Quote(ref)));
            ids.push_back(std::move(id));
          }
          if (base::Error err = m->Reorder(ids)) return std::unexpected(err);
          // The fresh status shows the client where the next macro has landed: if Verse was next
          // at index 0 and Chorus moves ahead of it, next becomes 1.
          return listOut{m->Status()};
        });
  };
}

}  // namespace tovanel::macros
