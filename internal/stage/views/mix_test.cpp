/*
 * Checks PersonMix against a small band file and console values put straight into a cache. The
 * fixture hands that cache to the assistant service, so each value put before a call shows up in
 * the model the mix is built from. The tests cover which list a send lands in and in what order,
 * when a bus counts as playback's, and who is found by name or refused. The band file has to be in
 * use before PersonMix is called.
 */
#include "internal/stage/views/mix.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::views {
namespace {

// Ana and Sam have matrices, while Ben's monitor is on a bus and so is no mix of his own. Channels
// 1, 2, 5 and 6 belong to Ana, Ben, playback and the venue, which gives the sort an owner of every
// rank; a strip outside these is nobody's.
constexpr const char* kMixBand = R"(band: Quartet
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, path: /mtx/2}
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    role: drums
    position: {x_m: 2, y_m: 2, facing: 0}
    monitor: {type: wedge, path: /bus/4}
    sources:
      - {name: Kick, kind: kick-mic, port: A.2, channel: 2}
playback:
  position: {x_m: -2, y_m: 3, facing: 0}
  sources:
    - {name: Tracks, kind: playback, port: USB.1, channel: 5}
tech:
  name: Sam
  hears: mix
  mix: Tech
  path: /mtx/1
venue:
  talkback:
    switch: mic
    source: {name: Talkback, kind: vocal-mic, port: LCL.7, channel: 6}
)";

class MixTest : public stage_test::ServiceTest {
 protected:
  // The cache and the service are joined here, before any test body runs, so Put can be called at
  // any point and the next PersonMix sees it.
  MixTest() : ServiceTest("stage-mix") {
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Writes only to matrix 2, Ana's; a send to another matrix would not show in her mix.
  void Send(const std::string& strip, double on, double lvl) {
    Put(strip + "/send/MX2/on", on);
    Put(strip + "/send/MX2/lvl", lvl);
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

// Channels 1, 2, 5 and 7 stand for the four ranks: own, another player's, playback's and nobody's.
// The other strips each try one reason to be offered or left out.
TEST_F(MixTest, SendsInOrderOfWhoseTheyAre) {
  Use(kMixBand);
  Put("/mtx/2/name", std::string("Ana IEM"));
  Put("/mtx/2/fdr", -3.0);
  Put("/mtx/2/mute", 1.0);
  Put("/main/1/name", std::string("PA"));
  Put("/main/1/send/MX2/on", 1.0);  // nobody's, listed last
  Put("/main/1/send/MX2/lvl", -6.0);
  Put("/ch/7/name", std::string("Spare"));
  Send("/ch/7", 1, -2);
  Put("/ch/5/name", std::string("Tracks"));
  Send("/ch/5", 1, -3);
  Put("/ch/2/name", std::string("Kick"));
  Send("/ch/2", 1, -10);
  Put("/ch/1/name", std::string("Vox"));
  Send("/ch/1", 1, -5);
  Put("/ch/1/send/MX2/mode", std::string("POST"));
  Put("/ch/6/name", std::string("Talk"));  // the talkback: the venue's
  Send("/ch/6", 1, -144);                  // on, but silent: could be added
  Put("/ch/8/in/conn/grp", std::string("OFF"));
  Send("/ch/8", 0, -20);  // a channel carrying nothing: nowhere
  Put("/ch/9/in/conn/grp", std::string("A"));
  Put("/ch/9/in/conn/in", 9.0);
  Send("/ch/9", 0, -20);  // patched, but unnamed and nobody's: nowhere
  Put("/aux/3/in/conn/grp", std::string("USB"));
  Send("/aux/3", 0, -20);  // the same for an aux
  Put("/bus/1/name", std::string("Drums"));
  Send("/bus/1", 0, 0);  // a bus that is off: nowhere

  // Asked in lower case, answered in the band file's spelling.
  auto m = PersonMix(svc_, "ana");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Musician, "Ana");
  EXPECT_EQ(m->Name, "Ana IEM");
  EXPECT_EQ(m->Path, "/mtx/2");
  EXPECT_EQ(m->Type, "iem");
  EXPECT_EQ(m->Level, -3);
  EXPECT_TRUE(m->Muted);
  EXPECT_EQ(m->LevelPath, "/mtx/2/fdr");
  EXPECT_EQ(m->MutePath, "/mtx/2/mute");

  // Each send is flattened to path, owner and an own mark, so one comparison checks membership,
  // order and ownership together.
  std::vector<std::string> got;
  for (const auto& s : m->Sources) got.push_back(s.To + ":" + s.Owner + (s.Own ? ":own" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"/ch/1:Ana:own", "/ch/2:Ben", "/ch/5:Playback", "/ch/7:", "/main/1:"}));
  // Only /ch/6 is left to offer: it is on at -144, so it isn't a source, but it is named and the
  // venue's. Channels 8 and 9, the aux and the bus that is off must not appear.
  ASSERT_EQ(m->Others.size(), 1u);
  EXPECT_EQ(m->Others[0].To, "/ch/6");
  EXPECT_EQ(m->Others[0].Owner, "Venue mics");

  const base::Json j = *m;
  // Compared as text, so the order of the keys and the number's form, -5.0, are checked as well as
  // the values.
  EXPECT_EQ(j["sources"][0].dump(),
            R"({"to":"/ch/1","label":"Vox","owner":"Ana","own":true,"on_path":"/ch/1/send/MX2/on",)"
            R"("lvl_path":"/ch/1/send/MX2/lvl","on":true,"level_db":-5.0,"mode":"POST"})");
  EXPECT_FALSE(j["sources"][4].contains("mode"));  // a main's send has none
  EXPECT_FALSE(j["sources"][4].contains("owner"));
}

TEST_F(MixTest, TheTracksBusIsPlaybacks) {
  std::string band = kMixBand;
  // The 11 characters replaced are "channel: 5}", brace included, so the buses entry lands inside
  // the playback source.
  band.replace(band.find("channel: 5}"), 11, "channel: 5, buses: [TRACKS]}");
  Use(band);
  Put("/mtx/2/name", std::string("Ana IEM"));
  Put("/bus/3/name", std::string("TRACKS"));
  Send("/bus/3", 1, -12);
  Put("/ch/7/name", std::string("Spare"));
  Send("/ch/7", 1, -2);
  Put("/ch/1/name", std::string("Vox"));
  Send("/ch/1", 1, -5);

  auto m = PersonMix(svc_, "Ana");
  ASSERT_TRUE(m) << m.error().Message();
  std::vector<std::string> got;
  for (const auto& s : m->Sources) got.push_back(s.To + ":" + s.Owner);
  // /bus/3 comes before /ch/7 because playback ranks ahead of nobody's.
  EXPECT_EQ(got, (std::vector<std::string>{"/ch/1:Ana", "/bus/3:Playback", "/ch/7:"}));

  // A bus only planned for the tracks (none named so yet) is nobody's.
  Put("/bus/3/name", std::string(""));
  // The mix is asked for again because the first answer is a copy and doesn't follow the cache.
  m = PersonMix(svc_, "Ana");
  ASSERT_TRUE(m) << m.error().Message();
  got.clear();
  for (const auto& s : m->Sources) got.push_back(s.To + ":" + s.Owner);
  // Now both strips are nobody's, so /bus/3 falls behind /ch/7, back to the console's order.
  EXPECT_EQ(got, (std::vector<std::string>{"/ch/1:Ana", "/ch/7:", "/bus/3:"}));
}

TEST_F(MixTest, WhoIsAskedFor) {
  Use(kMixBand);
  // No musician is called Sam, so the name falls through to the tech, whose type is then always
  // "headphones".
  auto tech = PersonMix(svc_, "SAM");
  ASSERT_TRUE(tech) << tech.error().Message();
  EXPECT_EQ(tech->Musician, "Sam");
  EXPECT_EQ(tech->Type, "headphones");
  EXPECT_EQ(tech->Name, "Tech");
  EXPECT_EQ(tech->Path, "/mtx/1");
  // An empty mix: both lists present and empty.
  EXPECT_EQ(base::Json(*tech).dump(),
            R"({"musician":"Sam","mix":"Tech","path":"/mtx/1","type":"headphones","level_db":0.0,)"
            R"("level_path":"/mtx/1/fdr","muted":false,"mute_path":"/mtx/1/mute","sources":[],"others":[]})");

  struct Case {
    std::string band, name, want;
  };
  // The tech's path stays /mtx/1 and only what they hear changes, so the last case shows that the
  // path alone isn't enough.
  std::string mainTech = kMixBand;
  mainTech.replace(mainTech.find("hears: mix"), 10, "hears: main");
  // Ben is known but has no matrix, so he gets the setup message; a tech without a mix is answered
  // like an unknown name.
  const Case cases[] = {
      {kMixBand, "ben", "Ben doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs"},
      {kMixBand, "Cleo", "no musician named \"Cleo\" in the band file"},
      {mainTech, "Sam", "no musician named \"Sam\" in the band file"},
  };
  for (const auto& c : cases) {
    Use(c.band);
    auto got = PersonMix(svc_, c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // With no band file in use the error comes from Load and is passed on unchanged, so its kind is
  // checked rather than its text.
  svc_.SetBandFile("");
  auto none = PersonMix(svc_, "Ana");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoBandFile));
}

}  // namespace
}  // namespace tovanel::stage::views
