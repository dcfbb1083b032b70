/*
 * Checks how a base for a phone's link is chosen, from judging a single host up to the full order
 * of relay, phone-only listener, page and local network. The tests run tables of inputs and
 * expected results, and print the input or case name when a row fails. A fake cloud link supplies
 * the connection status and decides which tokens are routed, and interface lists are passed in, so
 * results don't hang on the network of the computer running them. An empty expected base means
 * that no address was found. The exact sentences shown to users are compared too, so rewording
 * them means changing the rows here.
 */
#include "internal/phones/phone_links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/cloud/view.h"
#include "internal/phones/phone_local.h"

namespace tovanel::phones {
namespace {

TEST(PhoneLinks, ReachableHosts) {
  struct Case {
    std::string host;
    bool reachable;
  } cases[] = {
      {"", false},
      {"localhost", false},
      {"LocalHost.", false},
      {"mixer.localhost", false},
      {"[]", false},
      {"127.0.0.1", false},
      {"127.8.9.10", false},
      {"::1", false},
      {"[::1]", false},
      {"::ffff:127.0.0.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"169.254.10.20", false},
      {"fe80::1", false},
      {"[fe80::1%en0]", false},
      {"224.0.0.251", false},
      {"239.1.2.3", false},
      {"ff02::1", false},
      {"ff05::2", false},
      {"192.168.1.20", true},
      {"10.0.0.5", true},
      {"172.16.4.4", true},
      {"8.8.8.8", true},
      {"::ffff:192.168.1.20", true},
      {"[fd00::5]", true},
      {"2001:db8::1", true},
      {"mixer.example.org.", true},
      {"foh-laptop", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachableHost(c.host), c.reachable) << c.host;
}

TEST(PhoneLinks, ReachableURLs) {
  struct Case {
    std::string url;
    bool reachable;
  } cases[] = {
      {"https://rig7.example.org", true},
      {"HTTP://192.168.1.20:8089/x", true},
      {"http://[fd00::5]:8089", true},
      {"https://localhost:8443", false},
      {"http://127.0.0.1:8089", false},
      {"ftp://192.168.1.20", false},
      {"192.168.1.20:8089", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachableURL(c.url), c.reachable) << c.url;
}

using Addrs = std::vector<std::string>;

// The returned function holds its own copy of the list and gives the same addresses at each call.
std::function<base::Result<Addrs>()> List(Addrs a) {
  return [a] { return base::Result<Addrs>(a); };
}

TEST(PhoneLinks, LanBaseFor) {
  // Stands for an interface list that can't be read, which must give an empty base and not an
  // error.
  auto broken = [] { return base::Result<Addrs>(std::unexpected(base::NewError("no interfaces"))); };
  struct Case {
    std::string listen;
    std::function<base::Result<Addrs>()> addrs;
    std::string base;
  } cases[] = {
      {"192.168.1.20:8089", nullptr, "http://192.168.1.20:8089"},
      {"[::ffff:10.1.2.3]:80", nullptr, "http://10.1.2.3:80"},
      {"[fd00::5]:8089", nullptr, "http://[fd00::5]:8089"},
      {"127.0.0.1:8089", nullptr, ""},
      {"[::1]:8089", nullptr, ""},
      {"mixer.local:8089", nullptr, ""},
      {"192.168.1.20", nullptr, ""},
      {":8089", nullptr, ""},
      {"", nullptr, ""},
      // The first private IPv4 address wins at once, past a public one.
      {"0.0.0.0:8089",
       List({"127.0.0.1/8", "::1/128", "fe80::1/64", "169.254.3.3/16", "8.8.4.4/24", "bad", "192.168.1.20",
             "172.20.0.9/16", "10.0.0.2/8"}),
       "http://172.20.0.9:8089"},
      {"[::]:9000", List({"127.0.0.1/8", "203.0.113.7/24", "198.51.100.1/24", "fd00::5/64"}),
       "http://203.0.113.7:9000"},
      {"0.0.0.0:8089", List({"127.0.0.1/8", "fd00::5/64"}), ""},
      {"0.0.0.0:8089", broken, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LanBaseFor(c.listen, c.addrs), c.base) << c.listen;
}

// A cloud link whose answers are plain fields. A test fills them in before handing it to
// PhoneLinks, which holds it as const and just reads it.
class Cloud final : public cloud::ClientView {
 public:
  cloud::ClientStatus status;
  std::string url;
  std::string Origin() const override { return {}; }
  std::string URL() const override { return url; }
  cloud::ClientStatus Status() const override { return status; }
  bool HasKey() const override { return true; }
  std::string routed;  // the one prefix the relay routes; "" for every token
  // With routed set to "gnew-", the token "gnew-abc" is routed and "rold-abc" is not.
  bool Routes(std::string_view token) const override { return routed.empty() || token.starts_with(routed); }
};

// A link the relay no longer hands to this engine (made under the rig id
// it had before a registration, or under none) is never given the relay's
// address: the address it still answers at takes its place, and one that
// the relay routes keeps the relay's.
TEST(PhoneLinks, ALinkTheRelayDoesntRouteGetsTheAddressItAnswersAt) {
  auto relay = std::make_shared<Cloud>();
  relay->url = "wss://cloud.example.org/connect";
  relay->status = {.Connected = true, .State = "connected", .PublicURL = "https://rig7.example.org"};
  // From here on the relay is connected and open to phones, yet takes just the tokens with this
  // prefix, so routing alone decides between the rows.
  relay->routed = "gnew-";
  PhoneLinks links;
  links.Cloud = relay;
  // A concrete address, so the fallback base comes from this text and no interface list is needed.
  links.Listen = "192.168.1.30:8089";
  struct Case {
    std::string token;
    // The first is what LinkBase gives, the second what RelayBaseFor gives: for a token that isn't
    // routed, the second is empty and the first falls back to the local network.
    std::string base, relay;
  } cases[] = {
      {"gnew-abc", "https://rig7.example.org", "https://rig7.example.org"},
      {"rold-abc", "http://192.168.1.30:8089", ""},
      {"abc", "http://192.168.1.30:8089", ""},
      {"", "https://rig7.example.org", "https://rig7.example.org"},
  };
  for (const auto& c : cases) {
    // A failure turns into the text "error", which matches no expected base, so the row fails
    // without reading a missing value.
    EXPECT_EQ(links.LinkBase("", c.token).value_or("error"), c.base) << c.token;
    EXPECT_EQ(links.RelayBaseFor(c.token), c.relay) << c.token;
  }
}

TEST(PhoneLinks, LinkBaseTriesEachSourceInTurn) {
  const std::string bad(kBadLinkAddress);
  auto relay = std::make_shared<Cloud>();
  relay->url = "wss://cloud.example.org/connect";
  relay->status = {.Connected = true, .State = "connected", .PublicURL = "https://rig7.example.org"};
  // Connected, but at an address that phones can't open: the relay must be passed over, and the
  // message must name that address.
  auto test_service = std::make_shared<Cloud>();
  test_service->url = relay->url;
  test_service->status = {.Connected = true, .State = "connected", .PublicURL = "http://127.0.0.1:9999"};
  // Keeps a usable public URL while disconnected, which shows that the URL alone is not enough for
  // the relay to be chosen.
  auto offline = std::make_shared<Cloud>();
  offline->url = relay->url;
  offline->status = {.Connected = false, .State = "unreachable", .PublicURL = "https://rig7.example.org"};
  // 25 characters up to the slash and 180 after it make 205, over the limit. Its first 200
  // characters serve as the longest page that is still accepted.
  const std::string long_base = "http://192.168.1.20:8089/" + std::string(180, 'a');

  struct Case {
    std::string name{};
    std::shared_ptr<const cloud::ClientView> cloud{};
    std::string phones{};  // the phone-only listener's base
    std::string listen{};
    std::string page{};
    std::string base{};  // else the error below
    std::string error{};
    // Tells the two kinds of failure apart: true expects the 409 with its fix, false the plain 400
    // for a malformed page.
    bool unreachable = false;
  } cases[] = {
      {"relay first", relay, "http://192.168.1.20:8090", "192.168.1.20:8089", "http://mixer.lan:8089",
       "https://rig7.example.org"},
      {"relay even before a bad page", relay, "", "", "nonsense", "https://rig7.example.org"},
      {"phone listener next", offline, "http://192.168.1.20:8090", "192.168.1.20:8089", "http://mixer.lan:8089",
       "http://192.168.1.20:8090"},
      {"page origin", nullptr, "", "192.168.1.30:8089", "HTTP://Mixer.lan:8089/app/?x=1#top",
       "http://Mixer.lan:8089/app"},
      {"page origin without a path", nullptr, "", "", "https://10.0.0.5", "https://10.0.0.5"},
      {"page opened at loopback falls through", nullptr, "", "192.168.1.30:8089", "http://127.0.0.1:8089/",
       "http://192.168.1.30:8089"},
      {"localhost page and no LAN address", nullptr, "", "127.0.0.1:8089", "http://localhost:8089", "",
       "Phones can't reach this computer yet. Register this mixer with tovanel.app (Settings → tovanel.app) so "
       "links work from anywhere.",
       true},
      {"no page, LAN address", nullptr, "", "192.168.1.30:8089", "", "http://192.168.1.30:8089"},
      {"not a URL", nullptr, "", "192.168.1.30:8089", "192.168.1.20:8089", "", bad},
      {"not http", nullptr, "", "192.168.1.30:8089", "ftp://192.168.1.20", "", bad},
      {"no host", nullptr, "", "192.168.1.30:8089", "http:///x", "", bad},
      {"over 200 characters", nullptr, "", "192.168.1.30:8089", long_base, "", bad},
      {"200 characters", nullptr, "", "", long_base.substr(0, 200), long_base.substr(0, 200)},
      {"a test service's address", test_service, "", "127.0.0.1:8089", "", "",
       "Connected, but the service gave an address phones can't open (http://127.0.0.1:9999). Use tovanel.app in "
       "Settings → tovanel.app.",
       true},
      {"cloud unreachable", offline, "", "127.0.0.1:8089", "", "",
       "Tovanel can't reach tovanel.app. Check this computer's internet connection; phone links work again by "
       "themselves once it's back. On a venue's network, Test the connection in Settings → tovanel.app says "
       "what's blocked, and ask the venue's IT to allow outbound HTTPS to tovanel.app (port 443).",
       true},
  };
  for (const auto& c : cases) {
    // A new object for each row, so a listener or cloud link set for one can't answer for the
    // next.
    PhoneLinks links;
    links.Cloud = c.cloud;
    links.Listen = c.listen;
    if (!c.phones.empty()) {
      links.Local = std::make_shared<PhoneLocal>();
      links.Local->Listen = c.phones.substr(std::string_view("http://").size());
      // The listener has to be marked as up, since its base is empty otherwise and the search
      // would move on to the page.
      links.Local->SetUp(true, {});
    }
    links.InterfaceAddrs = List({"192.168.9.9/24"});  // never asked: no case listens on every address
    auto got = links.LinkBase(c.page);
    if (c.error.empty()) {
      // On an unexpected failure the error's message takes the place of the base, so the test's
      // output says why no base was found.
      EXPECT_EQ(got.value_or("error: " + (got ? "" : got.error().Message())), c.base) << c.name;
      continue;
    }
    // Must be an ASSERT: the lines below read got.error(), which is not allowed on a result that
    // holds a value.
    ASSERT_FALSE(got) << c.name << ": " << *got;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;

    // Passes the real error on, so that its type, and not just its message, is shown to survive
    // the way from LinkBase to the HTTP answer.
    Refusal no = NoPhoneLink(got.error());
    base::Json want{{"error", c.error}};
    if (c.unreachable) want = base::Json{{"error", c.error}, {"phones_unreachable", true}, {"fix", "#settings/cloud"}};
    EXPECT_EQ(no.Status, c.unreachable ? 409 : 400) << c.name;
    // The whole object is compared, so a flag that should be left out, such as "offline", fails
    // the row if it appears.
    EXPECT_EQ(base::Json(no), want) << c.name;
  }
}

// Each refused row breaks a single condition: not connected, no URL, a localhost URL, or a scheme
// other than http and https. The wss row has a host that phones could reach, so the scheme alone
// refuses it.
TEST(PhoneLinks, RelayBaseNeedsAConnectedLinkPhonesCanOpen) {
  struct Case {
    cloud::ClientStatus status;
    std::string base;
  } cases[] = {
      {{.Connected = true, .State = "connected", .PublicURL = "https://rig7.example.org"}, "https://rig7.example.org"},
      {{.Connected = false, .State = "reconnecting", .PublicURL = "https://rig7.example.org"}, ""},
      {{.Connected = true, .State = "connected", .PublicURL = ""}, ""},
      {{.Connected = true, .State = "connected", .PublicURL = "https://localhost:8443"}, ""},
      {{.Connected = true, .State = "connected", .PublicURL = "wss://rig7.example.org"}, ""},
  };
  // Without a cloud link the base is empty; this must not touch the null pointer.
  PhoneLinks none;
  EXPECT_EQ(none.RelayBase(), "");
  for (const auto& c : cases) {
    auto cloud = std::make_shared<Cloud>();
    cloud->status = c.status;
    PhoneLinks links;
    links.Cloud = cloud;
    EXPECT_EQ(links.RelayBase(), c.base) << c.status.PublicURL << " " << c.status.State;
  }
}

}  // namespace
}  // namespace tovanel::phones
