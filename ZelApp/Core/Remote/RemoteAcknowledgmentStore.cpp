/*
 * Keeps the command results owed to the service in a map keyed by command id, mirrored to one JSON
 * file per device. open() must run first: it sets the file that persist() and appendRejected()
 * need. record() writes through at once. takeOwed() changes only memory. uploaded() drops the
 * value the service answered for, rewrites the file and can add it to a bounded side file of
 * results refused for good.
 */
#include "ZelApp/Core/Remote/RemoteAcknowledgmentStore.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "Platform/Foundation/AtomicFile.h"
#include "RemoteControl/ControlJson.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

const std::string journalUnavailableText = "The remote result journal is unavailable or full.";

std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // errno still holds the reason the open failed.
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return out.str();
}

}  // namespace

fs::path RemoteAcknowledgmentStore::fileFor(const fs::path& folder, const Uuid& deviceID) {
    // A device whose lower-case id is x gets "<folder>/x-acks.json".
    return folder / (deviceID.lower() + "-acks.json");
}

fs::path RemoteAcknowledgmentStore::rejectedFile(const fs::path& file) {
    fs::path out = file;
    // Only ".json" is replaced, so "x-acks.json" becomes "x-acks.rejected.json".
    out.replace_extension("rejected.json");
    return out;
}

void RemoteAcknowledgmentStore::removeFiles(const fs::path& file) {
    std::error_code ignored;
    // Errors are ignored, so a missing file is not a failure.
    fs::remove(file, ignored);
    fs::remove(rejectedFile(file), ignored);
}

void RemoteAcknowledgmentStore::open(const fs::path& file) {
    createFolders(file.parent_path());
    file_ = file;
    // Writes cut short by a crash; only the agent writes these files.
    removeStaleTemporaries(file);
    removeStaleTemporaries(rejectedFile(file));
    std::map<Uuid, CommandResult> loaded;
    // No file means an empty map. A file that cannot be parsed throws before results_ is replaced.
    if (fs::exists(file)) loaded = fromJson<std::map<Uuid, CommandResult>>(json::parse(readWholeFile(file)));
    results_ = std::move(loaded);
}

void RemoteAcknowledgmentStore::close() {
    results_.clear();
    file_.reset();
}

void RemoteAcknowledgmentStore::record(const CommandResult& result) {
    results_.insert_or_assign(result.commandID, result);
    persist();
}

void RemoteAcknowledgmentStore::persist() {
    // This throws when no file is open or when the map holds more than capacity entries.
    if (!file_ || results_.size() > capacity) throw AgentError(journalUnavailableText);
    const std::string bytes = json::dump(toJson(results_));
    writeFileAtomically(*file_, bytes);
    // The file's permission bits are replaced, leaving owner read and write only.
    fs::permissions(*file_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

bool RemoteAcknowledgmentStore::takeOwed(const CommandResult& result) {
    const auto it = results_.find(result.commandID);
    // A final result is never replaced by an owed one; an absent or non-final entry is overwritten
    // in memory only.
    if (it != results_.end() && it->second.isFinal()) return false;
    results_.insert_or_assign(result.commandID, result);
    return true;
}

void RemoteAcknowledgmentStore::uploaded(const Uuid& id, const CommandResult& result, bool refusedForGood) {
    if (refusedForGood && file_) appendRejected(result);
    // A newer result for the same command may have arrived while this one
    // was out; only the value the service answered for leaves.
    const auto it = results_.find(id);
    // The entry is compared by value, so a newer result for the same id stays owed.
    if (it != results_.end() && it->second == result) results_.erase(it);
    persist();
}

void RemoteAcknowledgmentStore::appendRejected(const CommandResult& result) {
    const fs::path path = rejectedFile(*file_);
    std::vector<CommandResult> rejected;
    try {
        rejected = fromJson<std::vector<CommandResult>>(json::parse(readWholeFile(path)));
    } catch (...) {
        // A missing or unreadable side file starts again as an empty list.
        rejected.clear();
    }
    rejected.push_back(result);
    // Only the newest rejectedCapacity entries are kept: with a capacity of 3, a fourth entry
    // drops the oldest.
    if (rejected.size() > rejectedCapacity)
        rejected.erase(rejected.begin(), rejected.end() - static_cast<std::ptrdiff_t>(rejectedCapacity));
    writeFileAtomically(path, json::dump(toJson(rejected)));
}

}  // namespace zel
