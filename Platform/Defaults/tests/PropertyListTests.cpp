/*
 * Tests the property-list reader and its XML and binary writers: every value written by toXml or
 * toBinary must parse back equal, and xmlSize must equal the XML length. Binary inputs are built
 * byte by byte from small helpers that encode objects, counted markers and 4-byte references, then
 * wrapped by the shared shapes helper with the first object as root. XML inputs are wrapped in a
 * fixed UTF-8 prolog and plist element. Other cases feed malformed, oversized, deeply nested or
 * heavily shared inputs and expect propertyList::Error, or check that a bad value is dropped while
 * the rest of the document survives.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "Platform/Defaults/tests/PropertyListShapes.h"
#include "Platform/Foundation/Utf8.h"

using namespace zel;

namespace {

using zel::testing::shapes::bigEndian;

// Encodes an object index as a 4-byte reference, the width binaryPlist declares; every object list
// below addresses objects by their position in the vector.
std::string ref(std::uint32_t index) { return bigEndian(index, 4); }

// A binary property list from encoded objects (references 4 bytes wide),
// object `top` at the root.
std::string binaryPlist(const std::vector<std::string>& objects, std::uint64_t top = 0) {
    // Every call in this file leaves top at 0, so the first object in each list is the root.
    return zel::testing::shapes::binary(objects, top);
}

// Encodes an array object. Below 15 references the count sits in the marker's low nibble. From 15
// up the nibble is 0xF and the count follows as a separate 4-byte integer object. For example, 2
// references give 0xA2 and then 8 bytes.
std::string arrayOf(const std::vector<std::uint32_t>& refs) {
    std::string out;
    if (refs.size() < 15) {
        // refs.size() is at most 14 on this branch, so OR-ing it in cannot spill into the kind
        // nibble.
        out += char(0xA0 | refs.size());
    } else {
        out += char(0xAF);
        out += char(0x12);
        out += bigEndian(refs.size(), 4);
    }
    for (std::uint32_t r : refs) out += ref(r);
    return out;
}

// A data (0x4), text (0x5) or array (0xA) marker with its count.
std::string counted(std::uint8_t kind, std::uint64_t count) { return zel::testing::shapes::marker(kind, count); }

// Takes the double bit for bit with std::bit_cast, so NaN and infinity reach the parser unchanged
// as 8 big-endian bytes after the date marker.
std::string dateObject(double sinceReference) {
    return "\x33" + bigEndian(std::bit_cast<std::uint64_t>(sinceReference), 8);
}

// Reserving first keeps the large repeats below, up to maxElements tags or 100,000 openings, from
// reallocating as they grow.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Uses no whitespace between the prolog, the plist element and the body, so inputs differ only in
// the body.
std::string xmlDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// Nests `depth` arrays with the innermost empty: depth 1 is [] and depth 3 is [[[]]]. Callers pass
// maxDepth and maxDepth + 1 to sit exactly at, and one past, the nesting limit.
PlistValue nestedArrays(std::size_t depth) {
    PlistValue value = PlistArray{};
    for (std::size_t i = 1; i < depth; ++i) value = PlistArray{value};
    return value;
}

}  // namespace

// Each case must survive both writers and the parser, and xmlSize must predict the exact XML byte
// count. The cases reach the edges: int64 limits, the smallest subnormal double, infinities, text
// that looks like markup or CDATA, control characters and noncharacters, both ends of the date
// range, and nesting exactly at maxDepth.
TEST(PropertyList, EveryValueSurvivesTheXmlForm) {
    // Dates hold 978307200 seconds after the Unix epoch plus or minus a signed 32-bit second
    // count. These two values are the ends of that range; one second beyond either is refused in
    // ValuesTheFormsCannotHoldAreRefused.
    const PlistDate earliest{std::chrono::seconds(978307200LL + std::numeric_limits<std::int32_t>::min())};
    const PlistDate latest{std::chrono::seconds(978307200LL + std::numeric_limits<std::int32_t>::max())};
    const PlistValue cases[] = {
        true,
        false,
        0,
        -5,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        0.1,
        7.5,
        -1e300,
        5e-324,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        "",
        "plain",
        "a<b>&c \"q\" 'x' ]]> <![CDATA[",
        "tab\t cr\r\n lone cr\r lf\n end\r",
        "del \x7f c1 \u0085 \uFFFD",
        // Characters XML 1.0 holds nowhere, written as references.
        "control \x01 \x08 \x1B \x1F end",
        "\uFFFE and \uFFFF",
        // The noncharacters the reader maps those to, standing for themselves.
        "\uFDD0 \uFDD1 \uFDD9 \uFDDA \uFDEF",
        PlistDictionary{{"\x1f key", "\x1b[0m"}},
        "°C · … ’",
        "  spaces kept  ",
        PlistData{},
        PlistData{0x00, 0xFF, 0x10, 0x80},
        earliest,
        latest,
        PlistDate{std::chrono::seconds(1700000000)},
        PlistArray{},
        PlistDictionary{},
        PlistArray{1, "two", PlistArray{3.5}, PlistDictionary{{"k", false}}},
        PlistDictionary{{"<&>", 1}, {"", "empty key"}, {"nested", PlistDictionary{{"deeper", PlistArray{}}}}},
        nestedArrays(propertyList::maxDepth),
    };
    for (const PlistValue& value : cases) {
        const std::string xml = propertyList::toXml(value);
        // Only the first 300 bytes go into the failure trace, since the maxDepth case writes a
        // long document.
        SCOPED_TRACE(xml.substr(0, 300));
        EXPECT_EQ(propertyList::parse(xml), value);
        EXPECT_EQ(propertyList::parse(propertyList::toBinary(value)), value);
        // xmlSize is checked against the real output, so any change to escaping or indentation in
        // toXml must be mirrored in xmlSize.
        EXPECT_EQ(propertyList::xmlSize(value), xml.size());
    }
}

TEST(PropertyList, NotANumberAndArchiveReferencesComeBackInTheirXmlShape) {
    // NaN never equals itself, so it cannot go through EXPECT_EQ with the other cases; it is
    // checked with isnan after the round trip instead.
    const PlistValue nan = propertyList::parse(propertyList::toXml(std::nan("")));
    ASSERT_NE(nan.getIf<double>(), nullptr);
    EXPECT_TRUE(std::isnan(*nan.getIf<double>()));

    // The XML form writes a reference as a one-entry dictionary.
    EXPECT_EQ(propertyList::parse(propertyList::toXml(PlistUid{7})), PlistValue(PlistDictionary{{"CF$UID", 7}}));
}

// Both writers must throw the same Error for what neither form represents: a NUL inside text or a
// key at any depth, a date one second outside the 32-bit range on either side, and nesting one
// level past maxDepth.
TEST(PropertyList, ValuesTheFormsCannotHoldAreRefused) {
    const PlistValue cases[] = {
        std::string("nul\0inside", 10),
        PlistDictionary{{std::string("key\0", 4), 1}},
        PlistArray{std::string(1, '\0')},
        PlistDate{std::chrono::seconds(978307200LL + std::numeric_limits<std::int32_t>::max() + 1)},
        PlistDate{std::chrono::seconds(978307200LL + std::numeric_limits<std::int32_t>::min() - 1)},
        nestedArrays(propertyList::maxDepth + 1),
    };
    for (const PlistValue& value : cases) {
        EXPECT_THROW(propertyList::toXml(value), propertyList::Error);
        EXPECT_THROW(propertyList::toBinary(value), propertyList::Error);
    }
    // An unsigned value above the int64 maximum already fails in PlistValue's constructor with
    // std::out_of_range, before any writer sees it.
    EXPECT_THROW((void)PlistValue(std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
}

TEST(PropertyList, ReadsTheBinaryForm) {
    const double real = 2.5;
    // The root dictionary (0xD3, three pairs) lists its three key references first and then its
    // three value references. Objects 1 to 3 are the keys. Object 4 is the one-byte integer 5,
    // object 5 is "hi", and object 6 is an array of objects 7 (true) and 8 (the double 2.5).
    const std::vector<std::string> objects = {
        std::string(1, char(0xD3)) + ref(1) + ref(2) + ref(3) + ref(4) + ref(5) + ref(6),
        "\x51" "a",
        "\x51" "s",
        "\x54" "list",
        std::string("\x10\x05", 2),
        "\x52" "hi",
        arrayOf({7, 8}),
        "\x09",
        "\x23" + bigEndian(std::bit_cast<std::uint64_t>(real), 8),
    };
    const PlistValue expected =
        PlistDictionary{{"a", 5}, {"s", "hi"}, {"list", PlistArray{true, 2.5}}};
    EXPECT_EQ(propertyList::parse(binaryPlist(objects)), expected);
}

// Only the values that fit survive: a (16-byte 5), c (16-byte -3), e (8-byte all-ones read as
// signed -1) and h. Keys b (2^63), d (2^64), f (NaN date) and g (infinite date) have no
// PlistValue, so each is dropped with its key rather than failing the list. The 0.5-second date h
// truncates to the reference instant.
TEST(PropertyList, BinaryNumbersAndDatesOurTypesCannotHoldAreLeftOut) {
    // Builds a 16-byte integer object from its high and low 64-bit halves. For example, (all, all
    // - 2) is the 128-bit two's complement of -3.
    auto integer16 = [](std::uint64_t high, std::uint64_t low) { return "\x14" + bigEndian(high, 8) + bigEndian(low, 8); };
    const std::uint64_t all = ~std::uint64_t{0};
    const std::vector<std::string> objects = {
        "\xD8" + ref(1) + ref(2) + ref(3) + ref(4) + ref(5) + ref(6) + ref(7) + ref(8) + ref(9) + ref(10) + ref(11) +
            ref(12) + ref(13) + ref(14) + ref(15) + ref(16),
        "\x51" "a", "\x51" "b", "\x51" "c", "\x51" "d", "\x51" "e", "\x51" "f", "\x51" "g", "\x51" "h",
        integer16(0, 5),
        integer16(0, std::uint64_t{1} << 63),  // 2^63: no signed 64-bit number
        integer16(all, all - 2),               // -3
        integer16(1, 0),                       // 2^64
        "\x13" + bigEndian(all, 8),            // the eight-byte form is signed: -1
        dateObject(std::nan("")),
        dateObject(std::numeric_limits<double>::infinity()),
        dateObject(0.5),  // whole seconds, as the XML form keeps them
    };
    EXPECT_EQ(propertyList::parse(binaryPlist(objects)),
              PlistValue(PlistDictionary{
                  {"a", 5}, {"c", -3}, {"e", -1}, {"h", PlistDate{std::chrono::seconds(978307200)}}}));
}

// This is the counterpart of the 40-level case in HostileInputIsRefusedWithoutHarm: sharing is
// read while the expanded size stays within the limits and refused only past them.
TEST(PropertyList, SharedBinaryObjectsAreReadWhereTheyFitTheLimits) {
    // Each array holds the next one twice: 2^10 elements once expanded.
    std::vector<std::string> objects;
    // Array i references object i + 1 twice; object 10 is the single true at the bottom.
    for (std::uint32_t i = 0; i < 10; ++i) objects.push_back(arrayOf({i + 1, i + 1}));
    objects.push_back("\x09");
    EXPECT_NO_THROW(propertyList::parse(binaryPlist(objects)));
}

// Binary depth counts arrays only, not the leaf: a chain of maxDepth arrays above a true parses,
// and one more array throws.
TEST(PropertyList, BinaryNestingCountsContainersOnly) {
    // For `containers` 3 this builds objects 0→1→2→3, where object 3 is the true that follows the
    // arrays.
    auto chain = [](std::size_t containers) {
        std::vector<std::string> objects;
        for (std::uint32_t i = 0; i + 1 < containers; ++i) objects.push_back(arrayOf({i + 1}));
        objects.push_back(arrayOf({static_cast<std::uint32_t>(containers)}));
        objects.push_back("\x09");
        return binaryPlist(objects);
    };
    // Wraps true in maxDepth arrays, the same shape chain(maxDepth) encodes.
    PlistValue expected = PlistArray{true};
    for (std::size_t i = 1; i < propertyList::maxDepth; ++i) expected = PlistArray{expected};
    EXPECT_EQ(propertyList::parse(chain(propertyList::maxDepth)), expected);
    EXPECT_THROW(propertyList::parse(chain(propertyList::maxDepth + 1)), propertyList::Error);
}

// Each malformed, truncated, cyclic, too deep, too shared or oversized input must end in
// propertyList::Error. Only the exception type is checked, so the traced name is what identifies a
// failing case.
TEST(PropertyList, HostileInputIsRefusedWithoutHarm) {
    // Builds 100,000 arrays, each holding the next and far past maxDepth, with an empty array at
    // the bottom so no leaf object is needed.
    std::vector<std::string> deepBinary;
    for (std::uint32_t i = 0; i + 1 < 100000; ++i) deepBinary.push_back(arrayOf({i + 1}));
    deepBinary.push_back(arrayOf({}));

    std::vector<std::string> laughs;  // 2^40 elements once every shared array is copied
    for (std::uint32_t i = 0; i < 40; ++i) laughs.push_back(arrayOf({i + 1, i + 1}));
    laughs.push_back("\x09");

    // Starts from a valid one-object list, so only the corrupted trailer byte makes it invalid.
    std::string badTrailer = binaryPlist({"\x09"});
    badTrailer[badTrailer.size() - 1] = char(0x7F);  // offset table past the end

    // These openings are never closed. Any Error passes, so this case and "xml too deep" differ
    // only in how far past the limit they go.
    const std::string depthOverLimit = repeat("<array>", propertyList::maxDepth + 1);

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The last XML depth cases defeat counting tags as plain text: closings inside a comment, "/>"
    // inside an attribute value, and a space before ">" each still leave 600 real levels, which
    // the test expects to exceed maxDepth. The maxElements cases stay under maxBytes, so only the
    // value count can refuse them.
    const Case cases[] = {
        {"empty", ""},
        {"text", "hello"},
        {"unterminated xml", xmlDocument("<dict><key>a</key>")},
        {"value without key", xmlDocument("<dict><integer>1</integer></dict>")},
        {"unknown entity", xmlDocument("<string>&bogus;</string>")},
        {"magic only", "bplist00"},
        {"binary garbage", "bplist00" + std::string(40, '\x7F')},
        {"binary bad trailer", badTrailer},
        {"binary reference out of range", binaryPlist({arrayOf({5})})},
        {"binary cycle", binaryPlist({arrayOf({1}), arrayOf({0})})},
        // The parser underneath would abort the whole process on these keys.
        {"binary key holding a NUL", binaryPlist({"\xD1" + ref(1) + ref(2), std::string("\x53" "a\0b", 4), "\x09"})},
        {"binary UTF-16 key holding a NUL",
         binaryPlist({"\xD1" + ref(1) + ref(2), std::string("\x62\0a\0\0", 5), "\x09"})},
        {"binary key that is no text", binaryPlist({"\xD1" + ref(1) + ref(2), "\x09", "\x09"})},
        {"binary too deep", binaryPlist(deepBinary)},
        {"binary shared too often", binaryPlist(laughs)},
        {"xml too deep", xmlDocument(repeat("<array>", 100000) + repeat("</array>", 100000))},
        {"xml just over the depth limit", xmlDocument(depthOverLimit)},
        {"closings hidden in a comment",
         xmlDocument("<!--" + repeat("</array>", 1000) + "-->" + repeat("<array>", 600) + repeat("</array>", 600))},
        {"openings with attributes", xmlDocument(repeat("<array x=\"/>\">", 600) + repeat("</array>", 600))},
        {"openings with spaces", xmlDocument(repeat("<dict >", 600) + repeat("</dict>", 600))},
        {"too large", std::string(propertyList::maxBytes + 1, ' ')},
        // Within the size limit, over the count of values either form may hold.
        {"xml with too many values", xmlDocument("<array>" + repeat("<true/>", propertyList::maxElements) + "</array>")},
        {"xml with too many keys and values",
         xmlDocument("<dict>" + repeat("<key>k</key><true/>", propertyList::maxElements / 2) + "</dict>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(propertyList::parse(c.bytes), propertyList::Error);
    }
}

// Depth counts open containers only. The 3000 empty siblings, <array/>, <dict/> and <dict /> with
// a space, stay one level inside the outer array, and an <array> inside a comment opens nothing.
TEST(PropertyList, EmptyContainersAndCommentsDoNotCountAsNesting) {
    const std::string siblings = xmlDocument("<array>" + repeat("<array/><dict/><dict />", 1000) + "</array>");
    const PlistValue value = propertyList::parse(siblings);
    ASSERT_NE(value.getIf<PlistArray>(), nullptr);
    EXPECT_EQ(value.getIf<PlistArray>()->size(), 3000u);

    const std::string commented = xmlDocument("<!-- <array> --><dict><key>a</key><integer>-3</integer></dict>");
    EXPECT_EQ(propertyList::parse(commented), PlistValue(PlistDictionary{{"a", -3}}));
}

// A shared object is charged its full size at every reference. A small file that reuses one large
// object is therefore refused once the expanded total passes the limit: maxBytes by default, or
// the caller's second argument. A refusal must name either that limit or the separate check
// bounding work against file size.
TEST(PropertyList, ASharedObjectCountsItsBytesAtEveryReference) {
    // One object of `size` bytes behind `outer` references to an array of
    // `inner` references to it (`inner` 0: the outer references reach it
    // directly).
    auto shared = [](std::uint8_t kind, std::size_t size, std::uint32_t outer, std::uint32_t inner) {
        // UTF-16 text (kind 0x6) holds two bytes per counted unit, so its payload doubles; the
        // other kinds use one byte per unit.
        const std::string object = counted(kind, size) + std::string(size * (kind == 0x6 ? 2 : 1), 'x');
        // The root array's `outer` references all point at object 1, the shared object itself.
        if (inner == 0) return binaryPlist({counted(0xA, outer) + repeat(ref(1), outer), object});
        // Object 1 is an inner array of `inner` references to object 2, so the object is reached
        // outer × inner times. For example, 315 × 315 gives 99,225 references, and 99,225 × 62
        // bytes is about 6 MB.
        return binaryPlist({counted(0xA, outer) + repeat(ref(1), outer), counted(0xA, inner) + repeat(ref(2), inner),
                            object});
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        bool taken;
    };
    // Ten references to 1000 bytes charge exactly 10,000, so a limit of 10,000 passes and 9,999
    // fails. UTF-16 is charged 3 bytes per unit, 30,000 for 1000 units. 62 bytes behind 30 × 30 =
    // 900 references is 55,800 bytes, which is taken.
    const Case cases[] = {
        // As a legacy rule list was found: 440 MB from 84 KB.
        {"40 KB data referenced 11,000 times", shared(0x4, 40'000, 11'000, 0), propertyList::maxBytes, false},
        {"62 KB text in two levels of 315", shared(0x5, 62'000, 315, 315), propertyList::maxBytes, false},
        // 6 MB from 2.5 KB: within the limit, but far beyond the work its
        // size allows, which no writer sharing keys and values comes near.
        {"62 bytes in two levels of 315", shared(0x5, 62, 315, 315), propertyList::maxBytes, false},
        {"62 bytes in two levels of 30", shared(0x5, 62, 30, 30), propertyList::maxBytes, true},
        {"exactly at a caller's limit", shared(0x4, 1000, 10, 0), 10'000, true},
        {"one byte over a caller's limit", shared(0x4, 1000, 10, 0), 9'999, false},
        // UTF-16 takes up to three bytes a unit as UTF-8.
        {"UTF-16 text at three bytes a unit", shared(0x6, 1000, 10, 0), 30'000, true},
        {"UTF-16 text over", shared(0x6, 1000, 10, 0), 29'999, false},
        {"a lone object over the limit", binaryPlist({counted(0x4, 100) + std::string(100, 'x')}), 99, false},
        {"XML over the limit", xmlDocument("<string>" + std::string(100, 'x') + "</string>"), 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.taken) {
            EXPECT_NO_THROW(propertyList::parse(c.bytes, c.limit));
        } else {
            // A refusal must carry one of the two expected messages, so no case passes by failing
            // for an unrelated reason; ADD_FAILURE marks a parse that succeeded.
            try {
                propertyList::parse(c.bytes, c.limit);
                ADD_FAILURE() << "taken";
            } catch (const propertyList::Error& e) {
                const std::string why = e.what();
                // The first message embeds the limit in decimal, e.g. "expands to more than 9999".
                EXPECT_TRUE(why.find("expands to more than " + std::to_string(c.limit)) != std::string::npos ||
                            why.find("more work to read than its size allows") != std::string::npos)
                    << why;
            }
        }
    }
    // A size beyond the file is refused as such, not summed.
    EXPECT_THROW(propertyList::parse(binaryPlist({counted(0xA, 2) + ref(1) + ref(1), counted(0x4, 1ULL << 62)})),
                 propertyList::Error);
}

// An XML value with no PlistValue is dropped together with its key, while the rest of the
// dictionary survives. This covers out-of-range or invalid dates, integers outside int64, reals
// that overflow and bad base64. Inside an array only the bad element goes, so [2^64, 1, 1900]
// reads as [1].
TEST(PropertyList, ValuesTheFileFormCannotHoldAreLeftOut) {
    using std::chrono::seconds;
    using namespace std::string_literals;
    // These are the same range ends as the round-trip test; in the XML below they are
    // 1932-12-13T20:45:52Z and 2069-01-19T03:14:07Z, each with a neighbour one second beyond.
    const PlistDate earliest{seconds(978307200LL + std::numeric_limits<std::int32_t>::min())};
    const PlistDate latest{seconds(978307200LL + std::numeric_limits<std::int32_t>::max())};
    const std::string xml = xmlDocument(
        "<dict>"
        "<key>1900</key><date>1900-01-01T00:00:00Z</date>"
        "<key>2100</key><date>2100-01-01T00:00:00Z</date>"
        "<key>earliest</key><date>1932-12-13T20:45:52Z</date>"
        "<key>too early</key><date>1932-12-13T20:45:51Z</date>"
        "<key>latest</key><date>2069-01-19T03:14:07Z</date>"
        "<key>too late</key><date>2069-01-19T03:14:08Z</date>"
        "<key>no date</key><date>x</date>"
        "<key>no day</key><date>2024-02-30T00:00:00Z</date>"
        "<key>list</key><array><integer>18446744073709551616</integer><integer>1</integer>"
        "<date>1900-01-01T00:00:00Z</date></array>"
        "<key>2^63</key><integer>9223372036854775808</integer>"
        "<key>2^64-1</key><integer>18446744073709551615</integer>"
        "<key>lowest</key><integer>-9223372036854775808</integer>"
        "<key>below</key><integer>-9223372036854775809</integer>"
        "<key>no integer</key><integer>12x</integer>"
        "<key>too large a real</key><real>1e400</real>"
        "<key>no real</key><real>one</real>"
        "<key>no base64</key><data>A*B</data>"
        "<key>text</key><string>kept &amp; whole</string>"
        "</dict>"s);
    EXPECT_EQ(propertyList::parse(xml),
              PlistValue(PlistDictionary{{"earliest", earliest},
                                         {"latest", latest},
                                         {"list", PlistArray{1}},
                                         {"lowest", std::numeric_limits<std::int64_t>::min()},
                                         {"text", "kept & whole"}}));
    // What XML itself cannot hold makes no XML at all: the whole list is refused.
    for (const std::string& body : {"<string>cut\0here</string>"s, "<string>caf\xE9</string>"s,
                                    "<dict><key>caf\xE9</key><true/></dict>"s, "<string>&#xD800;</string>"s}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(propertyList::parse(xmlDocument(body)), propertyList::Error);
    }

    // The seven keys a–g (0xD7) map to objects 8–14. The 1900 and 2100 dates fall outside the
    // range, and -2^31 seconds is exactly the earliest date. d and e are ASCII and UTF-16 texts
    // holding a NUL. f is an array of objects 11, 14 and 15, of which only the integer 7 survives
    // because object 15 is not valid UTF-8. g is that same integer.
    const std::vector<std::string> objects = {
        "\xD7" + ref(1) + ref(2) + ref(3) + ref(4) + ref(5) + ref(6) + ref(7) + ref(8) + ref(9) + ref(10) + ref(11) +
            ref(12) + ref(13) + ref(14),
        "\x51" "a", "\x51" "b", "\x51" "c", "\x51" "d", "\x51" "e", "\x51" "f", "\x51" "g",
        dateObject(-3187296000.0),  // 1900
        dateObject(3124137600.0),   // 2100
        dateObject(-2147483648.0),
        std::string("\x53" "a\0b", 4),
        std::string("\x63\0x\0\0\0y", 7),
        arrayOf({11, 14, 15}),
        "\x10\x07",
        "\x53" "\xC3\x28x",
    };
    EXPECT_EQ(propertyList::parse(binaryPlist(objects)),
              PlistValue(PlistDictionary{{"c", earliest}, {"f", PlistArray{7}}, {"g", 7}}));
    // Nor is such a text written: it would be another text, or no XML.
    EXPECT_THROW(propertyList::toXml(PlistValue("caf\xE9")), propertyList::Error);
    EXPECT_THROW(propertyList::toXml(PlistDictionary{{"caf\xE9", 1}}), propertyList::Error);

    // A list that is nothing but such a value is refused.
    EXPECT_THROW(propertyList::parse(binaryPlist({std::string("\x52" "\0x", 3)})), propertyList::Error);
    EXPECT_THROW(propertyList::parse(xmlDocument("<date>2100-01-01T00:00:00Z</date>")), propertyList::Error);
}

// Characters XML 1.0 forbids are read raw or as numeric references in text and keys. A CDATA
// section keeps "&#1;" as literal text, and characters inside comments or attribute values are
// skipped along with them. Each expected value must also come back through toXml. A NUL drops only
// its own string, or only the number holding it.
TEST(PropertyList, CharactersXmlCannotHoldAreReadWhereverTheyStand) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string body;
        PlistValue expected;
    };
    // References may carry leading zeros (&#0027; is 0x1B), and &#64985; is U+FDD9. The
    // noncharacters the reader uses internally must still read as the same characters when they
    // appear in a document.
    const Case cases[] = {
        {"raw", "<string>a\x01" "b\x08" "c\x1B" "d\x1F</string>", "a\x01" "b\x08" "c\x1B" "d\x1F"},
        {"decimal and hexadecimal references", "<string>&#1;&#x8;&#x1b;&#0027;</string>", "\x01\x08\x1B\x1B"},
        {"in a key", "<dict><key>k\x02</key><string>&#3;</string></dict>", PlistDictionary{{"k\x02", "\x03"}}},
        {"U+FFFE and U+FFFF", "<string>\uFFFE&#xFFFF;&#65534;</string>", "\uFFFE\uFFFF\uFFFE"},
        {"noncharacters standing for themselves", "<string>\uFDD0\uFDD9&#xFDD1;&#64985;\uFDEF</string>",
         "\uFDD0\uFDD9\uFDD1\uFDD9\uFDEF"},
        {"a CDATA section keeps a reference as text", "<string><![CDATA[&#1;\x01]]>&#1;</string>", "&#1;\x01\x01"},
        {"a comment and an attribute hold them too", "<!-- \x01 &#1; --><string a=\"&#2;\x02\">x</string>", "x"},
        {"a raw NUL loses its text only", "<array><string>a\0b</string><string>&#0;</string><true/></array>"s,
         PlistArray{true}},
        {"a number holding one is left out", "<array><integer>1\x01</integer><integer>2</integer></array>",
         PlistArray{2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(propertyList::parse(xmlDocument(c.body)), c.expected);
        EXPECT_EQ(propertyList::parse(propertyList::toXml(c.expected)), c.expected);
    }
    // The binary form keeps them too.
    EXPECT_EQ(propertyList::parse(binaryPlist({"\x53" "a\x01" "b"})), PlistValue("a\x01" "b"));
    // Object 0x62 is UTF-16 text of two big-endian units: FF FE is U+FFFE and 00 1B is ESC.
    EXPECT_EQ(propertyList::parse(binaryPlist({std::string("\x62\xFF\xFE\x00\x1B", 5)})), PlistValue("\uFFFE\x1B"));
    // A NUL in a key is no key of ours: the whole list is refused, as in the binary form.
    EXPECT_THROW(propertyList::parse(xmlDocument("<dict><key>&#0;</key><true/></dict>")), propertyList::Error);
}

namespace {

// `text` (UTF-8) in another encoding, as the C library converts it.
std::string encoded(std::string_view text, const char* encoding) {
    // Converts with iconv into a buffer four times the input plus four bytes, enough for UTF-16 or
    // Latin-1 output from UTF-8. A failed open or conversion is recorded as a test failure, not
    // thrown.
    const iconv_t converter = ::iconv_open(encoding, "UTF-8");
    EXPECT_NE(converter, iconv_t(-1)) << encoding;
    std::string in(text), out(text.size() * 4 + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    EXPECT_NE(::iconv(converter, &from, &left, &to, &room), std::size_t(-1)) << encoding;
    ::iconv_close(converter);
    // `room` is what iconv left unwritten, so this keeps exactly the converted bytes.
    out.resize(out.size() - room);
    return out;
}

// The explicit BE and LE encoding names make iconv write no byte-order mark; callers prepend one
// where a case needs it.
std::string utf16(std::string_view text, bool bigEndian) { return encoded(text, bigEndian ? "UTF-16BE" : "UTF-16LE"); }
// Raw characters above 0xFF are never passed here, because the Latin-1 case writes them as
// references.
std::string latin1(std::string_view text) { return encoded(text, "ISO-8859-1"); }

}  // namespace

TEST(PropertyList, EveryCharacterReadsAsItselfRawOrAsAnyReferenceInEveryEncoding) {
    // Texts of characters of every kind: markup, line breaks, control
    // characters, noncharacters (the reader's own range among them),
    // Latin-1, CJK and beyond the first plane. Each is written raw where XML
    // takes it raw, or as a reference of any form (decimal or hexadecimal,
    // with up to a dozen leading zeros), in a document of each encoding the
    // reader takes; each reads back as itself.
    const char32_t pool[] = {'a',    'Z',    ' ',    '\t',   '\n',   '\r',    '&',     '<',      '>',      '"',
                             '\'',   ']',    0x01,   0x08,   0x0B,   0x1B,    0x1F,    0x7F,     0x85,     0xA0,
                             0xE9,   0xFF,   0x100,  0x4E2D, 0xFDD0, 0xFDD9,  0xFDEF,  0xFFFD,   0xFFFE,   0xFFFF,
                             0x1F600, 0x10FFFF};
    // `declared` goes into the XML declaration (null leaves it out); `encode` turns the UTF-8
    // document into the bytes parsed; `latin1` forbids raw characters above 0xFF.
    struct Encoding {
        const char* name;
        const char* declared;
        std::string (*encode)(const std::string& document);
        bool latin1;
    };
    // The cases with a mark declare plain "UTF-16" and leave the byte order to the prepended mark;
    // the cases without a mark name the order in the declaration.
    const Encoding encodings[] = {
        {"UTF-8", "UTF-8", [](const std::string& d) { return d; }, false},
        {"UTF-8 with its mark", "UTF-8", [](const std::string& d) { return "\xEF\xBB\xBF" + d; }, false},
        {"no declared encoding", nullptr, [](const std::string& d) { return d; }, false},
        {"UTF-16 big-endian with its mark", "UTF-16", [](const std::string& d) { return "\xFE\xFF" + utf16(d, true); },
         false},
        {"UTF-16 little-endian with its mark", "UTF-16",
         [](const std::string& d) { return "\xFF\xFE" + utf16(d, false); }, false},
        {"UTF-16 big-endian without", "UTF-16BE", [](const std::string& d) { return utf16(d, true); }, false},
        {"UTF-16 little-endian without", "UTF-16LE", [](const std::string& d) { return utf16(d, false); }, false},
        {"Latin-1", "ISO-8859-1", [](const std::string& d) { return latin1(d); }, true},
    };
    // The 60 fixed seeds give the same documents on every run. Each seed draws 0 to 39 characters,
    // each with a form and 0 to 12 leading zeros, once, and reuses them for all eight encodings.
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        std::vector<char32_t> characters(random() % 40);
        for (char32_t& c : characters) c = pool[random() % std::size(pool)];
        // 0: raw, 1: decimal, 2: hexadecimal, each with leading zeros.
        std::vector<std::pair<int, std::size_t>> forms;
        for (std::size_t i = 0; i < characters.size(); ++i) forms.emplace_back(random() % 3, random() % 13);
        std::string expected;
        // `expected` is the plain UTF-8 of the characters, whatever form each one is written in.
        for (const char32_t c : characters) expected += zel::testing::inUtf8(c);

        for (const Encoding& encoding : encodings) {
            SCOPED_TRACE(std::string(encoding.name) + ", seed " + std::to_string(seed));
            std::string text;
            for (std::size_t i = 0; i < characters.size(); ++i) {
                const char32_t c = characters[i];
                const auto [form, zeros] = forms[i];
                // Raw, ">" ends character data only after "]]" written raw.
                const bool endsCharacterData = c == '>' && text.ends_with("]]");
                // "&" and "<" would start markup and a raw CR reads as a line break, so these are
                // always written as references; a raw choice that cannot be used falls to decimal.
                const bool raw = form == 0 && c != '&' && c != '<' && c != '\r' && !endsCharacterData &&
                                 !(encoding.latin1 && c > 0xFF);
                char hex[16];
                // %X writes uppercase hex with no leading zeros, e.g. 1F600; the chosen zeros are
                // added in front separately.
                std::snprintf(hex, sizeof hex, "%X", unsigned(c));
                if (raw) text += zel::testing::inUtf8(c);
                else if (form == 2) text += "&#x" + std::string(zeros, '0') + hex + ";";
                else text += "&#" + std::string(zeros, '0') + std::to_string(c) + ";";
            }
            std::string document = "<?xml version=\"1.0\"";
            if (encoding.declared) document += std::string(" encoding=\"") + encoding.declared + "\"";
            document += "?>\n<plist version=\"1.0\"><dict><key>k</key><string>" + text + "</string></dict></plist>\n";
            // The whole document, declaration included, goes through `encode`, so the UTF-16 cases
            // encode the declaration too.
            EXPECT_EQ(propertyList::parse(encoding.encode(document)), PlistValue(PlistDictionary{{"k", expected}}))
                << text;
        }
    }
}

// A numeric reference must name a Unicode scalar value. Surrogates in either base, values above
// 0x10FFFF (with or without leading zeros), numbers beyond 64 bits, empty digits and trailing
// letters all throw. So do an undeclared-to-the-reader encoding, an odd trailing UTF-16 byte and
// an unpaired high surrogate.
TEST(PropertyList, DocumentsAndReferencesThatNameNoCharacterAreRefused) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist>";
    const std::string cases[] = {
        head + "<string>&#xD800;</string></plist>",
        head + "<string>&#55296;</string></plist>",
        head + "<string>&#x110000;</string></plist>",
        head + "<string>&#00000000001114112;</string></plist>",
        head + "<string>&#99999999999999999999;</string></plist>",
        head + "<string>&#;</string></plist>",
        head + "<string>&#x;</string></plist>",
        head + "<string>&#12a;</string></plist>",
        // An encoding the reader does not know.
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><plist><string>a</string></plist>",
        // UTF-16 cut in the middle of a unit, or holding half a pair.
        "\xFE\xFF" + utf16("<plist><string>a</string></plist>", true) + std::string(1, '\0'),
        "\xFE\xFF" + utf16("<plist><string>", true) + "\xD8\x00" + utf16("</string></plist>", true),
    };
    for (const std::string& bytes : cases) EXPECT_THROW(propertyList::parse(bytes), propertyList::Error) << bytes;
    // Any number of leading zeros, read in time linear in them.
    EXPECT_EQ(propertyList::parse(head + "<string>&#" + std::string(1'000'000, '0') + "1;&#x" +
                                  std::string(1'000'000, '0') + "41;</string></plist>"),
              PlistValue("\x01" "A"));
}

// By default every raw CR, alone or before a LF, reads as a LF in keys and text alike, while &#13;
// stays a CR. CarriageReturns::kept leaves raw CRs as written. <string/> reads as empty text in
// both modes.
TEST(PropertyList, RawCarriageReturnsReadAsLineBreaksUnlessKept) {
    // Line ends of the whole document in carriage returns and line feeds,
    // and in texts as well, raw and as references.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n\t<key>a\rb</key>\r\n"
        "\t<string>x\r\ny\rz&#13;</string>\r\n\t<key>c</key>\r\n\t<array>\r\n\t\t<string/>\r\n\t</array>\r\n</dict>\r\n"
        "</plist>\r\n";
    EXPECT_EQ(propertyList::parse(document),
              PlistValue(PlistDictionary{{"a\nb", "x\ny\nz\r"}, {"c", PlistArray{""}}}));
    // The size limit is passed as the default maxBytes, so only the carriage-return mode differs
    // between the two calls.
    EXPECT_EQ(propertyList::parse(document, propertyList::maxBytes, propertyList::CarriageReturns::kept),
              PlistValue(PlistDictionary{{"a\rb", "x\r\ny\rz\r"}, {"c", PlistArray{""}}}));
}

TEST(PropertyList, AFileWithOneBadValueLosesAtMostThatValue) {
    // Settings of every kind written as the program writes them; then one
    // text has a character XML cannot hold put into it, raw or as a
    // reference, at a random place. Every other value reads as it was; that
    // one keeps the character, or is lost alone when it is a NUL.
    const std::string inserts[] = {"\x01", "\x08", "\x1B", "\x1F", "&#1;", "&#x1B;", "&#65535;", "\xEF\xBF\xBE",
                                   "\xEF\xB7\x90", "&#0;", std::string(1, '\0')};
    // readAs[i] is what inserts[i] becomes. Raw bytes read as themselves, references as their
    // character, and the UTF-8 sequences as U+FFFE and U+FDD0. Both NUL forms read as nothing,
    // since they drop the value.
    const std::string readAs[] = {"\x01", "\x08", "\x1B", "\x1F", "\x01", "\x1B", "\uFFFF", "\uFFFE", "\uFDD0", "", ""};
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        PlistDictionary settings;
        // Makes 5 to 24 settings, each a random integer near zero, a bool, a fixed array with
        // markup-like text, or one repeated letter plus "&>"; choices 3 and 4 both take the
        // default.
        const int count = 5 + int(random() % 20);
        for (int i = 0; i < count; ++i) {
            const std::string key = "key" + std::to_string(i);
            switch (random() % 5) {
                case 0: settings.emplace(key, std::int64_t(random()) - (1 << 30)); break;
                case 1: settings.emplace(key, random() % 2 == 0); break;
                case 2: settings.emplace(key, PlistArray{"a<b", 1.5, PlistData{1, 2}}); break;
                default: settings.emplace(key, std::string(random() % 40, char('a' + random() % 26)) + "&>"); break;
            }
        }
        const std::string target = "target";
        // No other generated text starts with "before", so "<string>before" finds the target's
        // opening tag uniquely.
        const std::string text = "before" + std::string(random() % 30, 'x') + "after";
        settings.emplace(target, text);
        std::string xml = propertyList::toXml(settings);
        const std::size_t which = random() % std::size(inserts);
        // 8 is the length of "<string>", so `start` is the target text's first character.
        const std::size_t start = xml.find("<string>before") + 8;
        // `at` may equal start + text.size(), which puts the insert just before the closing tag.
        const std::size_t at = start + random() % (text.size() + 1);
        xml.insert(at, inserts[which]);

        PlistDictionary expected = settings;
        const std::size_t offset = at - start;
        // Only the two NUL forms lose the value, so the key is erased and the expected dictionary
        // has no entry for it.
        if (inserts[which] == "&#0;" || inserts[which].front() == '\0') {
            expected.erase(target);
        } else {
            expected.insert_or_assign(target, text.substr(0, offset) + readAs[which] + text.substr(offset));
        }
        // Any initial value works here; the real assignment happens inside ASSERT_NO_THROW.
        PlistValue read = false;
        ASSERT_NO_THROW(read = propertyList::parse(xml)) << xml;
        EXPECT_EQ(read, PlistValue(expected));
        // What is read writes back, in either form, and reads back equal.
        EXPECT_EQ(propertyList::parse(propertyList::toXml(read)), read);
        EXPECT_EQ(propertyList::parse(propertyList::toBinary(read)), read);
    }
}

namespace {

PlistValue exitSample() { return PlistDictionary{{"k", PlistArray{PlistValue(true)}}}; }

// These are the exact bytes toXml must write for exitSample: tab indentation, one element per line
// and a trailing newline.
constexpr std::string_view exitSampleXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>k</key>\n\t<array>\n"
    "\t\t<true/>\n\t</array>\n</dict>\n</plist>\n";

}  // namespace

// Settings are still saved while the process exits, by objects made before
// the first write (the shared settings, ended by a lost display): the form
// must not lean on anything the exit has already destroyed.
TEST(PropertyListDeathTest, AWriteWhileTheProcessExitsKeepsItsForm) {
    // A process of its own, where nothing has been written before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a freshly started child process. The static SavesAtExit is constructed before the
    // first toXml call, so it is destroyed after any statics that call creates. Its destructor
    // then writes again while the process exits.
    EXPECT_EXIT(
        {
            struct SavesAtExit {
                // std::_Exit ends the process at once with the given code, skipping the rest of
                // exit cleanup; exit code 0 means the write made during destruction matched
                // exitSampleXml, and 3 means it did not.
                ~SavesAtExit() { std::_Exit(propertyList::toXml(exitSample()) == exitSampleXml ? 0 : 3); }
            };
            static SavesAtExit atExit;
            (void)propertyList::toXml(exitSample());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
