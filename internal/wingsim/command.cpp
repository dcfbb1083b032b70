/*
 * Turns the arguments after "sim" into one of two runs. A first argument of "capture" reads a real
 * console into a snapshot and saves it; otherwise a simulator is built from a snapshot, given its
 * values and devices, opened for clients and kept alive until stop is requested. Set-up comes
 * before the OSC listener opens, so no client meets a half-prepared tree. Failures travel as
 * results, are printed to err and end the run with 1 or 2, except those of the discovery and
 * native listeners, which leave OSC running.
 */
#include "internal/wingsim/command.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/flags.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/net.h"
#include "internal/wingsim/capture.h"
#include "internal/wingsim/loopback.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

const char* const kCaptureUsage =
    "usage: tovanel-engine sim capture -console <ip> [-o file.json.gz] [-hashes [-snapshot existing.json.gz]]  (reads only; "
    "changes nothing)";

// The console's OSC port, which a capture always uses.
constexpr const char* kConsolePort = ":2223";

// Saves beside file under a temporary name and renames it over file, so
// that a snapshot saved over the one it was loaded from (-hashes -snapshot
// x -o x) is never lost half-written.
base::Error saveReplacing(const Snapshot& snap, const std::string& file) {
  const std::filesystem::path target(file);
  // fmt rather than "." + name: GCC 12 warns falsely (-Wrestrict) on a
  // string put behind a literal.
  std::string tmp_name = fmt::format(".{}.tmp", target.filename().string());
  // Save is given only the temporary path, so the .gz ending is kept on it: x.json.gz is written
  // as .x.json.gz.tmp.gz.
  if (base::HasSuffix(file, ".gz")) tmp_name += ".gz";
  // The temporary file lies in the target's own directory, because a rename cannot be relied on to
  // cross file systems.
  const std::filesystem::path tmp = target.parent_path() / tmp_name;
  if (auto err = snap.Save(tmp.string())) {
    // The clean-up has an error code of its own: a failed remove neither throws nor hides the save
    // error that is returned.
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return err;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return base::Errorf("rename {}: {}", file, ec.message());
  }
  return {};
}

int capture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::stop_token stop) {
  base::FlagSet fs("tovanel-engine sim capture");
  fs.Describe(
      "Reads a real WING's whole parameter tree into a snapshot file that tovanel-engine sim -snapshot answers\n"
      "from. It only reads: the console is not changed.");
  std::string console, file = "wing-snapshot.json.gz", root = "/", snapshot_file;
  bool hashes = false;
  fs.Text("console", &console, "the real console's address (OSC on UDP 2223)");
  fs.Text("o", &file, "where to write the snapshot");
  fs.Text("root", &root, "capture only this node (for trying it out)");
  fs.Switch("hashes", &hashes,
            "also record each node's hash for WING Edit's native protocol (asks every node for its binary "
            "definition; slower, still read-only)");
  fs.Text("snapshot", &snapshot_file, "with -hashes: add the hashes to this snapshot instead of capturing everything again");
  const base::FlagSet::Outcome parsed = fs.Parse(args, err, &out);
  if (parsed == base::FlagSet::kHelp) return 0;
  // -snapshot without -hashes is refused, since there would be nothing to add to the loaded file.
  // This check comes before any contact with the console.
  if (parsed != base::FlagSet::kOK || console.empty() || (!snapshot_file.empty() && !hashes)) {
    err << kCaptureUsage << "\n";
    return 2;
  }
  // The port is appended as text, so -console takes a bare host without a port.
  const std::string addr = console + kConsolePort;

  base::Result<Snapshot> snap;
  if (!snapshot_file.empty()) {
    // A loaded snapshot keeps its own Source, and -root plays no part on this branch.
    snap = Load(snapshot_file);
  } else {
    // The carriage return rewrites one progress line in place, and the newline after the call ends
    // it whether the capture succeeded or failed.
    snap = Capture(stop, addr, root, [&](int n) { err << "\r" << n << " paths read" << std::flush; });
    err << "\n";
    if (snap) snap->Source = snap->Identity + ", captured by tovanel-engine sim capture";
  }
  if (!snap) {
    err << "tovanel-engine sim capture: " << snap.error().Message() << "\n";
    return 1;
  }

  if (hashes) {
    const size_t nodes = snap->Nodes.size();
    // The hashes go into the snapshot in memory. An error here returns before saveReplacing, so a
    // file named by -o stays as it was.
    auto r = CaptureHashes(stop, addr, *snap,
                           [&](int i) { err << "\r" << i << " of " << nodes << " nodes described" << std::flush; });
    // The walk reports every hundredth node: its line ends on the whole
    // count, not on the last hundred it passed ("0 of 44").
    if (!r.Err) err << "\r" << nodes << " of " << nodes << " nodes described";
    err << "\n";
    if (r.Err) {
      err << "tovanel-engine sim capture: hashes: " << r.Err.Message() << "\n";
      return 1;
    }
    // Told before the save, so this line can appear on out even when the save then fails with 1.
    out << r.Count << " node hashes recorded" << std::endl;
  }

  if (auto e = saveReplacing(*snap, file)) {
    err << "tovanel-engine sim capture: " << e.Message() << "\n";
    return 1;
  }
  out << file << ": " << snap->Stats() << std::endl;
  return 0;
}

// Splits at every comma, swaps the field at the zero-based index and joins again: "a,b,c,d" with
// index 2 and "X" becomes "a,b,X,d". Empty fields survive the round trip, and the value goes in as
// it is, with no quoting of commas.
std::string replaceField(const std::string& identity, size_t index, const std::string& value) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t comma = identity.find(',', start);
    fields.push_back(identity.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Tested after the push, so the text behind the last comma counts as a field too, even when it
    // is empty.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // "a,b" has two fields, so index 2 finds none and the text comes back unchanged instead of being
  // padded.
  if (fields.size() <= index) return identity;
  fields[index] = value;
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += fields[i];
  }
  return out;
}

// Blocks the calling thread until stop is requested. The condition variable is local, so nobody
// can notify it, and the predicate stays false, so a spurious wake-up goes back to waiting.
void waitForStop(std::stop_token stop) {
  base::Mutex mu;
  base::CondVar cv;
  base::MutexLock lock(mu);
  cv.Wait(lock, std::move(stop), [] { return false; });
}

// A value of the file. A list or an object at an OSC path would be stored as
// "<nil>" in a text leaf, so it is refused with the path; at any other key
// it is nil, which the simulator refuses as no leaf of its own.
base::Result<osc::Value> fromJSON(const std::string& file, const std::string& path, const base::Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  // Whole numbers become doubles as well: 3 is held as 3.0.
  if (j.is_number()) return j.get<double>();
  if ((j.is_array() || j.is_object()) && path.starts_with('/')) {
    return std::unexpected(base::Errorf("{}: {}: want a text, a number, true or false, not {}", file, path,
                                        j.is_array() ? "a list" : "an object"));
  }
  return nullptr;
}

// The first refused value ends the conversion with its error, so a caller gets the whole map or
// none of it.
base::Result<std::map<std::string, osc::Value>> valuesOf(const std::string& file, const base::Json& object) {
  std::map<std::string, osc::Value> out;
  for (const auto& [k, x] : object.items()) {
    auto v = fromJSON(file, k, x);
    if (!v) return std::unexpected(v.error());
    out[k] = std::move(*v);
  }
  return out;
}

}  // namespace

std::string Renamed(const std::string& identity, const std::string& name) { return replaceField(identity, 2, name); }

// Index 3 needs four fields: with three or fewer the identity, and so the reported model, stays as
// it was.
std::string Remodeled(const std::string& identity, const std::string& model) {
  return replaceField(identity, 3, model);
}

base::Result<std::map<std::string, osc::Value>> ReadValues(const std::string& file) {
  auto data = ReadFile(file);
  if (!data) return std::unexpected(data.error());
  auto j = base::ParseJSON(*data);
  if (!j) return std::unexpected(base::Errorf("{}: {}", file, j.error().Message()));
  if (!j->is_object()) return std::unexpected(base::Errorf("{}: want an object of OSC paths and values", file));
  // Only a filled "values" object counts as the wrapper, and the keys beside it are then ignored.
  // With {"values": {}} the whole file is read as a plain map, which gives one entry, "values",
  // holding nil.
  if (auto v = j->find("values"); v != j->end() && v->is_object() && !v->empty()) return valuesOf(file, *v);
  return valuesOf(file, *j);
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::stop_token stop,
               std::shared_ptr<base::Logger> log) {
  // The word is recognised only in first place; behind a flag it is left to the simulator's own
  // flag parser.
  if (!args.empty() && args[0] == "capture") {
    return capture(std::vector<std::string>(args.begin() + 1, args.end()), out, err, stop);
  }

  base::FlagSet fs("tovanel-engine sim");
  fs.Describe(
      "Runs a simulated WING on this computer until Ctrl-C: it answers OSC as a console does and, with\n"
      "-discovery, searches for consoles and WING Edit's native protocol. Give a configuration's console.host its\n"
      "address to try Tovanel without a console. tovanel-engine sim capture -help: a real console's snapshot.");
  std::string snapshot_file, listen = "127.0.0.1:2223", discovery, name, model, values_file, stageconnect;
  std::vector<std::string> aes50;
  fs.Text("snapshot", &snapshot_file, "a snapshot from sim capture (default: the built-in WING Rack)");
  fs.Text("listen", &listen, "where the virtual WING answers OSC (a real one uses UDP 2223)");
  fs.Text("discovery", &discovery,
          "also answer \"WING?\" (UDP) and the native protocol (TCP: meters and WING Edit) here, e.g. "
          "127.0.0.1:2222 (off by default: a running Tovanel uses 2222); port 0 takes a free one for both");
  fs.Text("name", &name, "the console's name (default: the snapshot's)");
  fs.Text("model", &model,
          "the model it reports: wing-rack, wing-compact, or ngc-full for a full-size WING (default: the snapshot's). "
          "The parameters stay the snapshot's");
  fs.Multi("aes50", &aes50,
           "report boxes on an AES50 port, in chain order: B=S16,DL32 or A=SD16/UPD/55/0 "
           "(port=boxes/status/corrected/uncorrected errors; repeat for each port)",
           [](const std::string& v) -> base::Error {
             // Parsed here only to refuse a bad text as a flag error before anything is loaded.
             // The result is dropped, and the stored text is parsed again once the simulator
             // exists.
             auto r = ParseAES50(v);
             return r ? base::Error{} : r.error();
           });
  fs.Text("values", &values_file,
          "a JSON file of paths and values to set over the snapshot: {\"values\": {\"/ch/1/name\": \"Kick\"}} or a "
          "plain map, such as a console read by the engine");
  fs.Text("stageconnect", &stageconnect,
          "report StageConnect devices: DN4816-O or DN4816-O/OK/32/0 (devices/status/channels down/up)");
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);

  base::Result<Snapshot> snap = snapshot_file.empty() ? Builtin() : Load(snapshot_file);
  if (!snap) {
    err << "tovanel-engine sim: " << snap.error().Message() << "\n";
    return 1;
  }
  // Taken now because the next line moves the snapshot into the simulator, while the summary is
  // printed only after the listener is open.
  std::string stats = snap->Stats();
  auto sim = New(std::move(*snap));
  sim->Log = std::move(log);
  // An empty text means the flag was not given. Name and model are separate fields of the
  // identity, so either can change without the other.
  if (!name.empty()) sim->Identity = Renamed(sim->Identity, name);
  if (!model.empty()) sim->Identity = Remodeled(sim->Identity, model);

  if (!values_file.empty()) {
    auto values = ReadValues(values_file);
    if (!values) {
      err << "tovanel-engine sim: " << values.error().Message() << "\n";
      return 2;
    }
    // Refused values do not end the run. Of ten values with seven set, one refused and two
    // read-only, the line says 7 set and 3 skipped.
    auto r = sim->Overlay(*values);
    // The read-only paths a console read carries were given and not set:
    // they count as skipped, or the count says everything was taken.
    out << fmt::format("{} values set from {} ({} skipped)", r.Set, values_file, r.Refused.size() + r.ReadOnly)
        << std::endl;
  }
  if (!stageconnect.empty()) {
    auto r = ParseStageConnect(stageconnect);
    if (!r) {
      err << "tovanel-engine sim: " << r.error().Message() << "\n";
      return 2;
    }
    sim->SetStageConnect(*r);
  }
  // Devices follow the values, so their reports are written over whatever the file set. The first
  // port that is refused ends the run with 2.
  for (const auto& a : aes50) {
    auto r = ParseAES50(a);
    base::Error e = r ? sim->SetAES50(*r) : r.error();
    if (e) {
      err << "tovanel-engine sim: " << e.Message() << "\n";
      return 2;
    }
  }

  auto bound = sim->Listen(stop, listen);
  if (!bound) {
    err << "tovanel-engine sim: " << bound.error().Message() << "\n";
    return 1;
  }
  // Shows the address that Listen returned, not the flag's text, and flushes it so that a program
  // reading the output sees it at once.
  out << fmt::format("virtual WING on {} ({})", *bound, sim->Identity) << "\n" << stats << std::endl;

  // Declared outside the branch to last until the return, and after sim, so that it is destroyed
  // before the simulator its callbacks use.
  NativePair pair;  // open while the simulator runs
  // An empty error stands for "no discovery asked for". A text that does not parse also fails the
  // port test below and goes on to the listeners, which report it.
  auto wanted = discovery.empty() ? base::Result<base::Endpoint>(std::unexpected(base::Error{}))
                                  : base::Endpoint::Parse(discovery);
  // The native listener starts from the flag's address, while the discovery listener takes the
  // address Pair hands to it. If no pair can be made, the message is printed and the simulator
  // runs on without both.
  if (wanted && wanted->Port() == 0) {
    // A port the system chooses: one number for both, as a console has it.
    auto p = NativePair::Pair(
        stop, [&](std::stop_token own) { return sim->ListenNative(std::move(own), discovery); },
        [&](const std::string& addr) { return sim->ListenDiscovery(stop, addr); });
    if (p) {
      out << "answering WING? on " << p->Addr() << std::endl;
      out << "native protocol (meters and WING Edit's control channel) on tcp " << p->Addr() << std::endl;
      pair = std::move(*p);
    } else {
      err << "tovanel-engine sim: discovery: " << p.error().Message() << std::endl;
    }
  } else if (!discovery.empty()) {
    // With a fixed port the two listeners are opened independently: if one fails, the other is
    // still tried.
    if (auto d = sim->ListenDiscovery(stop, discovery); d) {
      out << "answering WING? on " << *d << std::endl;
    } else {
      err << "tovanel-engine sim: discovery: " << d.error().Message() << std::endl;
    }
    if (auto n = sim->ListenNative(stop, discovery); n) {
      out << "native protocol (meters and WING Edit's control channel) on tcp " << *n << std::endl;
    } else {
      err << "tovanel-engine sim: native protocol: " << n.error().Message() << std::endl;
    }
  }

  // Keeps sim and pair in scope while clients are served; returning earlier would destroy them.
  waitForStop(stop);
  return 0;
}

}  // namespace tovanel::wingsim
