#include "internal/stage/roster/bandhome.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/settings/settings.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

std::string ConfigDir(const BandHome& home) {
  if (!home.Config || home.Config->Path.empty()) return "";
  return std::filesystem::path(home.Config->Path).parent_path().string();
}

}  // namespace

std::string BandsDir(const BandHome& home) {
  if (home.BandsDir) {
    if (std::string dir = home.BandsDir(); !dir.empty()) return dir;
  }
  const std::string conf = ConfigDir(home);
  return conf.empty() ? "bands" : (std::filesystem::path(conf) / "bands").string();
}

std::vector<std::string> BandRoots(const BandHome& home, const Service& svc) {
  std::vector<std::string> roots;
  if (const std::string conf = ConfigDir(home); home.Config) {
    roots.push_back((std::filesystem::path(conf.empty() ? "." : conf) / "bands").string());
    roots.push_back(conf.empty() ? "." : conf);
  }
  if (const std::string file = svc.File(); !file.empty()) {
    // The folder above the band file's own finds its neighbours in a bands
    // folder of their own (bands/<name>/<name>.yaml); a band file kept beside
    // the configuration would reach above it (/etc for /etc/tovanel), into
    // folders that are no one's band home, so the chooser stops at the
    // configuration's own folder.
    namespace fs = std::filesystem;
    auto whole = [](fs::path dir) {
      std::error_code ec;
      dir = fs::absolute(dir.empty() ? fs::path(".") : dir, ec).lexically_normal();
      return dir.has_relative_path() && dir.filename().empty() ? dir.parent_path() : dir;
    };
    const fs::path conf = whole(ConfigDir(home));
    const fs::path own = whole(fs::path(file).parent_path());
    auto above = [&](const fs::path& dir) {
      const fs::path rel = conf.lexically_relative(dir);
      return !rel.empty() && rel != "." && *rel.begin() != "..";
    };
    if (const fs::path up = own.parent_path(); !above(up)) {
      roots.push_back(fs::path(file).parent_path().parent_path().string());
    } else if (!above(own)) {
      roots.push_back(fs::path(file).parent_path().string());
    }
  }
  return roots;
}

namespace {

// ListedBand on the chooser's paths, each with its problem ("" for none).
base::Error ListedBandIn(const std::vector<std::pair<std::string, std::string>>& listed, const std::string& current,
                         const std::string& file) {
  if (file.empty()) return ErrNotListedBand;
  if (file == current) return {};
  for (const auto& [path, problem] : listed) {
    if (path != file) continue;
    if (problem.empty()) return {};
    return base::NewError(fmt::format("{} can't go on stage until it's mended: {}", path, problem));
  }
  return ErrNotListedBand;
}

}  // namespace

base::Error ListedBand(const BandHome& home, const Service& svc, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> listed;
  if (!file.empty() && file != svc.File()) {
    for (Candidate& c : BandFiles(svc, BandRoots(home, svc))) listed.emplace_back(c.Path, std::move(c.Error));
  }
  return ListedBandIn(listed, svc.File(), file);
}

base::Error UseBand(Service& svc, const std::string& path, const BandHome& home) {
  band::Parsed parsed = band::Load(path);
  if (parsed.err) return parsed.err;
  if (!parsed.file) return base::NewError("band file " + path + " doesn't load");
  if (home.BandFor) {
    // A planning session or a virtual console keeps its own copy and
    // leaves the live configuration alone.
    auto own = home.BandFor(path);
    if (!own) return own.error();
    svc.SetBandFile(*own);
    return {};
  }
  if (home.Config) {
    std::string keep = path;
    const std::string conf = ConfigDir(home);
    if (!conf.empty()) {
      const auto rel = std::filesystem::path(path).lexically_relative(conf);
      if (!rel.empty() && rel.native().rfind("..", 0) != 0) keep = rel.string();
    }
    auto saved = home.Config->Patch([&](settings::Doc& doc) {
      if (!doc.is_object()) doc = base::Json::object();
      doc["band"] = base::Json{{"file", keep}};
    });
    if (!saved) return saved.error();
  }
  svc.SetBandFile(path);
  return {};
}

}  // namespace tovanel::stage::roster
