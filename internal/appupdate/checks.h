#pragma once
// The checks a download passes before the app replaces itself with it, each
// on its own, called one after the other by the staging code: the link, the
// file's SHA-256, the new app's identifier and version, its developer team,
// and the Ed25519 signature over the artifact message by one of the keys
// the engine trusts (one list of keys, one message: internal/updates).
//
//   if (!UpdateChecks::Allowed(order.url, testCopy)) ...
//   auto digest = UpdateChecks::SHA256(path);               // error: cannot read
//   if (auto why = verifier.CheckArtifact(order.version, order.sha256, order.signature, order.keyId)) refuse(*why);
//   if (auto why = UpdateChecks::Bundle(info, "app.tovanel.Tovanel", order.version)) refuse(*why);
//
// A refusal is the sentence the user reads, as it stands. Pure (the digest
// reads its file); any thread.
//
// This desktop has no code-signing team: there is no signing tool's output
// to read, so both team identifiers are none and Team does not apply; the
// artifact signature is the binding check.

#include <optional>
#include <string>
#include <string_view>

#include "internal/appcore/build.h"
#include "internal/base/error.h"
#include "internal/updates/verify.h"

namespace tovanel::appupdate {

// A link read as far as the update checks need it: its scheme and host as
// written (an IPv6 host without its brackets).
struct Link {
  std::string scheme{};
  std::string host{};  // empty when the link names none
};
// None when the text is no absolute link (no scheme, a character no link
// holds, a malformed host or port).
std::optional<Link> ParseLink(std::string_view text);

struct UpdateChecks {
  // An https link, whatever its host; in a test copy also http to exactly
  // 127.0.0.1, localhost or ::1. Scheme and host compare exactly: capitals
  // are refused, and so is a link without a host.
  static bool Allowed(std::string_view link, bool testCopy);

  // The file's SHA-256 in lower-case hexadecimal, read 1 MiB at a time.
  // Errors: the file's open or read failure.
  static base::Result<std::string> SHA256(const std::string& path);

  // None when the new app's "CFBundleIdentifier" is exactly bundleID and its
  // "CFBundleShortVersionString" cleans to what version cleans to:
  //   The download isn't Tovanel (it's <identifier or "something else">), so it wasn't installed.
  //   The download is version <short version>, not <version>, so it wasn't installed.
  static std::optional<std::string> Bundle(const appcore::InfoDictionary& info, std::string_view bundleID,
                                           std::string_view version);

  // The signing tool's "TeamIdentifier=" (the first such line), or none
  // when it is missing, empty or "not set".
  static std::optional<std::string> TeamID(std::string_view codesignOutput);

  // None when the running app has no team or both teams are the same:
  //   The download isn't signed by the same developer as this Tovanel (<team or "not signed">), so it wasn't installed.
  static std::optional<std::string> Team(const std::optional<std::string>& current,
                                         const std::optional<std::string>& next);
};

struct UpdateVerifier {
  updates::Verifier keys{};

  // The keys the engine trusts: TOVANEL_UPDATE_KEY when it reads, else the
  // built-in ones (as the engine falls back to them).
  static UpdateVerifier FromEnvironment();

  // "This update isn't signed by Tovanel, so it wasn't installed."
  static std::string Unsigned();

  // The bytes an artifact signature covers, as the engine and the release
  // signing build them; none for a version with no release part at all
  // ("v", "-", "v--"), which no order may carry.
  static std::optional<std::string> ArtifactMessage(std::string_view version, std::string_view sha256);

  // Whether one of the keys verifies signature over message (keyID, when
  // it names a usable key, picks that key alone).
  bool Valid(std::string_view message, std::string_view signature, std::optional<std::string_view> keyID) const;

  // None when the artifact is signed by one of the keys, else Unsigned();
  // a missing or empty signature is refused before any key is tried.
  std::optional<std::string> CheckArtifact(std::string_view version, std::string_view sha256,
                                           std::optional<std::string_view> signature,
                                           std::optional<std::string_view> keyID) const;
};

}  // namespace tovanel::appupdate
