#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Bundle/MainBundle.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/Updates/Appcast.h"
#include "ZelApp/Core/Updates/Fetcher.h"

namespace zel::update {

// Told by the standard user interface about the updates it is to show.
// Called on the main loop.
class UserDriverDelegate {
public:
    virtual ~UserDriverDelegate() = default;
    // With gentle reminders, an update found by a scheduled check is shown
    // only when shouldHandleShowingScheduledUpdate says so; otherwise the
    // application announces it and the window opens on the next check the
    // user starts.
    virtual bool supportsGentleScheduledUpdateReminders() const { return false; }
    virtual bool shouldHandleShowingScheduledUpdate(const AppcastItem&, bool immediateFocus) {
        return immediateFocus;
    }
    virtual void willHandleShowingUpdate(bool /*handleShowing*/, const AppcastItem&) {}
    virtual void didReceiveUserAttention(const AppcastItem&) {}
    virtual void willFinishUpdateSession() {}
};

// The update windows: dialogs in the application, scripted in tests. Each
// reply may come later, on the main loop.
class UserInterface {
public:
    enum class Choice { install, later, skip };
    virtual ~UserInterface() = default;
    virtual void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) = 0;
    virtual void showUpToDate(const std::string& currentDisplayVersion) = 0;
    virtual void showError(const std::string& message) = 0;
    virtual void showInstalled(const AppcastItem& item, std::function<void(bool relaunch)> reply) = 0;
};

// Our appcast updater. It fetches the feed, offers the newest update through
// the user interface and, when the user chooses, downloads it, checks its
// Ed25519 signature and only then unpacks it beside the installed layout and
// swaps the two. Nothing of a download is used before its signature holds;
// every refusal changes nothing on disk. Used on the main loop; network and
// disk work run on `background`.
class Updater {
public:
    struct Config {
        std::string feedURL;
        std::string publicKey;         // base64 Ed25519 public key
        std::string currentVersion;    // the running build ("CFBundleVersion")
        std::string currentDisplayVersion;
        std::string bundleIdentifier;  // an update must carry the same
        std::filesystem::path layout;  // the installed layout the update replaces
        rt::Duration checkInterval = std::chrono::hours(24);
        rt::Duration firstCheckDelay = std::chrono::seconds(60);
        uint64_t maxFeedBytes = 1 << 20;
        uint64_t maxDownloadBytes = uint64_t{512} << 20;
        Fetcher::Options fetch;
    };

    // The configuration an installed layout names: its feed, key, versions
    // and identifier. $ZEL_SERVICE_CA_FILE, when set, is the one authority
    // trusted for the feed and downloads (local trials against a test service).
    static Config fromBundle(const MainBundle& bundle);

    // Where the updater keeps its own settings.
    static constexpr std::string_view automaticChecksKey = "ZelAutomaticallyChecksForUpdates";
    static constexpr std::string_view skippedVersionKey = "ZelSkippedUpdateVersion";

    Updater(rt::Executor& mainLoop, Config config, std::shared_ptr<UserDefaults> defaults, UserInterface& ui,
            UserDriverDelegate* delegate, DiagnosticLog& log = DiagnosticLog::shared());
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Begins the scheduled checks. Once.
    void start();
    bool started() const { return started_; }
    // True once started while no update session runs.
    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // A check the user asked for: its result is always shown.
    void checkForUpdates();
    // A scheduled check, as the timer runs it.
    void checkInBackground();

    // Called on the main loop after either state above changed.
    void onStateChange(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Asked on the main loop: whether the application has the user’s attention now.
    std::function<bool()> immediateFocus = [] { return false; };
    // Runs blocking work (the shared blocking pool by default).
    std::function<void(std::function<void()>)> background;
    // Starts the new copy once this one has gone (see relaunchWhenGone).
    std::function<void()> relaunch;

private:
    struct Session;
    void begin(bool userInitiated);
    void found(const std::vector<uint8_t>& feed, bool userInitiated);
    void show(const AppcastItem& item);
    void install(const AppcastItem& item);
    void fail(const std::string& message, bool tellUser);
    void finish();
    void changed();
    void schedule();
    // Verifies, unpacks and swaps; throws UpdateError. Runs off the main loop.
    static void installDownload(const Config& config, const AppcastItem& item, std::span<const uint8_t> bytes);

    rt::Executor& mainLoop_;
    Config config_;
    std::shared_ptr<UserDefaults> defaults_;
    UserInterface& ui_;
    UserDriverDelegate* delegate_;
    DiagnosticLog& log_;
    bool started_ = false;
    bool inSession_ = false;
    bool userInitiated_ = false;
    std::optional<AppcastItem> waiting_;  // found by a scheduled check, left to the application to announce
    std::vector<std::function<void()>> observers_;
    rt::RepeatingTimer timer_;
    std::shared_ptr<Updater*> self_ = std::make_shared<Updater*>(this);
};

// Starts a shell that waits until this process has ended and then runs
// `executable` (no arguments). False when the shell cannot be started.
bool relaunchWhenGone(const std::filesystem::path& executable);

}  // namespace zel::update
