// The General tab's rules and what each change sets off, against real
// settings in a temporary folder and a scripted login-item service.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Views/Settings/Model/SettingsWindowModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;

namespace {

class FakeLoginItem : public LoginItemService {
public:
    bool refuse = false;
    bool needsApproval = false;
    Status current = Status::notRegistered;
    std::vector<bool> requests;

    bool set(bool enabled) override {
        requests.push_back(enabled);
        if (refuse) return false;
        current = !enabled ? Status::notRegistered : needsApproval ? Status::requiresApproval : Status::enabled;
        return true;
    }
    Status status() const override { return current; }
};

class GeneralSettings : public ::testing::Test {
protected:
    zel::testing::TempFolder folder;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    FakeLoginItem login;
    std::vector<std::string> calls;
    bool delegate = true;

    GeneralSettingsModel make(std::string bundlePath = "/opt/Veltrix") {
        GeneralSettingsModel::Environment e;
        e.settings = &settings;
        e.loginItem = &login;
        e.names = HostAppName(bundlePath, "Veltrix", "Quorvane");
        auto record = [this](std::string what) { return [this, what] { calls.push_back(what); }; };
        e.showSetup = record("showSetup");
        e.openDashboard = record("openDashboard");
        e.hasDelegate = [this] { return delegate; };
        e.setRegularApplication = [this](bool regular) { calls.push_back(regular ? "regular" : "accessory"); };
        e.setupLogging = record("setupLogging");
        e.resetToDefaults = record("reset");
        e.sampleNow = record("sample");
        e.scheduleTimer = record("scheduleTimer");
        e.reloadHotKeys = record("reloadHotKeys");
        e.setDebugOutput = [this](bool on) { calls.push_back(on ? "debug on" : "debug off"); };
        return GeneralSettingsModel(std::move(e));
    }
    using Calls = std::vector<std::string>;
};

}  // namespace

TEST(GeneralSettingsRules, IntervalIsShownWithinOneToThirtyAndStoredTruncated) {
    struct Case {
        std::int64_t stored;
        std::int64_t shown;
        const char* text;
    };
    for (const Case& c : {Case{0, 1, "1 s"}, Case{2, 2, "2 s"}, Case{30, 30, "30 s"}, Case{45, 30, "30 s"},
                          Case{-3, 1, "1 s"}}) {
        EXPECT_EQ(GeneralSettingsRules::shownInterval(c.stored), c.shown) << c.stored;
        EXPECT_EQ(GeneralSettingsRules::intervalText(c.stored), c.text) << c.stored;
    }
    EXPECT_EQ(GeneralSettingsRules::intervalFromSlider(7.9), 7);
    EXPECT_EQ(GeneralSettingsRules::intervalFromSlider(0.2), 1);
    EXPECT_EQ(GeneralSettingsRules::intervalFromSlider(99), 30);
    EXPECT_EQ(GeneralSettingsRules::intervalFromSlider(std::nan("")), 1);

    for (auto [mode, shown] : {std::pair{0, true}, {1, false}, {2, false}, {-1, false}})
        EXPECT_EQ(GeneralSettingsRules::showsInDock(mode), shown) << mode;
    EXPECT_EQ(GeneralSettingsRules::appModeFor(true), 0);
    EXPECT_EQ(GeneralSettingsRules::appModeFor(false), 1);
}

TEST(GeneralSettingsRules, HelpLinksListTheNoticesOnlyWhenTheBundleHasThem) {
    zel::testing::TempFolder bundle;
    EXPECT_EQ(GeneralSettingsRules::noticesFile(bundle.path()), std::nullopt);
    auto links = GeneralSettingsRules::helpLinks(std::nullopt);
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].title, "Setup Guide");
    EXPECT_TRUE(links[0].address.ends_with("/setup"));
    EXPECT_EQ(links[3].title, "Terms of Use");

    std::filesystem::create_directories(bundle.path() / "Resources");
    std::ofstream(bundle.path() / "Resources" / "ThirdPartyNotices.txt") << "notices";
    const auto notices = GeneralSettingsRules::noticesFile(bundle.path());
    ASSERT_TRUE(notices);
    links = GeneralSettingsRules::helpLinks(notices);
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0].title, "Open Source Notices");
    EXPECT_EQ(links[0].address, "file://" + notices->string());
}

TEST_F(GeneralSettings, LaunchAtLoginShowsTheSystemsStateAndExplainsRefusals) {
    auto model = make();
    EXPECT_FALSE(model.launchOnLogin());

    model.setLaunchOnLogin(true);
    EXPECT_TRUE(model.launchOnLogin());
    EXPECT_EQ(model.loginError(), std::nullopt);
    EXPECT_TRUE(settings.boolValue(settingsKey::launchOnLogin));

    // Refused: the toggle falls back to what the system has, with the text.
    login.refuse = true;
    model.setLaunchOnLogin(false);
    EXPECT_TRUE(model.launchOnLogin());
    EXPECT_EQ(model.loginError(), std::string(GeneralSettingsText::loginFailed));
    EXPECT_TRUE(settings.boolValue(settingsKey::launchOnLogin));
    // A refresh keeps the error; the next change clears it.
    model.refreshLoginState();
    EXPECT_TRUE(model.loginError());
    login.refuse = false;
    model.setLaunchOnLogin(false);
    EXPECT_FALSE(model.launchOnLogin());
    EXPECT_EQ(model.loginError(), std::nullopt);
    EXPECT_FALSE(settings.boolValue(settingsKey::launchOnLogin));
}

TEST_F(GeneralSettings, ApprovalLeavesTheToggleOffUntilTheUserApproves) {
    login.needsApproval = true;
    for (auto [bundle, name] : {std::pair{"/opt/Veltrix", "Veltrix"},
                                {"/Applications/Veltrix Beta.app", "Veltrix (it may be listed as Veltrix Beta)"}}) {
        auto model = make(bundle);
        model.setLaunchOnLogin(true);
        EXPECT_FALSE(model.launchOnLogin());
        EXPECT_EQ(model.loginError(),
                  "Allow " + std::string(name) + " to open at login in the desktop’s startup applications.");
        EXPECT_FALSE(settings.boolValue(settingsKey::launchOnLogin));
        // Approved elsewhere: the state read on return shows it.
        login.current = LoginItemService::Status::enabled;
        model.refreshLoginState();
        EXPECT_TRUE(model.launchOnLogin());
        login.current = LoginItemService::Status::notRegistered;
    }
}

TEST_F(GeneralSettings, ChangesAreStoredAndSetOffTheirWorkOnlyWhenTheValueChanged) {
    auto model = make();
    // Defaults as registered.
    EXPECT_FALSE(model.showInDock());
    EXPECT_EQ(model.tempUnit(), 0);
    EXPECT_EQ(model.intervalText(), "2 s");
    EXPECT_TRUE(model.hotKeyEnabled(HotKeyID::showMainWindow));
    EXPECT_FALSE(model.debug());

    model.setShowInDock(false);  // already off
    model.setTempUnit(0);
    model.setIntervalFromSlider(2.7);
    model.setHotKeyEnabled(HotKeyID::toggleDropDownMenu, true);
    model.setDebug(false);
    EXPECT_EQ(calls, Calls{});

    model.setShowInDock(true);
    model.setTempUnit(1);
    model.setIntervalFromSlider(5.9);
    model.setHotKeyEnabled(HotKeyID::showMainWindow, false);
    model.setHotKeyEnabled(HotKeyID::showMainWindow, true);
    model.setDebug(true);
    EXPECT_EQ(calls, (Calls{"regular", "setupLogging", "sample", "scheduleTimer", "reloadHotKeys", "reloadHotKeys",
                            "debug on"}));
    EXPECT_EQ(settings.intValue(settingsKey::appMode), 0);
    EXPECT_EQ(settings.intValue(settingsKey::tempUnit), 1);
    EXPECT_EQ(settings.intValue(settingsKey::updateIntervalSecs), 5);
    EXPECT_TRUE(model.showInDock());
}

TEST_F(GeneralSettings, WithoutTheDelegateOnlyItsWorkIsLeftOut) {
    delegate = false;
    auto model = make();
    settings.set(PlistValue(std::int64_t{2}), settingsKey::appMode);
    EXPECT_FALSE(model.showInDock()) << "only exactly 0 shows in the dock";
    model.setShowInDock(true);
    EXPECT_EQ(settings.intValue(settingsKey::appMode), 0);
    model.setTempUnit(1);
    model.resetAll();
    model.reviewSetup();
    EXPECT_EQ(calls, (Calls{"sample", "showSetup", "openDashboard"}));

    delegate = true;
    model.resetAll();
    EXPECT_EQ(calls.back(), "reset");
}

TEST_F(GeneralSettings, AStoredIntervalOutsideTheRangeStaysUntilTheSliderMoves) {
    settings.set(PlistValue(std::int64_t{45}), settingsKey::updateIntervalSecs);
    auto model = make();
    EXPECT_EQ(model.shownInterval(), 30);
    EXPECT_EQ(model.intervalText(), "30 s");
    EXPECT_EQ(settings.intValue(settingsKey::updateIntervalSecs), 45);
    model.setIntervalFromSlider(30);
    EXPECT_EQ(settings.intValue(settingsKey::updateIntervalSecs), 30);
    EXPECT_EQ(calls, Calls{"scheduleTimer"});
}
