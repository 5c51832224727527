/*
 * Checks that a debug producer runs only while verbose output is on and that the other levels
 * always reach the sink. It also checks that level texts round-trip exactly, that each level maps
 * to its syslog priority, and that Entry equality compares all three fields. Every test captures
 * output through a CapturingLogSink.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "Platform/Log/DiagnosticLog.h"

using namespace zel;
using Level = DiagnosticLog::Level;

TEST(DiagnosticLog, DebugProducerRunsOnlyWhileVerbose) {
    CapturingLogSink capture;
    DiagnosticLog log(capture.sink());
    bool produced = false;
    log.debug("fans", [&] {
        produced = true;
        return std::string("expensive");
    });
    // Verbose output starts off, so the producer was never called and nothing reached the sink.
    EXPECT_FALSE(produced);
    EXPECT_TRUE(capture.entries().empty());

    log.setVerbose(true);
    log.debug("fans", [] { return std::string("F0Tg = 1F 40"); });
    EXPECT_EQ(capture.entries(), (std::vector<DiagnosticLog::Entry>{{Level::debug, "fans", "F0Tg = 1F 40"}}));
}

TEST(DiagnosticLog, OtherLevelsAlwaysReachTheSink) {
    CapturingLogSink capture;
    DiagnosticLog log(capture.sink());
    log.info("app", "one");
    log.notice("helper", "two");
    log.error("csv", "three");
    EXPECT_EQ(capture.entries(), (std::vector<DiagnosticLog::Entry>{
                                     {Level::info, "app", "one"},
                                     {Level::notice, "helper", "two"},
                                     {Level::error, "csv", "three"},
                                 }));
}

TEST(DiagnosticLog, LevelsHaveExactTextsAndSystemPriorities) {
    struct Case {
        const char* text;
        std::optional<Level> level;
    };
    // The last three cases have no level: a word that is not a level name, a capitalised name, and
    // an empty string all give nullopt.
    const Case cases[] = {{"debug", Level::debug}, {"info", Level::info},     {"notice", Level::notice},
                          {"error", Level::error}, {"warning", std::nullopt}, {"Debug", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticLog::level(c.text), c.level) << c.text;
        // text() is only checked for real levels, which shows that text and level() round-trip.
        if (c.level) {
            EXPECT_EQ(DiagnosticLog::text(*c.level), c.text);
        }
    }
    // These compare against the syslog.h constants themselves, so the test does not depend on
    // their numeric values.
    EXPECT_EQ(DiagnosticLog::systemPriority(Level::notice), LOG_NOTICE);
    EXPECT_EQ(DiagnosticLog::systemPriority(Level::debug), LOG_DEBUG);
    EXPECT_EQ(DiagnosticLog::systemPriority(Level::info), LOG_INFO);
    EXPECT_EQ(DiagnosticLog::systemPriority(Level::error), LOG_ERR);
}

TEST(DiagnosticLog, EntriesAreEqualOnlyWhenEveryFieldIs) {
    const DiagnosticLog::Entry e{Level::info, "app", "x"};
    EXPECT_EQ(e, (DiagnosticLog::Entry{Level::info, "app", "x"}));
    EXPECT_NE(e, (DiagnosticLog::Entry{Level::notice, "app", "x"}));
    EXPECT_NE(e, (DiagnosticLog::Entry{Level::info, "fans", "x"}));
    EXPECT_NE(e, (DiagnosticLog::Entry{Level::info, "app", "y"}));
}
