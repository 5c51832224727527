/*
 * Tests how HelperRequest reads an IPC dictionary, how it splits fan writes from the rest of a
 * request, and how HelperReply builds ping and status dictionaries. The parsing test is table
 * driven: each case pairs a message with an expected request, and the two are compared with
 * operator==. The withoutWrites test starts from one request with no writes and adds a single
 * write at a time. The reply tests check both the values and the types of the keys they produce.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Dictionaries.h"
#include "HelperCore/HelperRequest.h"
#include "HelperShared/HelperProtocol.h"

using namespace zel;
using ipc::Array;
using ipc::Dictionary;
using ipc::Value;
using test::dict;

namespace {

// Starts from a default HelperRequest and applies `change`, so each expected value names only the
// fields that differ from a default request.
HelperRequest with(auto change) {
    HelperRequest r;
    change(r);
    return r;
}

TEST(HelperRequest, ParsesEachKeyByItsTypedGetter) {
    struct Case {
        const char* name;
        Dictionary message;
        HelperRequest expected;
    };
    // The largest uint64_t must reach fanTargetRPM unchanged, so the parser does not narrow or
    // clamp this field.
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"empty", {}, HelperRequest()},
        {"well typed",
         dict({{"ping", true},
               {"remoteLease", uint64_t{10}},
               {"recoverAutomatic", true},
               {"controlStatus", true},
               {"fanForcedModesEnabled", Array{true, false}},
               {"fanNumber", uint64_t{1}},
               {"fanMinRPM", uint64_t{1200}},
               {"fanTargetRPM", big},
               {"debugOutputEnabled", true},
               {"t2Mode", uint64_t{1}},
               {"useLCMode", uint64_t{7}},
               {"useTM", true}}),
         with([&](HelperRequest& r) {
             r.ping = r.recoverAutomatic = r.controlStatus = true;
             r.remoteLease = 10;
             r.forcedModes = std::vector<bool>{true, false};
             r.fanNumber = 1;
             r.fanMinRPM = 1200;
             r.fanTargetRPM = big;
             r.debugOutput = true;
             r.t2Mode = 1;
             r.useLCMode = 7;
             r.useTM = true;
         })},
        // Present with another type: optionals are there with false or 0,
        // plain fields read false or 0. A signed integer is another type.
        {"mistyped",
         dict({{"ping", uint64_t{1}},
               {"remoteLease", true},
               {"recoverAutomatic", "yes"},
               {"controlStatus", int64_t{1}},
               {"fanNumber", int64_t{2}},
               {"fanMinRPM", 1200.0},
               {"fanTargetRPM", "2500"},
               {"debugOutputEnabled", uint64_t{1}},
               {"t2Mode", true},
               {"useLCMode", int64_t{1}},
               {"useTM", Array{true}}}),
         with([](HelperRequest& r) {
             // Only these fields are set. ping, recoverAutomatic, controlStatus, useLCMode and
             // forcedModes keep their defaults, so for them a mistyped value counts the same as a
             // missing key.
             r.remoteLease = 0;
             r.fanNumber = 0;
             r.fanMinRPM = 0;
             r.fanTargetRPM = 0;
             r.debugOutput = false;
             r.t2Mode = 0;
             r.useTM = false;
         })},
        {"false values stay present",
         dict({{"debugOutputEnabled", false}, {"useTM", false}, {"remoteLease", uint64_t{0}}}),
         with([](HelperRequest& r) {
             r.debugOutput = false;
             r.useTM = false;
             r.remoteLease = 0;
         })},
        {"mask not an array", dict({{"fanForcedModesEnabled", true}}), HelperRequest()},
        {"mask elements that are not booleans",
         dict({{"fanForcedModesEnabled", Array{true, uint64_t{1}, false, "true"}}}), with([](HelperRequest& r) {
             // Elements that are not booleans become false rather than being dropped, so the mask
             // keeps its length: true, 1 gives false, false, and "true" gives false.
             r.forcedModes = std::vector<bool>{true, false, false, false};
         })},
        {"empty mask", dict({{"fanForcedModesEnabled", Array{}}}),
         with([](HelperRequest& r) { r.forcedModes = std::vector<bool>{}; })},
        {"unknown keys", dict({{"fanSpeed", uint64_t{3}}, {"PING", true}}), HelperRequest()},
    };
    // The case name is streamed after the check so that a failure says which case broke.
    for (const auto& c : cases) EXPECT_EQ(HelperRequest(c.message), c.expected) << c.name;
}

// What a gone client's queued request keeps: its lease and hand-back (the
// hand-back of the fans must not be lost), never an SMC write.
TEST(HelperRequest, WithoutWritesKeepsEverythingButTheWrite) {
    // Holds no writes: a lease of 0, a fan number with no RPM and an LC mode of 1 are not writes.
    // So withoutWrites must return an equal request.
    HelperRequest keeps;
    keeps.ping = true;
    keeps.remoteLease = 0;
    keeps.recoverAutomatic = true;
    keeps.controlStatus = true;
    keeps.fanNumber = 1;
    keeps.useLCMode = 1;
    EXPECT_FALSE(keeps.writes());
    EXPECT_EQ(keeps.withoutWrites(), keeps);
    // Each lambda adds exactly one write to a copy of `keeps`. useTM = false still counts as a
    // write, so it is presence that decides, not the value.
    const std::function<void(HelperRequest&)> writes[] = {
        [](HelperRequest& r) { r.forcedModes = std::vector<bool>{true}; },
        [](HelperRequest& r) { r.fanMinRPM = 2000; },
        [](HelperRequest& r) { r.fanTargetRPM = 3000; },
        [](HelperRequest& r) { r.t2Mode = 1; },
        [](HelperRequest& r) { r.useTM = false; },
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        HelperRequest r = keeps;
        writes[i](r);
        EXPECT_TRUE(r.writes()) << i;
        EXPECT_TRUE(r.changesFans()) << i;
        // Removing the writes must give back exactly `keeps`, so withoutWrites clears only the
        // write fields and leaves the lease and hand-back fields alone.
        EXPECT_EQ(r.withoutWrites(), keeps) << i;
    }
}

TEST(HelperReply, PingCarriesVersionAndFloatFlag) {
    // The expected dictionary fixes helperVersion at 4, and the type is checked apart from the
    // value comparison.
    const auto reply = HelperReply::ping(HelperProtocol::helperVersion, true).dictionary();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, dict({{"version", uint64_t{4}}, {"usesFloat", true}}));
    EXPECT_TRUE(reply->find("version")->is<uint64_t>());

    // Once told who asked: the right and whether the machine is known, as booleans.
    auto told = HelperReply::ping(HelperProtocol::helperVersion, false);
    told.setMayChangeFans(false, false);
    const auto withRight = told.dictionary();
    ASSERT_TRUE(withRight);
    EXPECT_EQ(*withRight, dict({{"version", uint64_t{4}}, {"usesFloat", false}, {"mayChangeFans", false},
                                {"machineKnown", false}}));
    EXPECT_TRUE(withRight->find("machineKnown")->is<bool>());
}

TEST(HelperReply, StatusCarriesItsJsonText) {
    // The reply may hold only statusJSON, and decoding that text must give back an equal status,
    // so encoding round-trips every field.
    const HelperControlStatus status{4, {{0, 0.0, 1200.0, 1187.0}}, true, false};
    const auto reply = HelperReply::status(status).dictionary();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 1u);
    ASSERT_TRUE(reply->find("statusJSON") && reply->find("statusJSON")->is<std::string>());
    EXPECT_EQ(HelperControlStatus::decode(reply->getString("statusJSON")), status);
}

TEST(HelperReply, StatusThatCannotBeEncodedGivesNoReply) {
    // With a NaN in the fan entry the status cannot be encoded, and dictionary() then gives no
    // reply at all rather than one that lacks statusJSON.
    const HelperControlStatus status{4, {{0, std::numeric_limits<double>::quiet_NaN(), {}, {}}}, false, {}};
    EXPECT_FALSE(HelperReply::status(status).dictionary());
}

}  // namespace
