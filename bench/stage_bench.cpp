// The floorplan page saves its whole gear list on every change: one
// SetFloorItems of 400 items, on a venue list of 20 venues whose plans each
// carry boxes, walls and gear, must stay within 2x of writing venues.json
// alone (marshal and atomic write of the same list). Prints the time of
// each and, at the end, the ratio against the goal.
//
// Every change of the venue store rewrites the whole file: a save of a
// library of 100 floorplans of 400 gear items each (a default switched back
// and forth) is the write of its 8 MB plus their text. The write is a
// kernel copy and a flush whose time is the disk's (13 to 23 ms on a busy
// one, a few on an idle one), so a goal as a share of it measures the disk:
// the text, pretty JSON with shortest floats, can't be made as fast as a
// page-cache copy. What the store adds is the text, so its goal is that
// (the save less the write) within a third of the same text through the
// tree of the whole list, the way the store saved before.
//
// A band file kept by hand is saved by editing its lines toward the model:
// a large act's file (40 players, 120 sources, comments and places in
// braces) with every source renamed, 120 edits, read once and read back
// once (YamlEditTo), against the same edits made one by one, each reading
// the text and its result as the editor did before; and the whole save
// (Service::Save) against the file written whole, its baseline.

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/yaml.h"
#include "internal/base/yamledit.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace {

using namespace tovanel;

const char* kKinds[] = {"chair", "wedge", "mic-boom", "di", "table", "pillar", "sub", "led-par"};

std::vector<stage::floor::FloorItem> Gear(int n, int seed) {
  std::vector<stage::floor::FloorItem> items;
  for (int i = 0; i < n; ++i) {
    const char* kind = kKinds[i % 8];
    stage::floor::FloorItem it{.ID = fmt::format("g{}", i + 1),
                        .Kind = kind,
                        .At = {(i % 40) / 40.0 + seed * 0.0001, (i / 40) / 12.0},
                        .Angle = static_cast<double>((i * 15) % 360),
                        .Label = i % 3 == 0 ? fmt::format("Item {}", i) : ""};
    if (std::string(kind) == "sub" && i % 32 == 6) it.Room = "/mtx/1";
    if (std::string(kind) == "mic-boom") it.Source = fmt::format("Player {}/Mic", i % 10);
    items.push_back(std::move(it));
  }
  return items;
}

std::map<std::string, std::string> Links() {
  return {{"chair", ""},  {"wedge", ""},   {"mic-boom", "source"}, {"di", "source"}, {"table", ""},
          {"pillar", ""}, {"sub", "room"}, {"led-par", ""},        {"sd16", "box"},  {"wing", "console"}};
}

struct Fixture {
  std::string dir;
  stage::floor::Venues venues;
  stage::floor::FloorplanService service;
  std::vector<stage::floor::FloorItem> items = Gear(400, 1);
  std::map<std::string, std::string> links = Links();
  size_t bytes = 0;

  Fixture() {
    char tmpl[] = "/tmp/stage_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    venues.File = dir + "/venues.json";
    stage::floor::VenueList list{.Current = "v1"};
    for (int v = 1; v <= 20; ++v)
      list.Venues.push_back({.ID = fmt::format("v{}", v), .Name = fmt::format("Venue {}", v)});
    auto text = base::MarshalJSONIndent(base::Json(list), "  ");
    if (!text || base::WriteFileAtomic(venues.File, *text, 0640)) std::exit(1);
    for (int v = 1; v <= 20; ++v) {
      auto [venue, err] = venues.EditFloorplan(fmt::format("v{}", v), [&](stage::floor::Floorplan& fp) -> base::Error {
        for (int b = 1; b <= 3; ++b) {
          auto d =
              fp.SetDrop({.Label = fmt::format("A{}", b), .Port = "A", .Chain = b, .At = stage::floor::Point{0.1 * b, 0.2}});
          if (!d) return d.error();
        }
        if (auto e = fp.SetConsole({.Model = "wing", .At = stage::floor::Point{0.5, 0.9}})) return e;
        fp.Rooms.push_back({.Mix = "/mtx/1", .Name = "Hall"});
        std::vector<stage::floor::FloorArea> walls;
        for (int w = 0; w < 20; ++w) walls.push_back({.Kind = "wall", .Points = {{w / 20.0, 0}, {w / 20.0, 1}}});
        if (auto e = fp.SetAreas(walls)) return e;
        auto r = fp.SetItems(Gear(400, v), Links(), {{"/mtx/1", "Hall"}});
        return r ? base::Error{} : r.error();
      });
      if (err) {
        std::fprintf(stderr, "the bench's venues: %s\n", err.Message().c_str());
        std::exit(1);
      }
    }
    service.Venues = &venues;
    bytes = base::ReadFile(venues.File)->size();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void WriteVenuesJSON(benchmark::State& state) {
  auto list = F().venues.List();
  const std::string path = F().dir + "/copy.json";
  for (auto _ : state) {
    auto text = base::MarshalJSONIndent(base::Json(*list), "  ");
    base::Error err = base::WriteFileAtomic(path, *text, 0640);
    benchmark::DoNotOptimize(err);
  }
}

struct Library {
  std::string dir;
  stage::floor::Venues venues;
  std::string text;

  Library() {
    char tmpl[] = "/tmp/stage_bench_lib_XXXXXX";
    dir = ::mkdtemp(tmpl);
    venues.File = dir + "/venues.json";
    stage::floor::VenueList list{.Current = "v1", .HeldVenues = true};
    for (int v = 1; v <= 100; ++v) {
      stage::floor::Floorplan fp;
      fp.Drops.emplace();
      auto r = fp.SetItems(Gear(400, v), Links(), {{"/mtx/1", "Hall"}});
      if (!r) std::exit(1);
      list.Venues.push_back(
          {.ID = fmt::format("v{}", v), .Name = fmt::format("Venue {}", v), .Floorplan = std::move(fp)});
    }
    auto doc = base::MarshalJSONIndent(base::Json(list), "  ");
    if (!doc || base::WriteFileAtomic(venues.File, *doc, 0640)) std::exit(1);
    text = *doc;
    if (venues.SetDefault("v2")) std::exit(1);  // read once, outside the timing
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

Library& L() {
  static Library l;
  return l;
}

void WriteLibraryBytes(benchmark::State& state) {
  const std::string path = L().dir + "/copy.json";
  for (auto _ : state) {
    base::Error err = base::WriteFileAtomic(path, L().text, 0640);
    benchmark::DoNotOptimize(err);
  }
}

// The save as it was before the text came straight from the records: the
// tree of the whole list, marshalled, then written.
void SaveLibraryThroughTree(benchmark::State& state) {
  auto list = L().venues.List();
  const std::string path = L().dir + "/tree.json";
  for (auto _ : state) {
    auto text = base::MarshalJSONIndent(base::Json(*list), "  ");
    base::Error err = base::WriteFileAtomic(path, *text, 0640);
    benchmark::DoNotOptimize(err);
  }
}

void SaveLibrary(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    base::Error err = L().venues.SetDefault(++n % 2 ? "v1" : "v2");
    if (err) state.SkipWithError(err.Message().c_str());
  }
}

void SetFloorItems(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto items = F().items;
    items[0].At.X = (++n % 100) / 100.0;  // a real change each time
    state.ResumeTiming();
    auto [plan, moved, err] = F().service.SetFloorItems(std::move(items), F().links);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(plan);
  }
}

// ---- The band file kept by hand ----

struct Band {
  std::string dir, path, text;
  base::Json was, renamed;  // the file's document, and with every source renamed
  stage::Service svc;
  base::YamlTarget how;

  Band() {
    char tmpl[] = "/tmp/stage_bench_band_XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/band.yaml";
    text = "# The Big Band, kept by hand.\nband: The Big Band\nstage: {width_m: 14, depth_m: 10}\nmusicians:\n";
    const char* roles[] = {"vocals", "guitar", "bass", "keys", "drums", "fiddle"};
    for (int m = 0; m < 40; ++m) {
      text += fmt::format("  - name: Player {:02}   # row {}\n    role: {}\n", m + 1, m % 3, roles[m % 6]);
      text += fmt::format("    position: {{x_m: {}, y_m: {}}}\n    monitor:\n      type: {}\n    sources:\n",
                          -6.5 + 0.25 * m, 1 + m % 8, m % 2 ? "iem" : "wedge");
      for (int k = 0; k < 3; ++k) {
        const int n = m * 3 + k;
        text += fmt::format("      - name: Input {}\n        kind: {}\n        port: {}.{}\n        channel: {}\n", n + 1,
                            k == 0 ? "vocal-mic" : "di", "ABC"[n / 48 % 3], n % 48 + 1, n + 1);
      }
    }
    if (base::WriteFileAtomic(path, text, 0640)) std::exit(1);
    svc.SetBandFile(path);
    was = *base::DecodeYAMLValue(text);
    auto f = svc.Load();
    if (!f) {
      std::fprintf(stderr, "the bench's band file: %s\n", f.error().Message().c_str());
      std::exit(1);
    }
    Rename(*f, 1);
    renamed = *base::DecodeYAMLValue(*f->YAML());
    how.unsaid = [](std::string_view, const base::Json& v) {
      return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0) ||
             ((v.is_string() || v.is_array() || v.is_object()) && v.empty());
    };
  }
  ~Band() { std::filesystem::remove_all(dir); }

  // Every source named for round n, so each save is a change of all 120.
  static void Rename(band::File& f, int n) {
    for (auto& m : f.Musicians) {
      for (auto& s : m.Sources) {
        s.Name = fmt::format("Input {}{}", s.Channel, n % 2 ? " b" : "");
      }
    }
  }
};

Band& B() {
  static Band b;
  return b;
}

void EditToOneRead(benchmark::State& state) {
  for (auto _ : state) {
    auto out = base::YamlEditTo(B().text, B().renamed, B().how);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
}

// The same edits one by one, each reading its text and the result anew.
void EditsEachRead(benchmark::State& state) {
  const auto changes = base::YamlChanges(B().was, B().renamed, B().how);
  for (auto _ : state) {
    std::string text = B().text;
    for (const auto& c : changes) {
      auto out = c.kind == base::YamlChange::Kind::kSet
                     ? base::YamlSetAt(text, c.path, *c.value, nullptr, base::YamlFlow::kRewrite, c.next)
                 : c.kind == base::YamlChange::Kind::kRemove ? base::YamlRemoveAt(text, c.path, base::YamlFlow::kRewrite)
                                                             : base::YamlInsertAt(text, c.path, *c.value);
      if (!out) {
        state.SkipWithError(out.error().Message().c_str());
        break;
      }
      text = std::move(*out);
    }
    benchmark::DoNotOptimize(text);
  }
}

void SaveBandFile(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = B().svc.Load();
    if (!f) {
      state.SkipWithError(f.error().Message().c_str());
      break;
    }
    Band::Rename(*f, ++n);
    state.ResumeTiming();
    base::Error err = B().svc.Save(std::move(*f));
    if (err) state.SkipWithError(err.Message().c_str());
  }
}

void WriteBandFileWhole(benchmark::State& state) {
  auto f = B().svc.Load();
  const std::string path = B().dir + "/whole.yaml";
  for (auto _ : state) {
    auto yaml = f->YAML();
    base::Error err = base::WriteFileAtomic(path, *yaml, 0640);
    benchmark::DoNotOptimize(err);
  }
}

void PrintRatio(const bench::TimesReporter& times) {
  auto write = times.Time("WriteVenuesJSON"), save = times.Time("SetFloorItems");
  if (write && save) {
    const double ratio = *save / *write;
    std::printf(
        "\n20 venues, %zu bytes: write venues.json %.1f us, SetFloorItems x400 %.1f us: %.2fx (goal: within 2x) %s\n",
        F().bytes, *write, *save, ratio, ratio <= 2 ? "met" : "NOT MET");
  }
  auto one = times.Time("EditToOneRead"), each = times.Time("EditsEachRead");
  if (one && each) {
    std::printf("band file of %zu bytes, 120 sources renamed: edited in one read %.1f us, read per edit %.1f us: %.1fx\n",
                B().text.size(), *one, *each, *each / *one);
  }
  auto band = times.Time("SaveBandFile"), whole = times.Time("WriteBandFileWhole");
  if (band && whole) {
    std::printf("  its save %.1f us against the file written whole %.1f us: %.2fx\n", *band, *whole, *band / *whole);
  }
  auto bytes = times.Time("WriteLibraryBytes"), lib = times.Time("SaveLibrary");
  if (!bytes || !lib) return;
  std::printf("100 floorplans x 400 gear, %zu bytes: write %.1f us, save %.1f us: %.2fx the write\n",
              L().text.size(), *bytes, *lib, *lib / *bytes);
  if (auto tree = times.Time("SaveLibraryThroughTree")) {
    const double text = *lib - *bytes, treeText = *tree - *bytes;
    std::printf(
        "  the same save through the tree of the whole list: %.1f us; the text alone %.1f us, through the tree "
        "%.1f us: %.2f of it (goal: within 1/3) %s\n",
        *tree, text, treeText, text / treeText, text * 3 <= treeText ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("WriteVenuesJSON", WriteVenuesJSON)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SetFloorItems", SetFloorItems)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("WriteLibraryBytes", WriteLibraryBytes)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SaveLibrary", SaveLibrary)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SaveLibraryThroughTree", SaveLibraryThroughTree)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EditToOneRead", EditToOneRead)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EditsEachRead", EditsEachRead)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SaveBandFile", SaveBandFile)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("WriteBandFileWhole", WriteBandFileWhole)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  F();
  L();
  B();
  bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
