#pragma once
// The engine's only way to the update service: the signed feed, the release
// list and the downloads.
//
//   updates::Client c{.UserAgent = "Tovanel/0.4.8 (linux; amd64)", .Auth = token_fn};
//   auto got = c.FetchChannel(stop, "https://cloud.tovanel.app/linux/latest.json", "");
//   if (got.Err) return got.Err;               // transport, status, size, ErrUnsigned, Parse
//   auto deb = got.Feed.Packages["deb-amd64"];
//   if (auto err = c.VerifyAsset(got.Feed.Version, deb)) return err;
//   if (auto err = c.Download(stop, deb, "/var/cache/tovanel-update/x.deb", 20min)) return err;
//
// Addresses must be HTTPS (plain HTTP only to this machine), and so must
// every redirect on the way (at most 10): a redirect that fails the check
// ends the request. The cloud service's bearer token goes only to its own
// host over HTTPS (or to AuthHost), and a redirect to another scheme, host
// or port drops it for the rest of the way. Every read is bounded: a reply
// longer than its limit is refused, not cut. Requests go through the
// engine's outbound proxy (proxyenv).
//
// A client holds no changing state: any number of threads may use one at
// once (Auth may then run on several threads). Two downloads to the same
// destination must not run at the same time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/updates/feed.h"
#include "internal/updates/verify.h"

namespace tovanel::updates {

// Read limits.
inline constexpr size_t kFeedLimit = 1 << 20;                 // feed document
inline constexpr size_t kSigLimit = 4096;                     // detached signature
inline constexpr size_t kReleasesLimit = 4 << 20;             // release list
inline constexpr int64_t kDownloadLimit = int64_t{1} << 30;   // download of unknown size
inline constexpr int kMaxRedirects = 10;

// How requests are made.
struct HTTPClient {
  // The time one request may take, redirects included; zero or less: none.
  base::Duration Timeout = std::chrono::seconds(30);
  // Certificates (PEM) trusted in place of the system's; empty: the system's.
  std::string CAPEM;
};

// What kind of failure a request met on its way, reachable with base::Is
// through its error (whose text stays the transport's): the words people
// read are made from these (CheckWords).
inline const base::Error ErrNoSuchHost = base::NewError("the host's name isn't known");
inline const base::Error ErrNoAnswer = base::NewError("the host didn't answer");
inline const base::Error ErrTooSlow = base::NewError("the host took too long to answer");
inline const base::Error ErrNotChecked = base::NewError("the connection couldn't be checked");

// A failed check of the feed at address in a person's words: what happened
// and what to do ("this computer couldn't find tovanel.app on the network:
// check its internet connection"), never the HTTP client's own; a refusal
// of the feed itself (its signature, its version) as it says it.
std::string CheckWords(std::string_view address, const base::Error& err);

// An address that passed CheckURL.
struct Address {
  std::string URL;     // as libcurl will request it
  std::string Scheme;  // lower case
  std::string Host;    // without brackets
  std::string Port;    // as written; empty when the address names none
  std::string Path;    // "/..." (for messages: no query, no login)

  // The host with its port when the address names one ([::1]:8080).
  std::string HostPort() const;
};

// The address when it is HTTPS, or plain HTTP to this machine (localhost,
// 127.0.0.0/8, ::1, ::ffff:127.x.x.x). Errors:
//   not a link: "<address>"
//   updates come over https only
base::Result<Address> CheckURL(std::string_view address);

// What FetchChannel gives: the verified feed, the channel the service says
// it serves (trimmed, lower case), and the error. After a good signature the
// channel comes back even when the feed does not read.
struct FetchResult {
  updates::Feed Feed;
  std::string Channel;
  base::Error Err;
};

struct Client {
  // How to make requests; absent: 30 s per request, the system's CAs.
  std::optional<HTTPClient> HTTP;
  // The engine's proxy choice; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
  // The trusted keys; empty: the built-in ones.
  Verifier Keys;
  // Sent as "User-Agent" when not empty.
  std::string UserAgent;
  // The cloud service's bearer token ("" for none), asked for per request.
  std::function<std::string(std::stop_token)> Auth;
  // The host (with its port when the address carries one) that may receive
  // the token; empty: the cloud service's host, over HTTPS only.
  std::string AuthHost;

  // Fetches the feed at feed_url and its signature at feed_url + ".sig" and
  // accepts the feed only when the signature holds. max_channel, when not
  // empty, is sent as "X-Tovanel-Max-Channel". Errors: CheckURL's, the
  // transport's, "<host> answered <status>", "<host> sent too much", Parse's,
  // and ErrUnsigned for every failure of the signature.
  FetchResult FetchChannel(std::stop_token stop, std::string_view feed_url, std::string_view max_channel) const;

  // Whether the asset's artifact signature holds for version and its digest
  // (ErrUnsigned when not).
  base::Error VerifyAsset(std::string_view version, const Asset& asset) const;

  // The release list at url; empty on any failure (it carries only notes).
  std::vector<Release> Releases(std::stop_token stop, std::string_view url) const;

  // Downloads the asset to dest through dest + ".part" (mode 0600), which is
  // renamed to dest only when its size and SHA-256 match the asset. Only
  // limit bounds the whole download. On failure no ".part" stays and a file
  // already at dest is untouched. Errors: "the update feed has no checksum
  // for this download" (before any request), CheckURL's, the transport's,
  // "<host> answered <status>", file errors, "the download is %d bytes, not
  // %d", "the download doesn't match its checksum".
  base::Error Download(std::stop_token stop, const Asset& asset, const std::string& dest, base::Duration limit) const;

 private:
  const Verifier& keys() const;
  std::string authFor(std::stop_token stop, const Address& addr) const;
  struct Got {
    std::string Body;
    std::string Channel;
  };
  base::Result<Got> getFeed(std::stop_token stop, std::string_view url, size_t limit, const std::string& token,
                            std::string_view max_channel) const;
};

namespace detail {
// Whether a request to addr may carry the bearer token: to auth_host exactly
// (host and port as written), or, when that is empty, to the cloud
// service's host over HTTPS without a port.
bool MayAuthorize(const Address& addr, std::string_view auth_host);
}  // namespace detail

}  // namespace tovanel::updates
