/*
 * Exercises the log query tool through its three stages: parsing and matching predicates, reading
 * the show command's arguments, and rendering output for given entries, a current time and a boot
 * time. Parse failures must throw UsageError with a readable message. The rendering test fixes the
 * time zone and reuses one set of entries to show how the window, the predicate and --info each
 * change what is printed.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "MachineSim/Client/LogQuery.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Testing/ScopedEnvironment.h"

using namespace zel::machine::sim::logtool;

namespace {

// What the application asks for: the boot-fault entries since the boot.
constexpr const char* kBootFaults =
    R"(processImagePath CONTAINS[c] "DumpPanic" && eventMessage CONTAINS[c] "boot faults")";

// Builds an entry whose image path is the process name under /usr/libexec/, so image-path
// predicates can be tested through the process name alone; time defaults to 1000 and pid to 97.
Entry entry(std::string process, std::string message, double time = 1000, int64_t pid = 97) {
    Entry e;
    e.time = time;
    e.process = process;
    e.processImagePath = "/usr/libexec/" + process;
    e.pid = pid;
    e.message = std::move(message);
    return e;
}

}  // namespace

TEST(LogQueryPredicate, MatchesEntriesAsTheSystemsLanguageDoes) {
    struct Case {
        const char* predicate;
        Entry entry;
        bool matches;
    };
    // [c] makes a comparison case-insensitive, so "Boot Faults" fails the plain CONTAINS. A bare =
    // and single quotes are taken like ==. The kernel entry fails kBootFaults because its image
    // path lacks DumpPanic. LIKE takes * and ?, so "boot*: ?st" matches "boot faults: rst".
    // composedMessage reads the message text.
    const Case cases[] = {
        {kBootFaults, entry("DumpPanic", "boot faults: rst"), true},
        {kBootFaults, entry("DumpPanic", "Boot Faults: crash"), true},
        {kBootFaults, entry("kernel", "boot faults register cleared"), false},
        {kBootFaults, entry("DumpPanic", "panic report written"), false},
        {R"(eventMessage CONTAINS "boot faults")", entry("DumpPanic", "Boot Faults: crash"), false},
        {R"(process == "DumpPanic")", entry("DumpPanic", "x"), true},
        {R"(process = 'dumppanic')", entry("DumpPanic", "x"), false},
        {R"(process ==[c] 'dumppanic')", entry("DumpPanic", "x"), true},
        {R"(process != "kernel" AND NOT eventMessage ENDSWITH "x")", entry("DumpPanic", "x"), false},
        {R"(process BEGINSWITH "Dump" and eventMessage endswith "x")", entry("DumpPanic", "x"), true},
        {R"(process == "kernel" || (processIdentifier == 97 && eventMessage LIKE "boot*: ?st"))",
         entry("DumpPanic", "boot faults: rst"), true},
        {R"(processIdentifier != 97)", entry("DumpPanic", "x"), false},
        {R"(!(process == "kernel"))", entry("DumpPanic", "x"), true},
        {R"(composedMessage CONTAINS[cd] "FAULTS")", entry("DumpPanic", "boot faults"), true},
        {R"(eventMessage CONTAINS "say \"hi\"")", entry("DumpPanic", "they say \"hi\" twice"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.predicate);
        // Parsing happens inside the loop, so an unexpected UsageError aborts the whole test
        // rather than one case.
        EXPECT_EQ(Predicate::parse(c.predicate).matches(c.entry), c.matches);
    }
}

TEST(LogQueryPredicate, IsEchoedInTheSystemsWordingAndRefusedWhenUnreadable) {
    // The echo rewrites && to AND, || and or to OR, ! to NOT and single quotes to double quotes,
    // keeping parentheses where they were written.
    EXPECT_EQ(Predicate::parse(kBootFaults).description(),
              R"(processImagePath CONTAINS[c] "DumpPanic" AND eventMessage CONTAINS[c] "boot faults")");
    EXPECT_EQ(Predicate::parse(R"(process == 'a' || (subsystem == "b" && ! category == "c") or process == "d")")
                  .description(),
              R"(process == "a" OR (subsystem == "b" AND NOT category == "c") OR process == "d")");

    struct Case {
        const char* predicate;
        const char* error;
    };
    // Each expected error is searched for as a substring, so the real message may quote more
    // context around it.
    const Case cases[] = {
        {"", "expected a key at the end"},
        {R"(sender == "x")", "unknown key \"sender\""},
        {R"(process MATCHES "x")", "expected an operator"},
        {R"(process CONTAINS[x] "x")", "unknown modifier [x]"},
        {R"(process == "x)", "not closed"},
        {R"((process == "x")", "\"(\" is not closed"},
        {R"(process == 3)", "compares with a text"},
        {R"(processIdentifier == "3")", "compares with a number"},
        {R"(processIdentifier CONTAINS 3)", "takes == or != only"},
        {R"(process == "x" extra)", "unexpected \"extra\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.predicate);
        try {
            Predicate::parse(c.predicate);
            // Reached only when parse returned without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const zel::machine::sim::logtool::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(LogQueryArguments, TakeShowWithAPredicateAndAWindow) {
    // An "s" suffix means seconds, and sinceBoot stays false when a numeric window is given.
    const auto request = parseArguments({"show", "--predicate", kBootFaults, "--last", "5400s"});
    ASSERT_TRUE(request.predicate);
    EXPECT_EQ(request.lastSeconds, 5400);
    EXPECT_FALSE(request.sinceBoot);

    struct Window {
        const char* text;
        double seconds;
    };
    // No suffix means seconds; m, h and d scale by 60, 3600 and 86400, and fractions are allowed:
    // 1.5h is 1.5 × 3600 = 5400.
    for (const Window& w : {Window{"90", 90}, Window{"2m", 120}, Window{"1.5h", 5400}, Window{"1d", 86400}})
        EXPECT_EQ(parseArguments({"show", "--last", w.text}).lastSeconds, w.seconds) << w.text;
    EXPECT_TRUE(parseArguments({"show", "--last", "boot"}).sinceBoot);

    // Refused: no arguments, any verb other than show, a missing or non-numeric window, a negative
    // window, an unknown unit, an unknown option, a second --predicate and a positional archive
    // path.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"stream"},
        {"show", "--last"},
        {"show", "--last", "soon"},
        {"show", "--last", "-5s"},
        {"show", "--last", "5w"},
        {"show", "--style", "json"},
        {"show", "--predicate", "a", "--predicate", "b"},
        {"show", "system_logs.logarchive"},
    };
    for (const auto& args : refused) {
        EXPECT_THROW(parseArguments(args), zel::machine::sim::logtool::UsageError) << zel::text::join(args, " ");
    }
}

TEST(LogQueryOutput, PrintsTheMatchingEntriesOfTheWindowBetweenTheSystemsHeaderAndSummary) {
    // Fixing TZ to UTC and calling tzset makes timestamps print with +0000 on any host.
    const zel::testing::ScopedEnvironment zone("TZ", "UTC");
    ::tzset();
    const double boot = 1'800'000'000;
    const std::vector<Entry> entries = {
        entry("DumpPanic", "boot faults: sochot", boot - 86000),  // the boot before
        entry("kernel", "PMU: boot faults register cleared", boot + 9, 0),
        entry("DumpPanic", "boot faults: rst", boot + 21.5),
        entry("DumpPanic", "boot faults: crash", boot + 7200),  // after now
    };
    // With --last 3600s and now at boot + 3600, the window starts at boot. The entry at boot -
    // 86000 falls outside it and the one at boot + 7200 lies after now. The kernel entry at boot +
    // 9 fails the predicate, which leaves only the boot + 21.5 entry.
    const double now = boot + 3600;

    const std::string out =
        render(parseArguments({"show", "--predicate", kBootFaults, "--last", "3600s"}), entries, now, boot);
    // The expected text has the echoed predicate, the Skipping line because --info is absent, one
    // table row, a 116-dash rule and the summary counting one Default entry.
    EXPECT_EQ(out,
              "Filtering the log data using \"processImagePath CONTAINS[c] \"DumpPanic\" AND eventMessage "
              "CONTAINS[c] \"boot faults\"\"\n"
              "Skipping info and debug messages, pass --info and/or --debug to include.\n"
              "Timestamp                       Thread     Type        Activity             PID    TTL  \n"
              "2027-01-15 08:00:21.500000+0000 0x1061     Default     0x0                  97     0    "
              "DumpPanic: boot faults: rst\n" +
                  std::string(116, '-') +
                  "\n"
                  "Log      - Default:          1, Info:                0, Debug:             0, Error:          0, "
                  "Fault:          0\n"
                  "Activity - Create:           0, Transition:          0, Actions:           0\n");

    // With no predicate and no --last, neither header line appears and the day-old entry is kept,
    // yet entries after now are still dropped.
    const std::string everything = render(parseArguments({"show", "--info"}), entries, now, boot);
    EXPECT_EQ(everything.find("Filtering"), std::string::npos);
    EXPECT_EQ(everything.find("Skipping"), std::string::npos);
    EXPECT_NE(everything.find("sochot"), std::string::npos);
    EXPECT_NE(everything.find("kernel: PMU"), std::string::npos);
    EXPECT_EQ(everything.find("crash"), std::string::npos) << "nothing from the future";

    // A boot window keeps the kernel entry at boot + 9 and the DumpPanic entry at boot + 21.5. It
    // drops the earlier boot's entry, so the summary counts two Default entries.
    const std::string sinceBoot = render(parseArguments({"show", "--last", "boot"}), entries, now, boot);
    EXPECT_EQ(sinceBoot.find("sochot"), std::string::npos);
    EXPECT_NE(sinceBoot.find("Default:          2,"), std::string::npos);
}
