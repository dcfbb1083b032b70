/*
 * Checks snapshot files from both sides: the exact bytes that saving writes, and the tree that
 * loading returns. Each file test gets its own temporary directory from the fixture, which removes
 * it afterwards. A small tree is built, saved and read raw or loaded, and compared with its
 * all-double form, because whole numbers lose their integer type in a file. Error tests write or
 * damage files by hand and compare the message texts.
 */
#include "internal/wingsim/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/text.h"

namespace tovanel::wingsim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string;
    // the real name is known only after the call.
    std::string tmpl = (fs::temp_directory_path() / "wingsim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened comes back as an empty string, the same as an empty file.
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary);
    out << data;
  }

  fs::path dir_;
};

Snapshot sample() {
  Snapshot s;
  s.Source = "a <test> & more";
  s.Identity = "WING,10.0.0.2,FOH,wing-rack,S1,3.1-0";
  s.Nodes["/"] = {"ch"};
  s.Nodes["/ch"] = {"1"};
  s.Nodes["/ch/1"] = {"fdr", "name", "mute"};
  s.Leaves["/ch/1/fdr"] = Reply{"sff", {std::string("-oo"), 0.0, -144.0}};
  // The quotes and the newline must be escaped in JSON, while the two UTF-8 bytes at the end pass
  // through unchanged; the Format test looks for exactly that.
  s.Leaves["/ch/1/name"] = Reply{"s", {std::string("Vox \"1\"\n\xc3\xa9")}};
  // The only int64_t in the tree, so a saved and reloaded copy does not equal the original until
  // asRead has converted it.
  s.Leaves["/ch/1/mute"] = Reply{"sfi", {std::string("1"), 1.0, int64_t{1}}};
  s.Descs["/ch"] = "  1              (node)";
  s.Descs["/ch/1"] = "  fdr            -oo                 fader [-oo .. 10.0 dB], 1024 steps";
  return s;
}

// The same tree with every number as a double, as a file reads back.
Snapshot asRead(Snapshot s) {
  for (auto& [_, r] : s.Leaves) {
    for (auto& a : r.Args) {
      // Variants holding different types are unequal, so int64_t 1 does not match the double 1.0
      // that a load yields. The number is read through i before the assignment replaces the object
      // i points to.
      if (auto* i = std::get_if<int64_t>(&a)) a = static_cast<double>(*i);
    }
  }
  return s;
}

TEST_F(SnapshotFile, SaveAndLoadByName) {
  Snapshot s = sample();
  // The last two names differ only in letter case; saving and loading must both agree with
  // base::HasSuffix on whether each is compressed.
  for (const char* name : {"c.json", "c.json.gz", "c.json.GZ"}) {
    std::string file = Path(name);
    // A file there before, readable by all, is the engine's alone after.
    Write(file, "");
    fs::permissions(file, fs::perms::all);
    ASSERT_FALSE(s.Save(file)) << name;
    // The mode must go from 0777 to 0640. The mode passed when opening a file applies only to one
    // being created, so Save has to set it on an existing file as well.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << name;
    std::string bytes = Read(file);
    bool gz = base::HasSuffix(name, ".gz");
    // The first two bytes, 1f 8b in a gzip file, are indexed below, so a shorter file must end the
    // test here.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0] == '\x1f' && bytes[1] == '\x8b', gz) << name;
    if (!gz) {
      EXPECT_EQ(bytes.front(), '{');
      EXPECT_EQ(bytes.back(), '\n');
    }
    auto back = Load(file);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().Message();
    EXPECT_EQ(*back, asRead(s)) << name;
  }
}

TEST_F(SnapshotFile, Format) {
  Snapshot s = sample();
  ASSERT_FALSE(s.Save(Path("c.json")));
  std::string j = Read(Path("c.json"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(j.rfind("{\"source\":\"a \\u003ctest\\u003e \\u0026 more\",\"identity\":", 0), 0u) << j;
  // Leaves come out in the map's key order, not the order of insertion, so fdr is followed by mute
  // and not name. Whole doubles lose their fraction: -144.0 is written as -144.
  EXPECT_NE(j.find("\"leaves\":{\"/ch/1/fdr\":{\"t\":\"sff\",\"a\":[\"-oo\",0,-144]},\"/ch/1/mute\":{\"t\":\"sfi\",\"a\":[\"1\",1,1]}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"Vox \\\"1\\\"\\n\xc3\xa9\""), std::string::npos) << j;
  EXPECT_EQ(j.find("hashes"), std::string::npos) << "no hashes, no key";
  EXPECT_EQ(j.find('\n'), j.size() - 1) << "compact: one line";

  // The largest uint32_t; a detour through a signed 32-bit integer or a 32-bit float would change
  // it.
  s.Hashes["/ch/1/fdr"] = 4294967295u;
  ASSERT_FALSE(s.Save(Path("h.json")));
  std::string h = Read(Path("h.json"));
  EXPECT_NE(h.find(",\"hashes\":{\"/ch/1/fdr\":4294967295}}\n"), std::string::npos) << h;
  auto back = Load(Path("h.json"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Hashes.at("/ch/1/fdr"), 4294967295u);

  Snapshot empty;
  ASSERT_FALSE(empty.Save(Path("e.json")));
  // A map without entries is written as null, and null must load as an empty map again.
  EXPECT_EQ(Read(Path("e.json")), "{\"source\":\"\",\"identity\":\"\",\"nodes\":null,\"leaves\":null,\"descs\":null}\n");
  EXPECT_EQ(*Load(Path("e.json")), empty);

  // Empty lists are lists, not null.
  Snapshot bare;
  bare.Nodes["/"] = {};
  bare.Leaves["/x"] = Reply{"", {}};
  ASSERT_FALSE(bare.Save(Path("bare.json")));
  EXPECT_EQ(Read(Path("bare.json")),
            R"({"source":"","identity":"","nodes":{"/":[]},"leaves":{"/x":{"t":"","a":[]}},"descs":null})"
            "\n");
  EXPECT_EQ(*Load(Path("bare.json")), bare);

  // A double can hold NaN but JSON has no number for it, so the save must report an error.
  s.Leaves["/x"] = Reply{"f", {std::nan("")}};
  EXPECT_EQ(s.Save(Path("nan.json")).Message(), "json: unsupported value: NaN");
}

TEST_F(SnapshotFile, LoadIsLenient) {
  // Covers unknown keys at the top level and inside a leaf, a null description, text after the
  // closing brace, and missing keys, which leave their fields empty.
  Write(Path("x.json"),
        R"({"identity":"WING,a,b,c,d,e","extra":{"deep":[1,{"t":2}]},"leaves":{"/a":{"t":"s","a":["x"],"z":[1]}},)"
        R"("descs":{"/":null}} trailing garbage)");
  auto s = Load(Path("x.json"));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Identity, "WING,a,b,c,d,e");
  EXPECT_EQ(s->Source, "");
  EXPECT_TRUE(s->Nodes.empty());
  EXPECT_EQ(s->Leaves.at("/a"), (Reply{"s", {std::string("x")}}));
}

TEST_F(SnapshotFile, LoadErrors) {
  auto missing = Load(Path("none.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open " + Path("none.json") + ": no such file or directory");

  ASSERT_FALSE(sample().Save(Path("cut.json")));
  std::string whole = Read(Path("cut.json"));
  Write(Path("cut.json"), whole.substr(0, whole.size() / 2));
  auto cut = Load(Path("cut.json"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().Message().rfind(Path("cut.json") + ": parse error at line 1, column ", 0), 0u)
      << cut.error().Message();
  EXPECT_THAT(cut.error().Message(), HasSubstr("unexpected end of input"));
  Write(Path("word.json"), "{\"nodes\": nope}");
  // The brace is column 1 and the n of nope column 11; that n still fits null, so the error falls
  // on the o in column 12.
  EXPECT_EQ(Load(Path("word.json")).error().Message(),
            Path("word.json") +
                ": parse error at line 1, column 12: syntax error while parsing value - invalid literal; "
                "last read: '\"nodes\": no'");

  // The name alone makes Load expect gzip. A header error carries no file name, unlike the
  // decoding errors below.
  Write(Path("bad.json.gz"), "{\"not\":\"gzip\"}");
  auto bad = Load(Path("bad.json.gz"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "gzip: invalid header");

  ASSERT_FALSE(sample().Save(Path("dmg.json.gz")));
  std::string gz = Read(Path("dmg.json.gz"));
  // Starting at 20 leaves the 10-byte gzip header intact, and the last 8 bytes, checksum and
  // length, stay too. The failure therefore comes while decompressing or decoding, where the
  // message starts with the file name.
  for (size_t i = 20; i < gz.size() - 8; ++i) gz[i] = static_cast<char>(gz[i] ^ 0x5a);
  Write(Path("dmg.json.gz"), gz);
  auto dmg = Load(Path("dmg.json.gz"));
  ASSERT_FALSE(dmg.has_value());
  EXPECT_EQ(dmg.error().Message().rfind(Path("dmg.json.gz") + ": ", 0), 0u) << dmg.error().Message();
  for (const auto* e : {&cut, &dmg}) EXPECT_THAT(e->error().Message(), Not(HasSubstr("json.exception")));

  // A stored argument is a text or a number, so a boolean has no place to go and must be refused;
  // likewise -1 does not fit an unsigned hash.
  Write(Path("type.json"), R"({"leaves":{"/a":{"t":"s","a":[true]}}})");
  auto type = Load(Path("type.json"));
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().Message().rfind(Path("type.json") + ": ", 0), 0u);
  Write(Path("hash.json"), R"({"hashes":{"/a":-1}})");
  EXPECT_FALSE(Load(Path("hash.json")).has_value());
}

TEST_F(SnapshotFile, SaveErrors) {
  // Save does not create missing parent directories.
  auto err = sample().Save(Path("no/such/dir.json"));
  EXPECT_EQ(err.Message(), "open " + Path("no/such/dir.json") + ": no such file or directory");
}

TEST(Stats, Summary) {
  Snapshot s = sample();
  s.Leaves["/ch/1/pan"] = Reply{"sff", {std::string("0"), 0.5, 0.0}};
  // Tags are listed in sorted order and their counts add up to the parameters: 1 + 2 + 1 = 4.
  EXPECT_EQ(s.Stats(), "3 nodes, 4 parameters (s:1 sff:2 sfi:1), 2 descriptions");
  EXPECT_EQ(Snapshot{}.Stats(), "0 nodes, 0 parameters (), 0 descriptions");
}

}  // namespace
}  // namespace tovanel::wingsim
