/*
 * Checks the settings document helpers on small JSON and YAML texts. The main path under test is a
 * round trip: Mask hides the secrets of a stored document, the page edits the result, unmask puts
 * the secrets back from the stored document or refuses the edit, and prune drops what is empty.
 * unmask works in place on its first argument, so the tests look at the edited document after the
 * call. Diff, Marshal, parseDoc, copyDoc and ProblemWords are tried on their own inputs. No state
 * is shared between tests; within one, the same MemoryGate serves for hashing a password and for
 * verifying it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/config/config.h"
#include "internal/settings/document.h"
#include "internal/settings/json_test.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {
namespace {

using base::Json;

using settingstest::J;

// Comparing texts makes the order of keys and the form of numbers count too (8089, not 8089.0).
// The result is taken unchecked, so j must be a document that can be marshalled.
std::string Text(const Json& j) { return *base::MarshalJSON(j); }

// Secrets are known by their place, not by their key alone: password is masked under admin and
// under a user's login, but not under extra.
TEST(Mask, SecretsOnly) {
  Json plain = J(R"({"console":{"host":"10.0.0.2"},"listeners":[{"name":"foh"}]})");
  // With nothing to hide the text stays identical, so Mask adds no keys for secrets that are
  // absent.
  EXPECT_EQ(Text(Mask(plain)), Text(plain));

  // The users list mixes a full login, a user without one, a bare string and a login that is not a
  // map. Mask has to pass over the shapes it cannot look into and still mask the first user.
  Json doc = J(R"({
    "admin": {"listen": "0.0.0.0:8089", "password": ""},
    "cloud": {"key": 12345, "proxy_password": "pw", "proxy_user": "venue"},
    "assistant": {"anthropic_key": "sk-x", "model": "m"},
    "users": [
      {"name": "a", "login": {"password_hash": "$argon2id$x", "password": "typed"}},
      {"name": "b"},
      "stray",
      {"name": "c", "login": "not a map"}
    ],
    "extra": {"password": "not a configuration secret"}
  })");
  Json masked = Mask(doc);
  EXPECT_EQ(masked["admin"]["password"], "");  // nothing set, and the page can tell
  EXPECT_EQ(masked["admin"]["listen"], "0.0.0.0:8089");
  EXPECT_EQ(masked["cloud"]["key"], "********");  // a number is masked too
  EXPECT_EQ(masked["cloud"]["proxy_password"], "********");
  EXPECT_EQ(masked["cloud"]["proxy_user"], "venue");
  EXPECT_EQ(masked["assistant"]["anthropic_key"], "********");
  EXPECT_EQ(masked["users"][0]["login"]["password_hash"], "********");
  EXPECT_EQ(masked["users"][0]["login"]["password"], "********");
  EXPECT_EQ(masked["users"][1], J(R"({"name":"b"})"));
  EXPECT_EQ(masked["users"][3]["login"], "not a map");
  EXPECT_EQ(masked["extra"]["password"], "not a configuration secret");
  // The argument is not changed.
  EXPECT_EQ(doc["cloud"]["key"], 12345);
  // doc keeps its real values, so the same document can still serve as the stored side of unmask.
  EXPECT_EQ(doc["users"][0]["login"]["password"], "typed");
}

// A mask in the edited document stands for the stored value at the same place. A mask with nothing
// stored behind it becomes null.
TEST(Unmask, RestoresMaskedSecrets) {
  auth::MemoryGate gate;
  Json stored = J(R"({"admin":{"password":"plain-old"},"cloud":{"key":"k1"},
                      "users":[{"name":"stage","login":{"password_hash":"$argon2id$stored"}}]})");
  // This is what the page starts from: admin.password, cloud.key and the login's hash are masks
  // now.
  Json edited = Mask(stored);
  edited["cloud"]["proxy_password"] = "********";  // never stored
  edited["assistant"] = J(R"({"anthropic_key":"********"})");
  ASSERT_FALSE(unmask(edited, &stored, gate));
  EXPECT_EQ(edited["admin"]["password"], "plain-old");  // unchanged plain password keeps working
  EXPECT_EQ(edited["cloud"]["key"], "k1");
  // null and not the mask's own text, or eight asterisks would be saved as if they were the
  // password.
  EXPECT_TRUE(edited["cloud"]["proxy_password"].is_null());
  EXPECT_TRUE(edited["assistant"]["anthropic_key"].is_null());
  EXPECT_EQ(edited["users"][0]["login"]["password_hash"], "$argon2id$stored");
  // prune drops the two nulls, and the assistant section goes with them because nothing else is in
  // it. What remains equals the stored document.
  EXPECT_EQ(Text(prune(edited)),
            R"({"admin":{"password":"plain-old"},"cloud":{"key":"k1"},"users":[{"name":"stage","login":{"password_hash":"$argon2id$stored"}}]})");

  // No stored file: masks come back empty.
  Json fresh = J(R"({"cloud":{"key":"********"}})");
  // A null stored document is allowed and means that there is nothing to restore from.
  ASSERT_FALSE(unmask(fresh, nullptr, gate));
  EXPECT_EQ(Text(prune(fresh)), "{}");
}

// cloud.cloudflared has to come back exactly as stored. Another path, an empty one and a missing
// key are each refused, while tunnel beside it may change.
TEST(Unmask, TheTunnelProgramIsChangedInTheFileOnly) {
  auth::MemoryGate gate;
  Json stored = J(R"({"cloud":{"tunnel":true,"cloudflared":"/usr/local/bin/cloudflared"}})");
  struct Case {
    std::string edited;
    bool ok;
  };
  // The first case turns tunnel off and keeps the path, so it passes. The last one leaves tunnel
  // as stored but drops the path, which counts as changing it.
  const Case cases[] = {
      {R"({"cloud":{"tunnel":false,"cloudflared":"/usr/local/bin/cloudflared"}})", true},
      {R"({"cloud":{"cloudflared":"/tmp/evil"}})", false},
      {R"({"cloud":{"cloudflared":""}})", false},
      {R"({"cloud":{"tunnel":true}})", false},
  };
  for (const auto& c : cases) {
    Json edited = J(c.edited);
    base::Error err = unmask(edited, &stored, gate);
    if (c.ok) {
      EXPECT_FALSE(err) << c.edited << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), "cloud.cloudflared can be changed in the configuration file only") << c.edited;
    }
  }
  // Nothing stored: the page may not set one either, but may leave it empty.
  Json fresh = J(R"({"cloud":{"cloudflared":"/tmp/evil"}})");
  // With nothing stored the path counts as unset, so naming a program is a change and is refused.
  EXPECT_TRUE(unmask(fresh, nullptr, gate));
  // null equals unset, so the path has not changed here and turning tunnel on goes through.
  Json empty = J(R"({"cloud":{"cloudflared":null,"tunnel":true}})");
  EXPECT_FALSE(unmask(empty, nullptr, gate));
}

// A masked hash is restored through the user's name, so it cannot follow a user whose name has no
// stored counterpart. A password typed in the same edit settles that, because a new hash is made
// from it.
TEST(Unmask, UsersPasswords) {
  auth::MemoryGate gate;
  Json stored = J(R"({"users":[{"name":"stage","login":{"password_hash":"$argon2id$stored"}}]})");

  // Renamed while the hash stayed masked: the page must ask for a password.
  Json renamed = J(R"({"users":["x",{"name":"stage-left","login":{"password_hash":"********"}}]})");
  base::Error err = unmask(renamed, &stored, gate);
  ASSERT_TRUE(err);
  // The stray "x" is not counted: stage-left is the second entry of the list but is reported as
  // users[0].
  EXPECT_EQ(err.Message(), "users[0] (stage-left): a renamed user with a login needs its password set again");
  Json noName = J(R"({"users":[{"login":{"password_hash":"********"}}]})");
  // A user without a name has nothing to be matched by and is refused like a renamed one; the
  // missing name is printed as <nil>.
  EXPECT_EQ(unmask(noName, nullptr, gate).Message(),
            "users[0] (<nil>): a renamed user with a login needs its password set again");

  // The same user with a new password typed in gets a fresh hash.
  Json typed = J(R"({"users":[{"name":"stage-left","login":{"password_hash":"********","password":"new-pass"}}]})");
  // The name is still unknown to the stored document, but the typed password makes the masked hash
  // unnecessary, so the edit is accepted.
  ASSERT_FALSE(unmask(typed, &stored, gate));
  const Json& login = typed["users"][0]["login"];
  // The typed text must be gone from the document, or it would be saved in the clear beside its
  // hash.
  EXPECT_FALSE(login.contains("password"));
  auto h = auth::ParseHash(login["password_hash"].get<std::string>());
  ASSERT_TRUE(h);
  // An argon2 hash carries a salt, so its text can't be foretold; verifying the typed password
  // against it is the way to check it.
  EXPECT_TRUE(h->Verify("new-pass", gate));

  // An empty new password is simply removed; the mask is restored.
  Json empty = J(R"({"users":[{"name":"stage","login":{"password_hash":"********","password":""}}]})");
  ASSERT_FALSE(unmask(empty, &stored, gate));
  // The text of the whole login shows both results at once: the stored hash is back and no
  // password key is left.
  EXPECT_EQ(Text(empty["users"][0]["login"]), R"({"password_hash":"$argon2id$stored"})");
}

// A new admin password is stored as a hash, never in the clear; a value that
// is already a hash, or unchanged, stays as it is.
TEST(Unmask, NewAdminPasswordBecomesAHash) {
  auth::MemoryGate gate;
  Json stored = J(R"({"admin":{"password":"plain-old"}})");
  Json edited = J(R"({"admin":{"password":"brand-new"}})");
  ASSERT_FALSE(unmask(edited, &stored, gate));
  std::string pw = edited["admin"]["password"].get<std::string>();
  // The prefix alone would not prove that the right password was hashed, so the value is parsed
  // and verified below as well.
  ASSERT_TRUE(pw.starts_with("$argon2id$")) << pw;
  auto h = auth::ParseHash(pw);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Verify("brand-new", gate));

  // The same text as the stored one is not a new password, so it is not hashed even though it is
  // plain.
  Json kept = J(R"({"admin":{"password":"plain-old"}})");
  ASSERT_FALSE(unmask(kept, &stored, gate));
  EXPECT_EQ(kept["admin"]["password"], "plain-old");

  // Hashing this value again would make the hash's own text the password, and the real one would
  // stop working.
  Json hashed = J(R"({"admin":{"password":"$argon2id$v=19$m=65536,t=3,p=2$c2FsdA$aGFzaA"}})");
  ASSERT_FALSE(unmask(hashed, &stored, gate));
  EXPECT_EQ(hashed["admin"]["password"], "$argon2id$v=19$m=65536,t=3,p=2$c2FsdA$aGFzaA");

  // Empty means that the password is taken away. It is neither hashed nor replaced by plain-old;
  // only a mask brings the stored value back.
  Json cleared = J(R"({"admin":{"password":""}})");
  ASSERT_FALSE(unmask(cleared, &stored, gate));
  EXPECT_EQ(cleared["admin"]["password"], "");
}

// Diff compares meaning, not spelling: the order of keys and 5 against 5.0 make no change. null,
// an empty text, list or map, and a map holding only empty values all equal a missing key.
TEST(Diff, WhatCountsAsAChange) {
  EXPECT_TRUE(Diff(J(R"({"a":{"x":1,"y":"t"}})"), J(R"({"a":{"y":"t","x":1}})")).empty());
  EXPECT_TRUE(Diff(J(R"({"a":5})"), J(R"({"a":5.0})")).empty());
  // Each text becomes the value of a, as in {"a":[]}, and is compared once with a null a and once
  // with a document that has no a.
  for (const char* empty : {R"("")", "[]", "{}", R"({"x":{}})", "null"}) {
    EXPECT_TRUE(Diff(J(R"({"a":null})"), J(std::string(R"({"a":)") + empty + "}")).empty()) << empty;
    EXPECT_TRUE(Diff(J("{}"), J(std::string(R"({"a":)") + empty + "}")).empty()) << empty;
  }
  // false is a value, not an empty one, so leaving it out is a change and is shown with null after
  // it.
  auto c = Diff(J(R"({"a":false})"), J("{}"));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(Text(c[0]), R"({"path":"a","before":false,"after":null})");

  // Paths sort as plain text.
  Json before = J(R"({"listeners":[)" + std::string(R"({"name":"0"},)") + R"({"name":"1"},{"name":"2"},{"name":"3"},)" +
             R"({"name":"4"},{"name":"5"},{"name":"6"},{"name":"7"},{"name":"8"},{"name":"9"},{"name":"10"}]})");
  // Eleven entries are needed for an index of two digits. The copy keeps the lists equally long,
  // so they are compared entry by entry; a list that grew is reported whole, as the next test
  // shows.
  Json after = before;
  after["listeners"][2]["name"] = "two";
  after["listeners"][10]["name"] = "ten";
  c = Diff(before, after);
  ASSERT_EQ(c.size(), 2u);
  // As text "[10]" comes before "[2]", because '1' sorts before '2'.
  EXPECT_EQ(c[0].Path, "listeners[10].name");
  EXPECT_EQ(c[1].Path, "listeners[2].name");
}

// A secret that was set shows as the mask before, and a new one as "(changed)" after. A side
// without the secret shows null, so setting and removing can be told apart.
TEST(Diff, SecretsAreNeverShown) {
  // Expects exactly one change and returns its text. When there is none it returns an empty text,
  // so the test fails on the comparison and does not read past the end of the list.
  auto one = [](const Json& a, const Json& b) {
    auto c = Diff(a, b);
    EXPECT_EQ(c.size(), 1u);
    return c.empty() ? std::string() : Text(c[0]);
  };
  // Masking both sides would give the same asterisks twice and the change could not be seen, hence
  // the words "(changed)".
  EXPECT_EQ(one(J(R"({"cloud":{"key":"k1"}})"), J(R"({"cloud":{"key":"k2"}})")),
            R"j({"path":"cloud.key","before":"********","after":"(changed)"})j");
  // url is the same on both sides and is not listed, so the removed key is the only change.
  EXPECT_EQ(one(J(R"({"cloud":{"key":"k1","url":"u"}})"), J(R"({"cloud":{"url":"u"}})")),
            R"({"path":"cloud.key","before":"********","after":null})");
  EXPECT_EQ(one(J(R"({"admin":{}})"), J(R"({"admin":{"password":"p"}})")),
            R"j({"path":"admin.password","before":null,"after":"(changed)"})j");
  // A login that appears where there was none is reported as a whole at users[0].login, and its
  // value is given as "(changed)" instead of a map.
  EXPECT_EQ(one(J(R"({"users":[{"name":"a"}]})"), J(R"({"users":[{"name":"a","login":{"password_hash":"h"}}]})")),
            R"j({"path":"users[0].login","before":null,"after":"(changed)"})j");
  // With a login on both sides the comparison goes one level deeper, and the path names the hash
  // itself.
  EXPECT_EQ(one(J(R"({"users":[{"name":"a","login":{"password_hash":"h1"}}]})"),
                J(R"({"users":[{"name":"a","login":{"password_hash":"h2"}}]})")),
            R"j({"path":"users[0].login.password_hash","before":"********","after":"(changed)"})j");

  // A whole section or a longer list: the secrets inside are masked.
  EXPECT_EQ(one(J("{}"), J(R"({"cloud":{"key":"k","url":"u"}})")),
            R"({"path":"cloud","before":null,"after":{"key":"********","url":"u"}})");
  // One user against two: the lists differ in length, so the change is the whole list. The first
  // user's unchanged hash is part of that output and has to be masked too.
  EXPECT_EQ(one(J(R"({"users":[{"name":"a","login":{"password_hash":"h1"}}]})"),
                J(R"({"users":[{"name":"a","login":{"password_hash":"h1"}},{"name":"b","login":{"password_hash":"h2"}}]})")),
            R"({"path":"users","before":[{"name":"a","login":{"password_hash":"********"}}],)"
            R"("after":[{"name":"a","login":{"password_hash":"********"}},{"name":"b","login":{"password_hash":"********"}}]})");
  // The entry turns from a text into a map, so there are no common keys to compare. Both values
  // are shown whole, with the hash inside the map masked.
  EXPECT_EQ(one(J(R"({"users":["x"]})"), J(R"({"users":[{"name":"b","login":{"password_hash":"h2"}}]})")),
            R"({"path":"users[0]","before":"x","after":{"name":"b","login":{"password_hash":"********"}}})");
}

// Empty values are dropped from maps but kept in lists, where removing one would shift the entries
// after it. 0 and false are values and stay.
TEST(Prune, DropsEmptyValuesAndMakesWholeNumbersIntegers) {
  // band holds only an empty file, so it becomes empty itself and goes as well. The list a keeps
  // its four entries, with 2.0 turned into 2, while per_sec stays 0.5 because it is not whole.
  Json doc = J(R"({"admin":{"listen":8089.0,"password":null},"ui":{},"band":{"file":""},
                   "web":{"rate_limit":{"per_sec":0.5,"burst":0}},"a":[{},"",null,2.0],
                   "big":1e20,"neg":-3.0,"flag":false})");
  EXPECT_EQ(Text(prune(doc)),
            R"({"admin":{"listen":8089},"web":{"rate_limit":{"per_sec":0.5,"burst":0}},"a":[{},"",null,2],"big":100000000000000000000,"neg":-3,"flag":false})");
  // 1e20 is whole but beyond what 64 bits can hold (about 1.8e19), so it must stay a
  // floating-point number, although its text above has no decimal point.
  EXPECT_TRUE(prune(J(R"({"big":1e20})"))["big"].is_number_float());
  // A map is empty when everything in it is, at any depth: b is empty, so a is, and c is null.
  EXPECT_TRUE(isEmpty(J(R"({"a":{"b":{}},"c":null})")));
  EXPECT_FALSE(isEmpty(J("0")));
  EXPECT_FALSE(isEmpty(J("false")));
}

// The known sections and the keys of a record are written in a fixed order, whatever order the
// document has. Role names are sorted, and an unknown key such as zzz goes to the end instead of
// being lost.
TEST(Marshal, RecordOrderUnderTheHeader) {
  // The input is out of order on purpose: zzz stands first, users come before console, role b
  // before a, and the name of a user or listener after other keys.
  Json doc = J(R"({
    "zzz": 1,
    "users": [{"admin": true, "login": {"password_hash": "h"}, "name": "a", "role": "operator"}],
    "roles": {"b": {"rules": [{"paths": "/ch/**", "allow": "set"}], "extends": "observer"}, "a": {"macros": "run"}},
    "console": {"osc_port": 2223, "host": "10.0.0.2"},
    "proxy": {"name": "yes"},
    "listeners": [{"allow": ["10.0.0.0/8"], "name": "foh", "address": "10.0.0.3"}]
  })");
  auto out = Marshal(doc);
  ASSERT_TRUE(out);
  // The full text also fixes the indentation and the quoting. "yes" needs its quotes because YAML
  // 1.1 reads the bare word as true, and the name would come back as a flag.
  EXPECT_EQ(*out,
            "# Tovanel configuration, saved from the admin UI's Settings page.\n"
            "proxy:\n"
            "  name: \"yes\"\n"
            "console:\n"
            "  host: 10.0.0.2\n"
            "  osc_port: 2223\n"
            "listeners:\n"
            "  - name: foh\n"
            "    address: 10.0.0.3\n"
            "    allow:\n"
            "      - 10.0.0.0/8\n"
            "roles:\n"
            "  a:\n"
            "    macros: run\n"
            "  b:\n"
            "    extends: observer\n"
            "    rules:\n"
            "      - allow: set\n"
            "        paths: /ch/**\n"
            "users:\n"
            "  - name: a\n"
            "    role: operator\n"
            "    login:\n"
            "      password_hash: h\n"
            "    admin: true\n"
            "zzz: 1\n");
}

// An empty file and one with only comments give an empty map, not null, so the callers always have
// a mapping to work on. Broken YAML and a list at the top are errors that begin with "config: ".
TEST(Documents, ParseAndCopy) {
  auto d = parseDoc("");
  ASSERT_TRUE(d);
  EXPECT_EQ(Text(*d), "{}");
  d = parseDoc("# only a comment\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(Text(*d), "{}");
  d = parseDoc("a: [1\n");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Message().starts_with("config: yaml: line ")) << d.error().Message();
  d = parseDoc("- a\n");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Message().starts_with("config: ")) << d.error().Message();

  // Values JSON cannot carry survive the copy.
  d = parseDoc("a: .nan\nb: -.inf\n");
  ASSERT_TRUE(d);
  Json c = copyDoc(*d);
  // NaN is not equal to itself, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(c["a"].get<double>()));
  EXPECT_EQ(c["b"].get<double>(), -INFINITY);
  EXPECT_EQ(*Marshal(c), std::string(kHeader) + "a: .nan\nb: -.inf\n");
  // Diff has to take NaN as equal to NaN, or a document would differ from its own copy.
  EXPECT_TRUE(Diff(c, copyDoc(c)).empty());
  // A null document is copied as an empty map, in line with what parseDoc gives for an empty file.
  EXPECT_EQ(Text(copyDoc(Json())), "{}");
}

}  // namespace
// The reader's own problems with a file, said as the page names settings:
// which one, and what it wants.
TEST(ProblemWords, TheSettingAndWhatItWants) {
  struct Case {
    std::string yaml, want;
  };
  // The cases cover a word where a number belongs, an unknown key, the same number error in a map
  // written on one line, a list where a text belongs, and a number in place of a section. A single
  // value is quoted back; a list is only called a list.
  const Case cases[] = {
      {"console:\n  host: 192.168.1.2\n  native_port: two\n", "console.native_port wants a whole number, not \"two\""},
      {"listeners:\n  - name: foh\n    port: 10023\n",
       "listeners[0].port isn't a setting Tovanel knows: check its spelling, or take it out"},
      {"listeners:\n  - {name: foh, osc_port: abc}\n", "listeners[0].osc_port wants a whole number, not \"abc\""},
      {"proxy:\n  name: [a, b]\n", "proxy.name wants a text, not a list"},
      {"console: 3\n", "console wants a group of settings, not \"3\""},
  };
  for (const auto& c : cases) {
    // The errors come from the real parser and are not made up here, so a change in its wording
    // that ProblemWords no longer understands fails this test.
    auto cfg = config::Parse(c.yaml);
    ASSERT_FALSE(cfg) << c.yaml;
    EXPECT_EQ(ProblemWords(cfg.error()), c.want) << cfg.error().Message();
  }
  // An error that does not have the reader's form is passed on word for word.
  EXPECT_EQ(ProblemWords(base::NewError("admin.listen: not an address")), "admin.listen: not an address")
      << "the checks' own words stand";
}

}  // namespace tovanel::settings
