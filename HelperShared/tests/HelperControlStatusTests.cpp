/*
 * Checks the JSON form of HelperControlStatus. Whole numbers decode as doubles, and encoding is
 * compact with absent values left out. Extreme values survive a round trip, while non-finite
 * values cannot be encoded. A table of documents fixes what decode accepts and rejects. The last
 * test checks the client identity constants fixed by the build.
 */
#include <gtest/gtest.h>

#include <limits>

#include "HelperShared/HelperControlStatus.h"
#include "Platform/Foundation/Json.h"
#include "HelperShared/HelperProtocol.h"

using namespace zel;
using Fan = HelperControlStatus::Fan;

namespace {

TEST(HelperControlStatus, ReadsTheDocumentedExampleWithWholeNumbers) {
    const auto status = HelperControlStatus::decode(
        R"({"version":4,"fans":[{"id":0,"mode":0,"targetRPM":1200,"actualRPM":1187}],"leaseActive":false,"recoveryVerified":true})");
    ASSERT_TRUE(status);
    // Aggregate order is version, fans, leaseActive, recoveryVerified; each Fan is id, mode,
    // targetRPM, actualRPM, so integer JSON values must compare equal to these doubles.
    EXPECT_EQ(*status, (HelperControlStatus{4, {Fan{0, 0.0, 1200.0, 1187.0}}, false, true}));
}

TEST(HelperControlStatus, WritesCompactJsonLeavingAbsentValuesOut) {
    const HelperControlStatus status{
        4, {Fan{0, std::nullopt, 1200.5, 1187.0}, Fan{1, 1.0, std::nullopt, std::nullopt}}, true, std::nullopt};
    const auto text = status.encode();
    ASSERT_TRUE(text);
    // No space anywhere confirms compact output, since no text value in this status contains one.
    EXPECT_EQ(text->find(' '), std::string::npos);
    // recoveryVerified is nullopt here, so its key must be missing entirely rather than written as
    // null.
    EXPECT_EQ(text->find("recoveryVerified"), std::string::npos);
    const Json doc = json::parse(*text);
    EXPECT_FALSE(doc["fans"][0].contains("mode"));
    EXPECT_FALSE(doc["fans"][1].contains("targetRPM"));
    EXPECT_FALSE(doc["fans"][1].contains("actualRPM"));
    // Decoding restores the missing keys as absent values, so the result equals the original
    // status exactly.
    EXPECT_EQ(HelperControlStatus::decode(*text), status);
}

TEST(HelperControlStatus, RoundTripsExtremeValues) {
    // The values probe the edges: the largest uint64 version, a negative fan id, 1e-300, and 1/3,
    // whose digits must be written in full to read back equal.
    const HelperControlStatus status{std::numeric_limits<uint64_t>::max(),
                                     {Fan{9, 0.1, 1e-300, 65535.75}, Fan{-1, -0.0, 3.0, 1.0 / 3.0}},
                                     false,
                                     false};
    EXPECT_EQ(HelperControlStatus::decode(*status.encode()), status);
}

TEST(HelperControlStatus, NonFiniteValueCannotBeEncoded) {
    // A NaN mode and an infinite target each make encode return nullopt rather than text that the
    // decoder would reject.
    const HelperControlStatus status{4, {Fan{0, std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0}}, false, {}};
    EXPECT_FALSE(status.encode());
    const HelperControlStatus infinite{4, {Fan{0, 0.0, std::numeric_limits<double>::infinity(), 1.0}}, false, {}};
    EXPECT_FALSE(infinite.encode());
}

TEST(HelperControlStatus, DecodingToleratesUnknownKeysAndRejectsBrokenRequiredOnes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // Rows that decode show the tolerances: extra keys, unknown fan keys, integral floats and null
    // optional values. The failing rows each break one rule: a required key missing or mistyped, a
    // negative or fractional version, a fan that is not an object, a non-boolean flag, a top-level
    // array, truncated text or empty text.
    const Case cases[] = {
        {R"({"version":4,"fans":[],"leaseActive":true,"extra":[1,2],"more":{"x":null}})", true},
        {R"({"version":4,"fans":[{"id":2,"color":"red"}],"leaseActive":false})", true},
        {R"({"version":4.0,"fans":[{"id":1.0,"mode":1}],"leaseActive":false})", true},
        {R"({"version":4,"fans":[{"id":0,"mode":null}],"leaseActive":false,"recoveryVerified":null})", true},
        {R"({"version":4,"fans":[]})", false},
        {R"({"fans":[],"leaseActive":false})", false},
        {R"({"version":4,"leaseActive":false})", false},
        {R"({"version":4,"fans":[{"mode":0}],"leaseActive":false})", false},
        {R"({"version":"4","fans":[],"leaseActive":false})", false},
        {R"({"version":-4,"fans":[],"leaseActive":false})", false},
        {R"({"version":4.5,"fans":[],"leaseActive":false})", false},
        {R"({"version":4,"fans":{},"leaseActive":false})", false},
        {R"({"version":4,"fans":[0],"leaseActive":false})", false},
        {R"({"version":4,"fans":[],"leaseActive":0})", false},
        {R"({"version":4,"fans":[{"id":"0"}],"leaseActive":false})", false},
        {R"({"version":4,"fans":[{"id":0.5}],"leaseActive":false})", false},
        {R"({"version":4,"fans":[{"id":0,"targetRPM":"1200"}],"leaseActive":false})", false},
        {R"({"version":4,"fans":[],"leaseActive":false,"recoveryVerified":1})", false},
        {R"([])", false},
        {R"({"version":4,"fans":[],"leaseActive":false)", false},
        {"", false},
    };
    // Each row's JSON is streamed into the failure message, so a failing row identifies itself.
    for (const auto& c : cases) EXPECT_EQ(HelperControlStatus::decode(c.json).has_value(), c.decodes) << c.json;
}

TEST(HelperProtocol, ClientIdentityIsFixedByTheBuild) {
    // The team identifier must be ten characters long, the client path must be absolute, and the
    // service name must equal the launch label.
    EXPECT_EQ(HelperProtocol::clientTeamID.size(), 10u);
    EXPECT_FALSE(HelperProtocol::appBundleID.empty());
    ASSERT_FALSE(HelperProtocol::clientExecutablePath.empty());
    EXPECT_EQ(HelperProtocol::clientExecutablePath.front(), '/');
    EXPECT_EQ(HelperProtocol::machServiceName, HelperProtocol::helperLabel);
}

}  // namespace
