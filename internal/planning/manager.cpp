/*
 * Answers the planning pages by combining the show store, the host that runs sessions, and this
 * core's own session if it has one. Status gathers all three into one record and adds the progress
 * of the background jobs. Opening and closing go through the host, while creating and deleting
 * first check whether the show is open and then go to the store. Store, Host and Session can each
 * be absent, so the methods check for what they need and answer with an error or a reduced status.
 */
#include "internal/planning/manager.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/planning/files.h"

namespace tovanel::planning {

// The JSON library finds these by the argument's namespace, so they have to stay in the same
// namespace as the types.
void to_json(base::Json& j, const ListenerView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SessionView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Capture& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Comparison& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const ShowView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Status& v) { base::ToJSON(j, v); }

namespace {

constexpr int64_t kSaveEveryS = std::chrono::duration_cast<std::chrono::seconds>(wingsim::Saver::kEvery).count();

// The date is the local one, so "today" changes at local midnight and not at UTC's.
std::string Today(base::Clock* clock) { return base::ClockOr(clock).Now().Local().Format(base::kDateOnly); }

}  // namespace

std::string URL(std::string_view id) { return "plan/" + std::string(id) + "/"; }

Manager::~Manager() {
  base::MutexLock lock(jobs_mu_);
  // The joins have to happen here: mu_ and the progress fields are declared after the threads and
  // so are destroyed before them, while a running job still uses them.
  capture_thread_ = std::jthread();  // stops and joins
  compare_thread_ = std::jthread();
}

// Unlike the destructor this asks no job to stop, so it can wait as long as a job's time limit. No
// new job can start meanwhile, since jobs_mu_ is held.
void Manager::WaitJobs() {
  base::MutexLock lock(jobs_mu_);
  if (capture_thread_.joinable()) capture_thread_.join();
  if (compare_thread_.joinable()) compare_thread_.join();
}

planning::Status StatusOf(Manager* m) {
  if (m == nullptr) {
    planning::Status st;
    st.Reason = "Planning needs the assistant's undo history (assistant.journal) turned on";
    return st;
  }
  return m->Status();
}

planning::Status Manager::Status() {
  planning::Status st;
  st.Available = Unavailable.empty();
  st.Reason = Unavailable;
  st.Today = Today(clock);
  st.SaveEveryS = kSaveEveryS;
  st.CanSwitch = Host != nullptr;
  if (Store) {
    planning::State state = Store->State();
    st.Error = state.Error;
    st.LastClosed = state.Closed;

    std::set<std::string> open;
    if (Host) {
      st.Sessions = Host->Sessions();
      st.Listeners = Host->Listeners();
      for (const SessionView& v : st.Sessions) {
        open.insert(v.ID);
        // The listener comes from the host's entry for this core's show, so it stays empty when
        // there is no host.
        if (Session && v.ID == Session->Show.ID) st.Listener = v.Listener;
      }
    }
    if (auto profiles = Store->Profiles()) st.Profiles = std::move(*profiles);
    if (auto shows = Store->Shows()) {
      for (const planning::Show& s : *shows) {
        ShowView v;
        // Fills the Show part of the view; the fields the page adds are set after it.
        static_cast<planning::Show&>(v) = s;
        v.DisplayTitle = s.Title();
        v.URL = URL(s.ID);
        v.Open = open.contains(s.ID);
        // Dates written YYYY-MM-DD sort as text in date order, so "2026-10-03" is past on
        // "2026-10-04". A show dated today isn't past, and a template never is.
        v.Past = !s.Template && s.Date < st.Today;
        if (Session && Session->Show.ID == s.ID) {
          v.Open = true;
          Session::SaveState saved = Session->Saved();
          // Before the session's first save the time is zero, and the one from the store's record
          // stays.
          if (!saved.At.IsZero()) v.Saved = saved.At;
          v.Unsaved = saved.Unsaved;
          if (!saved.Error.empty()) st.Error = "Saving the show's console: " + saved.Error;
          st.Mode = "planning";
          st.Since = Session->Since;
          // Copied once the view is complete and before it is moved into the list below.
          st.Show = v;
        }
        st.Shows.push_back(std::move(v));
      }
    }
  }
  base::MutexLock lock(mu_);
  st.Capture = capture_;
  // While a new comparison runs, the previous result stays visible with Running set. Only the
  // first run, with no result yet, shows an empty one.
  if (compare_) {
    st.Compare = *compare_;
    st.Compare->Running = comparing_;
  } else if (comparing_) {
    st.Compare = Comparison{};
    st.Compare->Running = true;
  }
  return st;
}

base::Error Manager::Open(const std::string& id) {
  if (!Host || !Store) return base::NewError("shows can't be opened here");
  // The record and the console snapshot are both read before the host is asked, so a show with
  // either unreadable is refused with that error and no session is started.
  if (auto s = Store->Show(id); !s) return s.error();
  if (auto snap = Store->ShowSnapshot(id); !snap) return base::Wrap(snap.error(), "the show's console");
  return Host->OpenSession(id);
}

base::Error Manager::Close(const std::string& id) {
  std::string which = id;
  // An empty id means the show of this core's own session.
  if (which.empty() && Session) which = Session->Show.ID;
  if (which.empty()) return base::NewError("say which show to close");
  if (!Host) return base::NewError("shows can't be opened or closed here");
  return Host->CloseSession(which);
}

base::Error Manager::Save() {
  if (!Session) return base::NewError("no show is open here");
  return Session->Save(true);
}

// Covers every session the host lists, not just this core's. The own session is checked first, so
// it is found without a host too.
bool Manager::IsOpenHere(const std::string& id) {
  if (Session && Session->Show.ID == id) return true;
  if (!Host) return false;
  auto sessions = Host->Sessions();
  return std::any_of(sessions.begin(), sessions.end(), [&](const SessionView& v) { return v.ID == id; });
}

base::Result<planning::Show> Manager::CreateShow(const NewShow& req) {
  if (!Store) return std::unexpected(base::NewError(Unavailable.empty() ? "planning is unavailable" : Unavailable));
  // If the source isn't this core's show, IsOpenHere can only have found it through Host, so Host
  // is set when SaveSession is called below.
  if (req.From == "show" && IsOpenHere(req.Source)) {
    // The copy is to hold the show as it stands now, not as last saved.
    base::Error err = Session && Session->Show.ID == req.Source ? Session->Save(false) : Host->SaveSession(req.Source);
    if (err) return std::unexpected(err);
  }
  return Store->CreateShow(req);
}

base::Error Manager::DeleteShow(const std::string& id) {
  if (!Store) return base::NewError(Unavailable.empty() ? "planning is unavailable" : Unavailable);
  if (IsOpenHere(id)) return base::NewError("this show is open: close it first");
  return Store->DeleteShow(id);
}

base::Result<std::string> Manager::BandFor(const std::string& path) {
  if (!Session) return path;
  auto place = PlaceBandFile(path, Session->DataDir());
  if (!place) return std::unexpected(place.error());
  // The show's record gets the path relative to its data folder, such as "bands/a.json", while the
  // caller gets the absolute one. Without a session the path went back unchanged above.
  auto [show, err] = Session->Store->UpdateShow(Session->Show.ID, [&](planning::Show& s) { s.Band = place->Rel; });
  if (err) return std::unexpected(err);
  return place->Abs;
}

}  // namespace tovanel::planning
