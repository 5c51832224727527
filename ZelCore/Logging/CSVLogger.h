#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/SerialQueue.h"

namespace zel {

// Writes one comma-separated row per sample, and free-text note lines, to a
// log file in a folder of the user's choice. The file is one for all time,
// one per logger instance or one per local calendar day; a file whose header
// no longer matches the columns is left alone and a sibling begun beside it.
//
// All file work happens on the logger's own serial queue, so callers never
// wait for the disk, except through currentFileURL, flush, lastError and
// takePendingNotes, which must not be called from that queue.
class CSVLogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        // The sensor columns and the two averages.
        bool logTemperatures = true;
        // One column per fan and the fan average.
        bool logFanSpeeds = true;
        // Shutdown reason, fan and sensor diagnostics, battery health.
        bool logDiagnostics = true;
        // Daily file names as year-month-day, else month-day-year.
        bool useISO8601Dates = true;
        // 1: a new file per logger; 2: one per local day; anything else: one file.
        std::int64_t newLogMode = 1;
        // The temperature unit named in the header, "C" or "F".
        std::string unitSuffix = "C";
    };

    struct Diagnostics {
        std::string shutdown;
        std::string fans;
        std::string sensors;
        std::string battery;
    };

    // One catalogue sensor of a sample: its key, its name and its reading in
    // the display unit (none when it has no valid reading).
    struct SensorSample {
        std::string id;
        std::string name;
        std::optional<double> value;
    };

    struct FanSample {
        std::string name;
        std::int64_t speed = 0;  // RPM
    };

    static constexpr std::string_view baseName = "Zel Log";
    static constexpr std::string_view queueLabel = "com.brennick.Zel.csvlogger";

    // Touches no file. `carriedNotes` are note lines a previous logger had
    // not yet written (see takePendingNotes); they go ahead of this logger's own.
    CSVLogger(std::filesystem::path folder, Options options, Clock now = systemNow,
              DiagnosticLog& log = DiagnosticLog::shared(), std::string carriedNotes = {});
    // Writes whatever was queued before returning.
    ~CSVLogger();

    CSVLogger(const CSVLogger&) = delete;
    CSVLogger& operator=(const CSVLogger&) = delete;

    // Queues one row; the sample time is read now, on the caller's thread.
    void log(std::vector<SensorSample> sensors, std::vector<FanSample> fans, double avgCPU, double avgComputer,
             std::optional<Diagnostics> diagnostics);
    // Queues one time-stamped note line.
    void logNote(std::string_view note);

    // The file rows go to, or before the first row the file that would be used now.
    std::filesystem::path currentFileURL();
    // Returns once everything queued before it has been handled.
    void flush();
    // What the last write failure said; none after a successful write.
    std::optional<std::string> lastError();
    // Hands over the note lines still waiting for a file, so a logger built
    // in this one's place can write them; afterwards this one holds none.
    std::string takePendingNotes();

    // The header line and one data row, without their line feeds.
    static std::string header(const std::vector<std::string>& sensors, const std::vector<std::string>& fans,
                              const Options& options);
    static std::string row(std::chrono::system_clock::time_point date, const std::vector<std::optional<double>>& temps,
                           double avgCPU, double avgComputer, const std::vector<std::int64_t>& fans,
                           const std::optional<Diagnostics>& diagnostics, const Options& options);

    static std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

private:
    struct Column {
        std::string id;
        std::string name;
    };

    std::filesystem::path proposedFileURL(std::chrono::system_clock::time_point date) const;
    void rotateIfNeeded(std::chrono::system_clock::time_point date);
    void writeRow(std::chrono::system_clock::time_point date, const std::vector<SensorSample>& sensors,
                  const std::vector<FanSample>& fans, double avgCPU, double avgComputer,
                  const std::optional<Diagnostics>& diagnostics);
    void writeNote(std::chrono::system_clock::time_point date, const std::string& line);
    void write(std::string_view text, const std::filesystem::path& url, bool truncate);

    const std::filesystem::path folder_;
    const Options options_;
    std::optional<std::filesystem::path> currentURL_;
    std::optional<std::filesystem::path> currentBaseURL_;
    std::optional<std::string> header_;
    std::vector<Column> sensorColumns_;
    const std::string launchSuffix_;
    std::string pendingNotes_;
    std::optional<std::string> lastError_;
    const Clock now_;
    DiagnosticLog& log_;
    // Last, so it is the first to go: its closures use everything above.
    rt::SerialQueue queue_;
};

}  // namespace zel
