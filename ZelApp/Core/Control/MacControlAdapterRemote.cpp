// The remote side's application of a verified command: the helper's lease,
// the read-back, the renewal of the lease while the remote side holds the
// fans, and the return to the system when anything of it fails. A local
// change wins at every step: after each wait the generation and the settings
// captured before it are compared, and any difference makes the remote side
// give way.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/ScopedFlag.h"
#include "Platform/Runtime/Fault.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"

namespace zel {

namespace {

using Kind = ControlMutation::Kind;

int64_t wholeSeconds(rt::WallTime time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

bool MacControlAdapter::takesOwnership(const ControlMutation& m) {
    if (!needsHardware(m)) return false;
    if (requestedMode(m) == ControlMode::automatic) return false;
    switch (m.kind) {
        case Kind::setMode:
        case Kind::setFanRPM:
        case Kind::configureManual:
        case Kind::activateProfile: return true;
        default: return remoteOwnsControl_;
    }
}

bool MacControlAdapter::verify(const HelperControlStatus& status) {
    const auto& all = controller().fans();
    if (status.fans.size() != all.size()) return false;
    const bool manual = controller().fanControlType() == FanControlType::manual;
    for (const auto& fan : all) {
        const auto entry = std::find_if(status.fans.begin(), status.fans.end(),
                                        [&](const HelperControlStatus::Fan& f) { return f.id == fan->fanNumber; });
        if (entry == status.fans.end() || !entry->mode) return false;
        const double expected = manual || fan->enableT2Mode ? 1 : 0;
        if (*entry->mode != expected) return false;
        if (manual && (!entry->targetRPM ||
                       std::abs(*entry->targetRPM - static_cast<double>(fan->userSetMinRPM())) > readBackTolerance))
            return false;
    }
    return true;
}

rt::Task<std::optional<HelperControlStatus>> MacControlAdapter::requestStatus(std::optional<int64_t> lease,
                                                                              double timeout) {
    // Nothing of the adapter is touched after the wait: a renewal may find
    // it gone.
    AppHelper& h = helper();
    std::optional<HelperControlStatus> status;
    try {
        status = co_await h.controlStatus(lease, timeout);
    } catch (const std::exception&) {
        // A connection that went away answers nothing.
    }
    co_return status;
}

rt::Task<int64_t> MacControlAdapter::apply(ControlMutation mutation, int64_t expiresAt) {
    if (!remoteAuthorizationValid()) throw ControlFailure(failureCode::remoteAuthorizationEnded);
    validate(mutation);

    const uint64_t generation = localGeneration_;
    const ControlSettings snapshot = readSettings();
    const bool hardware = needsHardware(mutation);
    const bool owning = takesOwnership(mutation);
    auto& loop = model().mainLoop();

    if (owning) {
        if (!remoteOwnsControl_) helper().releaseRemoteLease();
        const auto status = co_await requestStatus(leaseSeconds, leaseRequestTimeout);
        if (!status || !status->leaseActive) {
            // A request that timed out may still reach the helper and be
            // granted: that lease must not be left behind without an owner,
            // or it would hand the fans back under a later local setting.
            if (!status && !remoteOwnsControl_) helper().releaseRemoteLease();
            throw ControlFailure(failureCode::remoteLeaseUnavailable);
        }
        if (localGeneration_ != generation || readSettings() != snapshot) {
            helper().releaseRemoteLease();
            throw ControlFailure(failureCode::supersededByLocalChange);
        }
        try {
            validate(mutation);
        } catch (...) {
            if (!remoteOwnsControl_) helper().releaseRemoteLease();
            throw;
        }
    }

    if (!remoteAuthorizationValid() || wholeSeconds(now()) >= expiresAt) {
        if (hardware && !remoteOwnsControl_) helper().releaseRemoteLease();
        throw ControlFailure(failureCode::expired);
    }

    const bool ownedBefore = remoteOwnsControl_;
    if (owning) {
        if (beginRemoteControlSession()) {
            remoteOwnsControl_ = true;
        } else {
            if (!remoteOwnsControl_) helper().releaseRemoteLease();
            throw ControlFailure(failureCode::remoteSessionPersistenceFailed);
        }
    }

    // The session flag goes to disk first, which takes time: the deadline
    // is looked at once more right before the fans are touched, so nothing
    // is applied in or after its expiry second.
    const int64_t appliedAt = wholeSeconds(now());
    if (!remoteAuthorizationValid() || appliedAt >= expiresAt) {
        // A hold taken for this command only is given back at once.
        if (owning && !ownedBefore) localControlChanged(true);
        else if (hardware && !remoteOwnsControl_) helper().releaseRemoteLease();
        throw ControlFailure(failureCode::expired);
    }
    if (hardware) unconfirmed_ = Unconfirmed{.before = drivenTargets()};
    ControlSettings applied;
    try {
        if (hardware) {
            const ScopedFlag hold(holdTargets_);
            applied = applyAndRecordLease(mutation);
        } else {
            applied = applyAndRecordLease(mutation);
        }
    } catch (...) {
        unconfirmed_.reset();
        throw;
    }
    store_.controlChanged();

    if (!hardware) co_return appliedAt;
    // Where a test build may be killed: named by the kind, so that a test
    // can pass the changes before the one it means.
    const auto crashPoint = [&](std::string_view step) {
        rt::crashPoint("remote-" + std::string(rawValue(mutation.kind)) + "-" + std::string(step));
    };
    crashPoint("driven");

    // Read back until the helper shows what the fan controller asks for.
    const auto deadline = now() + rt::fromSeconds(readBackWindow);
    const uint64_t readBackGeneration = localGeneration_;
    std::optional<HelperControlStatus> answer;
    while (now() < deadline && localGeneration_ == readBackGeneration) {
        auto status = co_await requestStatus(std::nullopt, readBackRequestTimeout);
        if (status && verify(*status)) {
            answer = std::move(status);
            break;
        }
        co_await rt::pause(loop, rt::fromSeconds(readBackPause));
    }

    if (localGeneration_ != generation || readSettings() != applied) {
        // A change that cut it has taken its speeds off the fans already;
        // one made past the adapter (another program's) does so now.
        localControlChanged(true);
        throw ControlFailure(failureCode::supersededByLocalChange);
    }
    if (answer && verify(*answer)) {
        crashPoint("read-back");
        storeConfirmed();
        crashPoint("stored");
        // A change back to automatic ends the remote side's hold; any other
        // keeps the lease renewed.
        if (requestedMode(mutation) == ControlMode::automatic) localControlChanged(true);
        else if (remoteOwnsControl_) startLeaseMaintenance();
        co_return appliedAt;
    }
    // Reported as failed, so nothing of it stays (the speeds asked for
    // included); the fans go back to the system, which drops what it holds.
    co_await restoreAutomaticAfterFailure();
    throw ControlFailure(failureCode::hardwareReadbackFailedAutomaticRestored);
}

std::map<FanNumber, FanRPM> MacControlAdapter::drivenTargets() {
    std::map<FanNumber, FanRPM> targets;
    for (const auto& fan : controller().fans()) targets.emplace(FanNumber(fan->fanNumber), FanRPM(fan->userSetMinRPM()));
    return targets;
}

bool MacControlAdapter::holding() const { return holdTargets_ && unconfirmed_.has_value(); }

std::vector<int64_t> MacControlAdapter::manualTargets() {
    if (holding() && unconfirmed_->targets) return *unconfirmed_->targets;
    return settings().userSetMinRPMs();
}

void MacControlAdapter::setManualTargets(const std::vector<int64_t>& targets) {
    if (holding()) unconfirmed_->targets = targets;
    else settings().setUserSetMinRPMs(targets);
}

void MacControlAdapter::setLinkFanSpeeds(bool linked) {
    if (holding()) unconfirmed_->linked = linked;
    else settings().setLinkFanSpeeds(linked);
}

void MacControlAdapter::applyMode(ControlMode mode) {
    if (!holding()) return store_.applyControlMode(mode);
    const auto targets = manualTargets();
    store_.applyControlMode(mode, &targets);
}

void MacControlAdapter::storeConfirmed() {
    const auto held = std::exchange(unconfirmed_, std::nullopt);
    if (!held) return;
    auto& s = settings();
    auto& c = controller();
    if (held->linked && *held->linked != s.linkFanSpeeds()) {
        s.setLinkFanSpeeds(*held->linked);
        // The controller follows, so that the stored flag is not taken for
        // another program's change of it.
        auto preferences = c.preferences();
        preferences.linkFanSpeeds = *held->linked;
        c.setPreferences(preferences);
    }
    auto targets = held->targets.value_or(s.userSetMinRPMs());
    // In Manual what was confirmed is the fans' own targets, stored as a
    // pick of Manual stores them.
    if (c.isManualFanControlEnabled() && !c.isMaxBoostModeEnabled())
        targets = FanModel::mergedTargets(c.fans(), targets);
    if (targets != s.userSetMinRPMs()) s.setUserSetMinRPMs(targets);
    if (remoteOwnsControl_) leasedSettings_ = readSettings().hardwareControlSignature();
}

void MacControlAdapter::dropUnconfirmed() {
    const auto held = std::exchange(unconfirmed_, std::nullopt);
    if (!held) return;
    auto& c = controller();
    std::map<FanNumber, FanRPM> back;
    for (const auto& fan : c.fans()) {
        const auto before = held->before.find(FanNumber(fan->fanNumber));
        if (before != held->before.end() && before->second.value != fan->userSetMinRPM()) back.insert(*before);
    }
    if (back.empty()) return;
    // Driven by hand: sent now, not left for the next sample's repair. Max
    // sets every fan to its maximum whatever the targets.
    if (c.isManualFanControlEnabled()) {
        c.apply({.type = c.fanControlType(), .preferences = c.preferences(), .targets = back, .handBack = false});
        return;
    }
    for (const auto& fan : c.fans())
        if (const auto target = back.find(FanNumber(fan->fanNumber)); target != back.end())
            fan->delegateSetMinRPM(target->second.value);
}

rt::Task<void> MacControlAdapter::restoreAutomaticAfterFailure(rt::CancellationToken token) {
    // The renewal may be what runs this: it is not cancelled here.
    store_.returnFansToSystem(false);
    helper().recoverAutomatic();

    auto& loop = model().mainLoop();
    const uint64_t restoreGeneration = localGeneration_;
    const auto deadline = now() + rt::fromSeconds(readBackWindow);
    bool verified = false;
    while (!token.isCancelled() && now() < deadline && localGeneration_ == restoreGeneration) {
        const auto status = co_await requestStatus(std::nullopt, readBackRequestTimeout);
        if (token.isCancelled()) break;
        const size_t expected = fans().size();
        if (status && status->fans.size() == expected && expected > 0 &&
            std::all_of(status->fans.begin(), status->fans.end(),
                        [](const HelperControlStatus::Fan& f) { return f.mode && *f.mode == 0; })) {
            verified = true;
            break;
        }
        try {
            co_await rt::pause(loop, rt::fromSeconds(readBackPause), token);
        } catch (const rt::Cancelled&) {
        }
    }
    // Cancelled only when the adapter itself is going: nothing of it may be
    // touched any more.
    if (token.isCancelled()) throw rt::Cancelled();
    if (localGeneration_ != restoreGeneration) throw ControlFailure(failureCode::supersededByLocalChange);
    if (!verified) throw ControlFailure(failureCode::automaticRecoveryUnverified);
}

void MacControlAdapter::startLeaseMaintenance() {
    if (leaseTask_) return;
    rt::CancellationSource task;
    leaseTask_ = task;
    rt::spawn(model().mainLoop(), maintainLease(alive_, this, task, lifetime_.token()));
}

rt::Task<void> MacControlAdapter::maintainLease(std::weak_ptr<bool> alive, MacControlAdapter* self,
                                                rt::CancellationSource task, rt::CancellationToken lifetime) {
    const auto token = task.token();
    // The adapter going cancels this task too, so no pause outlives it.
    const auto link = lifetime.onCancel([task]() mutable { task.cancel(); });
    auto& loop = self->model().mainLoop();
    const auto gone = [&] { return token.isCancelled() || alive.expired(); };

    const auto restore = [](std::weak_ptr<bool> alive, MacControlAdapter* self,
                            rt::CancellationToken token) -> rt::Task<void> {
        std::optional<std::string> failure;
        try {
            co_await self->restoreAutomaticAfterFailure(token);
        } catch (const ControlFailure& f) {
            if (f.code() != failureCode::supersededByLocalChange) failure = f.code();
        } catch (const rt::Cancelled&) {
            co_return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure || alive.expired()) co_return;
        auto& model = self->model();
        model.helperState = HelperInstaller::State::failed(std::string(recoveryUnverifiedText));
        self->store_.controlChanged();
    };

    for (;;) {
        if (token.isCancelled()) co_return;
        try {
            co_await rt::pause(loop, rt::fromSeconds(leaseRenewalPause), token);
        } catch (const rt::Cancelled&) {
            // Ends at the test below.
        }
        if (gone()) co_return;
        if (!self->remoteOwnsControl_) co_return;
        // The setup the fans see was changed by a path that does not go
        // through the adapter: the remote side lets go, the change stays.
        // Read first: the read itself may end the hold (see readSettings).
        const auto seen = self->readSettings().hardwareControlSignature();
        if (!self->remoteOwnsControl_) co_return;
        if (!self->leasedSettings_ || *self->leasedSettings_ != seen) {
            self->localControlChanged(true);
            co_return;
        }
        if (!(self->remoteAuthorizationValid() && self->temperatureSafe())) {
            co_await restore(alive, self, token);
            co_return;
        }
        const uint64_t renewGeneration = self->localGeneration_;
        const auto status = co_await self->requestStatus(leaseSeconds, leaseRequestTimeout);
        if (gone()) co_return;
        if (self->localGeneration_ != renewGeneration || !self->remoteOwnsControl_) co_return;
        if (!status || !status->leaseActive) {
            co_await restore(alive, self, token);
            co_return;
        }
    }
}

}  // namespace zel
