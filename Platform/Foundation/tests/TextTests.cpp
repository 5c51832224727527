/*
 * Checks that text::join puts the separator only between parts, never before the first or after
 * the last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Foundation/Text.h"

TEST(TextJoin, PutsTheSeparatorOnlyBetweenParts) {
    struct Case {
        std::vector<std::string> parts;
        const char* separator;
        const char* expected;
    };
    // Covers no parts, one part, empty parts that still take their place, a two-byte separator and
    // an empty separator.
    const Case cases[] = {
        {{}, ", ", ""},
        {{"one"}, ", ", "one"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", "b", ""}, ":", ":b:"},  // empty parts keep their place
        {{"line", "line"}, "\r\n", "line\r\nline"},
        {{"a", "b"}, "", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(zel::text::join(c.parts, c.separator), c.expected) << c.expected;
}
