#include "internal/admin/kit/cutoff.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/text.h"

namespace tovanel::admin::kit {

namespace {

// "Ana's phone", "Ana's phone and Bo's phone", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// A level as the pages write it: whole dB, a minus sign for below zero.
std::string Level(double db) {
  const long n = std::lround(db);
  return n < 0 ? fmt::format("\u2212{} dB", -n) : fmt::format("{} dB", n);
}

}  // namespace

std::vector<std::string> CutOff::Words() const {
  std::vector<std::string> out;
  if (!Phones.empty()) out.push_back("Cut off while Tovanel restarts: " + Listed(Phones) + ".");
  if (!Handoffs.empty()) {
    out.push_back("Handed off now: " + Listed(Handoffs) + ". Their buttons stop until Tovanel is back.");
  }
  if (Mains.Passing) out.push_back(fmt::format("Sound is passing Main {} now ({}).", Mains.Main, Level(Mains.DB)));
  return out;
}

void to_json(base::Json& j, const CutOff& c) {
  j = base::Json{{"phones", c.Phones},
                 {"handoffs", c.Handoffs},
                 {"mains",
                  {{"main", c.Mains.Main}, {"db", c.Mains.DB}, {"passing", c.Mains.Passing}, {"known", c.Mains.Known}}},
                 {"words", c.Words()}};
}

bool AskCutOff(httpd::ResponseWriter& w, const CutOff& c) {
  if (!c.Any()) return false;
  const std::vector<std::string> words = c.Words();
  WriteJSONStatus(w, 409, base::Json{{"error", words.front()}, {"ask", true}, {"cut_off", c}});
  return true;
}

bool ReadConfirm(httpd::ResponseWriter& w, httpd::Request& r, bool& confirm) {
  confirm = false;
  auto body = r.ReadBody(kMaxBody);
  if (!body) return RefuseUnread(w, body.error());
  if (base::TrimSpace(*body).empty()) return true;
  // Read leniently, but a body that is no JSON is refused in the kit's words.
  return DecodeText(w, *body, "confirm", [&](const base::Json& j) {
    if (!j.is_object()) return;
    if (auto c = j.find("confirm"); c != j.end() && c->is_boolean()) confirm = c->get<bool>();
  });
}

}  // namespace tovanel::admin::kit
