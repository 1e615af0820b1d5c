/*
 * Tests the config-line helpers: forEachConfigLine passes on only lines with content, trimmed, and
 * splitAssignment and sectionName take one such line apart.
 */
#include "platform/ConfigLines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    platform::forEachConfigLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(ConfigLinesTest, SkipsBlanksAndCommentsAndTrims) {
    // The literal is split so the hex escape ends before A, which is itself a hex digit. The
    // expected list shows that a comment after a value is kept, while a whole-line comment, the
    // blank line and the surrounding whitespace are dropped.
    const auto lines = linesOf("\xEF\xBB\xBF" "A=1\r\n  # note\n\n\t[analyzer] \u3000\nB = \"x\" # kept\n");
    const std::vector<std::string> expected{"A=1", "[analyzer]", "B = \"x\" # kept"};
    EXPECT_EQ(lines, expected);
}

TEST(ConfigLinesTest, AssignmentsAndSections) {
    // The split is at the first =, with both sides trimmed, so the value keeps its own = sign.
    const auto assignment = platform::splitAssignment("KEY = a=b ");
    ASSERT_TRUE(assignment);
    EXPECT_EQ(assignment->key, "KEY");
    EXPECT_EQ(assignment->value, "a=b");
    EXPECT_FALSE(platform::splitAssignment("no equals"));
    EXPECT_EQ(platform::sectionName("[vision]"), std::optional<std::string_view>("vision"));
    EXPECT_FALSE(platform::sectionName("[open"));
}

}  // namespace
