#pragma once
// Where links handed to phones point (a musician's mix link, a pairing
// code, a handoff link): never an address no phone can open, such as
// 127.0.0.1 or localhost. PhoneLinks chooses the base, says in words why
// phones can or can't reach this engine, and keeps the phone-only listener's
// and the rig's own address's views; the helpers below judge addresses and
// answer a failed choice. One per run, shared by the live server and every
// planning show's.
//
//   auto base = links.LinkBase(page_origin);
//   if (!base) return Answer(w, phones::NoPhoneLink(base.error()));
//   std::string link = *base + "/m/" + token;
//
// Nothing is cached: every call asks the cloud link and the interface list
// again, so a phone never gets a base that stopped working a minute ago.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::cloud {
class ClientView;
}
namespace tovanel::proxyenv {
class Proxies;
}

namespace tovanel::phones {

class PhoneLocal;
class Tunnel;

// A refusal the routes answer as it is: its HTTP status, and as its JSON
// body {error, offline, phones_unreachable, fix} with the flags left out
// while false and fix while "".
struct Refusal {
  int Status = 0;
  std::string Error{};
  bool Offline = false;
  bool PhonesUnreachable = false;
  std::string Fix{};
};
void to_json(base::Json& j, const Refusal& r);

class PhoneLinks {
 public:
  PhoneLinks();
  ~PhoneLinks();
  PhoneLinks(const PhoneLinks&) = delete;
  PhoneLinks& operator=(const PhoneLinks&) = delete;

  // Set before serving.
  std::string Listen;                      // the admin listener's address: its base on the local network
  std::shared_ptr<const cloud::ClientView> Cloud;  // may be absent
  // The phone-only listener's state; absent when there is none
  // (phones.local off).
  std::shared_ptr<PhoneLocal> Local;
  // The supervisor of the rig's own address (tunnel_view.h); absent while
  // it is switched off. TunnelDir: the folder its program is downloaded
  // into ("": none). TunnelFetch: whether a download can work here and the
  // download itself; unset, the tunnel package's own.
  std::shared_ptr<phones::Tunnel> Tunnel;
  std::string TunnelDir;
  struct TunnelFetcher {
    std::function<bool()> Possible;
    std::function<base::Result<std::string>(std::stop_token stop, const std::string& dir)> Fetch;
  };
  TunnelFetcher TunnelFetch;
  // The computer's interface addresses as address/prefix texts
  // ("192.168.1.20/24"), in the system's order; unset: the system's list.
  std::function<base::Result<std::vector<std::string>>()> InterfaceAddrs;
  // Who a link is handed to in the current edition's words ("a volunteer"),
  // which the reach words name; unset: the standard edition's.
  std::function<std::string()> CrewNoun;
  // The engine's proxy choice, which the reach view names; none: the
  // environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;  // nullptr: the system clock

  // The cloud relay's public URL while the link is connected and phones can
  // open it; "" otherwise. It is also the base of a pairing code's link.
  std::string RelayBase() const;
  std::string PhoneBase() const { return RelayBase(); }
  // This listener's base on the local network ("http://192.168.1.20:8089"),
  // or "" when phones could not open it.
  std::string LanBase() const;
  // The base of a link handed to a phone: the relay, the phone-only
  // listener, the page's own origin (base, "" for none) when phones can
  // open it, this listener on the local network. Fails with a
  // PhonesCantReach when there is none, or with the address sentence when
  // base is not an http or https address of at most 200 characters.
  // Given the link's token (or code), the relay only when it hands that
  // token to this engine (cloud::ClientView::Routes): a link it can't route is
  // never handed out at an address that doesn't answer.
  base::Result<std::string> LinkBase(std::string_view base, std::string_view token = {}) const;
  // The relay's base for that token: RelayBase() while the relay routes it.
  std::string RelayBaseFor(std::string_view token) const;
  // The phone-only listener's base while it is up ("" otherwise), and the
  // base of a link that stays on this network: that listener (noting the
  // link as shown) before LinkBase.
  std::string PhoneLANBase() const;
  base::Result<std::string> LinkBaseLocal(std::string_view base, std::string_view token = {});
  // Notes that a link on the phone-only listener is shown now.
  void PhoneLocalShown();
  // The phone-only listener as the pages see it at now ({on: false}
  // without one).
  base::Json PhoneLocalView(base::Time now) const;
  // Why phones can or can't reach this engine, in words, with the fix.
  base::Json PhoneReach() const;
  // The cloud link's status record as the pages read it; the zero record
  // without a cloud link.
  base::Json CloudRecord() const;
  // 409 {error, offline, phones_unreachable, fix}: no phone could open a
  // pairing code's link now.
  Refusal PhonesOffline() const;

  // The rig's own address in words, with its download; only while Tunnel
  // is set.
  base::Json TunnelView() const EXCLUDES(dl_.mu);
  // The folder is set and a download can work on this computer.
  bool TunnelFetchPossible() const;
  // Starts the download of the tunnel program unless one runs; false when
  // one was running already.
  bool StartTunnelDownload() EXCLUDES(dl_.mu, dl_thread_mu_);
  // Asks a running download to stop (the run stops).
  void StopTunnelDownload() EXCLUDES(dl_thread_mu_);

 private:
  std::string crewNoun() const;

  // The download of the tunnel program: at most one at a time, its outcome
  // kept until the next starts.
  struct TunnelDL {
    mutable base::Mutex mu;
    bool running GUARDED_BY(mu) = false;
    std::string err GUARDED_BY(mu);
    bool done GUARDED_BY(mu) = false;
  };
  TunnelDL dl_;
  // The download's thread, last of all: it goes first, stopped and joined
  // while everything it uses is still there.
  base::Mutex dl_thread_mu_;
  std::jthread dl_thread_ GUARDED_BY(dl_thread_mu_);
};

// Whether a phone could open a host name or address: not empty, localhost
// or *.localhost, nor a loopback, link-local, unspecified or multicast
// address. Any host name and any other address, private or public, may be.
bool ReachableHost(std::string_view host);
// Whether the URL is http or https with a host that ReachableHost allows.
bool ReachableURL(std::string_view url);

// The base "http://address:port" of a listen address ("0.0.0.0:8089",
// "192.168.1.20:8089", "[fd00::5]:8089") on the local network, or "" when
// phones could not open it. For an unspecified address the first private
// IPv4 address of the interface list wins, else the first public one; a
// list that cannot be read gives "".
std::string LanBaseFor(std::string_view listen,
                       const std::function<base::Result<std::vector<std::string>>()>& interface_addrs);
// The addresses of the computer's interfaces that are up and don't loop
// back, as "address/prefix" texts.
base::Result<std::vector<std::string>> SystemInterfaceAddrs();

// The error of a LinkBase that found no address phones can reach; its text
// says why, for the user.
struct PhonesCantReach {
  std::string Text;
  std::string Message() const { return Text; }
};

// The refusal of a page origin that is not an http or https address.
inline constexpr std::string_view kBadLinkAddress = "the link's address should look like http://192.168.1.20:8089";

// The note for the venue's IT: the one outbound connection Tovanel needs.
std::string ITNote();

// The text as a QR code at error-correction level M in a PNG, px pixels a
// module: every QR code the web API draws for a phone.
base::Result<std::string> PhoneQR(std::string_view text, int px = 8);

// The answer to a failed LinkBase: 409 {error, phones_unreachable: true,
// fix: "#settings/cloud"} when phones can reach no address, else 400 {error}.
Refusal NoPhoneLink(const base::Error& err);

}  // namespace tovanel::phones
