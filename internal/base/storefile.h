// The one way a store brings its document up to its file.
#pragma once

#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/files.h"

namespace tovanel::base {

// Does nothing when the file is the version the store last read. Otherwise
// decode(bytes, doc) fills a fresh document (left empty when there is no
// file), and only once that worked does it replace data. A failed read or a
// damaged file leaves the store unread, so every operation fails and nothing
// writes over the file until it is mended: replacing a damaged store with an
// empty one mid-show would lose everything it held.
// With a watch (folderwatch.h), a store whose file's folder had nothing
// done to it since its last read or write doesn't look at its stamp.
template <class Doc, class Decode>
Error LoadStore(const std::string& path, bool& read, FileVersion& seen, Doc& data, Decode&& decode,
                FolderWatch* watch = nullptr) {
  auto r = ReadStoreFile(path, read, seen, watch);
  if (!r) {
    read = false;
    return r.error();
  }
  if (r->unchanged) return {};
  Doc doc{};
  if (!r->missing) {
    if (Error err = decode(r->bytes, doc)) {
      read = false;
      return err;
    }
  }
  data = std::move(doc);
  read = true;
  seen = r->version;
  return {};
}

}  // namespace tovanel::base
