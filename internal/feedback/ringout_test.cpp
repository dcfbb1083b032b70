// The guided ring-out on a console held in a map, through a run that
// records what it sends, with its stepping thread driven by the fake clock:
// each step below moves the clock on and waits until the thread is asleep
// again, so every tick has run when the test looks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <set>

#include "internal/feedback/guard_test.h"
#include "internal/feedback/ringout.h"

namespace tovanel::feedback {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the runs of one test sent and recorded.
struct Runs {
  // Sends and finishes come from the stepping thread as well as the test's own, so the lists and
  // the counter are read and changed under this lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> sends;      // "path=value", in order
  std::vector<std::string> entries;    // the reasons of the entries recorded
  int closed = 0;                      // runs finished, with an entry or without
  // Only a write above the path's starting value fails; putting the level back still works, as a
  // ring-out must be able to come down after a refused raise.
  std::set<std::string> failing;       // paths whose raises fail
  std::function<base::Error()> begin;  // an error for Begin, when set

  // Takes the list and leaves it empty, so the next check sees only what was sent since this call.
  std::vector<std::string> TakeSends() {
    std::lock_guard lock(mu);
    return std::exchange(sends, {});
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mu);
    return entries;
  }
  // Waits until n runs have been finished (by the stepping thread too).
  bool WaitClosed(int n) {
    // The 30 s are real time, not the fake clock's. The predicate is checked before sleeping, so a
    // run that was finished before this call isn't missed.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return closed >= n; });
  }
};

// Stands in for a run of the change service: it remembers the values at its start, writes to the
// map console and logs to the test's shared Runs, which outlives it. The session owns the FakeRun,
// so a test reads the results through Runs.
class FakeRun final : public RunStep {
 public:
  FakeRun(std::shared_ptr<MapConsole> console, std::shared_ptr<Runs> runs, const std::vector<std::string>& paths)
      : console_(std::move(console)), runs_(std::move(runs)) {
    for (const auto& p : paths) {
      // A path the console holds no value for gets no entry, so Before returns none for it. That
      // is how a test makes a fader's level unknown.
      if (auto v = console_->Value(p)) before_[p] = console::Value{.Raw = *v};
    }
  }
  std::optional<console::Value> Before(std::string_view path) const override {
    auto it = before_.find(std::string(path));
    if (it == before_.end()) return std::nullopt;
    return it->second;
  }
  base::Error Send(std::string_view path, const osc::Value& value) override {
    // A value that isn't a number shows up in the log as -1000 and is far too low to count as a
    // raise.
    const double v = state::Number(value).value_or(-1000);
    std::lock_guard lock(runs_->mu);
    auto b = before_.find(std::string(path));
    // With a start of 0, a write of 1 is refused and a write of 0 is taken, because the comparison
    // is strict. A path without a starting value never fails.
    if (runs_->failing.contains(std::string(path)) && b != before_.end() && v > *state::Number(b->second.Raw)) {
      return base::NewError("the console didn't take it");
    }
    // Reached only when the write is accepted, so a refused raise changes neither the console nor
    // the log.
    console_->Put(std::string(path), value);
    runs_->sends.push_back(std::string(path) + "=" + base::FormatFloat(v));
    sent_ = true;
    return {};
  }
  std::pair<assistant::Entry, base::Error> Finish(const assistant::Context&, std::string_view reason) override {
    std::lock_guard lock(runs_->mu);
    // Counted before the check for an empty run, so a run closed without an entry still wakes
    // WaitClosed.
    ++runs_->closed;
    runs_->cv.notify_all();
    // A run that sent nothing leaves no entry, only an error; sent_ is set by the first accepted
    // write.
    if (!sent_) return {assistant::Entry{}, base::NewError("nothing was changed")};
    runs_->entries.emplace_back(reason);
    // The reason is already in the list here, so the first entry gets ID 1.
    return {assistant::Entry{.ID = static_cast<int64_t>(runs_->entries.size())}, {}};
  }

 private:
  std::shared_ptr<MapConsole> console_;
  std::shared_ptr<Runs> runs_;
  std::map<std::string, console::Value> before_;
  bool sent_ = false;
};

// Joins a real Engine to a session whose runs are FakeRuns, all on one fake clock. Findings enter
// through the engine, as they do from the listener, and reach the session through its hold on the
// channel.
class RingOutTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    eng_ = std::make_shared<Engine>();
    eng_->Console = console_;
    eng_->Channels = [this] { return channels_; };
    // Channel 9 is known only through this second list, so tests on it cover a singer's mic rather
    // than a speech mic.
    eng_->RingOnly = [] { return std::vector<Channel>{{9, "Bo", "vocal", "Bo"}}; };
    eng_->clock = &clock_;
    eng_->File = tmp_.Path("feedback.json");
    // One check-in from the listener, since RaiseNow refuses while the listener is silent.
    eng_->Alive();
    Flat(9);
    session_ = std::make_unique<RingOutSession>();
    session_->Engine = eng_;
    session_->Begin = [this](const assistant::Context&,
                             const std::vector<std::string>& paths) -> base::Result<std::unique_ptr<RunStep>> {
      if (runs_->begin) {
        // Returns before a FakeRun exists, so a failed Begin isn't counted in closed.
        if (base::Error err = runs_->begin()) return std::unexpected(err);
      }
      return std::make_unique<FakeRun>(console_, runs_, paths);
    };
  }
  // The session goes first: its destructor finishes a run still going and joins the thread, which
  // needs the engine, console and clock to be there still.
  void TearDown() override { session_.reset(); }

  base::Result<RingOutState> Start(int64_t ch = 7, int spots = 3, std::string target = "") {
    std::vector<RingSpot> list;
    for (int i = 0; i < spots; ++i) list.push_back({.Name = "Row " + std::to_string(i + 1)});
    auto st = session_->StartOn(ctx_, ch, target, target.empty() ? "" : "Wedge 2", list);
    // Waits for the stepping thread to reach its first sleep, so a later move of the clock wakes
    // it. A refused start has no thread, and waiting for one would hang.
    if (st) clock_.BlockUntilWaiters(1);
    return st;
  }
  // The clock moved on by d, with the page and the listener checking in
  // first unless told otherwise; then the stepping thread is asleep again.
  void After(base::Duration d, bool page = true, bool listener = true) {
    // Both check-ins come before the clock moves, so the ticks woken by the move see them as
    // recent.
    if (page) session_->State(true);
    if (listener) eng_->Alive();
    clock_.Advance(d);
    clock_.BlockUntilWaiters(1);
  }
  // n ticks of the thread.
  void Ticks(int n, bool page = true, bool listener = true) {
    // A tick is 250 ms, so six of them make the default step of 1.5 s.
    for (int i = 0; i < n; ++i) After(250ms, page, listener);
  }
  // Asks without a beat, so looking at the state doesn't feed the page's watchdog. There must be a
  // run, or a finished state still kept.
  RingOutState Now() { return *session_->State(false); }
  // The raises up to the given one: six ticks each.
  void RaiseTo(double level) {
    while (Now().Raising && Now().FaderDB < level) Ticks(6);
  }
  // A single finding, handed over as the listener's report. The assertion is that the engine
  // returns no error, not that the finding counts as a ring.
  void Hear(int64_t ch, Finding f) { ASSERT_FALSE(eng_->Accept(feedback::Report{.Ch = ch, .Findings = {f}})); }

  std::shared_ptr<Engine> eng_;
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
  std::unique_ptr<RingOutSession> session_;
};

TEST_F(RingOutTest, StartChecksInOrder) {
  struct Case {
    int64_t ch;
    std::string target;
    size_t spots;
    std::string want;
  };
  // Three ways for a mix to be unusable: MX2 holds no value, MX3 is switched off, and MX4 is on
  // but its level is locked.
  console_->Put("/ch/7/send/MX3/on", 0.0);
  console_->Put("/ch/7/send/MX4/on", 1.0);
  console_->Lock("/ch/7/send/MX4/lvl", "the wedge is locked");
  for (const Case& c : std::vector<Case>{
           {12, "", 1, ErrNotRingMic.Message()},
           {7, "/mtx/9", 1, R"(a ring-out goes into the mains or a monitor mix, not "/mtx/9")"},
           {7, "/bus/1", 1, R"(a ring-out goes into the mains or a monitor mix, not "/bus/1")"},
           {7, "/mtx/1x", 1, R"(a ring-out goes into the mains or a monitor mix, not "/mtx/1x")"},
           {7, "/mtx/1\n", 1, R"(a ring-out goes into the mains or a monitor mix, not "/mtx/1\n")"},
           {7, "", 0, "mark a spot or two first"},
           {7, "", 13, "twelve spots at most"},
           {7, "/mtx/2", 1, "Pastor isn't in Wedge 2: set up that mix first (Monitor Packs)"},  // no value held
           {7, "/mtx/3", 1, "Pastor isn't in Wedge 2: set up that mix first (Monitor Packs)"},
           {7, "/mtx/4", 1, "locked: the wedge is locked"},
       }) {
    std::vector<RingSpot> spots(c.spots);
    auto st = session_->StartOn(ctx_, c.ch, c.target, "Wedge 2", spots);
    ASSERT_FALSE(st) << c.target;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  // The error must be recognisable as ErrNotRingMic itself, not just carry the same words.
  EXPECT_TRUE(base::Is(session_->StartOn(ctx_, 12, "", "", std::vector<RingSpot>(1)).error(), ErrNotRingMic));

  // Begin's own error must reach the caller unchanged.
  runs_->begin = [] { return base::NewError("/ch/7/fdr: can't read its current value"); };
  EXPECT_EQ(Start().error().Message(), "/ch/7/fdr: can't read its current value");
  runs_->begin = nullptr;

  // All the way down, or unknown: refused, its run closed with no entry.
  for (std::optional<double> level : {std::optional<double>(-90), std::optional<double>()}) {
    if (level) {
      console_->Put("/ch/7/fdr", *level);
    } else {
      console_->Forget("/ch/7/fdr");
    }
    EXPECT_EQ(Start().error().Message(),
              "Pastor's fader is all the way down: bring it up to where it'll be when it's used first");
  }
  console_->Put("/ch/7/send/MX4/lvl", -144.0);
  console_->Lock("/ch/7/send/MX4/lvl", "");
  EXPECT_EQ(Start(7, 1, "/mtx/4").error().Message(),
            "Pastor's level in Wedge 2 is all the way down: bring it up to where it'll be when it's used first");
  // Three runs were begun and closed: the fader at -90, the fader unknown, and the wedge at -144.
  // The refusals before them closed none.
  EXPECT_EQ(runs_->closed, 3);
  EXPECT_THAT(runs_->Entries(), IsEmpty());
  EXPECT_THAT(runs_->TakeSends(), IsEmpty());
  EXPECT_FALSE(session_->State(false)) << "no run, nothing finished";
  EXPECT_EQ(clock_.Waiters(), 0u) << "no stepping thread";
  EXPECT_TRUE(eng_->Status().Channels.at(1).Held.empty()) << "no hold";

  // Just above the -90 refused earlier, and with twelve spots, the largest number accepted.
  console_->Put("/ch/7/fdr", -89.9);
  auto st = Start(7, 12);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->StartDB, -89.9);
  // The second start is turned down without disturbing the first, whose hold on the channel is
  // checked next.
  EXPECT_EQ(Start().error().Message(), "a ring-out is already running: finish it first");
  EXPECT_EQ(eng_->Status().Channels.at(1).Held, "Ringing out");
}

TEST_F(RingOutTest, TheRunAsItStarts) {
  console_->Put("/ch/9/fdr", -3.0);
  // Blank names become "Spot" and their position, other names are trimmed, and the place on the
  // plan is kept. Results passed in with a spot are cleared, so a new run can't start with old
  // measurements.
  auto st = session_->StartOn(ctx_, 9, "", "",
                              {{.Name = " "},
                               {.Name = "", .X = 2, .OnPlan = true},
                               {.Name = "  Balcony\t", .Done = true, .Rang = true, .Hz = 800, .Margin = 3}});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->ID, "dfct6ww35s00") << "the start in Unix nanoseconds, base 36";
  EXPECT_EQ(st->Name, "Bo");
  EXPECT_THAT(st->Spots, ElementsAre(RingSpot{.Name = "Spot 1"}, RingSpot{.Name = "Spot 2", .X = 2, .OnPlan = true},
                                     RingSpot{.Name = "Balcony"}));
  EXPECT_EQ(st->StartDB, -3);
  EXPECT_EQ(st->FaderDB, -3);
  // The cap is a raise above the start, not a fader level. From -3 there are 13 dB up to the
  // highest level of +10, so the 12 dB limit on the raise decides.
  EXPECT_EQ(st->CapDB, 12);
  EXPECT_FALSE(st->Muted);
  EXPECT_TRUE(st->Error.empty());
  // StartOn writes the defaults into the session's own settings where they were zero.
  EXPECT_EQ(session_->Step, 1500ms);
  EXPECT_EQ(session_->Watchdog, 5s);
  EXPECT_EQ(session_->MaxAge, 20min);
  base::Json j = *st;
  // Fields with nothing to say are left out of the JSON, so an untouched spot is only its name.
  EXPECT_EQ(*base::MarshalJSON(j["spots"][2]), R"({"name":"Balcony"})");
  EXPECT_FALSE(j.contains("heard"));
  EXPECT_FALSE(j.contains("finished"));
  EXPECT_EQ(eng_->Status().Channels.back().Held, "Ringing out") << "a singer's mic, held";
}

TEST_F(RingOutTest, AMutedMicStartsMuted) {
  console_->Put("/ch/7/mute", 1.0);
  auto st = Start();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(st->Muted);
  // Starting on a muted mic is allowed and explained in the state; it is the raise that is
  // refused.
  EXPECT_EQ(st->Error, "The mic is muted: unmute it to ring out.");
  EXPECT_EQ(session_->RaiseNow().error().Message(), "the mic is muted: unmute it first");
  auto un = session_->Unmute();
  ASSERT_TRUE(un);
  EXPECT_FALSE(un->Muted);
  EXPECT_TRUE(un->Error.empty());
  // The only write so far, which also shows that StartOn itself sends nothing.
  EXPECT_THAT(runs_->TakeSends(), ElementsAre("/ch/7/mute=0"));
  EXPECT_TRUE(session_->RaiseNow());

  // STOP mutes it again, raising or not.
  Ticks(6);
  EXPECT_EQ(Now().FaderDB, 1);
  auto [stopped, err] = session_->Stop();
  EXPECT_FALSE(err);
  EXPECT_TRUE(stopped.Muted);
  EXPECT_FALSE(stopped.Raising);
  EXPECT_EQ(stopped.FaderDB, 0);
  EXPECT_FALSE(stopped.Spots[0].Done);
  // STOP mutes before it lowers the fader, so the mic goes silent with the first write.
  EXPECT_THAT(runs_->TakeSends(), ElementsAre("/ch/7/fdr=1", "/ch/7/mute=1", "/ch/7/fdr=0"));
  ASSERT_TRUE(session_->Unmute());
  auto [again, err2] = session_->Stop();
  EXPECT_FALSE(err2);
  EXPECT_TRUE(again.Muted);
  // With nothing being raised, STOP still sends both writes, even though the fader is already at
  // its start.
  EXPECT_THAT(runs_->TakeSends(), ElementsAre("/ch/7/mute=0", "/ch/7/mute=1", "/ch/7/fdr=0"));
}

TEST_F(RingOutTest, UpToTheCaps) {
  struct Case {
    double start;
    int raises;
    double margin;
  };
  // The smaller of 12 dB and the room up to +10 sets the limit, in whole steps. From 0 there is
  // room for 10 raises and from -20 the 12 dB decide. From 9.5 one step would pass +10, so there
  // are none, and from -1.5 the 11.5 dB of room hold 11.
  for (const Case& c : std::vector<Case>{{0, 10, 10}, {-20, 12, 12}, {9.5, 0, 0}, {-1.5, 11, 11}}) {
    console_->Put("/ch/7/fdr", c.start);
    ASSERT_TRUE(Start());
    runs_->TakeSends();
    ASSERT_TRUE(session_->RaiseNow());
    // A raise every six ticks, the spot over one step after the last.
    Ticks(6 * (c.raises + 1));
    const RingOutState st = Now();
    EXPECT_FALSE(st.Raising) << c.start;
    // Done without Rang: the margin is then the highest raise tried, not one at which a ring came.
    EXPECT_EQ(st.Spots[0], (RingSpot{.Name = "Row 1", .Done = true, .Margin = c.margin})) << c.start;
    EXPECT_EQ(st.Heard, "No ring up to " + DBWords(c.margin) + " over where it started");
    EXPECT_EQ(st.Current, 1);
    EXPECT_EQ(st.FaderDB, c.start);
    std::vector<std::string> want;
    for (int i = 1; i <= c.raises; ++i) want.push_back("/ch/7/fdr=" + base::FormatFloat(c.start + i));
    // The start level is written back even when no raise was made, as from 9.5.
    want.push_back("/ch/7/fdr=" + base::FormatFloat(c.start));
    EXPECT_EQ(runs_->TakeSends(), want) << c.start;
    // Ends the run, as the next start in the loop would be refused while it is going.
    ASSERT_TRUE(session_->Finish(ctx_).first);
    runs_->TakeSends();
  }
}

TEST_F(RingOutTest, ARingKeepsTheRaiseItCameAt) {
  ASSERT_TRUE(Start());
  runs_->TakeSends();

  // Heard before the first raise: 0 dB.
  ASSERT_TRUE(session_->RaiseNow());
  After(100ms);
  // A confidence of 0.4 is enough for a ring, while 0.39 below is not. The frequency is kept to a
  // tenth, so 1000.04 becomes 1000.
  Hear(7, {.Hz = 1000.04, .Confidence = 0.4});
  RingOutState st = Now();
  EXPECT_EQ(st.Spots[0], (RingSpot{.Name = "Row 1", .Done = true, .Rang = true, .Hz = 1000}));
  EXPECT_EQ(st.Heard, "Rang at 1 kHz, 0 dB over where it started");
  EXPECT_EQ(st.Current, 1);
  EXPECT_FALSE(st.Raising);

  // 0.3 s after the raise to 4 dB: the ring was set off at 3 dB.
  ASSERT_TRUE(session_->RaiseNow());
  RaiseTo(4);
  After(300ms);
  Hear(7, {.Hz = 2512.36, .Confidence = 0.39});
  Hear(7, {.Hz = 2512.36, .Confidence = 0.9, .Kind = "approach"});
  EXPECT_TRUE(Now().Raising) << "neither a doubtful finding nor an approach is a ring";
  Hear(7, {.Hz = 2512.36, .Confidence = 0.9});
  st = Now();
  // A ring takes time to build and be heard, so one 0.3 s after a raise is put down to the level
  // before it: 3 dB, though the fader was at 4.
  EXPECT_EQ(st.Spots[1], (RingSpot{.Name = "Row 2", .Done = true, .Rang = true, .Hz = 2512.4, .Margin = 3}));
  EXPECT_EQ(st.Heard, "Rang at 2.51 kHz, 3 dB over where it started");
  EXPECT_EQ(st.FaderDB, 0);
  // The first 0 is the put-back after the ring on spot 1, which came before any raise; the rest
  // belong to spot 2.
  EXPECT_EQ(runs_->TakeSends(), (std::vector<std::string>{"/ch/7/fdr=0", "/ch/7/fdr=1", "/ch/7/fdr=2", "/ch/7/fdr=3",
                                                          "/ch/7/fdr=4", "/ch/7/fdr=0"}));

  // 0.6 s after: at 4 dB.
  ASSERT_TRUE(session_->RaiseNow());
  RaiseTo(4);
  After(300ms);
  After(300ms);
  Hear(7, {.Hz = 630, .Confidence = 0.9});
  st = Now();
  EXPECT_EQ(st.Spots[2].Margin, 4);
  EXPECT_EQ(st.Current, 2) << "every spot done: it stays on the last";

  // A finding when nothing is being raised is dropped.
  Hear(7, {.Hz = 630, .Confidence = 0.9});
  EXPECT_EQ(Now().Spots, st.Spots);
  // The margins were 0, 3 and 4 dB, and the smallest is what counts.
  EXPECT_EQ(st.Least(), (std::pair<double, bool>{0, true}));
}

TEST_F(RingOutTest, TenthsOfASmallerStep) {
  // Set before StartOn, which fills in only a setting that is zero.
  session_->StepDB = 0.25;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_->RaiseNow());
  RaiseTo(2.5);
  After(250ms);
  Hear(7, {.Hz = 500, .Confidence = 0.9});
  // The ring comes 0.25 s after the tenth raise, to 2.5 dB, so it belongs to the ninth: 9 times
  // 0.25 is 2.25, rounded up to 2.3.
  EXPECT_EQ(Now().Spots[0].Margin, 2.3) << "2.25 dB, to a tenth";
}

TEST_F(RingOutTest, TheWatchdogs) {
  ASSERT_TRUE(Start());
  runs_->TakeSends();
  ASSERT_TRUE(session_->RaiseNow());
  // Beats every 400 ms keep it going.
  for (int i = 0; i < 20; ++i) After(400ms);
  EXPECT_TRUE(Now().Raising);
  // The twenty beats cover 8 s, longer than the 5 s watchdog, and five steps of 1.5 s fit in that
  // time.
  EXPECT_EQ(Now().FaderDB, 5);
  // 5.1 s without one stops it.
  for (int i = 0; i < 17; ++i) After(300ms, false);
  RingOutState st = Now();
  EXPECT_FALSE(st.Raising);
  EXPECT_EQ(st.Error, "Stopped: this page stopped checking in. The mic is back where it started.");
  // A raise cut short measures nothing: the spot stays open and remains the current one, ready to
  // be tried again.
  EXPECT_FALSE(st.Spots[0].Done);
  EXPECT_EQ(st.Current, 0);
  EXPECT_EQ(st.FaderDB, 0);
  EXPECT_EQ(runs_->TakeSends().back(), "/ch/7/fdr=0");

  // A beat while not raising changes nothing the page sees.
  session_->State(true);
  EXPECT_EQ(Now(), st);

  // The listener going quiet.
  ASSERT_TRUE(session_->RaiseNow());
  // A new raise clears the words left from the last stop.
  EXPECT_TRUE(Now().Error.empty());
  // 6 s in which the page checks in and the listener doesn't, so only the listener's silence can
  // stop the raise.
  for (int i = 0; i < 20; ++i) After(300ms, true, false);
  st = Now();
  EXPECT_FALSE(st.Raising);
  EXPECT_EQ(
      st.Error,
      "Stopped: the Mac app's feedback listener stopped checking in, so a ring wouldn't be heard. The mic is back "
      "where it started.");
  EXPECT_EQ(runs_->TakeSends().back(), "/ch/7/fdr=0");
  EXPECT_EQ(session_->RaiseNow().error().Message(),
            "Tovanel can't hear the mic: the Mac app's feedback listener isn't checking in. Turn it on in the Tovanel "
            "menu on the Mac with the WING on USB");
}

TEST_F(RingOutTest, RaisingTwiceAndChoosingSpots) {
  ASSERT_TRUE(Start());
  // Select counts spots from 0 and the messages count from 1, so -1 is reported as spot 0 and 3 as
  // spot 4.
  EXPECT_EQ(session_->Select(-1).error().Message(), "there's no spot 0");
  EXPECT_EQ(session_->Select(3).error().Message(), "there's no spot 4");
  auto sel = session_->Select(2);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Current, 2);

  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6);
  // Asking again while raising succeeds but leaves the level and the timing alone. Five more ticks
  // bring no raise and the sixth does, counted from the raise before.
  auto twice = session_->RaiseNow();
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->FaderDB, 1) << "no new start";
  Ticks(5);
  EXPECT_EQ(Now().FaderDB, 1) << "nor new timing";
  Ticks(1);
  EXPECT_EQ(Now().FaderDB, 2);
  EXPECT_EQ(session_->Select(0).error().Message(), "wait for this spot to finish, or press STOP");

  // Spot 3 rings; next is spot 1, as it wraps round.
  Hear(7, {.Hz = 800, .Confidence = 0.9});
  EXPECT_EQ(Now().Current, 0);
  // A done spot may be chosen again; choosing clears what was heard.
  sel = session_->Select(2);
  ASSERT_TRUE(sel);
  EXPECT_TRUE(sel->Heard.empty());
  ASSERT_TRUE(session_->RaiseNow());
  EXPECT_FALSE(Now().Spots[2].Done) << "measured afresh";

  // The unary plus turns the lambdas into plain function pointers of one type, which the list
  // needs. The idle session has neither Engine nor Begin, so these calls must notice the missing
  // run before using either.
  for (auto* op :
       {+[](RingOutSession& s) { return s.Select(0).error(); }, +[](RingOutSession& s) { return s.RaiseNow().error(); },
        +[](RingOutSession& s) { return s.Unmute().error(); }, +[](RingOutSession& s) { return s.Stop().second; },
        +[](RingOutSession& s) { return s.Finish({}).second; }}) {
    RingOutSession idle;
    EXPECT_TRUE(base::Is(op(idle), ErrNoRingOut));
  }
}

TEST_F(RingOutTest, ARaiseThatFails) {
  ASSERT_TRUE(Start());
  runs_->TakeSends();
  runs_->failing.insert("/ch/7/fdr");
  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6);
  const RingOutState st = Now();
  EXPECT_FALSE(st.Raising);
  EXPECT_EQ(st.Error, "Couldn't raise it: the console didn't take it");
  EXPECT_FALSE(st.Spots[0].Done);
  // The refused raise to 1 isn't in the log; the put-back is, since 0 isn't above the start.
  EXPECT_THAT(runs_->TakeSends(), ElementsAre("/ch/7/fdr=0"));
}

TEST_F(RingOutTest, FinishPutsItBackAsOneEntry) {
  console_->Put("/ch/7/fdr", -5.0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_->RaiseNow());
  // Two raises, from -5 to -3. The ring comes right after the second, so it is kept at the first,
  // with a margin of 1 dB.
  Ticks(12);
  Hear(7, {.Hz = 1250, .Confidence = 0.9});
  ASSERT_TRUE(session_->Unmute());
  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6);
  runs_->TakeSends();

  auto [final, err] = session_->Finish(ctx_);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(final);
  EXPECT_TRUE(final->Finished);
  EXPECT_FALSE(final->Raising);
  EXPECT_EQ(final->FaderDB, -5);
  // The level goes back before the mute is restored, so the mic can't open at a raised level.
  EXPECT_THAT(runs_->TakeSends(), ElementsAre("/ch/7/fdr=-5", "/ch/7/fdr=-5", "/ch/7/mute=0"));
  // The second spot was still being raised when the run finished, so only one spot counts.
  EXPECT_THAT(runs_->Entries(), ElementsAre("rang out Pastor at 1 spot (fader and mute put back)"));
  EXPECT_EQ(console_->At("/ch/7/fdr"), -5);
  EXPECT_EQ(console_->At("/ch/7/mute"), 0);
  EXPECT_TRUE(eng_->Status().Channels.at(1).Held.empty()) << "the hold is released";
  EXPECT_EQ(clock_.Waiters(), 0u) << "the stepping thread has ended";
  // Once finished, the session goes on answering with the final state until it is forgotten or
  // replaced.
  EXPECT_EQ(session_->State(false), final);
  EXPECT_TRUE(base::Is(session_->Finish(ctx_).second, ErrNoRingOut));

  // Kept with the guard, through a restart.
  Engine again;
  // A second engine on the same file can know of the ring-out only from what the first one saved.
  again.File = eng_->File;
  auto kept = again.RingOuts();
  ASSERT_TRUE(kept.contains(7));
  EXPECT_EQ(kept[7].Spots[0].Margin, 1);
  EXPECT_EQ(kept[7].Least(), (std::pair<double, bool>{1, true}));

  // A new run is accepted with the finished one kept; Forget drops it.
  ASSERT_TRUE(Start(7, 2));
  // Forget drops a finished state only; the run going on must not be lost to it.
  session_->Forget();
  EXPECT_FALSE(session_->State(false)->Finished) << "a run in progress stays";
  ASSERT_TRUE(session_->Finish(ctx_).first);
  session_->Forget();
  EXPECT_FALSE(session_->State(false));
}

TEST_F(RingOutTest, WhatAFinishSaysAndKeeps) {
  struct Case {
    int64_t ch;
    std::string target;
    int done;
    std::string reason;
    bool kept;
  };
  // The mix must be switched on and its level known, or the start would be refused.
  console_->Put("/ch/5/send/MX2/on", 1.0);
  console_->Put("/ch/5/send/MX2/lvl", -10.0);
  // A ring-out is kept for the ring map only if it went into the mains and finished at least one
  // spot. The first case has no spot done, the second goes into a wedge, and the third meets both
  // conditions.
  for (const Case& c : std::vector<Case>{
           {7, "", 0, "rang out Pastor at 0 spots (fader and mute put back)", false},
           {5, "/mtx/2", 1, "rang out Lead vox in Wedge 2 at 1 spot (level and mute put back)", false},
           {9, "", 2, "rang out Bo at 2 spots (fader and mute put back)", true},
       }) {
    ASSERT_TRUE(Start(c.ch, 3, c.target));
    for (int i = 0; i < c.done; ++i) {
      ASSERT_TRUE(session_->RaiseNow());
      // Thirteen steps cover the most raises possible, twelve, and the step of waiting after the
      // last, so the spot ends without a ring.
      Ticks(6 * 13);
    }
    runs_->TakeSends();
    ASSERT_FALSE(session_->Finish(ctx_).second);
    EXPECT_EQ(runs_->TakeSends().size(), 3u) << "the level twice and the mute: " << c.reason;
    EXPECT_EQ(runs_->Entries().back(), c.reason);
    EXPECT_EQ(eng_->RingOuts().contains(c.ch), c.kept) << c.reason;
  }
}

TEST_F(RingOutTest, ARunLeftAloneFinishesByItself) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6);
  // Moves the clock directly rather than through After, which would wait for the thread to sleep
  // again; this tick finishes the run and the thread ends. WaitClosed waits for the finish
  // instead.
  clock_.Advance(20min);
  ASSERT_TRUE(runs_->WaitClosed(1));
  const RingOutState st = *session_->State(false);
  EXPECT_TRUE(st.Finished);
  EXPECT_EQ(st.FaderDB, 0);
  EXPECT_THAT(runs_->Entries(), ElementsAre("rang out Pastor at 0 spots (fader and mute put back)"));
  EXPECT_EQ(console_->At("/ch/7/fdr"), 0);
  EXPECT_TRUE(Start()) << "a new run is accepted";
}

// The server closing mid-raise leaves no mic up: the run is finished as
// the page would have, as one entry.
TEST_F(RingOutTest, CloseMidRaisePutsItBack) {
  console_->Put("/ch/7/fdr", -5.0);
  console_->Put("/ch/7/mute", 0.0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6 * 4);
  // Four raises of 1 dB from -5. Checking this first makes sure that Close really has something to
  // put back.
  ASSERT_EQ(console_->At("/ch/7/fdr"), -1);
  session_->Close();
  EXPECT_EQ(console_->At("/ch/7/fdr"), -5);
  EXPECT_EQ(console_->At("/ch/7/mute"), 0);
  EXPECT_THAT(runs_->Entries(), ElementsAre("rang out Pastor at 0 spots (fader and mute put back)"));
  EXPECT_EQ(clock_.Waiters(), 0u);
  EXPECT_TRUE(eng_->Status().Channels.at(1).Held.empty());
  session_->Close();
  EXPECT_EQ(runs_->Entries().size(), 1u) << "closing twice finishes nothing more";

  // Dropping the session does the same.
  ASSERT_TRUE(Start());
  ASSERT_TRUE(session_->RaiseNow());
  Ticks(6);
  // The destructor closes the session as well, so the raised fader comes down and the run gets its
  // entry, the second in the list.
  session_.reset();
  EXPECT_EQ(console_->At("/ch/7/fdr"), -5);
  EXPECT_EQ(runs_->Entries().size(), 2u);
}

TEST(RingOutState, Least) {
  const double inf = std::numeric_limits<double>::infinity();
  // Without a measured ring the margin is infinite and the flag false, so no level is mistaken for
  // a measured limit.
  EXPECT_EQ(RingOutState{}.Least(), (std::pair<double, bool>{inf, false}));
  // The two spots that rang give 6 and 3.5, so the least is 3.5; the third went to 12 without a
  // ring.
  const RingOutState st{.Spots = {{.Done = true, .Rang = true, .Margin = 6},
                                  {.Done = true, .Rang = true, .Margin = 3.5},
                                  {.Done = true, .Margin = 12}}};
  EXPECT_EQ(st.Least(), (std::pair<double, bool>{3.5, true}));
}

}  // namespace
}  // namespace tovanel::feedback
