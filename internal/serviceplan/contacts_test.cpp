// The contact cards and their file, contacts.json, with the photo folder
// beside it.

#include "internal/serviceplan/contacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/listsave.h"
#include "internal/base/time.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::serviceplan {
namespace {

using namespace std::string_literals;

// The s suffix matters: the PNG and WebP heads contain zero bytes, and a string built from a plain
// literal would end at the first one. These heads are enough for the type check, which looks at
// how the bytes begin; none of them is a complete picture.
const std::string kJPEG = "\xFF\xD8\xFF\xE0jpeg"s;
const std::string kPNG = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string kWebP = "RIFF\x10\0\0\0WEBPVP8 \0\0"s;
const std::string kGIF = "GIF89a\1\0\1\0"s;

// size is the total, head included. It must not be smaller than the head, as the subtraction is
// unsigned and would wrap to a huge count.
std::string Sized(const std::string& head, size_t size) { return head + std::string(size - head.size(), 'x'); }

// Each test gets an empty temporary folder and a store that has read nothing yet. Files written
// before the store's first successful operation are what it loads; later changes to the file are
// seen only through Fresh().
class ContactsTest : public testkit::TempDirTest {
 protected:
  // 10:15 at two hours ahead of UTC, with a quarter of a second, so the file must show
  // 08:15:00.25Z. A store that kept local time or dropped the fraction would fail the comparison
  // of the text.
  base::FakeClock clock_{base::Time::Date(2026, 10, 4, 10, 15, 0, 250'000'000, base::Zone::Fixed(7200))};
  Contacts contacts_;

  ContactsTest() {
    // The "data" folder isn't created here, so a first save has to make it.
    contacts_.File = Path("data/contacts.json");
    contacts_.clock = &clock_;
  }
  std::string Avatars(std::string_view name = "") const { return Path("data/avatars/" + std::string(name)); }
  std::string FileText() const { return Read("data/contacts.json"); }
  // A store that reads the file afresh.
  std::unique_ptr<Contacts> Fresh() const {
    // Shares only the path, so whatever it finds has reached the disk. It is given no clock and
    // uses the system's.
    auto c = std::make_unique<Contacts>();
    c->File = contacts_.File;
    return c;
  }
  // Records a failure for a missing card but still returns an empty one, so the calling test goes
  // on.
  Contact Card(std::string_view name) {
    auto [card, ok] = contacts_.Get(name);
    EXPECT_TRUE(ok) << name;
    return card;
  }
};

// A missing file counts as an empty store and not as an error, and only a change creates it.
TEST_F(ContactsTest, NoFileIsNobodyUntilTheFirstChange) {
  auto all = contacts_.All();
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_TRUE(all->empty());
  EXPECT_FALSE(contacts_.Get("Ann").second);
  EXPECT_FALSE(testkit::Exists(contacts_.File)) << "reading writes nothing";

  ASSERT_FALSE(contacts_.Set("Ann", "", "").second);
  // The folder is created by the save with access for its owner alone, and the file can't be read
  // by others either.
  EXPECT_EQ(testkit::TempDir::Mode(Path("data")), 0700u);
  EXPECT_EQ(testkit::TempDir::Mode(contacts_.File), 0600u);
}

// Added out of order to show the sorting by key: "anna", "bob", "carl". Empty phone and email have
// no key in the text, while name and updated stand in each card.
TEST_F(ContactsTest, TheFileSortedByKeyWithNameAndTimeAlways) {
  for (const char* name : {"bob", "Anna", "carl"}) ASSERT_FALSE(contacts_.Set(name, "", "").second);
  // The second save of carl changes the existing card. The number is stored in international form
  // and the address without its blanks.
  ASSERT_FALSE(contacts_.Set("carl", "(541) 555-0123", " carl@example.org ").second);
  EXPECT_EQ(FileText(), R"([
  {
    "name": "Anna",
    "updated": "2026-10-04T08:15:00.25Z"
  },
  {
    "name": "bob",
    "updated": "2026-10-04T08:15:00.25Z"
  },
  {
    "name": "carl",
    "phone": "+15415550123",
    "email": "carl@example.org",
    "updated": "2026-10-04T08:15:00.25Z"
  }
])");
  auto all = contacts_.All();
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& [name, _] : *all) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "bob", "carl"})) << "keyed by the name as stored";
}

// The same card is reached through three spellings, and a save through a fourth replaces the name
// without adding a card.
TEST_F(ContactsTest, OnePersonWhateverTheCaseAndBlanks) {
  ASSERT_FALSE(contacts_.Set("Choir Lead", "", "lead@example.org").second);
  for (const char* name : {"choir lead", " Choir Lead ", "CHOIR LEAD"}) EXPECT_EQ(Card(name).Name, "Choir Lead");
  auto [card, err] = contacts_.Set("  CHOIR LEAD ", "", "");
  ASSERT_FALSE(err);
  EXPECT_EQ(card.Name, "CHOIR LEAD") << "the latest spelling, trimmed";
  auto all = contacts_.All();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(Card("choir lead").Email, "") << "an empty address clears it";
}

// Both names have the key "ann", so loading the second replaces the first. The order in the file
// decides; the updated times, though they happen to agree with it here, are not compared.
TEST_F(ContactsTest, TheLaterOfTwoCardsInTheFileWins) {
  Write("data/contacts.json", R"([{"name": "ann", "phone": "+15415550100", "updated": "2026-10-01T09:00:00Z"},
    {"name": " Ann ", "phone": "+15415550199", "updated": "2026-10-02T09:00:00Z"}])");
  auto all = contacts_.All();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->begin()->second.Phone, "+15415550199");
}

TEST_F(ContactsTest, SetChecksNameNumberAndAddressInThatOrder) {
  // The expected sentence is fetched from the number check itself, so this test pins that Set
  // passes it on and not how it is worded.
  auto no_number = texting::Normalize("12");
  ASSERT_FALSE(no_number);
  const std::string bad_number = no_number.error().Message();
  struct Case {
    std::string name, phone, email;
    std::string fails;
  };
  // Rows with several bad values show the order: with "12" and "x" beside it, a bad name is
  // reported first, and with a good name the number is. The address rows include both sides of the
  // limit before the @, 64 characters taken and 65 refused.
  const Case cases[] = {
      {"Ann\nB", "12", "x", "The name must be one line"},
      {std::string(61, 'a'), "", "", "The name is too long (61 characters; the most is 60)"},
      {" \t", "", "", "give a name"},  // blanks, the tab among them, are trimmed first
      {"  ", "12", "x", "give a name"},
      {"Ann", "12", "x", bad_number},
      {"Ann", "", "ann", "\"ann\" doesn't look like an email address"},
      {"Ann", "", "ann@example", "\"ann@example\" doesn't look like an email address"},
      {"Ann", "", "ann@example.c", "\"ann@example.c\" doesn't look like an email address"},
      {"Ann", "", "an n@example.org", "\"an n@example.org\" doesn't look like an email address"},
      {"Ann", "", "ann@@example.org", "\"ann@@example.org\" doesn't look like an email address"},
      {"Ann", "", std::string(65, 'a') + "@example.org",
       fmt::format("\"{}@example.org\" doesn't look like an email address", std::string(65, 'a'))},
      {"Ann", "", std::string(64, 'a') + "@example.org", ""},
      {"Ann", "", "ann@mail.example.org", ""},
      {"Ann", "", "ann@x.yz", ""},
      {std::string(60, 'a'), "", "", ""},
  };
  for (const auto& c : cases) {
    // The cases share one store, so accepted rows leave their cards behind; that doesn't matter,
    // as only the message is compared. No error has an empty message, which is what an empty fails
    // stands for.
    auto [card, err] = contacts_.Set(c.name, c.phone, c.email);
    EXPECT_EQ(err.Message(), c.fails) << c.name << " / " << c.phone << " / " << c.email;
  }
}

// The limit counts cards, and both ways of adding one are held to it. The file is written before
// the store's first operation, so the store loads all 500 at once.
TEST_F(ContactsTest, FiveHundredCardsAndNoMore) {
  base::Json many = base::Json::array();
  for (int i = 1; i <= 500; ++i) many.push_back({{"name", fmt::format("P{}", i)}, {"updated", "2026-10-01T09:00:00Z"}});
  Write("data/contacts.json", many.dump());
  const std::string full = "there are 500 people's details already: remove some first";
  EXPECT_EQ(contacts_.Set("Newcomer", "", "").second.Message(), full);
  EXPECT_EQ(contacts_.SetAvatar("Newcomer", kJPEG).second.Message(), full);
  // "p250" finds "P250" by its key, so this is a change and not a new card.
  EXPECT_FALSE(contacts_.Set("p250", "", "p@example.org").second) << "an existing card still changes";
  EXPECT_FALSE(contacts_.SetAvatar("P500", kJPEG).second);
  // One file is expected, from P500. The refused Newcomer left none, because the limit is checked
  // before the photo is written.
  size_t photos = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Avatars())) ++photos;
  EXPECT_EQ(photos, 1u) << "the refused card's photo was never written";

  // The last card is dropped, leaving 499, so one more fits. A fresh store is needed, since
  // contacts_ goes on using the 500 cards it has in memory.
  Write("data/contacts.json", base::Json(std::vector<base::Json>(many.begin(), many.end() - 1)).dump());
  EXPECT_FALSE(Fresh()->Set("Newcomer", "", "").second) << "the 500th card";
}

// The cases run in order for one person, so each accepted photo replaces the one before, and a
// refused one leaves the last accepted photo in place.
TEST_F(ContactsTest, Photos) {
  struct Case {
    std::string what;
    std::string photo;
    std::string fails;  // "" when taken
    std::string ext;
  };
  // 524288 bytes is exactly 512 * 1024 and is taken. One more is refused, and 524289 / 1024 is 512
  // in whole numbers, so the sentence names 512 twice.
  const Case cases[] = {
      {"a JPEG of 512 KiB", Sized(kJPEG, 524288), "", ".jpg"},
      {"one byte more", Sized(kJPEG, 524289), "the photo is 512 KB: keep it under 512 KB", ""},
      {"a PNG", kPNG, "", ".png"},
      {"a WebP", kWebP, "", ".webp"},
      {"a GIF", kGIF, "the photo should be a JPEG, PNG or WebP picture", ""},
      {"a page", "<html><script>", "the photo should be a JPEG, PNG or WebP picture", ""},
      {"a PNG named .jpg by its sender is a PNG", kPNG + "JFIF", "", ".png"},
  };
  for (const auto& c : cases) {
    auto [card, err] = contacts_.SetAvatar("Ann", c.photo);
    EXPECT_EQ(err.Message(), c.fails) << c.what;
    if (!c.fails.empty()) continue;
    // 16 digits and the extension: 20 characters for ".jpg", 21 for ".webp".
    ASSERT_EQ(card.Avatar.size(), 16 + c.ext.size()) << c.what;
    EXPECT_TRUE(card.Avatar.ends_with(c.ext)) << c.what << ": " << card.Avatar;
    // Read back under another spelling of the name, so the photo is found through the key as well.
    auto back = contacts_.Avatar("ann");
    ASSERT_TRUE(back) << c.what << ": " << back.error().Message();
    EXPECT_EQ(back->Bytes, c.photo) << c.what << ": kept byte for byte";
    EXPECT_EQ(testkit::TempDir::Mode(Avatars(card.Avatar)), 0600u) << c.what;
  }
  EXPECT_EQ(testkit::TempDir::Mode(Avatars()), 0700u);
  // Four photos were taken, and only the last PNG may be left. Its added bytes give it another
  // digest than the first PNG, so it is a separate file and not the earlier one kept.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Avatars())) ++files;
  EXPECT_EQ(files, 1u) << "each new photo removed the one before";
}

// The fixed name pins the recipe. A change to the key, the separator or the digest would give the
// same photo a different name and shows up here.
TEST_F(ContactsTest, ThePhotosNameFollowsPersonAndBytes) {
  auto [first, err] = contacts_.SetAvatar("Ann", kJPEG);
  ASSERT_FALSE(err);
  EXPECT_EQ(first.Avatar, "aaf2df814b111919.jpg") << "SHA-256 of the key, a line feed and the bytes";
  // " ANN " has the same key as "Ann", so the new name equals the old one. The store must then
  // skip the removal, or it would delete the file it has just written.
  auto [again, err2] = contacts_.SetAvatar(" ANN ", kJPEG);
  ASSERT_FALSE(err2);
  EXPECT_EQ(again.Avatar, first.Avatar);
  EXPECT_TRUE(testkit::Exists(Avatars(first.Avatar))) << "the same photo again is not removed";
  EXPECT_NE(contacts_.SetAvatar("Bob", kJPEG).first.Avatar, first.Avatar) << "another person";
}

// Number and address on one side and the photo on the other are saved by separate calls, and
// neither may wipe what the other stored.
TEST_F(ContactsTest, APhotoTakenOffAndNumbersClearedKeepWhatTheyShould) {
  ASSERT_FALSE(contacts_.Set("Ann", "5415550123", "ann@example.org").second);
  auto [with, err] = contacts_.SetAvatar("Ann", kPNG);
  ASSERT_FALSE(err);
  EXPECT_EQ(with.Phone, "+15415550123") << "a photo keeps the number";
  auto [cleared, err2] = contacts_.Set("Ann", "", "");
  ASSERT_FALSE(err2);
  EXPECT_EQ(cleared.Avatar, with.Avatar) << "clearing number and address keeps the photo";

  // An empty photo takes the old one off: the file is deleted, and the avatar key disappears from
  // the JSON, since empty fields are left out.
  auto [off, err3] = contacts_.SetAvatar("Ann", "");
  ASSERT_FALSE(err3);
  EXPECT_EQ(off.Avatar, "");
  EXPECT_FALSE(testkit::Exists(Avatars(with.Avatar)));
  EXPECT_FALSE(base::Json::parse(FileText())[0].contains("avatar"));
  // A card without a photo and a person without a card answer the same error, so a caller needs
  // only one check.
  EXPECT_TRUE(base::Is(contacts_.Avatar("Ann").error(), ErrNoPhoto));
  EXPECT_TRUE(base::Is(contacts_.Avatar("Nobody").error(), ErrNoPhoto));
  EXPECT_EQ(contacts_.Avatar("Nobody").error().Message(), "file does not exist");

  auto [only_photo, err4] = contacts_.SetAvatar("Cy", kWebP);
  ASSERT_FALSE(err4);
  EXPECT_EQ(only_photo.Phone, "") << "a photo makes a card of its own";
  // SetAvatar answers one sentence for any unusable name, where Set would say that it must be one
  // line or is too long.
  EXPECT_EQ(contacts_.SetAvatar("C\ny", kWebP).second.Message(), "give a name");
  EXPECT_EQ(contacts_.SetAvatar(std::string(61, 'c'), kWebP).second.Message(), "give a name");
}

// A failure between checking the photo and storing the card must leave no trace in memory, in
// contacts.json or among the photos.
TEST_F(ContactsTest, APhotoThatCanNotBeWrittenLeavesTheCard) {
  auto [before, err] = contacts_.SetAvatar("Ann", kJPEG);
  ASSERT_FALSE(err);
  const std::string file_before = FileText();
  // The same file, with its photo folder where a file is in the way.
  auto blocked = Fresh();
  // A regular file stands where the folder should be, so creating the folder fails before any byte
  // of the photo is written.
  blocked->Dir = Write("data/not-a-folder", "a file");
  // A different photo than the first, so that a wrongly completed change would show in the
  // avatar's name.
  auto [card, err2] = blocked->SetAvatar("Ann", kPNG);
  EXPECT_TRUE(err2);
  EXPECT_EQ(card, Contact{}) << "no card";
  // Asked of the same store and not of a fresh one, to show that its memory wasn't changed either.
  EXPECT_EQ(blocked->Get("Ann").first, before) << "the stored card unchanged";
  EXPECT_EQ(FileText(), file_before);
  EXPECT_TRUE(testkit::Exists(Avatars(before.Avatar))) << "the old photo kept";
}

// The stored names come from a file edited by hand, which is how a name with folders in it can
// reach the store at all.
TEST_F(ContactsTest, APhotoIsReadFromThePhotoFolderOnly) {
  Write("data/secret.txt", "not a photo");
  Write("data/avatars/page.png", "<html><script>alert(1)</script>");
  Write("data/contacts.json", R"([{"name": "Eve", "avatar": "../secret.txt", "updated": "2026-10-01T09:00:00Z"},
    {"name": "Mal", "avatar": "page.png", "updated": "2026-10-01T09:00:00Z"},
    {"name": "Dot", "avatar": "..", "updated": "2026-10-01T09:00:00Z"}])");
  // "../secret.txt" is reduced to "secret.txt" and looked for among the photos, where there is no
  // such file. The error is therefore that of the failed read.
  auto eve = contacts_.Avatar("Eve");
  ASSERT_FALSE(eve);
  EXPECT_TRUE(base::IsNotExist(eve.error())) << eve.error().Message();
  // This file does lie in the photo folder and is read, but its bytes are no picture, so the
  // ".png" in its name doesn't decide the type.
  auto mal = contacts_.Avatar("Mal");
  ASSERT_TRUE(mal) << mal.error().Message();
  EXPECT_EQ(mal->Type, "application/octet-stream") << "never served as a page";
  // ".." leaves no usable file name, so the answer is the same as for a card without a photo.
  EXPECT_TRUE(base::Is(contacts_.Avatar("Dot").error(), ErrNoPhoto));

  // Taking such a photo off removes nothing outside the folder.
  ASSERT_FALSE(contacts_.SetAvatar("Eve", "").second);
  EXPECT_TRUE(testkit::Exists(Path("data/secret.txt")));
}

// The cases run in order on one store, and names lists all the cards after each step. The first
// four leave everything as it was, and only the last moves a card.
TEST_F(ContactsTest, Rename) {
  ASSERT_FALSE(contacts_.Set("choir lead", "5415550123", "lead@example.org").second);
  ASSERT_FALSE(contacts_.SetAvatar("choir lead", kJPEG).second);
  ASSERT_FALSE(contacts_.Set("Bob", "", "").second);
  // Kept from before the cases, to compare the moved card with at the end.
  const Contact before = Card("choir lead");
  struct Case {
    std::string from, to;
    std::vector<std::string> names;  // the cards' names afterwards
  };
  const Case cases[] = {
      {"choir lead", "Choir Lead", {"Bob", "choir lead"}},  // case alone
      {"choir lead", " choir lead  ", {"Bob", "choir lead"}},
      {"choir lead", "bob", {"Bob", "choir lead"}},  // taken
      {"Nobody", "Someone", {"Bob", "choir lead"}},
      {" CHOIR LEAD", " Music Lead ", {"Bob", "Music Lead"}},
  };
  for (const auto& c : cases) {
    // A rename that does nothing is no error either, so the list of names is what tells whether it
    // happened.
    EXPECT_FALSE(contacts_.Rename(c.from, c.to)) << c.from << " to " << c.to;
    auto all = contacts_.All();
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (const auto& [name, _] : *all) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.from << " to " << c.to;
  }
  Contact moved = Card("music lead");
  EXPECT_EQ(moved.Phone, before.Phone);
  EXPECT_EQ(moved.Email, before.Email);
  // The file name still comes from the old key. Renaming moves the card only, and the photo is
  // found through the name the card holds.
  EXPECT_EQ(moved.Avatar, before.Avatar);
  // Updated marks changes to the details or the photo, so a rename leaves it. The clock stands
  // still in this test, so equality here doesn't by itself prove that.
  EXPECT_EQ(moved.Updated, before.Updated);
  EXPECT_TRUE(contacts_.Avatar("Music Lead")) << "its photo goes with it";
  EXPECT_EQ(Fresh()->Get("music lead").first.Name, "Music Lead") << "written";
}

TEST_F(ContactsTest, ADamagedFileFailsEveryOperationAndIsNeverWrittenOver) {
  // Valid JSON, but an object where a list of cards is expected, so it parses and still can't be
  // read as cards.
  const std::string damaged = R"({"name": "Ann"})";
  Write("data/contacts.json", damaged);
  auto all = contacts_.All();
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().Message().starts_with("contacts: ")) << all.error().Message();
  EXPECT_FALSE(contacts_.Get("Ann").second) << "nobody is found";
  // Each of the four calls reads the file again, because a failed read isn't remembered as done.
  // That is also why the mended file below is picked up by the same store.
  for (const base::Error& err : {contacts_.Set("Ann", "", "").second, contacts_.SetAvatar("Ann", kJPEG).second,
                                 contacts_.Avatar("Ann").error(), contacts_.Rename("Ann", "Bo")}) {
    EXPECT_TRUE(err.Message().starts_with("contacts: ")) << err.Message();
  }
  EXPECT_EQ(FileText(), damaged);
  // SetAvatar loads the cards before it creates the folder, so a damaged file stops it in time.
  EXPECT_FALSE(testkit::Exists(Avatars())) << "no photo written either";

  Write("data/contacts.json", R"([{"name": "Ann", "updated": "2026-10-01T09:00:00Z"}])");
  EXPECT_TRUE(contacts_.Get("ann").second) << "read again once mended";
}

// The change stays in memory after a failed write and goes out with the next save, whoever that
// save is for.
TEST_F(ContactsTest, AFailedWriteKeepsTheChangeForTheNextOne) {
  // Also creates the data folder, which the next line needs as the parent of its directory.
  ASSERT_FALSE(contacts_.Set("Ann", "", "").second);
  // A directory under the temporary file's name keeps that file from being opened, so the save
  // fails while contacts.json stays as it is.
  std::filesystem::create_directory(contacts_.File + ".tmp");
  auto [card, err] = contacts_.Set("Bob", "", "");
  EXPECT_TRUE(err);
  EXPECT_EQ(card.Name, "Bob") << "the card comes back with the error";
  std::filesystem::remove(contacts_.File + ".tmp");
  ASSERT_FALSE(contacts_.Set("Cy", "", "").second);
  // Three cards in a store read from disk: Ann, Cy, and Bob, whose own save had failed.
  EXPECT_EQ(Fresh()->All()->size(), 3u);
}

}  // namespace
}  // namespace tovanel::serviceplan

namespace tovanel::serviceplan {
namespace {

// Tells a matching version from an old one, and both from no version at all, which skips the
// check.
TEST_F(ContactsTest, SaveAtTheVersionRead) {
  struct Case {
    std::string name;
    std::optional<std::string> version;  // of the card as read
    bool saved;
  };
  // Built by hand as Set stores it, with the number already in international form. Only phone and
  // email count for the version, so the missing time doesn't matter.
  const Contact before{.Name = "Choir Lead", .Phone = "+15415550199"};
  for (const Case& c : std::vector<Case>{{"the version read", DetailsVersion(before), true},
                                         {"no version", std::nullopt, true},
                                         {"a card not made yet", DetailsVersion({}), false},
                                         {"another text", "0123456789abcdef", false}}) {
    // Each case starts without a file and with a new store, so a save in one row can't change the
    // version another row expects.
    std::filesystem::remove(contacts_.File);
    auto fresh = Fresh();
    ASSERT_FALSE(fresh->Set("Choir Lead", "(541) 555-0199", "").second) << c.name;
    const std::string was = FileText();
    // The number is the same and only the address is new, so finding the address in the file
    // proves that the save went through.
    auto [card, err] = fresh->SetAt("choir lead", "(541) 555-0199", "lead@example.org", c.version);
    if (c.saved) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_NE(FileText().find("lead@example.org"), std::string::npos) << c.name;
      continue;
    }
    EXPECT_TRUE(base::Is(err, ErrCardStale)) << c.name << ": " << err.Message();
    // The refusal matches ErrCardStale and also carries the card's current version, so a caller
    // can learn what to save against next.
    const base::StaleSave* stale = base::As<base::StaleSave>(err);
    ASSERT_NE(stale, nullptr) << c.name;
    EXPECT_EQ(stale->Now, DetailsVersion(Fresh()->Get("Choir Lead").first)) << c.name;
    EXPECT_EQ(FileText(), was) << c.name;
  }
}

// Both saves hold the version of a card not made yet. Whichever comes second finds the card made
// and its version changed, so exactly one may pass. If comparing and writing weren't one turn
// under saves_, both could.
TEST_F(ContactsTest, NewCardAtTheEmptyVersionOnce) {
  const std::optional<std::string> read = DetailsVersion({});
  std::vector<base::Error> errs(2);
  {
    // Releases both threads together, so that the saves overlap as far as the system allows.
    std::latch start(2);
    // Declared after the latch and inside the block: the threads are joined at the closing brace,
    // before the latch goes and before errs is read.
    std::vector<std::jthread> saves;
    for (size_t i = 0; i < errs.size(); ++i) {
      saves.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes its own element of a vector that already has its full size, so the
        // results need no lock. i is captured by value, since the loop goes on changing it.
        errs[i] = contacts_.SetAt("Usher", "", fmt::format("u{}@example.org", i), read).second;
      });
    }
  }
  ASSERT_NE(static_cast<bool>(errs[0]), static_cast<bool>(errs[1])) << errs[0].Message() << errs[1].Message();
  // Either thread may win. If errs[0] holds an error the winner is 1, otherwise 0, and 1 - won is
  // the one refused.
  const size_t won = errs[0] ? 1 : 0;
  EXPECT_TRUE(base::Is(errs[1 - won], ErrCardStale));
  EXPECT_NE(FileText().find(fmt::format("u{}@example.org", won)), std::string::npos);
  EXPECT_EQ(FileText().find(fmt::format("u{}@example.org", 1 - won)), std::string::npos);
}

}  // namespace
}  // namespace tovanel::serviceplan
