/*
 * Exercises UserDefaults, a settings store kept in one property-list file named after its
 * identifier, through gtest cases that check both the values a store returns and the messages it
 * sends to its error sink. The fixture gives each test a fresh temporary folder and a thread-safe
 * collector of reported messages, and `open()` can make several stores on the same file, standing
 * in for several programs. The tests cover the free conversion functions, registered versus saved
 * values, how and with what access the file is written, stores sharing one file, read bursts,
 * damaged, removed or oversized files set aside as ".corrupt" copies, the value and byte bounds,
 * leftover temporaries, and races with other writers. Many checks read the file back through a new
 * store, so they test what reached disk and not what one store holds in memory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Defaults/tests/PropertyListShapes.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/Unprivileged.h"

using namespace zel;
using zel::testing::readFile;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

// Expected results where a conversion saturates instead of wrapping, e.g. a huge real or an
// over-long text.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Collects what a store reports.
class Reports {
public:
    // The lambda captures a copy of the shared_ptr, so the sink stays usable after this Reports
    // object goes out of scope, and every sink handed out appends to the same list. The mutex
    // matters because ConcurrentWritersKeepEveryKey gives one sink to stores on four threads.
    UserDefaults::ErrorSink sink() {
        return [state = state_](std::string_view message) {
            std::lock_guard guard(state->mutex);
            state->messages.emplace_back(message);
        };
    }
    // Returns a copy taken under the lock, so a test can inspect it while other threads may still
    // append.
    std::vector<std::string> messages() const {
        std::lock_guard guard(state_->mutex);
        return state_->messages;
    }

private:
    struct State {
        // Mutable so that the const `messages()` can still lock it.
        mutable std::mutex mutex;
        std::vector<std::string> messages;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each test gets its own empty folder and message collector, so no test sees another's file or
// reports.
class UserDefaultsTest : public ::testing::Test {
protected:
    // Each call makes a new, independent store on the same folder; two calls with one identifier
    // share a file but nothing held in memory.
    std::unique_ptr<UserDefaults> open(const std::string& identifier = "com.example.test") {
        return std::make_unique<UserDefaults>(identifier, folder.path(), reports.sink());
    }
    // The path a store with this identifier is expected to use: "<identifier>.plist" directly
    // inside the folder.
    std::filesystem::path file(const std::string& identifier = "com.example.test") const {
        return folder / (identifier + ".plist");
    }

    TempFolder folder;
    Reports reports;
};

// One row of expected results for the four free conversion functions; an empty `asString` means
// the value has no text form at all.
struct ConversionCase {
    const char* name;
    PlistValue value;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
};

}  // namespace

TEST(UserDefaultsConversions, TypedReadsConvertLikeThePlatform) {
    const double inf = std::numeric_limits<double>::infinity();
    // Reals cut toward zero and saturate at the int64 bounds; text is read for its leading number,
    // with spaces and a sign allowed and the rest ignored, so " 42abc" gives 42 and "1e3" gives
    // integer 1 but double 1000. Text reads true for the listed words or a nonzero leading
    // integer, which is why "3.9" is true while "0.5" and ".5" are false.
    const ConversionCase cases[] = {
        {"true", true, true, 1, 1.0, "1"},
        {"false", false, false, 0, 0.0, "0"},
        {"zero", 0, false, 0, 0.0, "0"},
        {"negative integer", -3, true, -3, -3.0, "-3"},
        {"largest integer", int64Max, true, int64Max, 9223372036854775807.0, "9223372036854775807"},
        {"real", 7.9, true, 7, 7.9, "7.9"},
        {"negative real cut toward zero", -7.9, true, -7, -7.9, "-7.9"},
        {"small real", 0.4, true, 0, 0.4, "0.4"},
        {"huge real", 1e300, true, int64Max, 1e300, "1e+300"},
        {"huge negative real", -1e300, true, int64Min, -1e300, "-1e+300"},
        {"infinity", inf, true, int64Max, inf, "inf"},
        {"YES", "YES", true, 0, 0.0, "YES"},
        {"yes", "yes", true, 0, 0.0, "yes"},
        {"true text", "true", true, 0, 0.0, "true"},
        {"T", "T", true, 0, 0.0, "T"},
        {"one", "1", true, 1, 1.0, "1"},
        {"zero text", "0", false, 0, 0.0, "0"},
        {"NO", "NO", false, 0, 0.0, "NO"},
        {"false text", "false", false, 0, 0.0, "false"},
        {"leading zeros", "007", true, 7, 7.0, "007"},
        {"signed with space", "  -0001", true, -1, -1.0, "  -0001"},
        {"plus", "+5", true, 5, 5.0, "+5"},
        {"number then text", " 42abc", true, 42, 42.0, " 42abc"},
        {"decimal text", "3.9", true, 3, 3.9, "3.9"},
        {"fraction below one", "0.5", false, 0, 0.5, "0.5"},
        {"bare fraction", ".5", false, 0, 0.5, ".5"},
        {"exponent", "1e3", true, 1, 1000.0, "1e3"},
        {"comma is no decimal point", "1,5", true, 1, 1.0, "1,5"},
        {"infinity text is no number", "inf", false, 0, 0.0, "inf"},
        {"too large text", "99999999999999999999", true, int64Max, 1e20, "99999999999999999999"},
        {"too small text", "-99999999999999999999", true, int64Min, -1e20, "-99999999999999999999"},
        {"lowest text", "-9223372036854775808", true, int64Min, -9223372036854775808.0, "-9223372036854775808"},
        {"overflowing exponent", "1e999", true, 1, inf, "1e999"},
        {"letters", "abc", false, 0, 0.0, "abc"},
        {"empty text", "", false, 0, 0.0, ""},
        {"data", PlistData{1, 2}, false, 0, 0.0, std::nullopt},
        {"date", PlistDate{std::chrono::seconds(1700000000)}, false, 0, 0.0, std::nullopt},
        {"array", PlistArray{1}, false, 0, 0.0, std::nullopt},
        {"dictionary", PlistDictionary{{"a", 1}}, false, 0, 0.0, std::nullopt},
        {"archive reference", PlistUid{3}, false, 0, 0.0, std::nullopt},
    };
    for (const ConversionCase& c : cases) {
        // Names the row in any failure message, since every row runs through the same four checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boolFromValue(c.value), c.asBool);
        EXPECT_EQ(integerFromValue(c.value), c.asInteger);
        EXPECT_DOUBLE_EQ(doubleFromValue(c.value), c.asDouble);
        EXPECT_EQ(stringFromValue(c.value), c.asString);
    }
    // NaN cannot be a table row because it never compares equal, so it is checked apart: integer
    // 0, and the double still NaN.
    const PlistValue nan = std::nan("");
    EXPECT_EQ(integerFromValue(nan), 0);
    EXPECT_TRUE(std::isnan(doubleFromValue(nan)));
}

TEST_F(UserDefaultsTest, RegisteredValuesShowUntilTheUserSetsTheirOwnAndAreNeverWritten) {
    auto store = open();
    // Registration lives only in memory; the check below shows it creates no file.
    store->registerDefaults({{"interval", 2}, {"sound", "Basso"}});
    EXPECT_EQ(store->integerForKey("interval"), 2);
    EXPECT_EQ(store->stringForKey("sound"), "Basso");
    EXPECT_FALSE(std::filesystem::exists(file()));

    store->set("interval", 5);
    EXPECT_EQ(store->integerForKey("interval"), 5);
    // Registering again replaces the registered value but not the user's 5; the new 9 shows only
    // once the user's value is removed.
    store->registerDefaults({{"interval", 9}});
    EXPECT_EQ(store->integerForKey("interval"), 5);

    // The persistent domain holds only what the user set, while the dictionary representation
    // merges in the registered "sound".
    EXPECT_EQ(store->persistentDomain(), (PlistDictionary{{"interval", 5}}));
    EXPECT_EQ(store->dictionaryRepresentation(), (PlistDictionary{{"interval", 5}, {"sound", "Basso"}}));

    store->remove("interval");
    EXPECT_EQ(store->integerForKey("interval"), 9);
    EXPECT_EQ(store->persistentDomain(), PlistDictionary{});

    // A new store (a new run) starts without registrations.
    auto next = open();
    EXPECT_EQ(next->object("sound"), std::nullopt);
    EXPECT_EQ(next->object("interval"), std::nullopt);
    EXPECT_FALSE(next->boolForKey("missing"));
    EXPECT_EQ(next->integerForKey("missing"), 0);
    EXPECT_EQ(next->doubleForKey("missing"), 0.0);
    EXPECT_EQ(next->stringForKey("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, StringArraysHoldTextsOnly) {
    auto store = open();
    // A value counts only when it is an array whose every element is text; a mixed array yields no
    // list at all rather than a partial one.
    store->set("texts", PlistArray{"a", "b"});
    store->set("mixed", PlistArray{"a", 1});
    store->set("text", "a");
    EXPECT_EQ(store->stringArrayForKey("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store->stringArrayForKey("mixed"), std::nullopt);
    EXPECT_EQ(store->stringArrayForKey("text"), std::nullopt);
    EXPECT_EQ(store->stringArrayForKey("absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileWholeWithOwnerOnlyAccess) {
    const TempFolder outer;
    const std::filesystem::path nested = outer / "config/deeper";
    // The folder two levels deep does not exist yet; the first write must create it.
    UserDefaults store("com.example.test", nested, reports.sink());
    store.set("flag", true);
    store.set("name", "zel");

    struct stat st {};
    ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string bytes = readFile(store.path());
    // The file is written in the XML form.
    EXPECT_NE(bytes.find("<?xml"), std::string::npos);
    EXPECT_EQ(propertyList::parse(bytes), PlistValue(PlistDictionary{{"flag", true}, {"name", "zel"}}));

    // Nothing but the file and its lock is left behind.
    std::vector<std::string> names;
    // Listing the folder shows no temporary left from either write; only the lock file sits beside
    // the settings file.
    for (const auto& entry : std::filesystem::directory_iterator(nested)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".com.example.test.plist.lock", "com.example.test.plist"}));
    // A normal write path reports nothing.
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, TwoStoresOnOneFileSeeEachOthersChanges) {
    auto a = open();
    auto b = open();
    a->set("fromA", 1);
    // The second store sees the first store's write on its next read without being told of it.
    EXPECT_EQ(b->integerForKey("fromA"), 1);
    b->set("fromB", "b");
    EXPECT_EQ(a->stringForKey("fromB"), "b");
    EXPECT_EQ(a->integerForKey("fromA"), 1);

    // Same-sized values changed in quick succession still show: the stamp
    // of the file alone cannot tell such writes apart.
    for (int i = 0; i < 50; ++i) {
        // Odd rounds write with `a` and read with `b`, even rounds the reverse, so both directions
        // are checked.
        UserDefaults& writer = (i % 2) ? *a : *b;
        UserDefaults& reader = (i % 2) ? *b : *a;
        writer.set("counter", i % 10);
        ASSERT_EQ(reader.integerForKey("counter"), i % 10) << "round " << i;
    }

    // A removal by one store must also show in the other.
    b->remove("fromA");
    EXPECT_EQ(a->object("fromA"), std::nullopt);
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, AFileRewrittenInPlaceWithinOneClockTickIsStillNoticed) {
    // An editor saving in place keeps the inode and the size, and on a
    // file system with a coarse clock two quick saves keep the times too.
    auto store = open();
    store->set("counter", 0);
    // Opening with in|out and no truncation rewrites the bytes in place, keeping the inode.
    auto rewrite = [this](int value) {
        std::ofstream out(file(), std::ios::binary | std::ios::in | std::ios::out);
        out << propertyList::toXml(PlistDictionary{{"counter", value}});
    };
    // Every value from 10 to 99 has two digits, so each rewrite keeps the file's size; only the
    // contents differ between rounds.
    for (int i = 10; i < 60; ++i) {
        rewrite(i);
        ASSERT_EQ(store->integerForKey("counter"), i) << "round " << i;
        rewrite(i + 40);
        ASSERT_EQ(store->integerForKey("counter"), i + 40) << "round " << i;
    }
}

TEST_F(UserDefaultsTest, AReadBurstLooksAtTheFileOnceYetLosesNoOneElsesChange) {
    auto app = open();
    auto tool = open();
    app->set("interval", 2);
    {
        // While a burst is held, reads reuse one look at the file, so the tool's changes below
        // stay unseen inside it.
        const UserDefaults::ReadBurst burst(*app);
        EXPECT_EQ(app->integerForKey("interval"), 2);
        tool->set("interval", 5);
        tool->set("unit", "F");
        {
            // A nested burst shares the outer one's look, so it still reads the old 2.
            const UserDefaults::ReadBurst nested(*app);
            // One sample's reads agree with each other.
            EXPECT_EQ(app->integerForKey("interval"), 2);
        }
        // The tool's new key is not visible inside the burst either.
        EXPECT_EQ(app->stringForKey("unit"), std::nullopt);
        // Its own change shows at once, and is written over the file as it
        // stands, the other program's keys with it.
        app->set("mode", 3);
        EXPECT_EQ(app->integerForKey("mode"), 3);
    }
    // Once the burst ends, the next read looks at the file again and sees the tool's values.
    EXPECT_EQ(app->integerForKey("interval"), 5);
    EXPECT_EQ(app->stringForKey("unit"), "F");
    EXPECT_EQ(tool->integerForKey("mode"), 3);
    tool->set("interval", 7);
    EXPECT_EQ(app->integerForKey("interval"), 7);

    // A burst left open (a dialog's own event loop inside it) still looks
    // again after a second.
    const UserDefaults::ReadBurst held(*app);
    EXPECT_EQ(app->integerForKey("interval"), 7);
    tool->set("interval", 9);
    // Sleeping 1.1 s passes the one-second limit after which a held burst looks at the file again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(app->integerForKey("interval"), 9);
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, ConcurrentWritersKeepEveryKey) {
    // Four threads each add 25 distinct keys through their own store; a lost update would leave
    // fewer than 100 keys.
    constexpr int writers = 4;
    constexpr int keysEach = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([this, w] {
            // Each thread makes its own store, since the stores here are not shared across
            // threads.
            UserDefaults store("com.example.test", folder.path(), reports.sink());
            for (int k = 0; k < keysEach; ++k) store.set("w" + std::to_string(w) + "k" + std::to_string(k), k);
        });
    }
    for (auto& t : threads) t.join();
    // A fresh store reads what actually reached the file after all threads joined.
    const PlistDictionary values = open()->persistentDomain();
    EXPECT_EQ(values.size(), std::size_t{writers * keysEach});
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsAnEmptyDomainKeptAsideAtTheNextWrite) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // 600 nested arrays, more levels than the reader accepts, so the file is unreadable though
    // each tag is valid.
    std::string deep = "<plist>";
    for (int i = 0; i < 600; ++i) deep += "<array>";
    // A top-level array is unreadable too, since a domain must be a dictionary.
    const Case cases[] = {
        {"garbage", "this is not a property list"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1"},
        {"array at the top", "<plist><array><string>x</string></array></plist>"},
        {"binary garbage", "bplist00\x01\x02\x03"},
        {"too deep", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and collector so copies and message counts do not carry
        // over.
        const TempFolder caseFolder;
        Reports caseReports;
        const std::filesystem::path path = caseFolder / "com.example.test.plist";
        writeFile(path, c.bytes);

        UserDefaults store("com.example.test", caseFolder.path(), caseReports.sink());
        // Registered values still work while the file itself reads as empty.
        store.registerDefaults({{"registered", 7}});
        EXPECT_EQ(store.object("a"), std::nullopt);
        EXPECT_EQ(store.integerForKey("registered"), 7);
        EXPECT_EQ(store.persistentDomain(), PlistDictionary{});
        // Several reads of the unreadable file produce only one report.
        ASSERT_EQ(caseReports.messages().size(), 1u) << "reported once however often it is read";
        // Only a write may touch the unreadable file; reading leaves its bytes alone.
        EXPECT_EQ(readFile(path), c.bytes) << "left alone until a write";

        // The write replaces the file with only the new key, the old contents not being readable,
        // and moves the original bytes to ".corrupt", reporting once more.
        store.set("fresh", 1);
        EXPECT_EQ(propertyList::parse(readFile(path)), PlistValue(PlistDictionary{{"fresh", 1}}));
        EXPECT_EQ(readFile(caseFolder / "com.example.test.plist.corrupt"), c.bytes);
        EXPECT_EQ(caseReports.messages().size(), 2u);
    }
}

TEST_F(UserDefaultsTest, AFileDamagedOrRemovedWhileInUseKeepsItsValuesAndTheNextChangeSavesThemWhole) {
    namespace fs = std::filesystem;
    // What the save leaves at ".corrupt": the damaged bytes themselves, some copy whose contents
    // are not checked, or no copy at all.
    enum class Copy { damagedBytes, some, none };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        Copy copy;  // what is kept beside the new file
    };
    const Case cases[] = {
        {"overwritten with garbage", [](const auto& path) { writeFile(path, "\x01\x02 not a property list"); },
         Copy::damagedBytes},
        {"cut in half", [](const auto& path) { writeFile(path, readFile(path).substr(0, readFile(path).size() / 2)); },
         Copy::damagedBytes},
        {"emptied", [](const auto& path) { writeFile(path, ""); }, Copy::damagedBytes},
        {"made unreadable", [](const auto& path) { fs::permissions(path, fs::perms::none); }, Copy::some},
        {"removed", [](const auto& path) { fs::remove(path); }, Copy::none},
        {"replaced by an empty folder",
         [](const auto& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         Copy::some},
        {"its folder removed", [](const auto& path) { fs::remove_all(path.parent_path()); }, Copy::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder caseFolder;
        const fs::path settingsFolder = caseFolder / "settings";
        fs::create_directory(settingsFolder);
        // Root reads any file: the permission case runs as an ordinary user.
        zel::testing::asUnprivileged(caseFolder.path(), [&] {
            Reports caseReports;
            // All work happens inside `asUnprivileged`, so the permission case really denies the
            // read.
            UserDefaults store("com.example.test", settingsFolder, caseReports.sink());
            store.set("setupCompleted", true);
            store.set("tempUnit", 1);
            store.set("userSetMinRPMS", PlistArray{2500, 3000});
            const PlistDictionary before = store.persistentDomain();

            // The damage comes after the values are saved, so the store holds a good copy in
            // memory when it meets the broken file.
            c.damage(store.path());
            // The damaged bytes are captured for the copy check; a missing path or a folder gives
            // empty text.
            const std::string damaged = fs::is_regular_file(store.path()) ? readFile(store.path()) : "";
            // The store keeps serving the values it held rather than the empty or unreadable file.
            EXPECT_EQ(store.persistentDomain(), before);
            EXPECT_TRUE(store.boolForKey("setupCompleted"));
            EXPECT_EQ(store.integerForKey("tempUnit"), 1);
            ASSERT_EQ(caseReports.messages().size(), 1u) << "reported once however often it is read";
            // The single report must say the held values stay in use.
            EXPECT_NE(caseReports.messages()[0].find("stay in use"), std::string::npos) << caseReports.messages()[0];

            // The next change writes every held value plus the new one, not the new key alone.
            store.set("updateIntervalSecs", 5);
            PlistDictionary after = before;
            after.emplace("updateIntervalSecs", 5);
            // A fresh store with a sink that discards messages checks what reached disk.
            EXPECT_EQ(UserDefaults("com.example.test", settingsFolder, [](std::string_view) {}).persistentDomain(),
                      after);
            const auto copy = settingsFolder / "com.example.test.plist.corrupt";
            // Only the two cases with nothing left at the path have no ".corrupt" copy.
            EXPECT_EQ(fs::exists(copy), c.copy != Copy::none);
            if (c.copy == Copy::damagedBytes) {
                EXPECT_EQ(readFile(copy), damaged);
            }
        });
    }
}

// The settings tool run while the program holds the values of a lost file:
// holding nothing itself, it makes a file of the one key it writes.
TEST_F(UserDefaultsTest, AFileAnotherProgramWritesOverALostOneKeepsTheHeldValuesAndSavesThemAtOnce) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lose;
    };
    const Case cases[] = {
        {"removed", [](const auto& path) { fs::remove(path); }},
        {"its folder removed", [](const auto& path) { fs::remove_all(path.parent_path()); }},
        {"damaged", [](const auto& path) { writeFile(path, "\x01\x02 not a property list"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder caseFolder;
        const fs::path settingsFolder = caseFolder / "settings";
        fs::create_directory(settingsFolder);
        Reports caseReports;
        // The store standing in for the program; it holds the values that the loss below takes
        // from disk.
        UserDefaults app("com.example.test", settingsFolder, caseReports.sink());
        app.set("setupCompleted", true);
        app.set("tempUnit", 1);
        app.set("useManualInsteadOfMax", true);
        app.set("userSetMinRPMS", PlistArray{2500, 3000});
        const PlistDictionary held = app.persistentDomain();
        c.lose(app.path());
        // The read notices the loss and keeps returning the held values.
        EXPECT_EQ(app.persistentDomain(), held) << "the loss is noticed and the values kept";

        {
            // A second store standing in for the tool; it holds nothing, so it writes a file
            // holding only its two keys, and its scope ends before the program looks.
            UserDefaults tool("com.example.test", settingsFolder, [](std::string_view) {});
            tool.set("tempUnit", 0);
            tool.set("updateIntervalSecs", 5);
        }
        // Keys in the new file win, here "tempUnit" 0, and held keys the file lacks stay, giving
        // the merged expected domain.
        PlistDictionary expected = held;
        expected.insert_or_assign("tempUnit", 0);
        expected.insert_or_assign("updateIntervalSecs", 5);
        EXPECT_EQ(app.persistentDomain(), expected) << "what the new file has wins; what it lacks stays";
        EXPECT_TRUE(app.boolForKey("setupCompleted"));
        // Reading through a fresh store shows the program has already written the merged domain,
        // with no further change from it.
        EXPECT_EQ(UserDefaults("com.example.test", settingsFolder, [](std::string_view) {}).persistentDomain(),
                  expected)
            << "saved whole at once, not only at the next change";

        // From here on the file is an ordinary one again: another program's
        // removal of a key is its own to make.
        UserDefaults("com.example.test", settingsFolder, [](std::string_view) {}).remove("useManualInsteadOfMax");
        EXPECT_EQ(app.object("useManualInsteadOfMax"), std::nullopt);
        // A later change writes the file as it stands, without the removed key, plus
        // "linkFanSpeeds".
        app.set("linkFanSpeeds", false);
        expected.erase("useManualInsteadOfMax");
        expected.emplace("linkFanSpeeds", false);
        EXPECT_EQ(UserDefaults("com.example.test", settingsFolder, [](std::string_view) {}).persistentDomain(),
                  expected);
    }
}

TEST_F(UserDefaultsTest, AFileRemovedBeforeAChangeIsWrittenWholeAndReportedOnce) {
    auto store = open();
    store->set("setupCompleted", true);
    store->set("tempUnit", 1);
    // The file is deleted with no read in between, so only the next write can notice it.
    std::filesystem::remove(file());
    // Not read in between: the write itself finds the file gone.
    store->set("updateIntervalSecs", 5);
    // The write still saves every held value along with the new one.
    EXPECT_EQ(open()->persistentDomain(),
              (PlistDictionary{{"setupCompleted", true}, {"tempUnit", 1}, {"updateIntervalSecs", 5}}));
    // The removal is reported once, in words containing "was removed".
    ASSERT_EQ(reports.messages().size(), 1u);
    EXPECT_NE(reports.messages()[0].find("was removed"), std::string::npos) << reports.messages()[0];
}

TEST_F(UserDefaultsTest, AFirstStartWithoutAFileIsEmptyAndQuiet) {
    auto store = open();
    // A missing file on first start is an empty domain and, as checked below, not an error.
    EXPECT_EQ(store->persistentDomain(), PlistDictionary{});
    store->set("setupCompleted", true);
    EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"setupCompleted", true}}));
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, AChangeTheFileCannotHoldIsDroppedAndLaterChangesStillSave) {
    auto store = open();
    store->set("kept", 1);
    // Each fits alone; together they take 18.7 MB as text, over the limit.
    const PlistData sevenMegabytes(std::size_t{7} << 20, 0x5A);
    // `set` returns whether the change was saved.
    EXPECT_TRUE(store->set("first", sevenMegabytes));
    // The refused change is also left out of memory and is reported with a message containing
    // "more than".
    EXPECT_FALSE(store->set("second", sevenMegabytes));
    EXPECT_EQ(store->object("second"), std::nullopt);
    ASSERT_FALSE(reports.messages().empty());
    EXPECT_NE(reports.messages().back().find("more than"), std::string::npos) << reports.messages().back();

    // A refused change does not block later ones: the next set and a synchronize both succeed.
    EXPECT_TRUE(store->set("later", 2));
    EXPECT_TRUE(store->synchronize());
    // The file holds the first large value, the earlier key and the later one, and not the refused
    // "second".
    EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"first", sevenMegabytes}, {"kept", 1}, {"later", 2}}));

    // Several changes at once are taken whole or not at all.
    std::vector<UserDefaults::Change> changes;
    changes.emplace_back("small", 3);
    changes.emplace_back("second", sevenMegabytes);
    EXPECT_THROW(store->apply(std::move(changes)), propertyList::Error);
    EXPECT_EQ(store->object("small"), std::nullopt);
    // The failed batch left nothing pending, so synchronize still succeeds.
    EXPECT_TRUE(store->synchronize());
}

TEST_F(UserDefaultsTest, EachUnreadableFileGetsACopyOfItsOwn) {
    // Both unreadable files are set aside by the next save; ".corrupt" is already taken by the
    // first, so the second gets ".corrupt-2" and the first copy is not overwritten.
    writeFile(file(), "first");
    open()->set("a", 1);
    writeFile(file(), "second");
    open()->set("b", 2);
    EXPECT_EQ(readFile(folder / "com.example.test.plist.corrupt"), "first");
    EXPECT_EQ(readFile(folder / "com.example.test.plist.corrupt-2"), "second");
    EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"b", 2}}));
}

TEST_F(UserDefaultsTest, EveryKindOfStoredValueIsReadAndKeptThroughLaterWrites) {
    // One file holding every stored kind: date, data, an archive reference, nested containers, an
    // infinite real, a negative integer, one integer beyond 64 signed bits and an empty string.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>date</key><date>2024-05-01T12:00:00Z</date>"
        "<key>data</key><data>AAEC</data>"
        "<key>reference</key><dict><key>CF$UID</key><integer>4</integer></dict>"
        "<key>nested</key><array><dict><key>x</key><array><real>1.5</real></array></dict></array>"
        "<key>infinite</key><real>+infinity</real>"
        "<key>negative</key><integer>-12</integer>"
        "<key>beyond</key><integer>18446744073709551615</integer>"
        "<key>empty</key><string></string>"
        "</dict></plist>";
    writeFile(file(), xml);
    auto store = open();
    // Every typed read is tried on every kind; results are not compared here, only that each read
    // returns.
    for (const char* key : {"date", "data", "reference", "nested", "infinite", "negative", "empty"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(store->object(key).has_value());
        store->boolForKey(key);
        store->integerForKey(key);
        store->doubleForKey(key);
        store->stringForKey(key);
        store->stringArrayForKey(key);
    }
    // Beyond 64 signed bits: left out, never read as another number.
    EXPECT_EQ(store->object("beyond"), std::nullopt);
    EXPECT_EQ(store->integerForKey("negative"), -12);
    EXPECT_EQ(store->doubleForKey("infinite"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(store->object("date"), PlistValue(PlistDate{std::chrono::seconds(1714564800)}));
    EXPECT_EQ(store->object("data"), PlistValue(PlistData{0, 1, 2}));

    // A later write keeps every kind read from the file unchanged; "beyond" was never in the
    // domain, so it is not written back.
    const PlistDictionary before = store->persistentDomain();
    store->set("added", true);
    PlistDictionary expected = before;
    expected.emplace("added", true);
    EXPECT_EQ(open()->persistentDomain(), expected);
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, AChangeThatCannotBeWrittenIsKeptUntilItCanBe) {
    const std::filesystem::path blocked = folder / "blocked";
    // A regular file where a folder should be makes creating "blocked/config" fail.
    writeFile(blocked, "a file where the folder should be");
    UserDefaults store("com.example.test", blocked / "config", reports.sink());

    // The change is kept in memory even though it cannot be written.
    store.set("flag", true);
    EXPECT_TRUE(store.boolForKey("flag"));
    // The write fails and is reported.
    EXPECT_FALSE(store.synchronize());
    EXPECT_FALSE(reports.messages().empty());

    std::filesystem::remove(blocked);
    // Once the blocking file is gone, synchronize writes the pending change, creating the folder.
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(propertyList::parse(readFile(store.path())), PlistValue(PlistDictionary{{"flag", true}}));
    // With nothing pending, a further synchronize succeeds.
    EXPECT_TRUE(store.synchronize());
}

TEST_F(UserDefaultsTest, ValuesTheFileCannotHoldAreRefusedAndChangeNothing) {
    auto store = open();
    store->set("kept", 1);
    // A NUL inside a text value cannot be stored; the throw also leaves "kept" at 1.
    EXPECT_THROW(store->set("kept", std::string("a\0b", 3)), propertyList::Error);
    // A key holding a NUL is refused the same way.
    EXPECT_THROW(store->set(std::string_view("k\0", 2), 1), propertyList::Error);
    // A date of 2^40 seconds is refused as one the file cannot hold.
    EXPECT_THROW(store->set("date", PlistDate{std::chrono::seconds(std::int64_t{1} << 40)}), propertyList::Error);
    // The domain's own dictionary counts as one level of nesting.
    PlistValue deep = PlistArray{};
    // The loop wraps the empty array maxDepth−2 times, so `deep` has maxDepth−1 levels and the
    // domain dictionary brings it to exactly maxDepth.
    for (std::size_t i = 2; i < propertyList::maxDepth; ++i) deep = PlistArray{deep};
    store->set("deepest", deep);
    // One more level passes maxDepth and is refused.
    EXPECT_THROW(store->set("deeper", PlistArray{deep}), propertyList::Error);
    EXPECT_EQ(store->integerForKey("kept"), 1);
    // The refused calls left nothing pending: synchronize succeeds and the file holds only the two
    // accepted keys.
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"deepest", deep}, {"kept", 1}}));
}

TEST(UserDefaultsIdentifiers, OnlyPlainFileNamesAreDomains) {
    // Empty, hidden, "." or "..", and anything with a slash are refused, so a domain can never
    // name a file outside its folder.
    for (const char* bad : {"", ".hidden", "..", "../escape", "a/b", "/abs"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UserDefaults::isValidIdentifier(bad));
        // The constructor refuses the same names by throwing std::invalid_argument.
        EXPECT_THROW(UserDefaults(bad, "/tmp"), std::invalid_argument);
    }
    // An embedded NUL and a 201-character name are refused too.
    EXPECT_FALSE(UserDefaults::isValidIdentifier(std::string_view("a\0b", 3)));
    EXPECT_FALSE(UserDefaults::isValidIdentifier(std::string(201, 'a')));
    EXPECT_TRUE(UserDefaults::isValidIdentifier("com.brennick.Zel"));
}

TEST(UserDefaultsFolders, TheConfigurationFolderFollowsXdgRules) {
    const ScopedEnvironment home("HOME", "/home/someone");
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/elsewhere/config");
    // An absolute XDG_CONFIG_HOME is used as it stands.
    EXPECT_EQ(UserDefaults::userConfigFolder(), std::filesystem::path("/elsewhere/config"));
    // A relative value is ignored and the folder falls back to $HOME/.config.
    xdg.set("relative/config");
    EXPECT_EQ(UserDefaults::userConfigFolder(), std::filesystem::path("/home/someone/.config"));
    xdg.unset();
    // Unset gives the same fallback.
    EXPECT_EQ(UserDefaults::userConfigFolder(), std::filesystem::path("/home/someone/.config"));
    // The one-argument constructor puts the file in that folder.
    EXPECT_EQ(UserDefaults("com.example.test").path(), std::filesystem::path("/home/someone/.config/com.example.test.plist"));
}

TEST_F(UserDefaultsTest, AForeignFileIsParsedOnceAndWhatTheStoreWroteNeverAgain) {
    // Written by another program a moment ago: within the window where a
    // rewrite could keep its stamp, the store's own saves following at once.
    writeFile(file(), propertyList::toXml(PlistDictionary{{"a", 1}, {"b", "two"}}));
    // A reference to the live counters, so later reads of `parses` see the current count.
    const auto& counters = propertyList::readCounters();
    const std::uint64_t start = counters.parses;
    auto store = open();
    // Twenty writes each followed by reads: the store re-parses neither the file it wrote itself
    // nor the foreign file after its first look.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(store->integerForKey("a"), 1);
        const std::string key = "n" + std::to_string(i);
        ASSERT_TRUE(store->set(key, i));
        EXPECT_EQ(store->integerForKey(key), i);
        EXPECT_EQ(store->persistentDomain().size(), 3u + i);
    }
    EXPECT_TRUE(store->synchronize());
    // One parse in all, that of the foreign file at the first look.
    EXPECT_EQ(counters.parses - start, 1u);

    // Another program's save is foreign again: read once, and once only.
    open()->set("other", true);
    const std::uint64_t afterOther = counters.parses;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(store->boolForKey("other"));
    ASSERT_TRUE(store->set("mine", 1));
    EXPECT_EQ(store->integerForKey("mine"), 1);
    // Five reads and a write of its own cost this store exactly one parse of the other store's
    // save.
    EXPECT_EQ(counters.parses - afterOther, 1u);
    EXPECT_TRUE(reports.messages().empty());

    // A damaged file too: judged once, kept aside by the first save.
    writeFile(file(), "<plist><dict><key>cut short</key>");
    const std::uint64_t beforeDamaged = counters.parses;
    auto fresh = open();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fresh->object("a"), std::nullopt);
    ASSERT_TRUE(fresh->set("after", 1));
    EXPECT_EQ(fresh->integerForKey("after"), 1);
    EXPECT_EQ(counters.parses - beforeDamaged, 1u);
    // The first save sets the damaged bytes aside unchanged.
    EXPECT_EQ(readFile(folder / "com.example.test.plist.corrupt"), "<plist><dict><key>cut short</key>");
}

TEST_F(UserDefaultsTest, AFileWhoseWrittenFormPassesTheBoundIsSetAsideAndTheStoreSavesAgain) {
    namespace shapes = zel::testing::shapes;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        // 4.2 MB of ">", each written back as "&gt;".
        {"raw greater-than signs", shapes::rawGreaterThan(4'200'000)},
        // Base64 on one line, written back in indented lines.
        {"base64 on one line", shapes::base64OneLine(16'500'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's copy, so the check below sees only this case's bytes.
        std::filesystem::remove(folder / "com.example.test.plist.corrupt");
        // The file itself parses; refusal comes only from the size of what the store would write
        // back.
        ASSERT_NO_THROW(propertyList::parse(c.bytes));
        writeFile(file(), c.bytes);
        Reports local;
        UserDefaults store("com.example.test", folder.path(), local.sink());
        // Such a file reads as an empty domain, reported once with the limit in the message.
        EXPECT_EQ(store.persistentDomain(), PlistDictionary{});
        ASSERT_EQ(local.messages().size(), 1u);
        EXPECT_NE(local.messages()[0].find("more than 16777216 bytes"), std::string::npos) << local.messages()[0];
        // The first save sets the file aside and writes only the new key.
        ASSERT_TRUE(store.set("fresh", 1));
        EXPECT_EQ(readFile(folder / "com.example.test.plist.corrupt"), c.bytes);
        EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"fresh", 1}}));
    }
}

namespace {

// Settings whose written form holds `values` values (as the reader counts
// them: the top dictionary, its keys, an array and its elements), or, when
// `values` is 0, takes `bytes` bytes.
PlistDictionary atTheBound(std::size_t values, std::size_t bytes) {
    // The reader counts the top dictionary, its key "list" and the array as three values, so the
    // array gets values−3 elements; for 100000 values that is 99997 booleans.
    if (values) return {{"list", PlistArray(values - 3, PlistValue(true))}};
    // The written size of a dictionary with an empty "pad" string; padding with bytes−empty x
    // characters gives a written form of exactly `bytes` bytes.
    const std::size_t empty = propertyList::xmlSize(PlistDictionary{{"pad", ""}});
    return {{"pad", std::string(bytes - empty, 'x')}};
}

}  // namespace

// Files at the bound, one under and one over, in values (`inValues`) or in
// bytes: what a start takes, and what a save may write.
void checkTheBound(const TempFolder& folder, bool inValues) {
    const std::filesystem::path file = folder / "com.example.test.plist";
    constexpr std::size_t values = propertyList::maxElements;
    constexpr std::size_t bytes = propertyList::maxBytes;
    // What one more key of ours takes in the written form.
    const std::size_t entryBytes = propertyList::xmlSize(PlistDictionary{{"k", 1}, {"pad", ""}}) -
                                   propertyList::xmlSize(PlistDictionary{{"pad", ""}});
    struct Case {
        const char* name;
        std::size_t values;
        std::size_t bytes;
        bool taken;
    };
    const Case valueCases[] = {
        {"one value under the bound", values - 1, 0, true},
        {"at the bound in values", values, 0, true},
        {"one value over", values + 1, 0, false},
    };
    const Case byteCases[] = {
        {"one byte under the bound", 0, bytes - 1, true},
        {"at the bound in bytes", 0, bytes, true},
        {"one byte over", 0, bytes + 1, false},
    };
    // The same loop runs over the value cases or the byte cases, as the caller chooses.
    for (const Case& c : inValues ? valueCases : byteCases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file and no copy left by the one before.
        std::filesystem::remove(file);
        std::filesystem::remove(folder / "com.example.test.plist.corrupt");
        const PlistDictionary foreign = atTheBound(c.values, c.bytes);
        // As a save wrote it; over the bound, in the binary form (its
        // written form alone passes the bound).
        writeFile(file, c.taken ? propertyList::toXml(foreign) : propertyList::toBinary(foreign, {values + 1, bytes}));
        Reports local;
        UserDefaults store("com.example.test", folder.path(), local.sink());
        // An over-bound file reads as empty and is reported once with "more than".
        if (!c.taken) {
            EXPECT_EQ(store.persistentDomain(), PlistDictionary{});
            ASSERT_EQ(local.messages().size(), 1u);
            EXPECT_NE(local.messages()[0].find("more than"), std::string::npos) << local.messages()[0];
            continue;
        }
        EXPECT_EQ(store.persistentDomain(), foreign);
        EXPECT_TRUE(local.messages().empty());
        // A change passing the bound is refused where it is made, naming
        // the setting; nothing else changes, on disk or in memory.
        const std::string before = readFile(file);
        // A file already at or near the bound has no room for one more key, so the set is refused.
        EXPECT_FALSE(store.set("emailUsername", 1));
        ASSERT_EQ(local.messages().size(), 1u);
        // The message names the refused key and, below, the bound it would pass, in values or in
        // bytes.
        EXPECT_NE(local.messages()[0].find("\"emailUsername\" was not saved"), std::string::npos) << local.messages()[0];
        EXPECT_NE(local.messages()[0].find(c.values ? "more than 100000 values" : "more than 16777216 bytes"),
                  std::string::npos)
            << local.messages()[0];
        // Neither memory nor the file changed.
        EXPECT_EQ(store.persistentDomain(), foreign);
        EXPECT_EQ(readFile(file), before);
    }

    // A save that reaches the bound exactly is written, and the next start
    // takes it whole; one more is refused.
    {
        std::filesystem::remove(file);
        // Starts one key short: values−2 plus the key "k" and its value reaches exactly `values`;
        // bytes−entryBytes plus entryBytes reaches exactly `bytes`.
        PlistDictionary foreign = inValues ? atTheBound(values - 2, 0) : atTheBound(0, bytes - entryBytes);
        writeFile(file, propertyList::toXml(foreign));
        Reports local;
        auto store = std::make_unique<UserDefaults>("com.example.test", folder.path(), local.sink());
        // A save landing exactly on the bound is accepted.
        ASSERT_TRUE(store->set("k", 1));
        foreign.emplace("k", 1);
        if (!inValues) {
            // In the byte case the saved file is exactly maxBytes long.
            EXPECT_EQ(readFile(file).size(), bytes);
        }
        // A new start takes the file at the bound whole and reports nothing.
        store = std::make_unique<UserDefaults>("com.example.test", folder.path(), local.sink());
        EXPECT_EQ(store->persistentDomain(), foreign);
        EXPECT_TRUE(local.messages().empty());
        // One more key passes the bound, is refused, and is not kept in memory.
        EXPECT_FALSE(store->set("j", 1));
        EXPECT_EQ(store->object("j"), std::nullopt);
    }
}

TEST_F(UserDefaultsTest, EveryFileASaveMayWriteIsTakenByTheNextStartAndNoSavePassesTheBoundInValues) {
    checkTheBound(folder, true);
}

TEST_F(UserDefaultsTest, EveryFileASaveMayWriteIsTakenByTheNextStartAndNoSavePassesTheBoundInBytes) {
    checkTheBound(folder, false);
}

TEST_F(UserDefaultsTest, AFileInAnotherFormIsTakenOnlyWithTheRoomTheProgramsOwnSettingsNeed) {
    // Another writer's file (here the binary form) leaves the program room
    // for its own settings, or is set aside: the program's saves must not
    // be refused for what another program put there.
    constexpr std::size_t most = propertyList::maxElements - UserDefaults::roomValues;
    // One below, at, and one above that limit.
    for (const std::size_t values : {most - 1, most, most + 1}) {
        SCOPED_TRACE(values);
        std::filesystem::remove(file());
        // The same three-value overhead as `atTheBound`, so the file holds exactly `values`
        // values.
        const PlistDictionary foreign{{"list", PlistArray(values - 3, PlistValue(true))}};
        writeFile(file(), propertyList::toBinary(foreign));
        Reports local;
        UserDefaults store("com.example.test", folder.path(), local.sink());
        // Accepted files read whole, report nothing, and still leave room for a save.
        if (values <= most) {
            EXPECT_EQ(store.persistentDomain(), foreign);
            EXPECT_TRUE(local.messages().empty());
            EXPECT_TRUE(store.set("k", 1));
        } else {
            // Above the limit the file reads as empty and the message gives its value count.
            EXPECT_EQ(store.persistentDomain(), PlistDictionary{});
            ASSERT_EQ(local.messages().size(), 1u);
            EXPECT_NE(local.messages()[0].find("holds " + std::to_string(values) + " values"), std::string::npos)
                << local.messages()[0];
        }
    }
}

TEST_F(UserDefaultsTest, AStartSoonAfterAnotherProgramsSaveReadsTheFileOnce) {
    // A store's save produces the file a new start will find.
    open()->set("a", 1);
    // Saved a second ago: long past the tick that stamps files, well
    // within the two seconds once taken for a possible unseen rewrite.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Sets both access and modification time to one second ago, with the nanoseconds fixed.
    const timespec times[2] = {{now.tv_sec - 1, 123'456'789}, {now.tv_sec - 1, 123'456'789}};
    // utimensat with AT_FDCWD and flags 0 follows the path as given.
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    auto store = open();
    // Fifty reads after the start and fifty after a save must still add up to one read of the file
    // in all.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(store->integerForKey("a"), 1);
    ASSERT_TRUE(store->set("b", 2));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(store->integerForKey("b"), 2);
    // `fileReads()` counts the store's reads of the file; one means neither the repeated reads nor
    // its own save read it again.
    EXPECT_EQ(store->fileReads(), 1u);
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, ForeignSettingsHoldingControlCharactersReadWholeAndSaveBackEqual) {
    // As another writer leaves them: tabs, sorted keys, a public document
    // type, fifteen values, one text holding a character XML 1.0 holds
    // nowhere, raw or as a reference.
    struct Case {
        const char* key;
        const char* written;
        const char* read;
    };
    // Control characters written raw, and as character references that XML 1.0 does not allow;
    // each row's third field is the text expected once read.
    const Case cases[] = {
        {"emailUsername", "me\x01" "x", "me\x01" "x"},
        {"logFileFolderPath", "/tmp/\x08", "/tmp/\x08"},
        {"soundForNotifications", "\x1B[0m", "\x1B[0m"},
        {"unknownKey", "a&#1;b", "a\x01" "b"},
        {"emailUsername", "&#x1b;&#65535;", "\x1B\uFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::filesystem::remove(file());
        PlistDictionary expected;
        std::string body;
        // Fourteen integer keys plus the case key make the fifteen values.
        for (int i = 0; i < 14; ++i) {
            const std::string key = "key" + std::to_string(10 + i);
            expected.emplace(key, i);
        }
        // insert_or_assign, since the case key may already be present; the loop below then writes
        // the keys in the dictionary's own order.
        expected.insert_or_assign(c.key, c.read);
        for (const auto& [key, value] : expected) {
            body += "\t<key>" + key + "</key>\n";
            // Only the case key holds text, so it is the one written as a string, holding the
            // row's raw or referenced characters.
            body += value.getIf<std::string>()
                        ? "\t<string>" + std::string(key == c.key ? c.written : "") + "</string>\n"
                        : "\t<integer>" + std::to_string(*value.getIf<std::int64_t>()) + "</integer>\n";
        }
        // A public document type, tabs and sorted keys, laid out as another writer leaves them.
        writeFile(file(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST "
                          "1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                          "<dict>\n" + body + "</dict>\n</plist>\n");
        auto store = open();
        EXPECT_EQ(store->persistentDomain(), expected);
        // Saving back must keep the control characters so a new start reads the same domain, with
        // no copy set aside and no report.
        ASSERT_TRUE(store->set("fresh", true));
        expected.emplace("fresh", true);
        EXPECT_EQ(open()->persistentDomain(), expected);
        EXPECT_FALSE(std::filesystem::exists(folder / "com.example.test.plist.corrupt"));
        EXPECT_TRUE(reports.messages().empty());
    }
}

TEST_F(UserDefaultsTest, AStoredRealWithoutAnIntegerReadsAsAbsentForAnInteger) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // NaN and the infinities have no integer value, so the integer read treats the key as absent
    // and falls back to the registered 2; 7.9 cuts to 7.
    for (const Case& c : {Case{"nan", 2}, Case{"+infinity", 2}, Case{"-infinity", 2}, Case{"7.9", 7}}) {
        SCOPED_TRACE(c.text);
        // Each round writes its own file before opening a new store, so no round sees another's
        // value.
        writeFile(file(), "<plist version=\"1.0\"><dict><key>interval</key><real>" + std::string(c.text) +
                              "</real></dict></plist>");
        auto fresh = open();
        fresh->registerDefaults({{"interval", 2}});
        EXPECT_EQ(fresh->integerForKey("interval"), c.expected);
    }
}

namespace {

// Names in `folder` beginning as a save's temporary does ("." + identifier
// + ".plist."), but for the lock.
std::vector<std::string> temporariesIn(const std::filesystem::path& folder, const std::string& identifier) {
    // Lists names starting with "." + identifier + ".plist.", skipping the lock, sorted so a test
    // can compare them with a sorted list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("." + identifier + ".plist.") && !name.ends_with(".lock")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(UserDefaultsTest, TemporariesKilledSavesLeftAreRemovedAtTheNextStartOrSaveAndNothingElse) {
    // What killed saves leave: temporaries as large as the file, named as a save names them.
    const std::vector<std::string> left = {".com.example.test.plist.saving-000000",
                                           ".com.example.test.plist.saving-a1B2c3",
                                           ".com.example.test.plist.saving-XXXXXX"};
    auto leave = [&] {
        for (const std::string& name : left) writeFile(folder / name, "<?xml version=\"1.0\"?><plist><dict>");
    };
    // What is never removed: a link named like one (followed, it would
    // remove what it points at), a folder, another user's file, other
    // names, and another domain's temporary.
    const TempFolder elsewhere;
    writeFile(elsewhere / "kept", "kept");
    // A link named like a temporary; if it were followed, removing it would delete the file in
    // `elsewhere`.
    std::filesystem::create_symlink(elsewhere / "kept", folder / ".com.example.test.plist.saving-Linked");
    std::filesystem::create_directory(folder / ".com.example.test.plist.saving-Folder");
    // A user's own names, six letters after the file's name among them.
    const std::vector<std::string> others = {".com.example.test.plist.backup",        ".com.example.test.plist.a1B2c3",
                                             ".com.example.test.plist.saving-abcde",  ".com.example.test.plist.saving-abcdefg",
                                             ".com.example.test.plist.saving-ab-d_f", ".com.example.other.plist.saving-abcdef",
                                             "com.example.test.plist.saving-abcdef",  ".com.example.test.plist.lock"};
    for (const std::string& name : others) writeFile(folder / name, "other");
    std::vector<std::string> untouched = {".com.example.test.plist.saving-Folder",
                                          ".com.example.test.plist.saving-Linked"};
    // The expected survivors are those `temporariesIn` would list: names with this domain's prefix
    // other than the lock, plus the folder and the link.
    for (const std::string& name : others)
        if (name.starts_with(".com.example.test.plist.") && name != ".com.example.test.plist.lock")
            untouched.push_back(name);
    // Only root can give a file to another user; then a temporary owned by "nobody" must also
    // survive.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        writeFile(folder / ".com.example.test.plist.saving-Nobody", "another user's");
        ASSERT_EQ(::chown((folder / ".com.example.test.plist.saving-Nobody").c_str(), nobody->pw_uid, nobody->pw_gid),
                  0);
        untouched.push_back(".com.example.test.plist.saving-Nobody");
    }
    std::sort(untouched.begin(), untouched.end());

    // At a start: the store's first look.
    leave();
    auto store = open();
    EXPECT_EQ(store->object("k"), std::nullopt);
    EXPECT_EQ(temporariesIn(folder.path(), "com.example.test"), untouched);
    // At a save, in a store started long before.
    leave();
    ASSERT_TRUE(store->set("k", 1));
    EXPECT_EQ(temporariesIn(folder.path(), "com.example.test"), untouched);

    // The link's target, the link and every other name are unchanged.
    EXPECT_EQ(readFile(elsewhere / "kept"), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".com.example.test.plist.saving-Linked"));
    for (const std::string& name : others) EXPECT_EQ(readFile(folder / name), "other") << name;
    EXPECT_TRUE(reports.messages().empty());
}

TEST_F(UserDefaultsTest, AStartWhileAnotherSaveHoldsTheLockWaitsForNothingAndLeavesItsTemporary) {
    ASSERT_TRUE(open()->set("k", 1));
    // Another process's save under way: it holds the lock, its temporary written.
    const zel::FileDescriptor lock(::open((folder / ".com.example.test.plist.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    writeFile(folder / ".com.example.test.plist.saving-Saving", "half a file");

    // The start neither waits for the lock nor removes that save's temporary, and still reads the
    // value.
    auto store = open();
    EXPECT_EQ(store->object("k"), PlistValue(1));
    EXPECT_EQ(temporariesIn(folder.path(), "com.example.test"),
              std::vector<std::string>{".com.example.test.plist.saving-Saving"});

    // Once that save is over, what it left goes with the next save.
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
    ASSERT_TRUE(store->set("k", 2));
    EXPECT_EQ(temporariesIn(folder.path(), "com.example.test"), std::vector<std::string>{});
}

// Another program copies a settings file over ours in place (truncating it,
// then writing it a piece at a time, under no lock) while the program
// starts and saves a setting: the half-written bytes the start or the save
// may meet are read again once the copy goes on, never reported or set
// aside; the start holds every key of the file, and so does the file after
// the save. A file left damaged is still set aside.
TEST_F(UserDefaultsTest, AFileCopiedInPlaceUnderAStartAndASaveIsReadAgainNotSetAside) {
    // The copy is the XML of that dictionary; every round must end with all of its keys held.
    const PlistDictionary copied = zel::testing::manyTexts(400, 5000);
    const std::string bytes = propertyList::toXml(copied);
    const auto corrupt = folder / "com.example.test.plist.corrupt";
    std::size_t atStart = 0;
    std::vector<std::string> reported;
    // The first lambda is one start and one save under the racing copy, the second checks each
    // round; the returned count is how many of the 12 rounds were checked.
    const int checked = zel::testing::raceCopiesInPlace(
        file(), bytes, 12, -10, 30,
        [&] {
            Reports local;
            UserDefaults store("com.example.test", folder.path(), local.sink());
            const PlistDictionary values = store.persistentDomain();
            // Counts how many of the copied entries the start saw, to check it took the whole file
            // and not a half-written one.
            atStart = zel::testing::entriesHeld(values, copied);
            store.set("mine", 1);
            reported = local.messages();
        },
        [&](const std::string& round) {
            SCOPED_TRACE(round);
            // The start took the whole file, not the half it may have met.
            EXPECT_EQ(atStart, copied.size());
            // The streamed message is built only when the check fails, and then the vector has an
            // element.
            EXPECT_TRUE(reported.empty()) << reported.front();
            EXPECT_FALSE(std::filesystem::exists(corrupt));
            // Removed so a copy set aside in one round cannot hide behind the next.
            std::filesystem::remove(corrupt);
            EXPECT_EQ(zel::testing::entriesIn(file(), copied), copied.size());
        });
    // Prints the number of checked rounds, since rounds that were not checked do not fail the
    // test.
    std::printf("%d of 12 rounds checked\n", checked);

    // Cut short and left so: set aside, those very bytes.
    const std::string damaged = bytes.substr(0, bytes.size() / 2);
    // A file cut short with no writer still going is damaged for good, so the save must set it
    // aside.
    writeFile(file(), damaged);
    UserDefaults store("com.example.test", folder.path(), reports.sink());
    ASSERT_TRUE(store.set("mine", 1));
    EXPECT_TRUE(readFile(corrupt) == damaged);
    EXPECT_EQ(propertyList::parse(readFile(file())), PlistValue(PlistDictionary{{"mine", 1}}));
}

// A file another program keeps writing in place, damaged each time, for
// longer than a save waits for it: the save leaves it where it is, fails
// saying so, and keeps its change; once the file stands still, the next
// save sets it aside and writes the change.
TEST_F(UserDefaultsTest, AFileStillBeingWrittenWhenItsReadsRunOutIsLeftWhereItIs) {
    writeFile(file(), "<plist><dict>");
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::duration longest{};
    std::thread writer([&] {
        auto last = std::chrono::steady_clock::now();
        for (int n = 0; !stop; ++n) {
            // Of another size each time, as a copy under way is.
            zel::testing::copyInPlace(file(), "<plist><dict><key>" + std::string(1 + n % 2, 'k'), {});
            const auto now = std::chrono::steady_clock::now();
            // Tracks the longest pause between writes, to tell later whether the writer ever
            // paused long enough to look finished.
            longest = std::max(longest, now - last);
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto store = open();
    // The save meets a file that never stops changing, gives up, keeps the change in memory, and
    // reports "kept writing".
    store->set("mine", 1);
    stop = true;
    writer.join();
    // Unless the writer itself stood still long enough to pass for done (a
    // loaded machine): the save may then rightly set the file aside, and the
    // writer's next write replace the save's file.
    if (longest >= std::chrono::milliseconds(30)) GTEST_SKIP() << "the writer stood still for a while";
    const auto corrupt = folder / "com.example.test.plist.corrupt";
    EXPECT_FALSE(std::filesystem::exists(corrupt));
    const auto messages = reports.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("kept writing") != std::string::npos; }));
    EXPECT_EQ(store->integerForKey("mine"), 1);

    // With the writer stopped, synchronize sets the damaged file aside and writes the held change.
    EXPECT_TRUE(store->synchronize());
    EXPECT_TRUE(std::filesystem::exists(corrupt));
    EXPECT_EQ(propertyList::parse(readFile(file())), PlistValue(PlistDictionary{{"mine", 1}}));
}
