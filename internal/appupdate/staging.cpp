/*
 * Fetches an ordered build and leaves a checked copy of it beside the installed app, without
 * changing that app. Stage works in a fixed order: refusals that need no network, then download,
 * size, checksum and signature, and only after these does it hand the archive to Unpack. The
 * bundle is copied out, and TreeListing shows whether the copy equals the unpacked tree. Work
 * files are named after the version, so a later try for the same version clears what an earlier
 * one left.
 */
#include "internal/appupdate/staging.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "internal/appcore/build.h"
#include "internal/appcore/settings.h"
#include "internal/appcore/updateversion.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::appupdate {

namespace fs = std::filesystem;

namespace {

base::Error says(std::string sentence) { return base::NewError(std::move(sentence)); }

base::Error fsError(const std::string& what, const std::error_code& ec) {
  return base::NewError(what + ": " + ec.message());
}

// Whether name, taken inside the unpacked tree, stays inside it: relative,
// no ".." that climbs above the top.
bool staysInside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  int depth = 0;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../b" counts 1, 0, 1 and stays inside; "a/../../b" counts 1, 0, -1 and is refused at
      // once, although the b would bring the depth back to 0.
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// A symbolic link's target resolved from the folder that holds the link.
bool linkStaysInside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto slash = entry.rfind('/');
  // For the entry Tovanel.app/x/link the walk starts two folders deep: the target ../../y stays
  // inside, ../../../y climbs above the top.
  std::string from = slash == std::string_view::npos ? "" : std::string(entry.substr(0, slash)) + "/";
  return staysInside(from + std::string(target));
}

struct Download {
  long status = 0;
};

// libcurl expects the number of bytes taken, while fwrite counts items, hence the product. A short
// write gives a smaller number and makes curl end the transfer with an error.
size_t toFile(char* data, size_t size, size_t n, void* file) {
  return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

// Returns the HTTP status for the caller to judge; an error means that the transfer or the file
// failed. Either way a file may be left at path, which the caller has to remove.
base::Result<Download> download(const std::string& url, const std::string& path, const proxyenv::Proxies* proxies) {
  proxyenv::GlobalInit();
  std::stop_source never;
  proxyenv::Handles hs(never.get_token());
  if (!hs.Made()) return std::unexpected(base::NewError("cannot make a download"));
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbe"), std::fclose);
  if (!file) return std::unexpected(base::ErrnoError("create " + path, errno));
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  proxyenv::Request r;
  r.URL = url.c_str();
  r.ErrorText = errbuf;
  proxyenv::Prepare(hs.Easy, r);
  curl_easy_setopt(hs.Easy, CURLOPT_WRITEFUNCTION, toFile);
  curl_easy_setopt(hs.Easy, CURLOPT_WRITEDATA, file.get());
  // A download may take long; one that stalls for 60 s fails.
  curl_easy_setopt(hs.Easy, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(hs.Easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(hs.Easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(hs.Easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(hs.Easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(hs.Easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (auto err = proxyenv::Apply(hs.Easy, proxies, url)) return std::unexpected(err);
  CURLcode rc = proxyenv::Perform(hs.Multi, hs.Easy, never.get_token());
  // Buffered bytes reach the file here, so a full disk is reported; the result of the fclose in
  // the deleter is read by nobody.
  if (std::fflush(file.get()) != 0) return std::unexpected(base::ErrnoError("write " + path, errno));
  if (rc != CURLE_OK) {
    if (auto err = proxyenv::CurlError(hs.Easy, rc)) return std::unexpected(err);
    return std::unexpected(base::NewError(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  Download d;
  curl_easy_getinfo(hs.Easy, CURLINFO_RESPONSE_CODE, &d.status);
  return d;
}

// Prints the whole mode it is given. TreeListing passes st_mode with its type bits, so an
// executable file of mode 0755 gives 100755 and such a folder 40755.
std::string octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", unsigned(mode));
  return buf;
}

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// Copies entry by entry from the tar reader to libarchive's disk writer. It stops at the first
// refusal or error and leaves what is already written, so the caller has to clear dir.
base::Error Unpack(const std::string& archivePath, const std::string& dir) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked here and then written under dir, so they reach the
  // writer as absolute paths; it still refuses ".." and writing through a
  // link, which a chain of links that each stay inside could otherwise use
  // to lead out.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return base::NewError(std::string("The download isn't an archive: ") + archive_error_string(in.get()));
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return base::NewError(std::string("The download is damaged: ") + archive_error_string(in.get()));
    std::string name = archive_entry_pathname(e) != nullptr ? archive_entry_pathname(e) : "";
    auto outside = [&] {
      return base::NewError("The download has an entry that reaches outside it (" + name + "), so it wasn't installed.");
    };
    if (!staysInside(name)) return outside();
    mode_t type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    // A hard link's target counts from the archive's top, not from the link's folder, and must be
    // a path on disk when the link is made; hence the plain check and the dir prefix. A symbolic
    // link keeps its target text and is checked from its own folder.
    if (hard != nullptr) {
      if (!staysInside(hard)) return outside();
      archive_entry_set_hardlink(e, (dir + "/" + hard).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      if (target == nullptr || !linkStaysInside(name, target)) return outside();
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return base::NewError("The download holds something that is no file, folder or link (" + name +
                            "), so it wasn't installed.");
    }
    archive_entry_set_pathname(e, (dir + "/" + name).c_str());
    if (archive_write_header(out.get(), e) != ARCHIVE_OK) {
      return base::NewError(std::string("unpack ") + name + ": " + archive_error_string(out.get()));
    }
    if (hard == nullptr && type == AE_IFREG) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int d = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return base::NewError(std::string("The download is damaged: ") + archive_error_string(in.get()));
        // The offset is passed along so that the gaps in a sparse file stay where they belong.
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
          return base::NewError(std::string("unpack ") + name + ": " + archive_error_string(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return base::NewError(std::string("unpack ") + name + ": " + archive_error_string(out.get()));
    }
  }
  // The disk writer holds back the modes and times of folders until it closes, so a failure here
  // still matters.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return base::NewError(std::string("unpack: ") + archive_error_string(out.get()));
  }
  return {};
}

// Gives one line for each entry below root: relative path, octal mode, then the digest of a
// regular file or the target of a symbolic link. Two listings can be compared as text; times and
// owners don't take part.
base::Result<std::string> TreeListing(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return std::unexpected(fsError("list " + root, ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fsError("list " + root, ec));
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(base::ErrnoError("stat " + path, errno));
    std::string line = fs::relative(it->path(), root).string() + " " + octal(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      auto digest = UpdateChecks::SHA256(path);
      if (!digest) return std::unexpected(digest.error());
      line += " " + *digest;
    } else if (S_ISLNK(st.st_mode)) {
      line += " -> " + fs::read_symlink(it->path(), ec).string();
    }
    lines.push_back(std::move(line));
  }
  // Folder iteration has no fixed order, so without sorting two equal trees could give different
  // listings.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

base::Result<std::string> Stage(const UpdateOrder& order, const StageHost& host) {
  const std::string cloud(appcore::kCloudName);
  // 1. The link.
  if (!UpdateChecks::Allowed(order.url, host.testCopy)) {
    return std::unexpected(says("The update's link isn't https, so it wasn't downloaded."));
  }
  // 2. The system.
  if (!order.minimumMacOS.empty() && appcore::UpdateVersion::Compare(order.minimumMacOS, host.system) >= 1) {
    return std::unexpected(says("Tovanel " + order.version + " needs macOS " + order.minimumMacOS +
                                " or later; this Mac has " + host.system + "."));
  }
  // 3. The app's folder.
  const std::string folder = fs::path(host.app).parent_path().string();
  if (::access(folder.c_str(), W_OK) != 0) {
    return std::unexpected(says("Tovanel can't replace itself in " + folder +
                                " (it needs an administrator). Download the new version and drag it there."));
  }
  // 4, 5. The updates folder, and no image of this version left over.
  if (auto err = base::EnsureDir(host.updatesDir, 0700)) return std::unexpected(err);
  const std::string clean = appcore::UpdateVersion::Clean(order.version);
  const std::string image = host.updatesDir + "/Tovanel-" + clean + ".tar.gz";
  removeAll(image);
  // 6, 7, 8. The download, to a name of its own, then into place.
  const std::string part = image + ".part";
  auto got = download(order.url, part, host.proxies.get());
  if (!got) {
    removeAll(part);
    return std::unexpected(got.error());
  }
  if (got->status != 200) {
    removeAll(part);
    return std::unexpected(says(cloud + " didn't send the update. Try again later."));
  }
  // Until this rename nothing stands under the image's name, so a file found there came from a
  // finished transfer with status 200.
  if (auto err = base::Rename(part, image)) {
    removeAll(part);
    return std::unexpected(err);
  }
  // 9. The size.
  if (order.size >= 1) {
    struct stat st {};
    // Sizes below 1 never get here: 0 means that none was given, and the checksum alone decides
    // then.
    if (::stat(image.c_str(), &st) == 0 && int64_t(st.st_size) != order.size) {
      removeAll(image);
      return std::unexpected(says("The download is the wrong size, so it wasn't installed."));
    }
  }
  // 10. The checksum.
  auto digest = UpdateChecks::SHA256(image);
  if (!digest) return std::unexpected(digest.error());
  // This has to come before the signature check. The signature covers the version and the order's
  // digest, not the file, so it vouches for these bytes only once the file has matched that
  // digest.
  if (*digest != base::ToLower(order.sha256)) {
    removeAll(image);
    return std::unexpected(says("The download doesn't match its checksum, so it wasn't installed."));
  }
  // 11. The signature.
  if (auto why = host.verifier.CheckArtifact(order.version, order.sha256, order.signature, order.keyId)) {
    removeAll(image);
    return std::unexpected(says(*why));
  }
  // 12, 13. Attached: unpacked into the mount point. A failure leaves the
  // image and the (emptied) mount point.
  const std::string mount = host.updatesDir + "/mount-" + clean;
  // Leftovers of an earlier try would mix with the new tree and could be picked as the app.
  removeAll(mount);
  std::error_code ec;
  fs::create_directories(mount, ec);
  if (auto err = Unpack(image, mount)) {
    for (auto& e : fs::directory_iterator(mount, ec)) removeAll(e.path().string());
    return std::unexpected(err);
  }
  // 14. Detached whichever way this ends.
  struct Detach {
    std::string mount;
    // Runs at each return from here on. found names a path inside the mount point, so copying and
    // comparing have to be finished before Stage returns.
    ~Detach() { removeAll(mount); }
  } detach{mount};
  // 15. The first app at the top.
  std::optional<std::string> found;
  fs::directory_iterator top(mount, ec);
  if (ec) return std::unexpected(fsError("list " + mount, ec));
  for (auto& e : top) {
    if (e.path().extension() == ".app") {
      found = e.path().string();
      break;
    }
  }
  if (!found) return std::unexpected(says("The download has no app in it, so it wasn't installed."));
  // 16. The copy out, modes and links kept.
  const std::string staged = folder + "/.Tovanel " + clean + " update.app";
  // fs::copy merges into an existing folder and fails on files already there, so a leftover goes
  // first. A copy that fails halfway stays until the next try clears it here.
  removeAll(staged);
  fs::copy(*found, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return std::unexpected(fsError("copy " + *found, ec));
  // The hook runs before the checks, so a change it makes to the copy's names, modes or contents
  // is caught by the comparison below.
  if (host.copied) host.copied(staged);
  // 17. The identifier and version.
  auto info = appcore::Build::ReadInfo(staged + "/Contents/Info.plist");
  if (auto why = UpdateChecks::Bundle(info, host.bundleID, order.version)) {
    removeAll(staged);
    return std::unexpected(says(*why));
  }
  // 18. The copy is what was signed: the same tree as the unpacked one.
  auto want = TreeListing(*found);
  auto have = TreeListing(staged);
  // A listing that failed counts as a mismatch, and the order of these tests keeps an empty result
  // from being dereferenced.
  if (!want || !have || *want != *have) {
    removeAll(staged);
    return std::unexpected(says("The new app's signature doesn't check out, so it wasn't installed."));
  }
  // 19. No developer team to compare on this desktop (see checks.h).
  if (auto why = UpdateChecks::Team(std::nullopt, std::nullopt)) {
    removeAll(staged);
    return std::unexpected(says(*why));
  }
  // 20. Done: the image goes, the mount point with it.
  removeAll(image);
  // The staged bundle is now the caller's to swap in or remove. Failures after unpacking return
  // earlier and keep the image, which the next try deletes before downloading.
  return staged;
}

}  // namespace tovanel::appupdate
