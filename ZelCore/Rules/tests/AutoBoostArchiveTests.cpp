/*
 * Tests archive decoding against stored fixtures in binary and XML form, and against archives
 * built here with libplist. They cover field defaults, skipped references, inputs that are not a
 * rule list, files cut short and the size limit. The last test checks how an object index is taken
 * from reference text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <plist/plist.h>

#include "Platform/Testing/Files.h"
#include "ZelCore/Rules/AutoBoostArchive.h"

using namespace zel;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    // The fixture directory comes from the `ZEL_RULES_FIXTURES` definition. The check uses EXPECT
    // rather than ASSERT, so a missing file is reported by name and reading is still attempted.
    const std::filesystem::path path = std::filesystem::path(ZEL_RULES_FIXTURES) / name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    const std::string bytes = zel::testing::readFile(path);
    return {bytes.begin(), bytes.end()};
}

std::optional<AutoBoostRuleList> decodeFixture(const std::string& name, bool battery = false) {
    const auto bytes = fixture(name);
    return AutoBoostArchive::decode(bytes, battery);
}

// The stored fields compared by value. Key and runtime state are checked separately in `fields`.
struct Fields {
    int64_t percent;
    double temperatureLimit;
    int64_t configSensor, configFan;
    bool isForBatteryPower, isEnabled;
    bool operator==(const Fields&) const = default;
};

// Lets the test framework print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "{" << f.percent << ", " << f.temperatureLimit << ", " << f.configSensor << ", " << f.configFan
              << ", " << f.isForBatteryPower << ", " << f.isEnabled << "}";
}

// Also checks that each decoded rule has no sensor key and starts inactive and idle.
std::vector<Fields> fields(const AutoBoostRuleList& rules) {
    std::vector<Fields> out;
    for (const auto& r : rules) {
        EXPECT_EQ(r->sensorKey, std::nullopt);
        EXPECT_FALSE(r->isActive);
        EXPECT_EQ(r->status, AutoBoostRuleStatus::idle);
        out.push_back({r->percent, r->temperatureLimit, r->configSensor, r->configFan, r->isForBatteryPower,
                       r->isEnabled});
    }
    return out;
}

// Order and percent only, for tests about which entries survive decoding.
std::vector<int64_t> percents(const AutoBoostRuleList& rules) {
    std::vector<int64_t> out;
    for (const auto& r : rules) out.push_back(r->percent);
    return out;
}

TEST(AutoBoostArchive, ReadsTheRulesOfBinaryAndXmlArchives) {
    // Both fixtures hold the same two rules, so binary and XML must decode alike.
    const std::vector<Fields> expected{{60, 75.5, 3, 1, false, true}, {100, 90.0, 7, 0, true, false}};
    for (const char* name : {"two-rules.bplist", "two-rules.xml"}) {
        const auto rules = decodeFixture(name);
        ASSERT_TRUE(rules) << name;
        EXPECT_EQ(fields(*rules), expected) << name;
    }
}

TEST(AutoBoostArchive, MissingFieldsTakeTheirDefaults) {
    for (bool battery : {true, false}) {
        const auto rules = decodeFixture("percent-only.bplist", battery);
        ASSERT_TRUE(rules);
        // Limit 70, selector 4, fan 0 and enabled are the defaults, and the battery flag follows
        // the argument.
        EXPECT_EQ(fields(*rules), (std::vector<Fields>{{50, 70.0, 4, 0, battery, true}}));
    }
    // Text where a number belongs counts as missing; reals and booleans are numbers.
    const auto odd = decodeFixture("odd-fields.bplist", true);
    ASSERT_TRUE(odd);
    // −20 and −3 come through as read: decoding does no range check on percents or selector codes.
    EXPECT_EQ(fields(*odd), (std::vector<Fields>{{100, 70.0, 9, 1, true, false}, {-20, 61.0, -3, 2, true, true}}));
}

TEST(AutoBoostArchive, ReferencesThatNameNoRuleAreSkipped) {
    const auto rules = decodeFixture("references.bplist");
    ASSERT_TRUE(rules);
    // 20 appears twice, so a rule that the list references twice is decoded twice.
    EXPECT_EQ(percents(*rules), (std::vector<int64_t>{10, 20, 30, 20}));
}

TEST(AutoBoostArchive, ArchivesOfNoRuleList) {
    struct Case {
        const char* name;
        bool isList;
    };
    // An empty list decodes to an empty list, which is not the same as none.
    const Case cases[] = {
        {"empty-list.bplist", true},          {"no-objects.bplist", false},
        {"top-not-dictionary.bplist", false}, {"root-out-of-range.bplist", false},
        {"root-without-list.bplist", false},  {"not-an-archive.bplist", false},
        {"deep-nesting.bplist", false},
        // Two good rules beside objects that share one another 14 times over,
        // 30 levels deep: refused as a whole, before anything expands.
        {"shared-references.bplist", false},
    };
    for (const auto& c : cases) {
        const auto rules = decodeFixture(c.name);
        EXPECT_EQ(rules.has_value(), c.isList) << c.name;
        if (rules) {
            EXPECT_TRUE(rules->empty()) << c.name;
        }
    }

    const std::string text = "not a property list";
    const std::vector<uint8_t> garbage(text.begin(), text.end());
    EXPECT_EQ(AutoBoostArchive::decode(garbage, false), std::nullopt);
    EXPECT_EQ(AutoBoostArchive::decode({}, false), std::nullopt);

    // A binary file cut short anywhere is refused, never read past its end.
    const auto whole = fixture("two-rules.bplist");
    // Tries every prefix length from 0 up to one byte short of the whole file.
    for (size_t length = 0; length < whole.size(); ++length) {
        const std::span<const uint8_t> cut(whole.data(), length);
        EXPECT_EQ(AutoBoostArchive::decode(cut, false), std::nullopt) << length;
    }
    // A cut XML file may still read as some document; it must only be read safely.
    const auto xml = fixture("two-rules.xml");
    for (size_t length = 0; length < xml.size(); ++length) {
        const auto rules = AutoBoostArchive::decode(std::span<const uint8_t>(xml.data(), length), false);
        // A cut XML file may still parse, so the only check is that it yields no more than the two
        // rules of the whole file.
        EXPECT_LE(rules ? rules->size() : 0, 2u) << length;
    }
}

// Builds a binary archive of one rule padded with `padding` bytes of data.
std::vector<uint8_t> paddedArchive(size_t padding) {
    // Objects are "$null", then the list at index 1 with one reference to index 2, then the rule
    // with percent 42, then the padding at index 3. `$top` roots the archive at index 1, and no
    // reference reaches the padding, so it changes only the size.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t list = plist_new_dict();
    plist_t references = plist_new_array();
    plist_array_append_item(references, plist_new_uid(2));
    plist_dict_set_item(list, "NS.objects", references);
    plist_array_append_item(objects, list);
    plist_t rule = plist_new_dict();
    plist_dict_set_item(rule, "percent", plist_new_uint(42));
    plist_array_append_item(objects, rule);
    const std::string pad(padding, 'x');
    plist_array_append_item(objects, plist_new_data(pad.data(), pad.size()));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$objects", objects);
    plist_dict_set_item(archive, "$top", top);

    char* bytes = nullptr;
    uint32_t length = 0;
    // The output buffer is allocated by libplist and released with std::free once copied. Freeing
    // `archive` also frees every item added to it.
    plist_to_bin(archive, &bytes, &length);
    plist_free(archive);
    std::vector<uint8_t> out(bytes, bytes + length);
    std::free(bytes);
    return out;
}

TEST(AutoBoostArchive, RefusesInputAboveTheSizeLimitUnread) {
    const auto small = paddedArchive(100);
    ASSERT_TRUE(AutoBoostArchive::decode(small, false));
    EXPECT_EQ(percents(*AutoBoostArchive::decode(small, false)), (std::vector<int64_t>{42}));

    // Padding as large as the limit makes the whole archive exceed it, even though the rule inside
    // is the same one that decoded above.
    const auto large = paddedArchive(AutoBoostArchive::maximumSize);
    ASSERT_GT(large.size(), AutoBoostArchive::maximumSize);
    EXPECT_EQ(AutoBoostArchive::decode(large, false), std::nullopt);
}

TEST(AutoBoostArchive, IndexFromAReferenceDescription) {
    // The first "value = " decides, with exactly one space and a non-digit after the digits. The
    // largest int64 is accepted and one more is refused.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"<UID 0x600000c8e0a0 [0x1f5a2e610]>{value = 12}", 12},
        {"{value = 0}", 0},
        {"value = 7 and value = 8;", 7},
        {"value = 12", std::nullopt},   // nothing after the digits
        {"value = }", std::nullopt},    // no digits
        {"value =  3}", std::nullopt},  // not directly after
        {"value=3}", std::nullopt},
        {"", std::nullopt},
        {"value = 9223372036854775807}", 9223372036854775807},
        {"value = 9223372036854775808}", std::nullopt},
    };
    for (const auto& [text, index] : cases) EXPECT_EQ(AutoBoostArchive::uidFromDescription(text), index) << text;
}

}  // namespace
