// Settings files as earlier releases of this program wrote them. Their saves
// wrote through a library writer (the one linked here, the same release of
// it), in a form of its own; every such file, up to the bound those saves
// kept, must read whole.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Defaults/tests/EarlierReleaseValues.h"

using namespace zel;
using zel::testing::readFile;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

using Node = std::unique_ptr<void, decltype(&plist_free)>;

// A value as those releases handed it to the library writer.
plist_t toNode(const PlistValue& value) {
    switch (value.type()) {
        case PlistValue::Type::boolean: return plist_new_bool(*value.getIf<bool>() ? 1 : 0);
        case PlistValue::Type::integer: return plist_new_uint(std::uint64_t(*value.getIf<std::int64_t>()));
        case PlistValue::Type::real: return plist_new_real(*value.getIf<double>());
        case PlistValue::Type::string: return plist_new_string(value.getIf<std::string>()->c_str());
        case PlistValue::Type::data: {
            const PlistData& data = *value.getIf<PlistData>();
            return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
        }
        case PlistValue::Type::date:
            return plist_new_date(std::int32_t(value.getIf<PlistDate>()->time_since_epoch().count() - 978307200), 0);
        case PlistValue::Type::uid: return plist_new_uid(value.getIf<PlistUid>()->value);
        case PlistValue::Type::array: {
            plist_t array = plist_new_array();
            for (const PlistValue& element : *value.getIf<PlistArray>()) plist_array_append_item(array, toNode(element));
            return array;
        }
        case PlistValue::Type::dictionary: {
            plist_t dictionary = plist_new_dict();
            for (const auto& [key, element] : *value.getIf<PlistDictionary>())
                plist_dict_set_item(dictionary, key.c_str(), toNode(element));
            return dictionary;
        }
    }
    return nullptr;
}

// What a save of those releases wrote: the first of them left carriage
// returns raw, the later ones wrote them as references. The document-type
// line is put in a neutral form, as in the fixtures.
std::string earlierXml(const PlistValue& value, bool rawCarriageReturns) {
    const Node root(toNode(value), &plist_free);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string written(xml, length);
    plist_to_xml_free(xml);
    const std::size_t second = written.find('\n') + 1;
    written.replace(second, written.find('\n', second) - second,
                    "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
                    "\"http://www.example.com/DTDs/PropertyList-1.0.dtd\">");
    if (rawCarriageReturns) return written;
    std::string out;
    for (const char c : written) out += c == '\r' ? std::string("&#13;") : std::string(1, c);
    return out;
}

propertyList::XmlForm earlierForm(bool rawCarriageReturns) {
    return rawCarriageReturns ? propertyList::XmlForm::earlierRawCarriageReturns
                              : propertyList::XmlForm::earlierCarriageReturnReferences;
}

// Texts of what those releases wrote: markup, line breaks, every plane,
// and (for the first of them) control characters and noncharacters raw.
std::string randomText(std::mt19937_64& random, bool controls) {
    static const std::string plain[] = {"a", "Zz", " ", "\t", "\n", "\r", "\r\n", "&", "<", ">", "]]>", "\"'",
                                        "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xEF\xB7\x90", "&#65;"};
    static const std::string control[] = {"\x01", "\x08", "\x0B", "\x1B", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
    std::string text;
    for (std::size_t n = random() % 12; n > 0; --n) {
        if (controls && random() % 4 == 0) text += control[random() % std::size(control)];
        else text += plain[random() % std::size(plain)];
    }
    return text;
}

PlistValue randomValue(std::mt19937_64& random, int depth, bool controls) {
    switch (random() % (depth < 12 ? 10 : 8)) {
        case 0: return random() % 2 == 0;
        case 1: return random() % 2 == 0 ? std::int64_t(random()) : std::int64_t(random() % 2000) - 1000;
        case 2: {
            static const double special[] = {0.0, 1.0 / 3, 1e-300, 5e-324, 2.5, -1e22, 70.0,
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity(),
                                             std::numeric_limits<double>::max()};
            if (random() % 2 == 0) return special[random() % std::size(special)];
            const double real = std::bit_cast<double>(random());
            return std::isfinite(real) ? real : 0.5;
        }
        case 3:
        case 4: return randomText(random, controls);
        case 5: {
            PlistData data(random() % 200);
            for (auto& byte : data) byte = std::uint8_t(random());
            return data;
        }
        case 6: return PlistDate(std::chrono::seconds(978307200 + std::int64_t(std::int32_t(random()))));
        case 7: return PlistUid{random() % 2 == 0 ? random() % 1000 : random() >> 1};
        case 8: {
            PlistArray array;
            for (std::size_t n = random() % 4; n > 0; --n) array.push_back(randomValue(random, depth + 1, controls));
            return array;
        }
        default: {
            PlistDictionary dictionary;
            for (std::size_t n = random() % 4; n > 0; --n)
                dictionary.insert_or_assign(randomText(random, controls), randomValue(random, depth + 1, controls));
            return dictionary;
        }
    }
}

// Plain words and an escape character: raw in those releases' form, five
// bytes as a reference in this one's, which takes a text of them 4% larger.
const std::string textUnit =
    "fan speed follows the hottest sensor; the curve sets the rest, and the floor is the fan's own\x1B";

// Compared as XML: a NaN equals nothing, not even itself.
std::string shown(const PlistValue& value) { return propertyList::toXml(value, {propertyList::maxElements, SIZE_MAX}); }

class EarlierReleasesTest : public ::testing::Test {
protected:
    std::unique_ptr<UserDefaults> open() {
        return std::make_unique<UserDefaults>("com.example.test", folder.path(),
                                              [this](std::string_view message) { reports.emplace_back(message); });
    }
    std::filesystem::path file() const { return folder / "com.example.test.plist"; }

    TempFolder folder;
    std::vector<std::string> reports;
};

}  // namespace

TEST(EarlierReleases, TheirWritersFormIsKnownForValuesOfEveryKindAtEveryDepth) {
    for (const bool raw : {true, false}) {
        for (std::uint64_t seed = 1; seed <= 150; ++seed) {
            SCOPED_TRACE(std::string(raw ? "raw" : "referenced") + " carriage returns, seed " + std::to_string(seed));
            std::mt19937_64 random(seed);
            PlistDictionary settings;
            for (std::size_t n = 1 + random() % 8; n > 0; --n)
                settings.insert_or_assign(randomText(random, raw), randomValue(random, 1, raw));
            const std::string bytes = earlierXml(settings, raw);
            EXPECT_TRUE(propertyList::measureXml(settings, bytes, {}, earlierForm(raw)).same) << bytes;
            // Not in the other earlier form, nor in this release's.
            if (bytes.find(raw ? "\r" : "&#13;") != std::string::npos) {
                EXPECT_FALSE(propertyList::measureXml(settings, bytes, {}, earlierForm(!raw)).same);
            }
            EXPECT_FALSE(propertyList::measureXml(settings, bytes).same);
            // Read as those releases read it back: carriage returns as written.
            const auto carriageReturns =
                raw ? propertyList::CarriageReturns::kept : propertyList::CarriageReturns::asLineBreaks;
            EXPECT_EQ(shown(propertyList::parse(bytes, propertyList::maxBytes, carriageReturns)), shown(settings));
        }
    }
    // That writer gave every integer signed, archive references too; and
    // negative zero as zero.
    const PlistDictionary edges{{"reference", PlistUid{~std::uint64_t{0}}}, {"negative zero", -0.0}};
    EXPECT_TRUE(propertyList::measureXml(edges, earlierXml(edges, false), {}, earlierForm(false)).same);
}

TEST_F(EarlierReleasesTest, FilesTheirSavesWroteReadWhole) {
    // Written by each release built from its commit (fixtures/make_earlier.sh).
    const std::string escape = "\x1B";
    struct Case {
        const char* fixture;
        PlistDictionary expected;
    };
    const auto toolValues = [](std::string text) {
        return PlistDictionary{{"text", std::move(text)},
                               {"interval", 5},
                               {"ratio", 0.3},
                               {"flag", true},
                               {"blob", PlistData{0x00, 0xFF, 0x7F, 0x80}},
                               {"names", PlistArray{"fan <one>", "fan & two"}},
                               {"pairs", PlistDictionary{{"a", "1"}, {"b", "2"}}}};
    };
    const Case cases[] = {
        {"earlier-9cf9fbe-values.plist", zel::testing::earlierReleaseValues(true)},
        {"earlier-8844eba-values.plist", zel::testing::earlierReleaseValues(false)},
        {"earlier-9cf9fbe-tool.plist", toolValues("two lines\r\nand a return\r escape" + escape)},
        {"earlier-8844eba-tool.plist", toolValues("two lines\r\nand a return\r")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        reports.clear();
        const std::string bytes = readFile(std::filesystem::path(ZEL_DEFAULTS_FIXTURES) / c.fixture);
        ASSERT_FALSE(bytes.empty());
        writeFile(file(), bytes);
        auto store = open();
        // Compared as XML: an archive reference reads back as the dictionary it is written as.
        EXPECT_EQ(shown(store->persistentDomain()), shown(c.expected));
        EXPECT_TRUE(reports.empty()) << reports.front();
        // A start writes nothing back: the file stays as that release wrote it.
        EXPECT_EQ(readFile(file()), bytes);
        // The next change saves every value, now in this release's form.
        ASSERT_TRUE(store->set("added", 1));
        PlistDictionary expected = c.expected;
        expected.emplace("added", 1);
        EXPECT_EQ(shown(open()->persistentDomain()), shown(expected));
        EXPECT_EQ(shown(propertyList::parse(readFile(file()))), shown(expected));
        EXPECT_FALSE(std::filesystem::exists(folder / "com.example.test.plist.corrupt"));
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
}

TEST_F(EarlierReleasesTest, AFileAtTheirBoundReadsWholeAndTakesAFirstStartsOwnSettings) {
    struct Case {
        const char* what;
        std::size_t values;
        std::size_t earlierBytes;
        bool thisFormFits;
    };
    const Case cases[] = {
        // As found: 368 values, 15.4 MB, which this form takes in 16.7 MB,
        // short of the room a foreign file must leave; taken whole, and
        // saved in this form.
        {"368 values in 15.4 MB", 368, 15'400'000, true},
        // At the bound those saves kept: this form would pass it, so the
        // file is saved in its own form, which the next start takes whole.
        {"at the bound", 1000, propertyList::maxBytes - 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        const std::size_t perValue = (c.earlierBytes - 200) / c.values - 60;
        PlistDictionary settings{{"lines", "one\r\ntwo\rthree"}};
        for (std::size_t i = 0; i < c.values; ++i) {
            std::string text;
            while (text.size() + textUnit.size() <= perValue) text += textUnit;
            settings.emplace("setting" + std::to_string(100000 + i), std::move(text));
        }
        const std::string bytes = earlierXml(settings, true);
        ASSERT_LE(bytes.size(), c.earlierBytes);
        ASSERT_GT(bytes.size(), c.earlierBytes - 200'000);
        writeFile(file(), bytes);

        auto store = open();
        EXPECT_EQ(store->persistentDomain(), settings);
        EXPECT_TRUE(reports.empty()) << reports.front();
        // What a first start stores of its own, one save each.
        const PlistDictionary firstStart{{"setupDeferred", true}, {"launchCount", 1}, {"lastVersion", "2.4 (812)"}};
        for (const auto& [key, value] : firstStart) {
            EXPECT_TRUE(store->set(key, value)) << key;
            settings.insert_or_assign(key, value);
        }
        EXPECT_TRUE(reports.empty()) << reports.front();
        const std::string saved = readFile(file());
        EXPECT_EQ(saved.find("<!DOCTYPE") == std::string::npos, c.thisFormFits);
        // The next start takes it whole, and finds its own settings kept.
        auto next = open();
        EXPECT_EQ(next->persistentDomain(), settings);
        EXPECT_TRUE(next->boolForKey("setupDeferred"));
        EXPECT_TRUE(reports.empty()) << reports.front();
        EXPECT_TRUE(next->set("launchCount", 2));
        settings.insert_or_assign("launchCount", 2);
        EXPECT_EQ(open()->persistentDomain(), settings);
        EXPECT_TRUE(reports.empty()) << reports.front();

        // A change that fits in neither form is refused where it is made,
        // naming the setting; the file stays whole.
        const std::string before = readFile(file());
        EXPECT_FALSE(next->set("added", std::string(1 << 20, 'x')));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("\"added\""), std::string::npos) << reports[0];
        EXPECT_EQ(readFile(file()), before);
        reports.clear();
        EXPECT_EQ(open()->persistentDomain(), settings);
        EXPECT_TRUE(reports.empty()) << reports.front();
        EXPECT_FALSE(std::filesystem::exists(folder / "com.example.test.plist.corrupt"));
    }
}

TEST_F(EarlierReleasesTest, AFileWithRawCarriageReturnsIsParsedOnce) {
    const PlistDictionary withReturns{{"text", "a\r\nb\rc"}, {"plain", "d"}};
    const PlistDictionary asLineBreaks{{"text", "a\nb\nc"}, {"plain", "d"}};
    const std::string theirs = earlierXml(withReturns, true);
    // Their head, then line ends of two bytes, and none in a text.
    const std::string plain = earlierXml(PlistDictionary{{"plain", "d"}}, true);
    const std::size_t headEnd = plain.find(">\n", plain.find("<!DOCTYPE")) + 2;
    std::string lineEnds = plain.substr(0, headEnd);
    for (const char ch : plain.substr(headEnd)) lineEnds += ch == '\n' ? "\r\n" : std::string(1, ch);
    std::string another = theirs;  // their form but for a comment: another writer's
    another.insert(another.find("<dict>"), "<!-- another writer -->\n");
    std::string commentInText = theirs;  // and one in the text, before its returns
    commentInText.insert(commentInText.find("<string>a") + 8, "<!-- x -->");
    const auto inTheirHead = [&plain, headEnd](const std::string& body) {
        return plain.substr(0, headEnd) + "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    };
    struct Case {
        const char* what;
        std::string bytes;
        PlistDictionary expected;
        std::uint64_t parses;
    };
    const Case cases[] = {
        {"their save, returns kept", theirs, withReturns, 1},
        {"their head, returns only between elements", lineEnds, PlistDictionary{{"plain", "d"}}, 1},
        {"this release's save, returns as references", propertyList::toXml(withReturns), withReturns, 1},
        {"another writer's raw returns in a text, without their head",
         "<plist version=\"1.0\"><dict><key>plain</key><string>d</string><key>text</key><string>a\r\nb\rc</string>"
         "</dict></plist>",
         asLineBreaks, 1},
        // Read once keeping them, found not to be theirs: the line breaks
        // follow from what was kept.
        {"their head and returns in a text, not their save", another, asLineBreaks, 1},
        {"their head and returns in a text after a comment", commentInText, asLineBreaks, 1},
        {"their head, returns in keys and nested texts",
         inTheirHead("<dict><key>a\rb</key><array><string>x\r\r\ny</string></array><key>c</key><string>\r</string>"
                     "</dict>"),
         PlistDictionary{{"a\nb", PlistArray{"x\n\ny"}}, {"c", "\n"}}, 1},
        // Where they do not, read again: a return as a reference, a line
        // feed after a raw one that does not stand raw after it, two keys
        // that the returns make one (the later wins).
        {"their head, a return as a reference beside raw ones",
         inTheirHead("<dict><key>t</key><string>a&#13;b\rc</string></dict>"), PlistDictionary{{"t", "a\rb\nc"}}, 2},
        {"their head, a referenced line feed after a raw return",
         inTheirHead("<dict><key>t</key><string>a\r&#10;b</string></dict>"), PlistDictionary{{"t", "a\n\nb"}}, 2},
        {"their head, a comment between a return and a line feed",
         inTheirHead("<dict><key>t</key><string>a\r<!-- x -->\nb</string></dict>"), PlistDictionary{{"t", "a\n\nb"}},
         2},
        {"their head, a CDATA line feed after a return",
         inTheirHead("<dict><key>t</key><string>a\r<![CDATA[\nb]]></string></dict>"),
         PlistDictionary{{"t", "a\n\nb"}}, 2},
        {"their head, two keys made one, the return's later",
         inTheirHead("<dict><key>k\n</key><string>first</string><key>k\r</key><string>later</string></dict>"),
         PlistDictionary{{"k\n", "later"}}, 2},
        {"their head, two keys made one, the return's first",
         inTheirHead("<dict><key>k\r</key><string>first</string><key>k\n</key><string>later</string></dict>"),
         PlistDictionary{{"k\n", "later"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file(), c.bytes);
        const std::uint64_t before = propertyList::readCounters().parses;
        EXPECT_EQ(open()->persistentDomain(), c.expected);
        EXPECT_EQ(propertyList::readCounters().parses - before, c.parses);
        if (c.bytes != theirs) {
            EXPECT_EQ(PlistValue(c.expected), propertyList::parse(c.bytes));
        }
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
}

TEST_F(EarlierReleasesTest, OnlyTheirFormToTheLetterIsTakenWithoutRoom) {
    // The same 15.4 MB of settings with one byte unlike that form: another
    // writer's file, which must leave the program's own settings room.
    PlistDictionary settings;
    for (std::size_t i = 0; i < 368; ++i) {
        std::string text;
        while (text.size() + textUnit.size() <= 41'700) text += textUnit;
        settings.emplace("setting" + std::to_string(100000 + i), std::move(text));
    }
    std::string bytes = earlierXml(settings, true);
    bytes.replace(bytes.find("\t<key>"), 1, "  ");
    writeFile(file(), bytes);
    EXPECT_EQ(open()->persistentDomain(), PlistDictionary{});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("leaving fewer than"), std::string::npos) << reports[0];

    // A carriage return in a file of another writer reads as XML reads it.
    reports.clear();
    const PlistDictionary withReturns{{"text", "a\r\nb\rc"}};
    std::string other = earlierXml(withReturns, true);
    other.insert(other.find("<dict>"), "<!-- another writer -->\n");
    writeFile(file(), other);
    EXPECT_EQ(open()->persistentDomain(), (PlistDictionary{{"text", "a\nb\nc"}}));
    EXPECT_TRUE(reports.empty()) << reports.front();
}
