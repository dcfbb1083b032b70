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
#include "internal/assistant/internal.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/mcp/typed.h"
#include "internal/state/cache.h"
#include "tovanel_version.h"

namespace tovanel::assistant {

const std::string_view kInstructions =
    "Tools for a Behringer WING console, through Tovanel.\n"
    "Read first: find (names to paths), describe_console, lint, explain (signal paths with gains), signal_chain (every processing stage on the way), get.\n"
    "When the user has worked on the console (\"have a look now\", \"I changed a few things\"), call changes first: it lists what\n"
    "changed at the desk, in WING Edit or through the proxy, per parameter. Keep its latest number and pass it as since next time.\n"
    "snapshot saves the whole console by name; diff compares a snapshot with another or with now (spans the change log can't).\n"
    "move_channel moves, swaps or copies a channel to another position as one undoable entry: plan first (no apply), show the user, then apply.\n"
    "rebalance promotes one signal against a set (\"the keys up 3 dB against the band\", \"more me\" in a monitor mix): plan first, show it, then apply with its token.\n"
    "Its carve (\"make room for the vocal\") dips the target's band on the others' EQ instead; its measure checks the result on the meters and corrects it.\n"
    "Change with set: always give a reason; every set is one journal entry whose previous values are saved.\n"
    "Macros (the cue list): macros_list, then macros_run by name (\"run the chorus macro\") or macros_go for the next cue; macros_record and macros_stop record one.\n"
    "undo reverses the newest change (call it again to step further back); redo reverses the newest undo; history lists them.\n"
    "Changes go through the assistant's proxy role and are audit-logged. Values: faders and levels in dB (-144 is -oo), switches 0/1, names as text.\n"
    "Ask before changing anything the user didn't ask for, and never unmute a main or raise a main or monitor level without being asked.";

// ---- Records with their own JSON ----

// The entry as its journal line has it.
base::Json entryJSON(const Entry& e) {
  auto j = base::ParseJSON(EncodeEntry(e));
  return j ? std::move(*j) : base::Json::object();
}

// The tools' answer of a journal entry.
struct EntryOut {
  Entry E;
};

void to_json(base::Json& j, const EntryOut& e) { j = entryJSON(e.E); }

// Any value a parameter holds, as a tool reads or writes it. NaN and the
// infinities, which JSON cannot carry, are written as their texts so that
// one odd cached value does not fail a whole answer.
struct AnyValue {
  osc::Value V{nullptr};
};

void to_json(base::Json& j, const AnyValue& v) { j = valueJSON(v.V); }

// A value sent to the console: a number (converted to the parameter's own
// type when written), a text, a switch or null.
void from_json(const base::Json& j, AnyValue& v) {
  if (j.is_number()) {
    v.V = j.get<double>();
  } else if (j.is_string()) {
    v.V = j.get<std::string>();
  } else if (j.is_boolean()) {
    v.V = j.get<bool>();
  } else if (j.is_null()) {
    v.V = nullptr;
  } else {
    throw base::JSONError(std::string("a value must be a number or a text, not a ") + j.type_name());
  }
}

base::Json JSONSchemaOf(const AnyValue*) { return base::Json::object(); }

base::Json JSONSchemaOf(const EntryOut*) {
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
  return {{"type", "object"},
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
  Entry E;
  std::string Kind;
};

void to_json(base::Json& j, const HistoryEntry& h) {
  j = entryJSON(h.E);
  j["kind"] = h.Kind;
}

base::Json JSONSchemaOf(const HistoryEntry*) {
  base::Json s = JSONSchemaOf(static_cast<const EntryOut*>(nullptr));
  s["properties"]["kind"] = {{"type", "string"}, {"description", "change, undo or redo"}};
  s["required"].push_back("kind");
  return s;
}

namespace {

using base::Field, base::kOmitEmpty;

// ---- Inputs and outputs ----

struct NoInput {
  static constexpr auto Fields() { return base::Fields(); }
};

struct FindIn {
  std::string Query;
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

struct GetIn {
  std::vector<std::string> Paths;
  std::string Prefix;
  bool Live = false;
  int64_t Offset = 0;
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
  int64_t Total = 0;
  int64_t NextOffset = 0;
  static constexpr auto Fields() {
    return base::Fields(Field("values", &GetOut::Values, "the values of paths, then the prefix's page"),
                        Field("total", &GetOut::Total, kOmitEmpty, "how many cached values are under the prefix"),
                        Field("next_offset", &GetOut::NextOffset, kOmitEmpty,
                              "pass as offset for the next page; absent on the last"));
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

struct ChainIn {
  std::string From;
  std::string To;
  static constexpr auto Fields() {
    return base::Fields(
        Field("from", &ChainIn::From, kOmitEmpty, "the signal: a path (/ch/10), ch.10 or a name (Oskel vox)"),
        Field("to", &ChainIn::To, kOmitEmpty,
              "instead, a destination (main.1, /bus/3, a monitor mix's name): everything that feeds it"));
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
  int64_t NextUndo = 0;
  int64_t NextRedo = 0;
  static constexpr auto Fields() {
    return base::Fields(Field("entries", &HistoryOut::Entries, "journal entries, newest first"),
                        Field("next_undo", &HistoryOut::NextUndo, kOmitEmpty, "the entry undo would reverse"),
                        Field("next_redo", &HistoryOut::NextRedo, kOmitEmpty, "the undo redo would reverse"));
  }
};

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
    return base::Fields(
        Field("force", &RedoIn::Force, kOmitEmpty, "redo even if someone changed those values since"));
  }
};

// ---- Hints ----

const mcp::Hints kReads{.ReadOnly = true, .Idempotent = false};
const mcp::Hints kChanges{.ReadOnly = false, .Destructive = false, .Idempotent = false, .OpenWorld = false};

constexpr std::string_view kFindText =
    "Find channels, buses, mains, matrices, DCAs and inputs by name. Use it to turn \"Oskel's vocal\" into a path "
    "like /ch/10.";

Context contextOf(const mcp::Call& call) { return Context(call.Stop); }

// The tool's result of a write: the entry, or the write path's error.
base::Result<EntryOut> entryOr(std::pair<Entry, base::Error> r) {
  if (r.second) return std::unexpected(r.second);
  return EntryOut{std::move(r.first)};
}

// Adds a tool; a failure here is a fault in this table (two tools of one name).
template <class In, class Out, class F>
void add(mcp::Server& srv, mcp::ToolInfo info, F fn) {
  if (base::Error err = mcp::AddTool<In, Out>(srv, std::move(info), std::move(fn))) {
    throw std::logic_error(err.Message());
  }
}

base::Result<GetOut> get(const Service& svc, const mcp::Call& call, const GetIn& in) {
  GetOut out;
  for (const auto& path : in.Paths) {
    if (in.Live) {
      if (!svc.Console) return std::unexpected(base::NewError("there is no console to read from"));
      auto v = svc.Console->Get(contextOf(call), path);
      if (!v) return std::unexpected(v.error());
      out.Values.push_back(ReadValue{path, AnyValue{v->Raw}, v->Display, "live"});
      continue;
    }
    std::optional<state::Value> v;
    if (svc.Cache) v = svc.Cache->Get(path);
    if (!v) return std::unexpected(base::Errorf("{} isn't in the cache; try live, or check the path with find", path));
    out.Values.push_back(ReadValue{path, AnyValue{v->Value}, v->Display, v->Source});
  }
  if (!in.Prefix.empty() && svc.Cache) {
    int64_t size = in.Limit <= 0 ? 500 : std::min<int64_t>(in.Limit, 2000);
    // Only the entries up to the page's end are copied out of the cache.
    int64_t want = std::clamp<int64_t>(in.Offset, 0, INT_MAX - 2000) + size;
    state::QueryResult q = svc.Cache->QueryWithTotal(in.Prefix, "", static_cast<int>(want));
    int64_t n = q.Total;
    int64_t start = std::clamp<int64_t>(in.Offset, 0, n);
    int64_t end = std::min(start + size, n);
    for (int64_t i = start; i < end && i < static_cast<int64_t>(q.Entries.size()); ++i) {
      auto& e = q.Entries[static_cast<size_t>(i)];
      out.Values.push_back(ReadValue{std::move(e.Path), AnyValue{std::move(e.Value)}, std::move(e.Display),
                                     std::move(e.Source)});
    }
    out.Total = n;
    if (end < n) out.NextOffset = end;
  }
  return out;
}

base::Result<Explanation> explain(const Service& svc, const ExplainIn& in) {
  Model m = svc.Model();
  auto from = m.Resolve(in.From);
  if (!from) return std::unexpected(from.error());
  std::string main;
  if (!in.To.empty()) {
    auto to = m.Resolve(in.To);
    if (!to) return std::unexpected(to.error());
    if ((*to)->Kind != "main") {
      return std::unexpected(base::Errorf("{} is a {}; to must be a main", (*to)->Label, KindName((*to)->Kind)));
    }
    main = (*to)->Path;
  }
  Explanation e = m.Explain(**from, main);
  if (!e.Paths) e.Paths.emplace();
  return e;
}

base::Result<Chain> signalChain(const Service& svc, const ChainIn& in) {
  Model m = svc.Model();
  auto s = m.ParseStripRef(in.To.empty() ? in.From : in.To);
  if (!s) return std::unexpected(s.error());
  return in.To.empty() ? m.ChainFrom(**s) : m.ChainTo(**s);
}

HistoryOut history(const Service& svc, const HistoryIn& in) {
  HistoryOut out;
  if (!svc.Journal) return out;
  for (auto& e : svc.Journal->Entries(in.Limit <= 0 ? 20 : static_cast<int>(std::min<int64_t>(in.Limit, INT_MAX)))) {
    std::string kind = svc.Journal->Kind(e);
    out.Entries.push_back(HistoryEntry{std::move(e), std::move(kind)});
  }
  if (auto e = svc.Journal->NextUndo()) out.NextUndo = e->ID;
  if (auto e = svc.Journal->NextRedo()) out.NextRedo = e->ID;
  return out;
}

}  // namespace

std::unique_ptr<mcp::Server> NewServer(std::shared_ptr<const Service> svc) {
  auto srv = std::make_unique<mcp::Server>(mcp::Identity{"tovanel", "Tovanel", std::string(build::kVersion)},
                                           std::string(kInstructions));
  mcp::Server& s = *srv;

  add<FindIn, FindOut>(s, {"find", "Find by name", std::string(kFindText), kReads},
                       [svc](const mcp::Call&, const FindIn& in) -> base::Result<FindOut> {
                         return FindOut{svc->Model().Find(in.Query)};
                       });
  add<GetIn, GetOut>(s,
                     {"get", "Read values",
                      "Read parameter values: exact paths, or everything under a prefix (paged: total and next_offset "
                      "say when there's more), from the proxy's state cache or live from the console.",
                      kReads},
                     [svc](const mcp::Call& call, const GetIn& in) { return get(*svc, call, in); });
  add<NoInput, Description>(
      s,
      {"describe_console", "Describe the console",
       "Summarize the console: inputs in use (with their sources, preamp gain and where they go), buses, mains, "
       "matrices and DCAs, plus a count of lint findings.",
       kReads},
      [svc](const mcp::Call&, const NoInput&) -> base::Result<Description> { return svc->Model().Describe(); });
  add<NoInput, LintOut>(
      s,
      {"lint", "Check the console",
       "Check routing and gain structure for mistakes: double paths to a main, bypassed group buses, strips without a "
       "source, buses that go nowhere, stems missing from a main, faders above unity, a main far below unity, heavy "
       "compressors, names inherited from inputs.",
       kReads},
      [svc](const mcp::Call&, const NoInput&) -> base::Result<LintOut> { return LintOut{svc->Model().Lint()}; });
  add<ExplainIn, Explanation>(
      s,
      {"explain", "Explain a signal path",
       "Trace every route from a source to the mains with the gain of each stage (faders, sends, bus faders, DCAs, "
       "main), mutes on the way, and the combined level. Paths through fully wet reverbs are listed separately.",
       kReads},
      [svc](const mcp::Call&, const ExplainIn& in) { return explain(*svc, in); });
  add<ChainIn, Chain>(
      s,
      {"signal_chain", "Signal chain",
       "Every stage a signal passes through, end to end and in the console's processing order: source and gain, "
       "filter, gate, EQ, dynamics, inserts with their effect, fader, pan and send taps, on the channel and on every "
       "bus, main and monitor mix it reaches. Warns about stacked compressors, opposing EQ moves, sends that go "
       "nowhere, pre/post-fader surprises, and muted or DCA-pulled stages. With to, lists everything feeding a "
       "destination with each input's level there.",
       kReads},
      [svc](const mcp::Call&, const ChainIn& in) { return signalChain(*svc, in); });
  add<HistoryIn, HistoryOut>(
      s,
      {"history", "Change history",
       "The change journal, newest first: each change's reason and parameters with their values before and after, "
       "and which entry undo and redo would reverse next.",
       kReads},
      [svc](const mcp::Call&, const HistoryIn& in) -> base::Result<HistoryOut> { return history(*svc, in); });
  add<SetIn, EntryOut>(s,
                    {"set", "Change parameters",
                     "Change parameters as one journal entry. Their live values are saved first, the change is "
                     "checked against the assistant's role, sent, and read back. Undo with undo.",
                     kChanges},
                    [svc](const mcp::Call& call, const SetIn& in) {
                      std::vector<SetRequest> list;
                      list.reserve(in.Changes.size());
                      for (const auto& c : in.Changes) list.push_back(SetRequest{c.Path, c.Value.V});
                      return entryOr(svc->Set(contextOf(call), in.Reason, list));
                    });
  add<UndoIn, EntryOut>(s,
                     {"undo", "Undo",
                      "Put back the values from before the newest change (or entry id). Call again to step further "
                      "back. Refuses, unless forced, when a value has changed since.",
                      kChanges},
                     [svc](const mcp::Call& call, const UndoIn& in) {
                       return entryOr(svc->Undo(contextOf(call), in.ID, in.Force));
                     });
  add<RedoIn, EntryOut>(s,
                     {"redo", "Redo",
                      "Reapply the newest undone change (available until something new is changed).", kChanges},
                     [svc](const mcp::Call& call, const RedoIn& in) {
                       return entryOr(svc->Redo(contextOf(call), in.Force));
                     });
  return srv;
}

httpd::Handler Handler(std::shared_ptr<const Service> svc, const std::vector<Registrar>& registrars) {
  auto srv = NewServer(std::move(svc));
  for (const auto& r : registrars) {
    if (r) r(*srv);
  }
  return srv->Handler();
}

}  // namespace tovanel::assistant
