/*
 * Reports on the virtual consoles and carries out the actions on them, on top of the store, the
 * runner and the host. Status joins the store's records with the running console's save state and
 * the build record that a background copy fills in. A switch first claims the run's single switch,
 * then saves the console in use, then hands over to the host; the claim is given back only when
 * that fails. Renaming and duplicating the console in use save it first too, since the store has
 * only what was last written. Store must be set before any action that reads or changes a stored
 * console.
 */
#include "internal/virtualwing/manager.h"

#include <filesystem>
#include <system_error>

#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/planning/files.h"

namespace tovanel::virtualwing {

// The keys come from each type's Fields() table, so a new member reaches the JSON only once it is
// listed there.
void to_json(base::Json& j, const Build& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const View& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const ModelView& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Status& v) { base::ToJSON(j, v); }

namespace {

View ViewOf(const Wing& w, bool active) {
  View v;
  // Copies the whole stored record into the Wing part; the rest is worked out anew for each status
  // and never stored.
  static_cast<Wing&>(v) = w;
  v.ModelName = virtualwing::ModelName(w.Model);
  v.SourceWords = w.Source.Words();
  v.DeviceWords = w.Devices.Words();
  v.IsActive = active;
  v.VirtualName = virtualwing::VirtualName(w.Name);
  return v;
}

std::string RFC3339(base::Time t) { return t.FormatRFC3339(); }

}  // namespace

// With no manager the page still gets the list of models and a reason to show.
virtualwing::Status StatusOf(Manager* m) {
  if (m == nullptr) {
    virtualwing::Status st;
    for (const Model& model : kModels) st.Models.push_back({std::string(model.ID), std::string(model.Name)});
    st.Reason = "Virtual WINGs need the assistant's undo history turned on";
    return st;
  }
  return m->Status();
}

virtualwing::Status Manager::Status() {
  virtualwing::Status st;
  for (const Model& model : kModels) st.Models.push_back({std::string(model.ID), std::string(model.Name)});
  st.Available = Store != nullptr;
  // Everything below uses Store, so this return has to stay ahead of it.
  if (!st.Available) {
    st.Reason = "Virtual WINGs need the assistant's undo history turned on";
    return st;
  }
  std::string active_id;
  // Both the store's mark and a runner are needed: a mark alone leaves active_id empty, and no
  // console is shown as active.
  if (auto [a, found] = Store->Active(); found && Active) {
    st.Since = RFC3339(a.Since);
    st.Real = base::TrimSpace(a.Real.Name).empty() ? "the real console" : a.Real.Name;
    wingsim::Saver::State saved = Active->Saved();
    // A zero time means no save yet; Saved then stays empty and is left out of the JSON.
    if (!saved.At.IsZero()) st.Saved = RFC3339(saved.At);
    st.Unsaved = saved.Unsaved;
    st.SaveError = saved.Error;
    active_id = a.ID;
  }
  // A list that can't be read leaves Wings empty and the rest of the status intact.
  if (auto list = Store->List()) {
    for (const Wing& w : *list) {
      View v = ViewOf(w, !active_id.empty() && w.ID == active_id);
      if (v.IsActive) st.Active = v;
      st.Wings.push_back(std::move(v));
    }
  }
  st.Damaged = Store->Damaged();
  // The console left earlier and the offer to copy the live one make sense only on the real
  // console.
  if (!Active) {
    if (auto [p, found] = Store->Previous(); found) {
      // Looked up among the listed consoles, so a previous one that is no longer there is not
      // offered.
      for (const View& v : st.Wings) {
        if (v.ID != p.ID) continue;
        st.Previous = v;
        if (!p.At.IsZero()) st.PreviousAt = RFC3339(p.At);
        st.PreviousDefault = p.Default;
      }
    }
    LiveConsole live = LiveNow();
    if (!Upstream.empty() && live.Known) {
      st.CanCopyLive = true;
      st.LiveName = live.Name;
    }
  }
  // Taken last and only for this copy, so that reading the store doesn't hold up a running copy's
  // progress.
  base::MutexLock lock(build_->Mu);
  st.Build = build_->Build;
  return st;
}

// Tests and sets under one lock, so only one of two calls gets the claim. The other's error names
// the first one's target and wraps ErrSwitching.
base::Error Manager::claimSwitch(const std::string& target) {
  base::MutexLock lock(switchMu_);
  if (switching_) return base::WrapMessage("Tovanel is already switching to " + *switching_, ErrSwitching);
  switching_ = target;
  return {};
}

// Only for the caller that got the claim: one that was refused would free another's switch.
void Manager::dropSwitch() {
  base::MutexLock lock(switchMu_);
  switching_.reset();
}

base::Error Manager::SwitchTo(const std::string& id) {
  if (!Host) return base::NewError("switching isn't available here");
  auto w = Store->Get(id);
  if (!w) return w.error();
  // Two screens choosing at once: the second is told where the first is
  // taking Tovanel, instead of ending on a console it didn't choose.
  if (base::Error err = claimSwitch(w->Name)) return err;
  // The steps sit in a lambda so that each failure comes out in one place, where the claim is
  // given back.
  base::Error failed = [&]() -> base::Error {
    // Reads the tree before anything is changed, so a damaged console is refused while the run is
    // still whole.
    if (auto s = Store->Snapshot(id); !s) return base::Wrap(s.error(), "the virtual WING's console");
    RealConsole real;
    if (auto [a, found] = Store->Active(); found && Active) {
      // Going from one virtual console to another, the real console's identity is carried over
      // from the active record.
      real = a.Real;
      // The host ends the run, so unsaved changes must be written first; if they can't be, the
      // switch is off.
      if (base::Error err = Active->Save(false)) return base::Wrap(err, "saving this virtual WING first");
    } else if (LiveConsole live = LiveNow(); live.Known) {
      real = RealConsole{live.Name, live.Model};
    }
    (void)Store->ClearPrevious();
    return Host->SwitchTo(id, real);
  }();
  // A switch that went through ends the run: the claim stays until then.
  if (failed) dropSwitch();
  return failed;
}

base::Error Manager::SwitchBack() {
  if (!Host) return base::NewError("switching isn't available here");
  std::string real = "the real console";
  if (auto [a, found] = Store->Active(); found && Active && !base::TrimSpace(a.Real.Name).empty()) real = a.Real.Name;
  // A switch under way is said before the console this run is on: the run
  // is about to end with it.
  if (base::Error err = claimSwitch(real)) return err;
  if (!Active) {
    // Nothing is going to restart, so the claim must not block a later SwitchTo.
    dropSwitch();
    return ErrOnTheRealConsole;
  }
  base::Error failed = [&]() -> base::Error {
    if (base::Error err = Active->Save(false)) return base::Wrap(err, "saving the virtual WING first");
    return Host->SwitchBack();
  }();
  if (failed) dropSwitch();
  return failed;
}

base::Result<Wing> Manager::Rename(const std::string& id, const std::string& name) {
  if (Active && Active->Wing.ID == id) {
    if (base::Error err = Active->Save(false)) return std::unexpected(err);
  }
  auto [w, err] = Store->Rename(id, name);
  if (err) return std::unexpected(err);
  return w;
}

base::Error Manager::Delete(const std::string& id) { return Store->Delete(id); }

base::Result<Wing> Manager::SetEdition(const std::string& edition) {
  if (!Active) return std::unexpected(base::NewError("not on a virtual WING"));
  auto [w, err] = Store->Update(Active->Wing.ID, [&](Wing& rec) { rec.Edition = edition; });
  if (err) return std::unexpected(err);
  return w;
}

// On the real console the path comes back as it is. On a virtual one the record gets the path
// relative to the data folder and the caller the absolute one.
base::Result<std::string> Manager::BandFor(const std::string& path) {
  if (!Active) return path;
  auto data_dir = Store->DataDir(Active->Wing.ID);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto place = planning::PlaceBandFile(path, *data_dir);
  if (!place) return std::unexpected(place.error());
  auto [w, err] = Store->Update(Active->Wing.ID, [&](Wing& rec) { rec.Band = place->Rel; });
  if (err) return std::unexpected(err);
  return place->Abs;
}

base::Result<Wing> Manager::Blank(const std::string& name, const std::string& model, const Devices& d) {
  auto snap = virtualwing::Blank(model, d);
  if (!snap) return std::unexpected(snap.error());
  CreateOptions opts;
  // A blank name becomes "Blank " and the model's display name.
  opts.Name = base::TrimSpace(name).empty() ? "Blank " + ModelName(model) : name;
  opts.Snapshot = &*snap;
  opts.Source = Source{.Kind = "blank", .Name = ModelName(model), .Time = base::ClockOr(Store->clock).Now().UTC()};
  opts.Edition = EditionNow();
  return Store->Create(opts);
}

base::Result<Wing> Manager::Duplicate(const std::string& id, const std::string& name) {
  // The store copies what is written, so the console in use is saved first; a failed save means no
  // duplicate rather than an outdated one.
  if (Active && Active->Wing.ID == id) {
    if (base::Error err = Active->Save(false)) return std::unexpected(err);
  }
  return Store->Duplicate(id, name);
}

}  // namespace tovanel::virtualwing
