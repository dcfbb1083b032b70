// The source edit, colour and group routes on a route table of their own,
// with the band file in a temporary folder and no console.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"

#include "internal/stage/roster/web/web.h"
#include "internal/stage/web/feature_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::roster::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// Checks the source routes from the request body through the answer to the band file and, in the
// later tests, a simulated console. One fixture works on a band file alone; the other adds a
// console that can fall quiet after a write. Tests send back what an earlier answer gave them (a
// rig, a token or an undo), so the order of their steps matters. Sources are looked up by index
// and one test compares whole files with this text, so Keys has to stay Ana's first source.
constexpr const char* kSourceEditBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2, buses: [KEYS]}
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1, console_color: {color: 9}}
)";

class SourceEditRoutes : public stage::web::FeatureTest<Context> {
 protected:
  void SetUp() override {
    // Reads locked_ at each call, so a test can lock and unlock the rack between requests without
    // building the routes again.
    svc_->RackLocked = [this] { return locked_; };
    UseBand(kSourceEditBand);
    KeepLog();
    Build(Context{.Stage = svc_});
  }
};

TEST(SourceEditRoutesBare, NeedTheStage) {
  // Register({}) leaves Stage null. The list is written out by hand, so a route added to
  // RouteSourceEdit needs its own entry here.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/source/edit"},
                                                     {"POST", "/api/stage/source/edit/undo"},
                                                     {"POST", "/api/stage/source/color"},
                                                     {"GET", "/api/stage/sourcegroups"}});
}

TEST_F(SourceEditRoutes, EditPreviewSaveAndUndo) {
  // Keys is stereo already, so sending stereo as true is no change, and the preview lists the new
  // name alone.
  const base::Json edit{{"musician", "Ana"}, {"source", "Keys"}, {"name", "Piano"}, {"stereo", true}};
  locked_ = true;
  auto preview = Post("/api/stage/source/edit?preview=1", edit);
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json["preview"], true);
  EXPECT_EQ(preview.json["edited"]["lines"], base::Json({"Its name: Keys → Piano"}));
  // There is no console change to agree to here; the simulated console's tests send their token
  // back as expect.
  EXPECT_EQ(preview.json["edited"]["token"], "none");
  // A preview saves nothing, so there is nothing to undo.
  EXPECT_FALSE(preview.json["edited"].contains("undo"));

  // The same body without preview=1, so the lock alone makes the difference.
  auto refused = Post("/api/stage/source/edit", edit);
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.json["show_mode"], true);
  locked_ = false;

  auto bad = Post("/api/stage/source/edit", {{"musician", "Ana"}, {"source", "Keys"}, {"port", "13"}});
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "\"13\" isn't an input: like LCL.13, or LCL.13-14 for a pair");
  // 5000 spaces are refused for their size, hence 413 and not a complaint about the JSON.
  EXPECT_EQ(PostText("/api/stage/source/edit", std::string(5000, ' ')).code, 413);

  auto done = Post("/api/stage/source/edit", edit);
  ASSERT_EQ(done.code, 200) << done.body;
  // Sent back below just as it came. It names the source by its new name, and has no entry because
  // no console change was journaled.
  const base::Json undo = done.json["edited"]["undo"];
  EXPECT_EQ(undo["name"], "Piano");
  EXPECT_FALSE(undo.contains("entry"));
  bool logged = false;
  for (const std::string& l : Lines()) logged = logged || l.find("admin: source edited") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(svc_->Load()->Musicians[0].Sources[0].Name, "Piano");

  auto back = Post("/api/stage/source/edit/undo", undo);
  ASSERT_EQ(back.code, 200) << back.body;
  // Compares the whole answer, so a warning would fail it too.
  EXPECT_EQ(back.json, base::Json({{"ok", true}}));
  EXPECT_EQ(svc_->Load()->Musicians[0].Sources[0].Name, "Keys");
  // The undo looks for Piano, which the first undo has already renamed to Keys, so the second
  // finds nothing to put back.
  auto again = Post("/api/stage/source/edit/undo", undo);
  EXPECT_EQ(again.code, 422);
  EXPECT_EQ(again.json["error"], "Piano isn't in this setup any more");
}

// The page reads Ana's Keys on one band file; Tovanel is then switched to
// another console whose band file holds the same Ana (a virtual console's
// copy of the band, or the real console's file again). The save sent with
// what the page read is refused in words naming where it would land, and
// neither file changes; read again, it saves where the page read.
TEST_F(SourceEditRoutes, EditRefusesASaveAcrossASwitch) {
  // ownCopy sets the direction too: true switches from band.yaml to copy/band.yaml with BandFor
  // set, false goes the other way without it.
  struct Case {
    std::string name;
    bool ownCopy;  // the console switched to keeps its own copy of the band
    std::string console, want;
  } cases[] = {
      {"to a virtual console", true, "Sunday (virtual)",
       "Ana's sources and monitor weren't saved: Tovanel was switched to Sunday (virtual) since this page read "
       "them, and a save now would land in that console's own copy of the band, not in the band file they were "
       "read from. Your edit stays on this page: switch back to save them there, or Reload to edit the copy."},
      {"back to the real console", false, "FOH S1",
       "Ana's sources and monitor weren't saved: the band in use changed since this page read them (Tovanel now "
       "runs on FOH S1 with the band in band.yaml), and a save now would land there, not in the band file they "
       "were read from. Your edit stays on this page: switch back to save them where they were read, or Reload "
       "to edit the band in use."},
  };
  // The file helpers return an error that tests true when set, so ASSERT_FALSE means the call
  // worked.
  ASSERT_FALSE(base::EnsureDir(Path("copy"), 0755));
  const base::Json edit{{"musician", "Ana"}, {"source", "Keys"}, {"name", "Piano"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = c.ownCopy ? Path("band.yaml") : Path("copy/band.yaml");
    const std::string to = c.ownCopy ? Path("copy/band.yaml") : Path("band.yaml");
    // Both files are written afresh for each case: the first case ends with Piano saved in
    // copy/band.yaml, the very file the second starts from.
    ASSERT_FALSE(base::WriteFileAtomic(from, kSourceEditBand, 0644));
    ASSERT_FALSE(base::WriteFileAtomic(to, kSourceEditBand, 0644));
    svc_->SetBandFile(from);
    svc_->Console = nullptr;
    Build(Context{.Stage = svc_});
    // A preview that names no change serves as the page's read: it returns the rig and saves
    // nothing.
    auto read = Post("/api/stage/source/edit?preview=1", {{"musician", "Ana"}, {"source", "Keys"}});
    ASSERT_EQ(read.code, 200) << read.body;
    ASSERT_TRUE(read.json["rig"].is_string()) << read.body;

    // The switch restarts the run on the other band file, with the routes
    // of the console switched to.
    svc_->SetBandFile(to);
    // The handler takes the pair's first as the console's name. The name is copied into the
    // lambda, which stays in svc_ after this case is over.
    svc_->Console = [console = c.console] { return std::pair<std::string, std::string>(console, "wing-rack"); };
    Context ctx{.Stage = svc_};
    // Having BandFor set at all is what makes the handler report an own copy.
    if (c.ownCopy) ctx.BandFor = [to](const std::string&) -> base::Result<std::string> { return to; };
    Build(ctx);
    base::Json body = edit;
    // The rig from before the switch meets the console and file from after it, which is what the
    // save is refused for.
    body["rig"] = read.json["rig"];
    auto refused = Post("/api/stage/source/edit", body);
    EXPECT_EQ(refused.code, 409) << refused.body;
    EXPECT_EQ(refused.json["stale"], true) << "the page keeps the edit and offers Reload";
    EXPECT_EQ(refused.json["error"], c.want);
    EXPECT_EQ(*base::ReadFile(from), kSourceEditBand);
    EXPECT_EQ(*base::ReadFile(to), kSourceEditBand);

    // Nothing is switched between this read and the save, so the same edit passes once it carries
    // the new rig.
    auto again = Post("/api/stage/source/edit?preview=1", {{"musician", "Ana"}, {"source", "Keys"}});
    body["rig"] = again.json["rig"];
    auto saved = Post("/api/stage/source/edit", body);
    EXPECT_EQ(saved.code, 200) << saved.body;
    EXPECT_EQ(*base::ReadFile(from), kSourceEditBand) << "the band file read first is left alone";
    // Looks for the new name only; how the rest of the file is written isn't checked.
    EXPECT_NE(base::ReadFile(to)->find("Piano"), std::string::npos) << *base::ReadFile(to);
  }
}

TEST_F(SourceEditRoutes, ColorAndGroups) {
  // Finds Vox by "vox" and with no musician named, so case doesn't matter here.
  auto set = Post("/api/stage/source/color", {{"source", "vox"}, {"color", {{"color", 5}, {"lit", true}}}});
  ASSERT_EQ(set.code, 200) << set.body;
  // The colour 9 comes from the band text, which gives no lit, so the answer has none either.
  EXPECT_EQ(set.json, base::Json::parse(R"({"ok": true, "was": {"color": 9}})"));
  // Clearing returns the colour set just before, lit included, which is enough to set it again.
  auto clear = Post("/api/stage/source/color", {{"source", "Vox"}, {"color", nullptr}});
  ASSERT_EQ(clear.code, 200) << clear.body;
  EXPECT_EQ(clear.json["was"], base::Json::parse(R"({"color": 5, "lit": true})"));
  // Already cleared above, so there is no earlier colour and was is null. Clearing twice is no
  // error.
  auto none = Post("/api/stage/source/color", {{"source", "Vox"}, {"color", nullptr}});
  EXPECT_EQ(none.json["was"], nullptr);
  // 19 is one past the last of the 18 colours.
  auto bad = Post("/api/stage/source/color", {{"source", "Vox"}, {"color", {{"color", 19}}}});
  EXPECT_EQ(bad.code, 422);
  EXPECT_EQ(bad.json["error"], "choose one of the console's 18 colors");

  // The same lock refuses the colour change and lets the group list through.
  locked_ = true;
  EXPECT_EQ(Post("/api/stage/source/color", {{"source", "Vox"}, {"color", nullptr}}).code, 409);
  auto groups = Do("GET", "/api/stage/sourcegroups");
  ASSERT_EQ(groups.code, 200) << groups.body;
  EXPECT_EQ(groups.json, base::Json::parse(R"({"groups": [{"name": "KEYS", "label": "Keys"}]})"));
}

// The edit and its Put back on the simulated console, quiet from a write to
// its read-back: each is made and answered with the warning beside it, and
// the console and the band file on disk follow; put back while the console
// is still quiet, the words say which holds what.
class SourceEditSimRoutes : public stage::web::QuietSimRouteTest<Register> {
 protected:
  void SetUp() override {
    StartQuiet(
        [](wingsim::Sim& sim) {
          // Sets the console up as kSimBand describes Keys: channel 2, fed from A.3 as a stereo
          // input. The edit then starts with the two in agreement.
          ASSERT_FALSE(sim.Set("/ch/2/name", std::string("Keys")));
          ASSERT_FALSE(sim.Set("/ch/2/in/conn/grp", std::string("A")));
          ASSERT_FALSE(sim.Set("/ch/2/in/conn/in", int32_t{3}));
          ASSERT_FALSE(sim.Set("/io/in/A/3/mode", std::string("ST")));
        },
        kSimBand);
  }
  // Keys made mono on A.3 and renamed Piano, with the console, pressed
  // with the preview's token and the console quiet after its first write.
  Answer Edited() {
    base::Json edit{{"musician", "Ana"}, {"source", "Keys"}, {"name", "Piano"}, {"stereo", false},
                    {"port", "A.3"},     {"console", true}};
    Answer preview = Post("/api/stage/source/edit?preview=1", edit);
    EXPECT_EQ(preview.code, 200) << preview.body;
    EXPECT_FALSE(preview.json["edited"]["changes"].empty()) << preview.body;
    // Ties the save to the console changes the preview listed.
    edit["expect"] = preview.json["edited"]["token"];
    // Armed only after the preview, so it is the save's own write that sets off the quiet.
    quiet_->armed = true;
    return Post("/api/stage/source/edit", edit);
  }
  // Keys as the band file on disk holds it: its name and socket.
  std::pair<std::string, std::string> KeysOnDisk() {
    // Reads the file itself, not svc_->Load(), to prove the change reached the disk. If loading
    // fails, the message stands in for the name, so the failed comparison shows the reason.
    band::Parsed f = band::Load(Path("band.yaml"));
    if (!f.file) return {f.err.Message(), ""};
    const band::Source& s = f.file->Musicians[0].Sources[0];
    return {s.Name, s.Port};
  }
  // The answer's keys in order.
  static std::vector<std::string> Keys(const Answer& a) {
    // Keeps the order in which the handler adds the keys, so a moved key fails the comparison as
    // well as a missing or extra one.
    std::vector<std::string> out;
    for (const auto& [key, value] : a.json.items()) out.push_back(key);
    return out;
  }

  static constexpr const char* kSimBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2}
)";
};

TEST_F(SourceEditSimRoutes, TheEditAndItsPutBackTheConsoleDidntConfirmAreMade) {
  // The journal's size before the edit, from which MadeWhileQuiet judges what the edit added.
  const size_t before = journal_->Size();
  const Answer done = Edited();
  // The defaults let an answer without an edit or entry reach the check below, where id is then
  // empty.
  const base::Json entry = done.json.value("edited", base::Json::object()).value("entry", base::Json());
  const std::optional<int64_t> id =
      done.code == 200 && entry.is_object() ? std::optional<int64_t>(entry.value("id", int64_t{0})) : std::nullopt;
  // The result is kept and asserted after Refill, so Refill runs even when the check fails.
  const bool made = assistant::MadeWhileQuiet(*quiet_, *journal_, before, id, done.json.value("warning", ""),
                                              done.body);
  Refill();
  ASSERT_TRUE(made);
  // The handler adds warning only when there are words in it, so the key proves the operator was
  // told.
  EXPECT_EQ(Keys(done), (std::vector<std::string>{"ok", "preview", "edited", "rig", "warning"}));
  const base::Json undo = done.json["edited"]["undo"];
  EXPECT_EQ(undo.value("entry", int64_t{0}), *id) << "the Put back undoes the console's entry";
  EXPECT_EQ(SimText("/ch/2/name"), "Piano");
  // The edit sent stereo as false, so the input's mode goes from ST to M.
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "M");
  EXPECT_EQ(KeysOnDisk(), (std::pair<std::string, std::string>{"Piano", "A.3"}));

  // Measured again, because the edit has added its own entry since the first count.
  const size_t undoFrom = journal_->Size();
  // Armed a second time so that the undo's write meets the same quiet as the edit's.
  quiet_->armed = true;
  const Answer back = Post("/api/stage/source/edit/undo", undo);
  // The undo is the newest entry: the journal numbers them from 1.
  const bool undone =
      assistant::MadeWhileQuiet(*quiet_, *journal_, undoFrom,
                                back.code == 200 ? std::optional<int64_t>(journal_->Size()) : std::nullopt,
                                back.json.value("warning", ""), back.body);
  Refill();
  ASSERT_TRUE(undone);
  EXPECT_EQ(Keys(back), (std::vector<std::string>{"ok", "warning"}));
  // Name, mode and socket are all back, on the console and on disk.
  EXPECT_EQ(SimText("/ch/2/name"), "Keys");
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");
  EXPECT_EQ(KeysOnDisk(), (std::pair<std::string, std::string>{"Keys", "A.3-4"}));
}

TEST_F(SourceEditSimRoutes, PutBackWhileTheConsoleIsQuietSaysWhichHoldsWhat) {
  const Answer done = Edited();
  ASSERT_EQ(done.code, 200) << done.body;
  const int64_t id = done.json["edited"]["entry"].value("id", int64_t{0});
  // Taken after the edit, so the comparison at the end shows that the failed undo journaled
  // nothing.
  const size_t entries = journal_->Size();
  // Makes sure the quiet really began with the edit's write. There is no Refill before the undo
  // here, so the undo meets a console that still doesn't answer.
  ASSERT_TRUE(quiet_->wrote);
  const Answer back = Post("/api/stage/source/edit/undo", done.json["edited"]["undo"]);
  quiet_->Answer();
  // The answer is an error although the band file was put back, because the console half wasn't.
  EXPECT_EQ(back.code, 422) << back.body;
  EXPECT_EQ(back.json["error"],
            "Keys is back as it was in the band file, but the console still has the edit (Piano): the console isn't "
            "answering, so its change wasn't undone. Check that it is on and connected, then undo entry " +
                std::to_string(id) + " in Recent changes to put the console back too.");
  // The two now differ: the file has Keys on A.3-4 again, while the console keeps Piano in mono.
  EXPECT_EQ(KeysOnDisk(), (std::pair<std::string, std::string>{"Keys", "A.3-4"}));
  EXPECT_EQ(SimText("/ch/2/name"), "Piano");
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "M");
  EXPECT_EQ(journal_->Size(), entries);
}

}  // namespace
}  // namespace tovanel::stage::roster::web
