#pragma once
// The access policy: who may do what to the console.
//
// A policy is compiled once from its configuration form (roles and users)
// and only read afterwards, by any number of threads without locks. A role
// decides one OSC message at a time:
//
//   auto pol = policy::Compile(cfg.roles, cfg.users);        // or the joined faults
//   policy::Subject who = (*pol)->Subject(client, "operator");
//   policy::Decision d = who.Decide(std::move(msg), true);
//   if (d.Allowed) Send(d.Message);                          // clamped when d.Clamped
//
// or, on the path of every message, without moving the message or writing
// the reason until someone reads it:
//
//   policy::Verdict v = who.Judge(msg, true);                // clamps msg in place
//   if (v.Allowed) Send(msg); else Log(v.Reason(msg.Address));

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/policy/glob.h"
#include "internal/policy/prefix.h"
#include "internal/policy/rule_cache.h"

namespace tovanel::policy {

// ---- Configuration form ----

// A list of texts that also accepts a single value: in the configuration a
// scalar is a list of one element holding the scalar's text as written.
struct List : std::vector<std::string> {
  using std::vector<std::string>::vector;
};

struct ClampSpec {
  std::optional<double> Min{};  // min
  std::optional<double> Max{};  // max
};

struct RuleSpec {
  List Allow{};                      // allow: read, subscribe, set or *
  List Deny{};                       // deny
  List Paths{};                      // paths: OSC path globs
  std::optional<ClampSpec> Clamp{};  // clamp
};

struct RoleSpec {
  std::string Extends{};           // extends: the parent role
  std::optional<bool> WingEdit{};  // wing_edit: the native protocol (WING Edit)
  std::string Macros{};            // macros: "" or "run"
  std::vector<RuleSpec> Rules{};   // rules, checked in order
};

struct UserMatch {
  List IP{};  // ip: addresses or CIDR prefixes
};

struct UserLogin {
  std::string PasswordHash{};  // password_hash
};

struct UserSpec {
  std::string Name{};  // name
  std::string Role{};  // role
  UserMatch Match{};   // match
  UserLogin Login{};   // login
  bool Admin = false;  // admin
};

// ---- Compiled records ----

enum class Op : uint8_t { kRead, kSubscribe, kSet };

// "read", "subscribe", "set".
std::string_view OpName(Op op);

// A set of operations.
struct Ops {
  uint8_t bits = 0;
  bool Has(Op op) const { return (bits >> static_cast<int>(op)) & 1; }
  void Add(Op op) { bits = static_cast<uint8_t>(bits | (1 << static_cast<int>(op))); }
  friend bool operator==(Ops, Ops) = default;
};

// Limits for the numbers of allowed writes; at least one is present and Min
// is not above Max.
struct Clamp {
  std::optional<double> Min{};
  std::optional<double> Max{};

  // The number raised to Min, then lowered to Max. A number that is not a
  // number (NaN) becomes Min, or Max when there is no Min.
  double limit(double v) const;

  // The message with every numeric argument limited, and whether any
  // changed. Texts are read as the console reads them ("0.9", "1k00" for
  // 1000, "-oo" for -144) and rewritten in plain decimals when limited;
  // integers are rounded toward the inside of the limits and saturate at
  // their width; other arguments stay. Address and tags never change.
  std::pair<osc::Message, bool> apply(const osc::Message& m) const;

  // The same on a message of the caller's own, changed in place.
  bool applyTo(osc::Message& m) const;
};

struct Rule {
  std::string Name;  // "roles.foh.rules[0]", "operator (built-in)"
  bool Allow = false;
  policy::Ops Ops;
  std::vector<Glob> Paths;
  std::optional<policy::Clamp> Clamp;
};

// What a message does.
enum class Kind : uint8_t { kOpaque, kSubscribe, kQuery, kBulk, kWrite };

// "opaque", "subscribe", "query", "bulk", "write".
std::string_view KindName(Kind k);

// The operation a kind needs: read for query and bulk, set for write,
// subscribe for subscribe; none for opaque.
std::optional<Op> KindOp(Kind k);

// The kind of a message; decoded is false when the datagram did not decode
// as one OSC message (a bundle or a packet the decoder refused).
Kind Classify(const osc::Message& m, bool decoded);

// The verdict on one message.
//
// Role and Rule name the deciding role and rule. Deciding is on the path of
// every message an app sends, so they are views of the role's own names,
// never copied per decision: valid while the role is, which the subject
// that decided holds (a caller keeping a decision longer copies them).
struct Decision {
  bool Allowed = false;
  policy::Kind Kind = policy::Kind::kOpaque;
  std::string User{};       // the subject's user; empty for nobody
  std::string_view Role{};  // the deciding role's name
  std::string_view Rule{};  // the deciding rule, "lock", "built-in", or empty
  std::string Reason{};     // why it was refused; empty when allowed
  bool Clamped = false;
  osc::Message Message{};  // what to send on: the clamped copy when Clamped
};

// Why a message was refused: each names one of the reasons a Decision gives.
enum class Refusal : uint8_t {
  kNone,       // allowed
  kLocked,     // the lock guard: "locked in Tovanel: …"
  kOpaque,     // a bundle or undecodable packet for a restricted role
  kHexEscape,  // a text argument the console would read back as an escape
  kSubscribe,  // the role doesn't allow subscribe
  kDenied,     // a deny rule decided
  kNoRule,     // no rule decided
};

// The verdict on one message as Role::Judge gives it: a Decision without
// the message (the caller keeps it, clamped in place), the user (the
// caller's subject has it) and the reason's text, which Reason writes when
// someone wants to read it. Deciding so allocates nothing unless the lock
// guard refuses.
struct Verdict {
  bool Allowed = false;
  policy::Kind Kind = policy::Kind::kOpaque;
  bool Clamped = false;
  policy::Refusal Refusal = policy::Refusal::kNone;
  policy::Op Op = policy::Op::kRead;  // what the rules were asked (Denied, NoRule)
  std::string_view Role{};            // as in Decision
  std::string_view Rule{};            // as in Decision
  std::string Lock{};                 // the guard's reason when Locked

  // Decision's Reason for this verdict on a message with that address:
  // empty when allowed.
  std::string Reason(std::string_view address) const;
};

// ---- The lock guard ----

struct GuardAnswer {
  std::string Reason{};
  bool Locked = false;
};

// Answers whether a path is locked, and why. Called from any thread.
using Guard = std::function<GuardAnswer(std::string_view path)>;
// The answers for a list of paths, in their order, from one look at the
// locks: a change of many writes asks once, not once per write.
using GuardList = std::function<std::vector<GuardAnswer>(std::span<const std::string> paths)>;

// Where a run puts its lock guard. The roles of a policy compiled with a
// slot put every write they decide to the guard it holds at that moment;
// the run that made the slot fills it once its lock store is open and
// empties it when it ends. Set and asked from any thread.
class GuardSlot {
 public:
  // Installs g, and list as its answer for many paths at once (without
  // it, g is asked for each); nullptr (or an empty g) removes the guard.
  void Set(Guard g, GuardList list = nullptr);
  // The guard's answer for the path; not locked while none is installed.
  GuardAnswer Ask(std::string_view path) const;
  // Ask's answers for the paths, in their order.
  std::vector<GuardAnswer> AskAll(std::span<const std::string> paths) const;

 private:
  struct Installed {
    Guard one;
    GuardList list;
  };
  std::atomic<std::shared_ptr<const Installed>> guard_;
  // Lets decisions skip the atomic reference while no guard is installed.
  std::atomic<bool> set_{false};
};

class Role {
 public:
  std::string Name;
  std::string Extends;      // as written
  std::vector<Rule> Rules;  // own rules in order, then the parent's
  bool WingEdit = false;
  bool RunMacros = false;

  // Only the built-in operator, and roles extending an unrestricted role
  // without rules of their own, are unrestricted: they may send bundles and
  // undecodable packets.
  bool Unrestricted() const { return unrestricted_; }

  // Decides one message. Never fails: a refusal is a Decision with Allowed
  // false and a reason.
  Decision Decide(const osc::Message& m, bool decoded) const;
  Decision Decide(osc::Message&& m, bool decoded) const;

  // The same decision on the caller's message where it lies: when a clamp
  // applies, m's arguments are limited in place (Clamped tells whether any
  // changed); nothing else of m changes. Never fails, allocates nothing
  // unless the lock guard refuses the message.
  Verdict Judge(osc::Message& m, bool decoded) const;
  // The same with the lock guard's answer for m's address asked before
  // (AskGuard), for a list of messages judged one after the other.
  Verdict Judge(osc::Message& m, bool decoded, const GuardAnswer& asked) const;
  // The lock guard's answers for the paths, in their order, asked at once;
  // none locked for a role without a guard.
  std::vector<GuardAnswer> AskGuard(std::span<const std::string> paths) const;

  // Whether the first rule covering the operation and path allows it; none
  // of Decide's fixed checks and no clamp take part.
  bool Allows(Op op, std::string_view path) const;

  // Whether a macro that writes these paths may run: always with RunMacros;
  // otherwise only a macro that writes something, all of it allowed for set.
  bool MayRunMacro(std::span<const std::string> paths) const;

  // Whether the role may take the console's change subscription, and the
  // deciding rule's name.
  std::pair<bool, std::string> canSubscribe() const;

 private:
  friend class Compiler;
  // The index of the rule that decides the operation on the path, or -1.
  int Find(Op op, std::string_view path) const;
  // Judge, with the guard's answer given (asked) or asked now (nullptr).
  Verdict judge(osc::Message& m, bool decoded, const GuardAnswer* asked) const;
  // Builds the index below from Rules; the compiler calls it once a role's
  // rules are complete. A role built by hand is decided without it.
  void Finish();

  bool unrestricted_ = false;
  // The slot every write is put to first; none for a role made without one.
  std::shared_ptr<const GuardSlot> guard_;

  // Per operation, the globs of the rules that cover it, tagged with the
  // rule's place: the lowest tag matching a path is the deciding rule.
  bool finished_ = false;
  int subscribeRule_ = -1;  // the rule deciding subscriptions
  GlobSet index_[3];
  // What Find answered for recent paths, shared by every deciding thread.
  RuleCache cache_;
};

// MayRunMacro for a role that may be absent (an absent role may not).
bool MayRunMacro(const Role* role, std::span<const std::string> paths);

struct User {
  std::string Name;
  std::shared_ptr<const policy::Role> Role;
  std::vector<Prefix> Match;
  bool Admin = false;

  // The user has a login (a parsed password hash).
  bool CanLogin() const { return hash_.has_value(); }

 private:
  friend class Compiler;
  friend class Policy;
  std::optional<auth::Hash> hash_;
};

// Who a client is: a user (empty for nobody in particular) and a role (may
// be absent).
struct Subject {
  std::string User{};
  std::shared_ptr<const policy::Role> Role{};

  // Without a role every message is allowed (Allowed, Kind and Message set,
  // nothing else); with one the role decides and User is filled in.
  Decision Decide(const osc::Message& m, bool decoded) const;
  Decision Decide(osc::Message&& m, bool decoded) const;

  // Role::Judge, or allowed without a role (Allowed and Kind set, nothing
  // else); the user is this subject's.
  Verdict Judge(osc::Message& m, bool decoded) const;
};

class Policy {
 public:
  // The user a client address identifies: the one with the longest prefix
  // containing it, the first listed among equals.
  std::optional<policy::User> Identify(const base::Endpoint& client) const;

  // The identified user and its role, or nobody with the default role
  // (absent when no role has that name).
  policy::Subject Subject(const base::Endpoint& client, std::string_view defaultRole) const;

  // The first user of that name with a login, when the password matches.
  // Any other case verifies the password against the decoy hash, so every
  // refusal costs one derivation. Each derivation passes the gate.
  std::optional<policy::User> Login(std::string_view name, std::string_view password, auth::MemoryGate& gate) const;

  std::shared_ptr<const policy::Role> Role(std::string_view name) const;
  // Built-ins first (observer, operator), then the configured roles, each
  // group by name in byte order.
  std::vector<std::shared_ptr<const policy::Role>> Roles() const;
  // The first user of that name.
  std::optional<policy::User> User(std::string_view name) const;
  const std::vector<policy::User>& Users() const { return users_; }

 private:
  friend class Compiler;
  std::map<std::string, std::shared_ptr<const policy::Role>, std::less<>> roles_;
  std::vector<policy::User> users_;
};

// Compiles the configuration form. On any fault: no policy, and one error
// joining every fault found, one per line. Every role (the built-ins too)
// puts each write to the guard slot first, when there is one.
base::Result<std::shared_ptr<const Policy>> Compile(const std::map<std::string, RoleSpec>& roles,
                                                    const std::vector<UserSpec>& users,
                                                    std::shared_ptr<const GuardSlot> guard = nullptr);

// A new map holding the two built-in roles, operator and observer, with no
// guard.
std::map<std::string, std::shared_ptr<const Role>> builtins();

}  // namespace tovanel::policy
