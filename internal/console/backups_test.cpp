/*
 * Runs the backup store against a fake console and a fake clock, with real files in a temporary
 * folder. The fixture gives the console two sections with three settings in all, and the tests
 * change its identity, silence it or make it refuse, then check the store's answers and what lies
 * in the folder. Time moves only when a test advances the clock, so ids and dated names are known
 * beforehand. The tests with threads first wait until the other side has reached a known point,
 * such as a sleep on the clock, before they go on.
 */
#include "internal/console/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "internal/base/clock.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::console {
namespace {

using namespace std::chrono_literals;
using Kind = testkit::FakeConsole::Kind;
namespace fs = std::filesystem;

// The store shows this console as "Stage Left S42", the third and fifth fields joined.
const std::string kLive = "WING,10.0.0.9,Stage Left,ngc-full,S42,3.1-0";

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    fake_ = std::move(*f);
    fake_->SetIdentity(kLive);
    fake_->SetNode("/", {"ch", "bus"});
    // Two settings here and one in /bus make the 3 that the tests expect as Values.
    fake_->SetDump("/ch", "1.name='Vox',1.fdr=-3.5");
    fake_->SetDump("/bus", "1.name=Mon");
    for (const char* dev : {"/$stat/A/dev", "/$stat/B/dev", "/$stat/C/dev", "/$stat/sc_devices"}) {
      fake_->SetValue(dev, std::string("-"), 0.0f, 0.0f);
    }

    // The process id and the test's name keep tests that run side by side out of each other's
    // files.
    root_ = fs::temp_directory_path() / ("backups_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(root_);
    client_ = std::make_shared<Client>();
    client_->Addr = fake_->Addr();
    // Long enough for a loaded two-core machine to answer; only the tests
    // that silence the console wait it out.
    client_->Timeout = 1s;
    client_->clock = &clock_;
    // Two levels deep and not created here, so that the first save has to make both.
    store_.Dir = (root_ / "data" / "backups").string();
    store_.Console = client_;
    store_.clock = &clock_;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string FileOf(const std::string& id) { return store_.Dir + "/" + id + ".json"; }

  // Members are destroyed in reverse order, so the store and the client go before the clock they
  // point to and the fake console they talk to.
  std::unique_ptr<testkit::FakeConsole> fake_;
  fs::path root_;
  // 19:05:12 on 3 March 2025, local time.
  base::FakeClock clock_{base::Time::Date(2025, 3, 3, 19, 5, 12, 0, base::Zone::Local())};
  std::shared_ptr<Client> client_;
  Backups store_;
  Context ctx_;
};

TEST_F(BackupsTest, TakeNamesChecksAndKeepsTheFile) {
  auto a = store_.Take(ctx_, "Soundcheck");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->ID, "20250303-190512");
  EXPECT_EQ(a->Name, "Soundcheck");
  EXPECT_EQ(a->Console, "Stage Left S42");
  EXPECT_EQ(a->Sections, 2);
  EXPECT_EQ(a->Values, 3);
  EXPECT_FALSE(a->Auto);
  EXPECT_EQ(a->Size, static_cast<int64_t>(fs::file_size(FileOf(a->ID))));
  struct stat st {};
  ASSERT_EQ(::stat(FileOf(a->ID).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat(store_.Dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "data").c_str(), &st), 0);
  // The parent folder, made in the same save, has to be as private as the backup folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The write goes through a temporary file, and none may be left over.
  EXPECT_FALSE(fs::exists(FileOf(a->ID) + ".tmp"));

  // The same second again: -2, then -3.
  auto b = store_.Take(ctx_, "Again");
  auto c = store_.Take(ctx_, "And again");
  ASSERT_TRUE(b && c);
  EXPECT_EQ(b->ID, "20250303-190512-2");
  EXPECT_EQ(c->ID, "20250303-190512-3");
  EXPECT_EQ(store_.Running(), "");

  auto info = store_.Info(b->ID);
  ASSERT_TRUE(info);
  // Info decodes the file afresh, so this compares every field with what Take returned, size
  // included.
  EXPECT_EQ(*info, *b);
  // Finding the text at position 0 is a test of how the JSON starts. It stops after the "T"
  // because the rest depends on the local time zone.
  EXPECT_EQ(a->ToJSON().rfind("{\"id\":\"20250303-190512\",\"name\":\"Soundcheck\",\"time\":\"2025-03-03T", 0), 0u)
      << a->ToJSON();
}

// A name that would show other than it reads, or not at all, is refused
// before the console is asked for anything; nothing is kept.
TEST_F(BackupsTest, ANameItCantHoldIsRefused) {
  // The length of 11 is given because a plain literal would end at the zero character and leave
  // the harmless name "Sound".
  const std::pair<std::string, std::string> cases[] = {
      {std::string("Sound\0check", 11), "the backup's name can't hold a control character (U+0000): type it without it"},
      {"Soundcheck \u202ekcehc",
       "the backup's name can't hold a mark that turns the writing direction (U+202E): type it without it"},
      {std::string(3000, 'a'),
       "the backup's name is too long to keep (3000 characters): shorten it to 255 characters or fewer"},
  };
  for (const auto& [name, want] : cases) {
    auto r = store_.Take(ctx_, name);
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error().Message(), want);
    // Passes when the folder was never made as well as when it is there but empty.
    EXPECT_FALSE(fs::exists(store_.Dir) && !fs::is_empty(store_.Dir));
  }
}

TEST_F(BackupsTest, ABackupThatDoesntCheckOutIsNotKept) {
  struct Case {
    std::function<void(Backup&)> extra;
    std::string want;
  };
  // Extra spoils the backup after the capture but before the settings are counted and the file is
  // written, so each case reaches the check that reads the file back.
  const Case cases[] = {
      {[](Backup& b) {
         // A third section without text adds no settings, so the counts still agree and only the
         // check of each section can catch it.
         b.Nodes.push_back({"/x", ""});
       },
       "section \"/x\" can't be put back"},
      {[](Backup& b) {
         // This one has text, but its path lacks the leading slash.
         b.Nodes.push_back({"x", "k=1"});
       },
       "section \"x\" can't be put back"},
      {[](Backup& b) { b.Console = "\xff"; }, "it reads back with 2 of 2 sections"},
      {[](Backup& b) { b.Setup = "{\"broken\":"; },
       "it doesn't read back: backup 20250303-190512: setup isn't valid JSON"},
  };
  for (const auto& c : cases) {
    store_.Extra = c.extra;
    auto r = store_.Take(ctx_, "x");
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), "the backup didn't check out, so it wasn't kept: " + c.want);
    // The folder stays, but empty. As the file is gone and the clock stands still, each round gets
    // the same id again, which is why the last message names it without a suffix.
    EXPECT_TRUE(fs::is_empty(store_.Dir));
  }
}

TEST_F(BackupsTest, NoSettingsNoFileNoFolder) {
  // Neither text holds a key with a value, so both sections are read but no settings are counted.
  fake_->SetDump("/ch", "nothing here");
  fake_->SetDump("/bus", "none");
  auto r = store_.Take(ctx_, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the console sent no settings to back up");
  // The count is checked before the folder is made, so not even an empty folder appears.
  EXPECT_FALSE(fs::exists(store_.Dir));
}

TEST_F(BackupsTest, LoadRefusesBadIdsWithoutTouchingFiles) {
  // In turn: a way out of the folder, a file name instead of an id, a time cut short, nothing at
  // all, a suffix without digits, and a stray character in front.
  for (const char* id : {"../x", "20250303-190512.json", "20250303-1905", "", "20250303-190512-", "x20250303-190512"}) {
    auto b = store_.Load(id);
    ASSERT_FALSE(b);
    // None named is said so, not as a backup called "".
    const std::string said = *id == '\0' ? "choose a backup first: none was named" : "no backup " + base::Quote(id);
    EXPECT_EQ(b.error().Message(), said);
    EXPECT_EQ(store_.Delete(id).Message(), said);
  }
  EXPECT_TRUE(Backups::ValidID("20250303-190512-7"));
  // The form is right here but there is no such file, and the words are the same as for a
  // malformed id.
  EXPECT_EQ(store_.Load("20250303-190512").error().Message(), "no backup \"20250303-190512\"");
  // Delete returns an error object, so true means that it failed.
  EXPECT_TRUE(store_.Delete("20250303-190512"));
}

TEST_F(BackupsTest, ListIsNewestFirstAndSkipsWhatIsNotABackup) {
  auto empty = store_.List();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(store_.Take(ctx_, "first"));
  // Sets the two times apart, which makes the order certain.
  clock_.Advance(1h);
  ASSERT_TRUE(store_.Take(ctx_, "second"));
  // Three files to be left out, each for its own reason: a name that is no id, a good id over JSON
  // that breaks off, and a name that doesn't end in ".json".
  std::ofstream(store_.Dir + "/notes.json") << "{}";
  std::ofstream(store_.Dir + "/20250101-000000.json") << "{\"name\":\"damaged\",\"nodes\":[";
  std::ofstream(store_.Dir + "/20250101-000001.json.tmp") << "{}";
  auto list = store_.List();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "second");
  EXPECT_EQ((*list)[1].Name, "first");
  EXPECT_EQ((*list)[0].Values, 3);

  // A listing remembers what it read, but sees a file that changed.
  Backup replaced = *store_.Load((*list)[1].ID);
  replaced.Name = "renamed";
  replaced.Nodes.push_back({"/dca", "1.name=Drums"});
  // Written beside the old file and renamed over it, so the listing meets a complete new file
  // under the same id.
  std::ofstream(FileOf((*list)[1].ID) + ".new") << replaced.ToJSON();
  fs::rename(FileOf((*list)[1].ID) + ".new", FileOf((*list)[1].ID));
  auto again = store_.List();
  ASSERT_TRUE(again);
  // Still second, because the list is ordered by the time inside the backup, which was not
  // changed.
  EXPECT_EQ((*again)[1].Name, "renamed");
  EXPECT_EQ((*again)[1].Sections, 3);
  EXPECT_EQ((*again)[1].Size, static_cast<int64_t>(fs::file_size(FileOf((*list)[1].ID))));

  // False is success here, as Delete returns an empty error when the file is gone.
  ASSERT_FALSE(store_.Delete((*list)[0].ID));
  EXPECT_EQ(store_.List()->size(), 1u);
}

TEST_F(BackupsTest, ListDoesntNeedTheSetupToDecode) {
  store_.Extra = [](Backup& b) { b.Setup = R"({"files":{"a":"b"},"blobs":{}})"; };
  auto info = store_.Take(ctx_, "with setup");
  ASSERT_TRUE(info) << info.error().Message();
  auto loaded = store_.Load(info->ID);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Setup, R"({"files":{"a":"b"},"blobs":{}})");
  auto list = store_.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Take's answer comes from a full decode and the list's from the summary, so this holds the two
  // ways of reading to the same result.
  EXPECT_EQ((*list)[0], *info);
}

TEST_F(BackupsTest, TargetTellsWhoseABackupIs) {
  auto mine = store_.Take(ctx_, "mine");
  ASSERT_TRUE(mine);
  // An empty confirmation is enough for the console's own backup.
  auto t = store_.Target(ctx_, mine->ID, "");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(t->second, "Stage Left S42");

  fake_->SetIdentity("WING,10.0.0.8,Stage Right,ngc-full,S7,3.1-0");
  auto other = store_.Target(ctx_, mine->ID, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "this backup is from Stage Left S42, not Stage Right S7");
  ASSERT_NE(base::As<OtherConsoleError>(other.error()), nullptr);
  // The same backup as just refused is accepted once the live console is named.
  EXPECT_TRUE(store_.Target(ctx_, mine->ID, "Stage Right S7"));

  // The console now refuses the identity question but still gives its settings, so the next backup
  // is kept with no console text.
  fake_->SetError(Kind::kRead, "/?", "NO");
  store_.Extra = nullptr;
  auto unknown = store_.Take(ctx_, "unknown");  // console won't say who it is
  ASSERT_TRUE(unknown) << unknown.error().Message();
  fake_->SetIdentity("WING,10.0.0.8,Stage Right,ngc-full,S7,3.1-0");
  // An empty console text never equals that of a live console which says who it is, so such a
  // backup needs a confirmation too.
  EXPECT_EQ(store_.Target(ctx_, unknown->ID, "").error().Message(),
            "this backup is from an unknown console, not Stage Right S7");

  fake_->Silence(Kind::kRead, "/?");
  EXPECT_EQ(store_.Target(ctx_, mine->ID, "").error().Message(), "asking the console who it is: console: no reply");
}

TEST_F(BackupsTest, RestoreTakesASafetyBackupAndSaysWhatFailed) {
  auto b = store_.Take(ctx_, "Show");
  ASSERT_TRUE(b);
  // Moves the safety backup to its own second, hence the id ending in 190514.
  clock_.Advance(2s);
  fake_->SetWriteReply("/bus", "NO");
  auto [r, err] = store_.Restore(ctx_, b->ID, "");
  // /ch was accepted and /bus refused: one section's failure doesn't keep the other from being
  // written.
  EXPECT_EQ(r.Result.Written, 1u);
  EXPECT_EQ(r.Result.Failed, std::vector<std::string>{"/bus: NO"});
  ASSERT_TRUE(err);
  EXPECT_NE(base::As<IncompleteRestoreError>(err), nullptr);
  EXPECT_EQ(r.Undo.Name, "Before restoring Show");
  // The name starts with "Before" but has neither of the openings that mark an automatic backup.
  EXPECT_FALSE(r.Undo.Auto);
  EXPECT_EQ(r.Undo.ID, "20250303-190514");
  EXPECT_NE(r.ToJSON().find("{\"written\":1,\"failed\":[\"/bus: NO\"],\"undo\":{\"id\":\"20250303-190514\""),
            std::string::npos)
      << r.ToJSON();

  fake_->SetWriteReply("/bus", "OK");
  auto [ok, none] = store_.Restore(ctx_, b->ID, "");
  EXPECT_FALSE(none) << none.Message();
  EXPECT_EQ(ok.Result.Written, 2u);

  // Another console's backup is refused before anything is touched.
  fake_->SetIdentity("WING,10.0.0.8,Stage Right,ngc-full,S7,3.1-0");
  // Forgets the messages so far, so that the count below covers this one restore.
  fake_->ClearReceived();
  auto [refused, why] = store_.Restore(ctx_, b->ID, "");
  EXPECT_NE(base::As<OtherConsoleError>(why), nullptr);
  // A safety capture or a write would have added messages of its own.
  EXPECT_EQ(fake_->Count(), 1u);  // only the identity question

  // A safety backup that fails stops the restore.
  fake_->SetIdentity(kLive);
  // The console still says who it is, so the restore gets past Target and fails in the safety
  // capture.
  fake_->SetError(Kind::kDump, "/ch", "NODE NOT FOUND");
  auto [none2, first] = store_.Restore(ctx_, b->ID, "");
  EXPECT_EQ(first.Message(), "saving the console first: reading /ch: the console said NODE NOT FOUND");
}

TEST_F(BackupsTest, OneJobAtATime) {
  auto b = store_.Take(ctx_, "Show");
  ASSERT_TRUE(b);
  // Long enough that the unanswered write ends through the stop below and not through a timeout.
  client_->Timeout = 30s;
  // Without a reply to this write the restore hangs with the job lock held, which gives the rest
  // of the test its busy store.
  fake_->Silence(Kind::kWrite, "/ch");
  std::stop_source stop;
  std::jthread restore([&] {
    auto [r, err] = store_.Restore(Context(stop.get_token()), b->ID, "");
    EXPECT_TRUE(base::Is(err, base::ErrStopped)) << err.Message();
  });
  // Wait until the restore writes: identity, safety capture, then the write.
  auto writing = [&] {
    for (const auto& m : fake_->Messages()) {
      if (m.Address == "/ch" && testkit::FakeConsole::Classify(m) == Kind::kWrite) return true;
    }
    return false;
  };
  while (!writing()) ASSERT_TRUE(fake_->WaitReceived(fake_->Count() + 1));
  EXPECT_EQ(store_.Running(), "Restoring Show");
  // Both fail at once and don't wait for the restore to end.
  EXPECT_EQ(store_.Take(ctx_, "x").error(), ErrBusy);
  EXPECT_EQ(store_.Restore(ctx_, b->ID, "").second, ErrBusy);

  // TakeFirstRead waits for the job, and gives up with ErrBusy when told to.
  std::stop_source give_up;
  std::jthread waiter([&] {
    auto r = store_.TakeFirstRead(Context(give_up.get_token()));
    EXPECT_EQ(r.error(), ErrBusy);
  });
  // Only when the waiter sleeps between two tries does the stop reach it in the middle of its
  // wait.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  give_up.request_stop();
  // Joined before the next thread starts, so the one waiter counted below can only be the new one.
  waiter.join();

  // Now one that waits and then takes its backup.
  std::jthread taker([&] {
    auto r = store_.TakeFirstRead(ctx_);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Name, "Before reading your setup, Mar 3, 2025 7:05 PM");
    EXPECT_TRUE(r->Auto);
  });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  stop.request_stop();
  // The lock must be free before the clock moves. Otherwise the taker could wake, find it still
  // held and sleep again, with nothing left to advance the clock.
  restore.join();
  // Exactly one poll period, so one more try has to be enough.
  clock_.Advance(200ms);
  taker.join();
  EXPECT_EQ(store_.Running(), "");
}

// Asking what runs must never look like a job to the job that starts next.
TEST_F(BackupsTest, AskingWhatRunsNeverBlocksAJob) {
  std::jthread poller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::string r = store_.Running();
      // Empty between jobs, and also in the first job before its words are set. Later jobs find
      // the same words still there from the one before.
      EXPECT_TRUE(r.empty() || r == "Saving a backup of the console") << r;
    }
  });
  // The clock stands still, so the ids run from the bare second up to "-150", far below the limit
  // on suffixes.
  for (int i = 0; i < 150; i++) {
    auto b = store_.Take(ctx_, "Show");
    // Would fail as busy if Running ever took the job lock, even for a moment.
    ASSERT_TRUE(b) << "backup " << i << ": " << b.error().Message();
  }
  poller.request_stop();
  poller.join();
  EXPECT_EQ(store_.Running(), "");
}

TEST_F(BackupsTest, EnsureFirstTakesOneBackupPerConsole) {
  fake_->Silence(Kind::kRead, "/?");
  std::vector<std::string> logged;
  // The log function runs on the other thread while this one reads what was logged.
  std::mutex mu;
  std::jthread t([&] {
    store_.EnsureFirst(ctx_, 30s, [&](std::string_view msg, std::initializer_list<base::Attr> attrs) {
      std::lock_guard lock(mu);
      logged.push_back(std::string(msg) + " " + std::string(attrs.begin()->key) + "=" + attrs.begin()->value.Text());
    });
  });
  // The failure is logged before the sleep begins, so once there is a sleeper the message has to
  // be there.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(logged, std::vector<std::string>{"console backup: not yet error=console: no reply"});
  }
  fake_->Silence(Kind::kRead, "/?", 0);
  // Exactly the retry period. It is then 19:05:42, so the name below still says 7:05 PM.
  clock_.Advance(30s);
  t.join();
  auto list = store_.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Before Tovanel, Mar 3, 2025 7:05 PM");
  EXPECT_TRUE((*list)[0].Auto);

  // With a backup of this console in the folder, nothing more is taken.
  store_.EnsureFirst(ctx_, 30s);
  // Called on this thread with nobody to advance the clock: it has to return on its first try.
  EXPECT_EQ(store_.List()->size(), 1u);
  // Another console gets its own.
  fake_->SetIdentity("WING,10.0.0.8,Stage Right,ngc-full,S7,3.1-0");
  // The folder's only backup belongs to Stage Left S42, so it doesn't count for this console.
  store_.EnsureFirst(ctx_, 30s);
  EXPECT_EQ(store_.List()->size(), 2u);
}

}  // namespace
}  // namespace tovanel::console
