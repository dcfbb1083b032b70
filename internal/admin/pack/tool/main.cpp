// tovanel-uipack: packs the web application for the executable to carry.
//
//   tovanel-uipack LIST OUT
//
// LIST names one file a line, "name<TAB>path" (the name it is served under,
// the file the build has for it); OUT gets the pack (pack.h), written whole
// or not at all.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/pack/pack.h"
#include "internal/base/files.h"

int main(int argc, char** argv) {
  using namespace tovanel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovanel-uipack LIST OUT\n");
    return 2;
  }
  auto list = base::ReadFile(argv[1]);
  if (!list) {
    std::fprintf(stderr, "tovanel-uipack: %s\n", list.error().Message().c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> files;
  std::string_view rest = *list;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      std::fprintf(stderr, "tovanel-uipack: %s: a line without a tab: %.*s\n", argv[1], static_cast<int>(line.size()),
                   line.data());
      return 1;
    }
    std::string path(line.substr(tab + 1));
    auto data = base::ReadFile(path);
    if (!data) {
      std::fprintf(stderr, "tovanel-uipack: %s\n", data.error().Message().c_str());
      return 1;
    }
    files.emplace_back(std::string(line.substr(0, tab)), std::move(*data));
  }
  std::vector<admin::pack::UIFile> tree;
  tree.reserve(files.size());
  for (const auto& [name, data] : files) tree.push_back({name, data});
  if (base::Error err = base::WriteFileAtomic(argv[2], admin::pack::WritePack(admin::pack::LoadAssets(tree)), 0644)) {
    std::fprintf(stderr, "tovanel-uipack: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
