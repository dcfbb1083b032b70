/*
 * Drives the ask, remove and undo calls against a real band file and venues file, then compares
 * both files with their state before. Each test starts from three stage boxes and an assignment
 * that has already plugged in four inputs. AskBoxRemoval gives the token RemoveBox has to match,
 * and RemoveBox gives the key UndoBoxRemoval takes, so the calls run in that order. The refusals
 * are tested by changing the floorplan or a socket between two of those calls and checking that
 * the later change survives.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/boxremove.h"

namespace tovanel::stage::patch {
namespace {

// Ana stands by Left, Bo by Right; Left's chain goes on to a second box.
constexpr const char* kRemoveBand = R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
      - {name: Keys, kind: keyboard, stereo: true, channel: 2}
  - name: Bo
    role: drums
    sources:
      - {name: Vox, kind: vocal-mic, channel: 4}
      - {name: Kick, kind: kick-mic, channel: 5}
)";

// Left and A2 share port A, so removing Left moves A2 from chain place 2 to 1. Right is alone on
// port B and keeps its place. A2's label equals its place, which makes the question say "A2
// becomes A1" rather than name a labelled box that moves up.
constexpr const char* kRemoveVenues =
    R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {
  "width": 1000, "height": 1000,
  "drops": [{"id": "left", "label": "Left", "port": "A", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.2, "y": 0.2}},
            {"id": "a2", "label": "A2", "port": "A", "chain": 2, "model": "SD8", "first": 9, "last": 16,
             "at": {"x": 0.5, "y": 0.9}},
            {"id": "right", "label": "Right", "port": "B", "chain": 1, "model": "SD8", "first": 1, "last": 8,
             "at": {"x": 0.8, "y": 0.2}}],
  "places": {"Trio": {"Ana": {"x": 0.2, "y": 0.25}, "Bo": {"x": 0.8, "y": 0.25}}}
}}]})";

// Starts each test with the band and venues saved and the inputs already assigned, so removing a
// box has sockets to move.
class BoxRemove : public stage_test::ServiceTest {
 protected:
  BoxRemove() : ServiceTest("stage-boxremove") {}
  void SetUp() override {
    UseSaved(kRemoveBand);
    UseVenues();
    // The venues go in before Assign runs, since the sockets it hands out come from the boxes on
    // the floorplan. A returned error counts as true, so ASSERT_FALSE means the write succeeded.
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kRemoveVenues, 0640));
    auto got = Assign(svc_, {}, false);
    ASSERT_TRUE(got) << got.error().Message();
  }
  // The sockets as the band file holds them, player by player.
  std::vector<std::string> Ports() {
    std::vector<std::string> out;
    // Both players have an input called Vox, so the player's name is part of each entry; without
    // it a swap between the two could go unnoticed.
    for (const auto& m : Loaded().Musicians) {
      for (const auto& s : m.Sources) out.push_back(m.Name + " " + s.Name + " " + s.Port);
    }
    return out;
  }
  // The boxes as the venue list holds them: id, label and place in the chain.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    auto v = venues_->Current();
    // No current venue, no floorplan and no list of boxes all give an empty list, which fails the
    // comparisons instead of dereferencing nothing.
    if (!v || !v->Floorplan || !v->Floorplan->Drops) return out;
    for (const floor::DropPoint& d : *v->Floorplan->Drops)
      out.push_back(d.ID + " " + d.Label + " " + d.Port + std::to_string(d.Chain));
    return out;
  }
};

TEST_F(BoxRemove, AskedRemovedAndUndoneAsOne) {
  const std::vector<std::string> ports = Ports();
  const std::vector<std::string> boxes = Boxes();
  // Keys is stereo and sits on the pair 3-4, leaving socket 2 empty. The same happens after the
  // move: Bo holds B.1 and B.2, Vox gets B.3, and Keys gets B.5-6 with B.4 left empty.
  ASSERT_EQ(ports, (std::vector<std::string>{"Ana Vox A.1", "Ana Keys A.3-4", "Bo Vox B.1", "Bo Kick B.2"}));
  const std::string bytes = Bytes();

  auto q = AskBoxRemoval(svc_, "left");
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->Question, "Remove Left (SD8, A1) from the floorplan?");
  // The order is fixed: chain moves first, then cables, then inputs. The token is a digest of the
  // id and these lines, so another order or wording gives another token.
  EXPECT_EQ(q->Lines, (std::vector<std::string>{
                          "A2 becomes A1: it moves up the chain.",
                          "Ana \u00b7 Vox: Left \u00b7 socket 1 \u2192 Right \u00b7 socket 3",
                          "Ana \u00b7 Keys: Left \u00b7 sockets 3 and 4 \u2192 Right \u00b7 sockets 5 and 6",
                      }));
  EXPECT_EQ(Bytes(), bytes) << "the question changes nothing";
  EXPECT_EQ(Boxes(), boxes);

  // An answer to another question removes nothing.
  auto stale = RemoveBox(svc_, "left", "not-the-token");
  // RemoveBox asks the question afresh and compares tokens before it edits anything, so both files
  // must be untouched here.
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), ErrBoxRemovalChanged);
  EXPECT_EQ(Bytes(), bytes);
  EXPECT_EQ(Boxes(), boxes);

  auto done = RemoveBox(svc_, "left", q->Token);
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_TRUE(done->Moved);
  // The id stays a2 while label and place both turn to A1: a label that only repeats the place
  // follows it up the chain.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"a2 A1 A1", "right Right B1"}));
  EXPECT_EQ(Ports(), (std::vector<std::string>{"Ana Vox B.3", "Ana Keys B.5-6", "Bo Vox B.1", "Bo Kick B.2"}));

  auto back = UndoBoxRemoval(svc_, done->Undo);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, "Left is back on the floorplan, and the inputs it had are plugged into it again.");
  EXPECT_EQ(Boxes(), boxes);
  EXPECT_EQ(Ports(), ports);

  // A successful undo drops its memo, so the same key finds nothing the second time. A refused
  // undo keeps it.
  auto twice = UndoBoxRemoval(svc_, done->Undo);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(),
            "there's nothing to put back: the box was removed before Tovanel last started, or it was already put back");
}

// An undo never puts back over a later change: refused, nothing changed.
TEST_F(BoxRemove, UndoRefusedAfterALaterChange) {
  struct Case {
    std::string name;
    // Returns void because gtest's ASSERT macros can only be used in functions that do.
    std::function<void()> later;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a box moved since",
       [&] {
         auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
           // Only the position of the last box, Right, changes. The undo compares whole boxes as
           // JSON, so this is enough to refuse it even though ids, chain and sockets still match.
           fp.Drops->back().At = floor::Point{0.9, 0.9};
           return {};
         });
         ASSERT_EQ(err, base::Error{});
       },
       "the stage boxes on the floorplan changed since Left was removed, so it isn't put back: add it again under "
       "Stage boxes"},
      {"an input moved since",
       [&] {
         // The removal left Vox on B.3, and the undo puts an input back only from the socket it
         // was left on. The boxes are back by the time this is noticed, so the refusal also has to
         // take Left off again. Keys sorts before Vox and has been reset in the edit by then, so
         // the unchanged bytes show that a failed edit is not written.
         ASSERT_EQ(SetPorts(svc_, {{"Ana", {{"Vox", "A.10"}}}}), base::Error{});
       },
       "Ana's Vox was moved since Left was removed, so nothing is put back: plug it in on the Patch Bay"},
  };
  for (const Case& c : cases) {
    auto q = AskBoxRemoval(svc_, "left");
    ASSERT_TRUE(q) << c.name;
    auto done = RemoveBox(svc_, "left", q->Token);
    ASSERT_TRUE(done) << c.name << ": " << done.error().Message();
    c.later();
    // Taken after the later change, because a refused undo has to keep that change, not return to
    // the state right after the removal.
    const std::vector<std::string> boxes = Boxes();
    const std::string bytes = Bytes();
    auto back = UndoBoxRemoval(svc_, done->Undo);
    ASSERT_FALSE(back) << c.name;
    EXPECT_EQ(back.error().Message(), c.error) << c.name;
    EXPECT_EQ(Boxes(), boxes) << c.name << ": the boxes are left as they are";
    EXPECT_EQ(Bytes(), bytes) << c.name << ": the band file is left as it is";
    // Set the scene up again for the next case.
    ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kRemoveVenues, 0640));
    UseSaved(kRemoveBand);
    ASSERT_TRUE(Assign(svc_, {}, false));
  }
}

// The cables drawn to the box's figure are named, go with it, and come
// back with it and its figure under their own ids: venues.json as before.
TEST_F(BoxRemove, CablesGoAndComeBackWithTheBox) {
  std::string figure;
  auto [_, err] = venues_->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // The saved venues list no items; syncItems gives the boxes their figures, whose ids the
    // cables need as ends.
    fp.syncItems();
    for (const floor::FloorItem& it : fp.Items) {
      if (it.Box == "left") figure = it.ID;
    }
    std::string right;
    for (const floor::FloorItem& it : fp.Items) {
      if (it.Box == "right") right = it.ID;
    }
    fp.Items.push_back(floor::FloorItem{.ID = "g40", .Kind = "power-distro", .At = floor::Point{0.5, 0.5}});
    // Two cables end at Left's figure, once as From and once as To, and c2 touches neither end. c1
    // and c3 are remembered with places 0 and 2. With only c2 left, the undo inserts c1 at 0 and
    // then c3 at 2, giving c1, c2, c3 again.
    fp.Cables = {floor::FloorCable{.ID = "c1", .Kind = "xlr", .From = figure, .To = "g40"},
                 floor::FloorCable{.ID = "c2", .Kind = "aes50", .From = right, .To = "g40"},
                 floor::FloorCable{.ID = "c3", .Kind = "aes50", .From = right, .To = figure}};
    return {};
  });
  ASSERT_EQ(err, base::Error{});
  ASSERT_FALSE(figure.empty());
  auto read = [&] {
    auto r = base::ReadFile(venues_->File);
    return r ? *r : "";
  };
  const std::string venues = read();
  const std::string bytes = Bytes();

  auto q = AskBoxRemoval(svc_, "left");
  ASSERT_TRUE(q) << q.error().Message();
  // The distro has no label and belongs to no box, so it is named by its kind with the dash turned
  // into a space.
  EXPECT_EQ(q->Lines, (std::vector<std::string>{
                          "A2 becomes A1: it moves up the chain.",
                          "The cable drawn from Left to power distro goes with it.",
                          "The cable drawn from Right to Left goes with it.",
                          "Ana \u00b7 Vox: Left \u00b7 socket 1 \u2192 Right \u00b7 socket 3",
                          "Ana \u00b7 Keys: Left \u00b7 sockets 3 and 4 \u2192 Right \u00b7 sockets 5 and 6",
                      }));
  EXPECT_EQ(read(), venues) << "the question changes nothing";

  auto done = RemoveBox(svc_, "left", q->Token);
  ASSERT_TRUE(done) << done.error().Message();
  auto now = venues_->Current();
  ASSERT_TRUE(now && now->Floorplan);
  std::vector<std::string> cables;
  for (const floor::FloorCable& c : now->Floorplan->Cables) cables.push_back(c.ID);
  EXPECT_EQ(cables, (std::vector<std::string>{"c2"}));

  auto back = UndoBoxRemoval(svc_, done->Undo);
  ASSERT_TRUE(back) << back.error().Message();
  // Comparing the whole file covers the figure's id and the order of items and cables, which a
  // list of ids alone would not.
  EXPECT_EQ(read(), venues) << "the box, its figure and its cables are back as they were";
  EXPECT_EQ(Bytes(), bytes);
}

// A cable drawn to the box between the question and the answer is not
// taken off unnamed; an undo whose cable has lost its other end since
// puts nothing back.
TEST_F(BoxRemove, CablesChangedAreNotTakenOrPutBackByHalf) {
  auto drawn = [&](bool withCable) {
    auto [_, err] = venues_->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
      fp.syncItems();
      std::string figure;
      for (const floor::FloorItem& it : fp.Items) {
        if (it.Box == "left") figure = it.ID;
      }
      fp.Items.push_back(floor::FloorItem{.ID = "g40", .Kind = "power-distro", .At = floor::Point{0.5, 0.5}});
      if (withCable) fp.Cables = {floor::FloorCable{.ID = "c1", .Kind = "xlr", .From = figure, .To = "g40"}};
      return {};
    });
    ASSERT_EQ(err, base::Error{});
  };
  drawn(false);
  auto q = AskBoxRemoval(svc_, "left");
  ASSERT_TRUE(q) << q.error().Message();
  // Starts again from the saved venues so that drawn adds g40 once, not twice. The two floorplans
  // then differ only in cable c1.
  ASSERT_FALSE(base::WriteFileAtomic(venues_->File, kRemoveVenues, 0640));
  drawn(true);
  // The new cable adds a line to the question asked again, so the token no longer matches and
  // RemoveBox stops before its edit.
  auto stale = RemoveBox(svc_, "left", q->Token);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), ErrBoxRemovalChanged);

  q = AskBoxRemoval(svc_, "left");
  ASSERT_TRUE(q) << q.error().Message();
  auto done = RemoveBox(svc_, "left", q->Token);
  ASSERT_TRUE(done) << done.error().Message();
  auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    // g40 is the far end of c1. The boxes still match what the removal left, so the undo gets past
    // that check and is refused at the cable, before it puts back a box, a figure or a socket.
    std::erase_if(fp.Items, [](const floor::FloorItem& it) { return it.ID == "g40"; });
    return {};
  });
  ASSERT_EQ(err, base::Error{});
  const std::string bytes = Bytes();
  auto before = base::ReadFile(venues_->File);
  auto back = UndoBoxRemoval(svc_, done->Undo);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().Message(),
            "the gear the cables of Left went to changed since it was removed, so it isn't put back: add it again "
            "under Stage boxes and draw its cables again");
  EXPECT_EQ(base::ReadFile(venues_->File), before);
  EXPECT_EQ(Bytes(), bytes);
}

// Inputs the quiet assignment leaves alone (one was plugged in by hand)
// are named as staying on a socket no box has.
TEST_F(BoxRemove, InputsLeftOnTheGoneBoxAreNamed) {
  auto [_, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) -> base::Error {
    // Kick is already on B.2, so no socket changes. One input set by hand is enough to keep the
    // quiet assignment from running, so there is no preview and Ana's inputs are listed as
    // staying.
    setHand(fp, "Trio", "Bo", "Kick", "B.2");
    return {};
  });
  ASSERT_EQ(err, base::Error{});
  auto q = AskBoxRemoval(svc_, "left");
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_EQ(q->Lines, (std::vector<std::string>{
                          "A2 becomes A1: it moves up the chain.",
                          "Ana \u00b7 Vox stays on A.1, which no stage box on the floorplan carries once it's gone.",
                          "Ana \u00b7 Keys stays on A.3-4, which no stage box on the floorplan carries once it's gone.",
                      }));
  // The id is looked up by RemoveDrop on the copied floorplan, whose error comes back before the
  // box is read.
  auto none = AskBoxRemoval(svc_, "nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no stage box \"nope\" on this floorplan");
}

}  // namespace
}  // namespace tovanel::stage::patch
