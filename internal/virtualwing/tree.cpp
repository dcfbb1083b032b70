/*
 * Builds the settings tree of a virtual console and converts between Devices and the status leaves
 * that report plugged-in stage boxes. Blank and FromBackup share one path: take the simulator's
 * built-in snapshot, give it a new identity, write the devices straight into its leaves, then move
 * it into a simulator. Further changes go through that simulator, and the result is a fresh
 * snapshot taken from it. DevicesOf reads back what SetDevices wrote, so the two must agree on
 * leaf paths and on "-" as the sign for nothing there.
 */
#include "internal/virtualwing/tree.h"

#include <algorithm>
#include <map>
#include <optional>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/console/backup.h"
#include "internal/wingsim/sim.h"

namespace tovanel::virtualwing {

// These four sit in the types' own namespace so that the JSON library finds them by
// argument-dependent lookup, for example in get<Devices>().
void to_json(base::Json& j, const Chain& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Chain& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Devices& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Devices& v) { base::FromJSON(j, v); }

namespace {

constexpr const char* kPorts[] = {"A", "B", "C"};
constexpr int kChannels = 40;
constexpr int kMaxChainInputs = 48;

// Gives a leaf's first argument as trimmed text. A missing leaf, a leaf without arguments and a
// lone "-" all come back as "", so callers need one emptiness test only.
std::string LeafStr(const wingsim::Snapshot& snap, const std::string& path) {
  auto it = snap.Leaves.find(path);
  if (it == snap.Leaves.end() || it->second.Args.empty()) return "";
  const wingsim::Arg& a = it->second.Args.front();
  std::string t;
  if (const auto* s = std::get_if<std::string>(&a)) {
    t = *s;
  } else if (const auto* i = std::get_if<int64_t>(&a)) {
    t = base::FormatInt(*i);
  } else {
    // Whatever is neither a string nor an int64_t has to be a double here; std::get throws for
    // another alternative.
    t = base::FormatFloat(std::get<double>(a), 'f');
  }
  t = std::string(base::TrimSpace(t));
  return t == "-" ? "" : t;
}

// Parses the leaf's text form, which is why it can read what Count writes: the first argument
// there is the number as a string. Text that is no integer counts as 0.
int64_t LeafInt(const wingsim::Snapshot& snap, const std::string& path) {
  auto v = base::ParseInt(LeafStr(snap, path));
  return v ? *v : 0;
}

// Replaces a leaf the tree has; a path it lacks is not added.
void Put(wingsim::Snapshot& snap, const std::string& path, wingsim::Reply r) {
  auto it = snap.Leaves.find(path);
  if (it != snap.Leaves.end()) it->second = std::move(r);
}

wingsim::Reply Text(std::string s) { return wingsim::Reply{"s", {std::move(s)}}; }

// Carries the number three ways: as text, as a position from 0 to 1 on a scale of 32, and as an
// integer. 8 gives "8", 0.25, 8; 48 gives "48", 1.0, 48, since only the position is clamped.
wingsim::Reply Count(int64_t n) {
  double pos = std::clamp(static_cast<double>(n) / 32.0, 0.0, 1.0);
  return wingsim::Reply{"sfi", {base::FormatInt(n), pos, n}};
}

std::vector<std::string> Trimmed(const std::vector<std::string>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) {
    std::string t(base::TrimSpace(b));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The identity of a built tree: the model's name, its id, "VIRTUAL" and the
// built-in tree's firmware.
std::string BuiltIdentity(const wingsim::Snapshot& builtin, std::string_view model) {
  std::vector<std::string> f;
  size_t start = 0;
  const std::string& id = builtin.Identity;
  // Splits on commas and keeps empty fields, so that later fields hold their index.
  while (true) {
    size_t c = id.find(',', start);
    f.push_back(id.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  // The sixth field is the firmware, the same place it takes in the string built below. A shorter
  // identity or a blank field falls back to the fixed text.
  std::string firmware = f.size() >= 6 ? f[5] : "";
  if (base::TrimSpace(firmware).empty()) firmware = "3.1-0";
  return fmt::format("WING,127.0.0.1,{},{},VIRTUAL,{}", ModelName(model), model, firmware);
}

// The neutral value of a leaf of a blank console, by its path.
std::optional<osc::Value> BlankValue(const std::string& path) {
  // These are plain prefixes, not whole segments. "/$" covers "/$stat/...", which keeps the device
  // leaves from SetDevices out of the blanking pass in Blank.
  for (std::string_view p : {"/$", "/cfg", "/cards", "/play", "/rec"}) {
    if (base::HasPrefix(path, p)) return std::nullopt;
  }
  if (path.find("/$") != std::string::npos) return std::nullopt;
  std::vector<std::string_view> seg;
  // Needs a path of at least one character, the leading slash. "/ch/1/fdr" splits into ch, 1 and
  // fdr, as views into path.
  std::string_view rest = std::string_view(path).substr(1);
  while (!rest.empty()) {
    size_t s = rest.find('/');
    seg.push_back(rest.substr(0, s));
    if (s == std::string_view::npos) break;
    rest = rest.substr(s + 1);
  }
  if (seg.size() < 2) return std::nullopt;
  static const std::vector<std::string_view> kFirst = {"ch", "fx", "io", "aux", "bus", "dca", "mtx", "main", "mgrp"};
  if (std::find(kFirst.begin(), kFirst.end(), seg[0]) == kFirst.end()) return std::nullopt;
  std::string_view leaf = seg.back(), parent = seg[seg.size() - 2];
  const bool send = path.find("/send/") != std::string::npos;
  if (leaf == "name") return osc::Value(std::string());
  if (leaf == "fdr") return osc::Value(-144.0);
  if (leaf == "mute") return osc::Value(int32_t{0});
  if (leaf == "pan") return osc::Value(0.0);
  if (leaf == "icon") return osc::Value(int32_t{0});
  // Only levels and switches below a "/send/" segment are reset here; an "lvl" elsewhere stays as
  // built.
  if (leaf == "lvl" && send) return osc::Value(-144.0);
  if (leaf == "on" && send) return osc::Value(int32_t{0});
  if (leaf == "on" &&
      (parent == "gate" || parent == "dyn" || parent == "preins" || parent == "postins" || parent == "peq")) {
    return osc::Value(int32_t{0});
  }
  // Matches short leaf names ending in g directly under eq, such as "1g"; names over three
  // characters are left alone.
  if (parent == "eq" && !leaf.empty() && leaf.back() == 'g' && leaf.size() <= 3) return osc::Value(0.0);
  // Unlike the processors above, an eq is left switched on; with its gains at 0.
  if (leaf == "on" && parent == "eq") return osc::Value(int32_t{1});
  if (leaf == "g" && seg[0] == "io" && path.find("/in/") != std::string::npos) return osc::Value(0.0);
  return std::nullopt;
}

}  // namespace

std::string ModelName(std::string_view id) {
  if (id.empty()) return "WING";
  for (const Model& m : kModels) {
    if (m.ID == id) return std::string(m.Name);
  }
  return std::string(id);
}

// Searches the trimmed, upper-cased name for known model parts, so suffixes don't matter:
// "DN4816-O" contains "DN4816" and gives 0. A name that matches nothing, such as "XR18", counts as
// 16.
int BoxInputs(std::string_view model) {
  std::string m = base::ToUpper(base::TrimSpace(model));
  auto has = [&](std::initializer_list<std::string_view> any) {
    return std::any_of(any.begin(), any.end(), [&](std::string_view s) { return m.find(s) != std::string::npos; });
  };
  if (has({"DL32", "S32", "SD32"})) return 32;
  if (has({"SD8", "S8", "DL151"})) return 8;
  if (has({"DN4816", "P16"})) return 0;
  return 16;
}

std::string Devices::Words() const {
  std::vector<std::string> parts;
  for (const Chain& c : AES50) parts.push_back("AES50 " + c.Port + ": " + Join(c.Boxes, ", "));
  if (!StageConnect.empty()) parts.push_back("StageConnect: " + StageConnect);
  if (parts.empty()) return "No stage boxes";
  return Join(parts, " \u00b7 ");
}

base::Error SetDevices(wingsim::Snapshot& snap, const Devices& d) {
  // Holds pointers into d.AES50, which stays unchanged for the whole call. Every port is checked
  // in this first loop, so a bad one returns before a leaf is touched.
  std::map<std::string, const Chain*> by_port;
  for (const Chain& c : d.AES50) {
    std::string port = base::ToUpper(base::TrimSpace(c.Port));
    if (port != "A" && port != "B" && port != "C") {
      return base::Errorf("AES50 {}: the ports are A, B and C", base::Quote(c.Port));
    }
    by_port[port] = &c;  // a later chain of the same port counts
  }
  // Walks the three ports rather than the given chains, so a port without boxes is cleared of
  // whatever the tree reported before.
  for (const char* port : kPorts) {
    const std::string base_path = std::string("/$stat/") + port;
    auto it = by_port.find(port);
    std::vector<std::string> boxes = it == by_port.end() ? std::vector<std::string>{} : Trimmed(it->second->Boxes);
    // A non-empty list also proves that the iterator points at an entry, which the status read
    // below relies on.
    if (!boxes.empty()) {
      std::string status = it->second->Status;
      if (status.empty() || status == "-") status = "OK";
      Put(snap, base_path + "/dev", Text(Join(boxes, ",")));
      Put(snap, base_path + "/stat", Text(status));
    } else {
      Put(snap, base_path + "/dev", Text(""));
      Put(snap, base_path + "/stat", Text("-"));
    }
  }
  // Without StageConnect devices the two count leaves keep their old values; DevicesOf reads them
  // only when the device text is non-empty.
  if (d.StageConnect.empty()) {
    Put(snap, "/$stat/sc_devices", Text(""));
    Put(snap, "/$stat/sc_stat", Text("-"));
  } else {
    Put(snap, "/$stat/sc_devices", Text(d.StageConnect));
    Put(snap, "/$stat/sc_stat", Text("OK"));
    // 0 channels down stands for unset and is written as 32, so it reads back as 32. Channels up
    // are written as given.
    Put(snap, "/$stat/sc_dncnt", Count(d.SCDown == 0 ? 32 : d.SCDown));
    Put(snap, "/$stat/sc_upcnt", Count(d.SCUp));
  }
  return {};
}

Devices DevicesOf(const wingsim::Snapshot& snap) {
  Devices d;
  for (const char* port : kPorts) {
    const std::string base_path = std::string("/$stat/") + port;
    std::string dev = LeafStr(snap, base_path + "/dev");
    // A port without boxes yields no chain, so the result lists only occupied ports, in the order
    // A, B, C.
    if (dev.empty()) continue;
    Chain c;
    c.Port = port;
    c.Status = LeafStr(snap, base_path + "/stat");
    size_t start = 0;
    while (true) {
      size_t comma = dev.find(',', start);
      std::string part(
          base::TrimSpace(dev.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!part.empty()) c.Boxes.push_back(std::move(part));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    d.AES50.push_back(std::move(c));
  }
  d.StageConnect = LeafStr(snap, "/$stat/sc_devices");
  if (!d.StageConnect.empty()) {
    d.SCDown = LeafInt(snap, "/$stat/sc_dncnt");
    d.SCUp = LeafInt(snap, "/$stat/sc_upcnt");
  }
  d.Card = LeafStr(snap, "/cards/$type");
  return d;
}

base::Result<wingsim::Snapshot> Blank(std::string_view model, const Devices& d) {
  // The id must match exactly, including case; an empty id is let through.
  if (!model.empty() &&
      std::none_of(std::begin(kModels), std::end(kModels), [&](const Model& m) { return m.ID == model; })) {
    return std::unexpected(
        base::Errorf("a virtual WING is a WING, a WING Compact or a WING Rack, not {}", base::Quote(model)));
  }
  auto snap = wingsim::Builtin();
  if (!snap) return snap;
  snap->Identity = BuiltIdentity(*snap, model);
  const std::string source = "Tovanel's blank " + ModelName(model);
  snap->Source = source;
  if (base::Error err = SetDevices(*snap, d)) return std::unexpected(err);

  // The paths are copied because the snapshot is moved into the simulator before the loop that
  // needs them. The identity is copied for the same reason.
  std::vector<std::string> paths;
  paths.reserve(snap->Leaves.size());
  for (const auto& [path, _] : snap->Leaves) paths.push_back(path);
  const std::string identity = snap->Identity;
  auto sim = wingsim::New(std::move(*snap));
  sim->Identity = identity;
  for (const std::string& path : paths) {
    if (auto v = BlankValue(path)) (void)sim->Set(path, *v);  // a refused leaf keeps its value
  }

  struct Src {
    std::string Group;
    int64_t Input;
  };
  // One flat list in patch order: local inputs first, then each chain's inputs numbered from 1
  // within its port.
  std::vector<Src> sources;
  const int local = model == "wing" ? 8 : 24;
  for (int i = 1; i <= local; ++i) sources.push_back({"LCL", i});
  for (const Chain& c : d.AES50) {
    int n = 0;
    for (const std::string& b : c.Boxes) n += BoxInputs(b);
    // Two S32 boxes add up to 64 and are cut to 48 for the port.
    n = std::min(n, kMaxChainInputs);
    std::string port = base::ToUpper(base::TrimSpace(c.Port));
    for (int i = 1; i <= n; ++i) sources.push_back({port, i});
  }
  // Channel ch takes entry ch - 1. A "wing" with one SD16 on A gets LCL 1 to 8 on channels 1 to 8,
  // A 1 to 16 on channels 9 to 24, and OFF from 25 on. Sources beyond channel 40 go unpatched.
  for (int ch = 1; ch <= kChannels; ++ch) {
    const std::string conn = fmt::format("/ch/{}/in/conn/", ch);
    if (static_cast<size_t>(ch) <= sources.size()) {
      const Src& s = sources[ch - 1];
      (void)sim->Set(conn + "grp", s.Group);
      (void)sim->Set(conn + "in", static_cast<int32_t>(s.Input));
    } else {
      (void)sim->Set(conn + "grp", std::string("OFF"));
    }
  }
  wingsim::Snapshot out = sim->Snapshot();
  out.Source = source;
  return out;
}

base::Result<wingsim::Snapshot> FromBackup(const console::Backup* b, std::string_view model, const Devices& d) {
  if (b == nullptr || b->Nodes.empty()) return std::unexpected(base::NewError("the backup has no settings"));
  auto snap = wingsim::Builtin();
  if (!snap) return snap;
  // An empty model becomes "wing-rack". Other ids are not checked against kModels; ModelName
  // passes an unknown one through as its own name.
  const std::string m = model.empty() ? "wing-rack" : std::string(model);
  snap->Identity = BuiltIdentity(*snap, m);
  if (base::Error err = SetDevices(*snap, d)) return std::unexpected(err);
  const std::string identity = snap->Identity;
  auto sim = wingsim::New(std::move(*snap));
  sim->Identity = identity;
  std::vector<console::Dump> dumps = b->Nodes;
  // Sorts a copy, as the backup is const. Being stable, it only moves "/fx/" paths to the front:
  // "/ch/1", "/fx/1", "/ch/2" becomes "/fx/1", "/ch/1", "/ch/2".
  std::stable_sort(dumps.begin(), dumps.end(), [](const console::Dump& x, const console::Dump& y) {
    return base::HasPrefix(x.Path, "/fx/") && !base::HasPrefix(y.Path, "/fx/");
  });
  for (const console::Dump& dump : dumps) {
    if (dump.Bulk.empty() || !base::HasPrefix(dump.Path, "/")) continue;
    (void)sim->WriteNode(dump.Path, dump.Bulk);  // a node the tree lacks is skipped
  }
  wingsim::Snapshot out = sim->Snapshot();
  out.Source = b->Name.empty() ? "From the backup (no name)" : "From the backup \u201c" + b->Name + "\u201d";
  return out;
}

}  // namespace tovanel::virtualwing
