// The words of the unplug plans: whose source a socket carried, which strip
// loses its input, which mix an output fed. Read inside a sentence, so most
// start in lower case.

#include <optional>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/unplug/unplug.h"
#include "internal/stage/unplug/unplug_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::unplug {

namespace {

// A type not listed reads as "mix", so the word is never empty.
std::string monitorWord(std::string_view type) {
  if (type == "iem") return "in-ears";
  if (type == "wedge") return "wedge";
  if (type == "headphones") return "headphones";
  return "mix";
}

// The word a label's last part stands for (ANN.IEM: in-ears), or "".
std::string labelSuffixWord(std::string_view lowered) {
  // Compares exact lower-case text, so the caller has to lower the part first.
  if (lowered == "iem" || lowered == "iems") return "in-ears";
  if (lowered == "mon") return "monitor";
  if (lowered == "wedge") return "wedge";
  if (lowered == "hp" || lowered == "phones") return "headphones";
  return "";
}

// The parts of a label that only say which side or width it is.
bool sidePart(std::string_view lowered) {
  for (std::string_view w : {"l", "m", "r", "s", "lr", "st", "mono", "stereo"}) {
    if (lowered == w) return true;
  }
  return false;
}

// Words at runs of white space (any script's).
std::vector<std::string> namerFields(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    const base::Rune r = base::DecodeRune(text.substr(i));
    // A decoded length of 0 counts as one byte; otherwise the loop would never move on.
    const size_t len = r.len == 0 ? 1 : r.len;
    if (base::IsSpace(r.r)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // gathered.
      word.clear();
    } else {
      word.append(text.substr(i, len));
    }
    i += len;
  }
  // The last word has no white space after it to close it.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// "Singer's in-ears" for a monitor mix the band file gives someone, else "".
std::string ownerWords(const UnplugNamer& nm, std::string_view path) {
  auto it = nm.owner.find(std::string(path));
  // An owner with an empty name counts as none, so callers fall back to other words instead of
  // printing a bare possessive.
  if (it == nm.owner.end() || it->second.empty()) return "";
  auto word = nm.mon.find(it->second);
  return patch::possessive(it->second) + " " + (word == nm.mon.end() || word->second.empty() ? "mix" : word->second);
}

// What a user signal carries: a strip's signal taken at its tap (a direct
// out), as the console's values have it; "user signal 4" without them.
std::string userSignalWords(const UnplugNamer& nm, int64_t n) {
  const std::string bare = fmt::format("user signal {}", n);
  if (!nm.m || !nm.m->Values) return bare;
  const assistant::Values& v = *nm.m->Values;
  const std::string at = fmt::format("/io/in/USR/{}/user/", n);
  // Two different answers: no group among the values means nothing is known, giving the bare "user
  // signal 6"; a group that was read but names no strip, such as OFF, goes on to "which carries
  // nothing".
  if (v.Find(at + "grp") == nullptr) return bare;
  const std::string grp = base::ToUpper(v.Str(at + "grp"));
  const std::optional<int64_t> num = intOf(v, at + "in");
  const bool input = grp == "CH" || grp == "AUX";
  if ((!input && grp != "BUS" && grp != "MAIN" && grp != "MTX") || !num || *num < 1) {
    return bare + ", which carries nothing";
  }
  // Group CH with input 3 becomes /ch/3, the form the model and the namer look up.
  const std::string path = fmt::format("/{}/{}", base::ToLower(grp), *num);
  std::string strip;
  if (input) {
    strip = uStrip(path);
    if (const assistant::Strip* s = nm.m->StripAt(path); s && !base::TrimSpace(s->Name).empty()) {
      strip += " (" + plainLabel(s->Name) + ")";
    }
  } else {
    // Mixes go through the namer, so bus 5 can read as "Singer's in-ears" where an input strip
    // reads as its channel number and name.
    strip = nm.mixName(path);
  }
  const std::string tap = base::ToUpper(v.Str(at + "tap"));
  // Holds for PRE and also for a tap that is missing or has some other value.
  std::string how = "with its EQ and compression";
  if (tap == "IN") how = "before its EQ and compression";
  if (tap == "POST") how = "after its fader";
  return fmt::format("the direct out of {}, {}", strip, how);
}

}  // namespace

// Finds the box whose range holds input n, counted along the whole port with both ends included.
// Returns null when none does, and the first match if ranges overlap. The pointer is into the
// caller's vector, so it is good only while that vector is alive and not resized.
const ShiftBox* boxWithInput(const std::vector<ShiftBox>& boxes, int64_t n) {
  for (const ShiftBox& b : boxes) {
    if (b.First <= n && n <= b.Last) return &b;
  }
  return nullptr;
}

// Splits a path after dropping slashes at both ends: "/io/in/USR/4" gives io, in, USR and 4. An
// empty path gives one empty segment, and a double slash inside gives an empty one between. The
// segments are views of the text passed in and must not outlive it.
std::vector<std::string_view> pathSegments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> seg;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    seg.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return seg;
}

// Either argument may be null, and the names it would supply are then left out. The band file is
// copied, but the model is kept as a bare pointer that must outlive the namer. The sh member is
// not set here; a caller that wants box names in source() sets it afterwards.
UnplugNamer newUnplugNamer(const band::File* f, const assistant::Model* m) {
  UnplugNamer nm;
  nm.m = m;
  if (!f) return nm;
  // The refs stored in byPort hold pointers to sources, so they are taken from this copy rather
  // than the caller's file. Copies of the namer share it through the shared_ptr.
  nm.f = std::make_shared<band::File>(*f);
  for (const SrcRef& ref : SourceRefs(*nm.f)) {
    if (!ref.Src) continue;
    const patch::SocketRef s = patch::sockets(ref.Src->Port);
    // A port such as "A.5-6" fills an entry for A.5 and one for A.6. A later source claiming the
    // same socket replaces the earlier one.
    for (int64_t n : s.Numbers) nm.byPort[patch::socketName(s.Group, n)] = ref;
  }
  for (const band::Musician& mu : nm.f->Musicians) {
    if (!mu.Monitor) continue;
    // A monitor without a path still gets its word below but owns no mix.
    if (!mu.Monitor->Path.empty()) nm.owner[mu.Monitor->Path] = mu.Name;
    nm.mon[mu.Name] = monitorWord(mu.Monitor->Type);
  }
  return nm;
}

// Tries the most personal name first: the band file's source, then the strip's label in the model,
// then the box and its own socket number, then general words for the socket. An empty strip skips
// the second step.
std::string UnplugNamer::source(std::string_view socket, std::string_view strip) const {
  if (auto it = byPort.find(std::string(socket)); it != byPort.end()) return whoWhat(it->second);
  if (!strip.empty() && m) {
    std::string_view path = strip;
    // A strip's second input shares the label of the strip itself, which is looked up without the
    // ":alt" ending.
    if (base::HasSuffix(path, ":alt")) path.remove_suffix(4);
    if (const assistant::Strip* s = m->StripAt(path); s && !base::TrimSpace(s->Label).empty()) {
      return plainLabel(s->Label);
    }
  }
  if (sh) {
    const patch::SocketRef s = patch::sockets(socket);
    // Only sockets of the port being changed can be placed on its boxes. If the text names several
    // sockets, the first decides.
    if (s.Group == sh->Port && !s.Numbers.empty()) {
      const int64_t n = s.Numbers.front();
      if (const ShiftBox* b = boxWithInput(sh->Before, n)) {
        // Turns the port's count into the box's own: input 12 on a box that starts at 9 is socket
        // 12 - 9 + 1 = 4.
        return "whatever is plugged into " + b->Label + " " + patch::plugSocketWords(n - b->First + 1, 1);
      }
    }
  }
  return PlugWords(socket);
}

std::string UnplugNamer::mixName(std::string_view path) const {
  if (std::string w = ownerWords(*this, path); !w.empty()) return w;
  if (m) {
    if (const assistant::Strip* s = m->StripAt(path)) {
      // A label that comes out blank gives way to general words for the mix.
      if (std::string p = plainLabel(s->Label); !base::TrimSpace(p).empty()) return p;
      return mixes::mixWords(*s);
    }
  }
  return std::string(path);
}

std::string whoWhat(const SrcRef& ref) {
  const std::string name = ref.Src ? ref.Src->Name : std::string();
  // Playback and venue mics are no person, so the label stands alone without a possessive.
  if (ref.Who.empty() || ref.Who == "Playback" || ref.Who == "Venue mics") return plainLabel(name);
  std::string w = keepCapsLower(plainLabel(name));
  // The space at the end keeps the match to whole words: for Singer, "Singer Vox" loses its first
  // word but "Singers Vox" does not.
  const std::string lead = base::ToLowerUnicode(ref.Who) + " ";
  // The match is made on lowered text but the cut on w itself, and lowering can change the byte
  // length of some letters. The size test keeps substr from starting past the end, which would
  // throw.
  if (base::HasPrefix(base::ToLowerUnicode(w), lead) && w.size() >= ref.Who.size()) {
    w = std::string(base::TrimSpace(std::string_view(w).substr(ref.Who.size())));
  }
  return patch::possessive(ref.Who) + " " + w;
}

std::string keepCapsLower(std::string_view text) {
  std::string out;
  for (const std::string& word : namerFields(text)) {
    if (!out.empty()) out += ' ';
    // Short means at most 3 bytes. DI, BGV and a lone 2 stay as they are, while SM58 has four and
    // becomes sm58.
    const bool shortCaps = word.size() <= 3 && base::ToUpperUnicode(word) == word;
    out += shortCaps ? word : base::ToLowerUnicode(word);
  }
  return out;
}

std::string plainLabel(std::string_view label) {
  const std::string l(base::TrimSpaceUnicode(ConsoleName(label)));
  // A label with a space in it, or with neither dot nor underscore, is taken as already readable
  // and keeps its case.
  if (l.find_first_of("._") == std::string::npos || l.find(' ') != std::string::npos) return l;
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is closed like the others.
  for (size_t i = 0; i <= l.size(); ++i) {
    if (i < l.size() && l[i] != '.' && l[i] != '_') continue;
    // Doubled or leading separators make no empty parts, so the first character of a part can be
    // read further down.
    if (i > start) parts.push_back(l.substr(start, i - start));
    start = i + 1;
  }
  if (parts.empty()) return l;
  if (parts.size() >= 2) {
    if (std::string word = labelSuffixWord(base::ToLowerUnicode(parts.back())); !word.empty()) {
      // Uses only the first and last parts: ANN.X.IEMS becomes "ANN's in-ears". The first keeps
      // its case, as it is read as a name.
      return parts.front() + "'s " + word;
    }
  }
  std::vector<std::string> kept;
  for (const std::string& p : parts) {
    std::string lowered = base::ToLowerUnicode(p);
    if (!sidePart(lowered)) kept.push_back(std::move(lowered));
  }
  // With nothing but side words, as in L_R, the label stays whole instead of becoming empty.
  if (kept.empty()) return l;
  if (char& c = kept.front()[0]; c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string out;
  for (const std::string& p : kept) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string stripsWords(const std::vector<std::string>& phrases) {
  if (phrases.size() == 1) return phrases.front();
  std::vector<std::string> numbers;
  for (const std::string& p : phrases) {
    // The prefix is 8 characters long, so a space from there on means more than a number follows,
    // as in "channel 3's second input". One such phrase stops the count, and the full phrases are
    // listed instead.
    if (!base::HasPrefix(p, "channel ") || p.find(' ', 8) != std::string::npos) break;
    numbers.push_back(p.substr(8));
  }
  // Without the empty check, an empty list would pass as 0 == 0 and read "channels ".
  if (!phrases.empty() && numbers.size() == phrases.size()) return "channels " + patch::listWords(numbers);
  return patch::listWords(phrases);
}

std::string uStrip(std::string_view path) {
  const bool alt = base::HasSuffix(path, ":alt");
  if (alt) path.remove_suffix(4);
  const std::vector<std::string_view> seg = pathSegments(path);
  // Paths of other shapes, such as /bus/5, come back unchanged apart from a removed ":alt".
  std::string out(path);
  if (seg.size() == 2 && seg[0] == "ch") out = "channel " + std::string(seg[1]);
  if (seg.size() == 2 && seg[0] == "aux") out = "aux " + std::string(seg[1]);
  if (seg.size() == 4 && seg[2] == "USR") out = "user patch " + std::string(seg[3]);
  if (alt) out += "'s second input";
  return out;
}

std::string boxesWords(const Shift& sh) {
  std::map<std::string, int> count;
  for (const ShiftBox& b : sh.Before) ++count[b.Model];
  std::vector<std::string> words;
  for (const ShiftBox& b : sh.Gone) {
    // A model that occurs once among the boxes before the change gets no group name, so the result
    // can be empty.
    if (count[b.Model] <= 1) continue;
    std::string w = fmt::format("the {}s", b.Model);
    if (words.empty() || words.back() != w) words.push_back(std::move(w));
  }
  return patch::listWords(words);
}

std::string uSocket(const Shift& sh, int64_t n) { return socketOnBoxes(sh.Before, sh.Port, n); }

std::string socketOnBoxes(const std::vector<ShiftBox>& boxes, std::string_view port, int64_t n) {
  if (const ShiftBox* b = boxWithInput(boxes, n)) return b->Label + " " + patch::plugSocketWords(n - b->First + 1, 1);
  return fmt::format("AES50 {} {}", port, n);
}

// Returns what an output carries and, second, the owner's words for that mix, or "" when nobody
// owns it. User signals are settled first, since they lead to a strip through the console's values
// and not through mixOf.
std::pair<std::string, std::string> uOut(const UnplugNamer& nm, std::string_view grp, int64_t n) {
  if (grp == "USR") return {userSignalWords(nm, n), ""};
  const auto [path, side] = patch::mixOf(grp, n);
  if (path.empty()) {
    // No mix behind the output: a group that exists as an input is passed on raw, and anything
    // else is named by its group in lower case.
    if (InputGroups().contains(grp)) return {"the raw " + PlugWords(patch::socketName(grp, n)), ""};
    return {fmt::format("{} {}", base::ToLower(grp), n), ""};
  }
  const std::string name = nm.mixName(path);
  std::string mine = ownerWords(nm, path);
  // A person's in-ears are one mix to them, never a side of it.
  if (side.empty() || base::ToLowerUnicode(name).find("in-ears") != std::string::npos) return {name, std::move(mine)};
  return {name + " (" + side + ")", std::move(mine)};
}

// Group names must match in upper case; any other spelling falls through to the last line, so
// "usb" reads "usb output 2".
std::string outName(std::string_view grp, int64_t n) {
  if (grp == "A" || grp == "B" || grp == "C") return fmt::format("AES50 {} output {}", grp, n);
  if (grp == "SC") return fmt::format("StageConnect output {}", n);
  if (grp == "AES") return fmt::format("AES/EBU output {}", n);
  if (grp == "AUX") return fmt::format("WING aux output {}", n);
  if (grp == "CRD") return fmt::format("card output {}", n);
  if (grp == "LCL") return fmt::format("WING output {}", n);
  if (grp == "MOD") return fmt::format("expansion card output {}", n);
  if (grp == "REC") return fmt::format("USB recorder track {}", n);
  if (grp == "USB") return fmt::format("USB output {}", n);
  return fmt::format("{} output {}", grp, n);
}

// Joins neighbours only as they stand and does not sort: 5, 3, 4 gives "5 and 3–4". A repeated
// number ends a run.
std::string rangesWords(const std::vector<int64_t>& numbers) {
  std::vector<std::string> runs;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    runs.push_back(j == i ? std::to_string(numbers[i]) : fmt::format("{}\u2013{}", numbers[i], numbers[j]));
    i = j + 1;
  }
  return patch::listWords(runs);
}

}  // namespace tovanel::stage::unplug
