/*
 * Checks how a settings and command journal keeps its file: the revision of observed settings,
 * reservations of command ids, their outcomes, the outcomes still owed to the service, and how
 * writes and failures behave. Each test opens journals at one path under a temporary folder, on a
 * virtual loop whose wall clock the test can set. `run` waits on the journal's asynchronous tasks.
 * Opening a second journal on the same path stands in for a restart, reading the file back checks
 * its layout, and an injected writer stands in for a full disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "Platform/Runtime/SyncWait.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/tests/Samples.h"

using namespace zel;
using zel::testing::readFile;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

// Starts from the sample settings and sets both manual speeds to `rpm`, so two calls with
// different speeds give settings the journal must treat as a change.
ControlSettings manualSettings(int64_t rpm) {
    ControlSettings s = samples::settings();
    s.manualRPMs = {rpm, rpm};
    return s;
}

// Gives every command a 20-second lifetime: expiresAt 2000 gives createdAt 1980.
RemoteCommand command(int n, int64_t expiresAt) {
    return RemoteCommand{.id = samples::uuid(n), .createdAt = expiresAt - 20, .expiresAt = expiresAt};
}

// An applied outcome whose times follow `n`: n = 2 gives completedAt 1002 and executedAt 1001, so
// outcomes of different commands never compare equal.
CommandResult resultFor(int n, uint64_t revision, int64_t rpm = 1500) {
    return CommandResult{.commandID = samples::uuid(n),
                         .state = CommandState::applied,
                         .code = "verified",
                         .snapshot = {.revision = revision, .settings = manualSettings(rpm)},
                         .completedAt = 1000 + n,
                         .executedAt = 999 + n};
}

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits. A failed stat is reported with the path and returns 0 from the zeroed struct.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// Returns the code of a thrown ControlFailure, or an empty string if the action returns normally.
// Any other exception passes through to the test.
std::string failureCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const ControlFailure& f) {
        return f.code();
    }
    return "";
}

class CommandJournalTest : public ::testing::Test {
protected:
    // Lies two folders below a `data` folder that does not exist yet, so the first write must
    // create the whole chain.
    std::filesystem::path url() const { return dir / "data" / "com.brennick.Zel" / "remote" / "commands.json"; }

    // An empty writer is passed when the test gives none. Tests pass their own writer to make
    // writes fail.
    std::unique_ptr<CommandJournal> open(CommandJournal::FileWriter writer = {}) {
        return std::make_unique<CommandJournal>(url(), loop, std::move(writer));
    }

    // The journal's work runs on its own queue in real time: a full
    // journal's copy and write under the sanitizers on a loaded two-core run
    // can take longer than syncWait's default guard, which is only there to
    // end a hang.
    template <class T>
    T run(rt::Task<T> task) {
        return rt::syncWait(loop, std::move(task), std::chrono::seconds(60));
    }

    // Parses what is on disk now, so it reflects only writes that have already completed.
    Json file() const { return json::parse(readFile(url())); }

    // Creates the folders first so a test can seed a file before any journal opens it.
    void putFile(const Json& document) {
        std::filesystem::create_directories(url().parent_path());
        writeFile(url(), json::dump(document));
    }

    rt::VirtualLoop loop;
    TempFolder dir;
};

// Before any observation the revision is 0 and no file exists. The first observation gives
// revision 1, and folders created on the way get 0700 while the file gets 0600.
TEST_F(CommandJournalTest, TheFirstObservationCreatesTheFolderAndTheFilePrivately) {
    auto journal = open();
    EXPECT_EQ(journal->revision(), 0u);
    EXPECT_FALSE(std::filesystem::exists(url()));
    EXPECT_EQ(journal->observe(manualSettings(1500)).revision, 1u);
    run(journal->flush());
    EXPECT_EQ(modeOf(dir / "data"), 0700u);
    EXPECT_EQ(modeOf(url().parent_path()), 0700u);
    EXPECT_EQ(modeOf(url()), 0600u);
    EXPECT_EQ(file()["revision"], 1);
    EXPECT_EQ(fromJson<ControlSettings>(file()["settings"]), manualSettings(1500));
}

// Only the file is forced to 0600. A folder that already existed keeps the mode it was given.
TEST_F(CommandJournalTest, AnExistingFolderKeepsItsPermissions) {
    std::filesystem::create_directories(url().parent_path());
    ::chmod(url().parent_path().c_str(), 0755);
    auto journal = open();
    journal->observe(manualSettings(1500));
    run(journal->flush());
    EXPECT_EQ(modeOf(url().parent_path()), 0755u);
    EXPECT_EQ(modeOf(url()), 0600u);
}

// The sequence a, a, b, a gives revisions 1, 1, 2, 3: a repeat leaves the revision alone, while
// returning to earlier settings still counts as a change. After reopening, a yields {3, a} and the
// file stays byte for byte the same.
TEST_F(CommandJournalTest, TheRevisionRisesOnlyWhenTheSettingsChangeAlsoAcrossARestart) {
    // A whole number stored as a floating-point preference must read back
    // as the same value, or every start would look like a change.
    ControlSettings a = manualSettings(1500);
    a.preferences.insert_or_assign("autoBoostGradualTime", SettingValue::number(2.0));
    const ControlSettings b = manualSettings(1800);
    {
        auto journal = open();
        EXPECT_EQ(journal->observe(a).revision, 1u);
        EXPECT_EQ(journal->observe(a).revision, 1u);
        EXPECT_EQ(journal->observe(b).revision, 2u);
        EXPECT_EQ(journal->observe(a).revision, 3u);
        run(journal->flush());
    }
    const std::string before = readFile(url());
    auto journal = open();
    EXPECT_EQ(journal->observe(a), (ControlSnapshot{3, a}));
    run(journal->flush());
    EXPECT_EQ(readFile(url()), before) << "nothing is written for unchanged settings";
    EXPECT_EQ(journal->observe(b).revision, 4u);
}

// Seeds the largest uint64 revision. The same settings still read back at that revision, while new
// settings throw "revision_exhausted" and leave revision and settings as they were.
TEST_F(CommandJournalTest, ARevisionThatCannotRiseRefusesNewSettings) {
    putFile({{"revision", std::numeric_limits<uint64_t>::max()}, {"settings", toJson(manualSettings(1500))},
             {"entries", Json::object()}});
    auto journal = open();
    EXPECT_EQ(journal->observe(manualSettings(1500)).revision, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(failureCode([&] { journal->observe(manualSettings(1800)); }), "revision_exhausted");
    EXPECT_EQ(journal->revision(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(journal->observe(manualSettings(1500)).settings, manualSettings(1500));
}

// A reservation holds only the hash and expiry until `finish` attaches the outcome. Finishing id
// 3, which was never reserved, throws "missing_reservation".
TEST_F(CommandJournalTest, ReservationsAndOutcomesSurviveARestart) {
    {
        auto journal = open();
        journal->observe(manualSettings(1500));
        EXPECT_EQ(journal->lookup(samples::uuid(1)), std::nullopt);
        run(journal->reserve(command(1, 2000), "ab12", 1990));
        EXPECT_EQ(journal->lookup(samples::uuid(1)), (CommandJournal::Entry{.hash = "ab12", .expiresAt = 2000}));
        run(journal->finish(resultFor(1, 1)));
        EXPECT_EQ(journal->lookup(samples::uuid(1))->result, resultFor(1, 1));
        run(journal->reserve(command(2, 2000), "cd34", 1990));
        EXPECT_EQ(failureCode([&] { run(journal->finish(resultFor(3, 1))); }), "missing_reservation");
    }
    const Json written = file();
    // Entry keys on disk are the upper-case form of the id.
    const std::string id = samples::uuid(1).upper();
    ASSERT_TRUE(written["entries"].is_object());
    // On disk an outcome is split in two: the entry keeps a receipt with the revision, and the
    // settings live once under "snapshots", keyed by that revision as a string.
    EXPECT_EQ(written["entries"][id]["receipt"]["revision"], 1);
    EXPECT_FALSE(written["entries"][id].contains("result"));
    EXPECT_EQ(written["snapshots"]["1"], toJson(resultFor(1, 1).snapshot));

    auto journal = open();
    EXPECT_EQ(journal->lookup(samples::uuid(1))->result, resultFor(1, 1));
    // Reserved, never finished: concluded at the open (see below).
    const auto reserved = journal->lookup(samples::uuid(2));
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->hash, "cd34");
    ASSERT_TRUE(reserved->result);
    EXPECT_EQ(reserved->result->code, "execution_indeterminate");
}

// A command reserved and never finished (the program quit or crashed in
// between) is concluded as unknown: at the next open for what an earlier
// run left, and when the program ends for what is still under way. The
// outcome is recorded and written, owed to the service once, and no later
// outcome replaces it.
TEST_F(CommandJournalTest, AReservationLeftUnfinishedIsConcludedAsUnknownAndOwedOnce) {
    // This wall time becomes the completedAt of every outcome concluded as unknown: 5000 here and
    // 6000 further down.
    loop.manualClocks().setWall(rt::WallTime(std::chrono::seconds(5000)));
    {
        auto journal = open();
        journal->observe(manualSettings(1500));
        run(journal->reserve(command(1, 2000), "ab", 1990));
        run(journal->reserve(command(2, 2000), "cd", 1990));
        run(journal->finish(resultFor(2, 1)));
        // Settling id 2 takes its outcome off the owed list, so after reopening only the concluded
        // id 1 is owed.
        journal->settle({samples::uuid(2)});
    }
    // The concluded outcome is a failure with the last observed snapshot (revision 1), the clock's
    // time and no executedAt.
    const CommandResult unknown{.commandID = samples::uuid(1),
                                .state = CommandState::failed,
                                .code = "execution_indeterminate",
                                .snapshot = {.revision = 1, .settings = manualSettings(1500)},
                                .completedAt = 5000};
    {
        auto journal = open();
        EXPECT_EQ(journal->owedResults(), std::vector{unknown});
        EXPECT_EQ(journal->lookup(samples::uuid(1))->result, unknown);
        EXPECT_EQ(journal->lookup(samples::uuid(2))->result, resultFor(2, 1)) << "a finished one stays as it was";
        // Finishing an outcome that was already concluded throws with the concluded code, so that
        // outcome is never replaced.
        EXPECT_EQ(failureCode([&] { run(journal->finish(resultFor(1, 1))); }), "execution_indeterminate");
        // Waits for the conclusion to reach disk before the journal is destroyed and the file is
        // read.
        EXPECT_TRUE(journal->waitUntilWritten(std::chrono::seconds(60)));
    }
    EXPECT_EQ(file()["entries"][samples::uuid(1).upper()]["receipt"]["code"], "execution_indeterminate");

    // Moving the clock to 6000 shows that a second open does not conclude again: the owed outcome
    // keeps completedAt 5000.
    loop.manualClocks().setWall(rt::WallTime(std::chrono::seconds(6000)));
    auto journal = open();
    EXPECT_EQ(journal->owedResults(), std::vector{unknown}) << "concluded once, not again at every open";
    journal->settle({samples::uuid(1)});
    EXPECT_TRUE(journal->owedResults().empty());

    // Under way as the program ends.
    run(journal->reserve(command(3, 2000), "ef", 1990));
    // Returns the ids it concluded. A second call finds nothing left unfinished and returns an
    // empty list.
    EXPECT_EQ(journal->concludeUnfinished(), std::vector{samples::uuid(3)});
    EXPECT_TRUE(journal->concludeUnfinished().empty());
    ASSERT_EQ(journal->owedResults().size(), 1u);
    EXPECT_EQ(journal->owedResults()[0].completedAt, 6000);
}

TEST_F(CommandJournalTest, AnOutcomeIsOwedFromItsRecordingUntilSettledAlsoAcrossRestarts) {
    {
        auto journal = open();
        // Command 3 is reserved and never finished, to check that settling works alongside it.
        for (int n : {1, 2, 3}) run(journal->reserve(command(n, 2000), "ab", 1990));
        run(journal->finish(resultFor(1, 1)));
        run(journal->finish(resultFor(2, 2, 1700)));
        EXPECT_EQ(journal->owedResults(), (std::vector{resultFor(1, 1), resultFor(2, 2, 1700)}));
    }
    {
        auto journal = open();
        EXPECT_EQ(journal->owedResults(), (std::vector{resultFor(1, 1), resultFor(2, 2, 1700)}));
        // Settling goes by id. Id 9, which has no entry at all, is accepted without error.
        journal->settle({samples::uuid(1), samples::uuid(3), samples::uuid(9)});
        EXPECT_EQ(journal->owedResults(), std::vector{resultFor(2, 2, 1700)});
    }
    EXPECT_EQ(open()->owedResults(), std::vector{resultFor(2, 2, 1700)});
}

// The older layout stores entries as a flat array of alternating id and value, accepts lower-case
// ids, and keeps the whole snapshot inside each result. Opening it derives the receipt's revision
// (4) from that snapshot. Outcomes converted this way are not owed.
TEST_F(CommandJournalTest, TheOlderFormIsConvertedWhenOpened) {
    // Entries as an array of id and value, outcomes with their whole
    // snapshot, no snapshot map.
    Json entries = Json::array();
    entries.push_back(samples::uuid(1).lower());
    entries.push_back({{"hash", "ab"}, {"expiresAt", 2000}, {"result", toJson(resultFor(1, 4))}});
    entries.push_back(samples::uuid(2).upper());
    entries.push_back({{"hash", "cd"}, {"expiresAt", 2000}});
    putFile({{"revision", 4}, {"entries", entries}});

    auto journal = open();
    EXPECT_EQ(journal->lookup(samples::uuid(1))->result, resultFor(1, 4));
    EXPECT_EQ(journal->lookup(samples::uuid(1))->receipt->revision, 4u);
    EXPECT_FALSE(journal->lookup(samples::uuid(2))->result);
    EXPECT_TRUE(journal->owedResults().empty()) << "outcomes of files from before are not sent again";

    // The conversion reaches disk only with the next write, here caused by a reservation: three
    // upper-case keyed entries, a receipt in place of the result, and snapshot "4".
    run(journal->reserve(command(3, 2000), "ef", 1990));
    const Json written = file();
    EXPECT_EQ(written["snapshots"]["4"], toJson(resultFor(1, 4).snapshot));
    EXPECT_EQ(written["entries"][samples::uuid(1).upper()]["receipt"]["code"], "verified");
    EXPECT_FALSE(written["entries"][samples::uuid(1).upper()].contains("result"));
    EXPECT_EQ(written["entries"].size(), 3u);
}

// A receipt whose revision (9) has no entry in the snapshot map still reads back as a receipt, but
// with no result.
TEST_F(CommandJournalTest, AReceiptWithoutItsSnapshotHasNoResult) {
    const CommandJournal::Receipt receipt{.commandID = samples::uuid(1),
                                          .state = CommandState::rejected,
                                          .code = "revision_conflict",
                                          .revision = 9,
                                          .completedAt = 1000};
    putFile({{"revision", 9},
             {"entries", {{samples::uuid(1).upper(), {{"hash", "ab"}, {"expiresAt", 2000}, {"receipt", toJson(receipt)}}}}},
             {"snapshots", Json::object()}});
    const auto entry = open()->lookup(samples::uuid(1));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->receipt, receipt);
    EXPECT_FALSE(entry->result);
}

// At now = 10000, command 1 expired at 6400, exactly 3600 s earlier, and is pruned. Command 2
// expired at 6401, 3599 s earlier, and stays. The unfinished command 3, also at 6400, goes too.
// Snapshot "1" disappears once no entry refers to it.
TEST_F(CommandJournalTest, ReservationsPruneAnHourAfterExpiryAndDropUnreferencedSnapshots) {
    auto journal = open();
    const int64_t now = 10000;
    run(journal->reserve(command(1, now - 3600), "a", now - 3700));
    run(journal->finish(resultFor(1, 1)));
    run(journal->reserve(command(2, now - 3599), "b", now - 3700));
    run(journal->finish(resultFor(2, 2)));
    run(journal->reserve(command(3, now - 3600), "c", now - 3700));  // reserved, never finished

    // The earlier reservations were made at time 6300, when nothing was old enough. Pruning
    // happens only on a reservation, judged at that reservation's time.
    EXPECT_TRUE(journal->lookup(samples::uuid(1))->result) << "nothing is pruned before the next reservation";
    run(journal->reserve(command(4, now + 20), "d", now));
    EXPECT_FALSE(journal->lookup(samples::uuid(1)));
    EXPECT_FALSE(journal->lookup(samples::uuid(3)));
    EXPECT_TRUE(journal->lookup(samples::uuid(2))->result);
    const Json written = file();
    EXPECT_FALSE(written["snapshots"].contains("1"));
    EXPECT_TRUE(written["snapshots"].contains("2"));
}

// `fill` writes `count` live entries plus one that expired at time 1. With 9999 the file has 10000
// entries: the new reservation prunes the old one and the total stays 10000. With 10000 live
// entries the reservation would make 10001 after pruning, so it is refused.
TEST_F(CommandJournalTest, AFullJournalRefusesReservationsAndChangesNothing) {
    // A file with `count` live entries and one that expired long ago.
    auto fill = [this](size_t count) {
        Json entries = Json::object();
        // Appended as they are, the keys being distinct: the library's own
        // insert looks each one up along the members already there, which
        // took most of this test's time.
        auto& members = static_cast<Json::object_t::Container&>(*entries.get_ptr<Json::object_t*>());
        for (size_t i = 0; i < count; ++i) {
            std::array<uint8_t, 16> bytes{};
            bytes[0] = static_cast<uint8_t>(i >> 8);
            bytes[1] = static_cast<uint8_t>(i);
            bytes[15] = 0xEE;
            members.emplace_back(Uuid(bytes).upper(), Json{{"hash", "h"}, {"expiresAt", 5000}});
        }
        entries[samples::uuid(99).upper()] = {{"hash", "old"}, {"expiresAt", 1}};
        putFile({{"revision", 1}, {"entries", entries}});
    };

    fill(9999);
    auto journal = open();
    run(journal->reserve(command(1, 5000), "new", 4980));
    EXPECT_EQ(file()["entries"].size(), 10000u);

    fill(10000);
    journal = open();
    const std::string before = readFile(url());
    // A refused reservation prunes nothing and writes nothing, so the file keeps the bytes it had.
    EXPECT_EQ(failureCode([&] { run(journal->reserve(command(1, 5000), "new", 4980)); }), "journal_full");
    EXPECT_FALSE(journal->lookup(samples::uuid(1)));
    EXPECT_TRUE(journal->lookup(samples::uuid(99))) << "the expired entry stays until a reservation succeeds";
    EXPECT_EQ(readFile(url()), before);
}

// Each case is empty, truncated or malformed: a missing field, a fractional or negative revision,
// a key that is not an id, an id with no value, an entry without expiresAt, or entries that are
// not a collection. Opening must throw and leave the bytes as they were.
TEST_F(CommandJournalTest, AFileThatCannotBeReadIsNeverTouched) {
    const Json entry = {{"hash", "h"}, {"expiresAt", 5}};
    const std::string cases[] = {
        "",
        "{\"revision\":1,",
        json::dump({{"revision", 1}}),
        json::dump({{"entries", Json::object()}}),
        json::dump({{"revision", 1.5}, {"entries", Json::object()}}),
        json::dump({{"revision", -1}, {"entries", Json::object()}}),
        json::dump({{"revision", 1}, {"entries", {{"not-a-uuid", entry}}}}),
        json::dump({{"revision", 1}, {"entries", Json::array({samples::uuid(1).upper()})}}),
        json::dump({{"revision", 1}, {"entries", {{samples::uuid(1).upper(), {{"hash", "h"}}}}}}),
        json::dump({{"revision", 1}, {"entries", "none"}}),
    };
    for (const auto& text : cases) {
        std::filesystem::create_directories(url().parent_path());
        writeFile(url(), text);
        EXPECT_ANY_THROW(open()) << text;
        EXPECT_EQ(readFile(url()), text);
    }
}

TEST_F(CommandJournalTest, AFailedWriteIsStickyAndTheFileKeepsItsLastGoodState) {
    bool diskFull = false;
    // The injected writer fails with ENOSPC while `diskFull` is set and otherwise writes normally.
    auto journal = open([&diskFull](const std::filesystem::path& path, std::string_view bytes) {
        if (diskFull) throw std::system_error(ENOSPC, std::generic_category(), "write");
        writeFile(path, bytes);
    });
    journal->observe(manualSettings(1500));
    run(journal->reserve(command(1, 2000), "a", 1990));
    const std::string good = readFile(url());

    diskFull = true;
    // Observing returns the new revision at once, because the write happens later; the error first
    // shows at `flush`.
    EXPECT_EQ(journal->observe(manualSettings(1800)).revision, 2u) << "the failure shows only later";
    auto expectDiskFull = [](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no failure";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
    };
    expectDiskFull([&] { run(journal->flush()); });
    diskFull = false;  // the disk has room again, the journal stays failed
    // Even with room on the disk again, and even for settings that did not change, every call that
    // would write rethrows the stored error.
    expectDiskFull([&] { journal->observe(manualSettings(1800)); });
    expectDiskFull([&] { journal->observe(manualSettings(2100)); });
    // Memory still moves on: 1800 was already revision 2, and 2100 makes revision 3, even though
    // the call threw.
    EXPECT_EQ(journal->revision(), 3u) << "the revision keeps moving in memory";
    expectDiskFull([&] { run(journal->finish(resultFor(1, 3))); });
    EXPECT_TRUE(journal->lookup(samples::uuid(1))->receipt) << "memory keeps the change";
    expectDiskFull([&] { run(journal->reserve(command(2, 2000), "b", 1990)); });
    EXPECT_TRUE(journal->lookup(samples::uuid(2)));
    EXPECT_EQ(readFile(url()), good);
}

// A plain file sits where the folder should be, so creating the folder fails. That failure is also
// kept, and the next observation throws.
TEST_F(CommandJournalTest, AFolderThatCannotBeMadeFailsTheWrite) {
    std::filesystem::create_directories(url().parent_path().parent_path());
    writeFile(url().parent_path(), "a file where the folder should be");
    auto journal = open();
    journal->observe(manualSettings(1500));
    EXPECT_THROW(run(journal->flush()), std::system_error);
    EXPECT_THROW(journal->observe(manualSettings(1800)), std::system_error);
}

// A folder nobody may write into: by its permissions, or, since those do
// not bind the superuser, by the file system's immutable flag.
class ReadOnlyFolder {
public:
    // For an ordinary user a 0500 mode is enough. For the superuser the folder counts as locked
    // only if setting the immutable flag with chattr succeeded.
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            ::chmod(folder_.c_str(), 0500);
            locked_ = true;
        } else {
            locked_ = zel::testing::runProgram({"/usr/bin/chattr", "+i", folder_.string()}, {}).status == 0;
            immutable_ = locked_;
        }
    }
    // Clears the flag and restores 0700 so the temporary folder can be deleted afterwards.
    ~ReadOnlyFolder() {
        if (immutable_) zel::testing::runProgram({"/usr/bin/chattr", "-i", folder_.string()}, {});
        ::chmod(folder_.c_str(), 0700);
    }
    bool locked() const { return locked_; }

private:
    std::filesystem::path folder_;
    bool locked_ = false;
    bool immutable_ = false;
};

// With the folder locked, neither the flush nor the reservation can write, and no file is ever
// created.
TEST_F(CommandJournalTest, AReadOnlyFolderFailsTheWrite) {
    std::filesystem::create_directories(url().parent_path());
    const ReadOnlyFolder readOnly(url().parent_path());
    if (!readOnly.locked()) GTEST_SKIP() << "this file system cannot make a folder read-only for the superuser";
    auto journal = open();
    journal->observe(manualSettings(1500));
    EXPECT_THROW(run(journal->flush()), std::system_error);
    EXPECT_THROW(run(journal->reserve(command(1, 2000), "a", 1990)), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(url()));
}

// XDG_DATA_HOME wins when it is set; without it the path falls back to HOME/.local/share.
TEST(CommandJournalLocation, UnderTheUserDataFolder) {
    zel::testing::ScopedEnvironment data("XDG_DATA_HOME", "/data/user");
    EXPECT_EQ(CommandJournal::standardURL(), "/data/user/com.brennick.Zel/remote/commands.json");
    data.unset();
    zel::testing::ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(CommandJournal::standardURL(), "/home/someone/.local/share/com.brennick.Zel/remote/commands.json");
}

// Expects lower-case hexadecimal SHA-256 and checks it against two fixed inputs, "" and "abc".
TEST(CommandJournalHash, LowerCaseHexadecimalSHA256) {
    EXPECT_EQ(CommandJournal::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CommandJournal::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
