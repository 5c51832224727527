/*
 * Turns levels into text and syslog priorities, and hands each entry to the sink chosen at
 * construction, which by default is the system log plus, optionally, standard error. info, notice
 * and error build an Entry and pass it straight on, while the verbose flag that gates debug is
 * read and written under lock_. CapturingLogSink gives tests a sink whose entries live in a shared
 * Store, so every sink it hands out appends to the same list that entries() and contains() read.
 */
#include "Platform/Log/DiagnosticLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace zel {

std::string_view DiagnosticLog::text(Level level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::notice: return "notice";
        case Level::error: return "error";
    }
    // Reached only for a value outside the four enumerators; it falls back to the most severe
    // text.
    return "error";
}

std::optional<DiagnosticLog::Level> DiagnosticLog::level(std::string_view text) {
    // This is the inverse of text() and matches exactly and case-sensitively, so "Debug" gives
    // nullopt.
    for (Level l : {Level::debug, Level::info, Level::notice, Level::error})
        if (DiagnosticLog::text(l) == text) return l;
    return std::nullopt;
}

DiagnosticLog::DiagnosticLog(Sink sink) : sink_(std::move(sink)) {
    // An empty std::function would throw std::bad_function_call when called, so an explicitly
    // empty sink is replaced by the default one.
    if (!sink_) sink_ = writeToUnifiedLog;
}

DiagnosticLog& DiagnosticLog::shared() {
    // Never destroyed, so code running during static destruction or exit handlers still finds a
    // live log.
    static DiagnosticLog* log = new DiagnosticLog();  // used until the very end of the process
    return *log;
}

bool DiagnosticLog::verbose() const {
    // The lock lets one thread switch verbose output while other threads are logging.
    std::lock_guard guard(lock_);
    return isVerbose_;
}

void DiagnosticLog::setVerbose(bool on) {
    std::lock_guard guard(lock_);
    isVerbose_ = on;
}

void DiagnosticLog::info(std::string_view category, std::string_view message) const {
    sink_(Entry{Level::info, std::string(category), std::string(message)});
}

void DiagnosticLog::notice(std::string_view category, std::string_view message) const {
    sink_(Entry{Level::notice, std::string(category), std::string(message)});
}

void DiagnosticLog::error(std::string_view category, std::string_view message) const {
    sink_(Entry{Level::error, std::string(category), std::string(message)});
}

int DiagnosticLog::systemPriority(Level level) {
    switch (level) {
        case DiagnosticLog::Level::debug: return LOG_DEBUG;
        case DiagnosticLog::Level::info: return LOG_INFO;
        case DiagnosticLog::Level::notice: return LOG_NOTICE;
        case DiagnosticLog::Level::error: return LOG_ERR;
    }
    return LOG_ERR;
}

namespace {

bool copyToStandardError() {
    // Decided once, at the first write, so later changes to ZEL_LOG_STDERR or to where standard
    // error points are not seen.
    static const bool copy = isatty(STDERR_FILENO) || std::getenv("ZEL_LOG_STDERR") != nullptr;
    return copy;
}

}  // namespace

void DiagnosticLog::writeToUnifiedLog(const Entry& entry) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER); });
    // setlogmask(0) reads the current mask without changing it, so an entry at a masked priority
    // is never formatted.
    const int priority = systemPriority(entry.level);
    // syslog records have no category field, so the subsystem and category
    // lead the message as a tag that journalctl can be grepped for.
    if (LOG_MASK(priority) & setlogmask(0)) {
        // %.*s prints subsystem by its length because a string_view need not end in NUL; category
        // "fans" and message "x" give "[com.brennick.Zel:fans] x".
        syslog(priority, "[%.*s:%s] %s", static_cast<int>(subsystem.size()), subsystem.data(),
               entry.category.c_str(), entry.message.c_str());
    }
    if (copyToStandardError()) {
        std::string line;
        // The 16 spare bytes cover the longest level text "notice" (6), " [" and "] " (4) and the
        // newline, so the line needs one allocation.
        line.reserve(entry.message.size() + entry.category.size() + 16);
        line.append(text(entry.level)).append(" [").append(entry.category).append("] ").append(entry.message);
        line.push_back('\n');
        // One write per line, so lines of different threads never interleave.
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    }
}

DiagnosticLog::Sink CapturingLogSink::sink() {
    // The lambda holds its own copy of the shared_ptr, so the Store outlives this object while the
    // sink is still in use.
    auto store = store_;
    return [store](const DiagnosticLog::Entry& e) {
        std::lock_guard lock(store->mutex);
        store->entries.push_back(e);
    };
}

std::vector<DiagnosticLog::Entry> CapturingLogSink::entries() const {
    std::lock_guard lock(store_->mutex);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // logging.
    return store_->entries;
}

bool CapturingLogSink::contains(DiagnosticLog::Level level, std::string_view message) const {
    std::lock_guard lock(store_->mutex);
    for (const auto& e : store_->entries)
        if (e.level == level && e.message == message) return true;
    return false;
}

bool CapturingLogSink::containsPart(DiagnosticLog::Level level, std::string_view part) const {
    std::lock_guard lock(store_->mutex);
    // An empty part matches every entry of the level, since find("") returns 0.
    for (const auto& e : store_->entries)
        if (e.level == level && e.message.find(part) != std::string::npos) return true;
    return false;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(store_->mutex);
    store_->entries.clear();
}

}  // namespace zel
