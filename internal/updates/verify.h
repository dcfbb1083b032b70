#pragma once
// Signatures of the update feed and of downloads: Ed25519 (pure, RFC 8032)
// by one of the keys the engine trusts.
//
//   if (auto err = keys.VerifyFile(doc, sig_file)) return err;   // ErrUnsigned
//   if (auto err = keys.VerifyArtifact(feed.Version, asset.SHA256, asset.Signature, asset.KeyID)) ...
//
// A feed document is signed byte for byte; a download through its artifact
// message (artifact.h), which binds the release version to the file's
// SHA-256. A detached signature file holds "<key id> <Base64 signature>" or
// the signature alone.
//
// The built-in keys are public keys compiled into the build. A slot still
// holding a placeholder is never used, so a build without release keys
// accepts no update at all. Everything here is a pure function.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::updates {

// The one error of every failed check, shown to people as it is.
inline const base::Error ErrUnsigned = base::NewError("This update isn't signed by Tovanel, so it wasn't installed.");

// A public key the engine trusts.
struct Key {
  std::string ID;      // the id signatures name ("tov-2026a")
  std::string Public;  // 32 bytes, standard Base64 with padding (44 characters)

  // An unfilled slot: never serves as a key.
  bool Placeholder() const;
};

// Trusted keys in the order they are tried.
struct Verifier {
  std::vector<Key> Keys;

  bool Empty() const { return Keys.empty(); }

  // No error when sig_file holds a valid signature of exactly doc by a
  // usable key; ErrUnsigned otherwise.
  base::Error VerifyFile(std::string_view doc, std::string_view sig_file) const;

  // No error when signature (Base64) is a valid signature of the artifact
  // message for version and sha256 by a usable key; ErrUnsigned otherwise,
  // at once for an empty signature.
  base::Error VerifyArtifact(std::string_view version, std::string_view sha256, std::string_view signature,
                             std::string_view key_id) const;

  // Whether signature (Base64, 64 bytes, blanks around it ignored) is a
  // valid signature of message. A signature that names a usable key is
  // tried against that key alone; one that names no key, or a key the list
  // lacks, against every usable key.
  bool Valid(std::string_view message, std::string_view signature, std::string_view key_id) const;
};

// The keys compiled into this build ("tov-2026a", "tov-2026b").
const Verifier& BuiltinKeys();

// The keys trusted by a setting (the environment's TOVANEL_UPDATE_KEY): one
// or more "<key id> <Base64 public key>" separated by commas, in the order
// they are tried; the built-in keys when it is empty or blank. Errors:
//   trusted update key "<part>": want a key id and its Base64 public key
//   trusted update key "<id>": not a 32-byte public key in Base64
base::Result<Verifier> KeysFrom(std::string_view setting);

// A detached signature file read as its key id and signature: two fields
// give both, one field the signature alone, anything else two empty texts.
struct SigFile {
  std::string KeyID;
  std::string Signature;
};
SigFile ParseSig(std::string_view text);

// The bytes an artifact signature covers: the context line, the release
// part of the version (Clean), a line feed, the digest trimmed and in lower
// case, a line feed.
std::string ArtifactMessage(std::string_view version, std::string_view sha256);

}  // namespace tovanel::updates
