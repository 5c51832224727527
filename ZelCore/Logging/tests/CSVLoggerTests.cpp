/*
 * Tests for CSVLogger, driven by a manual clock in a fixed time zone, with files in a temporary
 * folder and the logger's diagnostics captured. The fixture builds loggers on that folder and
 * clock and reads back file names and contents. Each test queues samples and notes, then flushes
 * or releases the logger before checking the files, because writes happen on the logger's queue.
 * rowAtNow builds the expected row for the current clock time from the fixed two-sensor, two-fan
 * sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "ZelCore/Logging/CSVLogger.h"

using namespace zel;
using namespace std::chrono;
using zel::testing::readFile;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

// Local time is five hours behind UTC in these tests, with no daylight saving.
system_clock::time_point local(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    // sys_days gives UTC midnight, and five hours are added to reach the local wall time:
    // local(2025, 3, 1, 23, 59, 59) is 04:59:59 UTC on 2 March.
    return sys_days(year(y) / month(m) / day(d)) + hours(hh + 5) + minutes(mm) + seconds(ss);
}

const std::string uuidPattern = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// These print as 50 and 62 ("%.0f" rounds 61.5 to even 62); the fans average 2501 / 2, cut to
// 1250.
const std::vector<CSVLogger::SensorSample> twoSensors = {{"TC0P", "CPU Proximity", 50.4}, {"TG0P", "GPU", 61.5}};
const std::vector<CSVLogger::FanSample> twoFans = {{"Left", 1200}, {"Right", 1301}};

const std::string twoSensorTwoFanHeader =
    "Date,Time,CPU Proximity (C),GPU (C),CPU Average (C),Computer Average (C),Left (RPM),Right (RPM),"
    "Fan Average (RPM),Shutdown Reason,Fan Diagnostics,Sensor Diagnostics,Battery Health,";

class CSVLoggerTest : public ::testing::Test {
protected:
    // tzset makes localtime_r use the TZ that `zone` set; members are built before SetUp runs, so
    // the variable is already in place.
    void SetUp() override {
        ::tzset();  // takes up the TZ that `zone` set
        clocks.setWall(local(2025, 3, 1, 14, 5, 9));
    }

    std::unique_ptr<CSVLogger> logger(CSVLogger::Options options, std::string carried = {}) {
        return logger(logs, std::move(options), std::move(carried));
    }
    std::unique_ptr<CSVLogger> logger(const std::filesystem::path& in, CSVLogger::Options options,
                                      std::string carried = {}) {
        // Each logger reads the manual clock, so tests move time with clocks.advance instead of
        // sleeping.
        return std::make_unique<CSVLogger>(in, std::move(options), [this] { return clocks.wall(); }, log,
                                           std::move(carried));
    }
    static CSVLogger::Options mode(std::int64_t newLogMode) {
        CSVLogger::Options options;
        options.newLogMode = newLogMode;
        return options;
    }

    // One sample of the two sensors and fans at the current time.
    static void sample(CSVLogger& csv, std::vector<CSVLogger::FanSample> fans = twoFans) {
        csv.log(twoSensors, std::move(fans), 52.5, 48.0, std::nullopt);
    }
    // The default rest is the twoSensors sample: 50 and 62, the averages 52.5 and 48.0 printed as
    // 52 and 48, the fans and their mean 1250, then five empty fields for the absent diagnostics.
    std::string rowAtNow(std::string_view rest = "50,62,52,48,1200,1301,1250,,,,,") const {
        // The stamp is built with strftime, apart from the logger's own formatting, so the two are
        // checked against each other.
        const std::time_t t = system_clock::to_time_t(clocks.wall());
        std::tm parts{};
        ::localtime_r(&t, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d,%H:%M:%S,", &parts);
        return stamp + std::string(rest);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(logs)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The one file beside `known`.
    std::string besides(const std::string& known) const {
        const auto names = files();
        // besides expects exactly two files, the known one and the sibling it returns.
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(std::find(names.begin(), names.end(), known) != names.end()) << known;
        for (const auto& name : names)
            if (name != known) return name;
        return {};
    }
    std::string contents(std::string_view name) const { return readFile(logs / name); }
    std::vector<DiagnosticLog::Entry> csvEntries() const {
        std::vector<DiagnosticLog::Entry> out;
        for (const auto& entry : sink.entries())
            if (entry.category == "csv") out.push_back(entry);
        return out;
    }

    // Declared first so the zone is set before anything else is built and put back last.
    const ScopedEnvironment zone{"TZ", "EST5"};
    TempFolder folder;
    const std::filesystem::path logs = folder.path() / "Logs";
    rt::ManualClocks clocks;
    CapturingLogSink sink;
    DiagnosticLog log{sink.sink()};
};

bool matches(const std::string& name, const std::string& pattern) { return std::regex_match(name, std::regex(pattern)); }

}  // namespace

// Each case checks header and row together, since a row must line up with its header.
TEST_F(CSVLoggerTest, HeaderAndRowFollowTheColumnOptions) {
    struct Case {
        const char* what;
        CSVLogger::Options options;
        std::vector<std::string> sensors, fans;
        std::vector<std::optional<double>> temps;
        double avgCPU, avgComputer;
        std::vector<std::int64_t> speeds;
        std::optional<CSVLogger::Diagnostics> diagnostics;
        std::string header, row;
    };
    CSVLogger::Options fahrenheit;
    fahrenheit.unitSuffix = "F";
    CSVLogger::Options none;
    none.logTemperatures = none.logFanSpeeds = none.logDiagnostics = false;
    CSVLogger::Options fansOnly = none;
    fansOnly.logFanSpeeds = true;
    CSVLogger::Options diagnosticsOnly = none;
    diagnosticsOnly.logDiagnostics = true;
    CSVLogger::Options temperaturesOnly = none;
    temperaturesOnly.logTemperatures = true;

    const Case cases[] = {
        {"everything, with texts that would break the line",
         fahrenheit,
         {"CPU, die", "GPU\r\nCore"},
         {"Left, top", "Right\n"},
         {71.6, std::nullopt},
         72.5,
         73.5,
         {1000, 1001},
         CSVLogger::Diagnostics{"Normal, clean\nshutdown", "OK", "No, 2 faults\r", "Good"},
         "Date,Time,CPU  die (F),GPU  Core (F),CPU Average (F),Computer Average (F),Left  top (RPM),Right  (RPM),"
         "Fan Average (RPM),Shutdown Reason,Fan Diagnostics,Sensor Diagnostics,Battery Health,",
         // Halves round to even, as "%.0f" does; the fan mean is cut toward zero.
         "2025-03-01,14:05:09,72,Invalid,72,74,1000,1001,1000,Normal  clean shutdown,OK,No  2 faults ,Good,"},
        {"no columns at all", none, {"CPU"}, {"Left"}, {50.0}, 50, 50, {1200}, std::nullopt, "Date,Time,",
         "2025-03-01,14:05:09,"},
        {"fan speeds without fans", fansOnly, {}, {}, {}, 0, 0, {}, std::nullopt, "Date,Time,Fan Average (RPM),",
         "2025-03-01,14:05:09,0,"},
        {"diagnostics not given", diagnosticsOnly, {}, {}, {}, 0, 0, {}, std::nullopt,
         "Date,Time,Shutdown Reason,Fan Diagnostics,Sensor Diagnostics,Battery Health,", "2025-03-01,14:05:09,,,,,"},
        {"readings that are no numbers", temperaturesOnly, {"A", "B"}, {}, {NAN, INFINITY}, -0.2, 149.5, {},
         std::nullopt, "Date,Time,A (C),B (C),CPU Average (C),Computer Average (C),",
         "2025-03-01,14:05:09,Invalid,Invalid,-0,150,"},
        {"a name that is not UTF-8", temperaturesOnly, {"Fan\xff"}, {}, {30.0}, 30, 30, {}, std::nullopt,
         "Date,Time,Fan\xEF\xBF\xBD (C),CPU Average (C),Computer Average (C),", "2025-03-01,14:05:09,30,30,30,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CSVLogger::header(c.sensors, c.fans, c.options), c.header);
        // The 900 ms past the second are dropped, not rounded up, so the stamp stays 14:05:09.
        EXPECT_EQ(CSVLogger::row(local(2025, 3, 1, 14, 5, 9) + milliseconds(900), c.temps, c.avgCPU, c.avgComputer,
                                 c.speeds, c.diagnostics, c.options),
                  c.row);
    }
}

// In mode 0 the fixed name takes every row: the header once, then one line per sample, and no
// diagnostics entry.
TEST_F(CSVLoggerTest, OneFileIsBegunWithItsHeaderAndThenAppendedTo) {
    auto csv = logger(mode(0));
    sample(*csv);
    const std::string first = rowAtNow();
    clocks.advance(seconds(2));
    sample(*csv);
    csv->flush();
    EXPECT_EQ(files(), std::vector<std::string>{"Zel Log.csv"});
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader + "\n" + first + "\n" + rowAtNow() + "\n");
    EXPECT_EQ(csv->currentFileURL(), logs / "Zel Log.csv");
    EXPECT_EQ(csv->lastError(), std::nullopt);
    EXPECT_TRUE(csvEntries().empty());
}

// A file already at the fixed name is continued only when its first line equals the new header
// exactly; otherwise it is left untouched and a UUID-named sibling is begun.
TEST_F(CSVLoggerTest, AnEarlierFileIsContinuedOnlyWhenItsFirstLineIsTheHeader) {
    struct Case {
        const char* what;
        std::string earlier;
        bool continued;
    };
    const std::string otherFans = CSVLogger::header({"CPU Proximity", "GPU"}, {"Left"}, CSVLogger::Options{});
    CSVLogger::Options inFahrenheit;
    inFahrenheit.unitSuffix = "F";
    const std::string otherUnit = CSVLogger::header({"CPU Proximity", "GPU"}, {"Left", "Right"}, inFahrenheit);
    const Case cases[] = {
        {"the same header", twoSensorTwoFanHeader + "\nearlier row\n", true},
        {"the same header and nothing else", twoSensorTwoFanHeader, true},
        {"another fan count", otherFans + "\nearlier row\n", false},
        {"another unit", otherUnit + "\nearlier row\n", false},
        {"a renamed sensor", CSVLogger::header({"CPU", "GPU"}, {"Left", "Right"}, {}) + "\n", false},
        {"CR LF line ends", twoSensorTwoFanHeader + "\r\nearlier row\r\n", false},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(logs);
        std::filesystem::create_directories(logs);
        writeFile(logs / "Zel Log.csv", c.earlier);

        auto csv = logger(mode(0));
        sample(*csv);
        sample(*csv);
        csv->flush();
        const std::string twoRows = rowAtNow() + "\n" + rowAtNow() + "\n";
        if (c.continued) {
            EXPECT_EQ(files(), std::vector<std::string>{"Zel Log.csv"});
            EXPECT_EQ(contents("Zel Log.csv"), c.earlier + twoRows);
            continue;
        }
        EXPECT_EQ(contents("Zel Log.csv"), c.earlier) << "left alone";
        const std::string sibling = besides("Zel Log.csv");
        EXPECT_TRUE(matches(sibling, "Zel Log\\." + uuidPattern + "\\.csv")) << sibling;
        EXPECT_EQ(contents(sibling), twoSensorTwoFanHeader + "\n" + twoRows);
        EXPECT_EQ(csv->currentFileURL(), logs / sibling);
    }
}

// A directory at the file's name exists but cannot be read, so the logger begins a sibling and
// leaves the directory as it was.
TEST_F(CSVLoggerTest, AFileThatCannotBeReadIsNeverOverwritten) {
    std::filesystem::create_directories(logs / "Zel Log.csv");
    auto csv = logger(mode(0));
    sample(*csv);
    csv->flush();
    EXPECT_TRUE(std::filesystem::is_directory(logs / "Zel Log.csv"));
    EXPECT_EQ(contents(besides("Zel Log.csv")), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
}

// The second sample brings a third fan, so the header changes: the open file keeps its one row and
// a sibling is begun. The third sample's header matches the sibling's, so it is appended there;
// the mean is 3401 / 3, cut to 1133.
TEST_F(CSVLoggerTest, AChangedHeaderWhileAFileIsOpenBeginsASibling) {
    auto csv = logger(mode(0));
    sample(*csv);
    sample(*csv, {{"Left", 1200}, {"Right", 1301}, {"Rear", 900}});
    sample(*csv, {{"Left", 1200}, {"Right", 1301}, {"Rear", 900}});
    csv->flush();
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
    const std::string threeFans = rowAtNow("50,62,52,48,1200,1301,900,1133,,,,,");
    EXPECT_EQ(contents(besides("Zel Log.csv")), CSVLogger::header({"CPU Proximity", "GPU"}, {"Left", "Right", "Rear"}, {}) + "\n" +
                                      threeFans + "\n" + threeFans + "\n");
}

// Each logger draws its own suffix, so two mode 1 loggers never share a file; before any row,
// currentFileURL gives the proposed name.
TEST_F(CSVLoggerTest, EachLoggerOfTheLaunchModeWritesItsOwnFile) {
    auto first = logger(mode(1));
    auto second = logger(mode(1));
    const auto proposed = first->currentFileURL();
    EXPECT_TRUE(matches(proposed.filename(), "Zel Log " + uuidPattern + "\\.csv")) << proposed;
    sample(*first);
    sample(*second);
    first->flush();
    second->flush();
    EXPECT_EQ(first->currentFileURL(), proposed);
    EXPECT_NE(second->currentFileURL(), proposed);
    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) EXPECT_EQ(contents(name), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
}

// The row at 23:59:59 goes to the first day's file. One second later the note sees a new proposed
// name, clears the state and waits; the next row begins the second day's file with header, note,
// then row.
TEST_F(CSVLoggerTest, TheDailyModeNamesFilesByLocalDateAndRotatesAtMidnight) {
    for (const bool iso : {true, false}) {
        SCOPED_TRACE(iso);
        std::filesystem::remove_all(logs);
        clocks.setWall(local(2025, 3, 1, 23, 59, 59));
        auto options = mode(2);
        options.useISO8601Dates = iso;
        auto csv = logger(options);
        const std::string march1 = iso ? "Zel Log 2025-03-01.csv" : "Zel Log 03-01-2025.csv";
        const std::string march2 = iso ? "Zel Log 2025-03-02.csv" : "Zel Log 03-02-2025.csv";
        EXPECT_EQ(csv->currentFileURL(), logs / march1);

        sample(*csv);
        const std::string lastOfMarch1 = rowAtNow();
        clocks.advance(seconds(1));
        csv->logNote("past midnight");
        sample(*csv);
        csv->flush();
        EXPECT_EQ(files(), (std::vector<std::string>{march1, march2}));
        EXPECT_EQ(contents(march1), twoSensorTwoFanHeader + "\n" + lastOfMarch1 + "\n");
        EXPECT_EQ(contents(march2),
                  twoSensorTwoFanHeader + "\n2025-03-02 00:00:00 past midnight\n" + rowAtNow() + "\n");
        EXPECT_EQ(csv->currentFileURL(), logs / march2);
    }
}

// "Date,Time," is not this sample's header, so the sibling keeps the date in its stem.
TEST_F(CSVLoggerTest, ASiblingOfADailyFileKeepsTheDateInItsName) {
    std::filesystem::create_directories(logs);
    writeFile(logs / "Zel Log 2025-03-01.csv", "Date,Time,\n");
    auto csv = logger(mode(2));
    sample(*csv);
    csv->flush();
    const std::string sibling = besides("Zel Log 2025-03-01.csv");
    EXPECT_TRUE(matches(sibling, "Zel Log 2025-03-01\\." + uuidPattern + "\\.csv")) << sibling;
}

// Notes alone open no file. The clock reads 14:05:09 and 14:05:39 for the notes and 14:06:09 for
// the row, whose file takes both notes after its header; the last note, at 14:06:10, is appended.
// The comma and line feed of the first note become spaces.
TEST_F(CSVLoggerTest, NotesWaitForTheFileTheNextRowOpens) {
    auto csv = logger(mode(0));
    csv->logNote("CPU, too hot\nreally");
    clocks.advance(seconds(30));
    csv->logNote("second note");
    csv->flush();
    EXPECT_TRUE(files().empty()) << "notes alone open no file";

    clocks.advance(seconds(30));
    sample(*csv);
    const std::string row = rowAtNow();
    clocks.advance(seconds(1));
    csv->logNote("after the row");
    csv->flush();
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader +
                                           "\n2025-03-01 14:05:09 CPU  too hot really\n"
                                           "2025-03-01 14:05:39 second note\n" +
                                           row + "\n2025-03-01 14:06:10 after the row\n");
}

// When the file is deleted, a note finds it missing and begins it with the header, so the row
// after it is appended. When a row comes first, the row begins it instead.
TEST_F(CSVLoggerTest, ADeletedFileIsBegunAgainWithItsHeaderEvenWhenANoteComesFirst) {
    auto csv = logger(mode(0));
    sample(*csv);
    csv->flush();
    std::filesystem::remove(logs / "Zel Log.csv");
    csv->logNote("while gone");
    sample(*csv);
    csv->flush();
    EXPECT_EQ(contents("Zel Log.csv"),
              twoSensorTwoFanHeader + "\n2025-03-01 14:05:09 while gone\n" + rowAtNow() + "\n");

    std::filesystem::remove(logs / "Zel Log.csv");
    sample(*csv);
    csv->flush();
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
}

// With no row yet the notes are still waiting, so takePendingNotes gets both; the new logger
// writes them ahead of its own note, under the header.
TEST_F(CSVLoggerTest, PendingNotesCarryOverToTheLoggerBuiltInItsPlace) {
    auto before = logger(mode(1));
    before->logNote("alert one");
    before->logNote("alert two");
    const std::string carried = before->takePendingNotes();
    EXPECT_EQ(before->takePendingNotes(), "") << "handed over, not copied";
    before.reset();

    auto after = logger(mode(1), carried);
    after->logNote("alert three");
    sample(*after);
    after->flush();
    const auto names = files();
    ASSERT_EQ(names.size(), 1u) << "the old logger wrote nothing";
    EXPECT_EQ(contents(names[0]), twoSensorTwoFanHeader +
                                      "\n2025-03-01 14:05:09 alert one\n2025-03-01 14:05:09 alert two\n"
                                      "2025-03-01 14:05:09 alert three\n" +
                                      rowAtNow() + "\n");
}

// TC0P is absent from the second sample and null in the third, so both print "Invalid". TX99 is
// dropped, the first TG0P (70) wins over the second, and 65.2 prints as 65.
TEST_F(CSVLoggerTest, AFileKeepsTheSensorColumnsItWasBegunWith) {
    auto csv = logger(mode(0));
    sample(*csv);
    // TC0P vanished, a new sensor appeared, TG0P is reported twice.
    csv->log({{"TG0P", "GPU", 70.0}, {"TX99", "New", 40.0}, {"TG0P", "GPU", 99.0}}, twoFans, 60, 55, std::nullopt);
    csv->log({{"TC0P", "CPU Proximity", std::nullopt}, {"TG0P", "GPU", 65.2}}, twoFans, 60, 55, std::nullopt);
    csv->flush();
    EXPECT_EQ(files(), std::vector<std::string>{"Zel Log.csv"});
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n" +
                                           rowAtNow("Invalid,70,60,55,1200,1301,1250,,,,,") + "\n" +
                                           rowAtNow("Invalid,65,60,55,1200,1301,1250,,,,,") + "\n");
}

// A plain file where the folder should go makes create_directories fail. That failure and the two
// after it give one error entry; once the file is gone, the next row begins the log anew and one
// notice is logged. The note is not in the file, because that row began it afresh.
TEST_F(CSVLoggerTest, ARunOfWriteFailuresIsReportedOnceAndItsEndOnce) {
    writeFile(folder / "blocked", "a file where the folder should be");
    auto csv = logger(folder / "blocked" / "Logs", mode(0));
    sample(*csv);
    csv->flush();
    const auto failure = csv->lastError();
    ASSERT_TRUE(failure);
    auto entries = csvEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DiagnosticLog::Level::error);
    EXPECT_EQ(entries[0].message, "Log file write failed: " + *failure);

    sample(*csv);
    csv->logNote("also lost");
    csv->flush();
    EXPECT_EQ(csvEntries().size(), 1u);

    std::filesystem::remove(folder / "blocked");
    sample(*csv);
    csv->flush();
    EXPECT_EQ(csv->lastError(), std::nullopt);
    entries = csvEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (DiagnosticLog::Entry{DiagnosticLog::Level::notice, "csv", "Log file writes recovered"}));
    EXPECT_EQ(readFile(folder / "blocked" / "Logs" / "Zel Log.csv"), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
}

// The row is queued but never flushed; destroying the logger is enough for it to reach the file.
TEST_F(CSVLoggerTest, ReleasingALoggerWritesWhatWasQueued) {
    auto csv = logger(mode(0));
    sample(*csv);
    csv.reset();
    EXPECT_EQ(contents("Zel Log.csv"), twoSensorTwoFanHeader + "\n" + rowAtNow() + "\n");
}
