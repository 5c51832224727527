// The local user's road to the fans: picking a mode, the override flags and
// the coalesced writes of the speed sliders. Every change here ends any
// remote ownership of the fans first, so a user's action always wins.
#include <algorithm>
#include <sstream>

#include "ZelApp/Core/Store/Store.h"

namespace zel {

namespace {

FanControlType controlType(ControlMode mode) {
    switch (mode) {
        case ControlMode::automatic: return FanControlType::system;
        case ControlMode::rules: return FanControlType::autoBoost;
        case ControlMode::maximum:
        case ControlMode::manual:
        case ControlMode::unsupported: return FanControlType::manual;
    }
    return FanControlType::manual;
}

}  // namespace

std::string Store::groupedNumber(int64_t value, const std::locale& locale) {
    std::ostringstream text;
    text.imbue(locale);
    text << value;
    return text.str();
}

namespace {

// Thousands grouped with a comma: how the views write a whole number when
// the environment names no locale for numbers.
struct CommaGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// The numeric part of a locale's name: a locale mixed from several keeps
// each category's name in its own "LC_NUMERIC=..." field.
std::string numericName(const std::string& name) {
    const auto field = name.find("LC_NUMERIC=");
    if (field == std::string::npos) return name;
    const auto start = field + std::string_view("LC_NUMERIC=").size();
    return name.substr(start, name.find(';', start) - start);
}

}  // namespace

std::locale Store::userLocale() {
    std::locale user = std::locale::classic();
    try {
        user = std::locale("");
    } catch (const std::runtime_error&) {
        // An environment naming a locale the system does not have.
    }
    // The C and POSIX locales group nothing: without a locale of their own
    // numbers read as in every other view of the application ("1,700").
    const std::string numeric = numericName(user.name());
    if (numeric == "C" || numeric == "POSIX" || numeric.starts_with("C."))
        return std::locale(user, new CommaGrouping);
    return user;
}

ControlSettings Store::currentControlSettings() {
    if (auto* adapter = control()) return adapter->currentSettings();
    if (seams_.readSettings) return seams_.readSettings();
    // Without an adapter, what the mode switch needs of the settings.
    ControlSettings settings;
    const auto& s = model_->settings();
    switch (model_->controller().fanControlType()) {
        case FanControlType::system: settings.mode = ControlMode::automatic; break;
        case FanControlType::autoBoost: settings.mode = ControlMode::rules; break;
        case FanControlType::manual:
            settings.mode = s.useManualInsteadOfMax() ? ControlMode::manual : ControlMode::maximum;
            break;
    }
    settings.manualRPMs = s.userSetMinRPMs();
    return settings;
}

std::optional<int64_t> Store::storedManualTarget(const FanModel& fan, const std::vector<int64_t>& stored) {
    const int64_t n = fan.fanNumber;
    if (n < 0 || static_cast<size_t>(n) >= stored.size()) return std::nullopt;
    return fan.validatedRPM(stored[static_cast<size_t>(n)]);
}

std::vector<Store::ManualTarget> Store::manualTargets(const ControlSettings& settings) {
    std::vector<ManualTarget> targets;
    for (const auto& fan : model_->controller().fans())
        targets.push_back({fan->name, storedManualTarget(*fan, settings.manualRPMs).value_or(fan->userSetMinRPM())});
    return targets;
}

std::string Store::manualConfirmationText(const std::vector<ManualTarget>& targets, const std::locale& locale) {
    std::string text = "Your current mode stays active until you confirm.\n\n";
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) text += "\n";
        text += targets[i].fanName + ": " + groupedNumber(targets[i].rpm, locale) + " rpm";
    }
    return text;
}

void Store::selectControlMode(ControlMode mode) {
    modeAfterSetup_.reset();
    if (mode != ControlMode::automatic) {
        // An account the service manager would refuse the helper is told
        // why below, not led into a setup that ends in the same refusal.
        if (!model_->helperState.isRunning() && !model_->helperState.registeredOnlyByOthers()) {
            // The setup is what stands between the user and the mode: it is
            // remembered, not lost, while the helper is set up.
            modeAfterSetup_ = mode;
            setShowSetup(true);
            return;
        }
        if (!model_->helperState.mayChangeFans()) {
            // The helper would refuse every write: the mode is not taken,
            // and the user is told why.
            const bool waits = model_->helperState.waitsForMachine();
            if (alerts_)
                alerts_->runAlert(std::string(waits ? HelperInstaller::machineNotAnsweringTitle
                                                    : HelperInstaller::notAtTheMachineTitle),
                                  std::string(waits ? HelperInstaller::machineNotAnsweringText
                                                    : HelperInstaller::notAtTheMachineText),
                                  {"OK"});
            return;
        }
        if (mode == ControlMode::manual && currentControlSettings().mode != ControlMode::manual) {
            const ControlSettings before = currentControlSettings();
            const int answer =
                alerts_ ? alerts_->runAlert("Enable Manual fan control?",
                                            manualConfirmationText(manualTargets(before), userLocale()),
                                            {"Enable Manual", "Cancel"})
                        : -1;
            if (answer != 0) return;
            // A remote command or another window may have moved the settings
            // while the question was open: the user confirmed other targets.
            if (currentControlSettings() != before) {
                alerts_->runAlert("Fan settings changed", "Review the latest targets before enabling Manual.", {"OK"});
                return;
            }
        }
    }
    switchMode(mode, model_->storedModePreferences(), GiveWay::cancellingMaintenance);
}

void Store::applyControlMode(ControlMode mode, const std::vector<int64_t>* heldTargets) {
    switchMode(mode, model_->storedModePreferences(), GiveWay::no, heldTargets);
}

void Store::returnFansToSystem(bool cancelMaintenance) {
    switchMode(ControlMode::automatic, model_->storedModePreferences(),
               cancelMaintenance ? GiveWay::cancellingMaintenance : GiveWay::keepingMaintenance);
}

void Store::switchMode(ControlMode mode, FanController::Preferences preferences, GiveWay giveWay,
                       const std::vector<int64_t>* heldTargets) {
    cancelManualDrag();
    auto& settings = model_->settings();
    auto& controller = model_->controller();
    const FanControlType type = controlType(mode);
    // Refused for every type but system while the helper does not let this
    // user drive the fans; the rest still goes, so the flags and the
    // targets are kept.
    const bool allowed = model_->mayDriveFansAs(type);
    // Saved first, as picked; the controller takes the same values in hand.
    if (mode == ControlMode::maximum || mode == ControlMode::manual) {
        preferences.useManualInsteadOfMax = mode == ControlMode::manual;
        settings.set(PlistValue(preferences.useManualInsteadOfMax), settingsKey::useManualInsteadOfMax);
    }
    if (allowed) settings.setFanControlType(type);
    drive(giveWay, [&](FanController& fans) {
        FanController::Control next{
            .type = allowed ? type : fans.fanControlType(),
            .preferences = preferences,
            .targets = {},
            .handBack = mode == ControlMode::automatic,
        };
        // Read once the remote side has given way: a command of its that
        // is cut by this pick has taken its targets off the fans.
        if (mode == ControlMode::manual) {
            const auto stored = heldTargets ? *heldTargets : settings.userSetMinRPMs();
            for (const auto& fan : fans.fans())
                if (const auto target = storedManualTarget(*fan, stored))
                    next.targets.insert_or_assign(FanNumber(fan->fanNumber), FanRPM(*target));
        }
        fans.apply(next);
    });
    if (mode == ControlMode::manual && !heldTargets)
        settings.setUserSetMinRPMs(FanModel::mergedTargets(controller.fans(), settings.userSetMinRPMs()));
    if (allowed) model_->controlApplied();
    observeControlSettings();
    if (allowed) bumpRevision();
}

void Store::drive(GiveWay giveWay, const std::function<void(FanController&)>& step) {
    auto& controller = model_->controller();
    const FanController::Change change(controller);
    if (giveWay != GiveWay::no) localControlChanged(giveWay == GiveWay::cancellingMaintenance);
    step(controller);
}

void Store::drive(const FanController::Control& next, GiveWay giveWay) {
    drive(giveWay, [&](FanController& controller) { controller.apply(next); });
}

void Store::prepareForSleep() {
    // As a restart finds a session left behind: the remote side's hold
    // does not outlive the sleep, and System is what it leaves saved.
    if (remoteOwnsControl()) returnFansToSystem(true);
    drive(GiveWay::no, [](FanController& controller) { controller.prepareForSleep(); });
}

void Store::resumeAfterSleep() {
    drive(GiveWay::no, [](FanController& controller) { controller.resumeAfterSleep(); });
    model_->controlApplied();
}

void Store::handFansBackForQuit() {
    // The remote side has ended before this (shutDownRemote).
    drive(GiveWay::no, [](FanController& controller) { controller.resetToSystem(); });
}

void Store::applyOverrideSettings() {
    auto& controller = model_->controller();
    const auto stored = model_->storedPreferences();
    if (controller.preferences() == stored) return;
    if (controller.fanControlType() == FanControlType::manual &&
        controller.preferences().useManualInsteadOfMax != stored.useManualInsteadOfMax) {
        // In the manual control type this flag is the choice between Max and
        // Manual: its change is that mode picked in the switcher, with the
        // stored targets of Manual, whoever wrote it.
        switchMode(stored.useManualInsteadOfMax ? ControlMode::manual : ControlMode::maximum, stored,
                   GiveWay::cancellingMaintenance);
        return;
    }
    drive({.type = controller.fanControlType(), .preferences = stored, .targets = {}, .handBack = false},
          GiveWay::cancellingMaintenance);
    bumpRevision();
}

void Store::followStoredOverrides() {
    auto& controller = model_->controller();
    const auto stored = model_->storedPreferences();
    if (controller.preferences() == stored) return;
    if (controller.fanControlType() == FanControlType::system) {
        // Nothing of them reaches fans the system drives; the copy is kept
        // in line so the next mode starts from what the switches show.
        controller.setPreferences(stored);
        return;
    }
    applyOverrideSettings();
}

// --- The slider writer ---

FanModel* Store::fan(FanNumber number) {
    for (const auto& fan : model_->controller().fans())
        if (fan->fanNumber == number.value) return fan.get();
    return nullptr;
}

void Store::setManualRPM(FanNumber number, FanRPM rpm) {
    if (!fan(number)) return;
    const auto pending = std::find_if(pendingManualRPMs_.begin(), pendingManualRPMs_.end(),
                                      [&](const auto& entry) { return entry.first == number; });
    if (pending != pendingManualRPMs_.end()) pending->second = rpm;
    else pendingManualRPMs_.emplace_back(number, rpm);
    if (manualWriteTask_) return;

    // The first change of a burst: the remote side gives way once, not on
    // every step of the slider.
    localControlChanged(true);
    const uint64_t task = ++lastManualWriteTask_;
    manualWriteTask_ = task;
    std::weak_ptr<bool> weak = alive_;
    model_->mainLoop().post([weak, this, task] {
        if (weak.lock()) manualWriterWake(task);
    });
}

void Store::manualWriterWake(uint64_t task) {
    // A cancelled writer that wakes later ends without a trace, so a burst
    // started in between is left alone.
    if (manualWriteTask_ != task) return;
    if (pendingManualRPMs_.empty()) {
        manualWriteTask_.reset();
        return;
    }
    const auto values = std::exchange(pendingManualRPMs_, {});
    for (const auto& [number, rpm] : values) commitManualRPM(number, rpm);
    if (manualWriteTask_ != task) return;  // a commit's observer cancelled the drag
    std::weak_ptr<bool> weak = alive_;
    manualWritePause_ = model_->mainLoop().postAfter(rt::fromSeconds(manualWriteInterval), [weak, this, task] {
        if (weak.lock()) manualWriterWake(task);
    });
}

void Store::commitManualRPM(FanNumber number, FanRPM rpm) {
    auto& controller = model_->controller();
    // The fans may have been adopted anew since the value was taken.
    FanModel* target = fan(number);
    if (!target) return;
    controller.setMinimumRPM(rpm.value, *target);
    auto& settings = model_->settings();
    settings.setUserSetMinRPMs(FanModel::mergedTargets(controller.fans(), settings.userSetMinRPMs()));
    observeControlSettings();
    bumpRevision();
}

void Store::cancelManualDrag() {
    manualWritePause_.cancel();
    manualWriteTask_.reset();
    pendingManualRPMs_.clear();
}

}  // namespace zel
