/*
 * Turns each sample into a CSV row and each note into a time-stamped line, and adds them to a file
 * picked by the naming mode. log and logNote read the clock on the caller's thread, then queue the
 * work; writeRow and writeNote run one at a time on the serial queue and share the current file,
 * its base name, its header and its sensor columns. rotateIfNeeded drops that state when the
 * proposed name changes, so the next row picks or begins a file afresh. Notes that come before any
 * row wait in pendingNotes_ and go in ahead of the next row. write begins files whole and appends
 * otherwise, reporting only the first failure of a run and its end.
 */
#include "ZelCore/Logging/CSVLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/Foundation/Uuid.h"

namespace zel {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view category = "csv";
// An existing file is judged by its first line, read from no more than this.
constexpr std::size_t headerProbeBytes = 65'536;

// Local calendar time of `date`, whole seconds.
std::tm localParts(TimePoint date) {
    // to_time_t may round or truncate, so flooring first makes 14:05:09.9 read as 14:05:09 and not
    // 14:05:10.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

// Fixed formats built from the numbers themselves, so no locale can change them.
template <class... Args>
std::string format(const char* pattern, Args... args) {
    // The first call only measures: with no buffer, snprintf returns the length the text would
    // have. A negative result (encoding error) or zero yields an empty string.
    const int size = std::snprintf(nullptr, 0, pattern, args...);
    if (size <= 0) return {};
    // One extra byte holds the terminating NUL that snprintf always writes; it is dropped again
    // just below.
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, args...);
    out.pop_back();
    return out;
}

// "yyyy-MM-dd" + separator + "HH:mm:ss".
std::string timestamp(TimePoint date, char separator) {
    const std::tm t = localParts(date);
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 is held as 125 and 2 before these
    // corrections.
    return format("%04d-%02d-%02d%c%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, separator, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

// For 1 March 2025, iso gives "2025-03-01" and otherwise "03-01-2025".
std::string fileDate(TimePoint date, bool iso) {
    const std::tm t = localParts(date);
    return iso ? format("%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)
               : format("%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
}

// A field's text with the characters that would end the field or the line
// turned into spaces. Ill-formed UTF-8 is repaired so the file stays text.
std::string cleaned(std::string_view text) {
    std::string out = utf8::repaired(text);
    for (char& c : out)
        if (c == ',' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// "%.0f" rounds halves to even, so 72.5 gives "72" and 73.5 gives "74"; -0.2 gives "-0".
std::string whole(double value) { return format("%.0f", value); }

std::filesystem::path sibling(const std::filesystem::path& base) {
    // The stem keeps any date, so "Zel Log 2025-03-01.csv" becomes "Zel Log
    // 2025-03-01.<UUID>.csv". Each call draws a fresh UUID, so each sibling gets its own name.
    return base.parent_path() / (base.stem().string() + "." + Uuid::random().upper() + ".csv");
}

bool fileExists(const std::filesystem::path& path) {
    // The error_code overload does not throw; a path that cannot be checked, such as one under a
    // folder without permission, counts as absent.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The default takes errno at the moment of the call, so it must come straight after the failing
// system call, before anything else can change errno.
[[noreturn]] void fail(std::string what, const std::filesystem::path& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// The first line of the file (without its line feed), or none when it cannot
// be opened or read. Non-blocking, so a pipe put in the file's place cannot stall.
std::optional<std::string> firstLine(const std::filesystem::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    std::string bytes(headerProbeBytes, '\0');
    std::size_t filled = 0;
    // read may return fewer bytes than asked, so it loops until the probe is full, the end is
    // reached or nothing more is ready.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            // On a non-blocking source with nothing ready, what was read so far is kept as the
            // line.
            if (errno == EAGAIN) break;
            // A directory in the file's place opens but fails to read, and ends here; nullopt
            // never equals a header, so the caller begins a sibling.
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    std::string text = utf8::repaired(bytes);
    // Only the line feed ends the line, so a file with CR LF ends keeps "\r" and never matches the
    // header.
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

// write may take part of the data, so the loop advances past what was written and retries after
// EINTR; any other error throws through fail.
void writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write to", path);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}


void append(const std::filesystem::path& path, std::string_view data) {
    // O_APPEND puts each write at the current end of the file; O_NONBLOCK keeps a FIFO in the
    // file's place from stalling the queue.
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) fail("cannot open", path);
    writeAll(fd.get(), data, path);
}

}  // namespace

// launchSuffix_ is drawn once, so in mode 1 every row of this logger goes to the same name. An
// empty Clock falls back to systemNow.
CSVLogger::CSVLogger(std::filesystem::path folder, Options options, Clock now, DiagnosticLog& log,
                     std::string carriedNotes)
    : folder_(std::move(folder)),
      options_(std::move(options)),
      launchSuffix_(Uuid::random().upper()),
      pendingNotes_(std::move(carriedNotes)),
      now_(now ? std::move(now) : Clock(systemNow)),
      log_(log),
      queue_(std::string(queueLabel)) {
    // Every note line ends with a line feed; keep it so whatever was handed over.
    if (!pendingNotes_.empty() && pendingNotes_.back() != '\n') pendingNotes_ += '\n';
}

CSVLogger::~CSVLogger() = default;

// Each column, the last included, ends with a comma, and rows follow the same rule. With no option
// set the header is just "Date,Time,".
std::string CSVLogger::header(const std::vector<std::string>& sensors, const std::vector<std::string>& fans,
                              const Options& options) {
    std::string line = "Date,Time,";
    if (options.logTemperatures) {
        const std::string unit = cleaned(options.unitSuffix);
        for (const std::string& name : sensors) line += cleaned(name) + " (" + unit + "),";
        line += "CPU Average (" + unit + "),Computer Average (" + unit + "),";
    }
    if (options.logFanSpeeds) {
        for (const std::string& name : fans) line += cleaned(name) + " (RPM),";
        line += "Fan Average (RPM),";
    }
    if (options.logDiagnostics) line += "Shutdown Reason,Fan Diagnostics,Sensor Diagnostics,Battery Health,";
    return line;
}

// Columns come in the header's order; temps must be in the same order as the sensor names given to
// header. Absent or non-finite readings print "Invalid".
std::string CSVLogger::row(TimePoint date, const std::vector<std::optional<double>>& temps, double avgCPU,
                           double avgComputer, const std::vector<std::int64_t>& fans,
                           const std::optional<Diagnostics>& diagnostics, const Options& options) {
    std::string line = timestamp(date, ',') + ",";
    if (options.logTemperatures) {
        for (const auto& temperature : temps) {
            // A value that is no number at all counts as no reading.
            line += temperature && std::isfinite(*temperature) ? whole(*temperature) + "," : "Invalid,";
        }
        line += whole(avgCPU) + "," + whole(avgComputer) + ",";
    }
    if (options.logFanSpeeds) {
        // Summing in 128 bits keeps even many int64 speeds from overflowing. The mean is truncated
        // toward zero: 1200, 1301 and 900 sum to 3401, and 3401 / 3 gives 1133.
        __int128 sum = 0;
        for (const std::int64_t speed : fans) {
            line += std::to_string(speed) + ",";
            sum += speed;
        }
        // With no fans the mean is 0, so there is no division by zero.
        const auto mean = fans.empty() ? 0 : static_cast<std::int64_t>(sum / static_cast<__int128>(fans.size()));
        line += std::to_string(mean) + ",";
    }
    if (options.logDiagnostics) {
        if (diagnostics) {
            for (const std::string* text :
                 {&diagnostics->shutdown, &diagnostics->fans, &diagnostics->sensors, &diagnostics->battery})
                line += cleaned(*text) + ",";
        } else {
            // Four empty fields keep the row as wide as the diagnostics header.
            line += ",,,,";
        }
    }
    return line;
}

std::filesystem::path CSVLogger::proposedFileURL(TimePoint date) const {
    const std::string base(baseName);
    // Mode 1 names the file after this logger's suffix, mode 2 after the local date of `date`, and
    // any other value uses one fixed name.
    switch (options_.newLogMode) {
        case 1:
            return folder_ / (base + " " + launchSuffix_ + ".csv");
        case 2:
            return folder_ / (base + " " + fileDate(date, options_.useISO8601Dates) + ".csv");
        default:
            return folder_ / (base + ".csv");
    }
}

void CSVLogger::rotateIfNeeded(TimePoint date) {
    // The check is against the base name, not currentURL_, so a sibling stays current while the
    // proposed name is unchanged. In daily mode the first call after midnight proposes a new name
    // and clears the state.
    if (!currentURL_ || proposedFileURL(date) == currentBaseURL_) return;
    currentURL_.reset();
    currentBaseURL_.reset();
    header_.reset();
}

void CSVLogger::log(std::vector<SensorSample> sensors, std::vector<FanSample> fans, double avgCPU, double avgComputer,
                    std::optional<Diagnostics> diagnostics) {
    const TimePoint date = now_();
    queue_.async([this, date, sensors = std::move(sensors), fans = std::move(fans), avgCPU, avgComputer,
                  diagnostics = std::move(diagnostics)] {
        writeRow(date, sensors, fans, avgCPU, avgComputer, diagnostics);
    });
}

void CSVLogger::writeRow(TimePoint date, const std::vector<SensorSample>& sensors, const std::vector<FanSample>& fans,
                         double avgCPU, double avgComputer, const std::optional<Diagnostics>& diagnostics) {
    rotateIfNeeded(date);
    // base stays the proposed name even when rows go to a sibling, so rotateIfNeeded compares like
    // with like.
    const std::filesystem::path base = currentBaseURL_ ? *currentBaseURL_ : proposedFileURL(date);
    std::filesystem::path target = currentURL_ ? *currentURL_ : base;

    // A file keeps the sensor columns it was begun with.
    std::vector<Column> columns;
    // Once a file is current its sensor columns are fixed: new sensors are dropped, and sensors
    // missing from this sample come out as "Invalid".
    if (currentURL_) {
        columns = sensorColumns_;
    } else {
        for (const SensorSample& sensor : sensors) columns.push_back({sensor.id, sensor.name});
    }

    std::unordered_map<std::string_view, std::optional<double>> readings;
    // emplace keeps the first reading of a repeated id, so a TG0P sent at 70 and then at 99 logs
    // 70.
    for (const SensorSample& sensor : sensors) readings.emplace(sensor.id, sensor.value);

    std::vector<std::string> columnNames;
    for (const Column& column : columns) columnNames.push_back(column.name);
    std::vector<std::string> fanNames;
    std::vector<std::int64_t> speeds;
    for (const FanSample& fan : fans) {
        fanNames.push_back(fan.name);
        speeds.push_back(fan.speed);
    }
    const std::string newHeader = header(columnNames, fanNames, options_);

    // The current file with an unchanged header is continued without reading it. Otherwise its
    // first line decides, which also catches a header change while a file is open.
    if (fileExists(target)) {
        const bool sameAsCurrent = currentURL_ && header_ == newHeader;
        // An existing file is continued only when it was begun with the very
        // same header; otherwise, and when it cannot be read, it is left
        // alone and a new file begun beside it.
        if (!sameAsCurrent && firstLine(target) != newHeader) target = sibling(base);
    }
    // The file is begun, header first and written whole, when the target is a new sibling, a new
    // name or a current file that was deleted.
    const bool begins = !fileExists(target);

    // This state is set even if the write below fails; the next row then finds no file and begins
    // it again with its header.
    currentURL_ = target;
    currentBaseURL_ = base;
    header_ = newHeader;
    sensorColumns_ = std::move(columns);

    std::vector<std::optional<double>> temps;
    for (const Column& column : sensorColumns_) {
        const auto reading = readings.find(column.id);
        temps.push_back(reading == readings.end() ? std::nullopt : reading->second);
    }

    std::string text;
    if (begins) text = newHeader + "\n";
    // Waiting notes go after any header and before the row; exchange leaves pendingNotes_ empty.
    text += std::exchange(pendingNotes_, {});
    text += row(date, temps, avgCPU, avgComputer, speeds, diagnostics, options_);
    text += "\n";
    write(text, target, begins);
}

void CSVLogger::logNote(std::string_view note) {
    const TimePoint date = now_();
    // cleaned() stops a note from splitting its line or adding a field; the space separator sets
    // notes apart from rows.
    std::string line = timestamp(date, ' ') + " " + cleaned(note) + "\n";
    queue_.async([this, date, line = std::move(line)] { writeNote(date, line); });
}

void CSVLogger::writeNote(TimePoint date, const std::string& line) {
    rotateIfNeeded(date);
    // No file yet, or state cleared by rotation: the note waits and is written with the next row.
    if (!currentURL_) {
        pendingNotes_ += line;
        return;
    }
    // The current file was deleted: begin it again with its header, so the
    // rows that follow still sit under one.
    if (!fileExists(*currentURL_) && header_) {
        write(*header_ + "\n" + line, *currentURL_, true);
        return;
    }
    write(line, *currentURL_, false);
}

void CSVLogger::write(std::string_view text, const std::filesystem::path& url, bool truncate) {
    // Every piece of `text` went through cleaned() or is our own ASCII, so it
    // is well-formed UTF-8 already.
    try {
        std::error_code error;
        std::filesystem::create_directories(url.parent_path(), error);
        if (error) throw std::system_error(error, "cannot create folder " + url.parent_path().string());
        // A file being begun is written whole through writeFileAtomically; later rows and notes
        // are appended.
        if (truncate || !fileExists(url)) {
            writeFileAtomically(url, text, 0666);
        } else {
            append(url, text);
        }
    } catch (const std::system_error& failure) {
        // Only the first failure of a run reaches the diagnostic log; later failures just replace
        // the stored message.
        if (!lastError_) log_.error(category, std::string("Log file write failed: ") + failure.what());
        lastError_ = failure.what();
        return;
    }
    // A recovery notice is logged only when a failure came before, so each run of failures gives
    // one error and one notice.
    if (lastError_) log_.notice(category, "Log file writes recovered");
    lastError_.reset();
}

std::filesystem::path CSVLogger::currentFileURL() {
    // sync waits for every task queued before it, so the answer reflects all earlier rows.
    return queue_.sync([this] { return currentURL_ ? *currentURL_ : proposedFileURL(now_()); });
}

void CSVLogger::flush() {
    // The empty task only marks the point in the queue; returning means all earlier work is done.
    queue_.sync([] {});
}

std::optional<std::string> CSVLogger::lastError() {
    return queue_.sync([this] { return lastError_; });
}

std::string CSVLogger::takePendingNotes() {
    // exchange hands the notes over and leaves none, so a second call returns an empty string.
    return queue_.sync([this] { return std::exchange(pendingNotes_, {}); });
}

}  // namespace zel
