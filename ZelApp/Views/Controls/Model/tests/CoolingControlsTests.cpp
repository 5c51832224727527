// The shared controls' one way to the store, over a real store on the
// virtual-time loop.
#include <gtest/gtest.h>

#include <type_traits>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"

using namespace zel;
using namespace zel::testing;

namespace {

// A speed where a fan is meant, or a bare number for either, does not
// compile: the panel's and the dashboard's sliders once passed the two in
// opposite orders.
static_assert(std::is_invocable_v<decltype(&CoolingControls::setManualRPM), CoolingControls&, FanNumber, FanRPM>);
static_assert(!std::is_invocable_v<decltype(&CoolingControls::setManualRPM), CoolingControls&, FanRPM, FanNumber>);
static_assert(!std::is_invocable_v<decltype(&CoolingControls::setManualRPM), CoolingControls&, std::int64_t,
                                   std::int64_t>);

struct StoreControls : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    StoreControls() {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu)};
        sensors.temps = {{"Tp01", 50}};
        store = std::make_unique<Store>(makeModel(), StoreSeams{});
        const auto before = store->model().sampleNumber();
        store->model().update();
        EXPECT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == before + 1; }));
    }
    ~StoreControls() override { store.reset(); }
};

}  // namespace

TEST_F(StoreControls, ATargetReachesItsFanByNumberAndAGoneFanIsNoOnesTarget) {
    StoreCoolingControls controls(*store);
    const auto& fans = store->model().controller().fans();
    ASSERT_GE(fans.size(), 2u);
    const std::int64_t target = fans[1]->minRPM + 321;
    controls.setManualRPM(FanNumber(fans[1]->fanNumber), FanRPM(target));
    EXPECT_TRUE(store->manualWriteRunning());
    // The fan aimed at takes the target itself (the linked one follows in
    // proportion).
    ASSERT_TRUE(loop.runUntil([&] { return fans[1]->userSetMinRPM() == target; }));

    const auto revision = store->revision();
    controls.setManualRPM(FanNumber(99), FanRPM(target));
    loop.runUntilIdle();
    EXPECT_EQ(store->revision(), revision);
}

TEST_F(StoreControls, AModeOtherThanSystemWithoutAHelperAsksForTheSetup) {
    StoreCoolingControls controls(*store);
    controls.selectControlMode(ControlMode::maximum);
    EXPECT_TRUE(store->showSetup());
    EXPECT_EQ(selectedControlMode(store->model()), ControlMode::automatic);
}

// A helper restarted while the machine stalls learns the machine before it
// takes any change: the fans wait under the system while the saved mode is
// the one held. The switchers show that mode, and say why they take no
// click, until the helper knows the machine and the mode is driven again.
TEST_F(StoreControls, WhileTheHelperLearnsTheMachineTheHeldModeShowsWithTheReason) {
    auto& m = store->model();
    m.helperState = HelperInstaller::State::running(4);
    m.setFanControlType(FanControlType::manual);
    m.settings().set(PlistValue(false), settingsKey::useManualInsteadOfMax);
    ASSERT_EQ(m.controller().fanControlType(), FanControlType::manual);
    EXPECT_EQ(selectedControlMode(m), ControlMode::maximum);
    EXPECT_EQ(modeUnavailableReason(m), "");

    m.helperState = HelperInstaller::State::running(4, HelperFanAccess{false, false});
    m.applyInitialMode();
    ASSERT_EQ(m.controller().fanControlType(), FanControlType::system);
    ASSERT_EQ(m.settings().fanControlType(), FanControlType::manual);
    EXPECT_EQ(selectedControlMode(m), ControlMode::maximum);
    EXPECT_EQ(modeUnavailableReason(m),
              "Your Mac is not answering. The fans cannot be changed until it answers. Readings resume by "
              "themselves when it does.");

    // Another account at the machine is not this: no mode is shown there
    // that this user does not hold, and the reason is that account's.
    m.helperState = HelperInstaller::State::running(4, false);
    EXPECT_EQ(selectedControlMode(m), ControlMode::automatic);
    EXPECT_EQ(modeUnavailableReason(m),
              "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.");

    m.helperState = HelperInstaller::State::running(4);
    m.applyInitialMode();
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::manual);
    EXPECT_EQ(selectedControlMode(m), ControlMode::maximum);
    EXPECT_EQ(modeUnavailableReason(m), "");
}

TEST(SelectedControlMode, ManualAndMaxShareTheManualTypeAndDifferByTheStoredFlag) {
    const struct {
        FanControlType type;
        bool useManualInsteadOfMax;
        ControlMode shown;
    } cases[] = {
        {FanControlType::system, true, ControlMode::automatic},
        {FanControlType::manual, true, ControlMode::manual},
        {FanControlType::manual, false, ControlMode::maximum},
        {FanControlType::autoBoost, false, ControlMode::rules},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectedControlMode(c.type, c.useManualInsteadOfMax), c.shown)
            << static_cast<int>(c.type) << " " << c.useManualInsteadOfMax;
}

// The switcher takes no click where a mode could do nothing for this account:
// without fans, and for an account that only watches (the helper serves the
// user at the Mac, or only they may set it up). Every other helper state
// takes the click, the setup or the store's answer following it.
TEST(ModeSwitcherAvailability, TakesNoClickWhereNoModeCouldActAndSaysWhy) {
    using State = HelperInstaller::State;
    const std::string watch =
        "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.";
    const std::string noFans = "This Mac has no controllable fans.";
    const std::string paused = "Readings paused — your Mac is not answering.";
    const struct {
        State helper;
        bool hasFans, fansKnown;
        std::string reason;
    } cases[] = {
        {State::running(4), true, true, ""},
        {State::notRegistered(), true, true, ""},
        {State::requiresApproval(), true, true, ""},
        {State::failed("gone"), true, true, ""},
        {State::running(4, HelperFanAccess{false, false}), true, true, ""},
        {State::running(4, false), true, true, watch},
        {State::notRegistered(false), true, true, watch},
        {State::running(4), false, true, noFans},
        {State::running(4, false), false, true, noFans},
        {State::notRegistered(false), false, false, paused},
        {State::running(4), false, false, paused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeSwitcherUnavailableReason({c.hasFans, c.fansKnown, c.helper.onlyWatches()}), c.reason)
            << static_cast<int>(c.helper.kind()) << " fans " << c.hasFans << c.fansKnown;
}
