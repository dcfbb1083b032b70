#pragma once
// Staging an update: the engine's order taken to a new app bundle beside the
// running one, downloaded, checked and copied out, ready for the watchdog.
//
//   auto staged = Stage(order, {.app = bundle, .updatesDir = dir, .bundleID = id, .verifier = v});
//   if (!staged) report(staged.error().Message());   // the sentence people read
//
// The download is a gzip tar holding Tovanel.app at its top. It is
// "attached" by unpacking it into <updates>/mount-<version> (never outside
// it: absolute names, ".." parts and links that lead outside are refused)
// and "detached" by removing that tree. The copy out keeps modes and links;
// the copy must then equal the unpacked tree entry for entry (type, mode,
// link target, each file's SHA-256) before it is taken. Blocks its caller:
// run it off the main loop.

#include <functional>
#include <memory>
#include <string>

#include "internal/appupdate/checks.h"
#include "internal/appupdate/records.h"
#include "internal/base/error.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::appupdate {

struct StageHost {
  std::string app{};         // the running app's bundle
  std::string updatesDir{};  // <support>/Updates
  std::string bundleID{};    // the running app's identifier
  bool testCopy = false;
  UpdateVerifier verifier{};
  std::string system{};  // this computer's system version, major.minor.patch
  // Called with the staged copy before it is compared with the unpacked tree.
  std::function<void(const std::string& staged)> copied{};
  // The app's proxy choice for the download; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> proxies{};
};

// The path of the staged app, or the failure whose message is the sentence
// reported to the engine and logged.
base::Result<std::string> Stage(const UpdateOrder& order, const StageHost& host);

// Unpacks the gzip tar at archive into dir (which exists); refuses any
// entry that would land outside dir.
base::Error Unpack(const std::string& archive, const std::string& dir);

// What a tree holds, one line an entry in name order: its relative path,
// type, mode, and the SHA-256 of a file or the target of a link.
base::Result<std::string> TreeListing(const std::string& root);

}  // namespace tovanel::appupdate
