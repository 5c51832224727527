// The store's side of remote commands: the command journal it opens and
// feeds after every sample and local change, and the command processor it
// builds over the journal and its one control adapter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "Platform/Runtime/SyncWait.h"
#include "Platform/Testing/Files.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/tests/TestSigner.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"

using namespace zel;
using namespace zel::testing;
using Kind = ControlMutation::Kind;

namespace {

const std::string issuer = "https://service.example";

struct StoreCommandsTest : ControlTest {
    // Kept under the test folder, so each test starts with no journal file and can check the
    // file's mode and whether it exists.
    std::filesystem::path journalPath = folder.path() / "remote" / "commands.json";
    // Shared so the writer lambda inside the journal sees the flag when the test changes it, even
    // after the journal has been opened.
    std::shared_ptr<std::atomic<bool>> writesFail = std::make_shared<std::atomic<bool>>(false);
    // When false, openJournal throws, and the store is left with no command journal.
    bool journalOpens = true;
    // Read on each call of the predicate given to makeCommandProcessor, so flipping it changes
    // remoteAuthorizationValid at once.
    bool enabled = true;
    TestSigner signer;

    void SetUp() override {
        ControlTest::SetUp();
        // The processor reads the real clock; the application's follows it.
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        // With noHelper set, the helper state is whatever each test sets through ready().
        appSettings().set(PlistValue(true), settingsKey::noHelper);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        seams.openJournal = [this]() -> std::unique_ptr<SettingsJournal> {
            if (!journalOpens) throw std::runtime_error("unreadable journal");
            // The writer captures its own copy of the shared flag rather than this.
            auto fail = writesFail;
            return std::make_unique<CommandJournalLink>(std::make_shared<CommandJournal>(
                journalPath, loop, [fail](const std::filesystem::path& path, std::string_view bytes) {
                    // Every write fails while the flag is set, so the journal file is never
                    // created.
                    if (*fail) throw std::runtime_error("disk full");
                    writeFile(path, bytes);
                }));
        };
        // Built here rather than by ControlRig::make, whose seams give no openJournal.
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
    }
    void TearDown() override {
        // The store goes first, then the loop runs whatever its destruction posted.
        store.reset();
        loop.runUntilIdle();
    }

    std::shared_ptr<CommandJournal> journal() { return store->settingsJournal()->commandJournal(); }
    // Blocks on the loop until the journal's flush ends and rethrows a failed write.
    void flush() { rt::syncWait(loop, journal()->flush()); }

    std::shared_ptr<CommandProcessor> processor() {
        // The user and device IDs match what command() puts in every RemoteCommand, and the issuer
        // matches its grant.
        CommandAuthorization authorization{.issuer = issuer, .userID = uuid(2), .deviceID = uuid(3)};
        // Only signatures from the test signer's key, under "key-1", are trusted.
        authorization.trustedKeys.emplace("key-1", signer.publicKey());
        return store->makeCommandProcessor(std::move(authorization), [this] { return enabled; });
    }
    SignedCommand command(int id, uint64_t expectedRevision, ControlMutation mutation) {
        // Whole seconds from the real clock, which the processor reads and SetUp set the loop's
        // wall clock to.
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const RemoteCommand c{.id = uuid(id),
                              .userID = uuid(2),
                              .deviceID = uuid(3),
                              .origin = CommandOrigin::iphone,
                              .createdAt = now,
                              .expiresAt = now + 30,
                              .expectedRevision = expectedRevision,
                              .mutation = std::move(mutation)};
        // The grant is dumped to JSON and signed, as the processor receives it.
        return signer.sign(json::dump(toJson(CommandGrant{.issuer = issuer, .command = c})));
    }
};

TEST_F(StoreCommandsTest, TheJournalRecordsEverySampleAndLocalChange) {
    ready();
    // ready() takes one sample, and the store is then at revision 1.
    EXPECT_EQ(store->settingsRevision(), 1u);
    flush();
    struct stat info{};
    ASSERT_EQ(::stat(journalPath.c_str(), &info), 0);
    // Only the owner may read or write the journal.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    sample();
    // A sample alone moves no revision; the local change moves it to 2, and the journal follows.
    EXPECT_EQ(store->settingsRevision(), 1u);
    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1)});
    EXPECT_EQ(store->settingsRevision(), 2u);
    EXPECT_EQ(journal()->revision(), 2u);
}

TEST_F(StoreCommandsTest, AJournalThatCannotWriteStillMovesTheRevision) {
    *writesFail = true;
    ready();
    EXPECT_EQ(store->settingsRevision(), 1u);
    // The first flush rethrows the writer's failure.
    EXPECT_ANY_THROW(flush());
    // Every later record fails, yet a draft made before this change must
    // not apply over it.
    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1)});
    EXPECT_EQ(store->settingsRevision(), 2u);
    EXPECT_FALSE(std::filesystem::exists(journalPath));
}

TEST_F(StoreCommandsTest, WithoutAJournalThereIsNoProcessor) {
    journalOpens = false;
    ready();
    try {
        // Opening the journal threw, so this must throw ControlFailure with code
        // command_journal_unavailable.
        processor();
        FAIL() << "a processor without a journal";
    } catch (const ControlFailure& f) {
        EXPECT_EQ(f.code(), "command_journal_unavailable");
    }
}

TEST_F(StoreCommandsTest, TheProcessorCommandsThroughTheStoresOneAdapter) {
    ready();
    // Readback then matches what the controller drives, so the command can be verified.
    helperTellsTheTruth();
    auto p = processor();
    // Remote access for the adapter is what the processor was given.
    EXPECT_TRUE(adapter().remoteAuthorizationValid());
    enabled = false;
    EXPECT_FALSE(adapter().remoteAuthorizationValid());
    enabled = true;

    const auto before = store->settingsRevision();
    EXPECT_EQ(p->snapshot().revision, before);
    const auto result =
        receive(*p, command(10, before, {.kind = Kind::setMode, .mode = ControlMode::manual}));
    EXPECT_EQ(result.state, CommandState::applied);
    EXPECT_EQ(result.code, "verified");
    EXPECT_TRUE(adapter().remoteOwnsControl());
    EXPECT_EQ(result.snapshot.settings.mode, ControlMode::manual);
    EXPECT_EQ(result.snapshot.revision, store->settingsRevision());
    EXPECT_GT(store->settingsRevision(), before);

    // A command made for the revision before that change is refused.
    const auto stale =
        receive(*p, command(11, before, {.kind = Kind::setMode, .mode = ControlMode::maximum}));
    EXPECT_EQ(stale.code, "revision_conflict");
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::manual);

    // The adapter leaves the store when the processor is done with it too.
    store->localControlChanged(true);
}

}  // namespace
