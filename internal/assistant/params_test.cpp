/*
 * Checks what a write would leave and when two readings count as one, using the built-in parameter
 * tables and a few values given by hand. Those values only tell the lookup which model a section
 * holds, so no console or simulator takes part. A table of cases covers lists, stepped numbers,
 * faders, texts and paths without a record; the second test covers comparison.
 */
#include "internal/assistant/params.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::assistant {
namespace {

// Missing records and errors come back in parentheses, so a table row can expect them just as it
// expects a value. Without a record, clamped is left untouched.
std::string Taken(const Values& console, const std::string& path, const Value& want, bool* clamped = nullptr) {
  std::optional<Param> p = Param::At(console, path);
  if (!p) return "(no record)";
  auto t = p->Takes(want, clamped);
  if (!t) return "(" + t.error().Message() + ")";
  return TextOf(*t);
}

TEST(Param, WhatTheConsoleTakes) {
  const Values console{{"/ch/1/eq/mdl", "STD"}, {"/ch/2/eq/mdl", "SOUL"}, {"/fx/3/mdl", "HALL"}};
  struct Case {
    std::string path;
    Value want;
    std::string taken;
    bool clamped = false;
  } cases[] = {
      {"/ch/1/eq/mdl", std::string("PEQ"),
       "(\"PEQ\" isn't one the console has (STD, SOUL, E88, E84, F110, PULSAR or MACH4))"},
      {"/ch/1/eq/mdl", std::string("soul"), "SOUL"},
      {"/ch/1/eq/leq", std::string("PEQ"), "PEQ"},
      {"/ch/1/eq/1f", 250.0, "249.9798"},
      {"/ch/1/eq/1f", 99999.0, "20000", true},
      {"/ch/1/eq/1g", -2.5, "-2.5"},
      {"/ch/1/eq/1g", -20.0, "-15", true},
      {"/ch/1/eq/1g", std::string("loud"), "(\"loud\" isn't a number)"},
      {"/ch/1/dyn/ratio", 3.0, "3"},
      {"/ch/1/dyn/ratio", 2.7, "2.5"},
      {"/ch/1/dyn/ratio", std::string("4.0"), "4"},
      {"/ch/1/dyn/on", true, "1"},
      {"/ch/1/fdr", -200.0, "-144"},
      {"/ch/1/name", std::string("A name far longer than sixteen"), "A name far longe"},
      {"/ch/1/in/set/$g", 10.0, "(no record)"},  // read-only: the console takes nothing
      {"/ch/1/nothing", 1.0, "(no record)"},
      {"/ch/2/eq/1f", 250.0, "(no record)"},  // another model's shape isn't carried
  };
  for (const Case& c : cases) {
    bool clamped = false;
    std::string got = Taken(console, c.path, c.want, &clamped);
    // The text may carry more digits than the row lists, so only the listed ones are compared.
    if (c.taken.starts_with("249.9")) got = got.substr(0, c.taken.size());
    EXPECT_EQ(got, c.taken) << c.path;
    EXPECT_EQ(clamped, c.clamped) << c.path;
  }
}

TEST(Param, SameWithinTheConsolesStep) {
  const Values console{{"/ch/1/eq/mdl", "STD"}};
  const std::optional<Param> f = Param::At(console, "/ch/1/eq/1f");
  ASSERT_TRUE(f);
  // What the console keeps of 250 Hz, as its 32-bit float reads back.
  const double kept = static_cast<double>(static_cast<float>(249.97984570483197));
  EXPECT_TRUE(f->Same(kept, 250.0));
  EXPECT_TRUE(f->Same(std::string("250"), 250.0));
  EXPECT_FALSE(f->Same(252.0, 250.0)) << "a step away";
  const std::optional<Param> mdl = Param::At(console, "/ch/1/eq/mdl");
  ASSERT_TRUE(mdl);
  EXPECT_TRUE(mdl->IsList());
  EXPECT_TRUE(mdl->Same(std::string("STD"), std::string("std")));
  // "PEQ" is no item of this list, so Takes refuses it and the raw texts are compared.
  EXPECT_FALSE(mdl->Same(std::string("STD"), std::string("PEQ")));
  const std::optional<Param> ratio = Param::At(console, "/ch/1/dyn/ratio");
  ASSERT_TRUE(ratio);
  EXPECT_TRUE(ratio->Same(3.0, std::string("3")));
  EXPECT_TRUE(SameReading(kept, static_cast<double>(static_cast<float>(249.97984570483197))));
  // Without the record there is no step to round to: the gap is about 0.02, while the tolerance at
  // 250 is 0.0025.
  EXPECT_FALSE(SameReading(kept, 250.0));
}

}  // namespace
}  // namespace tovanel::assistant
