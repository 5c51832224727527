#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/Task.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/RemoteCommand.h"

namespace zel {

// The durable memory of remote command execution: the settings revision
// with the settings last seen, one entry per command id ever reserved (so a
// command runs at most once and a repeated delivery gets the stored answer),
// and the snapshots that stored outcomes refer to. One JSON file, rewritten
// whole and atomically by a writer thread of its own.
//
// Everything but the writing happens on `loop` (the main loop), where the
// asynchronous operations also resume.
class CommandJournal {
public:
    // An outcome without its snapshot; the snapshot is kept once per revision.
    struct Receipt {
        Uuid commandID{};
        CommandState state = CommandState::pending;
        std::string code{};
        uint64_t revision = 0;
        int64_t completedAt = 0;
        std::optional<int64_t> executedAt{};

        bool operator==(const Receipt&) const = default;
    };

    struct Entry {
        std::string hash{};  // of the signed payload, see hash()
        int64_t expiresAt = 0;
        // Only in what lookup() hands out (and in files of the older form,
        // converted while opening): the outcome with its snapshot.
        std::optional<CommandResult> result{};
        std::optional<Receipt> receipt{};  // absent while reserved but not finished
        // Present (true) from finish() until settle(): the outcome has not
        // yet been handed on towards the remote service, so a crash in
        // between must not lose it.
        std::optional<bool> resultOwed{};

        bool operator==(const Entry&) const = default;
    };

    // What the writer thread calls to put the encoded journal on disk;
    // throws when it cannot. The standard one writes atomically (a complete
    // temporary file beside the journal, flushed, then renamed over it).
    using FileWriter = std::function<void(const std::filesystem::path&, std::string_view bytes)>;

    // Opens the journal at `url`. A file that cannot be read or decoded
    // throws and is left exactly as it is; no file starts an empty journal
    // (revision 0) without writing anything yet. Commands an earlier run
    // reserved and never finished are concluded (see concludeUnfinished()).
    CommandJournal(std::filesystem::path url, rt::Executor& loop, FileWriter fileWriter = {});
    // Waits for the writes already queued (see waitUntilWritten()).
    ~CommandJournal();
    CommandJournal(const CommandJournal&) = delete;
    CommandJournal& operator=(const CommandJournal&) = delete;

    // "com.brennick.Zel/remote/commands.json" under the user's application
    // data folder ($XDG_DATA_HOME, else ~/.local/share).
    static std::filesystem::path standardURL();

    // Records the settings and returns them with their revision, which rises
    // by one whenever they differ from the last ones. Queues a write and
    // never waits for the disk. Throws "revision_exhausted" when the revision
    // cannot rise any more, and the writer's failure once a write has failed.
    ControlSnapshot observe(const ControlSettings& settings);

    // The revision in memory. After a write failure observe() keeps counting
    // here (while throwing the failure), so local editors can still tell
    // stale drafts even though nothing reaches the disk any more.
    uint64_t revision() const { return state_.revision; }

    // The entry of a command id with its outcome rebuilt, if it has one.
    std::optional<Entry> lookup(const Uuid& commandID) const;

    // Prunes entries whose expiry lies an hour or more before `now`, then
    // records a reservation of the command's id and returns once that is on
    // disk. "journal_full" (nothing changes) when 10000 entries remain.
    rt::Task<void> reserve(RemoteCommand command, std::string hash, int64_t now);

    // Records the outcome of a reserved command and returns once it is on
    // disk. "missing_reservation" when the id has no entry;
    // "execution_indeterminate" when the command was concluded meanwhile
    // (an entry keeps its first outcome).
    rt::Task<void> finish(CommandResult result);

    // Every command reserved and not finished gets the outcome of one whose
    // effect nobody can tell (failed, "execution_indeterminate", with the
    // settings last recorded and `completedAt` now), owed to the service like
    // any other, so that the service hears of it once without it being sent
    // again: at the open for those an earlier run left, and as the program
    // ends for those still under way. Queues a write; returns their ids.
    std::vector<Uuid> concludeUnfinished();
    // Waits up to `limit` for the writes queued so far; whether they are done.
    bool waitUntilWritten(std::chrono::milliseconds limit);

    // Waits for every write queued so far; throws the writer's failure.
    rt::Task<void> flush();

    // The recorded outcomes that have not been settled yet, in id order:
    // what a crash may have kept from the remote service.
    std::vector<CommandResult> owedResults() const;
    // The outcomes of these ids are safely on their way now; queues a write
    // and never waits. Best effort: after a write failure the change stays
    // in memory, and the outcome is owed again at the next start (sending
    // the same outcome twice is harmless, losing it is not).
    void settle(const std::vector<Uuid>& commandIDs);

    // SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    static std::string hash(std::string_view bytes);

    static constexpr size_t capacity = 10000;
    static constexpr int64_t retentionSeconds = 3600;

    struct State {
        uint64_t revision = 0;
        std::optional<ControlSettings> settings{};
        std::map<Uuid, Entry> entries{};
        std::optional<std::map<std::string, ControlSnapshot>> snapshots{};
    };

private:
    class JournalWriter;

    // Stores `result` as the entry's receipt and its snapshot once per revision.
    static void record(const CommandResult& result, State& state, Entry& entry);

    State state_;
    std::filesystem::path url_;
    rt::Executor& loop_;
    std::unique_ptr<JournalWriter> writer_;
};

}  // namespace zel
