/*
 * Turns a socket such as "A.20" into words for the place where the cable goes: a stage box and its
 * own socket number, or the console. A PlugNames holds the console's name and a list of boxes, and
 * At looks sockets up in it. physical and floorPlugs fill the list from a floorplan alone, while
 * plugNames goes through buildChains and so also takes in the band file's boxes and what the
 * console reports.
 */
#include "internal/stage/patch/plugs.h"

#include <fmt/format.h>

#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

void to_json(base::Json& j, const PlugAt& v) { base::ToJSON(j, v); }

namespace {

void AddBoxes(std::vector<PlugBox>& boxes, const std::vector<floor::DropPoint>& drops) {
  for (const floor::DropPoint& d : drops) {
    // Drops on LCL or AUX stand for the console itself, which At words separately. The rest are
    // marked as connected, since a floorplan says nothing about that.
    if (d.Port == "LCL" || d.Port == "AUX") continue;
    boxes.push_back({d.Label, d.Where, d.Model, d.Port, d.First, d.Last, false});
  }
}

}  // namespace

std::string plugBoxWords(std::string_view label, std::string_view where) {
  const std::string_view w = base::TrimSpace(where);
  if (w.empty()) return std::string(label);
  return fmt::format("{} ({})", label, w);
}

// Names the first and last socket of a run: socket 5 with count 2 gives "sockets 5 and 6".
std::string plugSocketWords(int64_t socket, int64_t count) {
  if (count <= 1) return fmt::format("socket {}", socket);
  return fmt::format("sockets {} and {}", socket, socket + count - 1);
}

PlugAt PlugNames::At(std::string_view socket) const {
  const SocketRef s = sockets(socket);
  // A text with no socket numbers in it gets words only; Box, Model and the counts keep their
  // defaults.
  if (s.Numbers.empty()) return {.Words = PlugWords(socket)};
  const int64_t first = s.Numbers.front();
  const int64_t last = s.Numbers.back();
  const auto count = static_cast<int64_t>(s.Numbers.size());
  if (s.Group == "A" || s.Group == "B" || s.Group == "C") {
    for (const PlugBox& b : boxes) {
      // The first box that carries the first channel wins, so the order of boxes matters where
      // ranges overlap. A pair is placed by its first channel.
      if (b.port != s.Group || first < b.first || first > b.last) continue;
      // Converts the AES50 channel to the box's own numbering: A.20 on a box that starts at 17 is
      // socket 4.
      const int64_t on = first - b.first + 1;
      std::string words = plugBoxWords(b.label, b.where) + " · " + plugSocketWords(on, count);
      if (b.off) words += " · not connected";
      return {.Words = std::move(words), .Box = b.label, .Model = b.model, .Socket = on, .Sockets = count,
              .Off = b.off};
    }
    // No box carries the channel, so the words name the AES50 channels themselves and Box stays
    // empty.
    if (count > 1) {
      return {.Words = fmt::format("AES50 {} channels {} and {} (no stage box carries them yet)", s.Group, first,
                                   last)};
    }
    return {.Words = fmt::format("AES50 {} channel {} (no stage box carries it yet)", s.Group, first)};
  }
  if (s.Group == "LCL" || s.Group == "AUX") {
    const bool aux = s.Group == "AUX";
    const std::string_view kind = aux ? "aux in" : "input";
    std::string words = count > 1 ? fmt::format("{} · {}s {} and {}", consoleName, kind, first, last)
                                   : fmt::format("{} · {} {}", consoleName, kind, first);
    // Box is the fixed word "console", with the name shown to people in Model. Local sockets need
    // no conversion, so the number is used as it is.
    return {.Words = std::move(words), .Box = "console", .Model = consoleName, .Socket = first, .Sockets = count,
            .Aux = aux};
  }
  return {.Words = PlugWords(socket)};
}

PlugNames plugNamesOf(const std::vector<PlugBox>& chained, std::string consoleName) {
  PlugNames t{.consoleName = consoleName.empty() ? "WING" : std::move(consoleName)};
  // Two passes put connected boxes ahead of missing ones, so At prefers a connected box when both
  // cover a channel. Within each group the chain order is kept.
  for (bool off : {false, true}) {
    for (const PlugBox& b : chained) {
      if (b.off == off) t.boxes.push_back(b);
    }
  }
  return t;
}

std::string physical(const floor::Floorplan* fp, std::string_view socket) {
  PlugNames t{.consoleName = "WING"};
  if (fp != nullptr) {
    // Works on a copy, so that the Wing entries can be appended without changing the floorplan. If
    // several console drops have labels, the last one names the console.
    std::vector<floor::DropPoint> drops = fp->Drops.value_or(std::vector<floor::DropPoint>{});
    drops.insert(drops.end(), fp->Wing.begin(), fp->Wing.end());
    for (const floor::DropPoint& d : drops) {
      if ((d.Port == "LCL" || d.Port == "AUX") && !d.Label.empty()) t.consoleName = d.Label;
    }
    AddBoxes(t.boxes, drops);
  }
  return t.At(socket).Words;
}

PlugNames floorPlugs(const Service& svc, const floor::Floorplan* fp) {
  // The console's name comes from consoleIn, not from a drop's label as in physical. fp may be
  // null, which leaves the box list empty.
  auto [model, name, live] = floor::Floorplans(svc).consoleIn(fp);
  (void)name;
  (void)live;
  PlugNames t{.consoleName = model.Name};
  if (fp != nullptr && fp->Drops) AddBoxes(t.boxes, *fp->Drops);
  return t;
}

std::string floorPlug(const Service& svc, const floor::Floorplan* fp, std::string_view socket) {
  return floorPlugs(svc, fp).At(socket).Words;
}

PlugNames plugNames(const Service& svc, const band::File* file) {
  // A floorplan that cannot be read counts as none.
  floor::Floorplan fp;
  bool haveFloorplan = false;
  if (svc.Venues) {
    auto [venue, plan, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err) {
      fp = std::move(plan);
      haveFloorplan = true;
    }
  }
  // Passes null rather than the empty fp, so that having no floorplan is not taken for a blank
  // one.
  auto [model, name, live] = floor::Floorplans(svc).consoleIn(haveFloorplan ? &fp : nullptr);
  (void)name;
  (void)live;
  // Without the console's values every port counts as not read yet.
  const auto reports = svc.Assistant && svc.Assistant->Cache
                           ? consoleReports(*svc.Assistant->SharedModel()->Model().Values)
                           : consoleReports(assistant::Values{});
  const std::vector<floor::DropPoint> drops =
      haveFloorplan && fp.Drops ? *fp.Drops : std::vector<floor::DropPoint>{};
  const std::vector<band::StageBox> boxes = file != nullptr ? file->Boxes() : std::vector<band::StageBox>{};
  // Drops, band file boxes and console reports are merged here, and a null file adds no boxes.
  // Boxes whose state is "missing" stay in the list but are marked off, so their sockets can still
  // be named with "not connected" added.
  auto [from, chains] = buildChains(drops, boxes, reports);
  (void)from;
  std::vector<PlugBox> chained;
  for (const AES50Chain& c : chains) {
    for (const ChainBox& b : c.Boxes) {
      chained.push_back({b.Label, b.Where, b.Model, c.Port, b.First, b.Last, b.State == "missing"});
    }
  }
  return plugNamesOf(chained, model.Name);
}

}  // namespace tovanel::stage::patch
