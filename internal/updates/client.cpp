/*
 * Fetches update feeds, release lists and downloads with libcurl, and turns failures into words
 * for people. Requests go through Get, which follows redirects itself so that each address passes
 * CheckURL, and hands the body to a Sink. getFeed gathers small replies in memory, and
 * FetchChannel parses a feed only after its signature holds. Download streams into a PartFile and
 * renames it only after size and digest agree. Transport errors carry a kind, such as
 * ErrNoSuchHost, that CheckWords later looks for.
 */
#include "internal/updates/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "internal/base/clock.h"
#include "internal/base/httpstatus.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/config/config.h"
#include "internal/proxyenv/curl.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::updates {

namespace {

std::string EffectivePort(const Address& a) {
  if (!a.Port.empty()) return a.Port;
  return a.Scheme == "https" ? "443" : "80";
}

// Whether a request may carry on to next with the same credentials.
bool SameOrigin(const Address& a, const Address& b) {
  return a.Scheme == b.Scheme && base::EqualFold(a.Host, b.Host) && EffectivePort(a) == EffectivePort(b);
}

// The address as messages show it: no login, no query.
std::string Shown(const Address& a) { return base::Quote(a.Scheme + "://" + a.HostPort() + a.Path); }

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// ---- One GET, hop by hop ----

struct Request {
  // What stays the same over all hops of one GET. The proxies are borrowed and must outlive the
  // call; the deadline is a point in time, so redirects share it. An empty token, user agent or
  // maxChannel sets nothing on the request.
  HTTPClient http;
  const proxyenv::Proxies* proxies = nullptr;
  std::optional<base::MonoTime> deadline;
  std::string userAgent;
  std::string token;
  std::string maxChannel;
  bool noCache = false;
};

struct Reply {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
  std::string channel;      // X-Tovanel-Channel as sent
};

// Takes body bytes of the final answer; false stops the transfer (the
// sink knows why).
using Sink = std::function<bool(const Reply&, std::string_view)>;

// A redirect's own body is skipped, up to this much.
constexpr size_t kRedirectBodySkip = 64 * 1024;

// The state of one hop, shared by the two libcurl callbacks and Get. The two stop flags let Get
// tell a transfer it ended itself from a real write error, since libcurl reports both alike.
struct Transfer {
  const Sink* sink = nullptr;
  Reply reply;
  bool channelSeen = false;
  bool location = false;
  size_t skipped = 0;
  bool sinkStopped = false;
  bool redirectCut = false;

  // A redirect status without a Location header is a final answer, and its body goes to the sink.
  bool Redirecting() const { return IsRedirect(reply.status) && location; }
};

// libcurl calls this once per header line, with no terminating zero. Returning anything but size *
// n would end the transfer, so lines of no interest are accepted too.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (auto status = base::ParseStatusLine(line)) {
    // A new answer (after 100 Continue, or the next hop): start afresh.
    t->reply = Reply{};
    t->reply.status = status->Code;
    t->reply.statusLine = std::move(status->Text);
    t->channelSeen = false;
    t->location = false;
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  // The first channel header wins; the flag, not the text, records it, so an empty first value
  // also counts.
  if (base::EqualFold(name, "X-Tovanel-Channel") && !t->channelSeen) {
    t->reply.channel = std::string(base::TrimSpace(line.substr(colon + 1)));
    t->channelSeen = true;
  } else if (base::EqualFold(name, "Location")) {
    t->location = true;
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  if (t->Redirecting()) {
    t->skipped += len;
    // Exactly 65536 bytes still pass; one more ends the transfer, and Get then follows the
    // redirect all the same.
    if (t->skipped > kRedirectBodySkip) {
      t->redirectCut = true;
      return 0;
    }
    return len;
  }
  // Returning 0 for a non-empty piece makes libcurl stop with CURLE_WRITE_ERROR, which Get
  // recognises by sinkStopped.
  if (!(*t->sink)(t->reply, std::string_view(data, len))) {
    t->sinkStopped = true;
    return 0;
  }
  return len;
}

// Owns the handle and the header list together, because libcurl keeps only a pointer to the list
// and it must outlast the transfer.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

struct Multi {
  CURLM* m = curl_multi_init();
  ~Multi() {
    if (m != nullptr) curl_multi_cleanup(m);
  }
};

base::Error Transport(const Address& a, std::string_view why) {
  // CheckWords recognises transport errors by the "Get " at the start, so the two must change
  // together.
  return base::Errorf("Get {}: {}", Shown(a), why);
}

// The kind of a transport failure, for the words people read.
base::Error FailureKind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrNoSuchHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ErrNoAnswer;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrTooSlow;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return ErrNotChecked;
    default:
      // A failure outside these groups matches no kind, and CheckWords falls back on its general
      // sentence.
      return base::NewError(curl_easy_strerror(rc));
  }
}

// Performs the request and follows redirects, at most kMaxRedirects of them. A reply of any status
// is a success here, as is one the sink cut short; callers check the status and their own flags.
// Errors are for stops, transport failures, and addresses that CheckURL refuses.
base::Result<Reply> Get(const std::stop_token& stop, Address addr, const Request& req, const Sink& sink) {
  proxyenv::GlobalInit();
  Easy easy;
  Multi multi;
  if (easy.h == nullptr || multi.m == nullptr) return std::unexpected(base::NewError("cannot make an HTTP client"));
  // Made after multi and so gone before it.
  std::stop_callback wake(stop, [m = multi.m] { curl_multi_wakeup(m); });
  // Once cleared at a change of origin this stays false, even if a later hop leads back to the
  // first one.
  bool send_token = !req.token.empty();
  char errbuf[CURL_ERROR_SIZE];
  for (int hops = 0;; ++hops) {
    // The reset drops the last hop's options, among them the pointer to the header list, before
    // that list is freed; live connections are kept. So every option has to be set again below.
    curl_easy_reset(easy.h);
    if (easy.headers != nullptr) {
      curl_slist_free_all(easy.headers);
      easy.headers = nullptr;
    }
    if (req.noCache) easy.headers = curl_slist_append(easy.headers, "Cache-Control: no-cache");
    if (send_token) easy.headers = curl_slist_append(easy.headers, ("Authorization: Bearer " + req.token).c_str());
    if (!req.maxChannel.empty()) {
      easy.headers = curl_slist_append(easy.headers, ("X-Tovanel-Max-Channel: " + req.maxChannel).c_str());
    }
    Transfer t;
    t.sink = &sink;
    // Left empty, the buffer shows that libcurl had no detail to give, and the general text for
    // the code is used instead.
    errbuf[0] = '\0';
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, addr.URL.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects itself, or the next address would escape CheckURL and the
    // token check below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    if (!req.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (!req.http.CAPEM.empty()) {
      // The given certificates replace the default ones: the folder of system certificates is
      // switched off as well. CURL_BLOB_COPY lets the blob go out of scope before the transfer.
      curl_blob blob{const_cast<char*>(req.http.CAPEM.data()), req.http.CAPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (req.deadline) {
      // Worked out anew for each hop: with 30 seconds in all and 12 spent, the next hop gets 18000
      // ms. Zero must not reach libcurl, where it means no limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*req.deadline - base::SystemClock().Mono());
      if (left.count() <= 0) return std::unexpected(Transport(addr, "timed out"));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // Set for every hop, because the proxy settings are applied to this hop's address.
    if (auto err = proxyenv::Apply(h, req.proxies, addr.URL)) return std::unexpected(Transport(addr, err.Message()));

    CURLcode rc = proxyenv::Perform(multi.m, h, stop);
    bool ours = rc == CURLE_WRITE_ERROR && (t.sinkStopped || t.redirectCut);
    if (rc != CURLE_OK && !ours) {
      // Asked first, since a stopped transfer also ends with an error code; callers can then find
      // ErrStopped in the result.
      if (stop.stop_requested()) {
        return std::unexpected(base::WrapMessage(Transport(addr, "stopped").Message(), base::ErrStopped));
      }
      if (auto err = proxyenv::CurlError(h, rc); err && proxyenv::NeedsLogin(err)) {
        return std::unexpected(base::WrapMessage(Transport(addr, err.Message()).Message(), err));
      }
      // The message takes libcurl's detailed text, while the wrapped error keeps only the kind, so
      // wording can vary without breaking CheckWords.
      const base::Error said = Transport(addr, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
      return std::unexpected(base::WrapMessage(said.Message(), FailureKind(rc)));
    }
    // A redirect body that was cut off doesn't return here: its headers already named the next
    // address.
    if (t.sinkStopped || !t.Redirecting()) return t.reply;
    char* next = nullptr;
    // libcurl gives the address in full, resolved against the current one. The string belongs to
    // the handle, so CheckURL copies it before the next reset.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) return t.reply;
    // With a limit of 3, hops 0, 1 and 2 may lead on, and a redirect answered to hop 3 is refused.
    if (hops + 1 > kMaxRedirects) {
      return std::unexpected(Transport(addr, fmt::format("stopped after {} redirects", kMaxRedirects)));
    }
    // Every hop is judged like the first address; credentials stay with the
    // origin they were meant for.
    auto to = CheckURL(next);
    if (!to) return std::unexpected(to.error());
    if (!SameOrigin(addr, *to)) send_token = false;
    addr = std::move(*to);
  }
}

base::Error ErrnoAt(std::string_view op, const std::string& path, int code) {
  return base::ErrnoError(std::string(op) + " " + path, code);
}

// The ".part" file of a download and the digest of what went into it.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (md_ != nullptr) EVP_MD_CTX_free(md_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Whether Open was called (successfully or not).
  bool Tried() const { return tried_; }

  base::Error Open() {
    tried_ = true;
    // Made afresh: a file or link left under the name (the root helper
    // downloads too) is removed, never written through.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return ErrnoAt("remove", path_, errno);
    // O_EXCL makes the open fail if something took the name again after the unlink, so the file
    // written is one made here.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return ErrnoAt("open", path_, errno);
    // Set only now, so that Remove deletes nothing this object didn't make.
    created_ = true;
    // The umask does not decide who may read a download.
    if (::fchmod(fd_, 0600) != 0) return ErrnoAt("chmod", path_, errno);
    md_ = EVP_MD_CTX_new();
    if (md_ == nullptr || EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1) {
      return base::NewError("sha256: cannot start a digest");
    }
    return {};
  }

  // Needs a successful Open first. The digest takes the whole piece at once, while the loop copes
  // with partial writes; after an error the digest and the file may differ, so the download must
  // be dropped.
  base::Error Write(std::string_view data) {
    EVP_DigestUpdate(md_, data.data(), data.size());
    while (!data.empty()) {
      ssize_t w = ::write(fd_, data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return ErrnoAt("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(w));
    }
    return {};
  }

  base::Error Close() {
    // fd_ is cleared before closing, so the destructor can't close the same number again. A file
    // that was never opened, or is already closed, gives no error.
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return ErrnoAt("close", path_, errno);
    return {};
  }

  // Ends the digest, so it can be called once only. SHA-256 gives 64 lower-case digits; a failure
  // gives "", which can't equal a 64-digit checksum.
  std::string HexDigest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (md_ == nullptr || EVP_DigestFinal_ex(md_, d, &n) != 1) return "";
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // The high half of the byte comes first: 0xA8 gives "a", then "8".
      out += kHex[d[i] >> 4];
      out += kHex[d[i] & 15];
    }
    return out;
  }

  void Remove() {
    if (created_) ::unlink(path_.c_str());
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool tried_ = false;
  bool created_ = false;
  EVP_MD_CTX* md_ = nullptr;
};

}  // namespace

// ---- Addresses ----

std::string Address::HostPort() const {
  // An IPv6 address needs brackets even without a port: "::1" becomes "[::1]".
  if (Port.empty()) return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return base::JoinHostPort(Host, Port);
}

// Two parsers must both accept the address: ParseURL supplies the parts to judge, and libcurl the
// full form that Get requests.
base::Result<Address> CheckURL(std::string_view address) {
  proxyenv::GlobalInit();
  auto not_a_link = [&] { return std::unexpected(base::Errorf("not a link: {}", base::Quote(address))); };
  auto u = proxyenv::ParseURL(address);
  if (!u) return not_a_link();
  Address a;
  {
    CURLU* h = curl_url();
    if (h == nullptr) return not_a_link();
    std::string text(address);
    char* full = nullptr;
    // The flag lets libcurl take schemes it doesn't support, so such an address can reach the
    // scheme rule below instead of failing as no link at all.
    if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
      a.URL = full;
    }
    curl_free(full);
    curl_url_cleanup(h);
  }
  if (a.URL.empty()) return not_a_link();
  a.Scheme = u->Scheme;
  a.Host = u->Host;
  a.Port = u->Port;
  a.Path = u->Path;
  if (a.Scheme == "https") return a;
  // Plain http is allowed only to this computer itself.
  if (a.Scheme == "http" && base::IsLoopbackHost(a.Host)) return a;
  return std::unexpected(base::NewError("updates come over https only"));
}

// ---- Client ----

const Verifier& Client::keys() const { return Keys.Empty() ? BuiltinKeys() : Keys; }

bool detail::MayAuthorize(const Address& addr, std::string_view auth_host) {
  // The comparison is exact, port included: "h:8443" matches only an address with that port, and
  // "h" doesn't match "h:443".
  if (!auth_host.empty()) return addr.HostPort() == auth_host;
  return addr.Scheme == "https" && addr.HostPort() == config::kCloudHost;
}

std::string Client::authFor(std::stop_token stop, const Address& addr) const {
  // Auth is called only for an address that may have the token; an empty result means no
  // Authorization header is sent.
  if (!Auth || !detail::MayAuthorize(addr, AuthHost)) return "";
  return std::string(base::TrimSpace(Auth(std::move(stop))));
}

base::Result<Client::Got> Client::getFeed(std::stop_token stop, std::string_view url, size_t limit,
                                          const std::string& token, std::string_view max_channel) const {
  auto addr = CheckURL(url);
  if (!addr) return std::unexpected(addr.error());
  Request req;
  req.http = HTTP.value_or(HTTPClient{});
  req.proxies = Proxies.get();
  // A zero time-out means no deadline at all.
  if (req.http.Timeout > base::Duration::zero()) req.deadline = base::SystemClock().Mono() + req.http.Timeout;
  req.userAgent = UserAgent;
  req.token = token;
  req.maxChannel = std::string(max_channel);
  req.noCache = true;
  Got got;
  bool too_much = false;
  Sink sink = [&](const Reply& r, std::string_view data) {
    // The body of any other status is of no use; stopping here still gives Get a reply, and the
    // status is reported below.
    if (r.status != 200) return false;
    // One byte over the limit is enough to prove excess. With a limit of 100 and 90 held, a piece
    // of 20 gives 11 more, and 101 stops the transfer. Room can't go below zero, because nothing
    // is taken after that.
    size_t room = limit + 1 - got.Body.size();
    got.Body.append(data.substr(0, room));
    if (got.Body.size() > limit) {
      too_much = true;
      return false;
    }
    return true;
  };
  auto reply = Get(stop, *addr, req, sink);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    return std::unexpected(base::Errorf("{} answered {}", addr->HostPort(), reply->statusLine));
  }
  if (too_much) return std::unexpected(base::Errorf("{} sent too much", addr->HostPort()));
  got.Channel = base::ToLower(base::TrimSpace(reply->channel));
  return got;
}

FetchResult Client::FetchChannel(std::stop_token stop, std::string_view feed_url, std::string_view max_channel) const {
  FetchResult out;
  auto addr = CheckURL(feed_url);
  if (!addr) {
    out.Err = addr.error();
    return out;
  }
  // Fetched once and used for both the feed and its signature.
  std::string token = authFor(stop, *addr);
  auto doc = getFeed(stop, feed_url, kFeedLimit, token, max_channel);
  if (!doc) {
    out.Err = doc.error();
    return out;
  }
  // Whatever goes wrong with the signature, the answer is the same: the
  // feed is not taken.
  auto sig = getFeed(stop, std::string(feed_url) + ".sig", kSigLimit, token, max_channel);
  // VerifyFile returns an error for a bad signature. It runs over the exact bytes received and
  // before Parse, so an unsigned feed is never parsed.
  if (!sig || keys().VerifyFile(doc->Body, sig->Body)) {
    out.Err = ErrUnsigned;
    return out;
  }
  out.Channel = doc->Channel;
  auto feed = Parse(doc->Body);
  if (!feed) {
    out.Err = feed.error();
    return out;
  }
  out.Feed = std::move(*feed);
  return out;
}

// Checks the signature over version and checksum, not the file itself; Download compares the bytes
// with that same checksum.
base::Error Client::VerifyAsset(std::string_view version, const Asset& asset) const {
  return keys().VerifyArtifact(version, asset.SHA256, asset.Signature, asset.KeyID);
}

std::vector<Release> Client::Releases(std::stop_token stop, std::string_view url) const {
  auto got = getFeed(std::move(stop), url, kReleasesLimit, "", "");
  // An empty list stands for a failed fetch as well, so callers can't tell it from a list without
  // releases.
  if (!got) return {};
  return ParseReleases(got->Body);
}

base::Error Client::Download(std::stop_token stop, const Asset& asset, const std::string& dest,
                             base::Duration limit) const {
  // A SHA-256 in hexadecimal has 64 digits; without one the download could not be checked, so no
  // request is made.
  if (asset.SHA256.size() != 64) return base::NewError("the update feed has no checksum for this download");
  auto addr = CheckURL(asset.URL);
  if (!addr) return addr.error();
  Request req;
  req.http = HTTP.value_or(HTTPClient{});
  req.proxies = Proxies.get();
  // Only the time limit bounds a download; the client's own time-out is
  // meant for small replies.
  req.http.Timeout = base::Duration::zero();
  req.deadline = base::SystemClock().Mono() + limit;
  req.userAgent = UserAgent;

  // One byte more than allowed is accepted so that excess shows: for a Size of 1000, a longer body
  // stops at 1001 and fails the size comparison below.
  const int64_t cap = (asset.Size > 0 ? asset.Size : kDownloadLimit) + 1;
  int64_t copied = 0;
  PartFile part(dest + ".part");
  // Get treats a stop by the sink as a normal reply, so a disk error has to travel in this
  // variable.
  base::Error file_err;
  Sink sink = [&](const Reply& r, std::string_view data) {
    if (r.status != 200) return false;
    // Opened at the first byte of a 200 answer, so an error page doesn't touch an older ".part"
    // file.
    if (!part.Tried()) {
      if ((file_err = part.Open())) return false;
    }
    auto room = static_cast<size_t>(cap - copied);
    std::string_view take = data.substr(0, room);
    if ((file_err = part.Write(take))) return false;
    copied += static_cast<int64_t>(take.size());
    return copied < cap;
  };
  auto reply = Get(stop, *addr, req, sink);
  base::Error err;
  if (!reply) {
    err = reply.error();
  } else if (reply->status != 200) {
    err = base::Errorf("{} answered {}", addr->HostPort(), reply->statusLine);
  } else if (!part.Tried()) {
    // An empty body: the file is still made and checked.
    err = part.Open();
  }
  if (!err && file_err) err = file_err;
  // Close runs even after another error, but the first error is the one kept. It comes before the
  // checks because a write problem may show only here.
  if (base::Error close_err = part.Close(); !err && close_err) err = close_err;
  if (!err && asset.Size > 0 && copied != asset.Size) {
    err = base::Errorf("the download is {} bytes, not {}", copied, asset.Size);
  }
  // HexDigest writes lower case, so the feed's checksum is brought to it before comparing.
  if (!err && part.HexDigest() != base::ToLower(asset.SHA256)) {
    err = base::NewError("the download doesn't match its checksum");
  }
  if (err) {
    part.Remove();
    return err;
  }
  // Both names are in one folder, so the rename swaps the checked file in as a single step,
  // replacing an older one.
  if (::rename(part.Path().c_str(), dest.c_str()) != 0) {
    // Saved first, because the unlink in Remove can change errno.
    int code = errno;
    part.Remove();
    return base::ErrnoError("rename " + part.Path() + " " + dest, code);
  }
  return {};
}

std::string CheckWords(std::string_view address, const base::Error& err) {
  auto a = CheckURL(address);
  // An address that doesn't pass CheckURL has no host to show, so a general name stands in.
  const std::string host = a ? a->HostPort() : std::string("the update service");
  if (base::Is(err, ErrNoSuchHost)) {
    return "this computer couldn't find " + host + " on the network: check its internet connection";
  }
  if (base::Is(err, ErrNoAnswer)) return host + " didn't answer: check this computer's internet connection";
  if (base::Is(err, ErrTooSlow)) return host + " took too long to answer: try again later";
  if (base::Is(err, ErrNotChecked)) {
    return "the connection to " + host +
           " couldn't be checked as safe: check this computer's date and time, and "
           "the network's proxy";
  }
  const std::string text = err.Message();
  // Transport errors without a known kind end here; others, such as "h answered 404 Not Found",
  // are readable and are passed on unchanged.
  if (text.starts_with("Get ")) return host + " couldn't be reached: try again later";
  return text;
}

}  // namespace tovanel::updates
