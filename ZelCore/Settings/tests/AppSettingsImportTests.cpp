/*
 * Tests importing settings into AppSettings, from a property-list file or straight from a
 * dictionary. They cover which keys are taken, how values of an odd type are stored and later
 * read, and how legacy rule archives become JSON rule lists. They also check that input which
 * cannot be read, or would grow the settings file too far, is refused with nothing written. Each
 * test gets a fresh store from SettingsStoreTest, and ImportTest records what constructing
 * AppSettings already wrote, so imported() can subtract it. Several cases build binary property
 * lists in memory with libplist, to control their size and sharing exactly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "Platform/Defaults/tests/PropertyListShapes.h"
#include "Platform/Foundation/Json.h"
#include "ZelCore/Settings/tests/SettingsTestSupport.h"

using namespace zel;
using zel::testing::bytes;
using zel::testing::readFile;
using zel::testing::SettingsStoreTest;
using zel::testing::writeFile;

namespace {

// Paths are taken relative to the folder the build passes in as ZEL_SETTINGS_FIXTURES, so the
// checked-in files are found regardless of the working directory.
std::filesystem::path fixture(std::string_view name) { return std::filesystem::path(ZEL_SETTINGS_FIXTURES) / name; }

// Rules are reached through `->`; copying their fields into this plain struct lets whole lists be
// compared value by value with the defaulted ==.
struct RuleFields {
    int64_t percent;
    double temperatureLimit;
    int64_t configSensor, configFan;
    bool isForBatteryPower, isEnabled;
    bool operator==(const RuleFields&) const = default;
};

// Keeps the list's order, so comparing two results also checks that the rules arrive in their
// archived order.
std::vector<RuleFields> fields(const AutoBoostRuleList& rules) {
    std::vector<RuleFields> out;
    for (const auto& r : rules)
        out.push_back({r->percent, r->temperatureLimit, r->configSensor, r->configFan, r->isForBatteryPower,
                       r->isEnabled});
    return out;
}

// `root` in the binary form, which it then frees.
std::string binaryOf(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    // The buffer plist_to_bin hands back belongs to the caller, hence the std::free once its bytes
    // are copied into the string; the tree itself is freed first, since only the serialized bytes
    // are needed.
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

// A binary property list of one dictionary, as another installation would
// write it (this program writes XML only).
std::string binaryPropertyList(const std::vector<std::pair<std::string, PlistValue>>& entries) {
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, value] : entries) {
        // Only PlistData and int64_t values are written; an entry of any other kind leaves its key
        // out of the dictionary.
        if (const auto* data = value.getIf<PlistData>())
            plist_dict_set_item(dictionary, key.c_str(),
                                plist_new_data(reinterpret_cast<const char*>(data->data()), data->size()));
        if (const auto* integer = value.getIf<int64_t>())
            plist_dict_set_item(dictionary, key.c_str(), plist_new_uint(static_cast<uint64_t>(*integer)));
    }
    return binaryOf(dictionary);
}

// The two rules of the older keyed archive the rule tests also read.
const std::vector<RuleFields> twoArchivedRules = {{60, 75.5, 3, 1, false, true}, {100, 90.0, 7, 0, true, false}};

class ImportTest : public SettingsStoreTest {
protected:
    void SetUp() override {
        defaults = store();
        settings = std::make_unique<AppSettings>(defaults);
        // Constructing AppSettings already writes migration marks into the persistent domain; this
        // snapshot lets imported() and the cases below tell those apart from what an import wrote.
        migrationMarks = defaults->persistentDomain();
    }

    // The user's values apart from what the curve migration left at start.
    PlistDictionary imported() const {
        PlistDictionary values = defaults->persistentDomain();
        // Removal is by key only, so an import that overwrote a migration mark with a new value
        // would not show in the result.
        for (const auto& [key, value] : migrationMarks) values.erase(key);
        return values;
    }

    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    PlistDictionary migrationMarks;
};

}  // namespace

TEST_F(ImportTest, TheWhitelistIsTheRegisteredSettingsAndNineMore) {
    const std::set<std::string_view> keys(AppSettings::importableKeys.begin(), AppSettings::importableKeys.end());
    // Building a set drops repeats, so equal sizes mean the whitelist names no key twice.
    EXPECT_EQ(keys.size(), AppSettings::importableKeys.size()) << "no key twice";

    std::set<std::string_view> expected;
    const PlistDictionary registered = defaults->dictionaryRepresentation();
    for (const auto& [key, value] : registered)
        if (!migrationMarks.count(key)) expected.insert(key);
    // 57 registered keys plus the nine below make 66, the number of settings the every-key import
    // counts; asserting here stops the test before the set comparison if that count changes.
    ASSERT_EQ(expected.size(), 57u);
    for (std::string_view more : {"fanProfilesJSON", "fanCurvesJSON", "activeProfileID", "logFileFolderPath",
                                  "userSetMinRPMS", "emailUsername", "emailOutgoingServer", "emailSMTPPort",
                                  "emailSendTo"})
        expected.insert(more);
    EXPECT_EQ(keys, expected);
    // The set comparison checks membership only; these two checks pin the ends of the list's
    // order.
    EXPECT_EQ(AppSettings::importableKeys.front(), "fanProfilesJSON");
    EXPECT_EQ(AppSettings::importableKeys.back(), "emailAllowEmptyPassword");
}

TEST_F(ImportTest, EveryImportableKeyArrivesUnchangedFromEitherForm) {
    // The XML fixture is parsed once as the reference, so both file forms are checked against the
    // same values.
    const PlistValue file = propertyList::parse(readFile(fixture("every-key.plist")));
    const PlistDictionary& source = *file.getIf<PlistDictionary>();

    for (const char* name : {"every-key.plist", "every-key.bplist"}) {
        SCOPED_TRACE(name);
        // Each form imports into its own temporary store, so the second file is not judged against
        // values left by the first.
        const zel::testing::TempFolder own;
        auto target = store(own.path());
        AppSettings fresh(target);
        // 66 settings and the two legacy rule lists.
        EXPECT_EQ(fresh.importSettings(fixture(name)), 68);

        for (std::string_view key : AppSettings::importableKeys) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(source.count(key));
            // The stored value must equal the source value exactly: nothing is converted on the
            // way in.
            EXPECT_EQ(target->object(key), source.find(key)->second);
        }
        // None of these names is in the whitelist, so none may appear in the target store.
        for (std::string_view ignored :
             {"remoteOwnsFanControl", "importSettingsFromPlist", "ZelShowDashboardHotKey", "somebodyElsesKey"})
            EXPECT_EQ(target->object(ignored), std::nullopt) << ignored;

        // Read back through the usual accessors.
        EXPECT_EQ(fresh.tempUnit(), TempUnit::fahrenheit);
        EXPECT_EQ(fresh.updateIntervalSecs(), 5);
        EXPECT_EQ(fresh.fanControlType(), FanControlType::autoBoost);
        EXPECT_EQ(fresh.activeProfileID(), Uuid::parse("5D0C1F2E-9B7A-4C3D-8E6F-0A1B2C3D4E5F"));
        ASSERT_EQ(fresh.fanProfiles().size(), 1u);
        EXPECT_EQ(fresh.fanProfiles()[0].name, "Quiet");
        ASSERT_EQ(fresh.fanCurves().size(), 1u);
        EXPECT_EQ(fresh.fanCurves()[0].points.size(), 2u) << "imported after the migration ran";
        EXPECT_EQ(fresh.userSetMinRPMs(), (std::vector<int64_t>{1200, 1800}));
        EXPECT_FALSE(fresh.configurationRecoveryNeeded());

        // The rule lists come from the legacy archives only, never from the
        // file's own "autoBoostBatteryRulesJSON".
        EXPECT_EQ(fields(fresh.autoBoostRules(true)), twoArchivedRules);
        EXPECT_TRUE(fresh.autoBoostRules(false).empty());
    }
}

TEST_F(ImportTest, ValuesOfTheWrongTypeAreImportedAsTheyAreAndReadThroughTheUsualConversions) {
    // The legacy entries hold no archive: neither counts.
    EXPECT_EQ(settings->importSettings(fixture("wrong-types.bplist")), 8);

    // The string "2" and the real 99.5 are stored as given; only the accessors convert them, "2"
    // reading as autoBoost while 99.5 reads as 30.
    EXPECT_EQ(defaults->object("fanControlType"), PlistValue("2"));
    EXPECT_EQ(settings->fanControlType(), FanControlType::autoBoost);
    EXPECT_EQ(defaults->object("updateIntervalSecs"), PlistValue(99.5));
    EXPECT_EQ(settings->updateIntervalSecs(), 30);
    EXPECT_EQ(settings->tempUnit(), TempUnit::fahrenheit);
    EXPECT_FALSE(settings->linkFanSpeeds());
    EXPECT_EQ(settings->userSetMinRPMs(), (std::vector<int64_t>{1200, 1500, 900, 800}));
    // An imported value that does not parse as a Uuid reads as no active profile.
    EXPECT_EQ(settings->activeProfileID(), std::nullopt);

    // An imported collection that does not read goes through the usual salvage.
    EXPECT_TRUE(settings->configurationRecoveryNeeded());
    EXPECT_TRUE(settings->fanProfiles().empty());
    // Bytes that do not parse as a profile list are set aside under a CorruptBackup key on first
    // read, and the list reads empty.
    EXPECT_EQ(defaults->object("fanProfilesJSONCorruptBackup"), PlistValue(bytes(R"({"not":"a list"})")));
    EXPECT_TRUE(settings->fanCurves().empty()) << "text is not the bytes a collection is stored as";

    // Legacy entries holding no archive produce no JSON rule list, so neither key is written.
    EXPECT_EQ(defaults->object("autoBoostBatteryRulesJSON"), std::nullopt);
    EXPECT_EQ(defaults->object("autoBoostPowerAdapterRulesJSON"), std::nullopt);
}

TEST_F(ImportTest, LegacyRuleArchivesInEitherFormBecomeJsonRuleLists) {
    // The cached default battery rules are read before the import, so a later check can show the
    // cache is replaced rather than kept.
    const auto before = settings->autoBoostRules(true);
    // One fixture supplies both legacy archives; the count is one per rule list written.
    EXPECT_EQ(settings->importSettings(fixture("legacy-rules.plist")), 2);

    EXPECT_EQ(fields(settings->autoBoostRules(true)), twoArchivedRules);
    EXPECT_EQ(fields(settings->autoBoostRules(false)), twoArchivedRules);
    EXPECT_NE(settings->autoBoostRules(true)[0], before[0]) << "the cached default rule is replaced";

    const auto stored = defaults->object("autoBoostBatteryRulesJSON");
    ASSERT_TRUE(stored && stored->getIf<PlistData>());
    // The rule list is stored as JSON text inside a data value; comparing the first element's
    // dump() pins the stored field names, their order and number formatting.
    const Json list = json::parse(zel::testing::text(*stored->getIf<PlistData>()));
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dump(),
              R"({"percent":60,"temperatureLimit":75.5,"configSensor":3,"configFan":1,"isForBatteryPower":false,)"
              R"("isEnabled":true})");
}

TEST_F(ImportTest, OnlyWhitelistedKeysAndArchivesAreCounted) {
    struct Case {
        const char* what;
        PlistDictionary values;
        int64_t count;
        std::vector<std::string> written;
    };
    // An archive of an empty list still yields a stored rule list, so it counts as one import.
    const std::string archive = readFile(std::filesystem::path(ZEL_RULES_FIXTURES) / "empty-list.bplist");
    // Each case imports a dictionary into a fresh store, then lists the keys present beyond that
    // store's construction marks, compared as an ordered vector.
    const Case cases[] = {
        {"two settings and a stranger",
         {{"tempUnit", 1}, {"updateIntervalSecs", 5}, {"someOtherKey", true}},
         2,
         {"tempUnit", "updateIntervalSecs"}},
        {"a rule list under its own name is not importable", {{"autoBoostBatteryRulesJSON", bytes("[]")}}, 0, {}},
        {"a legacy list as text", {{"autoConfigsPowerAdapter", "[]"}}, 0, {}},
        {"an empty archive still counts",
         {{"autoConfigsPowerAdapter", bytes(archive)}},
         1,
         {"autoBoostPowerAdapterRulesJSON"}},
        {"values the store cannot keep are left out",
         {{"emailUsername", std::string("me\0you", 6)},
          {"emailSendTo", PlistDate(std::chrono::sys_days(std::chrono::year(1900) / 1 / 1))},
          {"tempUnit", 1}},
         1,
         {"tempUnit"}},
        {"nothing", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zel::testing::TempFolder own;
        auto target = store(own.path());
        AppSettings fresh(target);
        const PlistDictionary marks = target->persistentDomain();
        // The legacy key autoConfigsPowerAdapter is written as autoBoostPowerAdapterRulesJSON. A
        // string with an embedded NUL and a 1900 date are values the store cannot keep, so they
        // are dropped and not counted. The tempUnit from that same import is still counted.
        EXPECT_EQ(fresh.importSettings(c.values), c.count);
        std::vector<std::string> written;
        for (const auto& [key, value] : target->persistentDomain())
            if (!marks.count(key)) written.push_back(key);
        EXPECT_EQ(written, c.written);
    }
}

// Failing to open the path throws std::system_error; failing to read its bytes as a property list
// throws propertyList::Error. Either way nothing may be imported.
TEST_F(ImportTest, AFileThatIsNoReadablePropertyListFailsAndWritesNothing) {
    const auto fifo = folder / "pipe.plist";
    // A named pipe in the test folder; the import must reject it with a file error rather than
    // block on opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::filesystem::path path;
        bool fileError;
    };
    const Case cases[] = {
        {"missing", folder / "missing.plist", true},
        {"a folder", folder.path(), true},
        // Opening a pipe to read would wait for a writer forever.
        {"a pipe", fifo, true},
        {"malformed XML", fixture("malformed.plist"), false},
        {"a binary list cut short", fixture("truncated.bplist"), false},
        {"JSON", fixture("not-a-plist.json"), false},
        // 63 KB that a naive reader copies into 6 GB.
        {"one object shared 315 x 315 times", fixture("shared-object-import.bplist"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fileError) {
            EXPECT_THROW(settings->importSettings(c.path), std::system_error);
        } else {
            EXPECT_THROW(settings->importSettings(c.path), propertyList::Error);
        }
        EXPECT_EQ(imported(), PlistDictionary{});
    }

    // A readable file whose top level is an array, not a dictionary, is not an error: it imports
    // zero keys.
    EXPECT_EQ(settings->importSettings(fixture("top-level-array.plist")), 0);
    EXPECT_EQ(imported(), PlistDictionary{});
}

// Each fixture holds two ordinary settings, tempUnit and updateIntervalSecs, beside a battery rule
// archive that expands without bound; only the two settings are counted and no battery list is
// written.
TEST_F(ImportTest, ALegacyRuleListThatExpandsWithoutEndIsSkippedAndTheRestImported) {
    for (const char* name : {
             // Its battery rule list shares objects 14 times over, 30 levels deep.
             "hostile-legacy-rules.plist",
             // One 40 KB object referenced 11,000 times: 440 MB once copied.
             "shared-object-legacy-rules.plist",
         }) {
        SCOPED_TRACE(name);
        // Removing tempUnit first shows that the second fixture's value arrives again instead of
        // surviving from the first.
        defaults->remove("tempUnit");
        EXPECT_EQ(settings->importSettings(fixture(name)), 2);
        EXPECT_EQ(settings->tempUnit(), TempUnit::fahrenheit);
        EXPECT_EQ(settings->updateIntervalSecs(), 5);
        EXPECT_EQ(defaults->object("autoBoostBatteryRulesJSON"), std::nullopt);
    }
}

// An import is refused when the settings file, with the values it already holds, could not hold
// the new bytes once written as text. The refusal throws propertyList::Error and leaves both the
// domain and the file byte-identical. It also logs exactly one error mentioning "more than".
TEST_F(ImportTest, AnImportTheSettingsFileCouldNotHoldIsRefusedBeforeAnythingIsTaken) {
    defaults->set("setupCompleted", true);
    defaults->set("tempUnit", 1);
    const PlistDictionary before = defaults->persistentDomain();
    // The file is compared byte for byte, not just the domain read back from it.
    const std::string fileBefore = readFile(defaults->path());

    struct Case {
        const char* what;
        std::vector<std::string_view> keys;  // each given `kilobytes` of `fill`
        std::size_t kilobytes;
        // '[' under lists read as they are; 'x' under a stored collection is
        // no JSON, and its first read sets a copy of it aside.
        std::uint8_t fill;
        bool taken;
    };
    // These two lists are read as they are, so no backup copy is made of them.
    const std::vector<std::string_view> indicatorLists = {"menuBarExtraIndicatorsJSON", "menuBarIndicatorOrderJSON"};
    // A binary file carries bytes as they are; the settings file holds them
    // as text, 1.4 times larger. Each import also brings "tempUnit" 0.
    const Case cases[] = {
        {"two 7 MB values: 19.7 MB as text", indicatorLists, 7 * 1024, '[', false},
        {"15.1 MB as text: less than a megabyte left for the program's own settings", indicatorLists, 5632, '[',
         false},
        {"one unreadable 6 MB list: 8.4 MB as text, 16.9 MB with its copy", {"fanProfilesJSON"}, 6 * 1024, 'x',
         false},
        {"one unreadable 5 MB list: 14 MB as text with its copy", {"fanProfilesJSON"}, 5 * 1024, 'x', true},
        {"11.2 MB as text: room to spare", indicatorLists, 4 * 1024, '[', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder / "import.bplist";
        std::vector<std::pair<std::string, PlistValue>> entries{{"tempUnit", 0}};
        // `kilobytes << 10` gives bytes: 5632 << 10 = 5,767,168 bytes of the fill value for each
        // listed key.
        for (const std::string_view key : c.keys) entries.emplace_back(key, PlistData(c.kilobytes << 10, c.fill));
        writeFile(path, binaryPropertyList(entries));
        // Cleared so each case counts only its own log messages.
        errors.clear();
        if (c.taken) {
            // One per filled key plus the tempUnit every case brings.
            EXPECT_EQ(settings->importSettings(path), static_cast<std::int64_t>(c.keys.size() + 1));
            // Reading what came in writes nothing more: no copy is tried again.
            settings->fanProfiles();
            // The first read of an 'x' list sets its copy aside; the second read must not try
            // again, and no error may be logged by either.
            settings->fanProfiles();
            // The imported tempUnit 0 replaces the 1 set before, and reads as celsius.
            EXPECT_EQ(settings->tempUnit(), TempUnit::celsius);
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_THROW(settings->importSettings(path), propertyList::Error);
            EXPECT_EQ(defaults->persistentDomain(), before);
            EXPECT_EQ(readFile(defaults->path()), fileBefore);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("more than"), std::string::npos) << errors[0];
        }
        // The program's own settings after it still reach the disk.
        EXPECT_TRUE(defaults->set("remoteOwnsFanControl", true));
        EXPECT_EQ(store()->object("remoteOwnsFanControl"), PlistValue(true));
        defaults->remove("remoteOwnsFanControl");
        // The next case starts from the same settings.
        for (const std::string_view key : c.keys) defaults->remove(key);
        defaults->remove("fanProfilesJSONCorruptBackup");
        defaults->set("tempUnit", 1);
    }
}

TEST_F(ImportTest, AnImportLeavesRoomForValuesAsWellAsBytes) {
    // The settings file may hold propertyList::maxElements values: an import
    // taking nearly all of them would leave every later save refused.
    const PlistDictionary before = defaults->persistentDomain();
    // Two sizes: nearly the whole value limit, and a small list of 1,000 values.
    for (const std::size_t count : {propertyList::maxElements - 100, std::size_t{1000}}) {
        SCOPED_TRACE(count);
        errors.clear();
        // One array of `count` integers under fanCurvesJSON.
        const PlistDictionary values{{"fanCurvesJSON", PlistArray(count, PlistValue(1))}};
        // The expected outcome comes from count plus importValueHeadroom against maxElements, so
        // the test follows whatever headroom AppSettings declares.
        if (count + AppSettings::importValueHeadroom > propertyList::maxElements) {
            EXPECT_THROW(settings->importSettings(values), propertyList::Error);
            EXPECT_EQ(defaults->persistentDomain(), before);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("values"), std::string::npos) << errors[0];
        } else {
            EXPECT_EQ(settings->importSettings(values), 1);
        }
        // Whatever came in, the program's own settings still reach the disk.
        EXPECT_TRUE(defaults->set("remoteOwnsFanControl", true));
        EXPECT_EQ(store()->object("remoteOwnsFanControl"), PlistValue(true));
        defaults->remove("fanCurvesJSON");
    }
}

namespace {

// A keyed archive whose list names one empty rule `times` times: a few
// bytes a reference, a whole rule of JSON each once decoded.
std::string archiveNamingOneRule(std::size_t times) {
    // The object table holds "$null" at index 0, the list dictionary at index 1 and an empty
    // dictionary at index 2. The root UID 1 names the list, and every reference in it is UID 2, so
    // all entries name the same empty rule.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t list = plist_new_dict();
    plist_t references = plist_new_array();
    for (std::size_t i = 0; i < times; ++i) plist_array_append_item(references, plist_new_uid(2));
    plist_dict_set_item(list, "NS.objects", references);
    plist_array_append_item(objects, list);
    plist_array_append_item(objects, plist_new_dict());
    plist_dict_set_item(root, "$objects", objects);
    return binaryOf(root);
}

}  // namespace

TEST_F(ImportTest, EachDecodedRuleCountsAsTheValuesItHolds) {
    const auto archive = archiveNamingOneRule;
    struct Case {
        std::size_t times;
        bool taken;
    };
    // Two lists of 3,000 rules take 90,000 values, beyond what an import may.
    for (const Case& c : {Case{3'000, false}, Case{35'000, false}, Case{100, true}}) {
        SCOPED_TRACE(c.times);
        const std::string bytes = archive(c.times);
        // Each archive stays under 64 KB, so any refusal comes from the decoded rules, not from
        // the file's size.
        ASSERT_LT(bytes.size(), 64u * 1024);
        const PlistDictionary values{{"autoConfigsBattery", zel::testing::bytes(bytes)},
                                     {"autoConfigsPowerAdapter", zel::testing::bytes(bytes)}};
        if (c.taken) {
            EXPECT_EQ(settings->importSettings(values), 2);
            EXPECT_EQ(settings->autoBoostRules(true).size(), c.times);
        } else {
            errors.clear();
            EXPECT_THROW(settings->importSettings(values), propertyList::Error);
            // The refusal gives the true numbers: the room kept and every decoded rule's values.
            ASSERT_EQ(errors.size(), 1u);
            // For 3,000 rules: 2 lists × 3,000 × (1 + 2 × 7) = 90,000 values plus the headroom;
            // for 100 rules the same sum gives 3,000 plus the headroom.
            const std::size_t needed = AppSettings::importValueHeadroom + 2 * c.times * (1 + 2 * 7);
            EXPECT_NE(errors[0].find("room for " + std::to_string(needed) + " values"), std::string::npos) << errors[0];
            // 3,000 rules a list need all the values a file holds: not "more than" them.
            EXPECT_NE(errors[0].find("holds at most " + std::to_string(propertyList::maxElements) + " values"),
                      std::string::npos)
                << errors[0];
        }
        // Whatever came in, the program's own settings still reach the disk,
        // and a refused list leaves nothing of itself there.
        EXPECT_TRUE(defaults->set("remoteOwnsFanControl", true));
        if (!c.taken) {
            // Under 16 KB on disk shows neither refused list was written.
            EXPECT_LT(std::filesystem::file_size(defaults->path()), 16u * 1024);
        }
    }
}

TEST_F(ImportTest, AFileBringsInNoMoreThanAFewTimesItsOwnSize) {
    // One 5 KB value named a thousand times, in 9 KB; each legacy list
    // naming one rule 2,900 times, in 24 KB: megabytes once read.
    auto sharedValue = [](std::size_t times) {
        namespace shapes = zel::testing::shapes;
        // Built with zel::testing::shapes, so the object table references one 5,000-character
        // string `times` times under fanCurvesJSON, in a file far smaller than the value once
        // read.
        return shapes::binary({"\xD1" + shapes::ref(1) + shapes::ref(2), shapes::text("fanCurvesJSON"),
                               shapes::marker(0xA, times) + shapes::refs(3, times),
                               shapes::marker(0x4, 5000) + std::string(5000, 'c')});
    };
    // The same archive naming one rule `times` times, under both legacy keys.
    auto ruleLists = [](std::size_t times) {
        const std::string archive = archiveNamingOneRule(times);
        plist_t root = plist_new_dict();
        for (const char* key : {"autoConfigsBattery", "autoConfigsPowerAdapter"})
            plist_dict_set_item(root, key, plist_new_data(archive.data(), archive.size()));
        return binaryOf(root);
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    const Case cases[] = {
        {"one value a thousand times", sharedValue(1000), false},
        {"one rule 2,900 times in each list", ruleLists(2900), false},
        {"one value twice", sharedValue(2), true},
        {"one rule a hundred times in each list", ruleLists(100), true},
    };
    const auto path = folder / "import.bplist";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every input file is under 30 KB, so what matters is how much it expands to.
        ASSERT_LT(c.bytes.size(), 30u * 1024);
        writeFile(path, c.bytes);
        if (c.taken) {
            EXPECT_GT(settings->importSettings(path), 0);
        } else {
            EXPECT_THROW(settings->importSettings(path), propertyList::Error);
            EXPECT_EQ(imported(), PlistDictionary{});
        }
        // The settings file may grow by at most eight times the input plus 64 KB: a 9 KB file must
        // leave it under 136 KB.
        EXPECT_LT(std::filesystem::file_size(defaults->path()), 8 * c.bytes.size() + 64 * 1024);
        // Resets the keys any case could have written, so the next case starts clean.
        for (const char* key : {"fanCurvesJSON", "autoBoostBatteryRulesJSON", "autoBoostPowerAdapterRulesJSON"})
            defaults->remove(key);
    }
}

TEST_F(ImportTest, TheFileIsOnlyRead) {
    const auto copy = folder / "settings.plist";
    std::filesystem::copy_file(fixture("every-key.bplist"), copy);
    // The copy is made read-only for its owner, and afterwards its contents, modification time and
    // permissions must all be unchanged.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read);
    const std::string before = readFile(copy);
    const auto modified = std::filesystem::last_write_time(copy);

    EXPECT_EQ(settings->importSettings(copy), 68);
    EXPECT_EQ(readFile(copy), before);
    EXPECT_EQ(std::filesystem::last_write_time(copy), modified);
    EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::perms::owner_read);
    // The folder a setting names is only text: nothing was made there.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/zel-import-fixture"));
}
