// The carried faces read through HarfBuzz: which characters each has, their
// advances, lines shaped in them (FriBidi for the order of their runs), and
// subsets for embedding.

#include "internal/band/faces_internal.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <fribidi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "internal/band/pdf.h"
#include "internal/base/text.h"

// The faces, put in by the generated fonts_data.S.
extern "C" {
extern const unsigned char kTovanelBandFontRegular[];
extern const unsigned char kTovanelBandFontRegularEnd[];
extern const unsigned char kTovanelBandFontBold[];
extern const unsigned char kTovanelBandFontBoldEnd[];
extern const unsigned char kTovanelBandFontWide[];
extern const unsigned char kTovanelBandFontWideEnd[];
}

namespace tovanel::band {

namespace {

// One face, read once for the life of the program. HarfBuzz objects are
// safe to read from many threads once made immutable.
struct CarriedFace {
  std::string_view Bytes;
  hb_face_t* Face = nullptr;
  hb_font_t* Font = nullptr;
  unsigned Upem = 0;
  FaceMetrics Metrics;
};

int16_t BigEndian16(const char* p) {
  return static_cast<int16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

CarriedFace ReadFace(const unsigned char* begin, const unsigned char* end) {
  CarriedFace f;
  f.Bytes = std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
  hb_blob_t* blob = hb_blob_create(f.Bytes.data(), static_cast<unsigned>(f.Bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  f.Face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  f.Upem = hb_face_get_upem(f.Face);
  if (hb_face_get_glyph_count(f.Face) == 0 || f.Upem == 0) {
    hb_face_destroy(f.Face);
    f.Face = nullptr;
    return f;
  }
  hb_face_make_immutable(f.Face);
  f.Font = hb_font_create(f.Face);
  hb_font_make_immutable(f.Font);

  const double per = 1000.0 / f.Upem;
  char name[128];
  unsigned len = sizeof name;
  hb_ot_name_get_utf8(f.Face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, name);
  f.Metrics.PostScriptName.assign(name, len);
  for (char& c : f.Metrics.PostScriptName) {
    // A PDF name holds no blanks or delimiters.
    if (c <= ' ' || c > '~' || std::string_view("()<>[]{}/%#").find(c) != std::string_view::npos) c = '-';
  }
  hb_font_extents_t ext{};
  hb_font_get_h_extents(f.Font, &ext);
  f.Metrics.Ascent = ext.ascender * per;
  f.Metrics.Descent = ext.descender * per;
  hb_position_t cap = 0;
  f.Metrics.CapHeight =
      hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) ? cap * per : f.Metrics.Ascent * 0.7;
  hb_blob_t* head = hb_face_reference_table(f.Face, HB_TAG('h', 'e', 'a', 'd'));
  unsigned head_len = 0;
  const char* h = hb_blob_get_data(head, &head_len);
  if (h && head_len >= 44) {
    for (int i = 0; i < 4; ++i) f.Metrics.BBox[i] = BigEndian16(h + 36 + 2 * i) * per;
  }
  hb_blob_destroy(head);
  return f;
}

const std::array<CarriedFace, kFaceCount>& Carried() {
  static const std::array<CarriedFace, kFaceCount> faces = {
      ReadFace(kTovanelBandFontRegular, kTovanelBandFontRegularEnd),
      ReadFace(kTovanelBandFontBold, kTovanelBandFontBoldEnd),
      ReadFace(kTovanelBandFontWide, kTovanelBandFontWideEnd),
  };
  return faces;
}

const CarriedFace& CarriedOf(FaceID f) { return Carried()[static_cast<size_t>(f)]; }

bool FaceHas(FaceID f, char32_t c) {
  const CarriedFace& face = CarriedOf(f);
  hb_codepoint_t g = 0;
  return face.Font && hb_font_get_nominal_glyph(face.Font, c, &g) && g != 0;
}

// Characters that take no room, left out: zero-width spaces and joiners,
// direction marks, word joiners, the byte-order mark.
bool ZeroWidth(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         c == 0xFEFF;
}

// Of those, the ones that change how a line is set: the joiners that say
// whether two Arabic letters join, and the marks and embeddings that say
// which way a stretch reads. Shaping keeps them and draws nothing for them.
bool SteersShaping(char32_t c) {
  return c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool IsMark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

struct Placed {
  char32_t C;
  FaceID Face;
};

// Each character of the text with the face it is drawn in (the header's
// rules), and the characters that steer the shaping.
std::vector<Placed> PlaceFaces(std::string_view utf8, bool bold) {
  const FaceID own = bold ? FaceID::kBold : FaceID::kRegular;
  std::vector<Placed> out;
  auto put = [&out](FaceID face, std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
      base::Rune r = base::DecodeRune(rest);
      rest.remove_prefix(r.len);
      out.push_back({r.r, face});
    }
  };
  for (std::string_view rest = utf8; !rest.empty();) {
    base::Rune r = base::DecodeRune(rest);
    std::string_view ch = rest.substr(0, r.len);
    rest.remove_prefix(r.len);
    if (r.r < 0x20 || (r.r >= 0x7F && r.r < 0xA0)) {
      out.push_back({U' ', own});
    } else if (SteersShaping(r.r)) {
      out.push_back({r.r, out.empty() ? own : out.back().Face});
    } else if (ZeroWidth(r.r)) {
      continue;
    } else if (r.r == 0xFFFD && ch != "\uFFFD") {
      out.push_back({U'?', own});  // a byte that is not UTF-8
    } else if (IsMark(r.r) && !out.empty() && FaceHas(out.back().Face, r.r)) {
      out.push_back({r.r, out.back().Face});  // on the letter it marks
    } else if (FaceHas(own, r.r)) {
      out.push_back({r.r, own});
    } else if (FaceHas(FaceID::kWide, r.r)) {
      out.push_back({r.r, FaceID::kWide});
    } else {
      put(own, PDFSafe(ch));
    }
  }
  return out;
}

// The script each character is set in: a character of no script of its
// own (a blank, a digit, a bracket, a mark) takes its neighbours'.
std::vector<hb_script_t> Scripts(const std::vector<Placed>& chars) {
  hb_unicode_funcs_t* uni = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> out(chars.size(), HB_SCRIPT_INVALID);
  auto own = [](hb_script_t s) { return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN; };
  for (size_t i = 0; i < chars.size(); ++i) {
    const hb_script_t s = hb_unicode_script(uni, chars[i].C);
    out[i] = own(s) ? s : (i > 0 ? out[i - 1] : HB_SCRIPT_INVALID);
  }
  for (size_t i = chars.size(); i-- > 1;) {
    if (out[i - 1] == HB_SCRIPT_INVALID) out[i - 1] = out[i];
  }
  return out;
}

// The bidirectional level of each character on a left-to-right line.
std::vector<FriBidiLevel> Levels(const std::vector<FriBidiChar>& text) {
  const auto n = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 0);
  fribidi_get_bidi_types(text.data(), n, types.data());
  fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
  FriBidiParType dir = FRIBIDI_PAR_LTR;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data())) {
    std::fill(levels.begin(), levels.end(), 0);
  }
  return levels;
}

struct Span {
  size_t Start = 0, End = 0;
  FriBidiLevel Level = 0;
};

// Runs of the same level, face and script, from the left of the line to its
// right: the highest levels reversed first, down to the lowest odd one.
std::vector<Span> VisualRuns(const std::vector<Placed>& chars, const std::vector<hb_script_t>& scripts,
                             const std::vector<FriBidiLevel>& levels) {
  std::vector<Span> runs;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (runs.empty() || levels[i] != runs.back().Level || chars[i].Face != chars[runs.back().Start].Face ||
        scripts[i] != scripts[runs.back().Start]) {
      runs.push_back({i, i, levels[i]});
    }
    runs.back().End = i + 1;
  }
  int top = 0, lowest_odd = 256;
  for (const Span& r : runs) {
    top = std::max<int>(top, r.Level);
    if (r.Level % 2) lowest_odd = std::min<int>(lowest_odd, r.Level);
  }
  for (int level = top; level >= lowest_odd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].Level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].Level >= level) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return runs;
}

}  // namespace

ShapedLine Shape(std::string_view utf8, bool bold) {
  ShapedLine line;
  const std::vector<Placed> chars = PlaceFaces(utf8, bold);
  if (chars.empty()) return line;
  std::vector<FriBidiChar> text;
  text.reserve(chars.size());
  for (const Placed& p : chars) text.push_back(p.C);
  const std::vector<hb_script_t> scripts = Scripts(chars);
  const std::vector<FriBidiLevel> levels = Levels(text);
  const std::vector<hb_codepoint_t> codepoints(text.begin(), text.end());
  // Kerning is off so a Latin line keeps its letters' widths (see the header).
  static constexpr hb_feature_t kNoKerning = {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START,
                                              HB_FEATURE_GLOBAL_END};
  hb_buffer_t* buf = hb_buffer_create();
  for (const Span& span : VisualRuns(chars, scripts, levels)) {
    const FaceID face = chars[span.Start].Face;
    const CarriedFace& carried = CarriedOf(face);
    if (!carried.Font) continue;
    const bool rtl = span.Level % 2 == 1;
    hb_buffer_clear_contents(buf);
    // The whole line is the context, so letters join across a change of face.
    hb_buffer_add_codepoints(buf, codepoints.data(), static_cast<int>(codepoints.size()),
                             static_cast<unsigned>(span.Start), static_cast<int>(span.End - span.Start));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (scripts[span.Start] != HB_SCRIPT_INVALID) hb_buffer_set_script(buf, scripts[span.Start]);
    hb_buffer_guess_segment_properties(buf);
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    unsigned flags = HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES;
    if (span.Start == 0) flags |= HB_BUFFER_FLAG_BOT;
    if (span.End == chars.size()) flags |= HB_BUFFER_FLAG_EOT;
    hb_buffer_set_flags(buf, static_cast<hb_buffer_flags_t>(flags));
    hb_shape(carried.Font, buf, &kNoKerning, 1);

    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const double per = 1000.0 / carried.Upem;
    ShapedRun run{face, rtl, {}};
    run.Glyphs.resize(n);
    std::vector<uint32_t> starts;
    for (unsigned i = 0; i < n; ++i) starts.push_back(info[i].cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> told(starts.size(), false);
    for (unsigned k = 0; k < n; ++k) {
      // Reading order: a right-to-left run's glyphs come last letter first.
      const unsigned i = rtl ? n - 1 - k : k;
      ShapedGlyph& g = run.Glyphs[i];
      g.Glyph = info[i].codepoint;
      g.Advance = static_cast<int>(std::lround(pos[i].x_advance * per));
      g.XOffset = static_cast<int>(std::lround(pos[i].x_offset * per));
      g.YOffset = static_cast<int>(std::lround(pos[i].y_offset * per));
      const size_t at = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), info[i].cluster) -
                                            starts.begin());
      if (told[at]) continue;
      told[at] = true;
      const size_t end = at + 1 < starts.size() ? starts[at + 1] : span.End;
      for (size_t c = info[i].cluster; c < end; ++c) {
        if (!SteersShaping(text[c])) g.Text += static_cast<char32_t>(text[c]);
      }
    }
    for (const ShapedGlyph& g : run.Glyphs) line.Advance += g.Advance;
    line.Runs.push_back(std::move(run));
  }
  hb_buffer_destroy(buf);
  return line;
}

std::string_view FaceBytes(FaceID f) { return CarriedOf(f).Bytes; }

base::Error FacesError() {
  static const char* const kNames[kFaceCount] = {"regular", "bold", "wide"};
  for (int i = 0; i < kFaceCount; ++i) {
    if (!Carried()[i].Font) return base::NewError(std::string("fonts: the ") + kNames[i] + " face does not read");
  }
  return {};
}

const FaceMetrics& MetricsOf(FaceID f) { return CarriedOf(f).Metrics; }

uint32_t GlyphOf(FaceID f, char32_t c) {
  const CarriedFace& face = CarriedOf(f);
  hb_codepoint_t g = 0;
  if (!face.Font || !hb_font_get_nominal_glyph(face.Font, c, &g)) return 0;
  return g;
}

int AdvanceOf(FaceID f, uint32_t glyph) {
  const CarriedFace& face = CarriedOf(f);
  if (!face.Font) return 0;
  return static_cast<int>(std::lround(hb_font_get_glyph_h_advance(face.Font, glyph) * 1000.0 / face.Upem));
}

namespace {

// The face made ready for cutting down, once: HarfBuzz's preparation costs
// tens of milliseconds and makes each later subset cost tens of
// microseconds.
hb_face_t* Prepared(FaceID f) {
  static std::array<std::once_flag, kFaceCount> once;
  static std::array<hb_face_t*, kFaceCount> prepared{};
  const size_t i = static_cast<size_t>(f);
  std::call_once(once[i], [&] {
    if (!CarriedOf(f).Face) return;
    prepared[i] = hb_subset_preprocess(CarriedOf(f).Face);
    hb_face_make_immutable(prepared[i]);
  });
  return prepared[i];
}

}  // namespace

base::Result<FaceSubset> SubsetOf(FaceID f, const std::vector<uint32_t>& glyphs) {
  const base::Error cannot = base::NewError("fonts: the face cannot be cut down");
  hb_face_t* face = Prepared(f);
  if (!face) return std::unexpected(base::NewError("fonts: the face does not read"));
  hb_subset_input_t* in = hb_subset_input_create_or_fail();
  if (!in) return std::unexpected(cannot);
  hb_set_t* keep = hb_subset_input_glyph_set(in);
  for (uint32_t g : glyphs) hb_set_add(keep, g);
  // Viewers draw from outlines, so hinting goes, and so do the tables a
  // PDF never reads.
  hb_subset_input_set_flags(in, HB_SUBSET_FLAGS_NO_HINTING);
  hb_set_t* drop = hb_subset_input_set(in, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "MATH", "vhea", "vmtx", "FFTM", "gasp", "DSIG"}) {
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  }
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, in);
  hb_subset_input_destroy(in);
  if (!plan) return std::unexpected(cannot);
  FaceSubset out;
  const hb_map_t* renumber = hb_subset_plan_old_to_new_glyph_mapping(plan);
  for (uint32_t g : glyphs) {
    hb_codepoint_t n = hb_map_get(renumber, g);
    if (n != HB_MAP_VALUE_INVALID) out.Renumbered.emplace_back(g, n);
  }
  hb_face_t* sub = hb_subset_plan_execute_or_fail(plan);
  hb_subset_plan_destroy(plan);
  if (!sub) return std::unexpected(cannot);
  hb_blob_t* blob = hb_face_reference_blob(sub);
  unsigned len = 0;
  const char* data = hb_blob_get_data(blob, &len);
  if (data) out.Bytes.assign(data, len);
  hb_blob_destroy(blob);
  hb_face_destroy(sub);
  if (out.Bytes.empty()) return std::unexpected(cannot);
  return out;
}

}  // namespace tovanel::band
