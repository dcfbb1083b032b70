// The service contacts' routes on a contact store and a pairing store in a
// folder of their own, the outbox sender, a connected cloud link of a test
// and one fake clock they all share.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/serve_test.h"
#include "internal/admin/kit/versions.h"
#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/cloud/view.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/texting/texting.h"

namespace tovanel::serviceplan::web {
namespace {

using admin::kit::KeptLog;
using admin::kit::Serve;
using admin::kit::Served;

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kJPEG = "\xFF\xD8\xFF\xE0jpeg"s;
// The s suffix keeps the zero bytes: built from a plain char pointer, the string would stop at the
// first one and be 7 bytes long, not 10.
const std::string kGIF = "GIF89a\1\0\1\0"s;
// Pads with x up to an exact byte count, so that a size limit can be met and then passed by one.
// The size must be at least the head's: a smaller one would wrap the unsigned subtraction round to
// a huge count. Sized(kJPEG, 524288) is the 8 bytes of kJPEG and 524280 x's.
std::string Sized(const std::string& head, size_t size) { return head + std::string(size - head.size(), 'x'); }

// A cloud link that is connected, or one that is set up but down.
class Relay final : public cloud::ClientView {
 public:
  // Read on each Status call, so a test can take the link down after Build and the next request
  // sees it.
  bool up = true;
  std::string Origin() const override { return "https://phones.example.org"; }
  std::string URL() const override { return "wss://cloud.example.org/connect"; }
  // A relay that connects holds a key: its way down is then the network.
  bool HasKey() const override { return true; }
  cloud::ClientStatus Status() const override {
    // Down means no public address either, while Origin still gives one: a route can't tell from
    // Origin alone that phones get through.
    if (!up) return {.Connected = false, .State = "unreachable", .PublicURL = ""};
    return {.Connected = true, .State = "connected", .PublicURL = "https://phones.example.org"};
  }
};

// A sender that says where texts go, and refuses every one.
class Refusing final : public texting::Sender {
 public:
  // What TextingWords puts after "Texts go out through". It starts empty, so a test sets it before
  // the sender is used.
  std::string source;
  base::Result<std::vector<texting::Receipt>> Outbox(size_t) override { return std::vector<texting::Receipt>{}; }
  // Fails whatever the message is, which lets a test tell a text that didn't go from a code that
  // wasn't made.
  base::Result<texting::Receipt> Send(std::stop_token, const texting::Message&) override {
    return std::unexpected(base::NewError("the carrier is down"));
  }
  std::string Source() const override { return source; }
};

// GoogleTest makes a new fixture object for each test, so no contact, code or log line carries
// over from one to the next. The stores hold the clock by its address. It is declared before them
// and is therefore destroyed after them.
class ContactRoutes : public testkit::TempDirTest {
 protected:
  // Fills the stores and the Context first and builds the router last, since Register is handed
  // the Context as it stands at that moment.
  void SetUp() override {
    contacts_->File = Path("contacts.json");
    contacts_->clock = &clock_;
    pairings_->File = Path("phones.json");
    pairings_->clock = &clock_;
    outbox_->File = Path("texts-outbox.jsonl");
    outbox_->clock = &clock_;
    // Captures this and not the value, so setting locked_ in the middle of a test takes effect at
    // the next request.
    stage_->RackLocked = [this] { return locked_; };
    ctx_.clock = &clock_;
    ctx_.Contacts = contacts_;
    // Phones and Links already exist in a default Context. Just the parts these routes need are
    // put into them.
    ctx_.Phones->Pairings = pairings_;
    ctx_.Links->Cloud = relay_;
    // Nora Lee is the one person with a monitor mix. The tests lean on it: Nora may have a band
    // phone, while Sam, who has no mix, is refused one.
    ctx_.Phones->BandMixes = [] { return std::vector<phones::BandMix>{{"Nora Lee", "Nora's wedge", "/bus/3"}}; };
    ctx_.Log = log_.Logger();
    ctx_.Stage = stage_;
    ctx_.Texter = outbox_;
    Build();
  }

  // Replaces the whole router, so the handlers of an earlier Build, with the Context they held,
  // are gone. Call it after changing a pointer in ctx_.
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    Register(ctx_)(*table_);
  }
  // The target may carry a query string. A body that is a JSON object can be written in place as
  // nested braces.
  Served Post(std::string_view target, const base::Json& body) { return Serve(*table_, "POST", target, body.dump()); }
  Served Get(std::string_view target) { return Serve(*table_, "GET", target, ""); }
  std::string Log() { return log_.Text(); }
  // Counts the codes the pairing store holds as active. No test here moves the clock, so a changed
  // count means a code was made or dropped, not that one ran out.
  size_t Waiting() { return pairings_->Active().Codes.size(); }

  // 20:00 on a Saturday, 3 October 2026, in the engine's own zone.
  base::FakeClock clock_{base::Time::Date(2026, 10, 3, 20, 0, 0, 0, base::Zone::Local())};
  // Shared with ctx_, so a test can look into the same store the routes write to, past the HTTP
  // answer.
  std::shared_ptr<serviceplan::Contacts> contacts_ = std::make_shared<serviceplan::Contacts>();
  std::shared_ptr<pairing::Store> pairings_ = std::make_shared<pairing::Store>();
  std::shared_ptr<texting::Mock> outbox_ = std::make_shared<texting::Mock>();
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  bool locked_ = false;
  Context ctx_;
  std::unique_ptr<httpd::Router> table_;
  KeptLog log_;
};

// Letter case, spaces at the ends and a number after the role don't matter. "Music leader" is band
// and "Lead pastor" is readonly, so the word lead by itself doesn't decide. A role nobody
// recognises, or an empty one, falls to readonly.
TEST(SuggestPhoneRole, TheCrewFirstThenTheBand) {
  struct Case {
    const char* role;
    const char* want;
  } cases[] = {
      {"Vocals 3", "band"},
      {"vOCALS 3", "band"},
      {"  Livestream engineer ", "operator"},
      {"technician", "operator"},
      {"worship sound tech", "operator"},
      {"Organist", "band"},
      {"Music leader", "band"},
      {"drummer", "band"},
      {"Choir", "readonly"},
      {"Lead pastor", "readonly"},
      {"", "readonly"},
  };
  // The failing role is printed with the message, as one line checks the whole table.
  for (const auto& c : cases) EXPECT_EQ(SuggestPhoneRole(c.role), c.want) << c.role;
}

// The time decides the wording: a zero time gives the 15-minute sentence, a set one names its
// weekday and date. The label is put in lower case, so "Band member" reads "band member". An empty
// link still gives the full sentence, ending in the colon and a space.
TEST(PhoneCodeText, GreetsByTheFirstWordAndNamesTheDay) {
  struct Case {
    const char* name;
    const char* label;
    const char* link;
    base::Time from;
    std::string want;
  } cases[] = {
      {"Mary Ann Smith",
       "Band member",
       "https://x.example/p/ab12",
       {},
       "Tovanel: hi Mary, here's your link to band member. Open it on your phone within 15 minutes (it works once): "
       "https://x.example/p/ab12"},
      {"Sam", "Read-only", "", base::Time::Date(2026, 10, 4, 0, 0, 0, 0, base::Zone::Fixed(-7 * 3600)),
       "Tovanel: hi Sam, here's your link to read-only for Sunday, October 4. Open it on your phone that day (it works "
       "once, any time that day): "},
  };
  for (const auto& c : cases) EXPECT_EQ(PhoneCodeText(c.name, c.label, c.link, c.from), c.want) << c.name;
}

// Pins that having a sender isn't enough to be live: the mock outbox takes a text without it
// reaching a phone. Pages use the words and the flag together, so both are checked.
TEST(TextingWords, OnlyARealSenderIsLive) {
  Refusing live;
  live.source = "the venue's SMS gateway";
  Refusing almost;
  // Close to the outbox's name but with a capital M. It has to count as live, which holds the
  // comparison to exact case.
  almost.source = "Mock gateway";
  texting::Mock outbox;
  struct Case {
    const char* name;
    const texting::Sender* sender;
    bool live;
    std::string words;
  } cases[] = {
      {"no sender", nullptr, false,
       "Texting isn't set up on this Tovanel. Show them the QR code, or copy the link and send it yourself."},
      {"the outbox", &outbox, false,
       "Texting isn't live yet: a text goes to Tovanel's outbox, not to their phone. Show them the QR code, or copy "
       "the link and send it yourself."},
      {"a live sender", &live, true, "Texts go out through the venue's SMS gateway."},
      {"a capital M is not the outbox", &almost, true, "Texts go out through Mock gateway."},
  };
  for (const auto& c : cases) {
    auto got = TextingWords(c.sender);
    EXPECT_EQ(got.Live, c.live) << c.name;
    EXPECT_EQ(got.Words, c.words) << c.name;
  }
}

// The two stores are missing in turn, because each absence has its own sentence telling the user
// which setting to turn on.
TEST_F(ContactRoutes, WithoutTheStoreEveryRouteSaysWhatTurnsItOn) {
  // Build must follow, or the router would go on with the Context that still has the store.
  ctx_.Contacts = nullptr;
  Build();
  for (auto [method, path] : {std::pair{"GET", "/api/services/contacts"},
                              {"POST", "/api/services/contacts"},
                              {"GET", "/api/services/contacts/avatar?name=Sam"},
                              {"POST", "/api/services/contacts/avatar"},
                              {"POST", "/api/services/contacts/qr"}}) {
    // Sends a body with a good name to the GET routes too, so that a 404 can't come from a missing
    // name.
    auto a = Serve(*table_, method, path, R"({"name": "Sam"})");
    EXPECT_EQ(a.code, 404) << path;
    EXPECT_EQ(a.json.value("error", ""),
              "contacts are kept with the service plans, next to the change history: turn the AI assistant's change "
              "history on in Settings")
        << path;
  }
  ctx_.Contacts = contacts_;
  // With the contacts back, it is the pairing store that is missing. Making a code needs both.
  ctx_.Phones->Pairings = nullptr;
  Build();
  auto a = Post("/api/services/contacts/qr", {{"name", "Sam"}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json.value("error", ""), "connecting phones needs the assistant (assistant.journal in the config)");
}

TEST_F(ContactRoutes, TheViewHasEverythingThePagesOffer) {
  // The name is trimmed for display, and the card's key is the trimmed name in lower case: "
  // Choir Lead " is shown as "Choir Lead" and found under "choir lead". The number is stored with
  // its country code, so (541) 555-0123 becomes +15415550123.
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "  Choir Lead "}, {"phone", "(541) 555-0123"}}).code, 200);
  auto a = Get("/api/services/contacts");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["contacts"]["choir lead"]["name"], "Choir Lead");
  EXPECT_EQ(a.json["contacts"]["choir lead"]["phone"], "+15415550123");
  // False although a sender is set, since the fixture's sender is the mock outbox.
  EXPECT_FALSE(a.json["texting_live"].get<bool>());
  EXPECT_TRUE(a.json["phones"].get<bool>());
  EXPECT_TRUE(a.json["phones_online"].get<bool>());
  EXPECT_TRUE(a.json["phones_reach"]["ok"].get<bool>());
  ASSERT_EQ(a.json["roles"].size(), 4u);
  EXPECT_EQ(a.json["roles"][1]["id"], "band");
  // The same 15 minutes that PhoneCodeText promises in words. The two have to change together.
  EXPECT_EQ(a.json["code_minutes"], 15);
  EXPECT_EQ(a.json["end_of_night"], base::Json(pairing::EndOfNight(clock_.Now())));
  // The version of a card with neither phone nor email. A page that makes a new card sends it back
  // to say that it saw no card there.
  EXPECT_EQ(a.json["new_version"], admin::kit::ListVersion(base::Json{{"phone", ""}, {"email", ""}}));
  // Nine keys are checked by name above, and the view has one more. A key added to the view or
  // dropped from it fails here, so this number moves with it.
  EXPECT_EQ(a.json.size(), 10u);
  EXPECT_NE(Log().find("admin: contact saved"), std::string::npos);

  // No Build is needed: the route asks the relay for its status during the request.
  relay_->up = false;
  a = Get("/api/services/contacts");
  EXPECT_FALSE(a.json["phones_online"].get<bool>());
  EXPECT_EQ(a.json["phones_reach"]["level"], "problem");
}

// The same name in another case is one card; what a save leaves out stays
// as the card has it, and null or "" clears only its own field.
TEST_F(ContactRoutes, SavingTheSameNameInAnotherCaseKeepsOneContact) {
  ASSERT_EQ(Post("/api/services/contacts", {{"name", " Nora Lee "}, {"email", "nora@example.org"}}).code, 200);
  // Leaves the email out, which must keep the one saved before. The shown name follows the latest
  // save, so it turns to lower case here, while the key stays the same.
  auto a = Post("/api/services/contacts", {{"name", "nora lee"}, {"phone", "+44 7700 900123"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["contact"]["name"], "nora lee");
  auto all = Get("/api/services/contacts").json["contacts"];
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all["nora lee"].value("email", ""), "nora@example.org");
  EXPECT_EQ(all["nora lee"].value("phone", ""), "+447700900123");

  // An explicit null is a wish to clear, unlike a field left out. The phone isn't sent, so it must
  // survive.
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "Nora Lee"}, {"email", nullptr}}).code, 200);
  all = Get("/api/services/contacts").json["contacts"];
  EXPECT_FALSE(all["nora lee"].contains("email"));
  EXPECT_EQ(all["nora lee"].value("phone", ""), "+447700900123");

  // A name alone is refused, naming what it could carry.
  auto alone = Post("/api/services/contacts", {{"name", "Nora Lee"}});
  EXPECT_EQ(alone.code, 422);
  EXPECT_EQ(alone.json.value("error", ""), "send phone or email with the contact's name: nothing was saved");
  // Compares the whole list with the one read before the refusal, so a change to the name's
  // spelling would show as well.
  EXPECT_EQ(Get("/api/services/contacts").json["contacts"], all);
}

// Two pages opened one card: the second save, from what it read before the
// first, is refused with a sentence and the first one's number kept; a
// card made meanwhile by another page is as changed.
TEST_F(ContactRoutes, AStaleSaveIsRefused) {
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "Choir Lead"}, {"phone", "(541) 555-0123"}}).code, 200);
  // Kept as it was before both saves. Its new_version is used again further down, when the list
  // has moved on.
  const base::Json read = Get("/api/services/contacts").json;
  const std::string seen = read["contacts"]["choir lead"]["version"];
  auto first = Post("/api/services/contacts", {{"name", "Choir Lead"}, {"phone", "(541) 555-0199"}, {"version", seen}});
  ASSERT_EQ(first.code, 200) << first.body;
  // Changes the email, where the first save changed the phone. It is still refused, because the
  // version stands for the whole card and not for single fields.
  auto second = Post("/api/services/contacts", {{"name", "Choir Lead"}, {"email", "lead@example.org"}, {"version", seen}});
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.json["stale"], true);
  EXPECT_EQ(second.json["error"],
            "someone else changed these contact details since you opened them: reload to see theirs");
  // Read anew, to show that the refused save wrote nothing: the first save's number is there and
  // no email.
  auto now = Get("/api/services/contacts").json["contacts"]["choir lead"];
  EXPECT_EQ(now["phone"], "+15415550199");
  EXPECT_FALSE(now.contains("email"));
  // The refusal says the version now, as the view does.
  EXPECT_EQ(now["version"], second.json["version"]);

  // Made after the snapshot was taken, as another page would do it.
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "Usher"}, {"phone", "(541) 555-0100"}}).code, 200);
  // The version of an empty card claims that no Usher exists yet. One does by now, so this counts
  // as a stale save and not as a new card.
  auto made = Post("/api/services/contacts", {{"name", "Usher"}, {"email", "u@example.org"}, {"version", read["new_version"]}});
  EXPECT_EQ(made.code, 409) << made.body;
  // Without a version (an older page) the save goes through as before.
  EXPECT_EQ(Post("/api/services/contacts", {{"name", "Usher"}, {"email", "u@example.org"}}).code, 200);
}

// Each refusal is a 422 whose sentence goes to the user as it is, with the bad value quoted in it,
// so the wording is part of what is tested.
TEST_F(ContactRoutes, SavingRefusesWhatTheStoreRefuses) {
  struct Case {
    base::Json body;
    std::string want;
  } cases[] = {
      {{{"name", " "}}, "give a name"},
      {{{"name", "Sam"}, {"phone", "12"}},
       "\"12\" doesn't look like a mobile number: use the full number, with + and the country code outside North "
       "America"},
      {{{"name", "Sam"}, {"email", "sam@example"}}, "\"sam@example\" doesn't look like an email address"},
  };
  for (const auto& c : cases) {
    auto a = Post("/api/services/contacts", c.body);
    EXPECT_EQ(a.code, 422) << c.body;
    EXPECT_EQ(a.json.value("error", ""), c.want) << c.body;
  }
  // Without the lock this body would get a 422, for a name with neither phone nor email. The 409
  // shows that the lock is checked before the fields are.
  locked_ = true;
  auto a = Post("/api/services/contacts", {{"name", "Sam"}});
  EXPECT_EQ(a.code, 409);
  EXPECT_TRUE(a.json.value("show_mode", false));
  EXPECT_EQ(Post("/api/services/contacts/avatar", {{"name", "Sam"}}).code, 409);
  // The lock holds back changes, not reading.
  EXPECT_EQ(Get("/api/services/contacts").code, 200);
}

// A 400 is for data that can't be decoded, a 422 for bytes that arrived whole but aren't an
// acceptable photo. The limit counts decoded bytes: 512 x 1024 = 524288 pass and 524289 don't,
// though their Base64 text is about a third longer.
TEST_F(ContactRoutes, PhotosArriveAsDataURLsOrBareBase64) {
  struct Case {
    const char* name;
    std::string data;
    int code;
    std::string error;  // "" for a photo kept
  } cases[] = {
      {"a data URL", "data:image/jpeg;base64," + base::EncodeBase64(kJPEG), 200, ""},
      {"bare base64", base::EncodeBase64(kJPEG), 200, ""},
      {"512 KB exactly", base::EncodeBase64(Sized(kJPEG, 524288)), 200, ""},
      {"one byte more", base::EncodeBase64(Sized(kJPEG, 524289)), 422, "the photo is 512 KB: keep it under 512 KB"},
      {"a GIF", base::EncodeBase64(kGIF), 422, "the photo should be a JPEG, PNG or WebP picture"},
      {"a mark further in is no data URL", "x;base64," + base::EncodeBase64(kJPEG), 400,
       "the photo didn't arrive whole: try again"},
      {"not base64", "data:image/jpeg;base64,@@@", 400, "the photo didn't arrive whole: try again"},
  };
  for (const auto& c : cases) {
    // Takes off the photo an earlier case left. Otherwise the check below that a refusal leaves no
    // photo would fail on the one before it.
    ASSERT_EQ(Post("/api/services/contacts/avatar", {{"name", "Sam"}, {"data", ""}}).code, 200);
    auto a = Post("/api/services/contacts/avatar", {{"name", "Sam"}, {"data", c.data}});
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.error.empty()) {
      EXPECT_TRUE(a.json["contact"].contains("avatar")) << c.name;
      // Asks in lower case for a photo saved under "Sam", so the lookup has to ignore case. The v
      // value is the one the save answered with.
      auto photo = Get("/api/services/contacts/avatar?name=sam&v=" + a.json["contact"].value("avatar", ""));
      EXPECT_EQ(photo.code, 200) << c.name;
      // Compares just the first 8 bytes, which is enough for the padded photo too, as it starts
      // with the same head.
      EXPECT_EQ(photo.body.substr(0, kJPEG.size()), kJPEG) << c.name;
    } else {
      EXPECT_EQ(a.json.value("error", ""), c.error) << c.name;
      // Looks in the store itself, because the refusal's answer carries no card to check.
      EXPECT_EQ(contacts_->Get("Sam").first.Avatar, "") << c.name;
    }
  }
}

TEST_F(ContactRoutes, AnEmptyPhotoTakesItOff) {
  ASSERT_EQ(Post("/api/services/contacts/avatar", {{"name", "Sam"}, {"data", base::EncodeBase64(kJPEG)}}).code, 200);
  // No data field at all, which does the same as sending an empty string.
  auto a = Post("/api/services/contacts/avatar", {{"name", "Sam"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json["contact"].contains("avatar"));
  // Someone whose photo was taken off and someone who never had a card get the same plain-text
  // 404.
  for (const char* who : {"Sam", "Nobody"}) {
    auto photo = Get(std::string("/api/services/contacts/avatar?name=") + who);
    EXPECT_EQ(photo.code, 404) << who;
    EXPECT_EQ(photo.body, "no photo\n") << who;
  }
}

// A role alone gives a suggestion and no mixes key, which appears once a name is sent. For Sam,
// Vocals drops from band to readonly for want of a mix. Tech stays operator, but the reason
// against a band phone is still told.
TEST_F(ContactRoutes, TheSuggestionKnowsWhoHasAMix) {
  struct Case {
    const char* query;
    std::string role, label;
    bool mixes;
    std::string band_off;  // "" when absent
  } cases[] = {
      {"role=Vocals%202", "band", "Band member", false, ""},
      {"role=Vocals%202&name=%20nora%20lee", "band", "Band member", true, ""},
      {"role=Vocals%202&name=Sam", "readonly", "Read-only", true,
       "Sam doesn't have a monitor mix of their own yet, so a band member's phone would change nothing"},
      {"role=Tech&name=Sam", "operator", "Operator", true,
       "Sam doesn't have a monitor mix of their own yet, so a band member's phone would change nothing"},
  };
  for (const auto& c : cases) {
    auto a = Get(std::string("/api/services/contacts/qr?") + c.query);
    ASSERT_EQ(a.code, 200) << c.query;
    EXPECT_EQ(a.json["role"], c.role) << c.query;
    EXPECT_EQ(a.json["role_label"], c.label) << c.query;
    EXPECT_EQ(a.json.contains("mixes"), c.mixes) << c.query;
    EXPECT_EQ(a.json.value("band_off", ""), c.band_off) << c.query;
  }
  // The list holds the mix's label, neither the person nor the bus.
  EXPECT_EQ(Get("/api/services/contacts/qr?role=Bass&name=Nora%20Lee").json["mixes"],
            base::Json::array({"Nora's wedge"}));
  // An empty list is not the same as no key: it says that Sam was looked up and has no mix.
  EXPECT_EQ(Get("/api/services/contacts/qr?role=Bass&name=Sam").json["mixes"], base::Json::array());
}

// Hours above twelve are cut to twelve, so 30 ends twelve hours after the clock's 20:00, and 3 is
// taken as it is. Zero and less mean no choice was made, and the code then ends with the night.
TEST_F(ContactRoutes, ACodeEndsWithTheNightOrWithinTwelveHours) {
  struct Case {
    int64_t hours;
    base::Time until;
  } cases[] = {
      {30, clock_.Now().Add(12h)},
      {3, clock_.Now().Add(3h)},
      {0, pairing::EndOfNight(clock_.Now())},
      {-2, pairing::EndOfNight(clock_.Now())},
  };
  for (const auto& c : cases) {
    // "Choir" leads to readonly, which needs no monitor mix, so Sam's lack of one doesn't get in
    // the way of the times.
    auto a = Post("/api/services/contacts/qr", {{"name", "Sam"}, {"for", "Choir"}, {"hours", c.hours}});
    ASSERT_EQ(a.code, 200) << c.hours << ": " << a.body;
    EXPECT_EQ(a.json["code"]["until"], base::Json(c.until)) << c.hours;
    EXPECT_EQ(a.json["code"]["role"], "readonly") << c.hours;
    EXPECT_EQ(a.json["code"]["url"], "https://phones.example.org/p/" + a.json["code"].value("code", ""));
    // A receipt belongs to a text, and none was asked for.
    EXPECT_FALSE(a.json.contains("receipt"));
  }
  EXPECT_NE(Log().find("admin: QR code made for a person"), std::string::npos);
}

TEST_F(ContactRoutes, RefusalsMakeNoCode) {
  locked_ = true;  // the rack lock holds no code back
  ASSERT_EQ(Post("/api/services/contacts/qr", {{"name", "Sam"}}).code, 200);
  // The code just made is the baseline. Every refusal below has to leave the count exactly here.
  const size_t made = Waiting();
  struct Case {
    const char* name;
    base::Json body;
    bool offline;
    int code;
    // The flag is the JSON key that must be true beside the error, which lets a page offer the
    // matching way out. An empty one means that none is checked.
    std::string error, flag;
  } cases[] = {
      {"no name", {{"name", "  "}}, false, 422, "whose QR code? Give a name", ""},
      {"phones offline", {{"name", "Sam"}}, true, 409, "Tovanel can't reach ", "offline"},
      {"a text for someone unknown",
       {{"name", "Nobody Here"}, {"text", true}},
       false,
       422,
       "there's no mobile number for Nobody Here yet: add it first",
       "no_phone"},
      {"a band phone without a mix",
       {{"name", "Sam"}, {"for", "Drums"}},
       false,
       422,
       "Sam doesn't have a monitor mix of their own yet, so a band member's phone would change nothing",
       "no_mix"},
      {"a chosen band phone without a mix",
       {{"name", "Sam"}, {"role", "band"}},
       false,
       422,
       "Sam doesn't have a monitor mix of their own yet, so a band member's phone would change nothing",
       "no_mix"},
      {"a bad day", {{"name", "Sam"}, {"day", "4 Oct"}}, false, 422, "which day? Give it like 2026-10-04", ""},
      {"a day gone",
       {{"name", "Sam"}, {"day", "2026-10-02"}},
       false,
       422,
       "that day has passed: choose today or a day to come",
       ""},
      {"no such role", {{"name", "Sam"}, {"role", "boss"}}, false, 422, "no such role: \"boss\"", ""},
  };
  for (const auto& c : cases) {
    // Set for each case, so the one offline case doesn't leave the link down for those after it.
    relay_->up = !c.offline;
    auto a = Post("/api/services/contacts/qr", c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    // Compares the beginning alone, since the offline sentence goes on after "can't reach".
    EXPECT_TRUE(a.json.value("error", "").starts_with(c.error)) << c.name << ": " << a.body;
    if (!c.flag.empty()) {
      EXPECT_TRUE(a.json.value(c.flag, false)) << c.name;
    }
    EXPECT_EQ(Waiting(), made) << c.name;
  }
}

// The whole way of a texted code: the number comes from the card, the role from "Vocals 1"
// together with Nora's mix, and the start from the day given.
TEST_F(ContactRoutes, ADaysCodeIsTextedWithItsDay) {
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "Nora Lee"}, {"phone", "5415550123"}}).code, 200);
  auto a = Post("/api/services/contacts/qr",
                {{"name", "nora lee"}, {"for", "Vocals 1"}, {"text", true}, {"day", "2026-10-04"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["code"]["role"], "band");
  // A code for a day starts at midnight in the engine's own zone, not in UTC.
  EXPECT_EQ(a.json["code"]["from"], base::Json(base::Time::Date(2026, 10, 4, 0, 0, 0, 0, base::Zone::Local())));
  EXPECT_EQ(a.json["receipt"]["to"], "+15415550123");
  EXPECT_EQ(a.json["receipt"]["status"], "queued (mock: not really sent)");
  // Greets with the name as this request spelled it, so "hi nora", although the card says "Nora
  // Lee".
  EXPECT_EQ(a.json["receipt"]["body"],
            "Tovanel: hi nora, here's your link to band member for Sunday, October 4. Open it on your phone that day "
            "(it works once, any time that day): " +
                a.json["code"].value("url", ""));
  EXPECT_FALSE(a.json["texting_live"].get<bool>());
  EXPECT_NE(Log().find("texted=true"), std::string::npos) << Log();
}

// The code is made whether or not the text goes out, so the answer stays 200 and the failure is
// told beside the code. The page can still show the QR code.
TEST_F(ContactRoutes, AFailedTextLeavesTheCode) {
  ASSERT_EQ(Post("/api/services/contacts", {{"name", "Sam"}, {"phone", "5415550123"}}).code, 200);
  auto refusing = std::make_shared<Refusing>();
  refusing->source = "the venue's SMS gateway";
  struct Case {
    const char* name;
    std::shared_ptr<texting::Sender> texter;
    std::string text_error;
  } cases[] = {
      {"no sender", nullptr, "texting isn't set up"},
      {"a refusing sender", refusing, "the carrier is down"},
  };
  for (const auto& c : cases) {
    // Swapped in the Context, so the router has to be built again for the new sender to be used.
    ctx_.Texter = c.texter;
    Build();
    // Counted anew in each round, because the case before has left its own code in the store.
    const size_t before = Waiting();
    auto a = Post("/api/services/contacts/qr", {{"name", "Sam"}, {"text", true}});
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json.value("text_error", ""), c.text_error) << c.name;
    EXPECT_FALSE(a.json.contains("receipt")) << c.name;
    EXPECT_EQ(Waiting(), before + 1) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::serviceplan::web
