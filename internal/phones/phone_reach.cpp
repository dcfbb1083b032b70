// Why phones can or can't reach this engine, in plain words with the fix.
// Nothing is kept: every answer asks the cloud link, the tunnel and the
// interface list again.

#include <nlohmann/json.hpp>

#include <tuple>

#include "internal/band/png.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/tunnel_view.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::phones {

namespace {

// The reach view before it becomes JSON; empty texts are left out.
struct ReachWords {
  // State is the cloud client's own word unless PhoneReach puts "no_key" in its place. Mode is
  // filled only while connected, so "mode" is missing from the answer at other times.
  std::string State, Mode;
  // Starts false so that a branch has to claim success: only "connected" sets it, and a missing
  // relay base takes it back.
  bool OK = false;
  std::string Level, Summary, Message, Local, Fix, Error, ITNote, Proxy, ProxyFrom;

  base::Json JSON() const {
    base::Json j{{"state", State}};
    if (!Mode.empty()) j["mode"] = Mode;
    j["ok"] = OK;
    j["level"] = Level;
    j["title"] = "Phones from anywhere";
    j["summary"] = Summary;
    j["message"] = Message;
    // The optional keys go through here. The ones written directly above, apart from mode, are
    // present even when their text is empty, so a page can read them without checking.
    auto put = [&j](const char* key, const std::string& v) {
      if (!v.empty()) j[key] = v;
    };
    put("local", Local);
    put("fix", Fix);
    put("error", Error);
    put("it_note", ITNote);
    put("proxy", Proxy);
    put("proxy_from", ProxyFrom);
    return j;
  }
};

}  // namespace

std::string ITNote() {
  const std::string web(config::kCloudWebDomain);
  return "Tovanel needs one outbound connection: HTTPS to " + web +
         " on port 443. Nothing comes in, and no port needs opening. It works best with WebSockets allowed; if "
         "they're blocked it uses plain HTTPS instead, which is slower. Let " +
         web + " through without a proxy login and without TLS inspection.";
}

base::Result<std::string> PhoneQR(std::string_view text, int px) { return band::QRPNG(text, px); }

// Fills in what holds for any state first, lets exactly one branch choose the level and the words,
// then may append up to two sentences about ways in that don't need the cloud.
base::Json PhoneLinks::PhoneReach() const {
  const std::string web(config::kCloudWebDomain);
  const std::string settings = "Settings → " + web;
  // Without a cloud client a default status stands in, so the reads of st below need no null
  // check.
  cloud::ClientStatus st = Cloud ? Cloud->Status() : cloud::ClientStatus{};
  const bool registered = Cloud && Cloud->Registered();
  ReachWords v;
  v.State = st.State;
  // A key, a registration, a live connection or the state "revoked" is each enough to keep the
  // client's own state. A revoked mixer with no key left therefore still reads "Registration
  // ended", not "Not registered yet".
  if (!Cloud || (!Cloud->HasKey() && !registered && !st.Connected && st.State != "revoked")) v.State = "no_key";
  v.Fix = "#settings/cloud";
  // Links go out on the phones' own listener when this server is on
  // loopback only (LinkBase's order), so phones on this network reach it.
  v.Local = LanBase();
  // PhoneLANBase is empty unless the phone listener is up. Unlike LinkBaseLocal it doesn't mark a
  // link as shown, so asking for this view can't start the wait behind the no-phone warning.
  if (v.Local.empty()) v.Local = PhoneLANBase();
  v.Error = st.Error;
  std::tie(v.Proxy, v.ProxyFrom) = proxyenv::For(Proxies.get(), cloud::Site(Cloud ? Cloud->URL() : std::string()));
  if (st.Connected) v.Mode = st.Mode;
  const std::string crew = crewNoun();

  // A reference, not a copy: a branch that assigned v.State would also change the tests after the
  // chain.
  const std::string& s = v.State;
  if (s == "no_key" && v.Local.empty()) {
    v.Level = "warning";
    v.Summary = "Not registered yet";
    v.Message = "Phones can't reach this computer yet. Register this mixer with " + web + " (" + settings +
                ") so links work from anywhere.";
  } else if (s == "no_key") {
    v.Level = "info";
    v.Summary = "Not registered yet";
    v.Message = "Phones on this network can open links, but not from anywhere. Register this mixer with " + web +
                " (" + settings + ") so links for " + crew + " work on any network.";
  } else if (s == "refused" && !registered) {
    // A refusal without a registration is about the pasted key; with one, the next branch blames
    // the certificate. The narrower test has to come first.
    v.Level = "problem";
    v.Summary = "Key refused";
    v.Message = web + " turned this computer's key down: it may be mistyped, or it was taken back. Register this "
                      "mixer in " +
                settings + ", or paste the key again under Settings › Cloud (cloud.key).";
  } else if (s == "refused") {
    v.Level = "problem";
    v.Summary = "Certificate refused";
    v.Message = web + " turned this mixer's certificate down. Tovanel keeps trying; if it goes on, register this "
                      "mixer again in " +
                settings + ".";
  } else if (s == "revoked") {
    v.Level = "problem";
    v.Summary = "Registration ended";
    v.Message = web + " doesn't accept this mixer's certificate any more: it was revoked or released, or it ran out. "
                      "Register this mixer again in " +
                settings + ".";
  } else if (s == "connected") {
    v.Level = "ok";
    v.OK = true;
    v.Fix.clear();
    // An error text still in the status would otherwise be shown beside "Connected".
    v.Error.clear();
    v.Summary = "Connected";
    v.Message = "Connected to " + web + ": QR codes and links for " + crew + " work on any network, cellular too.";
    if (v.Mode == "https") {
      v.Summary = "Connected over plain HTTPS";
      v.Message += " This network blocks WebSockets, so Tovanel uses plain HTTPS instead: phones are a little "
                   "slower. It switches back by itself when WebSockets get through. To speed it up, ask the venue's "
                   "IT to allow WebSockets to " +
                   web + ".";
      v.ITNote = ITNote();
    }
    // Connected, but with no relay base to build links on. This runs after the plain HTTPS case
    // because it replaces that summary and message, and it sets Fix again, which was cleared
    // above.
    if (RelayBase().empty()) {
      v.OK = false;
      v.Level = "warning";
      v.Summary = "Connected to a test service";
      v.Fix = "#settings/cloud";
      v.Message = "Connected, but the service gave an address phones can't open (" + st.PublicURL + "). Use " + web +
                  " in " + settings + ".";
    }
  } else if (s == "proxy_login" && !proxyenv::HasLogin(Proxies.get())) {
    // The same state covers a login that is missing and one that was turned down; whether a login
    // is set tells them apart.
    v.Level = "problem";
    v.Summary = "The network's proxy wants a login";
    v.Message = "This network's proxy asks for a login before Tovanel can reach " + web +
                ". Put its user name and password in " + settings +
                " (under Show advanced options), or ask the venue's IT to let " + web + " through without one.";
    v.ITNote = ITNote();
  } else if (s == "proxy_login") {
    v.Level = "problem";
    v.Summary = "The network's proxy turned the login down";
    v.Message = "This network's proxy turned down the login in " + settings +
                ". Check the user name and password there, or ask the venue's IT for the right ones.";
    v.ITNote = ITNote();
  } else if (s == "unreachable") {
    v.Level = "problem";
    v.Summary = "Can't reach " + web;
    v.Message = "Tovanel can't reach " + web +
                ". Check this computer's internet connection; phone links work again by themselves once it's back. On "
                "a venue's network, Test the connection in " +
                settings + " says what's blocked, and ask the venue's IT to allow outbound HTTPS to " + web +
                " (port 443).";
    v.ITNote = ITNote();
  } else if (s == "reconnecting") {
    // A warning rather than a problem, and without the IT note, since the client retries by
    // itself.
    v.Level = "warning";
    v.Summary = "Reconnecting";
    v.Message = "The connection to " + web + " isn't up right now (it dropped, or " + web +
                " answered with an error). Tovanel keeps reconnecting by itself; phone links pause until it's back, "
                "and nothing on the console changes.";
  } else {
    // Any state not named above lands here, an empty one included.
    v.Level = "info";
    v.Fix.clear();
    v.Summary = "Connecting";
    v.Message = "Connecting to " + web + "…";
  }
  // The "no_key" messages already say what phones on this network can do, so they are left out
  // here.
  if (!v.OK && !v.Local.empty() && s != "no_key") v.Message += " Until then, phones on this network can still open links.";
  // Tests the state, not OK, so the test service case doesn't get this sentence though it can get
  // the one above. "reconnecting" with a local base and the tunnel up gets both, in this order.
  if (Tunnel && s != "connected" && Tunnel->Status().Up) {
    v.Message += " The rig's own address is up, so paired phones still connect.";
  }
  return v.JSON();
}

// The standard edition's words when none is told.
std::string PhoneLinks::crewNoun() const { return CrewNoun ? CrewNoun() : std::string("a friend at FOH"); }

}  // namespace tovanel::phones
