// The people remembered per role, changed one by one as the People page and
// the first connect change them.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

using People = std::map<std::string, std::vector<std::string>>;

// One change of the memory and what must come of it: the error's sentence
// ("" for none, "not found" for ErrNotFound) and the memory afterwards.
struct PeopleCase {
  std::string what;
  People before;
  std::function<base::Error(Store&)> change;
  std::string fails;
  People after;
};

class PeopleTest : public StoreTest {
 protected:
  // Writes a file that holds people and no services, replacing whatever was there.
  void Remembering(const People& people) {
    base::Json j{{"people", people}};
    Write("services.json", j.dump());
  }
  // Asks store_ for its view, so this shows what the store holds, which after a failed write can
  // differ from the file. A view that fails is recorded as a failure and read as empty.
  People Memory() {
    auto v = store_.View();
    EXPECT_TRUE(v) << v.error().Message();
    return v ? v->People : People{};
  }
};

// Turns an error into the text that the cases compare. ErrNotFound is recognized by its identity,
// so the cases don't depend on its wording.
std::string Outcome(const base::Error& err) {
  if (!err) return "";
  if (base::Is(err, ErrNotFound)) return "not found";
  return err.Message();
}

TEST_F(PeopleTest, AddRenameRemove) {
  // The three helpers return the change to be run later on a given store. They capture by value
  // because the strings are gone once the helper returns.
  auto add = [](std::string role, std::string name) {
    return [=](Store& s) { return s.AddPerson(role, name); };
  };
  auto rename = [](std::string role, std::string from, std::string to) {
    return [=](Store& s) { return s.RenamePerson(role, from, to); };
  };
  auto remove = [](std::string role, std::string name) {
    return [=](Store& s) { return s.RemovePerson(role, name); };
  };
  // Adding moves a name to the front and drops its other spellings; renaming keeps its place. From
  // ANN, Bob, ann, renaming Bob to " Ann " leaves a single Ann: Bob's entry takes the trimmed
  // name, and both old spellings go because they differ only in case. Adding trims the role and
  // the name, whereas renaming and removing look for them exactly, so " Reader" and "bob" are not
  // found. Where a change is refused, the memory afterwards equals the one before.
  const std::vector<PeopleCase> cases = {
      {"a new role", {}, add("Reader", "Ann"), "", {{"Reader", {"Ann"}}}},
      {"the name to the front, trimmed", {{"Reader", {"Ann", "Bob"}}}, add(" Reader ", " Bob "), "",
       {{"Reader", {"Bob", "Ann"}}}},
      {"the latest spelling, once", {{"Reader", {"Bob", "Ann"}}}, add("Reader", "ann"), "", {{"Reader", {"ann", "Bob"}}}},
      {"a fixed role once somebody is in it", {}, add("Lead pastor", "Ruth"), "", {{"Lead pastor", {"Ruth"}}}},
      {"blanks alone are no name", {}, add("Reader", "  "), "give a name", {}},
      {"blanks alone are no role", {}, add("  ", "Ann"), "role 1 needs a name, such as Reader", {}},
      {"a role on two lines", {}, add("Reader\nTwo", "Ann"), "role 1 must be one line", {}},
      {"a name on two lines", {}, add("Reader", "Ann\tB"), "Reader's name must be one line", {}},
      {"a name too long", {}, add("Reader", std::string(61, 'n')),
       "Reader's name is too long (61 characters; the most is 60)", {}},

      {"in its place", {{"Reader", {"Cy", "Bob", "Di"}}}, rename("Reader", "Bob", "Rob"), "",
       {{"Reader", {"Cy", "Rob", "Di"}}}},
      {"onto a name already there", {{"Reader", {"Bob", "Ann"}}}, rename("Reader", "Bob", "Ann"), "",
       {{"Reader", {"Ann"}}}},
      {"the new name's other spellings go", {{"Reader", {"ANN", "Bob", "ann"}}}, rename("Reader", "Bob", " Ann "), "",
       {{"Reader", {"Ann"}}}},
      {"only a change of case", {{"Reader", {"Bob"}}}, rename("Reader", "Bob", "BOB"), "", {{"Reader", {"BOB"}}}},
      {"the old name exactly", {{"Reader", {"Bob"}}}, rename("Reader", "bob", "Rob"), "not found", {{"Reader", {"Bob"}}}},
      {"the role exactly", {{"Reader", {"Bob"}}}, rename(" Reader", "Bob", "Rob"), "not found", {{"Reader", {"Bob"}}}},
      {"no new name", {{"Reader", {"Bob"}}}, rename("Reader", "Bob", " "), "give the new name", {{"Reader", {"Bob"}}}},
      {"a new name too long", {{"Reader", {"Bob"}}}, rename("Reader", "Bob", std::string(61, 'x')),
       "The new name is too long (61 characters; the most is 60)", {{"Reader", {"Bob"}}}},
      {"a new name on two lines", {{"Reader", {"Bob"}}}, rename("Reader", "Bob", "R\nob"),
       "The new name must be one line", {{"Reader", {"Bob"}}}},

      {"one person", {{"Reader", {"Ann", "Bob"}}}, remove("Reader", "Bob"), "", {{"Reader", {"Ann"}}}},
      {"the last person keeps the role", {{"Greeter", {"Ann"}}}, remove("Greeter", "Ann"), "", {{"Greeter", {}}}},
      {"no name forgets the role", {{"Greeter", {"Ann"}}, {"Reader", {"Bob"}}}, remove("Greeter", ""), "",
       {{"Reader", {"Bob"}}}},
      {"nothing trimmed", {{"Reader", {"Bob"}}}, remove("Reader", " Bob"), "not found", {{"Reader", {"Bob"}}}},
      {"case counts", {{"Reader", {"Bob"}}}, remove("Reader", "bob"), "not found", {{"Reader", {"Bob"}}}},
      {"no such role", {{"Reader", {"Bob"}}}, remove("Usher", ""), "not found", {{"Reader", {"Bob"}}}},
  };
  for (const auto& c : cases) {
    Remembering(c.before);
    // A new store on the same file for each case, so nothing the previous case loaded or changed
    // is still held when the change runs.
    Store fresh;
    fresh.File = store_.File;
    EXPECT_EQ(Outcome(c.change(fresh)), c.fails) << c.what;
    auto v = fresh.View();
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->People, c.after) << c.what;
  }
}

TEST_F(PeopleTest, AnnBobAndAnnAdded) {
  // The third name is the first in another spelling: it replaces Ann and goes to the front,
  // leaving two people and not three.
  for (const char* name : {"Ann", "Bob", "ann"}) ASSERT_FALSE(store_.AddPerson("Reader", name));
  EXPECT_EQ(Memory(), (People{{"Reader", {"ann", "Bob"}}}));
  // Reads the file itself, since the view alone wouldn't show that the change was written.
  EXPECT_EQ(FileJSON()["people"], (base::Json{{"Reader", {"ann", "Bob"}}})) << "written at once";
}

// A role keeps 50 names, the latest first. The 51st goes to the front and N1, the oldest, falls
// off, which leaves N2 at the end.
TEST_F(PeopleTest, TheFiftyFirstNamePushesTheOldestOut) {
  for (int i = 1; i <= 51; ++i) ASSERT_FALSE(store_.AddPerson("Usher", fmt::format("N{}", i)));
  const auto usher = Memory()["Usher"];
  ASSERT_EQ(usher.size(), 50u);
  EXPECT_EQ(usher.front(), "N51");
  EXPECT_EQ(usher.back(), "N2");
}

TEST_F(PeopleTest, FortyRolesAtMost) {
  People forty;
  // The roles have nobody in them, yet each counts toward the 40.
  for (int i = 1; i <= 40; ++i) forty[fmt::format("Role {}", i)] = {};
  Remembering(forty);
  // Refused because the role is new and the memory is full. Role 7 is accepted below, as it adds a
  // person and no role.
  base::Error err = store_.AddPerson("Role 41", "Ann");
  EXPECT_EQ(err.Message(), "there are 40 roles already: remove one first");
  EXPECT_FALSE(store_.AddPerson("Role 7", "Ann")) << "a remembered role takes more people";
  EXPECT_EQ(Memory()["Role 7"], (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(Memory().size(), 40u);
}

// Saving the service also puts its reader into the memory, or the rename that follows would find
// no Bob. The rename must reach neither the stored service nor its revision.
TEST_F(PeopleTest, NoServiceChanges) {
  Service s{.Date = "2026-10-04", .Title = "Sunday Worship"};
  s.Roles = {{.Role = "Reader", .Name = "Bob"}};
  auto [saved, err] = store_.Save(s);
  ASSERT_FALSE(err);
  ASSERT_FALSE(store_.RenamePerson("Reader", "Bob", "Rob"));
  auto stored = store_.Get(saved.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Roles[0].Name, "Bob") << "services keep the names they were saved with";
  EXPECT_EQ(stored->Rev, saved.Rev);
}

TEST_F(PeopleTest, AFailedWriteKeepsTheChangeForTheNextOne) {
  ASSERT_FALSE(store_.AddPerson("Reader", "Ann"));
  // From here until Unblock the store's writes fail.
  Block();
  // True means that an error came back. The name is in the memory all the same, as the next check
  // shows, so a caller can't take an error to mean that nothing changed.
  EXPECT_TRUE(store_.AddPerson("Reader", "Bob")) << "the write's error";
  EXPECT_EQ(Memory()["Reader"], (std::vector<std::string>{"Bob", "Ann"}));
  Unblock();
  // Removing Ann is the first write to succeed again, and it writes the whole memory. That is how
  // Bob gets into the file, although adding him had reported an error.
  ASSERT_FALSE(store_.RemovePerson("Reader", "Ann"));
  EXPECT_EQ(FileJSON()["people"], (base::Json{{"Reader", {"Bob"}}}));
}

// Each change loads the file first and stops at its error, so nothing is saved. The damaged file
// must stay as it is: writing an empty memory over it would lose whatever could still be recovered
// by hand.
TEST_F(PeopleTest, AFileThatDoesNotDecodeFailsEveryChange) {
  Write("services.json", "{");
  EXPECT_TRUE(store_.AddPerson("Reader", "Ann"));
  EXPECT_TRUE(store_.RenamePerson("Reader", "Ann", "Bo"));
  EXPECT_TRUE(store_.RemovePerson("Reader", ""));
  EXPECT_EQ(File(), "{");
}

}  // namespace
}  // namespace tovanel::serviceplan
