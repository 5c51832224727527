/*
 * Tests the SMC adapter against a FakeSMC through the HelperSMC interface that the controller
 * uses. The first test covers key types, number reads and the text of each write error. The second
 * drives a HelperController through the adapter: a fan write, a failed write, and the recovery
 * when the owner disconnects. The third checks that open returns nullptr when no service exists
 * under the machine directory. Each test builds its own fake with floatFan, so no fan state
 * carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include "HelperCore/HelperController.h"
#include "HelperCore/SMCHelperAdapter.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/testing/FakeSMC.h"

using namespace zel;
using Level = DiagnosticLog::Level;

namespace {

// Command code given to failKey so that only writes of the named key fail, while reads of it still
// answer.
constexpr uint8_t writeCommand = 6;

// One fan of 1200...6000 RPM taking float values.
FakeSMC floatFan() {
    FakeSMC fake;
    // The test below expects F0Mx to read as 6000, and the recovery test expects F0Md and FS! to
    // be cleared, so these starting values are the ones that make those changes visible.
    fake.addKey("FNum", "ui8 ", {1})
        .addKey("F0Tg", "flt ", {0x00, 0x00, 0x96, 0x44})
        .addKey("F0Mn", "flt ", {0x00, 0x00, 0x96, 0x44})
        .addKey("F0Mx", "flt ", {0x00, 0x80, 0xbb, 0x45})
        .addKey("F0Md", "ui8 ", {1})
        .addKey("Ftst", "ui8 ", {0})
        .addKey("FS! ", "ui16", {0, 1});
    return fake;
}

std::unique_ptr<HelperSMC> adapterOver(const FakeSMC& fake) {
    // Returns the interface type rather than the adapter, so the tests reach only what
    // HelperController itself sees.
    return std::make_unique<SMCHelperAdapter>(std::make_unique<SMC>(fake.transport()));
}

TEST(SMCHelperAdapter, ReportsTypesAndFailsLikeTheSMC) {
    FakeSMC fake = floatFan();
    auto smc = adapterOver(fake);
    EXPECT_EQ(smc->keyType("F0Tg"), "flt ");
    EXPECT_EQ(smc->keyType("F0T"), std::nullopt);   // not a key code
    EXPECT_EQ(smc->keyType("F9Tg"), std::nullopt);  // no such key
    EXPECT_EQ(smc->number("F0Mx"), 6000.0);

    const uint8_t one[] = {1};
    const uint8_t two[] = {1, 2};
    // Performs one write and turns its outcome into text, either the exception message or "no
    // error", so each failure can be compared as a plain string.
    const auto textOf = [&](std::string_view key, std::span<const uint8_t> bytes) -> std::string {
        try {
            smc->write(key, bytes);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(textOf("F0T", one), "SMC key not found: F0T");
    EXPECT_EQ(textOf("Ftst", two), "SMC size mismatch: key expects 1 bytes, got 2");
    // F9Md is a well-formed four-character code that the fake lacks, so it fails with the SMC's
    // raw result rather than the not-found text that the three-character code gets.
    EXPECT_EQ(textOf("F9Md", one), "SMC returned result 132");
    EXPECT_EQ(textOf("Ftst", one), "no error");
    // The one successful write is visible in the fake's stored bytes.
    EXPECT_EQ(fake.bytes("Ftst"), std::vector<uint8_t>{1});
}

TEST(SMCHelperAdapter, DrivesTheControllerOverTheRealSMC) {
    FakeSMC fake = floatFan();
    CapturingLogSink capture;
    DiagnosticLog log(capture.sink());
    HelperController controller(adapterOver(fake), log, [] { return 0.0; });
    // The start-up notice shows that the controller learned the float format and the single fan
    // through the adapter before any request arrived.
    EXPECT_TRUE(capture.contains(Level::notice, "Helper 4 starting (float=true, fans=1)"));

    const Uuid app = Uuid::random();
    HelperRequest target;
    target.fanNumber = 0;
    target.fanTargetRPM = 2000;
    controller.handle(target, app);
    // The test expects exactly these bytes for 2000 RPM, and the write makes the requesting
    // connection the safety owner.
    EXPECT_EQ(fake.bytes("F0Tg"), (std::vector<uint8_t>{0x00, 0x00, 0xfa, 0x44}));
    EXPECT_EQ(controller.safety().owner(), app);

    // From here every write of F0Tg fails with result 130, so the next request must log the
    // failure.
    fake.failKey("F0Tg", writeCommand, 130);
    target.fanTargetRPM = 3000;
    controller.handle(target, Uuid::random());
    EXPECT_TRUE(capture.contains(Level::error, "F0Tg write failed: SMC returned result 130"));
    // A failed write hands no ownership to the new connection, so the earlier owner's disconnect
    // still recovers.
    EXPECT_EQ(controller.safety().owner(), app);

    controller.disconnected(app);
    // The owner's disconnect returns the fan to automatic: the mode key and FS! are cleared
    // through the adapter, and restore reports success.
    EXPECT_EQ(fake.bytes("F0Md"), std::vector<uint8_t>{0});
    EXPECT_EQ(fake.bytes("FS! "), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(controller.safety().recoveryVerified(), true);
}

TEST(SMCHelperAdapter, NoServiceMeansNoSMC) {
    const zel::testing::TempFolder dir("helpercore-nosmc-", zel::testing::socketParent);
    // The machine directory points at an empty temporary folder, so open finds no service and
    // returns nullptr instead of throwing.
    const zel::testing::ScopedEnvironment machineDir("ZEL_MACHINE_DIR", dir.path().string());
    EXPECT_EQ(SMCHelperAdapter::open(), nullptr);
}

}  // namespace
