#include "runrecord/TokenLine.h"

#include <gtest/gtest.h>

namespace {

TEST(TokenLineTest, ShowsTheTwoMainCounts) {
    platform::TokenUsage total;
    total.promptTokens = 12345;
    total.completionTokens = 678;
    total.cachedTokens = 9000;  // details stay in the record and the trace
    EXPECT_EQ(runrecord::tokenLine(total), "Tokens: 12345 prompt, 678 completion\n");
}

}  // namespace
