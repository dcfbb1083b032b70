// The strip drag's routes against the simulated console on loopback: the
// preview, the rack-lock question on the apply alone, a stale preview
// refused with the fresh plan, the move with its undo, and a move that
// stops part way (put back whole, or not) answered in words for people.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/stage/errors.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::routing::web {
namespace {

using admin::kit::Answer;
using stage::web::ExpectEachNeedsTheStage;

using std::string;

// Drives the strip order routes over a three-piece drum kit that stands alike in this band file
// and on the simulated console. A route test posts the new order without expect to get a plan and
// its token, then posts the same ids with that token to make the move. It then looks at the
// answer, the console's channel names, the band file's channels, the journal and the log. Wrappers
// around the engine's console client make a write fail or leave it unconfirmed, and must be armed
// after the preview so that they act on the move alone. The answer for a stopped move is also
// checked on its own, without a console.
constexpr const char* kOrderBand =
    "band: Kit\nstage: {width_m: 6, depth_m: 4}\n"
    "musicians:\n"
    "  - name: Dee\n"
    "    sources:\n"
    "      - {name: Kick, kind: instrument-mic, source_type: kick, port: A.1, channel: 1}\n"
    "      - {name: Snare, kind: instrument-mic, source_type: snare, port: A.2, channel: 2}\n"
    "      - {name: Tom, kind: instrument-mic, source_type: toms, port: A.3, channel: 3}\n";

// Strip ids in the wanted order, each a source's name and port. The first two trade places, so
// Snare goes from channel 2 to 1, Kick from 1 to 2, and Tom stays on 3: two moves.
const std::vector<string> kOrderSwapped = {"Snare@A.2", "Kick@A.1", "Tom@A.3"};

// The console client with writes that fail on request: fail is asked with
// the write's number (from 1) and path.
class FlakyConsole final : public assistant::ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  // Writes from now on fail as fail says, counted from 1; none for no failures.
  void Arm(std::function<base::Error(int n, std::string_view path)> fail) {
    Fail = std::move(fail);
    // The count starts over with each arming, so "the third write" means the third of the coming
    // move, whatever was sent before.
    sets_ = 0;
  }

  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    // Counted before fail is asked, so the first write is number 1, and a write that fails takes a
    // number too.
    ++sets_;
    // An empty std::function throws when called, so a disarmed console has to skip the question.
    if (Fail) {
      // A failing write returns here and never reaches the inner console, so the simulated console
      // keeps its old value.
      if (base::Error err = Fail(sets_, path)) return std::unexpected(err);
    }
    return inner_->Set(path, value, current);
  }

 private:
  std::function<base::Error(int n, std::string_view path)> Fail;
  int sets_ = 0;
};

// Without a stage both handlers return before they decode the body.
TEST(StripOrderBare, EachNeedsTheStage) {
  ExpectEachNeedsTheStage(Register({}),
                          {{"POST", "/api/stage/strips/order"}, {"POST", "/api/stage/strips/order/undo"}});
}

TEST(StripOrderBare, AMoveStoppedPartWayInWords) {
  auto words = [](const base::Error& e) { return "words for " + e.Message(); };
  const base::Json undo = {{"entry", 7}};
  struct Case {
    const char* name;
    assistant::StoppedError stopped;
    base::Json want;
  };
  const base::Error boom = base::NewError("boom"), stuck = base::NewError("stuck");
  const string back = "Couldn't move the channels; everything is back as it was";
  // The answer expected after a whole put-back. It has no undo key although the test passes an
  // undo in every case: with everything back there is nothing left to undo.
  auto putBack = [&](const string& count) {
    return base::Json{{"error", back},
                      {"rolled_back", true},
                      {"details", "Tovanel stopped at words for boom. " + count +
                                      " had changed by then, and all of them were put back, the mutes last."}};
  };
  // The counts 0, 1 and 2 cover the wording: only 1 gives "1 setting", the others take the plural.
  // In the last case Sent is 4 but the expected details name no count, as that text tells of the
  // two errors instead.
  const std::vector<Case> cases = {
      {"none sent", {.Err = boom, .Sent = 0, .RolledBack = true}, putBack("0 settings")},
      {"one sent", {.Err = boom, .Sent = 1, .RolledBack = true}, putBack("1 setting")},
      {"two sent", {.Err = boom, .Sent = 2, .RolledBack = true}, putBack("2 settings")},
      {"the put-back stopped too",
       {.Err = boom, .Sent = 4, .RolledBack = false, .Entry = {.ID = 7}, .BackErr = stuck},
       {{"error",
         "Couldn't move the channels, and some settings couldn't be put back: press Undo to take back the rest"},
        {"rolled_back", false},
        {"details", "Tovanel stopped at words for boom. Putting the settings back stopped too: words for stuck."},
        {"undo", undo}}},
  };
  for (const Case& c : cases) EXPECT_EQ(StoppedMoveAnswer(c.stopped, words, undo), c.want) << c.name;
}

// Fixture for the drag: the drum kit on a simulated console behind a FlakyConsole that forwards
// every write until a test arms it.
class StripOrderRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void SetUp() override {
    Kit([this](std::shared_ptr<assistant::Console> inner) {
      // Kept in the fixture as well as handed to the engine, so that a test can arm the very
      // client the service writes through.
      console_ = std::make_shared<FlakyConsole>(std::move(inner));
      return console_;
    });
  }
  // The drum kit on A.1 to A.3, in the band file as on the console, the
  // engine's console client wrapped as wrap makes it.
  void Kit(const Wrap& wrap) {
    // The console's sources and names must agree with kOrderBand: channel 2, for one, takes input
    // 2 of group A and is named Snare, as the band file has Snare on A.2 and channel 2. Change one
    // and the other has to follow.
    StartSim(
        [](wingsim::Sim& sim) {
          const std::vector<string> names = {"Kick", "Snare", "Tom"};
          // Channels count from 1 and the names from 0, hence ch - 1.
          for (int ch = 1; ch <= 3; ++ch) {
            const string p = "/ch/" + std::to_string(ch);
            ASSERT_FALSE(sim.Set(p + "/in/conn/grp", string("A")));
            ASSERT_FALSE(sim.Set(p + "/in/conn/in", int32_t{ch}));
            ASSERT_FALSE(sim.Set(p + "/name", names[ch - 1]));
          }
        },
        kOrderBand, wrap);
  }
  // Previews the swap and gives back its token. EXPECT is used since gtest's ASSERT macros need a
  // function returning void. An answer without a token gives "", and an empty expect makes the
  // next post another preview instead of a move.
  string Token() {
    Answer a = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["plan"]["token"].is_string() ? a.json["plan"]["token"].get<string>() : "";
  }
  // The band file's channel of each source, in band order.
  std::vector<int64_t> BandChannels() {
    // Stays empty when the band file can't be loaded, which then fails against the three channels
    // a test expects.
    std::vector<int64_t> out;
    if (auto f = svc_->Load()) {
      for (const band::Source& src : f->Musicians.at(0).Sources) out.push_back(src.Channel);
    }
    return out;
  }

  std::shared_ptr<FlakyConsole> console_;
};

// The handler answers a post without expect before it asks about the lock, so a preview passes on
// a locked rack. The lock stays on for the whole test, which shows what is answered ahead of the
// question and what is stopped by it.
TEST_F(StripOrderRoutes, PreviewAndTheRackLockQuestion) {
  locked_ = true;
  Answer plan = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}, {"confirmed", true}});
  ASSERT_EQ(plan.code, 200) << "a preview while locked, confirmed or not: " << plan.body;
  EXPECT_EQ(plan.json.size(), 1u) << "only the plan";
  EXPECT_EQ(plan.json["plan"]["silent"], (base::Json{"Snare", "Kick"}));
  EXPECT_EQ(plan.json["plan"]["moves"].size(), 2u);
  // The applies below carry this valid token, so their 409 comes from the lock and not from a
  // stale preview.
  const string token = plan.json["plan"]["token"];

  struct Case {
    const char* name;
    base::Json body;
    int code;
    base::Json want;
  };
  // The doubled strip is posted without expect, so planning refuses it with 422. The same error
  // from an apply is answered 409 with a fresh plan.
  const std::vector<Case> cases = {
      {"an unconfirmed apply while locked",
       {{"ids", kOrderSwapped}, {"expect", token}},
       409,
       {{"error", "The rack is locked"}, {"show_mode", true}}},
      {"an apply confirmed with false",
       {{"ids", kOrderSwapped}, {"expect", token}, {"confirmed", false}},
       409,
       {{"error", "The rack is locked"}, {"show_mode", true}}},
      {"a list that names a strip twice",
       {{"ids", {"Kick@A.1", "Kick@A.1", "Tom@A.3"}}},
       422,
       {{"error", stage::ErrStripsChanged.Message()}}},
  };
  for (const Case& c : cases) {
    Answer a = Post("/api/stage/strips/order", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json, c.want) << c.name;
  }
  // After the refusals the journal is empty and channel 1 still has its name: neither preview nor
  // refusal wrote to the console.
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  // An empty body, an object left open and text after a finished value. Decoding comes before the
  // lock question, hence 400 and not 409 here.
  for (const char* bad : {"", "{", "[]x"}) {
    Answer a = PostText("/api/stage/strips/order", bad);
    EXPECT_EQ(a.code, 400) << bad;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
  }
}

TEST_F(StripOrderRoutes, AStalePreviewThenTheMoveAndItsUndo) {
  const string token = Token();
  Answer stale = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}, {"expect", "0123456789abcdef"}});
  EXPECT_EQ(stale.code, 409);
  EXPECT_EQ(stale.json["error"], "the strips changed since the preview: drag again");
  // Nothing changed in between, so planning the same ids again gives the same token, and the page
  // could apply the fresh plan at once.
  EXPECT_EQ(stale.json["plan"]["token"], token) << "the fresh plan comes along";
  EXPECT_EQ(journal_->Size(), 0u);

  // Locked only now, so that the move has to pass on its confirmed flag.
  locked_ = true;
  Answer done = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}, {"expect", token}, {"confirmed", true}});
  ASSERT_EQ(done.code, 200) << "confirmed while locked: " << done.body;
  EXPECT_EQ(done.json["ok"], true);
  EXPECT_EQ(done.json["plan"]["moves"].size(), 2u);
  const base::Json undo = done.json["undo"];
  EXPECT_GT(undo["entry"].get<int64_t>(), 0);
  // The undo holds the channels from before the move, keyed by musician and source. Tom didn't
  // move and isn't in it.
  EXPECT_EQ(undo["channels"], (base::Json{{"Dee/Kick", 1}, {"Dee/Snare", 2}}));
  EXPECT_EQ(SimText("/ch/1/name"), "Snare");
  EXPECT_EQ(SimText("/ch/2/name"), "Kick");
  // In the band's order, Kick, Snare, Tom: Kick now has 2, Snare 1, and Tom keeps 3.
  EXPECT_EQ(BandChannels(), (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(Logged("admin: channel strips reordered"), 1u);
  const string line = Lines().back();
  // The request left remember out, so it is logged with its default, false.
  for (const char* attr : {"moves=2", "remember=false", "remote=127.0.0.1:40000"}) {
    EXPECT_NE(line.find(attr), string::npos) << line;
  }

  // The undo is not asked about while the rack is locked, and logs nothing.
  Answer back = Post("/api/stage/strips/order/undo", {{"undo", undo}});
  ASSERT_EQ(back.code, 200) << back.body;
  // The whole answer is compared, so a warning key would fail here.
  EXPECT_EQ(back.json, (base::Json{{"ok", true}}));
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  EXPECT_EQ(BandChannels(), (std::vector<int64_t>{1, 2, 3}));
  // The one line is the move's: neither the stale preview nor the undo added to the log.
  EXPECT_EQ(Lines().size(), 1u);

  const size_t entries = journal_->Size();
  Answer empty = Post("/api/stage/strips/order/undo", {{"undo", base::Json::object()}});
  EXPECT_EQ(empty.code, 200) << "an empty record changes nothing: " << empty.body;
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(PostText("/api/stage/strips/order/undo", "").code, 400);
}

TEST_F(StripOrderRoutes, AMoveStoppedPartWay) {
  struct Case {
    const char* name;
    std::function<base::Error(int, std::string_view)> fail;
    bool rolledBack;
  };
  // Both moves make two writes and fail on the third. In the first case only that one fails, so
  // the put-back, from write 4 on, goes through. In the second the put-back's writes fail too and
  // the console is left part way, which is why that case comes last.
  const std::vector<Case> cases = {
      {"put back whole", [](int n, std::string_view) { return n == 3 ? base::NewError("boom") : base::Error(); }, true},
      {"the put-back stopped too",
       [](int n, std::string_view) { return n >= 3 ? base::NewError("boom") : base::Error(); }, false},
  };
  for (const Case& c : cases) {
    console_->Arm(nullptr);
    const string token = Token();
    // Armed after the preview, which sets the count back to 0 just before the move's first write.
    console_->Arm(c.fail);
    Answer a = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}, {"expect", token}});
    console_->Arm(nullptr);
    EXPECT_EQ(a.code, 422) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["rolled_back"], c.rolledBack) << c.name;
    ASSERT_TRUE(a.json["details"].is_string()) << c.name << ": " << a.body;
    EXPECT_TRUE(a.json["details"].get<string>().starts_with("Tovanel stopped at ")) << c.name << ": " << a.body;
    // The undo is offered only when something is left to take back.
    EXPECT_EQ(a.json.contains("undo"), !c.rolledBack) << c.name << ": " << a.body;
    if (c.rolledBack) {
      EXPECT_EQ(a.json["error"], "Couldn't move the channels; everything is back as it was");
      // Writes 1 and 2 went through before the third failed, hence 2 settings.
      EXPECT_NE(a.json["details"].get<string>().find("2 settings had changed by then"), string::npos) << a.body;
      EXPECT_EQ(SimText("/ch/1/name"), "Kick");
    } else {
      EXPECT_GT(a.json["undo"]["entry"].get<int64_t>(), 0) << a.body;
    }
    // The band file keeps its channels in both cases, even where the console couldn't be put back.
    EXPECT_EQ(BandChannels(), (std::vector<int64_t>{1, 2, 3})) << c.name << ": the band file stays";
  }
  EXPECT_EQ(Logged("admin: channel reorder stopped part way"), 2u);
  EXPECT_EQ(Logged("admin: channel strips reordered"), 0u);
}

// The console goes quiet between a write and its read-back once armed.
class StripOrderQuietRoutes : public StripOrderRoutes {
 protected:
  // Takes the place of the base SetUp and doesn't call it, so console_ stays null in this fixture:
  // tests here use quiet_.
  void SetUp() override {
    Kit([this](std::shared_ptr<assistant::Console> inner) {
      quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(inner));
      return quiet_;
    });
  }
  // The band file's channels as the file on disk holds them.
  std::vector<int64_t> ChannelsOnDisk() {
    std::vector<int64_t> out;
    // Parses the file itself rather than asking the service, to see that the new channels were
    // really written to disk.
    band::Parsed f = band::Load(Path("band.yaml"));
    if (f.file) {
      for (const band::Source& src : f.file->Musicians.at(0).Sources) out.push_back(src.Channel);
    }
    return out;
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

// The move and the page's Undo, each taken by the console without a
// read-back: both answer made with the warning, the move its Undo, and the
// band file on disk follows the console each time.
TEST_F(StripOrderQuietRoutes, AMoveAndItsUndoTheConsoleDidntConfirmAreMade) {
  const string token = Token();
  size_t before = journal_->Size();
  // Armed after the token is fetched, so the quiet falls on the move and not on the preview.
  quiet_->armed = true;
  Answer done = Post("/api/stage/strips/order", {{"ids", kOrderSwapped}, {"expect", token}});
  const base::Json undo = done.json.value("undo", base::Json());
  // The entry is taken from the undo only when the move was answered 200 with an undo object.
  // Otherwise there is no id, and the answer's body is passed along to show why.
  const std::optional<int64_t> id =
      done.code == 200 && undo.is_object() ? std::optional<int64_t>(undo.value("entry", int64_t{0})) : std::nullopt;
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before, id, done.json.value("warning", string()), done.body));
  Refill();
  EXPECT_EQ(SimText("/ch/1/name"), "Snare");
  EXPECT_EQ(SimText("/ch/2/name"), "Kick");
  EXPECT_EQ(ChannelsOnDisk(), (std::vector<int64_t>{2, 1, 3}));

  // Taken again, as the move has added to the journal since the first count.
  before = journal_->Size();
  quiet_->armed = true;
  Answer back = Post("/api/stage/strips/order/undo", {{"undo", undo}});
  // The undo is the newest entry: the journal numbers them from 1.
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before,
                                        back.code == 200 ? std::optional<int64_t>(journal_->Size()) : std::nullopt,
                                        back.json.value("warning", string()), back.body));
  Refill();
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  EXPECT_EQ(ChannelsOnDisk(), (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tovanel::stage::routing::web
