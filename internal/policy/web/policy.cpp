/*
 * Answers two JSON requests about the policy: a listing of its roles, users and listeners, and a
 * trial that decides one typed message for a given client and listener. Register binds both
 * handlers to a Context, which supplies the policy, the listener table and the monitor. The
 * listing walks the compiled policy through the field tables below. The trial parses its three
 * texts, finds the subject for the client, asks it for a decision and reports the result. When the
 * Context holds no policy, both fall back on the same built-in one.
 */
#include "internal/policy/web/web.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"

namespace tovanel::policy::web {

base::Result<base::Endpoint> ParseClient(std::string_view text) {
  // An empty host, as in ":9000", skips the endpoint parse and goes on to the bare address.
  if (auto hp = base::SplitHostPort(text); hp && !hp->host.empty()) {
    if (auto e = base::Endpoint::Parse(text)) return policy::Unmap(*e);
  }
  auto bare = base::Endpoint::FromAddress(text, 0);
  if (!bare) return std::unexpected(bare.error());
  return policy::Unmap(*bare);
}

namespace {

// The posted texts as they came; PolicyTest does the checking, so that it can name the field at
// fault.
struct TestRequest {
  std::string listener;
  std::string client;
  std::string message;
};
void from_json(const base::Json& j, TestRequest& r) {
  base::ReadField(j, "listener", r.listener);
  base::ReadField(j, "client", r.client);
  base::ReadField(j, "message", r.message);
}

// A clamp bound: JSON has no number for an infinite one (a configuration may
// write .inf), so that one goes out as its text, "+Inf" or "-Inf", and the
// rest of the page still writes.
base::Json Bound(double v) {
  if (!std::isfinite(v)) return base::FormatFloat(v);
  return v;
}

using base::Computed, base::Field, base::kNullWhenEmpty, base::kOmitEmpty;
using policy::Role, policy::Rule, policy::User;

// Nullopt means no bound on that side, whether the rule has no clamp or only the other end is set.
// With just a maximum of 0.75, asking for the minimum gives nullopt and asking for the maximum
// gives 0.75. A bound of 0 still counts as set.
std::optional<base::Json> ClampBound(const Rule& r, bool max) {
  if (!r.Clamp) return std::nullopt;
  const auto& bound = max ? r.Clamp->Max : r.Clamp->Min;
  if (!bound) return std::nullopt;
  return Bound(*bound);
}

constexpr auto kRuleView = base::Fields(
    Field("name", &Rule::Name, ""),
    Computed<Rule>("effect", [](const Rule& r) { return std::string(r.Allow ? "allow" : "deny"); }, ""),
    Computed<Rule>(
        "ops",
        [](const Rule& r) {
          std::vector<std::string> ops;
          // The fixed order here decides the order of the names in the output.
          for (policy::Op op : {policy::Op::kRead, policy::Op::kSubscribe, policy::Op::kSet}) {
            if (r.Ops.Has(op)) ops.emplace_back(policy::OpName(op));
          }
          return ops;
        },
        kNullWhenEmpty, ""),
    Computed<Rule>(
        "paths",
        [](const Rule& r) {
          std::vector<std::string> paths;
          for (const auto& g : r.Paths) paths.push_back(g.String());
          return paths;
        },
        kNullWhenEmpty, ""),
    Computed<Rule>("clamp_min", [](const Rule& r) { return ClampBound(r, false); }, kOmitEmpty, ""),
    Computed<Rule>("clamp_max", [](const Rule& r) { return ClampBound(r, true); }, kOmitEmpty, ""));

base::Json RuleView(const Rule& r) {
  base::Json j;
  base::ToJSONWith(j, r, kRuleView);
  return j;
}

constexpr auto kRoleView = base::Fields(
    Field("name", &Role::Name, ""), Field("extends", &Role::Extends, kOmitEmpty, ""),
    Field("wing_edit", &Role::WingEdit, ""), Field("run_macros", &Role::RunMacros, ""),
    Computed<Role>("unrestricted", [](const Role& r) { return r.Unrestricted(); }, ""),
    Computed<Role>(
        "rules",
        [](const Role& r) {
          // Starts as an array so that a role without rules writes [] and not null.
          base::Json rules = base::Json::array();
          for (const auto& rule : r.Rules) rules.push_back(RuleView(rule));
          return rules;
        },
        ""));

base::Json RoleView(const Role& r) {
  base::Json j;
  base::ToJSONWith(j, r, kRoleView);
  return j;
}

// A user may have no role; the view then gives an empty name.
constexpr auto kUserView = base::Fields(
    Field("name", &User::Name, ""),
    Computed<User>("role", [](const User& u) { return u.Role ? u.Role->Name : std::string(); }, ""),
    Computed<User>(
        "match",
        [](const User& u) {
          std::vector<std::string> match;
          for (const auto& p : u.Match) match.push_back(p.String());
          return match;
        },
        kNullWhenEmpty, ""));

base::Json UserView(const User& u) {
  base::Json j;
  base::ToJSONWith(j, u, kUserView);
  return j;
}

// The policy compiled from nothing: the built-in roles alone.
std::shared_ptr<const policy::Policy> Builtins() {
  // Compiled on first use and shared by later requests; the language makes this initialization run
  // once even when threads race to it.
  static const std::shared_ptr<const policy::Policy> p = [] {
    auto c = policy::Compile({}, {});
    // If compiling fails, an empty policy stands in, so callers can use the pointer without a null
    // check.
    return c ? *c : std::make_shared<const policy::Policy>();
  }();
  return p;
}

}  // namespace

namespace {

// The listeners the monitor reports that have an entry in Listeners.
std::vector<std::string> ListenerNames(const Context& p) {
  std::vector<std::string> out;
  if (!p.Monitor) return out;
  for (const auto& l : p.Monitor->Status().Listeners) {
    // PolicyView looks these names up with at(), which throws on an unknown one, so this filter
    // must stay.
    if (p.Listeners.contains(l.Name)) out.push_back(l.Name);
  }
  return out;
}

void PolicyView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto pol = p.Policy ? p.Policy : Builtins();
  base::Json j = base::Json::object();
  j["roles"] = base::Json::array();
  for (const auto& role : pol->Roles()) {
    // Null entries in the role list are skipped, since RoleView needs a real role.
    if (role) j["roles"].push_back(RoleView(*role));
  }
  j["users"] = base::Json::array();
  for (const auto& u : pol->Users()) j["users"].push_back(UserView(u));
  j["listeners"] = base::Json::array();
  for (const auto& name : ListenerNames(p)) {
    base::Json l = base::Json::object();
    l["name"] = name;
    l["default_role"] = p.Listeners.at(name).DefaultRole;
    j["listeners"].push_back(std::move(l));
  }
  admin::kit::WriteJSON(w, j);
}

// Checks run in the order body, listener, client, message, and the first failure ends the request
// with its own answer.
void PolicyTest(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  TestRequest req;
  auto body = r.ReadBody(admin::kit::kMaxBody);
  // Over the limit is answered as the kit answers it everywhere.
  if (!body && base::Is(body.error(), httpd::ErrBodyTooLarge)) return admin::kit::PlainError(w, body.error().Message(), 413);
  if (!body) return (void)admin::kit::RefuseUnread(w, body.error());
  if (!admin::kit::DecodeText(w, *body, "listener", [&](const base::Json& j) {
        base::RequireObject(j, false);
        j.get_to(req);
      })) {
    return;
  }
  // Each refusal by the field the page shows it beside.
  if (base::TrimSpace(req.listener).empty()) return (void)admin::kit::RefuseField(w, "listener", "say which listener to test");
  auto l = p.Listeners.find(req.listener);
  if (l == p.Listeners.end()) {
    return (void)admin::kit::RefuseField(w, "listener", "there's no listener called " + base::Quote(req.listener));
  }
  auto client = ParseClient(req.client);
  if (!client) return (void)admin::kit::RefuseField(w, "client", "client: " + client.error().Message());
  auto msg = osc::ParseText(base::TrimSpace(req.message));
  if (!msg) return (void)admin::kit::RefuseField(w, "message", "message: " + msg.error().Message());

  auto pol = p.Policy ? p.Policy : Builtins();
  // The listener's default role goes in with the client's address, so the same client can be
  // decided differently on another listener.
  policy::Subject who = pol->Subject(*client, l->second.DefaultRole);
  policy::Decision d = who.Decide(*msg, true);
  // This and the block below are reported beside the decision and don't change it: a message can
  // show as allowed while the client is blocked. Without an Allows function the listener counts as
  // refusing; without a monitor nothing counts as blocked.
  const bool listener_allows = l->second.Allows ? l->second.Allows(*client) : false;
  const bool blocked = p.Monitor ? !p.Monitor->Allowed(*client) : false;

  base::Json j = base::Json::object();
  j["listener_allows"] = listener_allows;
  j["blocked"] = blocked;
  // User, rule and reason are left out when empty, while role is written even as an empty string.
  if (!who.User.empty()) j["user"] = who.User;
  j["role"] = who.Role ? who.Role->Name : std::string();
  j["wing_edit"] = who.Role ? who.Role->WingEdit : false;
  j["message"] = msg->String();
  j["kind"] = policy::KindName(d.Kind);
  j["allowed"] = d.Allowed;
  if (!d.Rule.empty()) j["rule"] = d.Rule;
  if (!d.Reason.empty()) j["reason"] = d.Reason;
  j["clamped"] = d.Clamped;
  // This is the decision's own message, where "message" above is the parsed input. It's present
  // only when the decision allows it.
  if (d.Allowed) j["sent"] = d.Message.String();
  admin::kit::WriteJSON(w, j);
}

}  // namespace

// The context moves into the returned function, which adds the routes once it is called with a
// router.
admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/policy", mark::kAnyPhone, PolicyView);
    on("POST /api/policy/test", mark::kNone, PolicyTest);
  };
}

}  // namespace tovanel::policy::web
