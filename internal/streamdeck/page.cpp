// The page file. The order in which buttons are made fixes their action
// ids, so it follows the rows left to right, top to bottom, and never
// changes with what is present: an id names the same button on every
// download.

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/streamdeck/streamdeck.h"

namespace tovanel::streamdeck {

namespace {

using base::Json;

constexpr int kDefaultPort = 2223;
constexpr size_t kPerRow = 8;

constexpr int64_t kGreen = 0x1F8A4C;
constexpr int64_t kGrey = 0x3F3F46;
constexpr int64_t kViolet = 0x6D28D9;
constexpr int64_t kAmber = 0xB7791F;
constexpr int64_t kRed = 0xC43D3D;
constexpr int64_t kBlue = 0x1D4ED8;
constexpr int64_t kSky = 0x0369A1;

// Every object with its members in byte order of their keys; the file is
// compared byte for byte across downloads.
Json sorted(const Json& v) {
  // Arrays keep their order, since it carries meaning; only the objects inside them are sorted.
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  // Holds pointers into v, which outlives the map, so each subtree is copied only by its own
  // recursive call.
  std::map<std::string, const Json*> by_key;
  for (auto it = v.begin(); it != v.end(); ++it) by_key[it.key()] = &it.value();
  Json out = Json::object();
  for (const auto& [k, e] : by_key) out[k] = sorted(*e);
  return out;
}

// Builds one control with a single step "0": actions, which must already be an array, run on
// press, and the empty "up" list makes release do nothing.
Json button(const std::string& text, int64_t color, Json actions) {
  return {{"type", "button"},
          {"style",
           {{"png", nullptr},
            {"text", text},
            {"size", "auto"},
            {"alignment", "center:center"},
            {"pngalignment", "center:center"},
            {"color", 16777215},
            {"bgcolor", color},
            {"show_topbar", "default"}}},
          {"options", {{"relativeDelay", false}, {"rotaryActions", false}, {"stepAutoProgress", true}}},
          {"feedbacks", Json::array()},
          {"steps",
           {{"0",
             {{"action_sets", {{"down", std::move(actions)}, {"up", Json::array()}}},
              {"options", {{"runWhileHeld", Json::array()}}}}}}}};
}

// Collects the page while it is built: action draws the next id, the button helpers wrap that
// action, and put files the result under its row and column. The two connection ids must be set
// first, as every action names one of them.
struct builder {
  std::string osc;
  std::string http;
  int counter = 0;
  Json controls = Json::object();

  Json action(const std::string& instance, std::string_view kind, Json options) {
    ++counter;
    // Counted from 1 and padded to four digits: the first action is tov0001, and a page with all
    // 32 cells filled ends at tov0032.
    return {{"id", fmt::format("tov{:04d}", counter)},
            {"instance", instance},
            {"delay", 0},
            {"action", kind},
            {"options", std::move(options)}};
  }

  Json oscButton(const std::string& text, int64_t color, const std::string& path,
                 const std::vector<std::string>& args) {
    // Without arguments only the address is sent. Otherwise args[0] goes along as a string;
    // callers here pass one at most.
    Json a = args.empty() ? action(osc, "send_blank", {{"path", path}})
                          : action(osc, "send_string", {{"path", path}, {"string", args[0]}});
    return button(text, color, Json::array({std::move(a)}));
  }
  Json httpPost(const std::string& text, int64_t color, const std::string& url, const std::string& body) {
    return button(
        text, color,
        Json::array({action(http, "post",
                            {{"url", url}, {"body", body}, {"header", ""}, {"contenttype", "application/json"}})}));
  }
  // The reply to the GET is stored in the Companion variable named here; a button shows it by
  // naming that variable in its text.
  Json httpGet(const std::string& text, int64_t color, const std::string& url, const std::string& variable) {
    return button(
        text, color,
        Json::array({action(
            http, "get",
            {{"url", url}, {"header", ""}, {"jsonResultDataVariable", variable}, {"result_stringify", false}})}));
  }
  // Indexing creates the row on first use, so a row without buttons has no key at all. A second
  // control put in the same cell would replace the first.
  void put(size_t row, size_t col, Json control) {
    controls[std::to_string(row)][std::to_string(col)] = std::move(control);
  }
};

}  // namespace

std::string id(const std::string& kind, const std::string& value) {
  const std::string in = kind + " " + value;
  std::array<unsigned char, SHA_DIGEST_LENGTH> sum{};
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sum.data());
  std::string out = "tov" + kind;
  // Five bytes give ten hex digits, so id("osc", "x") hashes "osc x" and is 3 + 3 + 10 = 16
  // characters long.
  for (size_t i = 0; i < 5; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

base::Result<std::string> Page(Options opt) {
  if (opt.Name.empty()) opt.Name = "Tovanel";
  if (opt.OSCPort == 0) opt.OSCPort = kDefaultPort;
  if (opt.OSCHost.empty()) return std::unexpected(ErrNoHost);
  std::string base = opt.HTTP;
  if (base.ends_with('/')) base.pop_back();
  base += '/';

  // The OSC id depends on the host alone; a changed port keeps the connection and alters only its
  // config.
  builder b{.osc = id("osc", opt.OSCHost), .http = id("http", base)};

  const std::string go_path = opt.GoLive ? "/proxy/golive/go" : "/proxy/macro/go";
  const std::string back_path = opt.GoLive ? "/proxy/golive/back" : "/proxy/macro/back";
  b.put(0, 0, b.oscButton("GO", kGreen, go_path, {}));
  b.put(0, 1, b.oscButton("Back", kGrey, back_path, {}));
  if (opt.Countdown) {
    b.put(0, 2, b.httpGet("$(internal:custom_tov_countdown)", 0, base + "api/streamdeck/countdown", "tov_countdown"));
  }
  if (opt.House) {
    b.put(0, 3, b.oscButton("Walk-in", kViolet, "/proxy/macro/run", {"Walk-in music"}));
    b.put(0, 4, b.oscButton("Band on", kAmber, "/proxy/macro/run", {"Band on"}));
    b.put(0, 5, b.oscButton("Walk-out", kViolet, "/proxy/macro/run", {"Walk-out music"}));
    // The label holds a backslash followed by an n, not a line break character; the JSON file then
    // escapes the backslash once more.
    b.put(0, 6, b.httpPost("House\\n\u25B6", kGreen, base + "api/stage/house/transport", R"({"action":"play"})"));
    b.put(0, 7, b.httpPost("House\\n\u25A0", kRed, base + "api/stage/house/transport", R"({"action":"stop"})"));
  }
  // Cues past the eighth are dropped without an error. The cue is both the label and the macro
  // name sent, so it must match the macro's name. ShowMacro is not applied here: leaving out the
  // top row's macros is up to the caller.
  for (size_t i = 0; i < opt.Cues.size() && i < kPerRow; ++i) {
    b.put(1, i, b.oscButton(opt.Cues[i], kBlue, "/proxy/macro/run", {opt.Cues[i]}));
  }
  for (size_t i = 0; i < opt.Leads.size() && i < kPerRow; ++i) {
    const Lead& l = opt.Leads[i];
    const std::string text = "Lead\\n" + l.Name;
    // Go Live is told the singer's name over OSC; without it the web API gets the console path
    // instead, and Name is only the label.
    if (opt.GoLive) {
      b.put(2, i, b.oscButton(text, kAmber, "/proxy/golive/lead", {l.Name}));
    } else {
      // Marshalled rather than pasted together, so quotes or backslashes in the path stay valid
      // JSON. A failure gives up the whole page.
      auto body = base::MarshalJSON(sorted(Json{{"path", l.Path}}));
      if (!body) return std::unexpected(body.error());
      b.put(2, i, b.httpPost(text, kAmber, base + "api/stage/lead", *body));
    }
  }
  // Tempo reserves columns 6 and 7, so seven labels become six. Column 7 stays empty unless GoLive
  // adds the song start.
  const size_t labels = opt.Tempo ? 6 : kPerRow;
  for (size_t i = 0; i < opt.Timeline.size() && i < labels; ++i) {
    b.put(3, i, b.oscButton(opt.Timeline[i], kGreen, "/proxy/golive/press", {opt.Timeline[i]}));
  }
  if (opt.Tempo) {
    b.put(3, 6, b.oscButton("Tap\\ntempo", kSky, "/proxy/tempo/tap", {}));
    if (opt.GoLive) b.put(3, 7, b.oscButton("Song\\nstart", kGreen, "/proxy/tempo/songstart", {}));
  }

  // The keys under "instances" must be the same ids the actions carry, or the buttons would point
  // at no connection. The grid bounds are inclusive, 0 to 7 and 0 to 3, and must change along with
  // kPerRow or the number of rows.
  Json file = {
      {"version", 4},
      {"type", "page"},
      {"oldPageNumber", 1},
      {"page",
       {{"name", opt.Name},
        {"controls", std::move(b.controls)},
        {"gridSize", {{"minColumn", 0}, {"maxColumn", 7}, {"minRow", 0}, {"maxRow", 3}}}}},
      {"instances",
       {{b.osc,
         {{"instance_type", "generic-osc"},
          {"label", "TovanelOSC"},
          {"enabled", true},
          {"sortOrder", 0},
          {"isFirstInit", false},
          {"lastUpgradeIndex", -1},
          {"config", {{"host", opt.OSCHost}, {"port", opt.OSCPort}, {"protocol", "udp"}, {"listen", false}}}}},
        {b.http,
         {{"instance_type", "generic-http"},
          {"label", "TovanelHTTP"},
          {"enabled", true},
          {"sortOrder", 1},
          {"isFirstInit", false},
          {"lastUpgradeIndex", -1},
          {"config", {{"prefix", ""}, {"rejectUnauthorized", true}}}}}}},
  };
  // Sorting comes last and covers the whole document, so the order in which members are written
  // above does not matter.
  return base::MarshalJSONIndent(sorted(file), "  ");
}

bool ShowMacro(std::string_view name) {
  // The full name is compared, ignoring case: "BAND ON" matches, "Band on 2" does not. The three
  // names must stay in step with the strings the House buttons send.
  const std::string n = base::ToLower(name);
  return n == "walk-in music" || n == "band on" || n == "walk-out music";
}

}  // namespace tovanel::streamdeck
