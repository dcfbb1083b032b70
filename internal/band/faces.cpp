// The carried faces read through HarfBuzz: which characters each has, their
// advances, and subsets for embedding.

#include "internal/band/faces_internal.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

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

void AppendToRun(std::vector<FaceRun>& runs, FaceID face, std::string_view text) {
  if (runs.empty() || runs.back().Face != face) runs.push_back({face, {}});
  runs.back().Text += text;
}

}  // namespace

std::vector<FaceRun> SplitFaces(std::string_view utf8, bool bold) {
  const FaceID own = bold ? FaceID::kBold : FaceID::kRegular;
  std::vector<FaceRun> runs;
  for (std::string_view rest = utf8; !rest.empty();) {
    base::Rune r = base::DecodeRune(rest);
    std::string_view ch = rest.substr(0, r.len);
    rest.remove_prefix(r.len);
    if (r.r < 0x20 || (r.r >= 0x7F && r.r < 0xA0)) {
      AppendToRun(runs, own, " ");
    } else if (ZeroWidth(r.r)) {
      continue;
    } else if (r.r == 0xFFFD && ch != "\uFFFD") {
      AppendToRun(runs, own, "?");  // a byte that is not UTF-8
    } else if (FaceHas(own, r.r)) {
      AppendToRun(runs, own, ch);
    } else if (FaceHas(FaceID::kWide, r.r)) {
      AppendToRun(runs, FaceID::kWide, ch);
    } else {
      AppendToRun(runs, own, PDFSafe(ch));
    }
  }
  return runs;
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
