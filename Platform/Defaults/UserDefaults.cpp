#include "Platform/Defaults/UserDefaults.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include "Platform/Foundation/FileDescriptor.h"

namespace zel {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Typed reads

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::size_t skipWhiteSpace(std::string_view text, std::size_t i = 0) {
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    return i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool textIsTrue(std::string_view text) {
    std::size_t i = skipWhiteSpace(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t textInteger(std::string_view text) {
    std::size_t i = skipWhiteSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated negatively so that the lowest value fits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (value < (lowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

double textDouble(std::string_view text) {
    const std::size_t start = skipWhiteSpace(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    // Only a plain decimal number reaches the C library, read in the C
    // locale whatever the process's own locale says about decimal points.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string number(text.substr(start, i - start));
    return strtod_l(number.c_str(), nullptr, cLocale);
}

std::int64_t realToInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool boolFromValue(const PlistValue& value) {
    if (const bool* b = value.getIf<bool>()) return *b;
    if (const std::int64_t* i = value.getIf<std::int64_t>()) return *i != 0;
    if (const double* d = value.getIf<double>()) return *d != 0.0;
    if (const std::string* s = value.getIf<std::string>()) return textIsTrue(*s);
    return false;
}

std::int64_t integerFromValue(const PlistValue& value) {
    if (const bool* b = value.getIf<bool>()) return *b ? 1 : 0;
    if (const std::int64_t* i = value.getIf<std::int64_t>()) return *i;
    if (const double* d = value.getIf<double>()) return realToInteger(*d);
    if (const std::string* s = value.getIf<std::string>()) return textInteger(*s);
    return 0;
}

double doubleFromValue(const PlistValue& value) {
    if (const bool* b = value.getIf<bool>()) return *b ? 1.0 : 0.0;
    if (const std::int64_t* i = value.getIf<std::int64_t>()) return static_cast<double>(*i);
    if (const double* d = value.getIf<double>()) return *d;
    if (const std::string* s = value.getIf<std::string>()) return textDouble(*s);
    return 0.0;
}

std::optional<std::string> stringFromValue(const PlistValue& value) {
    if (const std::string* s = value.getIf<std::string>()) return *s;
    if (const bool* b = value.getIf<bool>()) return std::string(*b ? "1" : "0");
    if (const std::int64_t* i = value.getIf<std::int64_t>()) return std::to_string(*i);
    if (const double* d = value.getIf<double>()) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The store

namespace {

// A change within one tick of the clock that stamps files may share its
// stamp with the one before it, so a file read that soon after it was
// modified may change again unseen by its stamp. On file systems whose
// stamps hold only whole seconds (or milliseconds) that may take two
// seconds; on those with finer stamps the tick is a few milliseconds.
constexpr std::int64_t coarseRacyWindowNanos = 2'000'000'000;
constexpr std::int64_t fineRacyWindowNanos = 50'000'000;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::int64_t nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool isRacy(const timespec& modified) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const bool fine = modified.tv_nsec % 1'000'000 != 0;
    return nanos(now) - nanos(modified) < (fine ? fineRacyWindowNanos : coarseRacyWindowNanos);
}

// "the change to "key"" or "the 3 changes ("a", "b", "c")", for a refusal
// that must say which setting it was.
std::string describeChanges(const std::vector<UserDefaults::Change>& changes) {
    if (changes.size() == 1) return "the change to \"" + changes.front().first + "\"";
    std::string names;
    for (std::size_t i = 0; i < changes.size() && i < 5; ++i) names += (i ? ", \"" : "\"") + changes[i].first + "\"";
    if (changes.size() > 5) names += ", \u2026";
    return "the " + std::to_string(changes.size()) + " changes (" + names + ")";
}

bool ensureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return fs::is_directory(folder, ec);
}

std::string validatedIdentifier(std::string identifier) {
    if (!UserDefaults::isValidIdentifier(identifier)) {
        throw std::invalid_argument("not a usable defaults domain name: \"" + identifier + "\"");
    }
    return identifier;
}

}  // namespace

UserDefaults::Stamp UserDefaults::stampOf(const struct stat& st) {
    Stamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool UserDefaults::Stamp::operator==(const Stamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           nanos(modified) == nanos(other.modified) && nanos(changed) == nanos(other.changed);
}

UserDefaults::UserDefaults(std::string identifier, fs::path folder, ErrorSink onError)
    : identifier_(validatedIdentifier(std::move(identifier))),
      folder_(std::move(folder)),
      path_(folder_ / (identifier_ + ".plist")),
      onError_(onError ? std::move(onError) : ErrorSink(logToSystem)) {}

UserDefaults::UserDefaults(std::string identifier, ErrorSink onError)
    : UserDefaults(std::move(identifier), userConfigFolder(), std::move(onError)) {}

fs::path UserDefaults::userConfigFolder() {
    // Relative values are to be ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir) / ".config";
    }
    throw std::runtime_error("the user has no home folder to keep settings in");
}

bool UserDefaults::isValidIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.size() <= 200 && identifier.front() != '.' &&
           identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

void UserDefaults::logToSystem(std::string_view message) {
    const int length = static_cast<int>(std::min<std::size_t>(message.size(), 4096));
    ::syslog(LOG_USER | LOG_ERR, "%.*s", length, message.data());
    if (::isatty(STDERR_FILENO)) std::fprintf(stderr, "%.*s\n", length, message.data());
}

void UserDefaults::registerDefaults(const PlistDictionary& values) {
    std::lock_guard guard(lock_);
    for (const auto& [key, value] : values) registered_.insert_or_assign(key, value);
}

std::optional<PlistValue> UserDefaults::userValueLocked(std::string_view key) const {
    if (auto p = pending_.find(key); p != pending_.end()) return p->second;
    if (auto f = file_.values.find(key); f != file_.values.end()) return f->second;
    return std::nullopt;
}

std::optional<PlistValue> UserDefaults::object(std::string_view key) const {
    std::lock_guard guard(lock_);
    refreshLocked();
    if (auto user = userValueLocked(key)) return user;
    if (auto r = registered_.find(key); r != registered_.end()) return r->second;
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const auto value = object(key);
    return value ? boolFromValue(*value) : false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::optional<PlistValue> value;
    {
        std::lock_guard guard(lock_);
        refreshLocked();
        value = userValueLocked(key);
        // A real that is no number or infinite has no integer at all: the
        // stored value reads as absent rather than as 0 or a limit.
        if (value) {
            if (const double* real = value->getIf<double>(); real && !std::isfinite(*real)) value.reset();
        }
        if (!value) {
            if (auto r = registered_.find(key); r != registered_.end()) value = r->second;
        }
    }
    return value ? integerFromValue(*value) : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = object(key);
    return value ? doubleFromValue(*value) : 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = object(key);
    return value ? stringFromValue(*value) : std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
    const auto value = object(key);
    const PlistArray* array = value ? value->getIf<PlistArray>() : nullptr;
    if (!array) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const PlistValue& element : *array) {
        const std::string* text = element.getIf<std::string>();
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

void UserDefaults::checkStorable(std::string_view key, const PlistValue& value) {
    // What the file cannot hold or would not read back is refused before it
    // is taken, rather than left behind as a change that fails every later
    // write. Counted as the writer goes, nothing kept: the writer refuses
    // what the form cannot hold (a NUL, text that is no UTF-8, a date out
    // of range, nesting too deep) and a value past the file's bounds alone.
    PlistDictionary probe;
    probe.emplace(std::string(key), value);
    propertyList::xmlSize(probe);
}

bool UserDefaults::set(std::string_view key, PlistValue value) {
    checkStorable(key, value);
    std::vector<Change> changes;
    changes.emplace_back(std::string(key), std::move(value));
    std::lock_guard guard(lock_);
    try {
        changeLocked(std::move(changes), 0, 0);
        return true;
    } catch (const propertyList::Error&) {
        return false;
    }
}

void UserDefaults::remove(std::string_view key) {
    std::vector<Change> changes;
    changes.emplace_back(std::string(key), std::nullopt);
    std::lock_guard guard(lock_);
    try {
        changeLocked(std::move(changes), 0, 0);
    } catch (const propertyList::Error&) {
        // Reported; nothing of it is kept.
    }
}

void UserDefaults::apply(std::vector<Change> changes, std::size_t headroom, std::size_t valueHeadroom) {
    for (const auto& [key, value] : changes) {
        if (value) checkStorable(key, *value);
    }
    std::lock_guard guard(lock_);
    changeLocked(std::move(changes), headroom, valueHeadroom);
}

void UserDefaults::changeLocked(std::vector<Change> changes, std::size_t headroom, std::size_t valueHeadroom) {
    // What the changes replace among those not yet written, put back when
    // the file cannot take them.
    std::set<std::string, std::less<>> touched;
    std::vector<decltype(pending_)::node_type> earlier;
    for (const auto& [key, value] : changes) {
        if (touched.insert(key).second) {
            if (auto node = pending_.extract(key)) earlier.push_back(std::move(node));
        }
        pending_.insert_or_assign(key, value);
    }
    try {
        writeLocked(headroom, valueHeadroom, describeChanges(changes));
    } catch (const propertyList::Error&) {
        for (const auto& key : touched) pending_.erase(key);
        for (auto& node : earlier) pending_.insert(std::move(node));
        throw;
    }
}

bool UserDefaults::synchronize() {
    std::lock_guard guard(lock_);
    if (pending_.empty()) return true;
    try {
        return writeLocked(0, 0, "the changes not yet saved");
    } catch (const propertyList::Error&) {
        return false;
    }
}

std::uint64_t UserDefaults::fileReads() const {
    std::lock_guard guard(lock_);
    return fileReads_;
}

PlistDictionary UserDefaults::persistentDomain() const {
    std::lock_guard guard(lock_);
    refreshLocked();
    PlistDictionary values = file_.values;
    for (const auto& [key, value] : pending_) {
        if (value) {
            values.insert_or_assign(key, *value);
        } else {
            values.erase(key);
        }
    }
    return values;
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    PlistDictionary values = persistentDomain();
    std::lock_guard guard(lock_);
    for (const auto& [key, value] : registered_) values.emplace(key, value);
    return values;
}

namespace {

// How long a file must stand still before bytes of it that do not read are
// taken for what it holds, rather than for a copy another program is
// still writing into it piece by piece; and how many reads, and how long,
// a file being written may take before it is left as it stands.
constexpr auto stillMoment = std::chrono::milliseconds(50);
constexpr int maxReadsWhileWritten = 4;
constexpr auto maxWaitWhileWritten = std::chrono::seconds(1);

}  // namespace

UserDefaults::Snapshot UserDefaults::readFileLocked() const {
    // A copy written over the file in place (truncated, then written a
    // piece at a time, under no lock of ours) reads as damaged while it is
    // under way. Bytes that do not read are the file's only once it stands
    // still as it was read; until then it is read again, and a file that
    // is still being written when the reads run out is never set aside.
    const auto deadline = std::chrono::steady_clock::now() + maxWaitWhileWritten;
    for (int reads = 1;; ++reads) {
        std::chrono::steady_clock::time_point opened;
        Stamp afterRead;
        Snapshot snapshot = readFileOnceLocked(opened, afterRead);
        if (!snapshot.problem || !snapshot.stamp.exists) return snapshot;
        Stamp seen = afterRead.exists ? afterRead : snapshot.stamp;
        const bool still = standsStillLocked(seen, opened, deadline);
        if (still && seen == snapshot.stamp) return snapshot;
        if (!still || reads == maxReadsWhileWritten || std::chrono::steady_clock::now() >= deadline) {
            snapshot.unsettled = true;
            return snapshot;
        }
    }
}

bool UserDefaults::standsStillLocked(Stamp& seen, std::chrono::steady_clock::time_point& since,
                                     std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        Stamp now;
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) now = stampOf(st);
        else if (errno != ENOENT && errno != ENOTDIR) now = seen;
        const auto at = std::chrono::steady_clock::now();
        if (!(now == seen)) {
            seen = now;
            since = at;
        }
        // Unchanged for the moment as watched from here, and as its change
        // time tells where that is fine. Neither alone: a change time is
        // taken from a clock that lags when the machine is loaded (a file
        // written a moment ago may seem older), and one written within the
        // same tick as the last may keep its stamp.
        const bool fine = seen.changed.tv_nsec % 1'000'000 != 0;
        timespec clock{};
        clock_gettime(CLOCK_REALTIME, &clock);
        const std::int64_t age = nanos(clock) - nanos(seen.changed);
        const bool quiet = at - since >= stillMoment &&
                           (!seen.exists || !fine || age < 0 ||
                            age >= std::chrono::nanoseconds(stillMoment).count());
        if (quiet) return true;
        if (at >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

UserDefaults::Snapshot UserDefaults::readFileOnceLocked(std::chrono::steady_clock::time_point& opened,
                                                        Stamp& afterRead) const {
    Snapshot snapshot;
    opened = std::chrono::steady_clock::now();
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return snapshot;
        snapshot.problem = errnoText("cannot be opened");
        struct stat st {};
        snapshot.stamp.exists = true;
        if (::stat(path_.c_str(), &st) == 0) snapshot.stamp = stampOf(st);
        return snapshot;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        snapshot.stamp.exists = true;
        snapshot.problem = errnoText("cannot be examined");
        return snapshot;
    }
    snapshot.stamp = stampOf(st);
    afterRead = snapshot.stamp;
    if (!S_ISREG(st.st_mode)) {
        snapshot.problem = "is not a regular file";
        return snapshot;
    }
    if (static_cast<std::uint64_t>(st.st_size) > propertyList::maxBytes) {
        snapshot.problem = "is larger than " + std::to_string(propertyList::maxBytes) + " bytes";
        return snapshot;
    }
    ++fileReads_;
    try {
        // Its own size, not twice it as growing by doubling would take.
        snapshot.bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                snapshot.problem = errnoText("cannot be read");
                return snapshot;
            }
            if (n == 0) break;
            snapshot.bytes.append(buffer, static_cast<std::size_t>(n));
            if (snapshot.bytes.size() > propertyList::maxBytes) {
                snapshot.problem = "is larger than " + std::to_string(propertyList::maxBytes) + " bytes";
                return snapshot;
            }
        }
        // Written while it was read, the bytes may be of no one version.
        struct stat after {};
        if (::fstat(fd.get(), &after) == 0) afterRead = stampOf(after);
        // The bytes this store last wrote or read are not parsed again: their
        // values are the ones it holds, or they are as damaged as before.
        if (file_.stamp.exists && snapshot.bytes == file_.bytes) {
            snapshot.known = true;
            snapshot.problem = file_.problem;
            return snapshot;
        }
        // The first releases wrote carriage returns raw, and read them back
        // as they stand: a file they wrote keeps them. Any other file reads
        // them as XML does, as line breaks. A file that may be theirs is
        // read once keeping them; when it is not theirs after all, the line
        // breaks are made from what was kept, and it is read again only
        // where they cannot be (a carriage return written as a reference).
        std::optional<PlistValue> root;
        if (snapshot.bytes.find('\r') != std::string::npos && propertyList::beginsAsEarlierForm(snapshot.bytes)) {
            auto kept = propertyList::parseKeepingCarriageReturns(snapshot.bytes);
            const PlistDictionary* values = kept.value.getIf<PlistDictionary>();
            if (values) snapshot.earlierForm = writtenByEarlierRelease(*values, snapshot.bytes);
            if (snapshot.earlierForm || propertyList::keptAsLineBreaks(kept)) root = std::move(kept.value);
        }
        if (!root) root = propertyList::parse(snapshot.bytes);
        if (PlistDictionary* values = root->getIf<PlistDictionary>()) {
            if (auto why = snapshot.earlierForm ? std::nullopt
                                                : unsaveable(*values, snapshot.bytes, snapshot.earlierForm)) {
                snapshot.problem = std::move(*why);
            } else {
                snapshot.values = std::move(*values);
            }
        } else {
            snapshot.problem = "holds no dictionary at its top level";
        }
    } catch (const propertyList::Error& e) {
        snapshot.problem = std::string("is not a readable property list (") + e.what() + ")";
    } catch (const std::exception& e) {
        // Memory running out or any other failure while reading it: the
        // program comes up without the file, as with a damaged one.
        snapshot.problem = std::string("could not be read (") + e.what() + ")";
    }
    return snapshot;
}

std::optional<propertyList::XmlForm> UserDefaults::writtenByEarlierRelease(const PlistDictionary& values,
                                                                             std::string_view bytes) {
    // Only the first of them wrote carriage returns raw.
    const auto form = bytes.find('\r') != std::string_view::npos ? propertyList::XmlForm::earlierRawCarriageReturns
                                                                 : propertyList::XmlForm::earlierCarriageReturnReferences;
    try {
        if (propertyList::measureXml(values, bytes, {}, form).same) return form;
    } catch (const propertyList::Error&) {
        // past the bound in that form: no save of it wrote this
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::unsaveable(const PlistDictionary& values, std::string_view bytes,
                                                    std::optional<propertyList::XmlForm>& earlierForm) {
    // Whatever a save of this release or an earlier one wrote is taken
    // whole: it holds to the bound that save kept (the same values, and the
    // same bytes in its own form), and the next start takes whatever a save
    // writes now. Where this release's form of it would leave a change no
    // room, the change is refused where it is made. Any other file, taken,
    // must leave the room the program's own settings take after it, or
    // every later save would fail. Counted as the writer goes, nothing kept.
    std::optional<propertyList::XmlMeasure> measure;
    std::string tooLarge;
    try {
        measure = propertyList::measureXml(values, bytes);
        if (measure->same) return std::nullopt;
    } catch (const propertyList::Error& e) {
        tooLarge = e.what();
    }
    earlierForm = writtenByEarlierRelease(values, bytes);
    if (earlierForm) return std::nullopt;
    if (!measure) return "is more than a settings file may hold: saved again it " + tooLarge;
    if (measure->values + roomValues > propertyList::maxElements || measure->bytes + roomBytes > propertyList::maxBytes) {
        return "holds " + std::to_string(measure->values) + " values taking " + std::to_string(measure->bytes) +
               " bytes written as XML, leaving fewer than the " + std::to_string(roomValues) + " values and " +
               std::to_string(roomBytes) + " bytes of a settings file's " + std::to_string(propertyList::maxElements) +
               " and " + std::to_string(propertyList::maxBytes) + " that the program's own settings need";
    }
    return std::nullopt;
}

void UserDefaults::adoptLocked(Snapshot snapshot) const {
    // A file that was there and is gone (removed, or its folder with it) is
    // lost like a damaged one; a file that never was is a first start.
    const bool vanished = !snapshot.stamp.exists && !file_.values.empty();
    if (vanished) snapshot.problem = "was removed";
    const bool alreadyReported = file_.problem && file_.stamp == snapshot.stamp;
    if (snapshot.problem && !alreadyReported) {
        const char* keep = vanished ? "" : " and keeps a copy of it beside the new file";
        onError_(path_.string() + " " + *snapshot.problem +
                 (file_.values.empty()
                      ? std::string("; its values are ignored, and the next change keeps a copy of it beside the new file")
                      : std::string("; the settings last read from it stay in use, and the next change saves them "
                                    "whole") +
                            keep));
    }
    // Damaged, cut short or made unreadable under a running program: what it
    // held a moment ago is still the user's, not an empty set.
    bool saveHeld = false;
    if (snapshot.problem) {
        snapshot.values = std::move(file_.values);
    } else {
        if (file_.problem && !file_.values.empty()) {
            // A new file over the one this store lost: its writer had none of
            // the values held here (the settings tool writing one key makes a
            // file of that key alone). What it lacks stays; what it has wins.
            for (auto& [key, value] : file_.values)
                if (!snapshot.values.contains(key)) held_.insert_or_assign(key, std::move(value));
            saveHeld = !held_.empty();
            if (saveHeld)
                onError_(path_.string() + " was written anew by another program while the settings last read from "
                                          "it were kept; they stay for the keys it lacks and are saved whole");
        }
        std::erase_if(held_, [&](const auto& entry) { return snapshot.values.contains(entry.first); });
        for (const auto& [key, value] : held_) snapshot.values.emplace(key, value);
    }
    racy_ = snapshot.stamp.exists && isRacy(snapshot.stamp.modified);
    file_ = std::move(snapshot);
    if (saveHeld) {
        try {
            writeLocked(0, 0, "the settings kept from the lost file");
        } catch (const propertyList::Error&) {
            // Reported; the values stay held for the next write.
        }
    }
}

UserDefaults::ReadBurst::ReadBurst(const UserDefaults& defaults) : defaults_(defaults) {
    std::lock_guard guard(defaults_.lock_);
    ++defaults_.bursts_;
}

UserDefaults::ReadBurst::~ReadBurst() {
    std::lock_guard guard(defaults_.lock_);
    if (--defaults_.bursts_ == 0) defaults_.lookedInBurst_.reset();
}

void UserDefaults::refreshLocked() const {
    // A start (this store's first look) clears what killed saves left.
    if (!startLooked_) {
        startLooked_ = true;
        removeTemporariesLocked(false);
    }
    if (bursts_ > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (lookedInBurst_ && now - *lookedInBurst_ < std::chrono::seconds(1)) return;
        lookedInBurst_ = now;
    }
    Stamp current;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        current = stampOf(st);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        current = file_.stamp;
    }
    if (current == file_.stamp && !racy_) return;
    Snapshot fresh = readFileLocked();
    if (fresh.known) {
        file_.stamp = fresh.stamp;
        racy_ = isRacy(fresh.stamp.modified);
        return;
    }
    adoptLocked(std::move(fresh));
}

FileDescriptor UserDefaults::lockFileLocked(bool wait) const {
    const fs::path lockPath = folder_ / ("." + identifier_ + ".plist.lock");
    FileDescriptor lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lockFd.valid()) return lockFd;
    while (::flock(lockFd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return FileDescriptor();
    }
    return lockFd;
}

namespace {

// The name a save's temporary takes: "." + identifier + ".plist.saving-"
// + six letters or digits (mkstemp's). A word of its own before them: the
// six alone ("backup") could be a name a user chose.
constexpr std::string_view temporaryInfix = ".plist.saving-";
constexpr std::size_t temporaryUnique = 6;

bool isTemporaryName(std::string_view name, std::string_view identifier) {
    if (name.size() != 1 + identifier.size() + temporaryInfix.size() + temporaryUnique || name.front() != '.' ||
        name.substr(1, identifier.size()) != identifier ||
        name.substr(1 + identifier.size(), temporaryInfix.size()) != temporaryInfix)
        return false;
    for (const char c : name.substr(name.size() - temporaryUnique))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

void UserDefaults::removeTemporariesLocked(bool locked) const {
    // A save killed before its rename leaves its temporary (as large as the
    // file) behind. Each save makes and renames or removes its own under the
    // lock, so while this process holds the lock none is any save's. Only
    // regular files of this user under the name a save gives are removed,
    // by name within the folder: a link is never followed, another user's
    // file never touched.
    FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    std::vector<std::string> names;
    {
        const int listed = ::dup(folder.get());
        DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!directory) {
            if (listed >= 0) ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(directory))
            if (isTemporaryName(entry->d_name, identifier_)) names.emplace_back(entry->d_name);
        ::closedir(directory);
    }
    if (names.empty()) return;
    // At a start, only when no save holds the lock now: one under way is
    // left to end, and the next save removes what it did not.
    FileDescriptor lock;
    if (!locked) {
        lock = lockFileLocked(false);
        if (!lock.valid()) return;
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(folder.get(), name.c_str(), 0);
    }
}

bool UserDefaults::saveFailed(const std::string& why) const {
    onError_("cannot save settings to " + path_.string() + ": " + why);
    return false;
}

bool UserDefaults::writeLocked(std::size_t headroom, std::size_t valueHeadroom, std::string_view changed) const {
    auto failed = [this](const std::string& why) { return saveFailed(why); };
    if (!ensureFolder(folder_)) return failed(errnoText("no folder " + folder_.string()));

    FileDescriptor lockFd = lockFileLocked(true);
    if (!lockFd.valid()) return failed(errnoText("cannot lock the settings in " + folder_.string()));
    removeTemporariesLocked(true);

    // Another process may have written since this store last looked. A file
    // that no longer reads, or is gone, still held the values last read from
    // it. One that read, whose stamp is still the one last read (and could
    // not hide a change), is that file: it is not read again. One that did
    // not is, since what failed may have been this process (memory). One
    // that did not read and changed before it could be set aside is read
    // again, a few times.
    for (int attempt = 1;; ++attempt) {
        Snapshot current;
        struct stat before {};
        if (!racy_ && !file_.problem && file_.stamp.exists && ::stat(path_.c_str(), &before) == 0 &&
            stampOf(before) == file_.stamp) {
            current.stamp = file_.stamp;
            current.known = true;
        } else {
            current = readFileLocked();
        }
        const bool vanished = !current.stamp.exists && !file_.values.empty();
        if (vanished && !file_.problem)
            onError_(path_.string() + " was removed; the settings last read from it are saved whole");

        // The changes are made to the values in place (a large file is not
        // copied for one change), and what they replaced is put back when the
        // file cannot take them.
        const bool heldValues = current.problem || vanished || current.known;
        PlistDictionary& values = heldValues ? file_.values : current.values;
        std::vector<std::pair<std::string, std::optional<PlistValue>>> replaced;
        auto change = [&values, &replaced](const std::string& key, const std::optional<PlistValue>& value) {
            auto at = values.find(key);
            replaced.emplace_back(key, at == values.end() ? std::nullopt : std::optional(std::move(at->second)));
            if (!value) {
                if (at != values.end()) values.erase(at);
            } else if (at != values.end()) {
                at->second = *value;
            } else {
                values.emplace(key, *value);
            }
        };
        for (const auto& [key, value] : held_)
            if (!values.contains(key)) change(key, value);
        for (const auto& [key, value] : pending_) change(key, value);
        auto putBack = [&] {
            if (!heldValues) return;
            for (auto entry = replaced.rbegin(); entry != replaced.rend(); ++entry) {
                if (entry->second) values.insert_or_assign(entry->first, std::move(*entry->second));
                else values.erase(entry->first);
            }
        };
        Saved saved = Saved::no;
        try {
            saved = replaceFileLocked(values, current, headroom, valueHeadroom, changed);
        } catch (...) {
            putBack();
            throw;
        }
        if (saved == Saved::yes) return true;
        putBack();
        if (saved == Saved::no) return false;
        // Still written when its reads ran out, or changed again after each.
        if (current.unsettled || attempt == maxReadsWhileWritten)
            return failed("another program kept writing " + path_.string() +
                          " while it did not read; the changes are kept for the next save");
    }
}

UserDefaults::Saved UserDefaults::replaceFileLocked(PlistDictionary& values, const Snapshot& current,
                                                    std::size_t headroom, std::size_t valueHeadroom,
                                                    std::string_view changed) const {
    auto failed = [this](const std::string& why) {
        saveFailed(why);
        return Saved::no;
    };
    std::string xml;
    std::optional<propertyList::XmlForm> writtenForm;
    try {
        // Held to the bound the next start reads, less the room a caller
        // keeps free; counted as the file is written, and refused the
        // moment it passes.
        if (valueHeadroom >= propertyList::maxElements || headroom >= propertyList::maxBytes) {
            throw propertyList::Error(
                std::string(changed) + " would need room for " + std::to_string(valueHeadroom) + " values and " +
                std::to_string(headroom) + " bytes beyond the settings, where a settings file holds at most " +
                std::to_string(propertyList::maxElements) + " values and " + std::to_string(propertyList::maxBytes) +
                " bytes in all");
        }
        const propertyList::WriteLimits limits{propertyList::maxElements - valueHeadroom,
                                               propertyList::maxBytes - headroom};
        try {
            xml = propertyList::toXml(values, limits);
        } catch (const propertyList::TooLarge& e) {
            // A file an earlier release wrote up to its bound may take more
            // than the bound in this form (its control characters written
            // raw, here as references). It is written again in its own form
            // then, which every start takes whole as it took that file, so
            // that it still takes changes that fit (the program's own small
            // settings at every start above all).
            const Snapshot& replaced = current.known ? file_ : current;
            if (replaced.earlierForm) {
                try {
                    xml = propertyList::toXml(values, limits, *replaced.earlierForm, replaced.bytes);
                    writtenForm = replaced.earlierForm;
                } catch (const propertyList::TooLarge&) {
                    // Past the bound in that form too: refused below.
                }
            }
            if (!writtenForm) {
                std::string room;
                if (valueHeadroom || headroom)
                    room = ", keeping room for " + std::to_string(valueHeadroom) + " values and " +
                           std::to_string(headroom) + " bytes more";
                throw propertyList::TooLarge(std::string(changed) + " was not saved: the settings file " + e.what() +
                                             room);
            }
        }
    } catch (const propertyList::Error& e) {
        failed(e.what());
        throw;
    }

    std::string temporary = (folder_ / ("." + identifier_ + std::string(temporaryInfix) + "XXXXXX")).string();
    FileDescriptor out(::mkstemp(temporary.data()));
    if (!out.valid()) return failed(errnoText("cannot create a file in " + folder_.string()));
    auto abandon = [&temporary, &failed](const std::string& why) {
        ::unlink(temporary.c_str());
        return failed(why);
    };
    if (::fchmod(out.get(), 0600) != 0) return abandon(errnoText("cannot set the file mode"));
    if (!writeAll(out.get(), xml)) return abandon(errnoText("cannot write"));
    if (::fsync(out.get()) != 0) return abandon(errnoText("cannot flush"));

    if (current.problem && current.stamp.exists) {
        // What sits there is kept under a name of its own before the new
        // file replaces it (a hard link where possible, else a rename), and
        // only when it is the file that was read: the same file, of the same
        // size, changed no later. Another program writing it in place
        // meanwhile made other bytes of it, which are read again.
        auto changedSince = [&current](const struct stat& st) {
            // Linking it changes its change time, not the rest.
            const Stamp now = stampOf(st);
            return now.device != current.stamp.device || now.inode != current.stamp.inode ||
                   now.size != current.stamp.size || nanos(now.modified) != nanos(current.stamp.modified);
        };
        auto readAgain = [&temporary] {
            ::unlink(temporary.c_str());
            return Saved::fileChanged;
        };
        struct stat st {};
        if (current.unsettled || ::stat(path_.c_str(), &st) != 0 || !(stampOf(st) == current.stamp)) return readAgain();
        std::optional<fs::path> backup;
        for (int n = 1; n <= 100 && !backup; ++n) {
            fs::path candidate = path_;
            candidate += n == 1 ? ".corrupt" : ".corrupt-" + std::to_string(n);
            if (::link(path_.c_str(), candidate.c_str()) == 0) {
                if (::lstat(candidate.c_str(), &st) != 0 || changedSince(st)) {
                    ::unlink(candidate.c_str());
                    return readAgain();
                }
                backup = candidate;
            } else if (errno != EEXIST) {
                if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                    if (::lstat(candidate.c_str(), &st) != 0 || changedSince(st)) {
                        ::renameat2(AT_FDCWD, candidate.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
                        return readAgain();
                    }
                    backup = candidate;
                } else if (errno != EEXIST) {
                    return abandon(errnoText("cannot keep a copy of the unreadable file"));
                }
            }
        }
        if (!backup) return abandon("too many copies of unreadable files already");
        onError_("kept the unreadable " + path_.string() + " as " + backup->string());
    }

    if (::rename(temporary.c_str(), path_.c_str()) != 0) return abandon(errnoText("cannot replace the file"));
    FileDescriptor folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid()) ::fsync(folderFd.get());

    Snapshot written;
    written.bytes = std::move(xml);
    written.values = std::move(values);
    written.earlierForm = writtenForm;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) written.stamp = stampOf(st);
    file_ = std::move(written);
    // Whoever writes after this store does so by replacing the file (a new
    // inode and stamp) or under a stamp that differs: a stamp equal to this
    // write's is this write, however recent, and is not read again.
    racy_ = false;
    pending_.clear();
    held_.clear();
    return Saved::yes;
}

}  // namespace zel
