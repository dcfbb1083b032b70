#pragma once
// Where band files live and how one goes on stage: the folder new ones go
// to, the folders the chooser searches, whether a file is one it lists, and
// putting a band file on stage with the configuration naming it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::settings {
struct Store;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// What decides where a band file goes and is remembered.
struct BandHome {
  // A planning session's or an active virtual console's own path for a band
  // file put on stage (it keeps a copy in its folder); unset: the live
  // console, whose configuration names the band file.
  std::function<base::Result<std::string>(const std::string& path)> BandFor{};
  // The configuration file's editor; none: nothing is written, and the
  // working folder stands in for the configuration's.
  std::shared_ptr<settings::Store> Config{};
  // The folder new band files go to; unset or "": "bands" beside the
  // configuration file, else "bands" in the working folder.
  std::function<std::string()> BandsDir{};
};

// Where new band files go.
std::string BandsDir(const BandHome& home);
// The folders searched for band files: "bands" beside the configuration
// file and its folder (with a configuration), and the folder above the band
// file's own, or its own where that would hold the configuration's folder;
// never a folder above the configuration's (the working folder's without
// one).
std::vector<std::string> BandRoots(const BandHome& home, const Service& svc);
// A band file the chooser doesn't list is refused with this.
inline const base::Error ErrNotListedBand = base::NewError("not one of the band files listed here");
// Why file can't go on stage from the chooser: nothing when it is the band
// file in use or one the chooser lists under BandRoots (compared exactly as
// written) that loads; ErrNotListedBand for a file it doesn't list; for a
// listed one that doesn't load, its first problem, the file named.
base::Error ListedBand(const BandHome& home, const Service& svc, const std::string& file);
// Puts the band file at path on stage: checked first, then kept by a
// planning session or virtual console (BandFor), else written to the
// configuration as band.file (relative to its folder when inside it).
base::Error UseBand(Service& svc, const std::string& path, const BandHome& home);

}  // namespace tovanel::stage::roster
