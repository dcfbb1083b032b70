#pragma once
// The bases of the links handed to phones (a musician's mix link, a pairing
// code): never an address no phone can open, such as 127.0.0.1 or
// localhost. The server's RelayBase, LanBase and LinkBase (server.h) choose
// the base; the helpers here judge addresses and answer a failed choice.
//
//   auto base = srv.LinkBase(page_origin);
//   if (!base) return admin::NoPhoneLink(w, base.error());
//   std::string link = *base + "/m/" + token;

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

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

// Answers a failed LinkBase: 409 {error, phones_unreachable: true, fix:
// "#settings/cloud"} when phones can reach no address, else 400 {error}.
void NoPhoneLink(httpd::ResponseWriter& w, const base::Error& err);

}  // namespace tovanel::admin
