// Runs (many steps, one entry) and direct sends (no entry).

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

// The run keeps a service scoped to the caller, so its later sends and its entry go under that
// caller's role and name. An empty list skips the reachability check and still gives a run.
base::Result<Run> Service::Begin(const Context& ctx, const std::vector<std::string>& paths) const {
  if (auto err = canChange()) return std::unexpected(err);
  // As a change list: refused before anything is read while the console is
  // known gone or the journal couldn't keep the run's entry.
  if (!paths.empty()) {
    if (auto err = reachable(ctx, paths.front())) return std::unexpected(err);
  }
  if (auto err = recordable(paths.size())) return std::unexpected(err);
  Run r(scoped(ctx));
  if (auto err = r.Include(ctx, paths)) return std::unexpected(err);
  return r;
}

base::Error Run::Include(const Context& ctx, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    // A path included twice keeps its first value, the one from before the run wrote there.
    if (before_.contains(p)) continue;
    if (p.empty() || p[0] != '/') return base::Errorf("{} isn't an OSC path", base::Quote(p));
    if (auto err = s_.lacks(p)) return err;
    auto v = s_.before(ctx, p);
    // A value that can't be read couldn't be put back, so the include stops here; the paths before
    // it in the list stay part of the run.
    if (!v) return UnreadableBefore(p, v.error());
    before_.emplace(p, std::move(*v));
    paths_.push_back(p);
  }
  return {};
}

std::optional<console::Value> Run::Before(std::string_view path) const {
  auto it = before_.find(path);
  if (it == before_.end()) return std::nullopt;
  return it->second;
}

base::Error Run::Send(std::string_view path, const osc::Value& value) {
  auto it = before_.find(path);
  if (it == before_.end()) return base::Errorf("{} isn't part of this run", path);
  if (auto err = s_.allowed(path, value)) return err;
  auto [w, err] = s_.write(path, value, it->second);
  if (err) return err;
  s_.report(w);
  // Keeps the argument that went out, not the one asked. A later send to the path replaces it: -10
  // and then -5 finish as one change, with Sent -5 and the before value from the include.
  sent_.insert_or_assign(std::string(path), w.Msg.Args.empty() ? osc::Value(nullptr) : w.Msg.Args.front());
  return {};
}

std::pair<Entry, base::Error> Run::Finish(const Context& ctx, std::string_view reason) {
  std::vector<Change> changes;
  // Changes follow the order of inclusion, whatever order they were sent in; paths never sent are
  // left out.
  for (const auto& p : paths_) {
    auto sent = sent_.find(p);
    if (sent == sent_.end()) continue;
    const console::Value& b = before_.at(p);
    changes.push_back(Change{.Path = p, .Before = b.Raw, .BeforeDisplay = b.Display, .Sent = sent->second});
  }
  if (changes.empty()) return {Entry{}, base::NewError("nothing was changed")};
  Recorded done =
      s_.record(ctx, Entry{.Actor = s_.user(), .Reason = std::string(reason), .Changes = std::move(changes)});
  // An error beside a filled entry means the values went out but weren't all confirmed or saved.
  return {std::move(done.Entry), done.Unsure ? done.Unsure->Make() : base::Error{}};
}

base::Error Service::Send(const Context& ctx, std::string_view path, const osc::Value& value) const {
  const Service s = scoped(ctx);
  if (auto err = s.allowed(path, value)) return err;
  if (auto err = s.lacks(path)) return err;
  if (auto err = s.reachable(ctx, path)) return err;
  // Asks the console itself, not the cache, for the current value that write needs.
  auto v = s.Read(ctx, path);
  if (!v) return base::WrapMessage(fmt::format("{}: {}", path, v.error().Message()), v.error());
  auto [w, err] = s.write(path, value, *v);
  if (err) return err;
  s.report(w);
  return {};
}

}  // namespace tovanel::assistant
