/*
 * Checks two small lookups: text to tooth number, and status code to German text.
 */
#include "foundation/core/SharedConstants.h"

#include <gtest/gtest.h>

TEST(SharedConstants, ParseToothNumber)
{
    // The two words match in upper case only, and text that is not wholly a number, like "18a",
    // gives 0.
    const struct { const char* text; int expected; } cases[] = {
        {"BWL", 2}, {"BWR", 1}, {"bwl", 0}, {"bwr", 0}, {"17", 17},
        {"-3", -3}, {"", 0}, {"18a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseToothNumber(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SharedConstants, MangelStatusText)
{
    EXPECT_EQ(MangelStatusText(3), QStringLiteral("Mangel festgestellt"));
    EXPECT_EQ(MangelStatusText(5), QString::fromUtf8("Mangelbeseitigung von ZÄK bestätigt."));
    // Codes without a text give an empty string.
    for (int code : {0, 6, -1})
        EXPECT_TRUE(MangelStatusText(code).isEmpty()) << code;
}
