// A download's name as a browser reads it from its header, and as a file
// system takes it.

#include <gtest/gtest.h>

#include "internal/admin/kit/download.h"

namespace tovanel::admin::kit {
namespace {

TEST(AttachmentHeader, PlainQuotedElseExtended) {
  EXPECT_EQ(AttachmentHeader("Plain wiring.pdf"), "attachment; filename=\"Plain wiring.pdf\"");
  EXPECT_EQ(AttachmentHeader("a \"b\\c"), "attachment; filename=\"a \\\"b\\\\c\"");
  EXPECT_EQ(AttachmentHeader("Ålborg.pdf"), "attachment; filename*=utf-8''%C3%85lborg.pdf");
}

TEST(SafeFileName, EverySeparatorAndControlCharacterMadeADash) {
  EXPECT_EQ(SafeFileName("AC/DC: \"Live\" <1979>?*|\\"), "AC-DC- -Live- -1979-----");
  EXPECT_EQ(SafeFileName("tab\there\nnewline"), "tab-here-newline");
  EXPECT_EQ(SafeFileName("Ålborg Big Band.pdf"), "Ålborg Big Band.pdf");
}

}  // namespace
}  // namespace tovanel::admin::kit
