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
#include "Platform/Foundation/Json.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Closes on every path out of the function that opened it.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

OriginalLimitsStore::OriginalLimitsStore(std::string directory) : directory_(std::move(directory)) {}

std::string OriginalLimitsStore::directoryFromEnvironment() {
    const char* value = std::getenv(std::string(environmentVariable).c_str());
    if (value && fs::path(value).is_absolute()) return value;
    return std::string(defaultDirectory);
}

std::string OriginalLimitsStore::filePath() const { return (fs::path(directory_) / fileName).string(); }

void OriginalLimitsStore::prepareDirectory() {
    std::error_code ec;
    const fs::path parent = fs::path(directory_).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + directory_, errno);
    struct stat st{};
    if (::lstat(directory_.c_str(), &st) != 0) fail("cannot inspect " + directory_, errno);
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(directory_ + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(directory_ + " belongs to uid " + std::to_string(st.st_uid) + ", not to the helper");
    if ((st.st_mode & 0777) != 0700 && ::chmod(directory_.c_str(), 0700) != 0)
        fail("cannot make " + directory_ + " private", errno);
}

std::optional<OriginalLimitsStore::Loaded> OriginalLimitsStore::load() const {
    const std::string path = filePath();
    // Limits from a folder someone else could write to are not the fans'
    // own: a minimum put there could stop a fan.
    struct stat folder{};
    if (::lstat(directory_.c_str(), &folder) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return Loaded{{}, "cannot inspect " + directory_ + ": " + std::strerror(errno)};
    }
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0)
        return Loaded{{}, directory_ + " is not a private folder of the helper"};
    OpenFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return Loaded{{}, "cannot open " + path + ": " + std::strerror(errno)};
    }
    struct stat st{};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return Loaded{{}, path + " is not a private file of the helper"};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Loaded{{}, "cannot read " + path + ": " + std::strerror(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) return Loaded{{}, path + " is too large"};
    }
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
    prepareDirectory();
    Json list = Json::array();
    for (const auto& [id, limits] : fans)
        list.push_back({{"id", id}, {"minimum", json::number(limits.minimum)}, {"maximum", json::number(limits.maximum)}});
    const std::string text = json::dump(Json{{"fans", std::move(list)}}) + "\n";

    // Written beside the file and renamed over it, so a crash leaves either
    // the old limits or the new ones, never a torn file.
    writeFileAtomically(filePath(), text);
}

void OriginalLimitsStore::clear() {
    const std::string path = filePath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) fail("cannot remove " + path, errno);
}

}  // namespace zel
