/*
 * Tests ControlMutation's two validators and its JSON reading. Shape is checked against a table
 * holding one mutation per kind with exactly its fields, and every optional field is then added or
 * removed to prove each change is refused. Unknown values are refused only after the shape passes.
 * Manual targets are checked against fan capabilities, and reading is checked for unknown kinds,
 * fractional numbers and null preferences.
 */
#include <gtest/gtest.h>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlMutation.h"
#include "Samples.h"

using namespace zel;
using K = ControlMutation::Kind;

namespace {

// Turns the outcome into text, empty on success and otherwise the failure code, so each table row
// compares one string.
std::string shapeFailure(const ControlMutation& m) {
    try {
        m.validateShape();
        return "";
    } catch (const ControlFailure& f) {
        return f.code();
    }
}

// Both of configureManual's fields are set, so any refusal comes from the targets and fans rather
// than from the shape.
std::string targetFailure(std::vector<int64_t> targets, const std::vector<FanCapability>& fans) {
    try {
        ControlMutation{.kind = K::configureManual, .manualRPMs = std::move(targets), .linkFanSpeeds = false}
            .validateManualTargets(fans);
        return "";
    } catch (const ControlFailure& f) {
        return f.code();
    }
}

// A curve that is well formed apart from its power source holding the unsupported value.
FanCurve unsupportedCurve() {
    FanCurve c = samples::curve({{40, 20}, {80, 100}}, 5);
    c.powerSource = CoolingPowerSource::unsupported;
    return c;
}

// One mutation of every kind carrying exactly its fields.
std::vector<ControlMutation> wellShaped() {
    // The list must keep one entry per kind; the first test checks its size against the enum's
    // texts.
    return {
        {.kind = K::applyCooling, .profile = samples::profile()},
        {.kind = K::setMode, .mode = ControlMode::maximum},
        {.kind = K::setFanRPM, .fanID = 1, .rpm = 2400},
        {.kind = K::configureManual, .manualRPMs = std::vector<int64_t>{1200, 2400}, .linkFanSpeeds = true},
        {.kind = K::updatePreferences, .preferences = samples::preferences()},
        {.kind = K::replaceRules, .battery = false, .rules = std::vector<ControlRule>{}},
        {.kind = K::saveProfile, .profile = samples::profile()},
        {.kind = K::deleteProfile, .profileID = samples::uuid(10)},
        {.kind = K::activateProfile, .profileID = samples::uuid(10)},
        {.kind = K::deactivateProfile},
        {.kind = K::saveCurve, .curve = samples::curve({{40, 20}, {80, 100}})},
        {.kind = K::deleteCurve, .curveID = samples::uuid(1)},
    };
}

}  // namespace

TEST(ControlMutation, EveryKindAcceptsExactlyItsOwnFields) {
    const auto all = wellShaped();
    // Fails if a kind is added to the enum without a row here.
    ASSERT_EQ(all.size(), EnumTexts<K>::texts.size());
    for (const auto& m : all) EXPECT_EQ(shapeFailure(m), "") << rawValue(m.kind);

    // Any field taken away or added breaks the shape of every kind.
    const std::vector<void (*)(ControlMutation&)> toggles{
        [](ControlMutation& m) { m.mode = m.mode ? std::nullopt : std::optional(ControlMode::manual); },
        [](ControlMutation& m) { m.fanID = m.fanID ? std::nullopt : std::optional<int64_t>(0); },
        [](ControlMutation& m) { m.rpm = m.rpm ? std::nullopt : std::optional<int64_t>(0); },
        [](ControlMutation& m) { m.manualRPMs = m.manualRPMs ? std::nullopt : std::optional(std::vector<int64_t>{}); },
        [](ControlMutation& m) { m.linkFanSpeeds = m.linkFanSpeeds ? std::nullopt : std::optional(false); },
        [](ControlMutation& m) { m.preferences = m.preferences ? std::nullopt : std::optional(PreferenceMap{}); },
        [](ControlMutation& m) { m.battery = m.battery ? std::nullopt : std::optional(true); },
        [](ControlMutation& m) { m.rules = m.rules ? std::nullopt : std::optional(std::vector<ControlRule>{}); },
        [](ControlMutation& m) { m.profile = m.profile ? std::nullopt : std::optional(samples::profile()); },
        [](ControlMutation& m) { m.profileID = m.profileID ? std::nullopt : std::optional(samples::uuid(1)); },
        [](ControlMutation& m) { m.curve = m.curve ? std::nullopt : std::optional(samples::curve({})); },
        [](ControlMutation& m) { m.curveID = m.curveID ? std::nullopt : std::optional(samples::uuid(1)); },
    };
    // Twelve kinds times twelve toggles; each toggle adds its field where absent and removes it
    // where present, so every kind is tried with one field too many and one too few.
    for (const auto& good : all) {
        for (size_t field = 0; field < toggles.size(); ++field) {
            ControlMutation changed = good;
            toggles[field](changed);
            EXPECT_EQ(shapeFailure(changed), "invalid_payload") << rawValue(good.kind) << " field " << field;
        }
    }
}

TEST(ControlMutation, UnknownValuesAreRefusedOnlyOnceTheShapeIsRight) {
    FanProfile unknownMode = samples::profile();
    unknownMode.mode = ControlMode::unsupported;
    FanProfile unknownCurve = samples::profile();
    unknownCurve.curves.push_back(unsupportedCurve());
    FanCurve noSource = samples::curve({{40, 20}, {80, 100}});
    noSource.powerSource.reset();

    // A wrong shape takes precedence over an unknown value, as the second row shows: its stray
    // fanID yields invalid_payload, not unsupported_value. A curve with no power source at all
    // passes.
    const std::pair<ControlMutation, const char*> cases[] = {
        {{.kind = K::setMode, .mode = ControlMode::unsupported}, "unsupported_value"},
        {{.kind = K::setMode, .mode = ControlMode::unsupported, .fanID = 0}, "invalid_payload"},
        {{.kind = K::applyCooling, .profile = unknownMode}, "unsupported_value"},
        {{.kind = K::saveProfile, .profile = unknownCurve}, "unsupported_value"},
        {{.kind = K::saveCurve, .curve = unsupportedCurve()}, "unsupported_value"},
        {{.kind = K::saveCurve, .curve = noSource}, ""},
        {{.kind = K::deactivateProfile, .profileID = samples::uuid(1)}, "invalid_payload"},
        {{.kind = K::setFanRPM, .fanID = 0}, "invalid_payload"},
        // No range is looked at here.
        {{.kind = K::setFanRPM, .fanID = -4, .rpm = -1}, ""},
    };
    for (const auto& [m, code] : cases) EXPECT_EQ(shapeFailure(m), code) << rawValue(m.kind);

    // A mode text naming no mode reads, and is then refused as unknown.
    const auto read = fromJson<ControlMutation>(json::parse(R"({"kind":"setMode","mode":"turbo"})"));
    EXPECT_EQ(read.mode, ControlMode::unsupported);
    EXPECT_EQ(shapeFailure(read), "unsupported_value");
}

TEST(ControlMutation, ManualTargetsAreHeldAgainstTheFanWithTheirIndex) {
    const FanCapability f0{.id = 0, .name = "Left", .minimumRPM = 1000, .maximumRPM = 2000};
    const FanCapability f1{.id = 1, .name = "Right", .minimumRPM = 2000, .maximumRPM = 4000};
    const FanCapability f2{.id = 2, .name = "Extra", .minimumRPM = 0, .maximumRPM = 9000};
    const FanCapability inverted{.id = 0, .name = "Odd", .minimumRPM = 3000, .maximumRPM = 1000};
    using Fans = std::vector<FanCapability>;
    // Target i is held against the fan whose id is i, whatever the list order: in the second row
    // fan 1 would get 1200, below its 2000 minimum. Both range ends are inclusive, and the rows
    // refuse duplicate, skipped or negative ids, an inverted range and any count mismatch.
    const std::tuple<std::vector<int64_t>, Fans, const char*> cases[] = {
        {{1200, 2000}, {f1, f0}, ""},  // fan 1 takes 2000, fan 0 takes 1200
        {{2000, 1200}, {f1, f0}, "unsupported_fan_or_rpm"},
        {{1000}, {f0}, ""},
        {{2000}, {f0}, ""},
        {{999}, {f0}, "unsupported_fan_or_rpm"},
        {{2001}, {f0}, "unsupported_fan_or_rpm"},
        {{1000, 1000}, {f0, f0}, "unsupported_fan_or_rpm"},     // two fans with id 0
        {{1000, 1000}, {f0, f2}, "unsupported_fan_or_rpm"},     // ids 0 and 2
        {{1000, 2000, 0}, {f0, f1}, "unsupported_fan_or_rpm"},  // one target too many
        {{}, {}, "unsupported_fan_or_rpm"},
        {{2000}, {inverted}, "unsupported_fan_or_rpm"},
        {{1000}, {FanCapability{.id = -1, .minimumRPM = 0, .maximumRPM = 9000}}, "unsupported_fan_or_rpm"},
    };
    for (const auto& [targets, fans, code] : cases) EXPECT_EQ(targetFailure(targets, fans), code);

    // With manualRPMs absent altogether the check still throws instead of passing on nothing.
    const ControlMutation noTargets{.kind = K::configureManual, .linkFanSpeeds = true};
    EXPECT_THROW(noTargets.validateManualTargets({f0}), ControlFailure);
}

TEST(ControlMutation, KindMustBeKnownAndPreferencesMustAllBeValid) {
    // Every well-shaped mutation must read back equal once written.
    for (const auto& m : wellShaped()) EXPECT_EQ(samples::roundTrip(m), m) << rawValue(m.kind);

    // An unknown or missing kind fails reading outright, unlike an unknown mode text, which reads
    // as unsupported; a fractional rpm and a numeric mode also fail.
    EXPECT_THROW(fromJson<ControlMutation>(json::parse(R"({"kind":"resetAll"})")), json::Error);
    EXPECT_THROW(fromJson<ControlMutation>(json::parse(R"({"mode":"manual"})")), json::Error);
    EXPECT_THROW(fromJson<ControlMutation>(json::parse(R"({"kind":"setFanRPM","fanID":0,"rpm":1200.5})")), json::Error);
    EXPECT_THROW(fromJson<ControlMutation>(json::parse(R"({"kind":"setMode","mode":4})")), json::Error);

    // JSON 1 reads as an integer setting and 2.0 as a number, so the two kinds stay distinct.
    const auto prefs = fromJson<ControlMutation>(
        json::parse(R"({"kind":"updatePreferences","preferences":{"tempUnit":1,"autoBoostGradualTime":2.0}})"));
    EXPECT_EQ(prefs.preferences, (PreferenceMap{{"tempUnit", SettingValue::integer(1)},
                                                {"autoBoostGradualTime", SettingValue::number(2.0)}}));
    // A single null preference value fails the whole mutation.
    EXPECT_THROW(fromJson<ControlMutation>(
                     json::parse(R"({"kind":"updatePreferences","preferences":{"tempUnit":1,"logToFile":null}})")),
                 json::Error);

    // Absent fields are left out and nulls read as absent.
    const ControlMutation bare{.kind = K::deactivateProfile};
    EXPECT_EQ(toJson(bare), json::parse(R"({"kind":"deactivateProfile"})"));
    EXPECT_EQ(fromJson<ControlMutation>(json::parse(R"({"kind":"deactivateProfile","profileID":null,"rules":null})")),
              bare);
}
