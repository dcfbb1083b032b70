// The patch bay page and the stage-box routes it and the floorplan share:
// the page's read, the band file's boxes matched to the room, a box the
// console reports added to the plan, a box's OUT selector, and the wiring
// sheet as a PDF.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/request.h"
#include "internal/band/printer.h"
#include "internal/band/wiring.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/patch/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/wiring.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::patch::web {

namespace {

// The pictures of box faces come in the body: a few photos, never more.
constexpr size_t kMaxWiringBody = 16 * 1024 * 1024;

// Gives the page its patch, console, reach and USB tape in one answer. It changes nothing on the
// stage, and a patch that can't be built ends the request before the console and Mac hooks are
// asked.
void Patch(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto bay = patch::PatchBayOf(*svc);
  if (!bay) return admin::kit::Fail(w, bay.error());
  // The hooks are optional. With an empty reach the console has blank names, is offline and isn't
  // known; with an empty mac there is no tape.
  base::Json reach = c.ConsoleReach ? c.ConsoleReach() : base::Json::object();
  base::Json mac = c.MacNow ? c.MacNow() : base::Json::object();
  const bool fromMac = mac.value("house_from_mac", false);
  // The plan is asked for its words just when a tape is possible: without house music and without
  // a fresh report MacUSBTape gives null whatever the words are.
  if ((fromMac || mac.value("fresh", false)) && c.MacHouse) {
    // Without the plan the tape names the USB inputs in general words.
    if (auto words = c.MacHouse(); words) mac["mac_house_usb"] = *words;
  }
  const bool listening = c.FeedbackListening && c.FeedbackListening();
  // Offline takes both a reach that isn't ok and a state other than "checking", so a console still
  // being looked for isn't called offline. These values are read before reach is moved into the
  // answer below.
  base::Json console{{"name", reach.value("name", "")},
                     {"model", reach.value("model", "")},
                     {"hardware", reach.value("hardware", "")},
                     {"offline", !reach.value("ok", false) && reach.value("state", "") != "checking"},
                     {"known", reach.value("known", false)}};
  admin::kit::WriteJSON(w, base::Json{{"patch", *bay},
                                 {"console", std::move(console)},
                                 {"reach", std::move(reach)},
                                 {"usb", MacUSBTape(mac, listening)}});
}

// Reads no field of its own, but the prelude still wants a JSON body: "{}" passes and an empty
// body is 400. When the prelude gives no service, the request ends here with nothing more written.
void BoxSync(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [](const base::Json&) {});
  if (!svc) return;
  auto [sync, err] = patch::SyncBoxes(*svc);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: band file's stage boxes matched to the room",
                             {{"changes", static_cast<int64_t>(sync.Lines.size())}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"sync", sync}});
}

// The port and model go to AddBox as they were read, and its error is what the page sees, such as
// "the AES50 port is A, B or C" for port D. Once the box is added the answer is ok, whatever
// becomes of the inputs.
void BoxAdd(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string port, model;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "port", port);
    base::ReadField(j, "model", model);
  });
  if (!svc) return;
  auto [where, err] = patch::AddBox(*svc, port, model);
  if (err) return admin::kit::Fail(w, err);
  base::Json out{{"ok", true}, {"where", where}};
  // The new box takes the inputs nearest to it, as a fresh floorplan does;
  // a failure here leaves the box added and the inputs where they were.
  if (base::Json assigned = AutoAssign(svc, c.Log, "a stage box added"); !assigned.is_null()) {
    // The key is there just when the assignment gave something, so its absence means there is
    // nothing to show.
    out["assigned"] = std::move(assigned);
  }
  admin::kit::WriteJSON(w, out);
}

// SetBoxOutputs judges the number, not this handler: for an S16, 9 picks outputs 9–16, while 3
// starts no group of eight and is refused. A body without a box is refused earlier, with its own
// words.
void BoxOutputs(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string box;
  int64_t first = 0;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "box", box, "say which stage box");
    base::ReadField(j, "first", first);
  });
  if (!svc) return;
  auto [where, err] = patch::SetBoxOutputs(*svc, box, first);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: stage box outputs set",
                             {{"box", box}, {"first", first}, {"where", where}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"where", where}});
}

// The band's name fit for a file name: / \ : * ? " < > | and control
// characters become "-".
std::string SheetName(std::string_view band) {
  std::string out(band);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of "Å" would be negative, so below 0x20,
    // and turn into dashes. With it "Trio/Ålborg" becomes "Trio-Ålborg wiring.pdf".
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  return out + " wiring.pdf";
}

// Turns the request into a PDF in steps that can each end it: the stage, a turn for a large body,
// the body, the paper, the sheet, then the print.
void WiringPrint(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  std::string paper;
  std::map<std::string, std::string> faces;
  // The turn is taken before the body is read and stays in scope to the end, so the decoded
  // pictures and the printing are covered by it too.
  auto turn = c.LargeBodies->Wait(r);
  if (!turn) return;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "paper", paper);
            // Faces left out or null mean no pictures; any other value that isn't an object is
            // refused.
            if (j.contains("faces") && !j["faces"].is_null()) {
              if (!j["faces"].is_object()) throw std::invalid_argument("faces: not an object");
              for (const auto& [name, data] : j["faces"].items()) {
                if (!data.is_string()) throw std::invalid_argument("faces: " + name + ": not a base64 text");
                // One face that isn't base64 refuses the whole request with 400. Whether the bytes
                // are a picture isn't checked here.
                auto bytes = floor::unbase64(data.get<std::string>());
                if (!bytes) throw std::invalid_argument("faces: " + name + ": not base64");
                faces[name] = std::move(*bytes);
              }
            }
          },
          kMaxWiringBody)) {
    return;
  }
  // Checked before the sheet is built. A body without a paper leaves the text empty, which passes.
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  const std::string word = c.Edition && c.Edition() == "church" ? "Input box" : "Stage box";
  auto sheet = views::Wiring(*svc, word, faces, "");
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  // The decode turn stays the service's own and is lent for this call. An error from here is 500,
  // as the request itself has been accepted by now; errors in making the sheet go through Fail, so
  // a missing band file is 422.
  auto pdf = band::PrintWiring(*sheet, band::PrintOptions{.Paper = paper, .DecodeTurn = svc->DecodeTurn.get()});
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  admin::kit::WritePDF(w, *pdf, SheetName(sheet->Band));
}

}  // namespace

// Makes the tape for the console's USB socket, or null when there is nothing to say. Two separate
// facts can call for it: a fresh report whose usb check is ok, or house music coming from the Mac.
base::Json MacUSBTape(const base::Json& mac, bool listening) {
  const bool fresh = mac.value("fresh", false);
  const bool fromMac = mac.value("house_from_mac", false);
  bool confirmed = false;
  // The report can be null, and an old one proves nothing about the link now, so both are ruled
  // out before its checks are read.
  if (auto r = mac.find("report"); fresh && r != mac.end() && r->is_object()) {
    if (auto checks = r->find("checks"); checks != r->end() && checks->is_array()) {
      for (const base::Json& c : *checks) {
        if (c.is_object() && c.value("id", "") == "usb" && c.value("state", "") == "ok") confirmed = true;
      }
    }
  }
  // House music alone is enough for a tape, even with no report or with a usb check that failed.
  if (!confirmed && !fromMac) return nullptr;
  std::vector<std::string> uses;
  if (fromMac) uses.emplace_back("house music");
  // The listener is named just over a confirmed link: with house music on, a failed usb check and
  // listening true, the tape says "house music" alone.
  if (confirmed && listening) uses.emplace_back("feedback listener");
  std::string words = mac.value("mac_house_usb", "");
  // Patch leaves the words out when there is no plan or the plan fails, and the text falls back to
  // these inputs.
  if (words.empty()) words = "USB 1–2";
  base::Json tape{{"label", "MAC USB"}};
  std::string use;
  for (const std::string& u : uses) use += (use.empty() ? "" : " · ") + u;
  // A confirmed link that nothing uses gets a tape with no use key, not an empty one.
  if (!use.empty()) tape["use"] = use;
  tape["info"] = "USB to the Mac running Tovanel: the Mac's sound arrives on " + words;
  return tape;
}

// Moves the context into one shared constant copy that the handlers hold, so it lives as long as
// the routes do, and the caller needn't keep its own.
admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    t.Handle("GET /api/stage/patchbay", mark::kAnyPhone, [c](httpd::ResponseWriter& w, httpd::Request& r) { Patch(*c, w, r); });
    t.Handle("POST /api/stage/boxes/sync", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { BoxSync(*c, w, r); });
    t.Handle("POST /api/stage/boxes/add", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { BoxAdd(*c, w, r); });
    // Among the routes set up directly here, this one alone has the console mark. The tests get
    // 409 from it under the rack lock, while the wiring sheet still prints.
    t.Handle("POST /api/stage/boxes/outputs", mark::kConsole | mark::kOperator,
             [c](httpd::ResponseWriter& w, httpd::Request& r) { BoxOutputs(*c, w, r); });
    t.Handle("POST /api/stage/wiring/print", mark::kOperator,
             [c](httpd::ResponseWriter& w, httpd::Request& r) { WiringPrint(*c, w, r); });
    RouteSockets(c, t);
    RouteBoxes(c, t);
    RouteAssign(c, t);
    RouteOutputs(c, t);
  };
}

}  // namespace tovanel::stage::patch::web
