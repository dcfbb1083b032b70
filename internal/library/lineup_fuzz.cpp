// Line-ups and instrument parts from outside (a synced catalogue, a
// submission, a request's part with its setup): reading never aborts,
// whatever reads is summed up, checked, put on stage and built into a band
// file without failing loudly, and a summary written as JSON reads back as
// the same summary.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/library/bandfile.h"
#include "internal/library/catalog.h"
#include "internal/library/choices.h"
#include "internal/library/lineup.h"
#include "internal/library/options.h"

using namespace tovanel;

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void Exercise(const library::Entry& e) {
  library::Summary s = e.Summarize();
  auto text = base::MarshalJSON(base::Json(s));
  if (!text) return;  // a name that isn't UTF-8 may not write
  auto back = base::DecodeJSON<library::Summary>(*text);
  if (!back || !(*back == s)) Fail("summary does not read back", *text);
  library::Options opts;
  for (const auto& m : e.Members) opts.Tracks.push_back(m.Name);
  for (const auto& a : e.Alternates) {
    if (!e.Members.empty()) opts.Stand[e.Members.front().Name] = a.Name;
  }
  (void)library::CheckOptions(e, opts);
  (void)library::Players(e, opts);
  library::Built built = library::BandFile(e, library::Options{});
  if (built.File) (void)built.File->YAML();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  library::Catalogue cat = library::ParseCatalog("", text);
  for (const auto& e : cat.Entries) Exercise(e);

  if (auto e = base::DecodeJSON<library::Entry>(text, 1 << 20)) Exercise(*e);
  if (auto p = base::DecodeJSON<library::Part>(text, 1 << 20)) {
    auto got = library::SourcesFor(p->ID, "X", p->Setup, 0);
    if (got && got->Sources.empty()) Fail("an instrument without sources", p->ID);
    (void)library::TracksFor(p->Setup);
  }
  return 0;
}
