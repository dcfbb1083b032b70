// The Stage page's meter snapshot and stream, on a meter source the test
// drives and a hand-driven clock.

#include "internal/admin/kit/request.h"
#include "internal/stage/views/web/stagemeters.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/web.h"

namespace tovanel::stage::views::web {
namespace {

using namespace std::chrono_literals;

meters::Level Lvl(double in, double out, double peak, double key, bool signal, bool clip) {
  meters::Level l;
  l.In = in;
  l.Out = out;
  l.Peak = peak;
  l.DynKey = key;
  l.Signal = signal;
  l.Clip = clip;
  return l;
}

// A meters client's answers as the test sets them.
struct FakeMeters {
  // Guards the answers and the cancelled flag, which the stream's thread uses while the test
  // changes them. Tests may set the fields directly only before a stream runs.
  std::mutex mu;
  meters::Status status;
  std::optional<std::vector<meters::Level>> levels;
  std::map<int, meters::Level> aux;
  // Shared with the subscription, so a wake pushed by the test reaches the stream's thread.
  std::shared_ptr<meters::WakeQueue> queue = std::make_shared<meters::WakeQueue>(1);
  bool cancelled = false;

  // The callbacks hold this object's address, so it must outlive the source and any stream reading
  // from it. Each takes the lock for its own call and returns a copy.
  MeterSource Source() {
    return MeterSource{
        .Status =
            [this] {
              std::lock_guard l(mu);
              return status;
            },
        .Levels =
            [this] {
              std::lock_guard l(mu);
              return levels;
            },
        .AuxLevel = [this](int n) -> std::optional<meters::Level> {
          std::lock_guard l(mu);
          // An aux the test never set answers nullopt, which the stream treats as not fresh and
          // leaves out of the frame.
          auto it = aux.find(n);
          if (it == aux.end()) return std::nullopt;
          return it->second;
        },
        .Subscribe =
            [this] {
              return meters::Subscription{.Queue = queue, .Cancel = [this] {
                                            std::lock_guard l(mu);
                                            cancelled = true;
                                          }};
            },
    };
  }
  // Replaces the whole list of 40, so the other channels go back to their defaults. It wakes
  // nobody: a test that wants a frame calls Wake as well or moves the clock to the next tick.
  void Set(double ch1In) {
    std::lock_guard l(mu);
    levels = std::vector<meters::Level>(40);
    (*levels)[0].In = ch1In;
  }
  void Wake() { queue->TryPush(meters::Wake{}); }
};

// An event stream's writer that keeps each frame's JSON and refuses writes
// after failAfter frames.
class Frames final : public httpd::ResponseWriter {
 public:
  explicit Frames(size_t failAfter = 1000) : failAfter_(failAfter) {}
  httpd::Headers& Header() override { return h_; }
  void WriteHeader(int status) override { status_ = status; }
  int Status() const override { return status_; }
  // Expects one whole event per call. The limit is checked before storing, so a writer made with 1
  // keeps the first frame and refuses the second.
  base::Error Write(std::string_view data) override {
    std::lock_guard l(mu_);
    if (frames_.size() >= failAfter_) return base::NewError("broken pipe");
    const std::string_view head = "event: meters\ndata: ";
    EXPECT_TRUE(data.starts_with(head) && data.ends_with("\n\n")) << data;
    data.remove_prefix(head.size());
    data.remove_suffix(2);
    // A frame that isn't valid JSON is stored as null, so it still counts and fails the comparison
    // in the test.
    frames_.push_back(base::ParseJSON(data).value_or(base::Json()));
    return {};
  }
  // Waiters are woken here and not in Write, as a client sees a frame only once it is flushed.
  base::Error Flush() override {
    cv_.notify_all();
    return {};
  }
  // The frames once there are n of them.
  std::vector<base::Json> Wait(size_t n) {
    // The ten seconds are real time, not the fake clock's. On a timeout it returns the frames
    // there are, so callers check the size before indexing.
    std::unique_lock l(mu_);
    cv_.wait_for(l, 10s, [&] { return frames_.size() >= n; });
    return frames_;
  }

  httpd::Headers h_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Json> frames_;
  size_t failAfter_;
  int status_ = 0;
};

// Runs the stream on a thread of its own. The thread is declared last, so it is joined before the
// request and the stop source go away. The stream watches this stop source, not the jthread's own,
// so a test ends it with End unless it ends by itself.
struct Stream {
  httpd::Request r = *httpd::Request::New("GET", "/api/stage/meters/stream");
  std::stop_source stop;
  std::jthread t;

  // The writer, source and clock are taken by address and must outlive the thread; the channel
  // lists are copied.
  void Start(Frames& w, const MeterSource* src, base::Clock& clock, std::vector<int> chans,
             std::vector<int> auxes = {}) {
    r.SetStop(stop.get_token());
    t = std::jthread(
        [&w, src, &clock, this, chans, auxes] { MeterStream(w, r, r.Stop(), src, clock, chans, auxes, 33ms); });
  }
  // Once joined, the stream can no longer write, so the frames and the cancelled flag are final.
  void End() {
    stop.request_stop();
    t.join();
  }
};

TEST(MeterNumbers, KeepsThoseInRangeInOrder) {
  struct Case {
    std::string_view list;
    int max;
    std::vector<int> want;
  };
  // In the long list " 40 " is trimmed, 1 is kept twice, "+7" and "07" both give 7, 0 and -2 are
  // below the range, "2.5" isn't whole, and the twenty-digit number is too big to pass. The last
  // case shows that the limit is the caller's: 9 is dropped with a maximum of 8.
  const Case cases[] = {
      {"3, 5,x,41", 40, {3, 5}},
      {"", 40, {}},
      {" 40 ,1,1,0,-2,+7,07,2.5,99999999999999999999", 40, {40, 1, 1, 7, 7}},
      {"2,9", 8, {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(MeterNumbers(c.list, c.max), c.want) << c.list;
}

TEST(MeterSnapshot, ShortKeysInTenthsOfADecibel) {
  EXPECT_EQ(MeterSnapshot(nullptr), (base::Json{{"live", false}, {"reason", "meters are off (meters.enabled)"}}));

  FakeMeters m;
  const MeterSource src = m.Source();
  m.status.LastError = "no meter report for 10s";
  EXPECT_EQ(MeterSnapshot(&src), (base::Json{{"live", false}, {"reason", "no meter report for 10s"}}))
      << "no channels while the levels are stale";

  // A fresh status clears the last error, which is why the snapshot below has no reason.
  m.status = meters::Status{};
  m.status.Live = true;
  m.levels = std::vector<meters::Level>(40);
  (*m.levels)[0] = Lvl(-12.34, -0.05, 0.05, -99.96, true, true);
  (*m.levels)[1] = Lvl(-144, -144, -100, 0, false, false);
  const base::Json snap = MeterSnapshot(&src);
  EXPECT_EQ(snap["live"], true);
  EXPECT_FALSE(snap.contains("reason"));
  ASSERT_EQ(snap["channels"].size(), 40u);
  // Rounding is to tenths, halves away from zero: -0.05 becomes -0.5 tenths, then -1, so -0.1, and
  // -99.96 becomes -999.6 tenths, then -1000, so -100.
  EXPECT_EQ(*base::MarshalJSON(snap["channels"][0]), R"({"i":-12.3,"o":-0.1,"p":0.1,"k":-100,"s":true,"c":true})");
  // Neither flag is set on channel 2, so neither key appears.
  EXPECT_EQ(*base::MarshalJSON(snap["channels"][1]), R"({"i":-144,"o":-144,"p":-100,"k":0})");
}

// Time moves only when the test advances the clock, so each frame after the first can be tied to a
// wake or to the ticker.
TEST(MeterStream, FramesAtMostEveryIntervalAndATickAfterASecond) {
  base::FakeClock clock;
  FakeMeters m;
  m.Set(-20);
  m.aux[2] = Lvl(-6.04, 0, 0, 0, true, false);
  const MeterSource src = m.Source();
  Frames w;
  Stream s;
  s.Start(w, &src, clock, {3, 1, 3}, {2, 5});

  auto f = w.Wait(1);
  ASSERT_EQ(f.size(), 1u);
  // Channels keep the order asked for, and the repeated 3 appears once because it is an object
  // key. Auxes get an "a" before their number. The last number in a2 is 1 because only its signal
  // flag is set.
  EXPECT_EQ(f[0].dump(), R"({"live":true,"ch":{"3":[0,0,0,0],"1":[-20,0,0,0],"a2":[-6,0,0,1]}})")
      << "the first frame at once; aux 5 is not fresh";
  EXPECT_EQ(w.h_.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.h_.Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.h_.Get("X-Accel-Buffering"), "no");

  // An update sooner than the interval is dropped; the next one after it
  // sends (whichever of the two the stream saw after the clock moved).
  m.Wake();
  clock.Advance(33ms);
  m.Set(-10);
  m.Wake();
  f = w.Wait(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]["ch"]["1"][0], -10);

  // No update for more than a second: the ticker sends one.
  m.Set(-5);
  // No wake is pushed here, so this frame can come only from the ticker.
  clock.Advance(1100ms);
  f = w.Wait(3);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2]["ch"]["1"][0], -5);

  // Stale levels: a frame that says so with the client's last error.
  {
    // The stream is running, so both fields change under one lock and it can't see one without the
    // other.
    std::lock_guard l(m.mu);
    m.levels.reset();
    m.status.LastError = "meters: connection refused";
  }
  // 40 ms is past the 33 ms interval, so the wake isn't dropped as too early.
  clock.Advance(40ms);
  m.Wake();
  f = w.Wait(4);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[3], (base::Json{{"live", false}, {"reason", "meters: connection refused"}}));

  s.End();
  // Four frames are already there, so Wait returns at once; a fifth sent on the way out would show
  // in the size.
  EXPECT_EQ(w.Wait(4).size(), 4u);
  EXPECT_TRUE(m.cancelled) << "the subscription ends with the stream";
}

TEST(MeterStream, EndsWhenAFrameCannotBeWritten) {
  base::FakeClock clock;
  FakeMeters m;
  m.Set(-20);
  const MeterSource src = m.Source();
  // Takes a single frame; the next write fails as it would on a closed connection.
  Frames w(1);
  Stream s;
  s.Start(w, &src, clock, {1});
  w.Wait(1);
  // Past the interval, so the wake leads to a write, which is the only way the stream learns that
  // the client is gone.
  clock.Advance(40ms);
  m.Wake();
  s.t.join();  // ends by itself
  EXPECT_TRUE(m.cancelled);
}

TEST(MeterStream, MetersOffSendOneFrameThenWaitForTheClient) {
  base::FakeClock clock;
  Frames w;
  Stream s;
  s.Start(w, nullptr, clock, {1});
  auto f = w.Wait(1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (base::Json{{"live", false}, {"reason", "meters are off (meters.enabled)"}}));
  clock.Advance(5s);
  // Something still waits on the clock after five seconds of it, so the stream is open and its
  // silence isn't because it ended.
  ASSERT_TRUE(clock.BlockUntilWaiters(1)) << "still open";
  s.End();
  EXPECT_EQ(w.Wait(1).size(), 1u) << "nothing more";
}

// A paired phone's stream (through the relay or not) on the server's
// registry of phones' streams.
struct PhoneStream {
  httpd::Request r = *httpd::Request::New("GET", "/api/stage/meters/stream");
  std::stop_source stop;
  std::jthread t;

  // Sets up the request as a paired phone's, with the given name as its session ID. That ID and
  // the relay mark decide whether the stream counts as the phone's only one.
  PhoneStream(std::string_view phone, bool relayed) {
    r.SetValue(admin::kit::kPhoneSessionKey, pairing::Session{.ID = std::string(phone)});
    r.SetValue(admin::kit::kPairedPhoneKey, true);
    if (relayed) admin::kit::MarkRelayed(r, false);
    r.SetStop(stop.get_token());
  }
  // Goes through the phone-aware entry, which picks the interval itself, instead of the fixed 33
  // ms of Stream above.
  void Start(phones::Phones& phones, Frames& w, const MeterSource* src, base::Clock& clock) {
    t = std::jthread([&phones, &w, src, &clock, this] { PhoneAwareMeterStream(&phones, w, r, src, clock, {1}, {}); });
  }
  void End() {
    stop.request_stop();
    t.join();
  }
};

TEST(MeterStream, ARelayedPhoneGetsAFrameAtMostEveryQuarterSecond) {
  phones::Phones phones;
  base::FakeClock clock;
  FakeMeters m;
  m.Set(-20);
  const MeterSource src = m.Source();
  Frames w;
  PhoneStream s("phoneA", true);
  s.Start(phones, w, &src, clock);
  ASSERT_EQ(w.Wait(1).size(), 1u);

  // 100 ms on: far past the local 33 ms, still short of the relay's 250.
  clock.Advance(100ms);
  m.Set(-10);
  m.Wake();
  // Now 260 ms after the first frame, past 250, so the wake below sends. At the local rate the
  // second frame would already have gone out at 100 ms with -10.
  clock.Advance(160ms);
  m.Set(-5);
  m.Wake();
  auto f = w.Wait(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]["ch"]["1"][0], -5) << "the update 100 ms in was dropped";
  s.End();
  EXPECT_TRUE(m.cancelled);
}

TEST(MeterStream, ANewerRelayedStreamOfThePhoneEndsTheOlder) {
  struct Case {
    std::string name;
    std::string second;  // the second stream's phone
    bool relayed;        // both came through the relay
    bool firstEnds;
  } cases[] = {
      {"the same phone again", "phoneA", true, true},
      {"another phone", "phoneB", true, false},
      {"the same phone on the local network", "phoneA", false, false},
  };
  // Each case has its own registry, clock and meters, so no stream of an earlier case can be the
  // one that is ended.
  for (const auto& c : cases) {
    phones::Phones phones;
    base::FakeClock clock;
    FakeMeters m;
    m.Set(-20);
    const MeterSource src = m.Source();
    Frames w1, w2;
    PhoneStream first("phoneA", c.relayed);
    first.Start(phones, w1, &src, clock);
    ASSERT_EQ(w1.Wait(1).size(), 1u) << c.name;
    PhoneStream second(c.second, c.relayed);
    second.Start(phones, w2, &src, clock);
    // The second stream's first frame shows that it is running before the first is judged.
    ASSERT_EQ(w2.Wait(1).size(), 1u) << c.name;
    if (c.firstEnds) {
      // Joins without asking for a stop, so the newer stream alone must have ended this one.
      first.t.join();  // ends by itself
      EXPECT_FALSE(first.stop.stop_requested()) << c.name << ": ended by the newer stream, not its client";
    }
    // Ended before the clock moves, which also shows that the first stream outlives the other
    // one's end.
    second.End();
    if (!c.firstEnds) {
      // Past the one-second tick, so a stream that is still alive sends its second frame without a
      // wake.
      clock.Advance(1100ms);
      EXPECT_EQ(w1.Wait(2).size(), 2u) << c.name << ": the first still sends its tick";
      first.End();
    }
  }
}

// Through the routes: a stage service whose meters are off, and one whose
// meters client has had no report yet.
TEST(MeterRoutes, SnapshotAndStreamAnswers) {
  auto svc = std::make_shared<Service>();
  httpd::Router t;
  Register({.Stage = svc})(t);
  // Serves on the test's own thread and returns once the route is done, so it suits only answers
  // that end by themselves.
  auto get = [&](std::string_view target) {
    auto r = httpd::Request::New("GET", target);
    httpd::ResponseRecorder w;
    t.Serve(w, *r);
    return std::make_pair(w.Code(), w.Body());
  };
  EXPECT_EQ(get("/api/stage/meters"),
            std::make_pair(200, std::string(R"j({"live":false,"reason":"meters are off (meters.enabled)"})j" "\n")));

  // A new client isn't live but has no error or levels either, so both reason and channels are
  // missing, unlike the answer when meters are off.
  svc->Meters = std::make_shared<meters::Client>();
  EXPECT_EQ(get("/api/stage/meters"), std::make_pair(200, std::string(R"({"live":false})" "\n")));

  // A stream whose client has gone: the first frame, then the end.
  auto r = httpd::Request::New("GET", "/api/stage/meters/stream?ch=3,5,x,41");
  // The client counts as gone from the start, so Serve returns after the first frame; otherwise it
  // would hold this thread with an open stream.
  r->SetGone([] { return true; });
  httpd::ResponseRecorder w;
  t.Serve(w, *r);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "event: meters\ndata: {\"live\":false}\n\n");
}

}  // namespace
}  // namespace tovanel::stage::views::web
