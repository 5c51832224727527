#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The levelled log of both programs. Debug lines are built only while verbose
// output is on: callers pass a producer, which is not called otherwise.
class DiagnosticLog {
public:
    enum class Level { debug, info, notice, error };

    struct Entry {
        Level level;
        std::string category;
        std::string message;
        bool operator==(const Entry&) const = default;
    };

    // Must be safe to call from any thread, concurrently.
    using Sink = std::function<void(const Entry&)>;

    static constexpr std::string_view subsystem = "com.brennick.Zel";

    static std::string_view text(Level level);
    static std::optional<Level> level(std::string_view text);

    explicit DiagnosticLog(Sink sink = writeToUnifiedLog);

    // One per process, created on first use with the default sink.
    static DiagnosticLog& shared();

    bool verbose() const;
    void setVerbose(bool on);

    template <class Producer>
    void debug(std::string_view category, Producer&& producer) const {
        if (!verbose()) return;
        sink_(Entry{Level::debug, std::string(category), std::string(producer())});
    }
    void info(std::string_view category, std::string_view message) const;
    void notice(std::string_view category, std::string_view message) const;
    void error(std::string_view category, std::string_view message) const;

    // The system log (syslog, tagged with the subsystem and the category),
    // plus standard error when it is a terminal or ZEL_LOG_STDERR is set.
    static void writeToUnifiedLog(const Entry& entry);
    // The syslog priority a level is written at (notice stays notice: it is
    // the system's default level, not info).
    static int systemPriority(Level level);

private:
    mutable std::mutex lock_;
    bool isVerbose_ = false;
    Sink sink_;
};

// Keeps every entry, for tests that check what was logged.
class CapturingLogSink {
public:
    DiagnosticLog::Sink sink();
    std::vector<DiagnosticLog::Entry> entries() const;
    // Whether any entry of the level has this exact message.
    bool contains(DiagnosticLog::Level level, std::string_view message) const;
    // Whether any entry of the level has a message containing `part`.
    bool containsPart(DiagnosticLog::Level level, std::string_view part) const;
    void clear();

private:
    struct Store {
        mutable std::mutex mutex;
        std::vector<DiagnosticLog::Entry> entries;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace zel
