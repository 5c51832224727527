/*
 * Keeps each fan's original limits as a JSON file of the form
 * {"fans":[{"id","minimum","maximum"}]} inside a folder opened through openTrustedFolder, with
 * every file call made relative to that folder's descriptor. load() tells a missing file (absent)
 * from one that exists but cannot be used (a Loaded with a problem and no fans). save() makes the
 * folder 0700 and replaces the file atomically; clear() removes it and accepts that it is already
 * gone.
 */
#include "HelperCore/OriginalLimitsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/TrustedFolder.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

// Throws with the system's text for `error` appended to `what`.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

OriginalLimitsStore::OriginalLimitsStore(std::string directory) : directory_(std::move(directory)) {}

// A relative or empty value is not absolute, so it falls back to the default folder.
std::string OriginalLimitsStore::directoryFromEnvironment() {
    const char* value = std::getenv(std::string(environmentVariable).c_str());
    if (value && fs::path(value).is_absolute()) return value;
    return std::string(defaultDirectory);
}

std::string OriginalLimitsStore::filePath() const { return (fs::path(directory_) / fileName).string(); }

std::optional<OriginalLimitsStore::Loaded> OriginalLimitsStore::load() const {
    const std::string path = filePath();
    // Limits from a folder someone else could change are not the fans' own:
    // a minimum put there could stop a fan.
    const TrustedFolder folder = openTrustedFolder(directory_, {::geteuid()});
    // A missing folder means nothing is kept; any other refusal is reported with owned false, so
    // the caller leaves that folder's files alone.
    if (!folder.fd) {
        if (folder.error == ENOENT) return std::nullopt;
        return Loaded{{}, directory_ + " " + folder.reason, false};
    }
    // O_NOFOLLOW makes a link at the file's name fail to open instead of being followed; that
    // failure is reported as a problem.
    const FileDescriptor file(::openat(folder.fd.get(), std::string(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        return Loaded{{}, "cannot open " + path + ": " + std::strerror(errno)};
    }
    struct stat st{};
    // The file must be regular, owned by the helper's effective user and writable by nobody else
    // (no 022 bits); owned stays true, so the helper may still replace it.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return Loaded{{}, path + " is not a private file of the helper"};
    std::string text;
    char buffer[4096];
    // EINTR is retried. The size is checked after each append, so a file over 65536 bytes is
    // refused once at most one more 4096-byte read has pushed it past the limit.
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Loaded{{}, "cannot read " + path + ": " + std::strerror(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) return Loaded{{}, path + " is too large"};
    }
    // A parse error, a missing or mistyped field, or a range FanLimits::make rejects all become a
    // problem, and `loaded` is discarded so no partial list is returned; a repeated id keeps its
    // first entry.
    try {
        Loaded loaded;
        const Json document = json::parse(text);
        for (const Json& fan : document.at("fans")) {
            const int id = json::get<int>(fan, "id");
            auto limits = FanLimits::make(json::get<double>(fan, "minimum"), json::get<double>(fan, "maximum"));
            if (!limits) throw json::Error("fan " + std::to_string(id) + " has no usable range");
            loaded.fans.emplace(id, *limits);
        }
        return loaded;
    } catch (const std::exception& e) {
        return Loaded{{}, path + " cannot be read: " + e.what()};
    }
}

void OriginalLimitsStore::save(const std::map<int, FanLimits>& fans) {
    const TrustedFolder folder = openTrustedFolder(directory_, {::geteuid()}, 0700);
    if (!folder.fd) throw std::runtime_error(directory_ + " " + folder.reason);
    // Readable by the helper alone, whatever made it.
    const FileDescriptor self(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st{};
    if (!self || ::fstat(self.get(), &st) != 0) fail("cannot inspect " + directory_, errno);
    // Changes the mode only when its permission bits differ from 0700.
    if ((st.st_mode & 0777) != 0700 && ::fchmod(self.get(), 0700) != 0) fail("cannot make " + directory_ + " private", errno);

    // Fans go out in ascending id order, as the map holds them.
    Json list = Json::array();
    for (const auto& [id, limits] : fans)
        list.push_back({{"id", id}, {"minimum", json::number(limits.minimum)}, {"maximum", json::number(limits.maximum)}});
    const std::string text = json::dump(Json{{"fans", std::move(list)}}) + "\n";

    // Written beside the file and renamed over it, so a crash leaves either
    // the old limits or the new ones, never a torn file.
    writeFileAtomicallyIn(folder.fd.get(), fileName, text, 0600, filePath());
}

// A missing folder or file leaves nothing to remove, so clearing twice does not throw.
void OriginalLimitsStore::clear() {
    const TrustedFolder folder = openTrustedFolder(directory_, {::geteuid()});
    if (!folder.fd) {
        if (folder.error == ENOENT) return;
        throw std::runtime_error(directory_ + " " + folder.reason);
    }
    if (::unlinkat(folder.fd.get(), std::string(fileName).c_str(), 0) != 0 && errno != ENOENT)
        fail("cannot remove " + filePath(), errno);
}

}  // namespace zel
