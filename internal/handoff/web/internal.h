#pragma once
// The handoff handlers' shared state (this folder's files only).

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/handoff/stage/taps.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/httpd.h"

namespace tovanel::base {
class Clock;
class Logger;
}
namespace tovanel::assistant {
struct Service;
struct SetRequest;
struct Entry;
}
namespace tovanel::stage {
namespace levels { struct RebalanceRequest; }
}

namespace tovanel::handoff::web::detail {

inline constexpr std::string_view kRetired =
    "This link was made before Tovanel's groups changed, so it can't move the mix any more. Ask whoever gave it "
    "to you for a new one.";

// The answer of a tap whose plan no longer matched when it was applied.
inline constexpr std::string_view kChangedAtDesk = "it changed at the desk just now: try again";

// To 0.1 dB, halves away from zero.
inline double Round1(double v) { return std::round(v * 10) / 10; }

// One tap's body.
struct HAction {
  std::string Do, Path, Pin, Act, Part, Group, Press;
  int Dir = 0;
  // The taps a phone made while its last one was on its way, sent as one
  // step of that many: a level's, a group's or a part's.
  int Taps = 1;
  bool On = false, Confirm = false;
};

// The most taps one step takes (a room's part moves 3 dB a tap, at most
// 9 dB at once); a phone sends the rest next.
inline constexpr int kMaxTaps = 3;

class HandoffWeb {
 public:
  explicit HandoffWeb(Context c);

  void Page(httpd::ResponseWriter& w, httpd::Request& r);
  void State(httpd::ResponseWriter& w, httpd::Request& r);
  void Do(httpd::ResponseWriter& w, httpd::Request& r);
  void Direct(httpd::ResponseWriter& w, httpd::Request& r);
  // Whether the console has answered for one of the link's own changes.
  void Confirmed(httpd::ResponseWriter& w, httpd::Request& r);
  // A room link (handoff_helper.cpp).
  void Helper(httpd::ResponseWriter& w, httpd::Request& r);

  // The engineer's side (handoff_engineer.cpp).
  void View(httpd::ResponseWriter& w, httpd::Request& r);
  void Create(httpd::ResponseWriter& w, httpd::Request& r);
  void TakeBack(httpd::ResponseWriter& w, httpd::Request& r);
  void UndoLink(httpd::ResponseWriter& w, httpd::Request& r);
  void Revoke(httpd::ResponseWriter& w, httpd::Request& r);
  void LinkSummary(httpd::ResponseWriter& w, httpd::Request& r);
  void QR(httpd::ResponseWriter& w, httpd::Request& r);

  // The meter stream of a link (handoff_mix.cpp).
  void Meters(httpd::ResponseWriter& w, httpd::Request& r);
  // The engineer's volunteer mixes (handoff_groups.cpp).
  void GroupsView(httpd::ResponseWriter& w, httpd::Request& r);
  void GroupsSetup(httpd::ResponseWriter& w, httpd::Request& r);
  void GroupsStep(httpd::ResponseWriter& w, httpd::Request& r);
  void HandoffMix(httpd::ResponseWriter& w, httpd::Request& r);

 private:
  // What one tap works with, once its checks have passed.
  struct Tap {
    httpd::ResponseWriter& w;
    httpd::Request& r;
    const handoff::Link& l;
    const HAction& a;
    std::string label, prefix;
  };

  base::Clock& Clk() const;
  base::Logger& Log() const;
  // The store, the stage service and its change service are all there.
  bool Ready() const;
  // The engineer side's guard: 404 with the JSON sentence when not Ready.
  bool Guard(httpd::ResponseWriter& w) const;
  // The link of the request's token; none once the refusal is written.
  std::optional<handoff::Link> Resolve(httpd::ResponseWriter& w, httpd::Request& r) const;
  std::string AskWho(const handoff::Link& l) const;
  // Whom a show link's Call the band, Feedback! and Mute all mics tell: the
  // person chosen when it was made, else the band file's sound tech; "" for
  // nobody, and then the page offers no Call the band.
  std::string CallWho(const handoff::Link& l) const;
  stage::RoomOpenAnswer Open() const;
  base::Result<double> Fader(std::stop_token stop, std::string_view path) const;
  std::optional<double> Cached(std::string_view path) const;
  std::vector<assistant::Entry> Entries(const handoff::Link& l, size_t want = 0) const;
  bool MuteOnly(const handoff::Link& l, const handoff::Mute& m, const std::optional<stage::HandoffRooms>& rooms) const;
  std::optional<stage::HandoffRooms> RoomsView() const;
  base::Json Parts(const handoff::Link& l, const std::optional<stage::HandoffRooms>& rooms) const;
  static base::Json EntryView(const assistant::Entry& e);
  static std::string Remote(const httpd::Request& r);

  stage::HandoffChoices Choices() const;
  std::string AnnounceMic() const;
  base::Json EntriesJSON(const handoff::Link& l) const;
  // A sender that reaches phones.
  bool CanText() const;
  // Texts the link to number, in text(first name, the link's address, its
  // end "3:04 PM"), through the sender there is (the outbox too); whether
  // it went out. Why not goes into out's text_error (and texting_setup),
  // the receipt into its receipt and whether it reaches phones into
  // texting_live.
  bool TextLink(httpd::Request& r, const handoff::Link& l, const std::string& number, std::string_view base,
                base::Json& out,
                const std::function<std::string(std::string_view hi, std::string_view at, std::string_view until)>&
                    text) const;
  // The group-bus set-up in force, as an entry view; none without one.
  std::optional<base::Json> GroupsSetUp() const;

  // A mix link's groups and the meter table of a link (handoff_mix.cpp).
  base::Json Groups(const handoff::Link& l) const;
  base::Json MeterChannels(const handoff::Link& l) const;

  // The taps (handoff_do.cpp).
  void Refuse(Tap& t, std::string_view what) const;
  // A console setting in the words a phone shows, never its path: "the
  // fader on channel 2 (Guitar)".
  std::string SettingWords(std::string_view path) const;
  // The answer of a tap the engine wrote or refused: a level it couldn't
  // read 503, a level at its limit 409, another refusal 422.
  void Answer(Tap& t, const base::Result<stage::Tapped>& done) const;
  // The answer of a tap the console took: logged, and said.
  void Applied(Tap& t, const assistant::Entry& e, std::string_view said, std::string_view warning = {}) const;
  // A rebalance of the tap applied: said, or the entry's reason without the
  // link's prefix when empty.
  void ApplyRebalance(Tap& t, const tovanel::stage::levels::RebalanceRequest& req, const std::string& said) const;
  void Level(Tap& t) const;
  void Mute(Tap& t) const;
  void Mics(Tap& t) const;
  void Undo(Tap& t) const;
  void Cue(Tap& t) const;
  void Call(Tap& t) const;
  void Feedback(Tap& t);
  void Announce(Tap& t) const;
  void OnStage(Tap& t) const;
  void Ask(Tap& t) const;
  // The balance, part and group taps (handoff_mix.cpp).
  void Balance(Tap& t, const handoff::Level& lv) const;
  void PartTap(Tap& t) const;
  void Group(Tap& t) const;
  std::string Where(const handoff::Link& l) const;

  Context p_;
};

}  // namespace tovanel::handoff::web::detail
