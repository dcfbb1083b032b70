// The patch bay's records and recorders: what a source or a console strip
// puts on an input socket, what an output socket carries and where it goes,
// and each AES50 port with its boxes, loose inputs, personal-monitor feed
// and output checks.

#include "internal/stage/patch/patchbay.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/fromconsole.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/channelcheck.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

// Turns the routing held in console values and strips into the records of one PatchBay, whose
// Inputs and Outputs maps are keyed by socket name. recordInput writes the input side and
// recordOutput the output side, and both leave the maps untouched when there is nothing usable to
// record. annotateChain then works through one AES50 chain, reading the inputs already recorded
// and recording that port's outputs itself, so inputs have to be in the bay before it runs.
// consoleInputs offers console strips one at a time to a callback, and mismatchBesidesKept answers
// whether the boxes still differ once the kept ones are set aside.
void to_json(base::Json& j, const PatchIO& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const AES50Port& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PatchBay& v) { base::ToJSON(j, v); }

namespace {

// A socket text of upper-case letters, a point and a number or range; the
// patch bay takes no other form (no "$", no lower case).
struct PlainSocket {
  std::string Group{};
  // First and Last both stay 0 for a range with nothing in it, which numbersOf turns into an empty
  // list.
  int64_t First = 0;
  int64_t Last = 0;
};

// Checks the letters before the point itself, then leaves the numbers to sockets(). Text with no
// point, or with nothing before it, gives nullopt.
std::optional<PlainSocket> plainSocket(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  for (char c : text.substr(0, dot)) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  SocketRef ref = sockets(text);
  if (ref.Group.empty()) return std::nullopt;
  PlainSocket out{.Group = ref.Group};
  if (ref.Numbers.empty()) {
    // A range whose last number is below its first: a match with nothing in it.
    return out;
  }
  // Only the two ends are kept; numbersOf fills in the numbers between them again.
  out.First = ref.Numbers.front();
  out.Last = ref.Numbers.back();
  return out;
}

std::vector<int64_t> numbersOf(const std::optional<PlainSocket>& p) {
  std::vector<int64_t> out;
  if (!p) return out;
  // The n > 0 test matters for the empty range: with First and Last both 0 the loop would
  // otherwise yield socket 0.
  for (int64_t n = p->First; n <= p->Last && n > 0; ++n) out.push_back(n);
  return out;
}

// Builds the description shown for an input: "stage-left" on channel 3 with phantom becomes "stage
// left → channel 3, 48V".
std::string detailWords(std::string_view detail, int64_t channel, bool phantom) {
  std::string d(detail);
  std::replace(d.begin(), d.end(), '-', ' ');
  d = std::string(base::TrimSpace(d));
  if (channel > 0) d += " → channel " + std::to_string(channel);
  if (phantom) d += ", 48V";
  // With no detail the text begins with the arrow, so it is cut off and "channel 3" remains. The
  // trim has to come earlier, or the leading space this test looks for would be gone.
  if (d.starts_with(" → ")) d.erase(0, std::string_view(" → ").size());
  return d;
}

// A range is labelled as a stereo pair: "KEYS" on sockets 5 to 6 gives "KEYS L" on 5 and "KEYS R"
// on 6. A single socket keeps the label as it is.
std::string sideLabel(std::string label, int64_t n, const PlainSocket& p) {
  if (p.First < p.Last) label += n == p.First ? " L" : " R";
  return label;
}

}  // namespace

// The socket argument is the number counted from the start of the box or feed, while port is the
// full socket name on the console side.
WireSocket wireSocket(int64_t socket, std::string_view port, const PatchIO& io) {
  return WireSocket{.Socket = socket,
                    .Port = std::string(port),
                    .Label = io.Label,
                    .Input = io.Input,
                    .Who = io.Who,
                    .Color = io.Color,
                    .Channel = io.Channel,
                    .Phantom = io.Phantom,
                    .Detail = io.Detail,
                    .Wireless = io.Wireless};
}

// A socket text that plainSocket refuses records nothing. A later call for the same socket
// replaces the earlier record.
void recordInput(PatchBay& bay, std::string_view who, std::string_view color, band::ConsoleColor wing,
                 std::string_view name, int64_t channel, std::string_view detail, std::string_view socket,
                 bool phantom, bool wireless) {
  auto p = plainSocket(socket);
  if (!p) return;
  const std::string label(base::TrimSpace(tapeLabel(name)));
  const std::string words = detailWords(detail, channel, phantom);
  for (int64_t n : numbersOf(p)) {
    // Both sides of a pair share the full name in Input; only Label carries L or R. annotateChain
    // relies on this to list a pair once.
    bay.Inputs[socketName(p->Group, n)] = PatchIO{.Label = sideLabel(label, n, *p),
                                                  .Who = std::string(who),
                                                  .Color = std::string(color),
                                                  .Wing = wing.Hex(),
                                                  .Lit = wing.Lit,
                                                  .Detail = words,
                                                  .Channel = channel,
                                                  .Phantom = phantom,
                                                  .Input = std::string(name),
                                                  .Wireless = wireless};
  }
}

// Reads the source of one output from the console values, for example "/io/out/A/3/grp" and
// "/io/out/A/3/in". An output with no source, or with OFF, gets no entry, so counting entries
// counts routed outputs.
void recordOutput(PatchBay& bay, const PatchContext& ctx, std::string_view grp, int64_t n) {
  if (!ctx.values) return;
  const std::string at = "/io/out/" + std::string(grp) + "/" + std::to_string(n);
  const std::string src = ctx.values->Str(at + "/grp");
  if (src.empty() || src == "OFF") return;
  // The number stays 0 when the value doesn't parse, and 0 matches neither side of main 1 below.
  int64_t num = 0;
  if (auto v = base::ParseInt(ctx.values->Str(at + "/in")); v) num = *v;
  auto [words, side] = ctx.carries ? ctx.carries(src, num) : std::pair<std::string, std::string>{};
  PatchIO io{.Label = base::ToUpperUnicode(words), .Detail = words};
  if (!side.empty()) io.Detail += " (" + side + ")";
  const std::string name = socketName(grp, n);
  if (auto it = ctx.goesTo.find(name); it != ctx.goesTo.end() && !it->second.empty()) {
    io.GoesTo = it->second;
    io.Detail += " → " + io.GoesTo;
  }
  if (src == "MON") {
    io.Dest = "Headphone feed";
    if (ctx.tech) {
      io.Who = *ctx.tech;
      io.Dest = possessive(*ctx.tech) + " headphones";
    }
  } else if (src == "MTX") {
    // Matrix sources are numbered by side, two to a mix: 5 gives (5 + 1) / 2 = 3 and 6 gives 7 / 2
    // = 3, so both belong to "/mtx/3".
    const std::string mix = "/mtx/" + std::to_string((num + 1) / 2);
    if (auto it = ctx.monitorOwner.find(mix); it != ctx.monitorOwner.end()) {
      io.Who = it->second;
      if (auto c = ctx.colors.find(it->second); c != ctx.colors.end()) io.Color = c->second;
      std::string kind;
      if (auto k = ctx.monitorKind.find(it->second); k != ctx.monitorKind.end()) kind = k->second;
      io.Dest = possessive(it->second) + " " + (kind.empty() ? "mix" : kind);
    }
  } else if (src == "MAIN" && (num + 1) / 2 == 1) {
    // Only sources 1 and 2 get here, the odd one being left. Other mains keep the label made from
    // the source's words.
    io.Dest = num % 2 == 1 ? "Main left" : "Main right";
  }
  // A stated destination overrides the one worked out from the source, so this has to follow the
  // branches above and precede the label.
  if (!io.GoesTo.empty()) io.Dest = io.GoesTo;
  io.Raw = InputGroups().contains(src);
  // The destination replaces the source as the label when one is known; Detail still tells what
  // the output carries.
  if (!io.Dest.empty()) io.Label = base::ToUpperUnicode(io.Dest);
  bay.Outputs[name] = std::move(io);
}

namespace {

// The map is sorted, so names with the same prefix lie together and the walk can stop at the first
// other name. The point in the prefix keeps port "A" from counting a group such as "AUX".
int64_t countOn(const std::map<std::string, PatchIO>& m, std::string_view port) {
  const std::string prefix = std::string(port) + ".";
  int64_t n = 0;
  for (auto it = m.lower_bound(prefix); it != m.end() && it->first.starts_with(prefix); ++it) ++n;
  return n;
}

}  // namespace

// Fills in the chain in place and adds one port record and its warnings to the bay, so a second
// call for the same chain would add them twice. Entries in kept have the form port, slash, box
// label, as keyOf builds them.
void annotateChain(PatchBay& bay, const PatchContext& ctx, AES50Chain& chain, const std::set<std::string>& kept) {
  AES50Port port{.Port = chain.Port, .Device = chain.Device, .Status = chain.Status, .Errors = chain.Link.Errors};
  // Outputs have to be recorded before the counts and the box sockets below, which read them from
  // the bay. A port with neither device nor boxes has none recorded here.
  if (!chain.Device.empty() || !chain.Boxes.empty()) {
    for (int64_t n = 1; n <= 48; ++n) recordOutput(bay, ctx, chain.Port, n);
  }
  port.InUsed = countOn(bay.Inputs, chain.Port);
  port.OutUsed = countOn(bay.Outputs, chain.Port);
  // Without boxes the port counts as 48 each way. With boxes it starts at 0 and the loop below
  // adds what each box that isn't missing covers.
  port.InCap = chain.Boxes.empty() ? 48 : 0;
  port.OutCap = chain.Boxes.empty() ? 48 : 0;
  if (!chain.Boxes.empty() && chain.Boxes.front().From != "console") {
    const ChainBox& b = chain.Boxes.front();
    port.Planned = band::StageBox{.Name = b.Label,
                                  .Port = b.Port,
                                  .Chain = b.Chain,
                                  .Model = b.Model,
                                  .First = b.First,
                                  .Last = b.Last,
                                  .Where = b.Where,
                                  .CableM = b.CableM};
  }

  auto keyOf = [&](const ChainBox& b) { return chain.Port + "/" + b.Label; };
  std::vector<std::string> keptWords;
  bool others = false;
  for (const ChainBox& b : chain.Boxes) {
    if (kept.contains(keyOf(b))) {
      keptWords.push_back(b.Label + " (" + b.Model + ")");
    } else if (b.State == "missing" || b.State == "extra") {
      others = true;
    }
  }
  // The kept wording applies only when kept boxes are the whole difference. One other missing or
  // extra box leaves the console's notes standing.
  if (!keptWords.empty() && !others) {
    std::erase_if(chain.Notes, [](const std::string& n) { return consoleSeesNote(n); });
    chain.Info.push_back(listWords(keptWords) + (keptWords.size() == 1 ? " is" : " are") +
                         " kept in your plan and not connected: plug it in and Tovanel offers to put its routing "
                         "back.");
  }

  for (ChainBox& b : chain.Boxes) {
    if (kept.contains(keyOf(b))) {
      b.Words = "Not connected: kept in your plan. Plug it in and Tovanel offers to put its routing back.";
    }
    // A missing box adds no capacity and gets no sockets, even when it is kept.
    if (b.State == "missing") continue;
    port.InCap += b.Last - b.First + 1;
    port.OutCap += b.OutLast - b.OutFirst + 1;
    for (int64_t n = b.First; n <= b.Last; ++n) {
      const std::string name = socketName(chain.Port, n);
      if (auto it = bay.Inputs.find(name); it != bay.Inputs.end()) {
        // Console numbers become box numbers: on a box whose First is 17, input 20 is socket 4.
        b.Inputs.push_back(wireSocket(n - b.First + 1, name, it->second));
      }
    }
    for (int64_t n = b.OutFirst; n <= b.OutLast; ++n) {
      const std::string name = socketName(chain.Port, n);
      if (auto it = bay.Outputs.find(name); it != bay.Outputs.end()) {
        b.Outputs.push_back(wireSocket(n - b.OutFirst + 1, name, it->second));
      }
    }
  }

  // Loose inputs: sockets of this port that no box there (seen, or kept)
  // carries.
  std::vector<std::string> loose;
  for (const auto& [name, io] : bay.Inputs) {
    SocketRef ref = sockets(name);
    if (ref.Group != chain.Port || ref.Numbers.empty()) continue;
    const int64_t n = ref.Numbers.front();
    bool carried = false;
    for (const ChainBox& b : chain.Boxes) {
      // A kept box still claims its range while unplugged, so its inputs aren't reported as loose.
      if ((b.State != "missing" || kept.contains(keyOf(b))) && b.First <= n && n <= b.Last) carried = true;
    }
    if (!carried) loose.push_back(name);
  }
  // The map orders names as text, with A.10 before A.2, so the list is sorted again with portLess.
  std::sort(loose.begin(), loose.end(), [](const std::string& a, const std::string& b) { return portLess(a, b); });
  chain.Loose = loose;
  if (!loose.empty()) {
    std::vector<std::string> names;
    for (const std::string& s : loose) {
      const std::string& in = bay.Inputs.at(s).Input;
      if (std::find(names.begin(), names.end(), in) == names.end()) names.push_back(in);
    }
    const std::string list = listWords(names);
    const std::string& p = chain.Port;
    if (bay.NoBand && !chain.Boxes.empty()) {
      chain.Notes.push_back("The console patches " + list + " to AES50 " + p + " inputs no box carries.");
    } else if (bay.NoBand) {
      chain.Notes.push_back("Nothing is connected to AES50 " + p + ", but the console patches " + list +
                            " to its inputs: plug in the stage box when it's there.");
    } else if (chain.Boxes.empty()) {
      chain.Notes.push_back("The band file puts " + std::to_string(loose.size()) + " input" +
                            (loose.size() == 1 ? "" : "s") + " on AES50 " + p + " (" + list + "), but nothing's on AES50 " +
                            p + ": plug in the stage box, or assign the inputs again.");
    } else {
      chain.Notes.push_back("The band file puts " + list + " on AES50 " + p +
                            " channels no box carries: assign the inputs again, or add the box.");
    }
  }

  for (const ChainBox& b : chain.Boxes) {
    if (!b.Ultranet || b.State == "missing") continue;
    if (!chain.Monitor) {
      // The first Ultranet box creates the feed from outputs 33 to 48, renumbered 1 to 16; further
      // boxes only add their label to it.
      PersonalMonitor m{.First = 33, .Last = 48};
      for (int64_t n = 33; n <= 48; ++n) {
        const std::string name = socketName(chain.Port, n);
        if (auto it = bay.Outputs.find(name); it != bay.Outputs.end()) {
          m.Channels.push_back(wireSocket(n - 33 + 1, name, it->second));
        }
      }
      chain.Monitor = std::move(m);
    }
    chain.Monitor->Boxes.push_back(b.Label);
  }

  for (size_t later = 0; later < chain.Boxes.size(); ++later) {
    const ChainBox& l = chain.Boxes[later];
    if (l.State == "missing") continue;
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const ChainBox& e = chain.Boxes[earlier];
      if (e.State == "missing") continue;
      // Two inclusive ranges overlap when each starts no later than the other ends: 1–8 and 5–12
      // share 5–8. The inner loop stops before later, so each pair is reported once.
      if (e.OutFirst <= l.OutLast && l.OutFirst <= e.OutLast) {
        chain.Info.push_back(e.Label + " and " + l.Label + " both send outputs " +
                             std::to_string(std::max(e.OutFirst, l.OutFirst)) + "–" +
                             std::to_string(std::min(e.OutLast, l.OutLast)) + ".");
      }
    }
  }

  for (const ChainBox& b : chain.Boxes) {
    if (static_cast<int64_t>(b.Outputs.size()) > b.Outs) {
      chain.Notes.push_back(b.Label + ": " + std::to_string(b.Outputs.size()) + " outputs are routed to it, and " +
                            an(b.Model) + " has " + std::to_string(b.Outs) + ".");
    }
  }

  // Copied last, after notes have been both removed and added above. Info lines stay with the
  // chain and don't become warnings.
  for (const std::string& n : chain.Notes) bay.Warnings.push_back(n);
  bay.AES50.push_back(std::move(port));
}

// Follows the model's strip order, and the first strip to claim a socket wins. m.Values must be
// set, since the strip's colour is read through it.
void consoleInputs(const assistant::Model& m, const std::function<void(const ConsoleInput&)>& receive) {
  std::set<std::string> handed;
  for (const std::string& path : m.Order) {
    const assistant::Strip* s = m.StripAt(path);
    if (!s || (s->Kind != "ch" && s->Kind != "aux")) continue;
    if (s->Source.empty() || s->Source.starts_with("OFF")) continue;
    const std::string_view group = std::string_view(s->Source).substr(0, s->Source.find('.'));
    if (group == "USR" || group == "OSC") continue;
    // A strip with a source but no name, no source name, no mains and no sends is passed over as
    // unused.
    if (s->Name.empty() && s->SourceName.empty() && s->Mains.empty() && s->Sends.empty()) continue;
    const band::Source src = band::SourceFromStrip(m, *s);
    SocketRef ref = sockets(src.Port);
    if (ref.Group.empty() || ref.Numbers.empty()) continue;
    if (handed.contains(socketName(ref.Group, ref.Numbers.front()))) continue;
    // Every number of an accepted strip is claimed, so after a strip on 5 and 6 a later one
    // starting at 6 is skipped.
    for (int64_t n : ref.Numbers) handed.insert(socketName(ref.Group, n));
    const StripColorOf col = StripColor(*m.Values, path);
    ConsoleInput in{.Color = band::ConsoleColor{.Color = col.Index, .Lit = col.Lit},
                    .Name = std::string(base::TrimSpace(s->Label)),
                    .Channel = s->Kind == "ch" ? s->Num : 0,
                    .Detail = s->Kind == "aux" ? "aux " + std::to_string(s->Num) : "",
                    .Socket = src.Port,
                    .Phantom = src.Phantom};
    receive(in);
  }
}

// Returns the mismatch unchanged as soon as one missing or extra box isn't in kept, and nullopt
// when there is none such. With kept empty the boxes aren't looked at.
std::optional<BoxMismatch> mismatchBesidesKept(const std::vector<AES50Chain>& chains, std::string_view from,
                                               const std::set<std::string>& kept) {
  auto m = boxMismatch(chains, from);
  if (!m || kept.empty()) return m;
  for (const AES50Chain& c : chains) {
    for (const ChainBox& b : c.Boxes) {
      if ((b.State == "missing" || b.State == "extra") && !kept.contains(c.Port + "/" + b.Label)) return m;
    }
  }
  return std::nullopt;
}

}  // namespace tovanel::stage::patch
