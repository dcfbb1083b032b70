// The editions: modes of the web application for a kind of event.

#include <nlohmann/json.hpp>

#include "internal/config/config.h"

namespace tovanel::config {

namespace {

// Keeps the list's order, which is the order the choices are named in.
std::vector<std::string> ReadyKeys(const std::vector<EditionInfo>& list) {
  std::vector<std::string> keys;
  for (const auto& e : list) {
    if (e.Ready) keys.push_back(e.ID);
  }
  return keys;
}

// Filled once from the constant list, so later calls copy nothing.
const std::vector<std::string>& Ready() {
  static const std::vector<std::string> keys = ReadyKeys(EditionList());
  return keys;
}

}  // namespace

// nlohmann finds this by argument type; what j held before is replaced, not merged.
void to_json(base::Json& j, const EditionInfo& e) {
  j = base::Json::object();
  j["id"] = e.ID;
  j["name"] = e.Name;
  j["for"] = e.For;
  j["theme"] = e.Theme;
  j["ready"] = e.Ready;
}

const std::vector<EditionInfo>& EditionList() {
  static const std::vector<EditionInfo> list = {
      {"standard", "Gig Edition", "A band running its own sound", "rack", true},
      {"church", "Church", "Services, week to week", "aluminum", true},
      {"events", "Special Event", "Weddings, parties, galas, conferences", "champagne", true},
      {"theater", "Theater", "Plays and musicals, scene by scene", "bronze", true},
      {"venue", "Venue", "A club or hall with its own house system", "titanium", true},
      {"festival", "Festival", "Stages with several acts a day", "cobalt", true},
  };
  return list;
}

// Exact match, case included, against ready editions only; one that is not ready fails here yet is
// found by EditionByID().
bool ValidEdition(std::string_view key) {
  for (const auto& k : Ready()) {
    if (k == key) return true;
  }
  return false;
}

// Returns a copy. Look at the bool first: false comes with a default EditionInfo.
std::pair<EditionInfo, bool> EditionByID(std::string_view key) {
  for (const auto& e : EditionList()) {
    if (e.ID == key) return {e, true};
  }
  return {EditionInfo{}, false};
}

// Joins the ready IDs into a phrase: none gives "", one "standard", two "standard or church",
// three "standard, church or events".
std::string EditionChoicesOf(const std::vector<EditionInfo>& list) {
  std::vector<std::string> keys = ReadyKeys(list);
  if (keys.empty()) return "";
  if (keys.size() == 1) return keys[0];
  std::string out;
  // Stops before the last key, which the return adds after " or ".
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
  return out + " or " + keys.back();
}

std::string EditionChoices() {
  static const std::string text = EditionChoicesOf(EditionList());
  return text;
}

}  // namespace tovanel::config
