// Property lists shaped to make a reader slow or greedy while staying under
// its byte bound. What a read may take is checked by count, not by clock:
// the memory the reader itself allocates is counted here, and each shape is
// either read or refused for the reason that bounds it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Defaults/tests/PropertyListShapes.h"

using namespace zel;
using zel::testing::readFile;
using zel::testing::TempFolder;
using zel::testing::writeFile;
namespace shapes = zel::testing::shapes;

namespace {

// Every allocation through operator new in this test program, counted while
// `counting` is set, with the largest total held at once; and, while
// `failAbove` is not zero, every larger request refused as memory running out.
std::atomic<bool> counting{false};
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> failAbove{0};
std::atomic<std::size_t> allocations{0};

// Each block carries its size in front, kept to the strictest alignment.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    const std::size_t limit = failAbove.load();
    if (limit != 0 && size > limit) throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    if (counting.load()) {
        ++allocations;
        const std::size_t now = held.fetch_add(size) + size;
        std::size_t before = peak.load();
        while (now > before && !peak.compare_exchange_weak(before, now)) {
        }
    }
    return block + header;
}

void release(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    if (counting.load()) {
        std::size_t before = held.load();
        while (!held.compare_exchange_weak(before, before >= size ? before - size : 0)) {
        }
    }
    std::free(block);
}

// The most the reader held at once while `read` ran.
template <class F>
std::size_t peakWhile(F&& read) {
    held = 0;
    peak = 0;
    counting = true;
    try {
        read();
    } catch (...) {
        counting = false;
        throw;
    }
    counting = false;
    return peak.load();
}

struct FailLargeAllocations {
    explicit FailLargeAllocations(std::size_t above) { failAbove = above; }
    ~FailLargeAllocations() { failAbove = 0; }
};

std::string outcomeOf(const std::string& bytes) {
    try {
        propertyList::parse(bytes);
        return "taken";
    } catch (const propertyList::Error& e) {
        return e.what();
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

TEST(PropertyListShapes, EachShapeIsReadOrRefusedHoldingNoMoreThanTheFileAndWhatItReaches) {
    struct Case {
        const char* name;
        std::string bytes;
        // "taken", or what the refusal says.
        const char* outcome;
    };
    constexpr std::size_t megabyte = 1000 * 1000;
    const Case cases[] = {
        // Each entry's key once read in full: 64,000 times half a megabyte.
        {"a dictionary whose entries all name one long key", shapes::sharedKey(megabyte), "more than 100000 values"},
        // Each array once kept its own copy of a list as long as the file.
        {"arrays whose reference lists overlap", shapes::overlappingLists(megabyte), "more than 100000 values"},
        // Once taken, keeping 24 bytes for every entry and 8 for every NUL;
        // now only the objects reached are read, and the text is left out.
        {"an offset table of a million one-byte entries", shapes::hugeTable(2 * megabyte), "taken"},
        // Once 8 bytes kept for every NUL character.
        {"a text of two million NUL characters", shapes::nulText(2 * megabyte), "taken"},
        // Once read by index, each element found from the first one on.
        {"an array of 99,990 elements", shapes::longArray(megabyte), "taken"},
        {"one large object referenced many times", shapes::sharedLargeObject(megabyte), "more than 100000 values"},
        // Once read at a cost growing with the square of the references.
        {"XML text of &amp; over and over", shapes::entities(4 * megabyte), "taken"},
        // Once kept by expat, name by name, at ten times their bytes.
        {"one element of many distinct attribute names", shapes::attributeNames(megabyte), "attributes taking more"},
        // Once refused whole at the first of them.
        {"a text of raw control characters and references", shapes::controlCharacters(megabyte), "taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        const std::size_t held = peakWhile([&] { outcome = outcomeOf(c.bytes); });
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
        // A copy of the file, what the list expands to (at most the file's
        // own bytes for these) and a few dozen bytes for each value reached.
        const std::size_t bound = 2 * c.bytes.size() + 64 * propertyList::maxElements + (1 << 20);
        EXPECT_LE(held, bound) << "held " << held << " bytes for a file of " << c.bytes.size();
    }
}

TEST(PropertyListShapes, EveryShapeReadsInWorkAndMemoryBoundedByItsSizeAndWritesBackAsItRead) {
    for (const auto& shape : shapes::all()) {
        for (const std::size_t size : {std::size_t{20'000}, std::size_t{150'000}}) {
            SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(size));
            const std::string bytes = shape.make(size);
            const std::uint64_t stepsBefore = propertyList::readCounters().steps;
            allocations = 0;
            std::optional<PlistValue> value;
            std::string refusal;
            const std::size_t heldAtMost = peakWhile([&] {
                try {
                    value = propertyList::parse(bytes);
                } catch (const propertyList::Error& e) {
                    refusal = e.what();
                }
            });
            const std::uint64_t steps = propertyList::readCounters().steps - stepsBefore;
            const std::size_t allocated = allocations.load();
            SCOPED_TRACE(value ? std::string("taken") : "refused: " + refusal);
            // Whatever the shape, a constant amount of work and memory for
            // each byte of the file, beyond a fixed allowance.
            EXPECT_LE(steps, 8 * bytes.size() + (2 << 20));
            EXPECT_LE(allocated, bytes.size() + 20'000);
            EXPECT_LE(heldAtMost, 24 * bytes.size() + (8 << 20));
            if (!value) continue;
            // What reads can be written, and reads back as it was read.
            std::string written;
            ASSERT_NO_THROW(written = propertyList::toXml(*value));
            EXPECT_EQ(propertyList::toXml(propertyList::parse(written)), written);
            // The binary form too (compared as XML: an archive reference is
            // a dictionary there, and a NaN equals nothing).
            EXPECT_EQ(propertyList::toXml(propertyList::parse(propertyList::toBinary(*value))), written);
        }
    }
}

TEST(PropertyListShapes, EachShapeAsTheSettingsFileLetsTheStoreComeUpAndSaveAgain) {
    for (const auto& shape : shapes::all()) {
        SCOPED_TRACE(shape.name);
        const TempFolder folder;
        std::vector<std::string> reports;
        const std::filesystem::path path = folder / "com.example.test.plist";
        const std::string bytes = shape.make(250 * 1000);
        writeFile(path, bytes);
        UserDefaults store("com.example.test", folder.path(),
                           [&reports](std::string_view message) { reports.emplace_back(message); });
        const PlistDictionary values = store.persistentDomain();
        EXPECT_LE(reports.size(), 1u);
        const bool refused = !reports.empty();
        if (refused) {
            EXPECT_EQ(values, PlistDictionary{});
        }

        ASSERT_TRUE(store.set("fresh", 1));
        const PlistValue saved = propertyList::parse(readFile(path));
        EXPECT_EQ(saved.getIf<PlistDictionary>()->at("fresh"), PlistValue(1));
        if (refused) {
            EXPECT_EQ(readFile(folder / "com.example.test.plist.corrupt"), bytes);
        }
    }
}

TEST(PropertyListShapes, MemoryRunningOutWhileReadingTheSettingsFileIsADamagedFile) {
    const TempFolder folder;
    std::vector<std::string> reports;
    const std::filesystem::path path = folder / "com.example.test.plist";
    const std::string bytes = propertyList::toXml(PlistDictionary{{"large", std::string(3'000'000, 'x')}});
    writeFile(path, bytes);
    UserDefaults store("com.example.test", folder.path(),
                       [&reports](std::string_view message) { reports.emplace_back(message); });
    {
        const FailLargeAllocations outOfMemory(1'000'000);
        EXPECT_EQ(store.persistentDomain(), PlistDictionary{});
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports.front().find("could not be read"), std::string::npos) << reports.front();

    // With memory back, the next change reads the file afresh: nothing of it is lost.
    ASSERT_TRUE(store.set("fresh", 1));
    const PlistValue saved = propertyList::parse(readFile(path));
    EXPECT_EQ(saved.getIf<PlistDictionary>()->size(), 2u);
    EXPECT_TRUE(store.stringForKey("large") == std::string(3'000'000, 'x'));
}

TEST(PropertyListShapes, CharacterReferencesReadAsTheTextsTheyStandFor) {
    // Written by the store as "&amp;" each: a text of them must read back.
    const TempFolder folder;
    UserDefaults store("com.example.test", folder.path(), [](std::string_view) {});
    const std::string ampersands(400'000, '&');
    ASSERT_TRUE(store.set("many", ampersands));
    EXPECT_EQ(UserDefaults("com.example.test", folder.path()).stringForKey("many"), ampersands);

    auto xml = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<PlistValue> expected;
    };
    const Case cases[] = {
        {"named", "<string>&amp;&lt;&gt;&quot;&apos;</string>", "&<>\"'"},
        {"numbered", "<string>&#65;&#x42;&#xe9;&#x1F600;</string>", "AB\u00e9\U0001F600"},
        {"beside character data and comments", "<string>a&amp;<![CDATA[&amp;]]><!-- &amp; -->b&gt;</string>",
         "a&&amp;b>"},
        {"ending like character data", "<string>]]&gt;]]]&gt;</string>", "]]>]]]>"},
        {"of the characters that could end character data", "<string>&#93;&#x5D;>&#93;]&#62;</string>", "]]>]]>"},
        {"of markup, read as text", "<string>&#60;b&#62;&#38;amp;&#x3C;/string&#x3e;</string>", "<b>&amp;</string>"},
        {"with any number of leading zeros", "<string>&#00000000000065;&#x0000000000042;</string>", "AB"},
        {"in a key", "<dict><key>a&amp;b</key><integer>1</integer></dict>", PlistDictionary{{"a&b", 1}}},
        {"in a number", "<integer>&#49;2</integer>", 12},
        {"unknown", "<string>&nope;</string>", std::nullopt},
        {"bare", "<string>a & b</string>", std::nullopt},
        {"NUL", "<string>a&#0;b</string>", std::nullopt},
        {"beyond the last character", "<string>&#x110000;</string>", std::nullopt},
        {"a raw NUL in a key", std::string("<dict><key>a\0b</key><true/></dict>", 33), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(propertyList::parse(xml(c.body)), *c.expected);
        } else {
            EXPECT_THROW(propertyList::parse(xml(c.body)), propertyList::Error);
        }
    }
}

TEST(PropertyListShapes, TheKindsOfTextInOurOwnFormAreItToTheLetter) {
    // So a start takes them whole up to the bound, as the benchmark reads them.
    for (const auto make : {shapes::asciiText, shapes::cjkText, shapes::controlReferencesText, shapes::highBmpText}) {
        const std::string bytes = make(300'000);
        EXPECT_EQ(propertyList::toXml(propertyList::parse(bytes)), bytes);
    }
}
