// The Stage page's Undo, and the undo of the other pages whose change went
// to the console (a device taken out, the strips reordered), against the
// simulated console on loopback, when the desk moved the setting since:
// refused in a person's words, and nothing put back.

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/recorded_test.h"
#include "internal/stage/devices/web/web.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/scenes_test.h"

namespace tovanel::stage::views::web {
namespace {

using std::string;
using admin::kit::Answer;

// Fixture that puts the Stage page's, the devices' and the strips' routes on one router over the
// same Service, so a test can apply a change through svc_ and post to each page's undo in turn.
class UndoRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    admin::kit::RouteGroup views = Register({.Stage = stage, .Log = log_, .Clock = &clock_});
    admin::kit::RouteGroup devices = stage::devices::web::Register({.Stage = stage, .Log = log_});
    // The pointer is copied into the two contexts above and moved into this one, so StripRoutes
    // has to stay last: a registration placed after it would receive an empty Stage.
    admin::kit::RouteGroup strips = stage::routing::web::StripRoutes({.Stage = std::move(stage), .Log = log_});
    return [views, devices, strips](httpd::Router& t) {
      views(t);
      devices(t);
      strips(t);
    };
  }
  void SetUp() override {
    const stage::web::SimScene scene = stage::web::TrioMonitorsScene();
    StartSim(scene.Set, scene.Band);
    // The name goes in at the simulated console before Refill, because the expected refusals call
    // channel 1 "Ben Vox".
    ASSERT_FALSE(sim_->Sim().Set("/ch/1/name", string("Ben Vox")));
    Refill();
  }
};

TEST_F(UndoRoutes, MovedAtTheDeskSinceIsRefusedInWords) {
  struct Case {
    const char* name;
    string path;
    // changed is what the page's change writes, desk what the console is moved to afterwards. The
    // refusal rounds both: -9.98045 reads as −10 dB and -15.982405 as −16 dB.
    double changed, desk;
    string want;
  };
  const Case cases[] = {
      {"a send to a wedge's mix", "/ch/1/send/MX2/lvl", -9.98045, -15.982405,
       "Ben Vox send to CLEO.WEDGE was changed after this change: it is \u221216 dB now, not \u221210 dB. Look in "
       "Recent changes for who changed it, or undo anyway to put it back."},
      {"a fader the desk put at 0 dB", "/ch/2/fdr", 3.0, 0.0,
       "channel 2 fader was changed after this change: it is 0 dB now, not +3 dB. Look in Recent changes for who "
       "changed it, or undo anyway to put it back."},
  };
  for (const Case& c : cases) {
    // The order matters: Apply makes the journal entry first, then the simulator is set directly,
    // so the console's value differs from the one the entry wrote.
    auto applied = svc_->Apply({}, "from the Stage page", {{.Path = c.path, .Value = c.changed}});
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().Message();
    ASSERT_FALSE(applied->Unsure) << c.name << ": " << applied->Unsure->Message();
    const assistant::Entry& entry = applied->Entry;
    ASSERT_FALSE(sim_->Sim().Set(c.path, c.desk)) << c.name;
    // The console's own text is kept for the comparison after the refusal, which then does not
    // depend on how a double such as -15.982405 is printed.
    const string desk = SimText(c.path);

    Answer a = Post("/api/stage/undo", base::Json::object());
    EXPECT_EQ(a.code, 422) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], c.want) << c.name;
    EXPECT_EQ(SimText(c.path), desk) << c.name << ": the desk's value stays";
    EXPECT_EQ(journal_->Get(entry.ID)->UndoneBy, 0) << c.name;
    // Forced, as the words offer, the change is put back.
    ASSERT_FALSE(assistant::ErrorOf(change_->Undo({}, entry.ID, true))) << c.name;
  }
}

// Path, values and expected words stay the same for each page; only the target and the body's
// shape vary, so a page with its own wording fails here.
TEST_F(UndoRoutes, EachPagesUndoIsRefusedInTheSameWords) {
  // Each page sends back what its change answered: the entry, or a record
  // holding it.
  struct Case {
    const char* name;
    const char* target;
    // A function, because the entry's ID is known only once Apply has run inside the loop.
    std::function<base::Json(int64_t entry)> body;
  };
  const Case cases[] = {
      {"the Stage page", "/api/stage/undo", [](int64_t) { return base::Json::object(); }},
      {"a device taken out", "/api/stage/devices/undo",
       [](int64_t id) {
         return base::Json{{"undo", id}};
       }},
      {"the strips reordered", "/api/stage/strips/order/undo",
       [](int64_t id) {
         // The ID sits one level deeper than for a device: entry 7 gives {"undo":{"entry":7}} here
         // and {"undo":7} there.
         return base::Json{{"undo", {{"entry", id}}}};
       }},
  };
  const string path = "/ch/1/send/MX2/lvl";
  const string want =
      "Ben Vox send to CLEO.WEDGE was changed after this change: it is \u221216 dB now, not \u221210 dB. Look in "
      "Recent changes for who changed it, or undo anyway to put it back.";
  for (const Case& c : cases) {
    auto applied = svc_->Apply({}, c.name, {{.Path = path, .Value = -9.98045}});
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().Message();
    ASSERT_FALSE(applied->Unsure) << c.name << ": " << applied->Unsure->Message();
    const assistant::Entry& entry = applied->Entry;
    ASSERT_FALSE(sim_->Sim().Set(path, -15.982405)) << c.name;
    const string desk = SimText(path);

    Answer a = Post(c.target, c.body(entry.ID));
    EXPECT_EQ(a.code, 422) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], want) << c.name;
    EXPECT_EQ(SimText(path), desk) << c.name << ": the desk's value stays";
    EXPECT_EQ(journal_->Get(entry.ID)->UndoneBy, 0) << c.name;
    // The forced undo also resets the setting, so the next page's round does not start from the
    // desk's -15.982405.
    ASSERT_FALSE(assistant::ErrorOf(change_->Undo({}, entry.ID, true))) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::stage::views::web
