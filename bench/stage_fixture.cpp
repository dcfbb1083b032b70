/*
 * Builds the console values, folder and wiring that a stage benchmark starts from. The cache is
 * filled when a fixture is constructed, but the services get it only in UseBand, so a benchmark
 * calls that before it uses them. A folder or band file that can't be made ends the process.
 */
#include "bench/stage_fixture.h"

#include <stdlib.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "internal/base/files.h"

namespace tovanel::bench {

std::shared_ptr<state::Cache> ConsoleCache() {
  auto c = std::make_shared<state::Cache>();
  for (int ch = 1; ch <= 64; ++ch) {
    const std::string base = fmt::format("/ch/{}", ch);
    int n = 0;
    // Counts stores, not distinct paths: a path set twice would leave the strip short of 474
    // values.
    auto set = [&](const std::string& path, osc::Value v) {
      c->Set(path, std::move(v), "", "dump");
      ++n;
    };
    set(base + "/name", fmt::format("Input {}", ch));
    set(base + "/fdr", ch % 9 == 0 ? 5.0 : 0.0);
    set(base + "/mute", ch % 11 == 0 ? 1.0 : 0.0);
    set(base + "/pan", 0.0);
    set(base + "/in/conn/grp", std::string("A"));
    set(base + "/in/conn/in", static_cast<double>(ch));
    set(base + "/main/1/on", 1.0);
    set(base + "/main/1/lvl", 0.0);
    set(base + "/flt/lc", ch % 2 == 0 ? 1.0 : 0.0);
    set(base + "/flt/lcf", 90.0);
    set(base + "/dyn/on", ch % 3 == 0 ? 1.0 : 0.0);
    set(base + "/dyn/mdl", std::string("COMP"));
    for (const char* k : {"thr", "peak", "att", "rel", "gain", "mix"}) set(base + "/dyn/" + k, 10.0);
    set(base + "/dyn/ratio", std::string("3:1"));
    for (const char* b : {"l", "1", "2", "3", "4", "h"}) {
      set(fmt::format("{}/eq/{}g", base, b), 0.0);
      set(fmt::format("{}/eq/{}f", base, b), 1000.0);
      set(fmt::format("{}/eq/{}q", base, b), 1.0);
    }
    // One matrix send is on per strip, in rotation: strip 1 feeds MX2, strip 7 MX8, strip 8 MX1.
    for (int m = 1; m <= 8; ++m) {
      set(fmt::format("{}/send/MX{}/on", base, m), m == (ch % 8) + 1 ? 1.0 : 0.0);
      set(fmt::format("{}/send/MX{}/lvl", base, m), -10.0);
      set(fmt::format("{}/send/MX{}/mode", base, m), std::string("PRE"));
    }
    for (int b = 1; b <= 16; ++b) {
      set(fmt::format("{}/send/{}/on", base, b), b == 1 && ch % 4 == 0 ? 1.0 : 0.0);
      set(fmt::format("{}/send/{}/lvl", base, b), -5.0);
    }
    // The named values above come to 93, so this adds p/1 to p/381; a value added above takes one
    // from here.
    for (int i = 1; n < 474; ++i) set(fmt::format("{}/p/{}", base, i), i * 0.001);
  }
  return c;
}

StageFixture::StageFixture(const std::string& name) {
  std::string tmpl = "/tmp/" + name + "_XXXXXX";
  // mkdtemp writes the final name over the X's in tmpl, which dir then copies.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror(tmpl.c_str());
    std::exit(1);
  }
  dir = tmpl;
}

void StageFixture::UseBand(const std::string& text) {
  const std::string path = dir + "/band.yaml";
  if (auto err = base::WriteFileAtomic(path, text, 0640)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.Message().c_str());
    std::exit(1);
  }
  // Must come after the write, which stamps the file with the current time.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  change->Cache = cache;
  svc.Assistant = change;
  svc.SetBandFile(path);
}

}  // namespace tovanel::bench
