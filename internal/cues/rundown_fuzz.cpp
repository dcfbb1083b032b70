// Uploaded run sheets: pasted text, CSV and word-processor files, and the
// import request's JSON body. The first byte picks the reader, the rest is
// its input. Nothing aborts, and every draft that comes out keeps the
// limits the pages rely on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/cues/rundown.h"
#include "internal/cues/rundown_internal.h"

namespace {

size_t runesIn(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += tovanel::base::DecodeRune(s.substr(i)).len) ++n;
  return n;
}

bool clockTime(std::string_view t) {
  if (t.empty()) return true;
  auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  if (t.size() != 5 || t[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  return (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

void check(const std::vector<tovanel::cues::Draft>& drafts) {
  if (drafts.size() > tovanel::cues::kMostDrafts) {
    std::fprintf(stderr, "%zu drafts\n", drafts.size());
    std::abort();
  }
  for (const auto& d : drafts) {
    size_t name = runesIn(d.Name);
    if (name == 0 || name > tovanel::cues::kMostDraftName || runesIn(d.Notes) > tovanel::cues::kMostDraftNotes ||
        !clockTime(d.Time)) {
      std::fprintf(stderr, "a draft out of its limits: name %zu characters, notes %zu, time %s\n", name,
                   runesIn(d.Notes), d.Time.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel::cues;
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  TextImporter text;
  switch (data[0] % 4) {
    case 0:
      check(SplitText(in));
      break;
    case 1:
      check(splitCSV(in));
      break;
    case 2: {
      auto got = text.Split(tovanel::base::Context(), {.File = std::string(in), .FileName = "sheet.docx"});
      if (got) check(*got);
      break;
    }
    case 3: {
      // The import request's body, then drafts handed back as the AI
      // service would.
      auto src = tovanel::base::DecodeJSON<Source>(in);
      if (src) {
        auto got = text.Split(tovanel::base::Context(), *src);
        if (got) check(*got);
      }
      auto drafts = tovanel::base::DecodeJSON<std::vector<Draft>>(in);
      if (drafts) check(CleanDrafts(*drafts));
      break;
    }
  }
  return 0;
}
