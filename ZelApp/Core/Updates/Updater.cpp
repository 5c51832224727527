/*
 * Runs update sessions on the main loop. start arms a repeating timer, and a check fetches the
 * feed on `background` and posts it back to `found`, which picks the newest signed item and either
 * shows it or keeps it waiting for the user's next check. The user's choice leads to `install`,
 * which streams the download into an unnamed file, checks its length and signature, unpacks it
 * beside the installed layout and swaps the directories by rename. Every hop back to the main loop
 * goes through a weak pointer to `self_`, which the destructor nulls. `inSession_` refuses
 * overlapping sessions until `finish` clears it.
 */
#include "ZelApp/Core/Updates/Updater.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Runtime/BlockingPool.h"
#include "ZelApp/Core/Updates/Archive.h"

namespace zel::update {
namespace {

// Two draws from the random device make the staged and old directory names unlikely to meet
// leftovers or each other.
std::string randomSuffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
}

// A limit as people read it: "1 MB", "512 MB", "64 KB".
std::string sizeText(uint64_t bytes) {
    constexpr uint64_t kilo = 1024, mega = kilo * kilo;
    // Only exact multiples get a unit: 536870912 gives "512 MB" and 65536 gives "64 KB", but 1536
    // gives "1536 bytes" because 1536 % 1024 is 512.
    if (bytes >= mega && bytes % mega == 0) return std::to_string(bytes / mega) + " MB";
    if (bytes >= kilo && bytes % kilo == 0) return std::to_string(bytes / kilo) + " KB";
    return std::to_string(bytes) + " bytes";
}

// A download on its way: kept in a file without a name beside the installed
// layout (so nothing is left behind whatever happens), not in memory, and
// read back through a read-only mapping for the signature check and unpacking.
class DownloadFile {
public:
    // The file starts with a dot and sits in the layout's parent directory. Unlinking it right
    // after mkstemp leaves only the descriptor, so its space is released when the descriptor
    // closes, even if the process ends early.
    explicit DownloadFile(const std::filesystem::path& layout) {
        std::string name =
            (layout.parent_path() / ("." + layout.filename().string() + ".download-XXXXXX")).string();
        // mkstemp rewrites the trailing XXXXXX in place, which is why it is given the string's
        // mutable buffer.
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) throw UpdateError("The update could not be saved for installing.");
        ::unlink(name.c_str());
    }
    ~DownloadFile() {
        if (mapped_) ::munmap(mapped_, size_);
        ::close(fd_);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Loops because write may take only part of the piece. EINTR retries; any other error or a
    // zero-byte write returns false, which as the Fetcher sink stops the transfer.
    bool append(std::span<const uint8_t> piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            piece = piece.subspan(static_cast<size_t>(n));
        }
        return true;
    }

    // The size comes from fstat on the descriptor, the only record of what was written. An empty
    // file returns an empty span without mapping, because mmap refuses a length of zero. The span
    // stays valid until the destructor unmaps it.
    std::span<const uint8_t> contents() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw UpdateError("The update could not be saved for installing.");
        size_ = static_cast<size_t>(st.st_size);
        if (size_ == 0) return {};
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (at == MAP_FAILED) throw UpdateError("The update could not be saved for installing.");
        mapped_ = at;
        return {static_cast<const uint8_t*>(at), size_};
    }

private:
    int fd_ = -1;
    void* mapped_ = nullptr;
    size_t size_ = 0;
};

// The installed layout runs only with its program and its information list;
// an archive without them is refused before it replaces anything.
void checkLayout(const std::filesystem::path& staged) {
    // lstat rather than stat, so a symbolic link in place of either file is refused; the program
    // must also carry the owner's execute bit.
    struct stat st {};
    const auto program = staged / "bin" / "ZelApp";
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        throw UpdateError("The update does not contain the program bin/ZelApp; it was not installed.");
    const auto info = staged / MainBundle::infoFileName;
    if (::lstat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw UpdateError("The update does not contain its Info.plist; it was not installed.");
}

}  // namespace

// Missing keys become empty strings for the feed, key and identifier, "0" for the build and
// "Development" for the display version. An empty ZEL_SERVICE_CA_FILE counts as unset.
Updater::Config Updater::fromBundle(const MainBundle& bundle) {
    Config c;
    c.feedURL = bundle.infoString("ZelFeedURL").value_or("");
    c.publicKey = bundle.infoString("ZelPublicEDKey").value_or("");
    c.currentVersion = bundle.infoString("CFBundleVersion").value_or("0");
    c.currentDisplayVersion = bundle.infoString("CFBundleShortVersionString").value_or("Development");
    c.bundleIdentifier = bundle.bundleIdentifier().value_or("");
    c.layout = bundle.path;
    if (const char* authority = std::getenv("ZEL_SERVICE_CA_FILE"); authority && *authority)
        c.fetch.certificateAuthority = authority;
    return c;
}

// The script gets the path as $0 and this process id as $1. `kill -0` probes every 0.2 s while the
// process lives, then exec replaces the shell with the program. The child is never waited for.
bool relaunchWhenGone(const std::filesystem::path& executable) {
    const std::string pid = std::to_string(getpid());
    const std::string path = executable.string();
    const char* argv[] = {"/bin/sh", "-c",
                          "while /bin/kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
                          path.c_str(), pid.c_str(), nullptr};
    pid_t child = 0;
    return posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0;
}

Updater::Updater(rt::Executor& mainLoop, Config config, std::shared_ptr<UserDefaults> defaults, UserInterface& ui,
                 UserDriverDelegate* delegate, DiagnosticLog& log)
    : mainLoop_(mainLoop), config_(std::move(config)), defaults_(std::move(defaults)), ui_(ui), delegate_(delegate),
      log_(log) {
    // Registering true means an unset setting reads as on. `background` is a public member, so the
    // shared blocking pool can be swapped out.
    defaults_->registerDefaults({{std::string(automaticChecksKey), true}});
    background = [](std::function<void()> work) { rt::BlockingPool::shared().post(std::move(work)); };
}

// Callbacks lock their weak pointer and also test the pointee, so a callback reached during
// teardown finds null and returns.
Updater::~Updater() { *self_ = nullptr; }

// The started_ guard turns a second start into nothing. changed() follows so observers see
// canCheckForUpdates turn true.
void Updater::start() {
    if (started_) return;
    started_ = true;
    schedule();
    changed();
}

// Also true mid-session while an update waits, so the user's check can pick up what a scheduled
// check found.
bool Updater::canCheckForUpdates() const { return started_ && (!inSession_ || waiting_.has_value()); }

bool Updater::automaticallyChecksForUpdates() const { return defaults_->boolForKey(automaticChecksKey); }

// Saved before schedule() so it reads the new value: off cancels the timer, on re-arms it with the
// full first delay.
void Updater::setAutomaticallyChecksForUpdates(bool on) {
    defaults_->set(automaticChecksKey, on);
    schedule();
    changed();
}

void Updater::schedule() {
    // Cancelling first means rescheduling never leaves two timers running.
    timer_.cancel();
    if (!started_ || !automaticallyChecksForUpdates()) return;
    // The tick holds only a weak pointer, so a tick after the updater is gone does nothing;
    // checkInBackground itself skips while a session runs.
    timer_ = mainLoop_.repeating(config_.checkInterval, std::chrono::minutes(1),
                                 [weak = std::weak_ptr<Updater*>(self_)] {
                                     if (auto self = weak.lock(); self && *self) (*self)->checkInBackground();
                                 },
                                 config_.firstCheckDelay);
}

void Updater::changed() {
    for (const auto& observer : observers_) observer();
}

void Updater::checkForUpdates() {
    if (!started_) return;
    // The item is reused rather than fetched again. The session stays open, and show()'s reply
    // finishes it later.
    if (waiting_) {
        // An update a scheduled check found: the user attends to it now.
        const AppcastItem item = *waiting_;
        waiting_.reset();
        userInitiated_ = true;
        if (delegate_) delegate_->didReceiveUserAttention(item);
        show(item);
        changed();
        return;
    }
    begin(true);
}

void Updater::checkInBackground() {
    if (!started_ || inSession_) return;
    begin(false);
}

// The session is marked before the work is posted, so a second check in the meantime returns
// early. The worker gets a copy of config_ and touches the Updater only through the posted result.
void Updater::begin(bool userInitiated) {
    if (inSession_) return;
    inSession_ = true;
    userInitiated_ = userInitiated;
    changed();
    background([config = config_, weak = std::weak_ptr<Updater*>(self_), &mainLoop = mainLoop_, userInitiated] {
        std::vector<uint8_t> feed;
        std::string failure;
        try {
            feed = Fetcher(config.fetch).fetch(config.feedURL, config.maxFeedBytes);
        } catch (const TooLargeError& e) {
            // With the default 1 << 20 limit this reads "larger than 1 MB".
            failure = "The update feed is larger than " + sizeText(e.limit) + ", the most it may be; it was not read.";
        } catch (const UpdateError& e) {
            failure = e.what();
        }
        // Both results go back to the main loop; a destroyed updater drops them.
        mainLoop.post([weak, feed = std::move(feed), failure, userInitiated] {
            auto self = weak.lock();
            if (!self || !*self) return;
            if (!failure.empty()) return (*self)->fail(failure, userInitiated);
            (*self)->found(feed, userInitiated);
        });
    });
}

// Order matters: with no newer item, only a user check hears it is up to date. An unsigned item
// fails every session but is shown only to the user. A skipped version is ignored only by
// scheduled checks, so asking still offers it.
void Updater::found(const std::vector<uint8_t>& feed, bool userInitiated) {
    std::optional<AppcastItem> item;
    try {
        item = newestUpdate(parseAppcast(std::string_view(reinterpret_cast<const char*>(feed.data()), feed.size())),
                            config_.currentVersion);
    } catch (const UpdateError& e) {
        return fail(e.what(), userInitiated);
    }
    if (!item) {
        if (userInitiated) ui_.showUpToDate(config_.currentDisplayVersion);
        return finish();
    }
    if (!item->signature) return fail("The update " + item->displayVersion + " is not signed.", userInitiated);
    if (!userInitiated && defaults_->stringForKey(skippedVersionKey) == item->version) return finish();

    // A user check, or a delegate without gentle reminders, opens the window at once; otherwise
    // the delegate decides, given immediateFocus().
    bool handleShowing = true;
    if (!userInitiated && delegate_ && delegate_->supportsGentleScheduledUpdateReminders())
        handleShowing = delegate_->shouldHandleShowingScheduledUpdate(*item, immediateFocus());
    if (delegate_) delegate_->willHandleShowingUpdate(handleShowing, *item);
    if (handleShowing) {
        show(*item);
    } else {
        // The session stays open: scheduled checks skip, canCheckForUpdates stays true, and the
        // next user check shows this item.
        waiting_ = item;
        changed();
    }
}

// install keeps the session open until the installed dialog answers. skip stores the build version
// that found() compares, and later only ends the session.
void Updater::show(const AppcastItem& item) {
    ui_.showUpdateFound(item, [weak = std::weak_ptr<Updater*>(self_), item](UserInterface::Choice choice) {
        auto self = weak.lock();
        if (!self || !*self) return;
        Updater& updater = **self;
        switch (choice) {
            case UserInterface::Choice::install: return updater.install(item);
            case UserInterface::Choice::skip: updater.defaults_->set(skippedVersionKey, item.version); break;
            case UserInterface::Choice::later: break;
        }
        updater.finish();
    });
}

void Updater::install(const AppcastItem& item) {
    // The worker copies the config and item, so the Updater is not touched off the main loop.
    background([config = config_, item, weak = std::weak_ptr<Updater*>(self_), &mainLoop = mainLoop_] {
        std::string failure;
        // An announced length within the limit becomes the cap. Announced 40 MB caps at 40 MB and
        // a longer body is "larger than announced"; with no length, or with 600 MB announced, the
        // cap is maxDownloadBytes (512 MB by default).
        const bool announced = item.length && *item.length <= config.maxDownloadBytes;
        try {
            // Scoped inside the try, so the file is unmapped and closed on every path before the
            // result is posted.
            DownloadFile download(config.layout);
            Fetcher(config.fetch).fetch(item.url, announced ? *item.length : config.maxDownloadBytes,
                                        [&download](std::span<const uint8_t> piece) { return download.append(piece); });
            // The mapping lives only as long as `download`, so verifying and unpacking must happen
            // within this scope.
            installDownload(config, item, download.contents());
        } catch (const TooLargeError& e) {
            failure = announced ? "The update is larger than announced."
                                : "The update is larger than " + sizeText(e.limit) + ", the most an update may be.";
        } catch (const UpdateError& e) {
            failure = e.what();
        } catch (const std::exception& e) {
            failure = std::string("The update could not be installed: ") + e.what();
        }
        mainLoop.post([weak, item, failure] {
            auto self = weak.lock();
            if (!self || !*self) return;
            Updater& updater = **self;
            // Always shown, since an install follows the user's own choice.
            if (!failure.empty()) return updater.fail(failure, true);
            updater.log_.notice("updates", "Installed update " + item.displayVersion);
            // The session ends only when the installed dialog answers; relaunch runs after that,
            // and only when it is set.
            updater.ui_.showInstalled(item, [weak](bool relaunch) {
                auto self = weak.lock();
                if (!self || !*self) return;
                (*self)->finish();
                if (relaunch && (*self)->relaunch) (*self)->relaunch();
            });
        });
    });
}

void Updater::installDownload(const Config& config, const AppcastItem& item, std::span<const uint8_t> bytes) {
    namespace fs = std::filesystem;
    // A longer body was already stopped by the cap in install(), so this catches only short ones:
    // 1000 announced, 990 received.
    if (item.length && bytes.size() != *item.length) throw UpdateError("The update download was cut short.");
    if (!item.signature || !verifySignature(config.publicKey, *item.signature, bytes))
        throw UpdateError("The update’s signature does not match; it was not installed.");

    // Only now is the download trusted enough to unpack.
    const fs::path parent = config.layout.parent_path();
    const std::string base = config.layout.filename().string();
    // Both names start with a dot and share the layout's directory, so the renames stay on one
    // file system.
    const fs::path staged = parent / ("." + base + ".update-" + randomSuffix());
    const fs::path old = parent / ("." + base + ".old-" + randomSuffix());
    try {
        extractArchive(bytes, staged);
        checkLayout(staged);
        // A validly signed archive is still refused unless its identifier matches the running copy
        // and its CFBundleVersion matches the feed item.
        const MainBundle incoming = MainBundle::forExecutable(staged / "bin" / "ZelApp");
        if (incoming.bundleIdentifier() != config.bundleIdentifier)
            throw UpdateError("The update is for another application.");
        if (incoming.infoString("CFBundleVersion") != item.version)
            throw UpdateError("The update does not hold the version the feed announced.");
        // Moves the current layout aside, then the staged one in; if the second rename throws, the
        // first is undone before rethrowing.
        fs::rename(config.layout, old);
        try {
            fs::rename(staged, config.layout);
        } catch (...) {
            fs::rename(old, config.layout);
            throw;
        }
    } catch (const fs::filesystem_error&) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        throw UpdateError("The update could not be installed in " + config.layout.string() + ".");
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove_all(old, ignored);
}

// Always logged; shown only when tellUser. The session ends either way.
void Updater::fail(const std::string& message, bool tellUser) {
    log_.error("updates", message);
    if (tellUser) ui_.showError(message);
    finish();
}

void Updater::finish() {
    // The guard keeps a repeated finish from telling the delegate twice. Clearing waiting_ drops a
    // found but unshown update.
    if (!inSession_) return;
    if (delegate_) delegate_->willFinishUpdateSession();
    inSession_ = false;
    waiting_.reset();
    changed();
}

}  // namespace zel::update
