/*
 * Tests the TempUnit raw mapping and TempFormatter. Only raw 0 and 1 name a unit. A formatter
 * converts a reading into its unit and prints it rounded to whole degrees, with or without the
 * unit suffix. Readings of 0 or below, above 150, or not finite print "N/A" and convert to 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZelCore/Settings/TempUnit.h"

using namespace zel;

TEST(TempUnit, OnlyItsTwoRawValuesNameAUnit) {
    EXPECT_EQ(tempUnitFromRaw(0), TempUnit::celsius);
    EXPECT_EQ(tempUnitFromRaw(1), TempUnit::fahrenheit);
    // Other raw values give nullopt, leaving the fallback to the caller; AppSettings reads celsius
    // for them.
    EXPECT_EQ(tempUnitFromRaw(2), std::nullopt);
    EXPECT_EQ(tempUnitFromRaw(-1), std::nullopt);
    EXPECT_EQ(rawValue(TempUnit::fahrenheit), 1);
}

TEST(TempFormatter, ReadingsConvertAndPrintInEitherUnit) {
    struct Case {
        TempUnit unit;
        double reading;
        double converted;
        const char* text;
        const char* bare;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // For example, 45.5 converts to 45.5 × 9/5 + 32 = 113.9 °F, printed 114, and 0.4 to 32.72,
    // printed 33. 150.0 is accepted but 150.01 is not. The converted 0 on the "N/A" rows is what
    // convert() must return for a rejected reading.
    const Case cases[] = {
        {TempUnit::celsius, 45.5, 45.5, "46°C", "46"},
        {TempUnit::fahrenheit, 45.5, 113.9, "114°F", "114"},
        {TempUnit::celsius, 45.4, 45.4, "45°C", "45"},
        {TempUnit::celsius, 150.0, 150.0, "150°C", "150"},
        {TempUnit::fahrenheit, 150.0, 302.0, "302°F", "302"},
        {TempUnit::celsius, 0.4, 0.4, "0°C", "0"},
        {TempUnit::fahrenheit, 0.4, 32.72, "33°F", "33"},
        {TempUnit::celsius, 150.01, 0, "N/A", "N/A"},
        {TempUnit::fahrenheit, 150.01, 0, "N/A", "N/A"},
        {TempUnit::celsius, 0.0, 0, "N/A", "N/A"},
        {TempUnit::celsius, -0.0, 0, "N/A", "N/A"},
        {TempUnit::fahrenheit, -3.0, 0, "N/A", "N/A"},
        {TempUnit::celsius, nan, 0, "N/A", "N/A"},
        {TempUnit::fahrenheit, inf, 0, "N/A", "N/A"},
        {TempUnit::celsius, -inf, 0, "N/A", "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reading) + (c.unit == TempUnit::celsius ? " C" : " F"));
        const TempFormatter formatter(c.unit);
        EXPECT_DOUBLE_EQ(formatter.convert(c.reading), c.converted);
        EXPECT_EQ(formatter.string(c.reading), c.text);
        EXPECT_EQ(formatter.stringNoDegrees(c.reading), c.bare);
    }
    EXPECT_EQ(TempFormatter(TempUnit::celsius).unitSuffix(), "°C");
    EXPECT_EQ(TempFormatter(TempUnit::fahrenheit).unitSuffix(), "°F");
}
