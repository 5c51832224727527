/*
 * Tests how the remote-control value types are read from and written to JSON: control modes,
 * command states and origins, preference values, lenient and list decoding, rules, the failure
 * type and sensor titles. Each test passes literal or parsed JSON through fromJson and compares
 * the result, or the json::Error it throws, with what is expected. Writing goes back through
 * toJson and json::dump. Mode and command-state texts that are not known fall back to an
 * unsupported case, but a command origin must be one of the known texts. SettingValue remembers
 * which JSON kind it was read from, so integer 2 and number 2.0 stay different values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/SensorPresentation.h"
#include "Samples.h"

using namespace zel;
using samples::roundTrip;

// Only strings are mapped by fromJson. A known text gives its case, and any other text gives
// unsupported. isSupported rejects unsupported, and toJson writes it back as the text
// "unsupported", so the original text is lost.
TEST(ControlMode, UnknownTextsReadAsUnsupportedAndAreWrittenBackAsSuch) {
    EXPECT_EQ(fromJson<ControlMode>(Json("rules")), ControlMode::rules);
    const ControlMode turbo = fromJson<ControlMode>(Json("turbo"));
    EXPECT_EQ(turbo, ControlMode::unsupported);
    EXPECT_FALSE(isSupported(turbo));
    EXPECT_EQ(toJson(turbo), Json("unsupported"));
    // The raw-text constructor knows only the five texts, exactly.
    EXPECT_EQ(fromRawValue<ControlMode>("turbo"), std::nullopt);
    // Matching is case-sensitive, so "Manual" is refused even though manual is a known mode.
    EXPECT_EQ(fromRawValue<ControlMode>("Manual"), std::nullopt);
    // Unlike the other refused texts, "unsupported" is one of the five raw texts, so it reads as
    // the unsupported case.
    EXPECT_EQ(fromRawValue<ControlMode>("unsupported"), ControlMode::unsupported);
    // Every supported mode survives a round trip through its raw text.
    for (auto mode : {ControlMode::automatic, ControlMode::maximum, ControlMode::manual, ControlMode::rules}) {
        EXPECT_TRUE(isSupported(mode));
        EXPECT_EQ(fromRawValue<ControlMode>(rawValue(mode)), mode);
    }
    // A number or null is a read error, not an unsupported mode.
    EXPECT_THROW(fromJson<ControlMode>(Json(3)), json::Error);
    EXPECT_THROW(fromJson<ControlMode>(Json()), json::Error);
}

// Command states fall back to unsupported in the same way as modes. Command origins have no
// fallback, so a wrong-case text, the empty text and even "unsupported" all throw.
TEST(CommandState, UnknownTextsReadAsUnsupportedButOriginsMustBeKnown) {
    EXPECT_EQ(fromJson<CommandState>(Json("delivered")), CommandState::delivered);
    EXPECT_EQ(fromJson<CommandState>(Json("queued")), CommandState::unsupported);
    EXPECT_THROW(fromJson<CommandState>(Json(true)), json::Error);

    EXPECT_EQ(fromJson<CommandOrigin>(Json("iphone")), CommandOrigin::iphone);
    EXPECT_EQ(fromJson<CommandOrigin>(Json("web")), CommandOrigin::web);
    for (const char* bad : {"watch", "Web", "unsupported", ""})
        EXPECT_THROW(fromJson<CommandOrigin>(Json(bad)), json::Error) << bad;
}

namespace {

// One row of the table: the JSON text and the value it must read as.
struct SettingCase {
    const char* json;
    std::optional<SettingValue> expected;  // absent: the read fails
};

}  // namespace

// The case chosen depends on how the JSON was written. A bare whole number within int64 becomes
// integer. One beyond that range, or one written with a fraction or an exponent, becomes number. A
// quoted string stays a string even when it holds only digits. Null, arrays and objects throw.
TEST(SettingValue, ReadsTheBareValueAsTheCaseItWasWrittenFrom) {
    const SettingCase cases[] = {
        {"true", SettingValue::boolean(true)},
        {"false", SettingValue::boolean(false)},
        {"30", SettingValue::integer(30)},
        {"-7", SettingValue::integer(-7)},
        {"9223372036854775807", SettingValue::integer(std::numeric_limits<int64_t>::max())},
        {"-9223372036854775808", SettingValue::integer(std::numeric_limits<int64_t>::min())},
        // Beyond the signed range: only a number can hold it.
        {"9223372036854775808", SettingValue::number(9223372036854775808.0)},
        {"2.5", SettingValue::number(2.5)},
        // Written with a fraction or an exponent: a number, even when whole.
        {"2.0", SettingValue::number(2.0)},
        {"1e3", SettingValue::number(1000.0)},
        {"\"20\"", SettingValue::string("20")},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"a\":1}", std::nullopt},
    };
    for (const auto& c : cases) {
        // Tags any failure with the JSON text of the row.
        SCOPED_TRACE(c.json);
        const Json value = json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(fromJson<SettingValue>(value), *c.expected);
        } else {
            EXPECT_THROW(fromJson<SettingValue>(value), json::Error);
        }
    }
}

// Dumping and re-parsing each sample preference must give back the same case and value. The dumps
// below show that a whole number keeps its ".0", which is what stops it from being re-read as an
// integer.
TEST(SettingValue, EveryValueReadsBackEqualToTheOneWritten) {
    for (const auto& [key, value] : samples::preferences()) {
        SCOPED_TRACE(key);
        const Json back = json::parse(json::dump(toJson(value)));
        EXPECT_EQ(fromJson<SettingValue>(back), value);
    }
    EXPECT_EQ(json::dump(toJson(SettingValue::number(2.0))), "2.0");
    EXPECT_EQ(json::dump(toJson(SettingValue::integer(2))), "2");
    EXPECT_EQ(json::dump(toJson(SettingValue::string("x"))), "\"x\"");
}

// Equality compares the case first and then the held value the way doubles compare. So 0.0 equals
// -0.0 and NaN never equals itself. An accessor for another case gives nothing rather than
// converting.
TEST(SettingValue, EqualOnlyWithinOneCase) {
    EXPECT_NE(SettingValue::integer(2), SettingValue::number(2.0));
    EXPECT_NE(SettingValue::integer(1), SettingValue::boolean(true));
    EXPECT_NE(SettingValue::string("2"), SettingValue::integer(2));
    EXPECT_EQ(SettingValue::number(0.0), SettingValue::number(-0.0));
    const double nan = std::nan("");
    EXPECT_NE(SettingValue::number(nan), SettingValue::number(nan));
    EXPECT_EQ(SettingValue::integer(2).numberValue(), std::nullopt);
    EXPECT_EQ(SettingValue::number(2.0).integerValue(), std::nullopt);
}

// toJson throws for NaN and infinity, since JSON has no text for them.
TEST(SettingValue, NonFiniteNumbersAreNeverWritten) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(toJson(SettingValue::number(bad)), json::Error);
    }
    // Text that overflows a double is refused when parsed, never read as infinity.
    EXPECT_THROW(json::parse("1e400"), json::Error);
}

// LenientValue catches a failed read and leaves value empty instead of throwing. A fraction or a
// numeric string does not read as int64_t, and an empty object lacks the members a ControlRule
// requires.
TEST(LenientValue, KeepsWhatReadsAndForgetsWhatDoesNot) {
    EXPECT_EQ(fromJson<LenientValue<int64_t>>(Json(4)).value, 4);
    EXPECT_EQ(fromJson<LenientValue<int64_t>>(Json(4.5)).value, std::nullopt);
    EXPECT_EQ(fromJson<LenientValue<int64_t>>(Json("4")).value, std::nullopt);
    EXPECT_EQ(fromJson<LenientValue<ControlRule>>(Json::object()).value, std::nullopt);
}

// decodeKnownValues reads the array under the key and drops every item that is not the text of a
// supported case. This includes "turbo", which fromJson alone would turn into unsupported, and the
// text "unsupported" itself. Order and repeats are kept.
TEST(DecodeKnownValues, KeepsKnownValuesInOrderWithRepeats) {
    const Json doc = json::parse(R"({"modes":["automatic",3,"turbo","unsupported","rules","rules",null]})");
    EXPECT_EQ(decodeKnownValues<ControlMode>(doc, "modes"),
              (std::vector<ControlMode>{ControlMode::automatic, ControlMode::rules, ControlMode::rules}));
    // Origins are filtered the same way, so "fax" is dropped instead of failing the whole list.
    EXPECT_EQ(decodeKnownValues<CommandOrigin>(json::parse(R"({"o":["web","fax","iphone"]})"), "o"),
              (std::vector<CommandOrigin>{CommandOrigin::web, CommandOrigin::iphone}));
    EXPECT_TRUE(decodeKnownValues<ControlMode>(json::parse(R"({"modes":[]})"), "modes").empty());
    // A missing key, or a value that is not an array, still throws.
    EXPECT_THROW(decodeKnownValues<ControlMode>(json::parse("{}"), "modes"), json::Error);
    EXPECT_THROW(decodeKnownValues<ControlMode>(json::parse(R"({"modes":"rules"})"), "modes"), json::Error);
}

// A rule needs sensor, thresholdCelsius, percent and enabled, each of its exact JSON kind. fanID
// may be absent or null, and is left out when written. Unknown members such as "x" are ignored.
TEST(ControlRule, FanIsOptionalEverythingElseRequired) {
    const Json full =
        json::parse(R"({"sensor":"any","fanID":1,"thresholdCelsius":70,"percent":40,"enabled":true,"x":1})");
    const auto rule = fromJson<ControlRule>(full);
    EXPECT_EQ(rule, (ControlRule{.sensor = "any", .fanID = 1, .thresholdCelsius = 70, .percent = 40, .enabled = true}));

    Json withoutFan = full;
    withoutFan.erase("fanID");
    const auto everyFan = fromJson<ControlRule>(withoutFan);
    EXPECT_EQ(everyFan.fanID, std::nullopt);
    EXPECT_FALSE(toJson(everyFan).contains("fanID"));
    Json nullFan = full;
    nullFan["fanID"] = nullptr;
    EXPECT_EQ(fromJson<ControlRule>(nullFan).fanID, std::nullopt);

    for (const char* key : {"sensor", "thresholdCelsius", "percent", "enabled"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(fromJson<ControlRule>(missing), json::Error) << key;
    }
    Json fractional = full;
    // percent is integral, so 40.5 fails instead of being rounded.
    fractional["percent"] = 40.5;
    EXPECT_THROW(fromJson<ControlRule>(fractional), json::Error);
    Json textual = full;
    textual["enabled"] = "true";
    EXPECT_THROW(fromJson<ControlRule>(textual), json::Error);

    // Writing a rule with a NaN threshold throws, as it does for a NaN SettingValue.
    EXPECT_THROW(toJson(ControlRule{.sensor = "any", .thresholdCelsius = std::nan("")}), json::Error);
}

// The code doubles as the message from what(), and it is all that equality compares.
TEST(ControlFailure, CarriesOnlyItsCode) {
    const ControlFailure failure("invalid_curve");
    EXPECT_EQ(failure.code(), "invalid_curve");
    EXPECT_STREQ(failure.what(), "invalid_curve");
    EXPECT_EQ(failure, ControlFailure("invalid_curve"));
    EXPECT_FALSE(failure == ControlFailure("invalid_profile"));
}

// title tries three sources in order. First come the fixed titles for the special ids, which win
// even over a name in the map, as "cpu.highest" shows. Next comes the map entry for the key after
// one "sensor:" prefix, or for a bare key, used untrimmed unless it is only whitespace. Last comes
// "Temperature sensor (key)".
TEST(SensorPresentation, TitlesComeFromTheTableTheNamesOrTheKey) {
    const std::map<std::string, std::string> names{
        {"TC0P", "CPU Proximity"}, {"TG0P", "  \t\n"}, {"Tp01", "  Core 1 "}, {"cpu.highest", "Named"}};
    const std::tuple<const char*, std::map<std::string, std::string>, const char*> cases[] = {
        {"always", names, "Always"},
        {"any", names, "Hottest sensor"},
        {"cpu.average", names, "Average CPU"},
        {"cpu.highest", names, "Highest CPU"},
        {"sensor:TC0P", names, "CPU Proximity"},
        {"sensor:TG0P", names, "Temperature sensor (TG0P)"},
        {"sensor:Tp01", names, "  Core 1 "},
        {"sensor:TZZZ", names, "Temperature sensor (TZZZ)"},
        {"sensor:any", {}, "Temperature sensor (any)"},
        {"sensor:sensor:X", {}, "Temperature sensor (sensor:X)"},
        {"TC0P", names, "CPU Proximity"},
    };
    for (const auto& [id, map, title] : cases) EXPECT_EQ(SensorPresentation::title(id, map), title) << id;
}
