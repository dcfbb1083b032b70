// The listener on a fake clock against a stand-in of the engine's two
// feedback routes on loopback, with a capture source of the test's own: the
// guard's answers it reads, what it captures and says, the 10 s look and the
// 2 s check-in, and the findings of a buffer posted as one report body.

#include "internal/detector/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/detector/detector_test.h"
#include "internal/httpd/server.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::detector {
namespace {

// What the listener says without the console's USB audio, in this
// desktop's words.
#if defined(__APPLE__)
const std::string kNoWing = "No WING USB audio on this Mac";
#else
const std::string kNoWing = "No WING USB audio on this computer";
#endif

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// The engine's two feedback routes, as the guard will serve them.
class GuardStub {
 public:
  // Port 0 lets the system pick a free port, which Port() then reads back. The socket is listening
  // before the thread starts, so a client that is early waits instead of being refused.
  GuardStub() {
    srv_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) { serve(w, r); };
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    EXPECT_TRUE(l);
    l_ = std::move(*l);
    t_ = std::jthread([this](std::stop_token st) { (void)srv_.Serve(l_, st); });
  }
  // A GET still held would keep the server's thread waiting, so it is released first. Assigning an
  // empty jthread then asks the old one to stop and joins it while the members it uses are still
  // alive.
  ~GuardStub() {
    Release();
    t_ = {};
  }
  int Port() const { return l_.LocalEndpoint().Port(); }

  // Status and body change under one lock, so a request can't get the old status with the new
  // body.
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void Answer(const nlohmann::json& j) { Answer(200, j.dump()); }
  // GET waits until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  int Gets() {
    std::lock_guard lock(mu_);
    return gets_;
  }
  std::vector<std::string> Posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  std::vector<std::string> Headers() {
    std::lock_guard lock(mu_);
    return headers_;
  }

 private:
  // Runs on the server's side while the test reads the counters, hence the lock. The header line
  // is noted before the route is looked at, so requests that end in the 404 are recorded too.
  void serve(httpd::ResponseWriter& w, httpd::Request& r) {
    std::unique_lock lock(mu_);
    headers_.push_back(r.Method + " " + r.Path + " app=" + std::string(r.Header.Get("X-Tovanel-App")) +
                       " type=" + std::string(r.Header.Get("Content-Type")));
    if (r.Method == "GET" && r.Path == "/api/feedback") {
      ++gets_;
      // The count goes up before the wait, so a test can see that a GET has arrived while it is
      // still held. Waiting gives up the lock, which lets Gets, Answer and Release in. The 10 s
      // limit ends the wait even if nobody releases it.
      cv_.wait_for(lock, 10s, [&] { return !held_; });
      w.WriteHeader(status_);
      w.Write(body_);
      return;
    }
    if (r.Method == "POST" && r.Path == "/api/feedback/findings") {
      // The body comes over the network, so the lock is let go while it is read and taken again to
      // store it.
      lock.unlock();
      auto body = r.ReadBody(1 << 20);
      lock.lock();
      // A body that can't be read is stored as empty text, so the number of posts still matches
      // the number of requests.
      posts_.push_back(body ? *body : "");
      w.Header().Set("Content-Type", "application/json");
      w.Write(R"({"ok":true})");
      return;
    }
    w.WriteHeader(404);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Until a test calls Answer, the guard's route answers 404, which FetchGuard turns into no
  // status at all.
  int status_ = 404;
  std::string body_ = "the feedback guard needs the assistant and a band (both on by default)";
  bool held_ = false;
  int gets_ = 0;
  std::vector<std::string> posts_;
  std::vector<std::string> headers_;
  httpd::Server srv_;
  base::TcpListener l_;
  std::jthread t_;
};

// A capture the test feeds by hand.
class HandCapture final : public Capture {
 public:
  explicit HandCapture(base::Error startErr) : startErr_(std::move(startErr)) {}
  double SampleRate() const override { return 48000; }
  int Channels() const override { return 48; }
  base::Error Start(std::function<void(const CaptureBuffer&)> onBuffer) override {
    // With a start error set, the callback is never stored, so a later Push does nothing.
    if (startErr_) return startErr_;
    std::lock_guard lock(mu);
    onBuffer_ = std::move(onBuffer);
    return {};
  }
  // Plays the part of the capture thread: the callback runs on the caller's thread, under the lock
  // that Start takes to store it.
  void Push(const CaptureBuffer& b) {
    std::lock_guard lock(mu);
    if (onBuffer_) onBuffer_(b);
  }

  std::mutex mu;

 private:
  base::Error startErr_;
  std::function<void(const CaptureBuffer&)> onBuffer_;
};

// Devices runs on the worker and Open on the loop, while tests set the fields from their own
// thread without a lock. Change them only when no look is under way, such as after Settle.
class HandSource final : public CaptureSource {
 public:
  std::vector<AudioInputDevice> devices;
  base::Error openErr;
  base::Error startErr;
  // Counted before the error check, so failed opens count too. Tests compare it to tell a
  // restarted capture from one that was left running.
  int opens = 0;
  HandCapture* open = nullptr;  // the capture opened last, while it lives

  // Set: Devices waits until it is released, as a sound server that is
  // slow to answer does.
  std::shared_ptr<std::promise<void>> hold;
  // A shared future, since each look calls Devices and may wait on it again; once the promise is
  // set, later looks pass straight through. Left unset it isn't valid, and Devices doesn't wait.
  std::shared_future<void> held;

  std::vector<AudioInputDevice> Devices() override {
    if (held.valid()) held.wait();
    return devices;
  }
  base::Result<std::unique_ptr<Capture>> Open(const AudioInputDevice&) override {
    ++opens;
    if (openErr) return std::unexpected(openErr);
    auto c = std::make_unique<HandCapture>(startErr);
    open = c.get();
    return c;
  }
};

// Its 48 channels are the upper bound for USB numbers in the tests: 48 can be tapped, 49 can't.
const AudioInputDevice kWing{3, "WING", 48};

// Without a usb argument the key is left out altogether, which Decode reads as no map, not as an
// empty one.
nlohmann::json Guard(nlohmann::json channels, std::optional<nlohmann::json> usb = std::nullopt) {
  nlohmann::json j = {{"on", true}, {"channels", std::move(channels)}};
  if (usb) j["usb"] = *usb;
  return j;
}
// The name is a key that Decode doesn't read, so answers built here also show that extra keys do
// no harm.
nlohmann::json Entry(int ch, std::string sensitivity = "normal", std::optional<nlohmann::json> watch = std::nullopt) {
  nlohmann::json j = {{"ch", ch}, {"on", true}, {"sensitivity", sensitivity}, {"name", "Vox"}};
  if (watch) j["watch"] = *watch;
  return j;
}

// Runs the listener with its real threads: the loop on one, a single worker for the looks, and the
// stub's server on its own. Only the clock is fake, so timers fire when a test advances it. The
// listener's state belongs to the loop, so tests reach it through On and use Settle to wait for a
// look to finish.
class ListenerTest : public testkit::TempDirTest {
 protected:
  // Runs fn on the loop's thread and waits for it, which is what makes capturing locals by
  // reference sound here. A result is built empty first and then assigned, so its type needs a
  // default constructor.
  template <class F>
  auto On(F fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      loop.Call(fn);
    } else {
      R out{};
      loop.Call([&] { out = fn(); });
      return out;
    }
  }
  void SetUp() override {
    // The paths take the engine's address from this file, so the stub's port is written before
    // they are made.
    Write("config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(stub.Port()) + "\n");
    paths = std::make_unique<appengine::Paths>(Path(""));
    defaults = std::make_unique<appcore::Defaults>(Path("defaults.json"));
    source = std::make_shared<HandSource>();
    source->devices = {{1, "HDA Intel PCH", 2}, kWing};
    // Set before the loop's thread starts, so no timer is ever made against another clock.
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
    listener = FeedbackListener::Make(loop, workers, *paths, *defaults, source);
  }
  void TearDown() override {
    if (listener) On([&] { listener->Stop(); });
    // Destroyed on the loop, because the destructor cancels timers there, and before the loop is
    // asked to stop, since On needs it running.
    On([&] { listener.reset(); });
    main.request_stop();
    main.join();
  }

  // Waits until what the loop and the worker had to do is done: a look
  // the loop started has had its answer applied.
  void Settle() {
    // Three steps that follow a look's path. The first call lets the loop run a posted look, which
    // queues its job; the marker job then runs after that job on the single worker; the last call
    // runs after the answer the job posted to the loop.
    On([] {});
    std::promise<void> ran;
    workers.Run([&](std::stop_token) { ran.set_value(); });
    ran.get_future().wait();
    On([] {});
  }
  void Look() {
    // Refresh doesn't ask for the switch, so a test can look without turning the listener on or
    // starting its timers.
    On([&] { listener->Refresh(); });
    Settle();
  }
  // Moves the clock on and lets what came due run.
  void Advance(base::Duration d) {
    clock.Advance(d);
    Settle();
  }
  void StartOn() {
    // SetBool returns an error, so false means the write went well. The switch is set directly in
    // the defaults, which is where Start reads it; isOn is not touched.
    ASSERT_FALSE(defaults->SetBool("feedbackListener", true));
    On([&] { listener->Start(); });
    Settle();
  }
  // Feeds three seconds of feedback on the capture's first two channels
  // (of three), in buffers of 2048 frames.
  void Feedback() {
    // 3 s at 48 kHz is 144000 samples, rising from -60 to about -30 dB. They fill 70 buffers of
    // 2048, and the last 640 samples are left out.
    auto tone = testsignal::RisingTone(48000, 2000, -60, 10, 3.0);
    std::vector<float> frames(2048 * 3);
    for (size_t at = 0; at + 2048 <= tone.size(); at += 2048) {
      for (size_t i = 0; i < 2048; ++i) {
        // The samples are interleaved, three to a frame. The first two channels carry the same
        // tone, so their detectors should find the same thing.
        frames[i * 3] = frames[i * 3 + 1] = tone[at + i];
        frames[i * 3 + 2] = 0;
      }
      CaptureBuffer b{CaptureBuffer::Format::kFloat, frames.data(), 3, 2048};
      // Pushed on the loop, where Open sets the pointer and where stopping the capture would
      // destroy it.
      On([&] { source->open->Push(b); });
      // Drains after the 32nd and the 64th buffer, so no more than 32 wait in the bank at once;
      // the drain after the loop takes the remaining 6.
      if ((at / 2048) % 32 == 31) listener->Bank().Drain();
    }
    listener->Bank().Drain();
  }
  std::vector<std::string> FindingPosts() {
    std::vector<std::string> out;
    for (const auto& p : stub.Posts()) {
      // Check-ins carry an empty report list, in exactly this text, so whatever else was posted
      // holds findings.
      if (p != R"({"reports":[]})") out.push_back(p);
    }
    return out;
  }
  std::string Status() {
    return On([&] { return listener->status.Get(); });
  }

  GuardStub stub;
  base::FakeClock clock;
  appcore::MainLoop loop;
  appcore::Workers workers{1};  // one: a job queued after a look's runs after it
  std::unique_ptr<appengine::Paths> paths;
  std::unique_ptr<appcore::Defaults> defaults;
  std::shared_ptr<HandSource> source;
  std::shared_ptr<FeedbackListener> listener;
  // Declared last, so it is destroyed first: the thread is joined before the loop it runs goes
  // away.
  std::jthread main;
};

TEST_F(ListenerTest, SwitchedOffUntilSwitchedOn) {
  // No switch in the defaults: off, and Start does nothing.
  On([&] { listener->Start(); });
  EXPECT_FALSE(On([&] { return listener->isOn.Get(); }));
  EXPECT_FALSE(On([&] { return listener->Started(); }));
  EXPECT_EQ(Status(), "Off");

  stub.Answer(Guard({Entry(5)}, nlohmann::json{{"5", 3}}));
  On([&] { listener->SetOn(true); });
  Settle();
  EXPECT_EQ(defaults->Bool("feedbackListener"), true);
  EXPECT_EQ(Status(), "Listening to ch 5 (USB 3) on WING");
  EXPECT_TRUE(On([&] { return listener->listening.Get() && listener->isOn.Get(); }));
  // A second start makes no second pair of timers: one look every 10 s.
  On([&] { listener->Start(); });
  // Taken after the look from SetOn has settled. A second pair of timers would make two looks in
  // the next 10 s, and the count would rise by 2 instead of 1.
  int gets = stub.Gets();
  Advance(10s);
  EXPECT_EQ(stub.Gets(), gets + 1);

  On([&] { listener->SetOn(false); });
  EXPECT_EQ(defaults->Bool("feedbackListener"), false);
  EXPECT_EQ(Status(), "Off");
  // No Settle is needed: Stop does its work within the SetOn call, without waiting for the worker.
  EXPECT_FALSE(On([&] { return listener->listening.Get() || listener->Capturing() || listener->Started(); }));

  // The switch is read again by the next app.
  auto again = FeedbackListener::Make(loop, workers, *paths, *defaults, source);
  // It is never started, so it has no timers and no capture; its constructor alone reads the
  // stored switch.
  EXPECT_FALSE(again->isOn.Get());
}

// The cases share one listener, so each also tests the change from the state before it: the
// capture opened for USB 3 has to be gone once the guard says USB 0.
TEST_F(ListenerTest, WhatTheGuardSays) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::vector<AudioInputDevice> devices;
    std::string said;
    std::map<Channel, int> taps;
  };
  auto usb53 = Guard({Entry(5)}, nlohmann::json{{"5", 3}}).dump();
  // USB numbers run from 1 to the device's channel count, so 0 and 49 leave no tap while 48 does.
  // In the case with several channels, USB 4 belongs to channel 40, which the guard doesn't list,
  // so it is ignored. The taps come out as 3, 7, 12 whatever the order of the answer.
  std::vector<Case> cases = {
      {"channel 5 on USB 3", 200, usb53, {}, "Listening to ch 5 (USB 3) on WING", {{5, 3}}},
      {"USB 0",
       200,
       Guard({Entry(5)}, nlohmann::json{{"5", 0}}).dump(),
       {},
       "No PA mic is sent to USB: send its input to a USB output in the Patch Bay",
       {}},
      {"USB 49 of 48",
       200,
       Guard({Entry(5)}, nlohmann::json{{"5", 49}}).dump(),
       {},
       "No PA mic is sent to USB: send its input to a USB output in the Patch Bay",
       {}},
      {"USB 48 of 48",
       200,
       Guard({Entry(5)}, nlohmann::json{{"5", 48}}).dump(),
       {},
       "Listening to ch 5 (USB 48) on WING",
       {{5, 48}}},
      {"no usb",
       200,
       Guard({Entry(5), Entry(6)}).dump(),
       {},
       "No PA mic is sent to USB: send its input to a USB output in the Patch Bay",
       {}},
      {"no channels",
       200,
       Guard(nlohmann::json::array(), nlohmann::json{{"5", 3}}).dump(),
       {},
       "No PA mics in the band",
       {}},
      {"a channel without on",
       200,
       Guard(nlohmann::json::array({{{"ch", 5}, {"sensitivity", "normal"}}}), nlohmann::json{{"5", 3}}).dump(),
       {},
       "The engine isn't answering",
       {}},
      {"a usb channel that is no number",
       200,
       Guard({Entry(5)}, nlohmann::json{{"5", "3"}}).dump(),
       {},
       "The engine isn't answering",
       {}},
      {"the engine without the guard",
       404,
       "the feedback guard needs the assistant and a band",
       {},
       "The engine isn't answering",
       {}},
      {"not JSON", 200, "<html>", {}, "The engine isn't answering", {}},
      {"several, in channel order",
       200,
       Guard({Entry(12), Entry(3), Entry(7)}, nlohmann::json{{"12", 1}, {"3", 2}, {"7", 9}, {"40", 4}}).dump(),
       {},
       "Listening to ch 3 (USB 2), ch 7 (USB 9), ch 12 (USB 1) on WING",
       {{3, 2}, {7, 9}, {12, 1}}},
      {"no WING", 200, usb53, {{1, "HDA Intel PCH", 2}}, kNoWing, {}},
      {"the first WING in any case",
       200,
       usb53,
       {{7, "wing rack", 4}, {8, "WING", 48}},
       "Listening to ch 5 (USB 3) on wing rack",
       {{5, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without devices means the plain WING, not an empty list.
    source->devices = c.devices.empty() ? std::vector<AudioInputDevice>{kWing} : c.devices;
    stub.Answer(c.status, c.body);
    Look();
    EXPECT_EQ(Status(), c.said);
    EXPECT_EQ(On([&] { return listener->Taps(); }), c.taps);
    // Taps, the published flag and the capture itself must agree, since stopCapture clears all
    // three together.
    EXPECT_EQ(On([&] { return listener->listening.Get(); }), !c.taps.empty());
    EXPECT_EQ(On([&] { return listener->Capturing(); }), !c.taps.empty());
  }
  // The guard's routes are asked without the app's key.
  for (const auto& h : stub.Headers()) EXPECT_THAT(h, ::testing::HasSubstr(" app= ")) << h;
}

// Opening can fail, and so can starting a capture that did open. Either way the error's own words
// end up in the status, and the state is as it was before a capture.
TEST_F(ListenerTest, CaptureThatCannotStart) {
  stub.Answer(Guard({Entry(5)}, nlohmann::json{{"5", 3}}));
  struct Case {
    base::Error open, start;
    std::string said;
  };
  for (const Case& c :
       {Case{base::MakeError(ListenerError{ListenerError::Kind::kDevice, -16}),
             {},
             "Couldn't open WING: the device couldn't be chosen (-16)"},
        Case{base::MakeError(ListenerError{ListenerError::Kind::kNoAudioUnit, 0}),
             {},
             "Couldn't open WING: no audio input unit"},
        Case{{}, base::NewError("Device or resource busy"), "Couldn't open WING: Device or resource busy"}}) {
    source->openErr = c.open;
    source->startErr = c.start;
    Look();
    EXPECT_EQ(Status(), c.said);
    EXPECT_FALSE(On([&] { return listener->Capturing() || listener->listening.Get(); }));
    // looked fills the taps before it tries to start, so this holds only because it stops the
    // capture again after an error.
    EXPECT_TRUE(On([&] { return listener->Taps().empty(); }));
  }
  // The next look tries again.
  source->openErr = {};
  source->startErr = {};
  // With no capture running, the shortcut for an unchanged device and taps doesn't apply, so the
  // same answer leads to a new attempt.
  Look();
  EXPECT_EQ(Status(), "Listening to ch 5 (USB 3) on WING");
}

TEST_F(ListenerTest, SensitivityAndWatchReachTheDetectors) {
  stub.Answer(Guard({Entry(1, "low"), Entry(2, "normal"), Entry(3, "high"), Entry(4, "loud", {{2513.0}})},
                    nlohmann::json{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}}));
  Look();
  // The three known words give 0.25, 0.5 and 0.75. "loud" is none of them and gets 0.5, the same
  // as normal.
  EXPECT_EQ(listener->Bank().Sensitivities(), (SensitivityMap{{1, 0.25}, {2, 0.5}, {3, 0.75}, {4, 0.5}}));
  EXPECT_THAT(listener->Bank().WatchOf(4), ElementsAre(2513.0));
  EXPECT_EQ(source->opens, 1);

  // A new watch list reaches the running detectors without a restart; a
  // new sensitivity waits for the next one.
  stub.Answer(Guard({Entry(1, "high"), Entry(2, "normal"), Entry(3, "high"), Entry(4, "loud", {{3150.0, 99.0}})},
                    nlohmann::json{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}}));
  Look();
  EXPECT_EQ(source->opens, 1);
  // Of the two new frequencies, 3150 is watched and 99 is left out by the bank.
  EXPECT_THAT(listener->Bank().WatchOf(4), ElementsAre(3150.0));
  // The guard now says high for channel 1, but the taps are the same, so the detector keeps the
  // low value it was started with.
  EXPECT_EQ(listener->Bank().Sensitivities().at(1), 0.25);

  // A changed tap map restarts the capture, with the sensitivity now.
  stub.Answer(Guard({Entry(1, "high"), Entry(2, "normal")}, nlohmann::json{{"1", 1}, {"2", 5}}));
  Look();
  // Channel 2 moved from USB 2 to USB 5, and channels 3 and 4 left the answer. Either change makes
  // the tap map differ, and the bank is reset for the two channels that remain.
  EXPECT_EQ(source->opens, 2);
  EXPECT_EQ(listener->Bank().Sensitivities(), (SensitivityMap{{1, 0.75}, {2, 0.5}}));
  EXPECT_EQ(Status(), "Listening to ch 1 (USB 1), ch 2 (USB 5) on WING");

  // Another device (by number) restarts it too.
  source->devices = {{9, "WING", 48}};
  Look();
  // Name, channel count and taps are the same as before; the number alone went from 3 to 9.
  EXPECT_EQ(source->opens, 3);
  EXPECT_EQ(On([&] { return listener->Device()->id; }), 9u);
}

TEST_F(ListenerTest, ASlowSoundServerDoesNotHoldTheLoop) {
  stub.Answer(Guard({Entry(5)}, nlohmann::json{{"5", 1}}));
  source->devices = {kWing};
  // Put in place before the look starts, so the worker is sure to meet it in Devices.
  source->hold = std::make_shared<std::promise<void>>();
  source->held = source->hold->get_future().share();
  On([&] { listener->Refresh(); });
  // The loop answers while the devices are still being listed.
  EXPECT_EQ(Status(), "Off");
  // Devices can now return, and the look goes on to ask the guard, so Settle has an end to wait
  // for.
  source->hold->set_value();
  Settle();
  EXPECT_EQ(Status(), "Listening to ch 5 (USB 1) on WING");
}

TEST_F(ListenerTest, ChecksInEveryTwoSecondsWhileCapturing) {
  stub.Answer(Guard({Entry(5)}, nlohmann::json{{"5", 1}}));
  StartOn();
  ASSERT_EQ(Status(), "Listening to ch 5 (USB 1) on WING");
  // Each check-in is drained and seen at the stub before the clock moves again, so a missing or
  // doubled one fails at its own step.
  for (int i = 1; i <= 4; ++i) {
    Advance(2s);  // 2, 4, 6, 8 s
    listener->Bank().Drain();
    ASSERT_TRUE(testkit::Eventually([&] { return stub.Posts().size() == static_cast<size_t>(i); }));
  }
  for (const auto& p : stub.Posts()) EXPECT_EQ(p, R"({"reports":[]})");
  for (const auto& h : stub.Headers()) {
    if (h.starts_with("POST")) {
      EXPECT_EQ(h, "POST /api/feedback/findings app= type=application/json");
    }
  }

  // The WING goes: the look at 10 s lists the devices on a worker, so that
  // second's check-in still goes out before it stops the capture; none
  // follows while it is stopped.
  source->devices = {};
  Advance(2s);
  ASSERT_EQ(Status(), kNoWing);
  // Check-ins fall due at 12, 14, 16 and 18 s, but the timer's handler finds no capture and sends
  // nothing.
  for (int i = 0; i < 4; ++i) Advance(2s);  // 18 s
  // Back at 20 s. The posts keep their order, so when the findings of the
  // capture arrive, every check-in before them has too.
  source->devices = {kWing};
  Advance(2s);
  ASSERT_EQ(Status(), "Listening to ch 5 (USB 1) on WING");
  Feedback();
  ASSERT_TRUE(testkit::Eventually([&] { return !FindingPosts().empty(); }));
  // The check-in due at 20 s isn't among them: it comes up while the look is still on the worker,
  // before the capture is open again.
  EXPECT_EQ(stub.Posts().size() - FindingPosts().size(), 5u) << "2, 4, 6, 8 and 10 s";
}

// One buffer should lead to one post that covers the channels with feedback, in console order. Of
// the four tapped channels, 7 hears silence and 9 has no samples in a three-channel buffer, which
// leaves reports for 3 and 5.
TEST_F(ListenerTest, FindingsOfTwoChannelsInOnePost) {
  stub.Answer(Guard({Entry(3), Entry(5), Entry(7), Entry(9)}, nlohmann::json{{"3", 1}, {"5", 2}, {"7", 3}, {"9", 47}}));
  Look();
  ASSERT_EQ(Status(), "Listening to ch 3 (USB 1), ch 5 (USB 2), ch 7 (USB 3), ch 9 (USB 47) on WING");
  // A three-channel buffer: feedback on USB 1 and 2, silence on 3; USB 47
  // is beyond what the buffer carries.
  Feedback();
  ASSERT_TRUE(testkit::Eventually([&] { return !FindingPosts().empty(); }));
  for (const auto& p : FindingPosts()) {
    auto j = nlohmann::json::parse(p);
    ASSERT_EQ(j["reports"].size(), 2u) << p;
    EXPECT_EQ(j["reports"][0]["ch"], 3);
    EXPECT_EQ(j["reports"][1]["ch"], 5);
    // Both channels were fed identical samples, so their findings must match exactly, not just
    // nearly.
    EXPECT_EQ(j["reports"][0]["findings"], j["reports"][1]["findings"]);
    EXPECT_NEAR(j["reports"][0]["findings"][0]["hz"].get<double>(), 2000, 2);
  }
}

TEST_F(ListenerTest, AStopDuringALookStartsNothing) {
  stub.Answer(Guard({Entry(5)}, nlohmann::json{{"5", 3}}));
  stub.Hold();
  // Written on the loop and read by the test's thread, hence atomic.
  std::atomic<bool> done = false;
  On([&] { listener->Refresh([&] { done = true; }); });
  // Once the GET has arrived, the look is past listing the devices and waits for the guard, so the
  // Stop that follows falls in the middle of it.
  ASSERT_TRUE(testkit::Eventually([&] { return stub.Gets() == 1; }));
  On([&] { listener->Stop(); });
  stub.Release();
  Settle();
  // The callback runs even though the look's answer was dropped, so whoever waits for the end of a
  // look isn't left hanging.
  EXPECT_TRUE(done);
  EXPECT_EQ(Status(), "Off");
  EXPECT_FALSE(On([&] { return listener->Capturing(); }));
  EXPECT_EQ(source->opens, 0);
}

// Unknown keys and a null watch or usb are accepted, and 5.0 reads as channel 5. One bad entry
// spoils the whole answer: a fraction, a text where a flag belongs, a missing sensitivity or a
// frequency that is no number. So do a usb that is a list, a missing channel list, a top level
// that is no object, and an empty body.
TEST(GuardStatus, Decode) {
  struct Case {
    std::string body;
    bool reads;
  };
  for (const Case& c : {Case{R"({"channels":[]})", true},
                        Case{R"({"channels":[{"ch":5,"on":false,"sensitivity":"high","watch":[2513.5,800]}],)"
                             R"("usb":{"5":3},"other":1})",
                             true},
                        Case{R"({"channels":[{"ch":5,"on":true,"sensitivity":"high","watch":null}],"usb":null})", true},
                        Case{R"({"channels":[{"ch":5.0,"on":true,"sensitivity":"normal"}]})", true},
                        Case{R"({"channels":[{"ch":5.5,"on":true,"sensitivity":"normal"}]})", false},
                        Case{R"({"channels":[{"ch":5,"on":"yes","sensitivity":"normal"}]})", false},
                        Case{R"({"channels":[{"ch":5,"on":true}]})", false},
                        Case{R"({"channels":[{"ch":5,"on":true,"sensitivity":"normal","watch":["2k"]}]})", false},
                        Case{R"({"channels":[],"usb":[3]})", false}, Case{R"({"usb":{}})", false}, Case{R"([])", false},
                        Case{"", false}}) {
    EXPECT_EQ(GuardStatus::Decode(c.body).has_value(), c.reads) << c.body;
  }
  auto g = GuardStatus::Decode(
      R"({"channels":[{"ch":5,"on":false,"sensitivity":"high","watch":[2513.5,800]}],"usb":{"5":3}})");
  ASSERT_TRUE(g);
  // The entry whose flag is off is still in the list: Decode passes the flag on and leaves no
  // channel out because of it.
  EXPECT_EQ(g->channels, (std::vector<GuardStatus::Entry>{{5, false, "high", {2513.5, 800}}}));
  EXPECT_THAT(*g->usb, ElementsAre(Pair("5", 3)));
}

}  // namespace
}  // namespace tovanel::detector
