/*
 * Checks JSON writing and reading of the remote-control records. Each record must survive toJson,
 * dump, parse and fromJson unchanged. RemoteCommand must have every member and refuses wrong kinds
 * or unknown values. Revisions keep all 64 unsigned bits in text. CommandResult reads an unknown
 * state string as unsupported, and executedAt may be absent. Fixtures come from Samples.h, and
 * each test works on a fresh copy of its JSON document.
 */
#include <gtest/gtest.h>

#include <limits>

#include "RemoteControl/RemoteCommand.h"
#include "Samples.h"

using namespace zel;
using samples::roundTrip;
using samples::uuid;

namespace {

// expectedRevision is the largest uint64_t, so every round trip of this command crosses the signed
// 64-bit range.
RemoteCommand command() {
    return RemoteCommand{
        .id = uuid(1),
        .userID = uuid(2),
        .deviceID = uuid(3),
        .origin = CommandOrigin::web,
        .createdAt = 1700000000,
        .expiresAt = 1700000300,
        .expectedRevision = std::numeric_limits<uint64_t>::max(),
        .mutation = {.kind = ControlMutation::Kind::applyCooling, .profile = samples::profile()},
    };
}

// The revision 2^63 + 5 lies beyond int64_t. completedAt is negative, and executedAt is set, so
// the tests can remove it.
CommandResult result() {
    return CommandResult{
        .commandID = uuid(1),
        .state = CommandState::applied,
        .code = "applied",
        .snapshot = {.revision = (uint64_t{1} << 63) + 5, .settings = samples::settings()},
        .completedAt = -5,
        .executedAt = 1700000001,
    };
}

// Written, read back, and written again to the same text.
template <class T>
void expectRoundTrip(const T& value) {
    const T back = roundTrip(value);
    EXPECT_EQ(back, value);
    EXPECT_EQ(json::dump(toJson(back)), json::dump(toJson(value)));
}

}  // namespace

TEST(ControlRecords, EveryRecordReadsBackEqualToTheOneWritten) {
    expectRoundTrip(samples::rule());
    // Leaves fanID at its default, unlike samples::rule(), and uses zero percent and a fractional
    // threshold.
    expectRoundTrip(ControlRule{.sensor = "any", .thresholdCelsius = 0.1, .percent = 0, .enabled = false});
    // A negative minimum and a non-ASCII name must also come back unchanged.
    expectRoundTrip(FanCapability{.id = 3, .name = "Fan \u00b7 3", .minimumRPM = -1, .maximumRPM = 7200});
    expectRoundTrip(FanCurvePoint{.temperatureCelsius = 42.5, .percent = 38});
    expectRoundTrip(samples::curve({{40, 20}, {80, 100}}));
    expectRoundTrip(samples::profile());
    expectRoundTrip(samples::settings());
    // A default-constructed ControlSettings, with every list empty, must round-trip as well.
    expectRoundTrip(ControlSettings{});
    expectRoundTrip(ControlSnapshot{.revision = 0, .settings = samples::settings()});
    expectRoundTrip(result());
    // The same result, unapplied and without executedAt, so the absent optional is written and
    // read too.
    CommandResult unapplied = result();
    unapplied.executedAt.reset();
    unapplied.state = CommandState::unsupported;
    expectRoundTrip(unapplied);
    expectRoundTrip(command());
    // The unsupported enumerators of both mode and power source must themselves be writable and
    // readable.
    ControlSettings unknown = samples::settings();
    unknown.mode = ControlMode::unsupported;
    unknown.fanCurves[0].powerSource = CoolingPowerSource::unsupported;
    expectRoundTrip(unknown);
}

TEST(RemoteCommand, ReadsEveryMemberAsRequired) {
    const Json doc = toJson(command());
    // Identifiers are written in upper case; the next lines show that lower-case text reads to the
    // same Uuid.
    EXPECT_EQ(doc["id"], uuid(1).upper());
    EXPECT_EQ(doc["origin"], "web");

    Json lower = doc;
    lower["deviceID"] = uuid(3).lower();
    // version is read from the document rather than fixed at the default of 1 that RemoteCommand{}
    // carries.
    lower["version"] = 2;
    const RemoteCommand read = fromJson<RemoteCommand>(lower);
    EXPECT_EQ(read.deviceID, uuid(3));
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(RemoteCommand{}.version, 1);

    // Every member is required when reading, version included, even though the struct has a
    // default for it.
    for (const char* key :
         {"version", "id", "userID", "deviceID", "origin", "createdAt", "expiresAt", "expectedRevision", "mutation"}) {
        Json missing = doc;
        missing.erase(key);
        EXPECT_THROW(fromJson<RemoteCommand>(missing), json::Error) << key;
    }
    // Values of the wrong kind or outside a member's domain: an unknown origin, null, a negative,
    // fractional or quoted revision, and a fractional time. It also includes a mutation with
    // unexpected content and one with an unknown kind.
    const std::pair<const char*, Json> bad[] = {
        {"origin", "android"},
        {"origin", nullptr},
        {"expectedRevision", -1},
        {"expectedRevision", 1.5},
        {"expectedRevision", "7"},
        {"createdAt", 1.5},
        {"mutation", json::parse(R"({"kind":"setMode","mode":"manual","extra":{"kind":1},"preferences":{"a":[]}})")},
        {"mutation", json::parse(R"({"kind":"wipe"})")},
    };
    for (const auto& [key, value] : bad) {
        Json changed = doc;
        changed[key] = value;
        EXPECT_THROW(fromJson<RemoteCommand>(changed), json::Error) << key << " = " << value;
    }
}

TEST(RemoteCommand, RevisionsBeyondTheSignedRangeKeepEveryBit) {
    // Zero, 2^63, 2^63 + 1, max − 1 and max. The text must hold the exact decimal digits, e.g.
    // "expectedRevision":18446744073709551615, and read back bit for bit.
    for (uint64_t revision : {uint64_t{0}, uint64_t{1} << 63, (uint64_t{1} << 63) + 1,
                              std::numeric_limits<uint64_t>::max() - 1, std::numeric_limits<uint64_t>::max()}) {
        RemoteCommand c = command();
        c.expectedRevision = revision;
        const std::string text = json::dump(toJson(c));
        EXPECT_NE(text.find("\"expectedRevision\":" + std::to_string(revision)), std::string::npos);
        EXPECT_EQ(fromJson<RemoteCommand>(json::parse(text)).expectedRevision, revision);

        const ControlSnapshot snapshot{.revision = revision, .settings = {}};
        EXPECT_EQ(roundTrip(snapshot).revision, revision);
    }
    // 18446744073709551616 is 2^64, one past the largest uint64_t, and must be refused rather than
    // wrapped or rounded.
    EXPECT_THROW(fromJson<ControlSnapshot>(json::parse(R"({"revision":18446744073709551616,"settings":{}})")),
                 json::Error);
}

TEST(CommandResult, StateReadsLenientlyAndExecutionTimeIsOptional) {
    Json doc = toJson(result());
    // "archived" reads as unsupported and is written back as "unsupported", so the original text
    // is not kept. An absent executedAt stays absent rather than being written as null.
    doc["state"] = "archived";
    doc.erase("executedAt");
    const CommandResult read = fromJson<CommandResult>(doc);
    EXPECT_EQ(read.state, CommandState::unsupported);
    EXPECT_EQ(read.executedAt, std::nullopt);
    const Json written = toJson(read);
    EXPECT_EQ(written["state"], "unsupported");
    EXPECT_FALSE(written.contains("executedAt"));

    // Apart from executedAt, every member is required.
    for (const char* key : {"commandID", "state", "code", "snapshot", "completedAt"}) {
        Json missing = toJson(result());
        missing.erase(key);
        EXPECT_THROW(fromJson<CommandResult>(missing), json::Error) << key;
    }
    Json numericState = toJson(result());
    // Leniency covers unknown strings only; a number for the state still throws.
    numericState["state"] = 2;
    EXPECT_THROW(fromJson<CommandResult>(numericState), json::Error);
}

TEST(CommandResult, SnapshotsWithoutProfilesReadAndPreferencesDecideEquality) {
    // The settings lack profiles, fanCurves and the profile identifiers, yet read with those lists
    // empty.
    const Json snapshot = json::parse(R"({"revision":3,"settings":{"mode":"manual","manualRPMs":[],
        "preferences":{"tempUnit":0},"batteryRules":[],"powerRules":[]}})");
    const ControlSnapshot read = fromJson<ControlSnapshot>(snapshot);
    EXPECT_TRUE(read.settings.profiles.empty());
    EXPECT_TRUE(read.settings.fanCurves.empty());

    CommandResult a = result();
    CommandResult b = result();
    // Changing one nested preference makes the results unequal, so equality reaches down into the
    // snapshot's preference map.
    b.snapshot.settings.preferences.insert_or_assign("autoBoostGradualTime", SettingValue::integer(2));
    EXPECT_NE(a, b);
}
