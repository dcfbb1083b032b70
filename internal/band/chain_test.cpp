/*
 * Runs CheckChain over a table of chains and compares the whole list of sentences, so their
 * wording, number and order all count. The expected totals rest on the model tables behind
 * StageBox, and a change there shows up here as well.
 */
#include "internal/band/chain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovanel::band {
namespace {

// Spells the sentence out again instead of sharing it with CheckChain, so a change of wording has
// to be made in both places. The suggested place is its own argument because it need not be place
// - 1.
std::string Gap(std::string_view port, std::string_view name, int64_t place, int64_t missing) {
  return fmt::format(
      "AES50 {} has {} as box {} but no box {}: boxes chain one after another. Make {} box {}, or add the box that "
      "goes before it.",
      port, name, place, place - 1, name, missing);
}

TEST(CheckChain, GapsAndTotals) {
  struct Case {
    std::string_view name;
    std::string_view port;
    std::vector<ChainLink> links;
    std::vector<std::string> want;
  };
  // Four boxes at 16 inputs each give 64. Three cases share this text: the boxes in order, the
  // same boxes shuffled, and models the table does not know.
  const std::string too_many_inputs_64 =
      "AES50 A carries 48 inputs; A1, A2, A3 and A4 need 64. Move a box to another port, or remove one.";
  // The cases sit on both sides of the limit: 32 + 16 = 48 is accepted, 32 + 32 + 16 = 80 is not.
  // The "dl32 " entry has to count like "DL32", in spite of its case and trailing space.
  const Case cases[] = {
      {"none", "A", {}, {}},
      {"one gap", "A", {{"A1", 1, "SD16"}, {"A3", 3, "SD16"}}, {Gap("A", "A3", 3, 2)}},
      {"no first box", "A", {{"A2", 2, "SD8"}, {"A3", 3, "SD8"}}, {Gap("A", "A2", 2, 1)}},
      {"two gaps, one sentence", "A", {{"A1", 1, "SD8"}, {"A3", 3, "SD8"}, {"A5", 5, "SD8"}}, {Gap("A", "A3", 3, 2)}},
      {"given out of order", "A", {{"A3", 3, "SD16"}, {"A1", 1, "SD16"}}, {Gap("A", "A3", 3, 2)}},
      {"three SD16 fill the port", "A", {{"A1", 1, "SD16"}, {"A2", 2, "SD16"}, {"A3", 3, "SD16"}}, {}},
      {"a fourth", "A", {{"A1", 1, "SD16"}, {"A2", 2, "SD16"}, {"A3", 3, "SD16"}, {"A4", 4, "SD16"}},
       {too_many_inputs_64}},
      {"names sorted", "A", {{"A4", 4, "SD16"}, {"A2", 2, "SD16"}, {"A3", 3, "SD16"}, {"A1", 1, "SD16"}},
       {too_many_inputs_64}},
      {"two S32", "B", {{"B1", 1, "S32"}, {"B2", 2, "S32"}},
       {"AES50 B carries 48 inputs; B1 and B2 need 64. Move a box to another port, or remove one."}},
      {"two DL32 and an SD16", "C", {{"C1", 1, "DL32"}, {"C2", 2, "dl32 "}, {"C3", 3, "SD16"}},
       {"AES50 C carries 48 inputs; C1, C2 and C3 need 80. Move a box to another port, or remove one."}},
      {"four S32", "B", {{"B1", 1, "S32"}, {"B2", 2, "S32"}, {"B3", 3, "S32"}, {"B4", 4, "S32"}},
       {"AES50 B carries 48 inputs; B1, B2, B3 and B4 need 128. Move a box to another port, or remove one.",
        "AES50 B carries 48 outputs; B1, B2, B3 and B4 need 64. Move a box to another port, or remove one."}},
      {"exactly 48", "A", {{"A1", 1, "S32"}, {"A2", 2, "SD16"}}, {}},
      {"gap first, then inputs", "A", {{"A1", 1, "S32"}, {"A3", 3, "SD16"}, {"A4", 4, "SD16"}},
       {Gap("A", "A3", 3, 2),
        "AES50 A carries 48 inputs; A1, A3 and A4 need 64. Move a box to another port, or remove one."}},
      {"unknown and empty models count 16", "A", {{"A1", 1, "XR18"}, {"A2", 2, ""}, {"A3", 3, "SD16"}, {"A4", 4, "?"}},
       {too_many_inputs_64}},
      {"places of 0 and below are not reported", "A", {{"A0", 0, "SD8"}, {"A-1", -1, "SD8"}}, {}},
      {"place 1 never gaps", "A", {{"A1", 1, "SD8"}, {"A1b", 1, "SD8"}}, {}},
  };
  for (const auto& c : cases) {
    // CheckChain sorts, so this copy shows that the caller's list keeps its order.
    std::vector<ChainLink> before = c.links;
    EXPECT_EQ(CheckChain(c.port, c.links), c.want) << c.name;
    EXPECT_EQ(c.links, before) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::band
