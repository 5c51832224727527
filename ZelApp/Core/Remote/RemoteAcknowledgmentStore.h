#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/RemoteCommand.h"

namespace zel {

// The command results the agent owes the service, kept on disk until the
// service has them: `<device>-acks.json` (0600) in the agent's folder, one
// result per command, beside `<device>-acks.rejected.json`, the last results
// the service refused for good. Only the agent writes these files; it uploads
// from here (MacRemoteAgent::flushAcknowledgments).
class RemoteAcknowledgmentStore {
public:
    static constexpr size_t capacity = 10000;
    static constexpr size_t rejectedCapacity = 256;

    // The results file of `deviceID` in `folder`, and the refused results beside a results file.
    static std::filesystem::path fileFor(const std::filesystem::path& folder, const Uuid& deviceID);
    static std::filesystem::path rejectedFile(const std::filesystem::path& file);
    // Removes a results file and its refused results; a file that is not there is no error.
    static void removeFiles(const std::filesystem::path& file);

    const std::map<Uuid, CommandResult>& results() const { return results_; }
    // The file the results are written to; none until one is opened.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    // Takes `file` (making its folder) and the results waiting in it, after
    // removing writes a crash cut short. Throws when they cannot be read: the
    // file stays as it is, since results in it may still be owed, and the
    // results in memory stay too.
    void open(const std::filesystem::path& file);
    // Forgets the file and every result; the files stay.
    void close();

    // Stores a command's result, replacing an earlier one for the same
    // command, and rewrites the file.
    void record(const CommandResult& result);
    // Rewrites the file; AgentError when there is none or too many results.
    void persist();
    // Takes a result the command journal still owes, unless a final one for
    // the same command is waiting already (that is the same outcome); whether
    // it was taken. Writes nothing.
    bool takeOwed(const CommandResult& result);
    // After an upload of `result`, waiting under `id`: kept with the refused
    // ones when the service refused it for good, then gone unless a newer
    // result for the command replaced it meanwhile; rewrites the file.
    void uploaded(const Uuid& id, const CommandResult& result, bool refusedForGood);

private:
    void appendRejected(const CommandResult& result);

    std::map<Uuid, CommandResult> results_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace zel
