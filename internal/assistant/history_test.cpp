// What changed, snapshots and differences, against a state cache fed with
// console events and read-backs under a fake clock.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/internal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/console/convert.h"
#include "internal/base/json.h"
#include "internal/state/cache.h"
#include "internal/state/sort.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::assistant {
namespace {

using std::string;
using namespace std::chrono_literals;

// Tests the folded change log, snapshots and differences through a Service whose cache is fed by
// hand. The fixture gives cache and service one fake clock and a temporary directory; Desk and
// Wrote move that clock a second before they touch the cache, so the expected times and sequence
// numbers can be counted from the calls. Values put in with Set for a path not yet cached log
// nothing and serve as the starting state. Tests of pure functions, such as naturalLess and
// DecodeSnapshot, need no fixture.
osc::Message F(string path, float v) { return osc::Message{std::move(path), "f", {v}}; }
osc::Message S(string path, string v) { return osc::Message{std::move(path), "s", {std::move(v)}}; }

class History : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    cache_->clock = &clock_;
    svc_.Cache = cache_;
    svc_.clock = &clock_;
    svc_.Snapshots = dir + "/snapshots";
    // Four first sights, so the log is still empty; three of them are ordinary paths, which the
    // snapshot counts below build on, and the $ path is there to be left out.
    cache_->Set("/ch/1/name", string("Kick"), "", string(state::kSourceDump));
    cache_->Set("/ch/1/fdr", -10.0, "-10.0", string(state::kSourceDump));
    cache_->Set("/ch/2/fdr", 0.0, "0.0", string(state::kSourceDump));
    cache_->Set("/ch/1/$fdr", 0.5, "", string(state::kSourceDump));
  }

  // The desk moves a value: a console event.
  void Desk(const osc::Message& m) {
    // Time moves first, so the first change of a test lands at +1s.
    clock_.Advance(1s);
    cache_->Event(m);
  }
  // A user of the engine writes a value and it is read back.
  void Wrote(const string& path, double v, const string& user) {
    clock_.Advance(1s);
    cache_->ConfirmAs(path, v, "", user);
  }

  // Declared first and so destroyed last: the cache and the service hold pointers to it.
  base::FakeClock clock_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  Service svc_;
};

TEST_F(History, ParseSince) {
  for (int i = 0; i < 4; ++i) Desk(F("/ch/2/fdr", static_cast<float>(-i - 1)));  // seq 1..4 at +1s..+4s
  base::Time now = clock_.Now();  // +4s
  struct Case {
    string text;
    // -99 stands for an expected error; -3 could not, as negative numbers are valid input and come
    // back as they are.
    int64_t want;
  };
  // The clock started at 2026-01-01T00:00:00Z. "1.5s" back from +4s is +2.5s, after changes 1 and
  // 2, hence 2; the last case is 00:00:03.5 in UTC, hence 3.
  const Case cases[] = {
      {"", 0},
      {"  ", 0},
      {"0", 0},
      {" 12 ", 12},
      {"+5", 5},
      {"-3", -3},
      {"2s", 1},            // the last change logged before now-2s: +2s is not before +2s
      {"-2s", 1},           // a sign in front means the same
      {"1m", 0},            // before everything kept
      {"1.5s", 2},          // a fraction
      {"1m-0s", -99},       // not a duration: the since error
      {"0h0m2s", 1},        // several pieces
      {"2026-01-01T00:00:03Z", 2},
      {"2026-01-01T02:00:03.5+02:00", 3},  // an offset and a fraction
  };
  for (const auto& c : cases) {
    auto got = ParseSince(*cache_, c.text, now);
    if (c.want == -99) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    // The text after << is evaluated only when the check fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The error names the trimmed text, quoted.
  for (string text : {"yesterday", " last\tweek "}) {
    auto got = ParseSince(*cache_, text, now);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              fmt::format("since {}: give a number from latest, a duration such as 30m, or a time such as "
                          "2026-09-25T16:00:00-07:00",
                          base::Quote(base::TrimSpace(text))));
  }
}

TEST_F(History, FoldedPerParameter) {
  // A fader moved and back is not listed but counted.
  Desk(F("/ch/1/fdr", 0));
  Desk(F("/ch/1/fdr", -10));
  // Desk, then the assistant.
  Desk(F("/ch/2/fdr", -5));
  Wrote("/ch/2/fdr", -7, "assistant");
  // Another user through the engine, twice.
  Wrote("/ch/3/fdr", -1, "ana");  // first seen: no change logged
  Wrote("/ch/3/fdr", -2, "ana");
  Wrote("/ch/3/fdr", -3, "ana");
  // A name.
  Desk(S("/ch/1/name", "Kick In"));

  auto r = svc_.Changes(0, "", "", 0);
  EXPECT_EQ(r.Since, 0);
  EXPECT_EQ(r.Latest, cache_->Seq());
  EXPECT_EQ(r.Reverted, 1);
  EXPECT_EQ(r.More, 0);
  EXPECT_EQ(r.Note, "");
  // Entries stand in the order of their first change, not by path, which is why /ch/1/name comes
  // last.
  ASSERT_EQ(r.Changes.size(), 3u);

  const ParamChange& ch2 = r.Changes[0];
  EXPECT_EQ(ch2.Path, "/ch/2/fdr");
  EXPECT_EQ(ch2.Source, "desk, assistant");
  EXPECT_EQ(ch2.Steps, 2);
  EXPECT_EQ(console::DefaultText(ch2.Before), "0");
  EXPECT_EQ(ch2.BeforeDisplay, "0.0");
  EXPECT_EQ(console::DefaultText(ch2.After), "-7");
  EXPECT_EQ(ch2.Label, "ch2 fdr");
  EXPECT_EQ(ch2.Words, "ch2 · Fader: 0 dB → −7 dB");
  // Eight calls moved the clock to +8s and the write of -7 was the fourth, so it is four seconds
  // back; the time is that of the last step.
  EXPECT_EQ(ch2.Time, clock_.Now().Add(-4s));

  EXPECT_EQ(r.Changes[1].Path, "/ch/3/fdr");
  EXPECT_EQ(r.Changes[1].Source, "ana");
  EXPECT_EQ(r.Changes[1].Steps, 2);
  EXPECT_EQ(r.Changes[2].Path, "/ch/1/name");
  EXPECT_EQ(r.Changes[2].Label, "Kick In name");  // the model of now

  // Only the assistant's: its before is what it found.
  auto a = svc_.Changes(0, "", "assistant", 0);
  // Filtering comes before folding: the desk's step from 0 to -5 is left out, so one step remains
  // and starts at -5.
  ASSERT_EQ(a.Changes.size(), 1u);
  EXPECT_EQ(a.Changes[0].Steps, 1);
  EXPECT_EQ(console::DefaultText(a.Changes[0].Before), "-5");
  EXPECT_EQ(a.Changes[0].Source, "assistant");

  // The desk's: every change the assistant did not make.
  auto d = svc_.Changes(0, "/ch/2", "desk", 0);
  // The prefix and the filter together leave only the step from 0 to -5; the assistant's -7 does
  // not show in After.
  ASSERT_EQ(d.Changes.size(), 1u);
  EXPECT_EQ(d.Changes[0].Source, "desk");
  EXPECT_EQ(console::DefaultText(d.Changes[0].After), "-5");

  // The service's own user name is "assistant" in the answers.
  Service named = svc_.As("helper");
  auto n = named.Changes(0, "/ch/2", "", 0);
  ASSERT_EQ(n.Changes.size(), 1u);
  EXPECT_EQ(n.Changes[0].Source, "desk, assistant");  // assistant wrote as "assistant", a user to "helper"

  // Since the latest: nothing.
  auto none = svc_.Changes(r.Latest, "", "", 0);
  EXPECT_TRUE(none.Changes.empty());
  EXPECT_EQ(none.Reverted, 0);
}

TEST_F(History, DisplayFromTheCache) {
  // A read-back without a display, then the console's text arrives.
  Wrote("/ch/1/fdr", -3, "assistant");
  // Same value as the write, so the display belongs to it and Changes can borrow it for the logged
  // entry, whose own is empty.
  cache_->Set("/ch/1/fdr", -3.0, "-3.0", string(state::kSourceReply));
  auto r = svc_.Changes(0, "", "", 0);
  ASSERT_EQ(r.Changes.size(), 1u);
  EXPECT_EQ(r.Changes[0].AfterDisplay, "-3.0");
}

TEST_F(History, LimitAndDroppedLog) {
  for (int i = 1; i <= 250; ++i) cache_->Set(fmt::format("/x/{}", i), 0.0, "", string(state::kSourceDump));
  for (int i = 1; i <= 250; ++i) Desk(F(fmt::format("/x/{}", i), 5));
  auto r = svc_.Changes(0, "/x", "", 0);
  // Limit 0 means 200, so 50 of the 250 are counted in More; the cut keeps the earliest changes, 1
  // to 200.
  ASSERT_EQ(r.Changes.size(), 200u);
  EXPECT_EQ(r.More, 50);
  EXPECT_EQ(r.Changes.front().Path, "/x/1");
  EXPECT_EQ(r.Changes.back().Path, "/x/200");
  EXPECT_EQ(r.Changes.front().Label, "");  // no strip, no effect
  EXPECT_EQ(svc_.Changes(0, "/x", "", 10).More, 240);

  // A log that lost changes after since still answers, with the note.
  state::Cache small;
  // Five events against room for three: the steps to -1 and -2 fall out, so the oldest one kept
  // starts from -2.
  small.MaxChanges = 3;
  small.Set("/ch/1/fdr", 0.0, "", string(state::kSourceDump));
  for (int i = 1; i <= 5; ++i) small.Event(F("/ch/1/fdr", static_cast<float>(-i)));
  Service s;
  // small lives on the stack, so the deleter does nothing; it is declared ahead of s and is
  // therefore destroyed after it.
  s.Cache = std::shared_ptr<state::Cache>(&small, [](state::Cache*) {});
  auto lost = s.Changes(0, "", "", 0);
  EXPECT_EQ(lost.Note,
            "older changes were dropped from the log: this starts at the oldest kept; use a snapshot and diff for "
            "longer spans");
  ASSERT_EQ(lost.Changes.size(), 1u);
  EXPECT_EQ(lost.Changes[0].Steps, 3);
  EXPECT_EQ(console::DefaultText(lost.Changes[0].Before), "-2");
  // Changes 3 to 5 are still in the log, so nothing after 2 is lost and no note is given.
  EXPECT_EQ(s.Changes(2, "", "", 0).Note, "");
}

TEST_F(History, ResultJSON) {
  auto empty = svc_.Changes(0, "", "", 0);
  base::Json j = empty;
  EXPECT_EQ(*base::MarshalJSON(j), R"({"since":0,"latest":0,"changes":[]})");
  // An infinity has no JSON number and comes out as text. Display texts, label and words are
  // unset, so their keys are absent.
  ParamChange c{.Path = "/ch/1/fdr",
                .Before = -std::numeric_limits<double>::infinity(),
                .After = 0.5f,
                .Steps = 2,
                .Time = *base::ParseRFC3339("2026-01-01T00:00:01.5Z"),
                .Source = "desk"};
  j = c;
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"path":"/ch/1/fdr","before":"-Inf","after":0.5,"steps":2,"time":"2026-01-01T00:00:01.5Z","source":"desk"})");
  DiffResult d{.From = "a (x)", .To = "now", .Added = 2};
  j = d;
  EXPECT_EQ(*base::MarshalJSON(j), R"j({"from":"a (x)","to":"now","changes":[],"added":2})j");
}

TEST(NaturalLess, Order) {
  struct Case {
    string a, b;
    // Both directions are checked, as false both ways is how a tie shows.
    bool less, greater;
  };
  // In the mixed cases the bytes decide: 1a is before 2 as '1' < '2', and 10 before 1a as '0' <
  // 'a'. The long number does not fit in 64 bits, so it is compared as text with 3, and '3' < '9'.
  const Case cases[] = {
      {"/ch/2/fdr", "/ch/10/fdr", true, false},
      {"/bus/1", "/ch/1", true, false},
      {"/ch/10", "/ch/10/fdr", true, false},
      {"/ch/01/fdr", "/ch/1/fdr", false, false},  // equal numbers: no order
      {"/ch/-1", "/ch/+1", true, false},
      {"/ch/1a", "/ch/2", true, false},  // bytes
      {"/ch/10", "/ch/1a", true, false},
      {"/ch/9/x", "/ch/9/x", false, false},
      {"/ch/3", "/ch/99999999999999999999", true, false},  // too big to be a number: bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " " << c.b;
    EXPECT_EQ(naturalLess(c.b, c.a), c.greater) << c.b << " " << c.a;
  }
}

TEST_F(History, Labels) {
  // The effect's name is read from this path; /fx/4 has none, so its label stops at the number.
  cache_->Set("/fx/3/mdl", string("PLATE"), "", string(state::kSourceDump));
  auto label = svc_.Labeler();
  EXPECT_EQ(label("/ch/1"), "Kick");
  EXPECT_EQ(label("/ch/1/eq/1g"), "Kick eq/1g");
  EXPECT_EQ(label("/fx/3/fxmix"), "FX3 PLATE fxmix");
  EXPECT_EQ(label("/fx/4"), "FX4");
  EXPECT_EQ(label("/io/in/A/1/name"), "");
  EXPECT_EQ(label("/ch"), "");
}

// ---- Snapshots ----

TEST_F(History, SnapshotNames) {
  const string ok[] = {"a", "9", "Show.2026-09-25_late", string(64, 'x')};
  for (const auto& name : ok) {
    auto info = svc_.TakeSnapshot(name, "");
    EXPECT_TRUE(info) << name << ": " << info.error().Message();
  }
  // A name becomes a file name in the snapshot directory, so path separators are refused, along
  // with a leading dot, dash or underscore.
  const string bad[] = {string(65, 'x'), ".hidden", "-a", "_a", "a b", "", "a/b", "../a", "a\n"};
  for (const auto& name : bad) {
    auto info = svc_.TakeSnapshot(name, "");
    ASSERT_FALSE(info) << name;
    EXPECT_EQ(info.error().Message(),
              fmt::format("snapshot name {}: use letters, digits, dot, dash and underscore (up to 64)", base::Quote(name)));
    EXPECT_FALSE(svc_.LoadSnapshot(name));
  }
  // No snapshot directory is set: saving and loading fail, while listing succeeds with nothing in
  // it.
  Service none;
  EXPECT_EQ(none.TakeSnapshot("a", "").error().Message(), "snapshots aren't configured");
  EXPECT_EQ(none.LoadSnapshot("a").error().Message(), "snapshots aren't configured");
  auto list = none.ListSnapshots();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(History, SnapshotFile) {
  // Values that JSON has no number for, and a text with characters the encoder writes as escapes.
  cache_->Set("/ch/3/fdr", -std::numeric_limits<double>::infinity(), "-oo", string(state::kSourceDump));
  cache_->Set("/ch/4/fdr", std::numeric_limits<double>::quiet_NaN(), "", string(state::kSourceDump));
  cache_->Set("/ch/10/name", string("a<b & \"c\""), "", string(state::kSourceDump));
  auto info = svc_.TakeSnapshot("before", "Friday");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Name, "before");
  EXPECT_EQ(info->Note, "Friday");
  // Three seeded values and the three above; /ch/1/$fdr is not saved.
  EXPECT_EQ(info->Values, 6);  // no status path
  EXPECT_EQ(info->Time, clock_.Now());

  EXPECT_EQ(Mode(svc_.Snapshots), 0750u);
  EXPECT_EQ(Mode(svc_.Snapshots + "/before.json"), 0640u);
  // Byte order puts /ch/10 between /ch/1 and /ch/2, since '/' sorts before '0'. Diff walks its two
  // sides in this order.
  EXPECT_EQ(Read("snapshots/before.json"),
            R"({"name":"before","time":"2026-01-01T00:00:00Z","note":"Friday","values":{)"
            R"("/ch/1/fdr":{"v":-10,"d":"-10.0"},"/ch/1/name":{"v":"Kick"},"/ch/10/name":{"v":"a\u003cb \u0026 \"c\""},)"
            R"("/ch/2/fdr":{"v":0,"d":"0.0"},"/ch/3/fdr":{"v":"-Inf","d":"-oo"},"/ch/4/fdr":{"v":"NaN"}}})");

  auto s = svc_.LoadSnapshot("before");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Name, "before");
  EXPECT_EQ(s->Note, "Friday");
  ASSERT_EQ(s->Values.size(), 6u);
  EXPECT_EQ(s->Values.at("/ch/1/fdr").V, osc::Value(-10.0));
  EXPECT_EQ(s->Values.at("/ch/1/fdr").D, "-10.0");
  // The infinity comes back as text, not as a number, yet encodes to the same file.
  EXPECT_EQ(s->Values.at("/ch/3/fdr").V, osc::Value(string("-Inf")));
  EXPECT_EQ(s->Values.at("/ch/10/name").V, osc::Value(string("a<b & \"c\"")));
  EXPECT_EQ(EncodeSnapshot(*s), Read("snapshots/before.json"));

  auto missing = svc_.LoadSnapshot("after");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no snapshot named \"after\"");
  // Cut off in the middle of a value; only the start of the message is checked, the part that
  // names the snapshot.
  Write("snapshots/broken.json", R"({"name":"broken","values":{"/a":)");
  auto broken = svc_.LoadSnapshot("broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(base::HasPrefix(broken.error().Message(), "snapshot broken: ")) << broken.error().Message();
  Write("snapshots/wrong.json", R"({"name":"wrong","values":{"/a":3}})");
  EXPECT_EQ(svc_.LoadSnapshot("wrong").error().Message(), "snapshot wrong: values: /a: not an object");
}

TEST(SnapshotText, ReadsWhatItKnows) {
  struct Case {
    string text, want;  // want: the text written back, or the error
  };
  // The first case holds keys the reader skips, values out of order, and /a without a v, which
  // becomes null; the zero fraction of the time is not written back. A null name reads as an empty
  // one and a missing time as the zero time.
  const Case cases[] = {
      {R"({"name":"a","extra":{"x":[1,{"y":2}]},"time":"2026-01-01T00:00:00.000+01:00","values":{"/b":{"v":1,"d":"1","z":[3]},"/a":{}}})",
       R"({"name":"a","time":"2026-01-01T00:00:00+01:00","values":{"/a":{"v":null},"/b":{"v":1,"d":"1"}}})"},
      {R"({"name":null,"values":{},"list":[[],[[]]]})", R"({"name":"","time":"0001-01-01T00:00:00Z","values":{}})"},
      {R"({"name":"a"})", "a snapshot is an object with values"},
      {R"([1])", "a snapshot is a JSON object"},
      {R"({"name":"a","values":{"/a":[1]}})", "values: /a: not an object"},
      {R"({"name":"a","values":[]})", "a snapshot is an object with values"},
      {R"({"name":1,"values":{}})", "name: not a text"},
      {R"({"time":"yesterday","values":{}})", "time: parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"yesterday\" as \"2006\""},
  };
  for (const auto& c : cases) {
    auto s = DecodeSnapshot(c.text);
    if (!s) {
      EXPECT_EQ(s.error().Message(), c.want) << c.text;
      continue;
    }
    EXPECT_EQ(EncodeSnapshot(*s), c.want) << c.text;
  }
}

TEST_F(History, ListAndReplace) {
  ASSERT_TRUE(svc_.TakeSnapshot("one", "first"));
  // A minute apart, so that the newest-first order of the list is plain.
  clock_.Advance(1min);
  ASSERT_TRUE(svc_.TakeSnapshot("two", ""));
  clock_.Advance(1min);
  cache_->Set("/ch/5/fdr", 1.0, "", string(state::kSourceDump));
  ASSERT_TRUE(svc_.TakeSnapshot("one", "again"));  // replaces
  // Listing passes over a file that does not parse, a name that is not a valid snapshot name and
  // another extension, without failing.
  Write("snapshots/broken.json", "{");
  Write("snapshots/.bad name.json", R"({"name":"x","time":"2026-01-01T00:00:00Z","values":{}})");
  Write("snapshots/notes.txt", "not a snapshot");
  auto list = svc_.ListSnapshots();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (SnapshotInfo{.Name = "one", .Time = clock_.Now(), .Note = "again", .Values = 4}));
  EXPECT_EQ((*list)[1], (SnapshotInfo{.Name = "two", .Time = clock_.Now().Add(-1min), .Values = 3}));

  // A file changed or removed behind the engine's back is seen at once.
  Write("snapshots/two.json", R"({"name":"two","time":"2027-01-01T00:00:00+02:00","values":{"/a":{"v":1}}})");
  // The listed name comes from the file's content: broken.json now appears as mended.
  Write("snapshots/broken.json", R"({"name":"mended","time":"2025-01-01T00:00:00Z","values":{}})");
  ASSERT_TRUE(std::filesystem::remove(svc_.Snapshots + "/one.json"));
  list = svc_.ListSnapshots();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "two");
  EXPECT_EQ((*list)[0].Values, 1);
  EXPECT_EQ((*list)[0].Time.Offset(), 7200);
  EXPECT_EQ((*list)[1].Name, "mended");
  base::Json j = (*list)[0];
  EXPECT_EQ(*base::MarshalJSON(j), R"({"name":"two","time":"2027-01-01T00:00:00+02:00","values":1})");
}

TEST_F(History, SameNameFromManyThreads) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      // EXPECT, since an ASSERT inside the lambda would only leave the lambda and not the test.
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(svc_.TakeSnapshot("busy", fmt::format("{}", i)));
    });
  }
  // Destroying the jthreads joins them, so every write is done before the load.
  threads.clear();
  auto s = svc_.LoadSnapshot("busy");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Values.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(svc_.Snapshots + "/busy.json.tmp"));
}

// ---- Differences ----

TEST_F(History, DiffWithNow) {
  for (int ch : {10, 9, 2}) {
    cache_->Set(fmt::format("/ch/{}/fdr", ch), 0.0, "", string(state::kSourceDump));
    cache_->Set(fmt::format("/ch/{}/eq/1g", ch), 0.0, "", string(state::kSourceDump));
  }
  // /ch/2/fdr was already seeded, so the loop added five paths; with the three seeded ones and
  // /gone, the snapshot holds nine.
  cache_->Set("/gone", 1.0, "", string(state::kSourceDump));
  // A fraction of a second and an offset: From shows the time without the first and with the
  // second.
  clock_.Set(*base::ParseRFC3339("2026-09-25T16:00:00.25-07:00"));
  ASSERT_TRUE(svc_.TakeSnapshot("before", ""));

  for (const char* p : {"/ch/10/eq/1g", "/ch/2/fdr", "/ch/10/fdr", "/ch/9/eq/1g", "/ch/9/fdr", "/ch/2/eq/1g"}) {
    Desk(F(p, -6));
  }
  cache_->Set("/ch/1/$fdr", 0.1, "", string(state::kSourceDump));  // status: never differs
  cache_->Set("/ch/1/fdr", -10.02, "-10.0", string(state::kSourceDump));  // same display
  cache_->Set("/new", 1.0, "", string(state::kSourceDump));
  Service s = svc_;
  auto d = s.Diff("before", "", "", 0);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->From, "before (2026-09-25T16:00:00-07:00)");
  EXPECT_EQ(d->To, "now");
  EXPECT_EQ(d->Added, 1);
  EXPECT_EQ(d->Removed, 0);  // /gone is still cached
  std::vector<string> paths;
  for (const auto& c : d->Changes) paths.push_back(c.Path);
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths.front(), "/ch/2/eq/1g");
  // Positions in the list: the channels must run 2, 9, 10, where byte order would put 10 first.
  auto at = [&](const string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  EXPECT_LT(at("/ch/2/eq/1g"), at("/ch/2/fdr"));
  EXPECT_LT(at("/ch/2/fdr"), at("/ch/9/eq/1g"));
  EXPECT_LT(at("/ch/9/fdr"), at("/ch/10/eq/1g"));
  EXPECT_LT(at("/ch/10/eq/1g"), at("/ch/10/fdr"));
  const ParamChange& first = d->Changes[static_cast<size_t>(at("/ch/2/fdr"))];
  EXPECT_EQ(first.Label, "ch2 fdr");
  EXPECT_EQ(console::DefaultText(first.Before), "0");
  EXPECT_EQ(console::DefaultText(first.After), "-6");
  // The fields that only the change log can fill stay unset.
  EXPECT_EQ(first.Steps, 0);
  EXPECT_EQ(first.Words, "");
  EXPECT_TRUE(first.Time.IsZero());

  // Trailing slashes are dropped from the prefix. Two values under /ch/9 differ, so limit 1 leaves
  // one in More, and /new lies outside.
  auto under = s.Diff("before", "", "/ch/9//", 1);
  ASSERT_TRUE(under);
  ASSERT_EQ(under->Changes.size(), 1u);
  EXPECT_EQ(under->Changes[0].Path, "/ch/9/eq/1g");
  EXPECT_EQ(under->More, 1);
  EXPECT_EQ(under->Added, 0);

  // Snapshot to snapshot; a path gone since.
  ASSERT_TRUE(s.TakeSnapshot("after", ""));
  std::filesystem::remove(svc_.Snapshots + "/after.json");
  Write("snapshots/after.json", R"({"name":"after","time":"2026-09-26T01:00:00+02:00","values":{"/ch/2/fdr":{"v":-6}}})");
  auto two = s.Diff("before", "after", "", 0);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->To, "after (2026-09-26T01:00:00+02:00)");
  ASSERT_EQ(two->Changes.size(), 1u);
  // The first snapshot holds nine paths and the rewritten file only /ch/2/fdr, so eight are gone.
  EXPECT_EQ(two->Removed, 8);
  EXPECT_EQ(two->Added, 0);

  EXPECT_EQ(s.Diff("nope", "", "", 0).error().Message(), "no snapshot named \"nope\"");
  EXPECT_EQ(s.Diff("before", "nope", "", 0).error().Message(), "no snapshot named \"nope\"");
}

TEST_F(History, DiffOfPathsWithoutAnOrder) {
  // 2 < 10 by number, 10 < 1a and 1a < 2 by bytes: every difference is
  // still listed once.
  std::vector<string> paths;
  for (int i = 0; i < 300; ++i) {
    // The index at the end makes the 300 paths distinct, while the middle part runs through the
    // three that form a cycle.
    paths.push_back(fmt::format("/x/{}/{}", std::vector<string>{"2", "10", "1a"}[i % 3], i));
    cache_->Set(paths.back(), 0.0, "", string(state::kSourceDump));
  }
  ASSERT_TRUE(svc_.TakeSnapshot("mesh", ""));
  for (const auto& p : paths) Desk(F(p, 3));
  // 1000 because the default of 200 would cut the list.
  auto d = svc_.Diff("mesh", "", "/x", 1000);
  ASSERT_TRUE(d) << d.error().Message();
  std::vector<string> got;
  for (const auto& c : d->Changes) got.push_back(c.Path);
  std::sort(got.begin(), got.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(got, paths);
}

TEST(SortGuarded, NaturalOrderOfAnUnorderedSet) {
  // 2 < 10 by number, 10 < 1a and 1a < 2 by bytes: the sort stays in its
  // range and gives a permutation.
  std::vector<string> paths;
  // Only three distinct values, so ties are mixed with the cycle; std::sort with this order would
  // be undefined behaviour.
  for (int i = 0; i < 200; ++i) paths.push_back(fmt::format("/ch/{}", std::vector<string>{"2", "10", "1a"}[i % 3]));
  auto sorted = paths;
  state::SortGuarded(sorted, [](const string& a, const string& b) { return naturalLess(a, b); });
  // A plain byte sort of both shows whether any element was lost or doubled.
  std::sort(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, paths);
}

}  // namespace
}  // namespace tovanel::assistant
