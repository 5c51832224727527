/*
 * Runs remote commands through a command processor on a virtual loop and checks the outcome each
 * one gets. It uses a real journal at revision 1, a fake settings control and commands signed with
 * a test key. The journal's writes go through a gate on the writer's thread, and the fake's
 * `apply` can be held, so a test can spawn `receive`, stop it mid-reservation or mid-apply, change
 * settings or the clock, then let it go. A second journal and processor on the same file stand in
 * for a restart. The processor's enabled flag and clock read fixture fields, so tests can change
 * them mid-run.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Runtime/SyncWait.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/tests/Samples.h"
#include "TestSigner.h"

using namespace zel;
using zel::testing::TempFolder;
using zel::testing::kIssuer;
using zel::testing::TestSigner;

namespace {

// Manual mode with both fans at `rpm`. Different values are different settings and so raise the
// journal's revision.
ControlSettings settings(int64_t rpm) {
    ControlSettings s;
    s.mode = ControlMode::manual;
    s.manualRPMs = {rpm, rpm};
    return s;
}

// Holds journal writes on the writer's thread until the test lets them go,
// so the test can act while a reservation is being written.
class WriteGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        cv_.notify_all();
    }
    // On the writer's thread.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !holding_; });
        --waiting_;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    int waiting_ = 0;
};

// The configuration as the processor sees it; every call is counted and
// `apply` can be held open until the test finishes it.
class FakeControl : public SettingsControl {
public:
    explicit FakeControl(rt::Executor& loop) : loop_(loop) {}

    ControlSettings readSettings() override { return current; }

    void validate(const ControlMutation&) override {
        ++validations;
        if (onValidate) onValidate();
        if (validationError) std::rethrow_exception(validationError);
    }

    rt::Task<int64_t> apply(ControlMutation mutation, int64_t expiresAt) override {
        applied.push_back({mutation, expiresAt});
        if (holdApply) {
            co_return co_await rt::awaitCallback<int64_t>(loop_, [this](auto done) { finishApply = done; });
        }
        if (applyError) std::rethrow_exception(applyError);
        current = settingsAfterApply;
        co_return executedAt;
    }

    ControlSettings current = settings(1500);
    ControlSettings settingsAfterApply = settings(2500);
    std::exception_ptr validationError;
    std::exception_ptr applyError;
    std::function<void()> onValidate;
    int64_t executedAt = 1003;
    bool holdApply = false;
    std::function<void(int64_t)> finishApply;

    int validations = 0;
    std::vector<std::pair<ControlMutation, int64_t>> applied;

private:
    rt::Executor& loop_;
};

class CommandProcessorTest : public ::testing::Test {
public:
    // Observing the fake's settings gives revision 1, matching the default expectedRevision of
    // `signedCommand`. The flush puts it on disk before any processor exists.
    CommandProcessorTest() {
        journal = openJournal();
        journal->observe(control->current);  // revision 1
        rt::syncWait(loop, journal->flush());
        processor = makeProcessor(control, journal);
    }

    // Every journal uses the same file, so one opened later sees what an earlier one wrote, as
    // after a restart. Each write waits at the gate first.
    std::shared_ptr<CommandJournal> openJournal() {
        return std::make_shared<CommandJournal>(dir / "commands.json", loop,
                                                [this](const std::filesystem::path& path, std::string_view bytes) {
                                                    gate.pass();
                                                    zel::testing::writeFile(path, bytes);
                                                });
    }

    // Trusts the test key as "key-1" for kIssuer, user uuid(2) and device uuid(3), which are the
    // values `signedCommand` signs. Each delivery the processor announces is recorded in
    // `delivered`.
    std::unique_ptr<CommandProcessor> makeProcessor(std::shared_ptr<SettingsControl> c,
                                                    std::shared_ptr<CommandJournal> j) {
        CommandAuthorization authorization{.issuer = kIssuer, .userID = samples::uuid(2), .deviceID = samples::uuid(3)};
        authorization.trustedKeys.emplace("key-1", signer.publicKey());
        auto p = std::make_unique<CommandProcessor>(
            std::move(c), std::move(j), std::move(authorization), [this] { return enabled; }, [this] { return now; });
        p->onDelivered = [this](const Uuid& id) { delivered.push_back(id); };
        return p;
    }

    // By default the command expects revision 1, lives from 1000 to 1020 and sets the mode to
    // maximum. The JSON grant is signed as it is dumped.
    SignedCommand signedCommand(int id, uint64_t expectedRevision = 1, int64_t expiresAt = 1020,
                                ControlMutation mutation = {.kind = ControlMutation::Kind::setMode,
                                                            .mode = ControlMode::maximum}) {
        const RemoteCommand command{.id = samples::uuid(id),
                                    .userID = samples::uuid(2),
                                    .deviceID = samples::uuid(3),
                                    .origin = CommandOrigin::iphone,
                                    .createdAt = 1000,
                                    .expiresAt = expiresAt,
                                    .expectedRevision = expectedRevision,
                                    .mutation = std::move(mutation)};
        return signer.sign(json::dump(toJson(CommandGrant{.issuer = kIssuer, .command = command})));
    }

    CommandResult receive(const SignedCommand& command) { return rt::syncWait(loop, processor->receive(command)); }

    // A receive() left running on the loop, for interleavings.
    struct Running {
        std::optional<CommandResult> result;
        std::exception_ptr error;
        bool done = false;
    };
    std::shared_ptr<Running> start(const SignedCommand& command) {
        auto running = std::make_shared<Running>();
        // The command and the shared state are passed by value into the coroutine, so they stay
        // alive after `start` returns.
        auto body = [](CommandProcessor& p, SignedCommand c, std::shared_ptr<Running> r) -> rt::Task<void> {
            r->result = co_await p.receive(std::move(c));
        };
        rt::spawn(loop, body(*processor, command, running), [running](std::exception_ptr e) {
            running->error = e;
            running->done = true;
        });
        return running;
    }
    bool runUntil(const std::function<bool()>& condition) {
        return loop.runUntil(condition, std::chrono::seconds(20));
    }

    // Returns the code of a thrown ControlFailure, or an empty string if `receive` returns. Other
    // exceptions reach the test.
    std::string thrownCode(const SignedCommand& command) {
        try {
            receive(command);
        } catch (const ControlFailure& f) {
            return f.code();
        }
        return "";
    }

    rt::VirtualLoop loop;
    TempFolder dir;
    TestSigner signer;
    WriteGate gate;
    std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>(loop);
    std::shared_ptr<CommandJournal> journal;
    std::unique_ptr<CommandProcessor> processor;
    bool enabled = true;
    int64_t now = 1000;
    std::vector<Uuid> delivered;
};

TEST_F(CommandProcessorTest, AnAppliedCommandIsRecordedWithTheSettingsAfterTheChange) {
    const auto result = receive(signedCommand(1));
    EXPECT_EQ(result.state, CommandState::applied);
    EXPECT_EQ(result.code, "verified");
    EXPECT_EQ(result.executedAt, 1003);
    // Revision 2, because the journal records the settings the control reads after the change
    // (2500), which differ from those of revision 1. completedAt is the processor's clock (1000),
    // while executedAt comes from `apply`.
    EXPECT_EQ(result.snapshot, (ControlSnapshot{2, settings(2500)}));
    EXPECT_EQ(result.completedAt, 1000);
    ASSERT_EQ(control->applied.size(), 1u);
    EXPECT_EQ(control->applied[0].second, 1020);
    EXPECT_EQ(delivered, std::vector<Uuid>{samples::uuid(1)});
    EXPECT_EQ(journal->lookup(samples::uuid(1))->result, result);

    // Delivered again: the stored answer, nothing run or announced again.
    control->current = settings(1700);
    EXPECT_EQ(receive(signedCommand(1)), result);
    EXPECT_EQ(control->validations, 1);
    EXPECT_EQ(control->applied.size(), 1u);
    EXPECT_EQ(delivered.size(), 1u);
}

// Refusals before delivery announce nothing and never reach `apply`; failures inside `apply` come
// after the announcement. Each case gets a fresh control and processor but shares the journal, so
// it needs a fresh id. Errors that are not ControlFailure map to "invalid_payload" in validation
// and "application_failed" in apply.
TEST_F(CommandProcessorTest, RefusalsAndFailuresAfterTheReservationAreRecorded) {
    struct Case {
        const char* what;
        std::function<void(CommandProcessorTest&)> arrange;
        uint64_t expectedRevision;
        CommandState state;
        std::string code;
        bool delivered;
    };
    const auto controlFailure = [](const char* code) { return std::make_exception_ptr(ControlFailure(code)); };
    const std::vector<Case> cases = {
        {"made for an older revision", [](auto&) {}, 0, CommandState::rejected, "revision_conflict", false},
        {"refused by the adapter",
         [&](auto& t) { t.control->validationError = controlFailure("unsupported_fan_or_rpm"); }, 1,
         CommandState::rejected, "unsupported_fan_or_rpm", false},
        {"refused with another error",
         [](auto& t) { t.control->validationError = std::make_exception_ptr(std::runtime_error("odd")); }, 1,
         CommandState::rejected, "invalid_payload", false},
        {"remote access switched off before delivery",
         [](auto& t) { t.control->onValidate = [&t] { t.enabled = false; }; }, 1, CommandState::expired,
         "authorization_ended", false},
        {"lifetime over before delivery", [](auto& t) { t.control->onValidate = [&t] { t.now = 1020; }; }, 1,
         CommandState::expired, "authorization_ended", false},
        {"apply finds the deadline passed", [&](auto& t) { t.control->applyError = controlFailure("expired"); }, 1,
         CommandState::expired, "expired", true},
        {"apply fails", [&](auto& t) { t.control->applyError = controlFailure("readback_failed"); }, 1,
         CommandState::failed, "readback_failed", true},
        {"apply fails with another error",
         [](auto& t) { t.control->applyError = std::make_exception_ptr(std::runtime_error("odd")); }, 1,
         CommandState::failed, "application_failed", true},
    };
    // `++id` gives the first case id 11.
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control = std::make_shared<FakeControl>(loop);
        processor = makeProcessor(control, journal);
        enabled = true;
        now = 1000;
        delivered.clear();
        c.arrange(*this);
        const auto result = receive(signedCommand(++id, c.expectedRevision));
        EXPECT_EQ(result.state, c.state);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.executedAt);
        EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(control->applied.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(journal->lookup(samples::uuid(id))->result, result);
    }
}

// The enabled check comes before the signature check: a broken signature reports "remote_disabled"
// while access is off. A 40-second lifetime is refused as "invalid_lifetime". These refusals throw
// and leave no journal entry.
TEST_F(CommandProcessorTest, CommandsThatCannotBeProcessedThrowAndLeaveNoTrace) {
    enabled = false;
    auto broken = signedCommand(1);
    broken.signature[0] ^= 1;
    EXPECT_EQ(thrownCode(broken), "remote_disabled");
    enabled = true;
    EXPECT_EQ(thrownCode(broken), "invalid_signature");
    EXPECT_EQ(thrownCode(signedCommand(1, 1, 1040)), "invalid_lifetime");
    EXPECT_FALSE(journal->lookup(samples::uuid(1)));

    const auto first = receive(signedCommand(1));
    // A 21-second lifetime passes the earlier checks. Sent under an id that already has an
    // outcome, the different payload is refused, and the stored outcome stays.
    EXPECT_EQ(thrownCode(signedCommand(1, 1, 1021)), "command_id_reused") << "same id, other payload";
    EXPECT_EQ(journal->lookup(samples::uuid(1))->result, first);
    EXPECT_EQ(control->applied.size(), 1u);
}

TEST_F(CommandProcessorTest, TheSameCommandDeliveredWhileItIsAppliedIsInProgress) {
    control->holdApply = true;
    const auto command = signedCommand(1);
    auto first = start(command);
    ASSERT_TRUE(runUntil([&] { return bool(control->finishApply); }));

    // A redelivery during `apply` answers "delivered" with the snapshot from before the change
    // (revision 1). A different command at that moment is rejected, and that rejection is
    // recorded.
    const auto again = receive(command);
    EXPECT_EQ(again.state, CommandState::delivered);
    EXPECT_EQ(again.code, "command_in_progress");
    EXPECT_EQ(again.snapshot.revision, 1u);

    // Another command meanwhile is refused for good.
    const auto other = receive(signedCommand(2));
    EXPECT_EQ(other.state, CommandState::rejected);
    EXPECT_EQ(other.code, "command_in_progress");
    EXPECT_EQ(journal->lookup(samples::uuid(2))->result, other);

    // The value given to `finishApply`, 1004, becomes executedAt; the fake's `executedAt` field is
    // not used on this path.
    control->finishApply(1004);
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    ASSERT_TRUE(first->result) << "no result";
    EXPECT_EQ(first->result->code, "verified");
    EXPECT_EQ(first->result->executedAt, 1004);
    EXPECT_EQ(control->applied.size(), 1u);
    EXPECT_EQ(journal->lookup(samples::uuid(1))->result, first->result);
}

TEST_F(CommandProcessorTest, ALocalChangeWhileTheReservationIsWrittenWinsAfterDelivery) {
    gate.hold();
    auto running = start(signedCommand(1));
    loop.runUntilIdle();
    // Blocks until the reservation's write is waiting at the gate, so the steps below happen while
    // it is being written.
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_EQ(receive(signedCommand(1)).code, "command_in_progress") << "a repeat during the reservation";

    control->current = settings(1800);  // the user moves a slider
    // A local change raises the journal to revision 2 while the command still expects 1. After
    // release it is announced as delivered, then rejected for the conflict, and `apply` never
    // runs.
    EXPECT_EQ(journal->observe(control->current).revision, 2u);
    gate.release();
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result);
    EXPECT_EQ(running->result->state, CommandState::rejected);
    EXPECT_EQ(running->result->code, "revision_conflict");
    EXPECT_EQ(delivered.size(), 1u) << "the conflict shows only after delivery was announced";
    EXPECT_TRUE(control->applied.empty());
}

// A change made while the reservation is written (the user's, or the quit
// handing the fans back) that leaves the command no longer valid: refused as
// overtaken by that change, not for a fault of its own; one that is not valid
// for settings that did not move keeps its own reason.
TEST_F(CommandProcessorTest, ACommandInvalidatedWhileItIsReservedIsRefusedAsOvertaken) {
    // Each pass uses its own id and expects the revision the journal holds right now. The first
    // pass's validation error is cleared so the next reservation starts without it. Only the error
    // set while the gate holds applies to that command.
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "the settings moved" : "the settings stayed");
        const int id = moved ? 1 : 2;
        control->validationError = nullptr;
        gate.hold();
        auto running = start(signedCommand(id, journal->observe(control->current).revision));
        loop.runUntilIdle();
        ASSERT_TRUE(gate.waitUntilHeld());
        if (moved) control->current = settings(1800);  // the fans handed back
        control->validationError = std::make_exception_ptr(ControlFailure("unsupported_fan_or_rpm"));
        gate.release();
        ASSERT_TRUE(runUntil([&] { return running->done; }));
        ASSERT_TRUE(running->result);
        EXPECT_EQ(running->result->state, CommandState::rejected);
        EXPECT_EQ(running->result->code, moved ? "revision_conflict" : "unsupported_fan_or_rpm");
        EXPECT_TRUE(control->applied.empty());
    }
}

// Expiring at 1001, with the clock moved to 1001 while the write is held, the command is recorded
// as expired before validation runs.
TEST_F(CommandProcessorTest, ACommandThatExpiresWhileItIsReservedIsRecordedAsExpired) {
    gate.hold();
    auto running = start(signedCommand(1, 1, 1001));
    loop.runUntilIdle();
    ASSERT_TRUE(gate.waitUntilHeld());
    now = 1001;
    gate.release();
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    ASSERT_TRUE(running->result);
    EXPECT_EQ(running->result->state, CommandState::expired);
    EXPECT_EQ(running->result->code, "expired");
    EXPECT_EQ(control->validations, 0);
}

// The held `apply` leaves a reservation on disk with no outcome. A second journal on that file
// concludes it as unknown when it opens.
TEST_F(CommandProcessorTest, ACommandReservedBeforeARestartIsNeverAppliedAgain) {
    control->holdApply = true;
    const auto command = signedCommand(1);
    auto first = start(command);
    ASSERT_TRUE(runUntil([&] { return bool(control->finishApply); }));
    // The application stops here: the reservation is on disk, the result is not.

    auto restartedControl = std::make_shared<FakeControl>(loop);
    auto restartedJournal = openJournal();
    auto restarted = makeProcessor(restartedControl, restartedJournal);
    // Concluded as the journal opened, and owed: every delivery gets that.
    const auto concluded = restartedJournal->lookup(samples::uuid(1))->result;
    ASSERT_TRUE(concluded);
    EXPECT_EQ(restartedJournal->owedResults(), std::vector{*concluded});
    // Both deliveries to the restarted processor return the concluded outcome, and the new control
    // is never asked to validate or apply.
    for (int delivery = 0; delivery < 2; ++delivery) {
        const auto result = rt::syncWait(loop, restarted->receive(command));
        EXPECT_EQ(result.state, CommandState::failed);
        EXPECT_EQ(result.code, "execution_indeterminate");
        EXPECT_EQ(result, *concluded);
    }
    EXPECT_TRUE(restartedControl->applied.empty());
    EXPECT_EQ(restartedControl->validations, 0);

    // Releases the first processor's held `apply` so its coroutine ends before the fixture is torn
    // down.
    control->finishApply(1004);
    ASSERT_TRUE(runUntil([&] { return first->done; }));
}

// The program ends while a command is applied: the journal concludes it as
// unknown, and the outcome the application brings afterwards is refused,
// so the service never hears of two.
TEST_F(CommandProcessorTest, ACommandConcludedAsTheProgramEndsKeepsThatOutcome) {
    // Concluding while `apply` is held means the later `finishApply` cannot record a second
    // outcome: the spawned `receive` ends with an exception. The recorded unknown outcome is owed
    // once and returned on redelivery.
    control->holdApply = true;
    const auto command = signedCommand(1);
    auto running = start(command);
    ASSERT_TRUE(runUntil([&] { return bool(control->finishApply); }));
    EXPECT_EQ(journal->concludeUnfinished(), std::vector{samples::uuid(1)});
    control->finishApply(1004);
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    EXPECT_FALSE(running->result);
    EXPECT_TRUE(running->error);
    const auto recorded = journal->lookup(samples::uuid(1))->result;
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->code, "execution_indeterminate");
    EXPECT_EQ(journal->owedResults(), std::vector{*recorded});
    EXPECT_EQ(receive(command), *recorded);
    EXPECT_EQ(control->applied.size(), 1u);
}

// This journal has observed nothing, and its writer fails until `diskFull` is cleared. The
// reservation cannot be written, so `receive` throws before validation or apply. With room again,
// the next command and `snapshot` still throw, because the journal keeps the failure.
TEST_F(CommandProcessorTest, AJournalThatCannotBeWrittenStopsCommandsBeforeTheyRun) {
    bool diskFull = true;
    journal = std::make_shared<CommandJournal>(dir / "commands.json", loop,
                                               [&diskFull](const std::filesystem::path& path, std::string_view bytes) {
                                                   if (diskFull) throw std::runtime_error("no space left");
                                                   zel::testing::writeFile(path, bytes);
                                               });
    processor = makeProcessor(control, journal);
    EXPECT_THROW(receive(signedCommand(1)), std::runtime_error) << "the reservation cannot be written";
    EXPECT_TRUE(control->applied.empty());
    EXPECT_EQ(control->validations, 0);
    // The failure sticks: every later command fails at its first look.
    diskFull = false;
    EXPECT_THROW(receive(signedCommand(2)), std::runtime_error);
    EXPECT_THROW(processor->snapshot(), std::runtime_error);
    EXPECT_TRUE(control->applied.empty());
}

// Each snapshot reads the control's settings and records them: unchanged settings keep revision 1,
// and 2000 makes revision 2.
TEST_F(CommandProcessorTest, SnapshotsRecordTheCurrentSettings) {
    EXPECT_EQ(processor->snapshot(), (ControlSnapshot{1, settings(1500)}));
    control->current = settings(2000);
    EXPECT_EQ(processor->snapshot(), (ControlSnapshot{2, settings(2000)}));
}

}  // namespace
