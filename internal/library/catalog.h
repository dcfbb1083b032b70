#pragma once
// The built-in catalogue: two YAML documents carried inside the engine
// (catalog_data.S), the curated one (catalog.yaml: the templates to start
// from) and the imported one (imported.yaml), read once on first use and
// never changed.

#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/library/entry.h"

namespace tovanel::library {

struct Catalogue {
  // The curated entries in file order, then the imported ones that add
  // something (see ParseCatalog). Empty when a document doesn't read.
  std::vector<Entry> Entries{};
  // "talent library: <YAML error>" or "talent library (imported): <YAML
  // error>", the YAML error reachable; none when both documents read.
  base::Error Err{};
};

// The built-in catalogue, parsed on the first call (later callers wait for
// it) and kept for the life of the process with its error. Read-only: a
// caller that wants to sort or change entries copies them.
const Catalogue& Catalog();

// Reads the two documents (each a YAML sequence of entries; a document with
// nothing in it is an empty list) into one catalogue: the curated entries,
// then each imported entry whose band's slug no curated entry has and whose
// id no entry before it has. Either document failing leaves the catalogue
// empty. Catalog uses it on the embedded documents.
Catalogue ParseCatalog(std::string_view curated, std::string_view imported);

// The embedded documents as they ship.
std::string_view CuratedDocument();
std::string_view ImportedDocument();

}  // namespace tovanel::library
