// Access decisions with a compiled policy.

#include "internal/policy/policy.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "internal/base/text.h"

namespace tovanel::policy {

namespace {

// A backslash followed by two hexadecimal digits anywhere in the text: the
// console reads that back as an escape, so the text would not survive a
// round trip. Checked by hand: this runs for every text of every write.
bool HasHexEscape(std::string_view s) {
  // The bound i + 2 < size makes sure both digits exist before they are read: "\4f" is examined,
  // "\4" is not. The search resumes one byte after each backslash, so in two backslashes followed
  // by 41 the second one is still found. The casts matter because isxdigit is undefined for
  // negative char values.
  for (size_t i = s.find('\\'); i != std::string_view::npos && i + 2 < s.size(); i = s.find('\\', i + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return true;
    }
  }
  return false;
}

const RE2& NumberPattern() {
  // Compiled once, on first use. It takes "1.", ".5" and "1e3", but not a lone "." or words such
  // as "inf" and "nan".
  static const RE2 re(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)");
  return re;
}

// A decimal text as a number; out of range reads as the infinity of its
// sign, so it is limited like any other number.
std::optional<double> ReadDecimal(std::string_view t) {
  // The pattern decides what counts as a number, whatever other spellings the parser below might
  // accept.
  if (!RE2::FullMatch(re2::StringPiece(t.data(), t.size()), NumberPattern())) return std::nullopt;
  auto v = base::ParseFloat(t);
  if (v) return *v;
  if (base::Is(v.error(), base::ErrRange)) {
    return t.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// A text read the way the console reads a typed number: blanks around it
// ignored, "-oo" (minus infinity on level scales) as -144, k-notation with
// the k standing for the decimal point of thousands ("1k00" is 1000, "2k5"
// is 2500), else a decimal number. Anything else is no number.
std::optional<double> ReadConsoleNumber(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  if (base::ToLower(t) == "-oo") return -144.0;
  // The search starts at the second character, so a text beginning with k is not k-notation. Only
  // the first k is replaced: "2k" becomes "2." and gives 2000, while "1k2k" becomes "1.2k", fails,
  // and falls through to the plain reading, which fails as well.
  if (size_t k = t.find_first_of("kK", 1); k != std::string_view::npos) {
    std::string s(t);
    s[k] = '.';
    if (auto v = ReadDecimal(s)) return *v * 1000;
  }
  return ReadDecimal(t);
}

// The limited number as an integer of type T: rounded toward the inside of
// the limits (up when raised, down when lowered), saturated at T's range.
template <class T>
T ToInt(double limited, bool raised) {
  // Rounding to the nearest integer could step back over the limit. A Min of 2.5 raises 1 to 3,
  // and a Max of 7.5 lowers 9 to 7.
  double r = raised ? std::ceil(limited) : std::floor(limited);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());  // rounds up for 64 bits
  // Both ends are handled before the cast, since casting a double outside T's range is undefined.
  // The negated test also catches NaN. For int64_t the constant hi is 2^63, one more than the type
  // holds, so the upper test must be >= and not >.
  if (!(r > lo)) return std::numeric_limits<T>::min();
  if (r >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Limits one argument in place; true when it changed.
bool LimitArg(const Clamp& c, osc::Value& v) {
  return std::visit(
      [&](auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          double d = static_cast<double>(x);
          double l = c.limit(d);
          if (l == d) return false;
          T out = ToInt<T>(l, l > d);
          // Saturation can lead back to the old value: an int32_t already at its maximum, with a
          // Min of 3e9, stays as it is and counts as unchanged.
          if (out == x) return false;
          x = out;
          return true;
        } else if constexpr (std::is_same_v<T, float>) {
          double d = x;
          double l = c.limit(d);
          if (l == d) return false;
          constexpr double top = std::numeric_limits<float>::max();
          float out = l > top    ? std::numeric_limits<float>::max()
                      : l < -top ? std::numeric_limits<float>::lowest()
                                 : static_cast<float>(l);
          // The limit may differ from the value as a double and yet round to the same float. 0.1f
          // is slightly above 0.1, so a Max of 0.1 lowers it in double, but the cast gives 0.1f
          // again and nothing has changed.
          if (out == x) return false;
          x = out;
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          double l = c.limit(x);
          if (l == x) return false;
          x = l;
          return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
          auto n = ReadConsoleNumber(x);
          // Text that doesn't read as a number, such as a channel name, is left alone. A number
          // within the limits also keeps its spelling, so "1k00" is rewritten only when the limit
          // moves it.
          if (!n) return false;
          double l = c.limit(*n);
          if (l == *n) return false;
          x = base::FormatFloat(l, 'f', 64);
          return true;
        } else {
          return false;
        }
      },
      v);
}

// The rule that decides whether the role may subscribe: the first allow
// rule for subscribe, whatever its paths, or a deny rule for subscribe on
// "/**" (as written) met before; -1 when none decides.
int SubscribeRule(const Role& role) {
  for (size_t i = 0; i < role.Rules.size(); ++i) {
    const Rule& r = role.Rules[i];
    if (!r.Ops.Has(Op::kSubscribe)) continue;
    if (r.Allow) return static_cast<int>(i);
    for (const Glob& g : r.Paths) {
      if (g.String() == "/**") return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kRead:
      return "read";
    case Op::kSubscribe:
      return "subscribe";
    case Op::kSet:
      return "set";
  }
  return "";
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kOpaque:
      return "opaque";
    case Kind::kSubscribe:
      return "subscribe";
    case Kind::kQuery:
      return "query";
    case Kind::kBulk:
      return "bulk";
    case Kind::kWrite:
      return "write";
  }
  return "";
}

std::optional<Op> KindOp(Kind k) {
  switch (k) {
    case Kind::kSubscribe:
      return Op::kSubscribe;
    case Kind::kQuery:
    case Kind::kBulk:
      return Op::kRead;
    case Kind::kWrite:
      return Op::kSet;
    case Kind::kOpaque:
      // An opaque packet has no operation to look up, so judge must settle this kind before it
      // dereferences the result.
      break;
  }
  return std::nullopt;
}

namespace {

// Classify, inline where every decision needs it.
inline Kind KindOf(const osc::Message& m, bool decoded) {
  if (!decoded) return Kind::kOpaque;
  // This test has to precede the one for empty arguments, or a subscription without arguments
  // would be taken for a query.
  if (m.Address == "/*s" || m.Address == "/*S") return Kind::kSubscribe;
  if (m.Args.empty()) return Kind::kQuery;
  // One string argument "*" asks for a bulk read. Any other message with arguments is a write,
  // including "*" accompanied by a second argument.
  if (m.Tags == "s" && m.Args.size() == 1) {
    if (auto* s = std::get_if<std::string>(&m.Args[0]); s != nullptr && *s == "*") return Kind::kBulk;
  }
  return Kind::kWrite;
}

}  // namespace

Kind Classify(const osc::Message& m, bool decoded) { return KindOf(m, decoded); }

double Clamp::limit(double v) const {
  // NaN compares false with both limits and would pass straight through the tests below, so it is
  // replaced by a limit when there is one, Min before Max.
  if (std::isnan(v)) {
    if (Min) return *Min;
    if (Max) return *Max;
    return v;
  }
  if (Min && v < *Min) v = *Min;
  // Max is applied last, so it wins should Min be the larger of the two.
  if (Max && v > *Max) v = *Max;
  return v;
}

bool Clamp::applyTo(osc::Message& m) const {
  bool changed = false;
  // LimitArg must stand on the left: with the operands swapped, || would skip every argument after
  // the first one that changed, leaving them unlimited.
  for (auto& a : m.Args) changed = LimitArg(*this, a) || changed;
  return changed;
}

std::pair<osc::Message, bool> Clamp::apply(const osc::Message& m) const {
  osc::Message out = m;
  bool changed = applyTo(out);
  if (!changed) return {m, false};
  return {std::move(out), true};
}

void Role::Finish() {
  // Starting from empty sets lets Finish run again after the rules were edited. It has to, because
  // once finished_ is true Find reads only the indexes and the cache, not Rules.
  for (auto& ix : index_) ix = GlobSet();
  for (uint32_t i = 0; i < Rules.size(); ++i) {
    const Rule& r = Rules[i];
    for (Op op : {Op::kRead, Op::kSubscribe, Op::kSet}) {
      if (!r.Ops.Has(op)) continue;
      // The tag is the rule's position, so the lowest matching tag is the first matching rule, the
      // same answer the loop over the rules in Find gives.
      for (const Glob& g : r.Paths) index_[static_cast<int>(op)].Add(g, i);
    }
  }
  subscribeRule_ = SubscribeRule(*this);
  // Cached positions refer to the previous rules and would now name the wrong ones.
  cache_.Reset();
  finished_ = true;
}

int Role::Find(Op op, std::string_view path) const {
  if (finished_) {
    const auto key = RuleCache::Pack(static_cast<uint32_t>(op), path);
    // The absence of a rule is cached too, as -1, so kMiss must be a different value.
    if (int i = cache_.Find(key); i != RuleCache::kMiss) return i;
    uint32_t t = index_[static_cast<int>(op)].Lowest(path);
    int i = t == GlobSet::kNone ? -1 : static_cast<int>(t);
    cache_.Store(key, i);
    return i;
  }
  // A role assembled by hand: the rules in order.
  PathParts parts(path);
  for (size_t i = 0; i < Rules.size(); ++i) {
    if (!Rules[i].Ops.Has(op)) continue;
    for (const Glob& g : Rules[i].Paths) {
      if (g.MatchParts(parts.parts())) return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {

// The texts one after the other, in one allocation: an app that keeps
// sending what it may not gets a reason for every message.
std::string Concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  // The callback writes straight into the string's buffer and returns its final length, so it must
  // fill exactly the n bytes summed above.
  out.resize_and_overwrite(n, [&](char* at, size_t) {
    for (auto p : parts) at = std::copy(p.begin(), p.end(), at);
    return n;
  });
  return out;
}

}  // namespace

std::string Verdict::Reason(std::string_view address) const {
  // The members of Verdict hide the types of the same name, hence the policy:: in the cases. An
  // allowed verdict carries no refusal and ends with an empty text.
  switch (Refusal) {
    case policy::Refusal::kNone:
      break;
    case policy::Refusal::kLocked:
      return "locked in Tovanel: " + Lock;
    case policy::Refusal::kOpaque:
      return "bundles and undecodable packets need an unrestricted role";
    case policy::Refusal::kHexEscape:
      return "a string argument contains a backslash and two hex digits, which WING can't read back";
    case policy::Refusal::kSubscribe:
      return Concat({"role ", Role, " doesn't allow subscribe"});
    case policy::Refusal::kDenied:
      return Concat({OpName(Op), " denied by ", Rule});
    case policy::Refusal::kNoRule:
      return Concat({"role ", Role, " has no rule allowing ", OpName(Op), " on ", address});
  }
  return {};
}

namespace {

// The decision for a verdict on the decision's own message.
void Fill(Decision& d, const Verdict& v) {
  d.Allowed = v.Allowed;
  d.Kind = v.Kind;
  d.Role = v.Role;
  d.Rule = v.Rule;
  // The reason is built only for a refusal, which spares allowed messages the string.
  if (!v.Allowed) d.Reason = v.Reason(d.Message.Address);
  d.Clamped = v.Clamped;
}

}  // namespace

Decision Role::Decide(const osc::Message& m, bool decoded) const {
  Decision d{.Message = m};
  // Judge may limit arguments in place, so it is given the decision's own copy. The caller's
  // message stays as it was, and the limited one is found in d.Message.
  Fill(d, Judge(d.Message, decoded));
  return d;
}

Decision Role::Decide(osc::Message&& m, bool decoded) const {
  Decision d{.Message = std::move(m)};
  Fill(d, Judge(d.Message, decoded));
  return d;
}

Verdict Role::Judge(osc::Message& m, bool decoded) const { return judge(m, decoded, nullptr); }

Verdict Role::Judge(osc::Message& m, bool decoded, const GuardAnswer& asked) const {
  return judge(m, decoded, &asked);
}

std::vector<GuardAnswer> Role::AskGuard(std::span<const std::string> paths) const {
  // One default answer for each path, so a caller can pair answers and paths by position with or
  // without a guard.
  if (!guard_) return std::vector<GuardAnswer>(paths.size());
  return guard_->AskAll(paths);
}

// Decides in a fixed order: a lock on a write, then the built-in cases and subscriptions, then the
// first rule that matches the address. Each step that settles the matter returns at once. The
// message may come back changed, so a caller has to send m as it is after this call.
Verdict Role::judge(osc::Message& m, bool decoded, const GuardAnswer* asked) const {
  Verdict v;
  v.Kind = KindOf(m, decoded);
  v.Role = Name;
  // The lock comes before everything else, so it also stops writes that a rule would allow. An
  // answer obtained earlier through AskGuard is used instead of asking again, but it counts only
  // while the role has a guard.
  if (v.Kind == Kind::kWrite && guard_) {
    if (GuardAnswer a = asked != nullptr ? *asked : guard_->Ask(m.Address); a.Locked) {
      v.Rule = "lock";
      v.Refusal = Refusal::kLocked;
      v.Lock = std::move(a.Reason);
      return v;
    }
  }
  switch (v.Kind) {
    case Kind::kOpaque:
      if (unrestricted_) {
        v.Allowed = true;
      } else {
        v.Rule = "built-in";
        v.Refusal = Refusal::kOpaque;
      }
      return v;
    case Kind::kQuery:
      // This one query is answered for any role, without a rule.
      if (m.Address == "/?") {
        v.Allowed = true;
        v.Rule = "built-in";
        return v;
      }
      break;
    case Kind::kWrite:
      // The escape check precedes the rules, so even a write they allow is refused when one of its
      // strings would not survive.
      for (const auto& a : m.Args) {
        if (auto* s = std::get_if<std::string>(&a); s != nullptr && HasHexEscape(*s)) {
          v.Rule = "built-in";
          v.Refusal = Refusal::kHexEscape;
          return v;
        }
      }
      break;
    case Kind::kSubscribe: {
      int i = finished_ ? subscribeRule_ : SubscribeRule(*this);
      v.Allowed = i >= 0 && Rules[static_cast<size_t>(i)].Allow;
      if (i >= 0) v.Rule = Rules[static_cast<size_t>(i)].Name;
      if (!v.Allowed) v.Refusal = Refusal::kSubscribe;
      return v;
    }
    case Kind::kBulk:
      break;
  }
  // Opaque messages and subscriptions have returned above. Queries, bulk reads and writes remain,
  // and KindOp has an operation for each, so the dereference holds.
  v.Op = *KindOp(v.Kind);
  int i = Find(v.Op, m.Address);
  if (i < 0) {
    v.Refusal = Refusal::kNoRule;
    return v;
  }
  const Rule& r = Rules[static_cast<size_t>(i)];
  v.Rule = r.Name;
  if (!r.Allow) {
    v.Refusal = Refusal::kDenied;
    return v;
  }
  v.Allowed = true;
  // Limits touch writes only. A value out of bounds doesn't refuse the message: it is pulled back
  // to the limit and Clamped reports it.
  if (r.Clamp && v.Op == Op::kSet) v.Clamped = r.Clamp->applyTo(m);
  return v;
}

bool Role::Allows(Op op, std::string_view path) const {
  // Looks at the rules alone: no guard is asked, and neither limits nor the built-in cases of
  // judge apply.
  int i = Find(op, path);
  return i >= 0 && Rules[static_cast<size_t>(i)].Allow;
}

bool Role::MayRunMacro(std::span<const std::string> paths) const {
  if (RunMacros) return true;
  // Without this test the loop would approve an empty list, as there would be nothing to deny.
  // RunMacros above allows a macro whatever its paths.
  if (paths.empty()) return false;
  for (const auto& p : paths) {
    if (!Allows(Op::kSet, p)) return false;
  }
  return true;
}

bool MayRunMacro(const Role* role, std::span<const std::string> paths) {
  return role != nullptr && role->MayRunMacro(paths);
}

std::pair<bool, std::string> Role::canSubscribe() const {
  int i = finished_ ? subscribeRule_ : SubscribeRule(*this);
  // No deciding rule gives an empty name, whereas a deny rule that decides is reported by its
  // name.
  if (i < 0) return {false, ""};
  const Rule& r = Rules[static_cast<size_t>(i)];
  return {r.Allow, r.Name};
}

Decision Subject::Decide(const osc::Message& m, bool decoded) const {
  // A subject without a role is under no rules: each message passes unchanged, even an undecoded
  // one.
  if (!Role) {
    Decision d;
    d.Allowed = true;
    d.Kind = Classify(m, decoded);
    d.Message = m;
    return d;
  }
  Decision d = Role->Decide(m, decoded);
  d.User = User;
  return d;
}

Verdict Subject::Judge(osc::Message& m, bool decoded) const {
  if (!Role) {
    Verdict v;
    v.Allowed = true;
    v.Kind = Classify(m, decoded);
    return v;
  }
  return Role->Judge(m, decoded);
}

Decision Subject::Decide(osc::Message&& m, bool decoded) const {
  if (!Role) {
    Decision d;
    d.Allowed = true;
    d.Kind = Classify(m, decoded);
    d.Message = std::move(m);
    return d;
  }
  Decision d = Role->Decide(std::move(m), decoded);
  d.User = User;
  return d;
}

std::optional<User> Policy::Identify(const base::Endpoint& client) const {
  base::Endpoint addr = Unmap(client);
  const policy::User* best = nullptr;
  int bestBits = -1;
  for (const auto& u : users_) {
    for (const auto& p : u.Match) {
      // The longest matching prefix wins whatever the order of users: 24 bits beat 16. On equal
      // length the strict comparison keeps the earlier user. Starting from -1 lets a prefix of
      // zero bits match as the last resort.
      if (p.Bits() > bestBits && p.Contains(addr)) {
        best = &u;
        bestBits = p.Bits();
      }
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

Subject Policy::Subject(const base::Endpoint& client, std::string_view defaultRole) const {
  // A recognised client gets its own user's role, and the default is consulted only for clients
  // that match nobody.
  if (auto u = Identify(client)) return {u->Name, u->Role};
  return {"", Role(defaultRole)};
}

std::optional<User> Policy::Login(std::string_view name, std::string_view password, auth::MemoryGate& gate) const {
  for (const auto& u : users_) {
    if (u.Name == name && u.CanLogin()) {
      if (u.hash_->Verify(password, gate)) return u;
      // A wrong password ends the search, so a later entry with the same name is not tried.
      return std::nullopt;
    }
  }
  // Reached for an unknown name and for a user who can't log in. The password and the gate are
  // still put to use here, instead of returning at once.
  auth::VerifyNobody(password, gate);
  return std::nullopt;
}

std::shared_ptr<const Role> Policy::Role(std::string_view name) const {
  auto it = roles_.find(name);
  return it == roles_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const Role>> Policy::Roles() const {
  std::vector<std::shared_ptr<const policy::Role>> out;
  // These two come first, in this order, when present. The loop below skips them so that they
  // don't appear twice.
  for (const char* b : {"observer", "operator"}) {
    if (auto r = Role(b)) out.push_back(r);
  }
  for (const auto& [name, r] : roles_) {
    if (name != "observer" && name != "operator") out.push_back(r);
  }
  return out;
}

std::optional<User> Policy::User(std::string_view name) const {
  for (const auto& u : users_) {
    if (u.Name == name) return u;
  }
  return std::nullopt;
}

void GuardSlot::Set(Guard g, GuardList list) {
  if (!g) {
    // The flag goes down before the guard is removed, and below it goes up after the guard is in
    // place. The release store pairs with the acquire load in Ask, so a reader that sees the flag
    // raised also sees the guard stored before it.
    set_.store(false, std::memory_order_release);
    guard_.store(nullptr);
    return;
  }
  guard_.store(std::make_shared<const Installed>(Installed{.one = std::move(g), .list = std::move(list)}));
  set_.store(true, std::memory_order_release);
}

GuardAnswer GuardSlot::Ask(std::string_view path) const {
  if (!set_.load(std::memory_order_acquire)) return {};
  auto g = guard_.load();
  // The guard can be removed between reading the flag and loading the pointer, so null must be
  // expected here. The loaded shared pointer keeps the guard alive during the call, even if Set
  // replaces it meanwhile.
  if (!g || !g->one) return {};
  return g->one(path);
}

std::vector<GuardAnswer> GuardSlot::AskAll(std::span<const std::string> paths) const {
  std::vector<GuardAnswer> out(paths.size());
  if (!set_.load(std::memory_order_acquire)) return out;
  auto g = guard_.load();
  if (!g || !g->one) return out;
  if (g->list) {
    std::vector<GuardAnswer> all = g->list(paths);
    // Answers are matched to paths by position, so a list of another length is of no use: two
    // answers for three paths are dropped and each path is asked singly.
    if (all.size() == paths.size()) return all;
  }
  for (size_t i = 0; i < paths.size(); ++i) out[i] = g->one(paths[i]);
  return out;
}

}  // namespace tovanel::policy
