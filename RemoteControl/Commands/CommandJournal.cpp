#include "RemoteControl/Commands/CommandJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Runtime/SerialQueue.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/ControlFailure.h"

namespace zel {

namespace {

[[noreturn]] void failErrno(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

int64_t minusSaturating(int64_t value, int64_t amount) {
    return value < std::numeric_limits<int64_t>::min() + amount ? std::numeric_limits<int64_t>::min()
                                                                 : value - amount;
}

}  // namespace

// Owns the thread that writes the journal and the one datum it shares with
// the main loop: the first write error, which is never cleared, so a journal
// that could not be written once is never trusted again in this run.
class CommandJournal::JournalWriter {
public:
    explicit JournalWriter(FileWriter fileWriter)
        : fileWriter_(fileWriter ? std::move(fileWriter) : FileWriter([](const std::filesystem::path& path, std::string_view bytes) { writeFileAtomically(path, bytes); })) {}

    std::exception_ptr failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // Queued, not awaited; an error becomes the failure later calls report.
    void enqueue(State state, std::filesystem::path url) {
        queue_.async([this, state = std::move(state), url = std::move(url)] {
            try {
                write(state, url);
            } catch (...) {
            }
        });
    }

    // Written on the queue; the awaiting caller resumes on `loop` with the
    // error, if any. Plain functions handing out the awaitable, so the state
    // never has to move out of a coroutine frame.
    rt::CallbackAwaiter<std::exception_ptr> persist(rt::Executor& loop, State state, std::filesystem::path url) {
        auto shared = std::make_shared<const std::pair<State, std::filesystem::path>>(std::move(state), std::move(url));
        return rt::awaitCallback<std::exception_ptr>(loop, [this, shared](auto done) {
            queue_.async([this, shared, done] {
                try {
                    write(shared->first, shared->second);
                    done(nullptr);
                } catch (...) {
                    done(std::current_exception());
                }
            });
        });
    }

    rt::CallbackAwaiter<std::exception_ptr> barrier(rt::Executor& loop) {
        return rt::awaitCallback<std::exception_ptr>(
            loop, [this](auto done) { queue_.async([this, done] { done(failure()); }); });
    }

    bool waitUntilWritten(std::chrono::milliseconds limit) {
        auto written = std::make_shared<std::promise<void>>();
        auto done = written->get_future();
        queue_.async([written] { written->set_value(); });
        return done.wait_for(limit) == std::future_status::ready;
    }

private:
    void write(const State& state, const std::filesystem::path& url) {
        if (auto failed = failure()) std::rethrow_exception(failed);
        try {
            createFolders(url.parent_path());
            const std::string bytes = json::dump(toJson(state));
            fileWriter_(url, bytes);
            if (::chmod(url.c_str(), 0600) != 0) failErrno("cannot restrict", url);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            throw;
        }
    }

    FileWriter fileWriter_;
    mutable std::mutex mutex_;
    std::exception_ptr failure_;
    // Last, so it is joined (finishing queued writes) before the rest goes.
    rt::SerialQueue queue_{"com.brennick.Zel.command-journal"};
};

CommandJournal::CommandJournal(std::filesystem::path url, rt::Executor& loop, FileWriter fileWriter)
    : url_(std::move(url)), loop_(loop), writer_(std::make_unique<JournalWriter>(std::move(fileWriter))) {
    // A write cut short by a crash leaves its temporary file behind; only
    // this journal writes there, and it has not started yet.
    removeStaleTemporaries(url_);
    std::error_code ec;
    const bool exists = std::filesystem::exists(url_, ec);
    if (ec) throw std::system_error(ec, "cannot inspect " + url_.string());
    if (exists) {
        FILE* file = std::fopen(url_.c_str(), "rbe");
        if (!file) failErrno("cannot open", url_);
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        const bool broken = std::ferror(file);
        std::fclose(file);
        if (broken) failErrno("cannot read", url_);
        state_ = fromJson<State>(json::parse(text));
    }
    if (!state_.snapshots) state_.snapshots.emplace();
    // Outcomes of the older form carried their whole snapshot; keep each
    // snapshot once and a receipt that names it. The next write stores this.
    for (auto& [id, entry] : state_.entries) {
        if (!entry.result) continue;
        const CommandResult result = std::move(*entry.result);
        record(result, state_, entry);
    }
    // Nothing of this run is under way yet: what is reserved without an
    // outcome was cut short before (a quit, a crash). The service asked for
    // it once and hears of it only from here; the broker never delivers a
    // command of a clean session again.
    concludeUnfinished();
}

CommandJournal::~CommandJournal() = default;

std::filesystem::path CommandJournal::standardURL() {
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
    }
    return base / "com.brennick.Zel" / "remote" / "commands.json";
}

void CommandJournal::record(const CommandResult& result, State& state, Entry& entry) {
    const auto revision = result.snapshot.revision;
    if (state.snapshots) state.snapshots->insert_or_assign(std::to_string(revision), result.snapshot);
    entry.receipt = Receipt{.commandID = result.commandID,
                            .state = result.state,
                            .code = result.code,
                            .revision = revision,
                            .completedAt = result.completedAt,
                            .executedAt = result.executedAt};
    entry.result.reset();
}

ControlSnapshot CommandJournal::observe(const ControlSettings& settings) {
    const auto failure = writer_->failure();
    if (state_.settings && *state_.settings == settings) {
        if (failure) std::rethrow_exception(failure);
        return {state_.revision, settings};
    }
    if (state_.revision == std::numeric_limits<uint64_t>::max()) throw ControlFailure(failureCode::revisionExhausted);
    state_.revision += 1;
    state_.settings = settings;
    // Nothing reaches the disk after a failed write; the revision still moves
    // in memory (see revision()) while every caller learns of the failure.
    if (failure) std::rethrow_exception(failure);
    writer_->enqueue(state_, url_);
    return {state_.revision, settings};
}

std::optional<CommandJournal::Entry> CommandJournal::lookup(const Uuid& commandID) const {
    const auto it = state_.entries.find(commandID);
    if (it == state_.entries.end()) return std::nullopt;
    Entry entry = it->second;
    if (!entry.receipt || !state_.snapshots) return entry;
    const auto& receipt = *entry.receipt;
    const auto snapshot = state_.snapshots->find(std::to_string(receipt.revision));
    if (snapshot == state_.snapshots->end()) return entry;
    entry.result = CommandResult{.commandID = receipt.commandID,
                                 .state = receipt.state,
                                 .code = receipt.code,
                                 .snapshot = snapshot->second,
                                 .completedAt = receipt.completedAt,
                                 .executedAt = receipt.executedAt};
    return entry;
}

rt::Task<void> CommandJournal::reserve(RemoteCommand command, std::string hash, int64_t now) {
    State working = state_;
    const int64_t oldest = minusSaturating(now, retentionSeconds);
    std::erase_if(working.entries, [oldest](const auto& item) { return item.second.expiresAt <= oldest; });
    std::set<std::string> referenced;
    for (const auto& [id, entry] : working.entries)
        if (entry.receipt) referenced.insert(std::to_string(entry.receipt->revision));
    if (working.snapshots)
        std::erase_if(*working.snapshots, [&](const auto& item) { return !referenced.contains(item.first); });
    if (working.entries.size() >= capacity) throw ControlFailure(failureCode::journalFull);
    working.entries.insert_or_assign(command.id, Entry{.hash = std::move(hash), .expiresAt = command.expiresAt});
    state_ = std::move(working);
    if (auto error = co_await writer_->persist(loop_, state_, url_)) std::rethrow_exception(error);
}

rt::Task<void> CommandJournal::finish(CommandResult result) {
    const auto entry = state_.entries.find(result.commandID);
    if (entry == state_.entries.end()) throw ControlFailure(failureCode::missingReservation);
    if (entry->second.receipt) throw ControlFailure(failureCode::executionIndeterminate);
    record(result, state_, entry->second);
    entry->second.resultOwed = true;
    if (auto error = co_await writer_->persist(loop_, state_, url_)) std::rethrow_exception(error);
}

std::vector<Uuid> CommandJournal::concludeUnfinished() {
    std::vector<Uuid> concluded;
    // Reservations come only after the settings were observed; without them
    // there is nothing to conclude with.
    if (!state_.settings) return concluded;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(loop_.clocks().wall().time_since_epoch()).count();
    for (auto& [id, entry] : state_.entries) {
        if (entry.receipt) continue;
        record(CommandResult{.commandID = id,
                             .state = CommandState::failed,
                             .code = failureCode::executionIndeterminate,
                             .snapshot = {state_.revision, *state_.settings},
                             .completedAt = now},
               state_, entry);
        entry.resultOwed = true;
        concluded.push_back(id);
    }
    if (!concluded.empty() && !writer_->failure()) writer_->enqueue(state_, url_);
    return concluded;
}

bool CommandJournal::waitUntilWritten(std::chrono::milliseconds limit) { return writer_->waitUntilWritten(limit); }

rt::Task<void> CommandJournal::flush() {
    if (auto error = co_await writer_->barrier(loop_)) std::rethrow_exception(error);
}

std::vector<CommandResult> CommandJournal::owedResults() const {
    std::vector<CommandResult> owed;
    for (const auto& [id, entry] : state_.entries) {
        if (!entry.resultOwed) continue;
        // An outcome whose snapshot is gone cannot be rebuilt as it was sent.
        if (auto found = lookup(id); found && found->result) owed.push_back(std::move(*found->result));
    }
    return owed;
}

void CommandJournal::settle(const std::vector<Uuid>& commandIDs) {
    bool changed = false;
    for (const auto& id : commandIDs) {
        const auto entry = state_.entries.find(id);
        if (entry == state_.entries.end() || !entry->second.resultOwed) continue;
        entry->second.resultOwed.reset();
        changed = true;
    }
    if (changed && !writer_->failure()) writer_->enqueue(state_, url_);
}

std::string CommandJournal::hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

}  // namespace zel
