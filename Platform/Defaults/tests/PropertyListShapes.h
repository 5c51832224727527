#pragma once

// Property lists of the shapes that once made the reader slow or greedy
// while staying under its byte bound, generated at any size. The tests read
// small ones; the benchmark reads them at 1 to 16 MB to show how time and
// memory grow; the fuzzer starts from one small file of each.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing::shapes {

inline std::string bigEndian(std::uint64_t value, std::size_t size) {
    std::string out;
    for (std::size_t i = size; i-- > 0;) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A marker of `kind` (0x4 data, 0x5 text, 0xA array, 0xD dictionary) with its count.
inline std::string marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) return std::string(1, char((kind << 4) | count));
    return std::string(1, char((kind << 4) | 0x0F)) + "\x13" + bigEndian(count, 8);
}

// The last 32 bytes of a binary list.
inline std::string trailer(std::size_t offsetSize, std::size_t refSize, std::uint64_t count, std::uint64_t top,
                           std::uint64_t tableOffset) {
    return std::string(6, '\0') + char(offsetSize) + char(refSize) + bigEndian(count, 8) + bigEndian(top, 8) +
           bigEndian(tableOffset, 8);
}

// A binary list of encoded objects, references 4 bytes wide, object `top`
// at the root.
inline std::string binary(const std::vector<std::string>& objects, std::uint64_t top = 0) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) out += bigEndian(offset, 4);
    return out + trailer(4, 4, objects.size(), top, table);
}

inline std::string ref(std::uint64_t index) { return bigEndian(index, 4); }

inline std::string refs(std::uint64_t index, std::size_t times) {
    std::string one = ref(index), out;
    out.reserve(one.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += one;
    return out;
}

inline std::string text(std::string_view value) { return marker(0x5, value.size()) + std::string(value); }

// What every shape sits under: a settings key an import takes unchanged
// and the program reads as a plain value (a collection it would also copy
// aside when it does not read).
inline constexpr std::string_view importedKey = "soundForNotifications";

// A dictionary of many entries whose keys all name one long text.
inline std::string sharedKey(std::size_t bytes) {
    const std::size_t keyLength = bytes / 2;
    const std::size_t entries = std::max<std::size_t>(1, bytes / 2 / 8);
    // 0: the dictionary, 1: the key, 2: the value.
    return binary({marker(0xD, entries) + refs(1, entries) + refs(2, entries),
                   marker(0x5, keyLength) + std::string(keyLength, 'k'), "\x09"});
}

// Arrays whose reference lists overlap, each a tail of the one before, and
// each array the first element-but-one of the one before: a chain `depth`
// arrays deep whose lists are each nearly the whole region. References are
// two bytes, so an array's own marker and count read as two references of
// the array before: the marker as object 0xAF11 and the count as the next
// array. Chains are laid out in the index room above 0xAF11 until it is
// used up or the file has its size; a data object fills the rest.
inline std::string overlappingLists(std::size_t bytes, std::size_t depth = 500) {
    constexpr std::uint64_t objects = 0x10000;
    constexpr std::uint64_t markerAsRef = 0xAF11;
    std::string out = "bplist00";
    // Objects that are no array are `true`, at offset 8.
    out += '\x09';
    std::vector<std::uint64_t> offsets(objects, 8);
    std::vector<std::uint64_t> chainTops;
    std::uint64_t highest = objects - 1;
    while (out.size() + 0x30000 < bytes && depth > 0) {
        const std::uint64_t lowest = highest - 2 * (depth - 1);
        // The shortest list, the last array's, holds `lowest` references.
        const std::uint64_t tail = lowest;
        if (tail <= markerAsRef + 1) break;
        for (std::size_t i = 0; i < depth; ++i) {
            const std::uint64_t count = tail + 2 * (depth - 1 - i);
            offsets[count] = out.size();
            out += "\xAF\x11" + bigEndian(count, 2);
        }
        chainTops.push_back(highest);
        out += std::string(2 * tail, '\0');  // references to object 0
        highest = lowest - 2;
    }
    // 1: the top dictionary, 2: its key, 3: the array of chains, 4: filler data.
    offsets[1] = out.size();
    out += "\xD1" + bigEndian(2, 2) + bigEndian(3, 2);
    offsets[2] = out.size();
    out += text(importedKey);
    offsets[3] = out.size();
    out += marker(0xA, chainTops.size() + 1);
    for (std::uint64_t top : chainTops) out += bigEndian(top, 2);
    out += bigEndian(4, 2);
    const std::size_t tableSize = objects * 3 + 32;
    const std::size_t filler = out.size() + tableSize + 16 < bytes ? bytes - out.size() - tableSize - 16 : 0;
    offsets[4] = out.size();
    out += marker(0x4, filler) + std::string(filler, 'f');
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) out += bigEndian(offset, 3);
    return out + trailer(3, 2, objects, 1, table);
}

// The same overlap in a list of a few hundred bytes: one-byte references,
// so each array's marker (0xA0 and its count) reads as a reference of the
// array before, to object 0xA0 plus that count, which is that array. A
// chain of 14, each list a tail of the one before.
inline std::string overlappingListsSmall() {
    constexpr std::size_t arrays = 14;
    constexpr std::size_t objects = 0xA0 + arrays + 1;
    std::string out = "bplist00";
    out += '\x09';
    std::vector<std::uint64_t> offsets(objects, 8);
    for (std::size_t i = 0; i < arrays; ++i) {
        offsets[0xA0 + arrays - i] = out.size();
        out += char(0xA0 | (arrays - i));
    }
    out += '\0';  // the last array's one reference, to object 0
    offsets[1] = out.size();
    out += "\xD1\x02";
    out += char(0xA0 + arrays);
    offsets[2] = out.size();
    out += text(importedKey);
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) out += char(offset);
    return out + trailer(1, 1, objects, 1, table);
}

// An XML list whose one text is `&amp;` over and over.
inline std::string entities(std::size_t bytes) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>" +
        std::string(importedKey) + "</key>\n\t<string>";
    const std::string end = "</string>\n</dict>\n</plist>\n";
    const std::size_t count = bytes > out.size() + end.size() ? (bytes - out.size() - end.size()) / 5 : 0;
    out.reserve(out.size() + count * 5 + end.size());
    for (std::size_t i = 0; i < count; ++i) out += "&amp;";
    return out + end;
}

// A binary list whose one text is `&` over and over, which the XML form
// writes as `&amp;`.
inline std::string ampersands(std::size_t bytes) {
    const std::size_t length = bytes > 64 ? bytes - 64 : 1;
    return binary({"\xD1" + ref(1) + ref(2), text(importedKey), marker(0x5, length) + std::string(length, '&')});
}

// One array of nearly as many elements as a list may hold, each a text of
// its own making up the size.
inline std::string longArray(std::size_t bytes, std::size_t elements = 99'990) {
    const std::size_t each = std::max<std::size_t>(1, bytes / elements > 16 ? bytes / elements - 16 : 1);
    std::vector<std::string> objects{"\xD1" + ref(1) + ref(2), text(importedKey)};
    std::string array = marker(0xA, elements);
    for (std::size_t i = 0; i < elements; ++i) array += ref(3 + i);
    objects.push_back(std::move(array));
    const std::string element = marker(0x5, each) + std::string(each, 'a');
    for (std::size_t i = 0; i < elements; ++i) objects.push_back(element);
    return binary(objects);
}

// An offset table of one-byte entries, one for every other byte of the
// file, beside a text of NUL characters taking the other half.
inline std::string hugeTable(std::size_t bytes) {
    std::string out = "bplist00";
    const std::size_t dictionaryAt = out.size();
    out += "\xD1\x01\x02";  // references one byte wide
    const std::size_t keyAt = out.size();
    out += text(importedKey);
    const std::size_t textAt = out.size();
    const std::size_t nuls = bytes / 2;
    out += marker(0x5, nuls) + std::string(nuls, '\0');
    const std::uint64_t table = out.size();
    const std::size_t entries = std::max<std::size_t>(3, bytes / 2);
    out += char(dictionaryAt);
    out += char(keyAt);
    out += char(textAt);
    out += std::string(entries - 3, char(textAt));
    return out + trailer(1, 1, entries, 0, table);
}

// A text of NUL characters alone: the file form cannot hold it.
inline std::string nulText(std::size_t bytes) {
    const std::size_t length = bytes > 64 ? bytes - 64 : 1;
    return binary({"\xD1" + ref(1) + ref(2), text(importedKey), marker(0x5, length) + std::string(length, '\0')});
}

// One large data object referenced many times.
inline std::string sharedLargeObject(std::size_t bytes) {
    const std::size_t size = bytes / 2;
    const std::size_t times = std::max<std::size_t>(2, bytes / 2 / 4);
    return binary({"\xD1" + ref(1) + ref(2), text(importedKey), marker(0xA, times) + refs(3, times),
                   marker(0x4, size) + std::string(size, 'd')});
}

// --- XML shapes -----------------------------------------------------------

inline std::string xmlHead() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>" +
           std::string(importedKey) + "</key>\n";
}
inline const std::string xmlTail = "</dict>\n</plist>\n";

// `unit` over and over inside `open` ... `close`, under the imported key,
// to make up `bytes`.
inline std::string xmlRepeated(std::size_t bytes, std::string_view open, std::string_view unit,
                               std::string_view close) {
    std::string out = xmlHead() + std::string(open);
    const std::size_t fixed = out.size() + close.size() + xmlTail.size();
    const std::size_t count = bytes > fixed ? (bytes - fixed) / unit.size() : 1;
    out.reserve(fixed + count * unit.size());
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out + std::string(close) + xmlTail;
}

// One key opened, then closings over and over: once re-scanned from the
// key to each closing.
inline std::string keyClosings(std::size_t bytes) { return xmlRepeated(bytes, "\t<key>", "</key>", "</key>"); }

// The same closings inside a quoted attribute, where a well-formed document
// may hold them.
inline std::string closingsInAttribute(std::size_t bytes) {
    return xmlRepeated(bytes, "\t<string a=\"", "</key>", "\">x</string>\n");
}

// A text of raw ">", which the XML form writes back as "&gt;": four times
// the bytes once saved.
inline std::string rawGreaterThan(std::size_t bytes) { return xmlRepeated(bytes, "\t<string>", ">", "</string>\n"); }

// Base64 on one line, written back in lines with indentation.
inline std::string base64OneLine(std::size_t bytes) { return xmlRepeated(bytes, "\t<data>", "QUJD", "</data>\n"); }

// Nested dictionaries of long keys: every line written back indented one
// tab deeper than the one before.
inline std::string longKeysIndented(std::size_t bytes) {
    const std::string key(200, 'k');
    const std::string level = "<dict><key>" + key + "</key>";
    std::size_t depth = std::min<std::size_t>(500, std::max<std::size_t>(1, bytes / (level.size() + 7) / 2));
    std::string out = xmlHead();
    for (std::size_t i = 0; i < depth; ++i) out += level;
    out += "<true/>";
    for (std::size_t i = 0; i < depth; ++i) out += "</dict>";
    // The rest as siblings under keys of their own.
    out += "\n\t<key>rest</key><array>";
    std::size_t n = 0;
    while (out.size() + level.size() + 64 < bytes) out += "<dict><key>" + key + std::to_string(n++) + "</key><true/></dict>";
    return out + "</array>\n" + xmlTail;
}

// As many values as the reader takes, each a short text.
inline std::string manyValues(std::size_t bytes, std::size_t values = 99'990) {
    const std::size_t each = std::max<std::size_t>(1, bytes / values > 20 ? bytes / values - 20 : 1);
    std::string out = xmlHead() + "\t<array>\n";
    const std::string element = "\t\t<string>" + std::string(each, 'v') + "</string>\n";
    for (std::size_t i = 0; i + 4 < values; ++i) out += element;
    return out + "\t</array>\n" + xmlTail;
}

// Character references, each followed by an empty comment.
inline std::string referencesWithComments(std::size_t bytes) {
    return xmlRepeated(bytes, "\t<string>", "&#65;<!---->", "</string>\n");
}

// Nested arrays as deep as the reader takes, then siblings.
inline std::string deepXml(std::size_t bytes) {
    std::string out = xmlHead() + "\t<array>";
    for (int i = 0; i < 500; ++i) out += "<array>";
    for (int i = 0; i < 500; ++i) out += "</array>";
    while (out.size() + 64 < bytes && out.size() < bytes) out += "<array><integer>12345</integer></array>";
    return out + "</array>\n" + xmlTail;
}

// One element holding as many attributes of distinct names as fit.
inline std::string attributeNames(std::size_t bytes) {
    std::string out = xmlHead() + "\t<string";
    const std::string close = ">x</string>\n" + xmlTail;
    for (std::size_t n = 0; out.size() + close.size() + 16 < bytes; ++n) out += " a" + std::to_string(n) + "=\"\"";
    return out + close;
}

// A text of raw control characters (other than tab and line breaks), which
// a strict XML reader refuses and the other platform's reader takes.
inline std::string controlCharacters(std::size_t bytes) {
    return xmlRepeated(bytes, "\t<string>", "\x01\x08\x1B&#1;", "</string>\n");
}

// --- kinds of text ----------------------------------------------------------
// Ordinary texts of one kind each, to hold the reader's cost per byte the
// same whatever the text. The first three are in the program's own written
// form to the letter (tab-indented, keys sorted, a control character as a
// decimal reference), so a start takes them up to the byte bound.

// `unit` over and over in texts of 64 KiB under keys of their own, as
// `open` ... `close` in our own writer's layout.
inline std::string textsOf(std::size_t bytes, std::string_view unit, std::string_view open = "\t<string>",
                           std::string_view close = "</string>\n") {
    constexpr std::size_t perValue = 64 * 1024;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const std::string end = "</dict>\n</plist>\n";
    out.reserve(bytes + perValue);
    for (std::size_t n = 0;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "\t<key>text%06zu</key>\n", n);
        const std::size_t fixed = std::strlen(key) + open.size() + close.size() + end.size();
        if (out.size() + fixed + unit.size() > bytes) break;
        const std::size_t room = std::min(perValue, bytes - out.size() - fixed);
        out += key;
        out += open;
        for (std::size_t i = 0; i + unit.size() <= room; i += unit.size()) out += unit;
        out += close;
    }
    return out + end;
}

inline std::string asciiText(std::size_t bytes) {
    return textsOf(bytes, "Fan speed follows the hottest sensor; the curve sets the rest.\n");
}
inline std::string cjkText(std::size_t bytes) {
    return textsOf(bytes, "\xE9\xA2\xA8\xE6\x89\x87\xE9\x80\x9F\xE5\xBA\xA6\xE8\xB7\x9F\xE9\x9A\x8F\xE6\x9C\x80"
                          "\xE7\x83\xAD\xE7\x9A\x84\xE4\xBC\xA0\xE6\x84\x9F\xE5\x99\xA8\xE3\x80\x82");
}
// Control characters as our writer writes them, between plain words.
inline std::string controlReferencesText(std::size_t bytes) { return textsOf(bytes, "fan&#1;speed&#27;"); }

// Character references to plain letters, which only another writer makes.
inline std::string referencesText(std::size_t bytes) { return textsOf(bytes, "&#65;"); }
// Comments and processing instructions between the words of a text.
inline std::string commentsAndInstructionsText(std::size_t bytes) {
    return textsOf(bytes, "fan<!-- a note -->speed<?zel mark?>");
}
// Characters from U+F000 on (private use, presentation forms, full-width
// forms, the byte-order mark and the replacement character), whose first
// byte is that of the noncharacters XML holds nowhere.
inline std::string highBmpText(std::size_t bytes) {
    return textsOf(bytes, "\xEF\x80\x80\xEF\xA3\xBF\xEF\xAC\x81\xEF\xBB\xBF\xEF\xBC\xA1\xEF\xBF\xA5\xEF\xBF\xBD fan ");
}
// Texts of nothing but raw carriage returns, in another writer's file:
// read as XML reads them, as line feeds.
inline constexpr std::string_view rawReturnsUnit = "\r";
inline std::string rawReturnsText(std::size_t bytes) { return textsOf(bytes, rawReturnsUnit); }
// The same as the first release saved it (its document type after the
// declaration, carriage returns raw): read keeping them.
inline std::string rawReturnsFirstReleaseText(std::size_t bytes) {
    constexpr std::string_view type =
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n";
    std::string out = textsOf(bytes - std::min(bytes, type.size() + 200), rawReturnsUnit);
    return out.insert(out.find('\n') + 1, type);
}

// --- binary shapes of every leaf kind -------------------------------------

// An array of integers in every width (the 16-byte one beyond 64 bits half
// the time), reals, dates (some no date of ours), UTF-16 texts, data and
// archive references, repeated to make up the size.
inline std::string binaryLeaves(std::size_t bytes) {
    std::vector<std::string> leaves = {
        "\x10\x7F",
        "\x11" + bigEndian(0x1234, 2),
        "\x12" + bigEndian(0x12345678, 4),
        "\x13" + bigEndian(~std::uint64_t{0}, 8),
        "\x14" + bigEndian(0, 8) + bigEndian(std::uint64_t{1} << 63, 8),
        "\x14" + bigEndian(~std::uint64_t{0}, 8) + bigEndian(~std::uint64_t{0} - 4, 8),
        "\x23" + bigEndian(0x400921FB54442D18ULL, 8),
        "\x22" + bigEndian(0x40490FDB, 4),
        "\x33" + bigEndian(0x41C0000000000000ULL, 8),
        "\x33" + bigEndian(0x7FF8000000000000ULL, 8),
        "\x64" + std::string("\0a\x00\xE9\xD8\x3D", 6) + std::string("\xDE\x00", 2),
        "\x62" + std::string("\xD8\x00\x00a", 4),
        "\x43" "abc",
        "\x81" + bigEndian(0x0102, 2),
        "\x08",
        "\x53" "a\x01" "b",
    };
    // 0: the dictionary, 1: its key, 2: the array, then the leaves.
    const std::size_t perRound = leaves.size();
    std::size_t rounds = std::max<std::size_t>(1, bytes / (perRound * 12));
    rounds = std::min<std::size_t>(rounds, 90'000 / perRound);
    std::vector<std::string> objects{"\xD1" + ref(1) + ref(2), text(importedKey)};
    std::string array = marker(0xA, rounds * perRound);
    for (std::size_t r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < perRound; ++i) array += ref(3 + r * perRound + i);
    objects.push_back(std::move(array));
    for (std::size_t r = 0; r < rounds; ++r)
        for (const std::string& leaf : leaves) objects.push_back(leaf);
    return binary(objects);
}

// Arrays that each hold the next one twice: 2^n copies from n objects.
inline std::string doublingArrays(std::size_t bytes) {
    const std::size_t levels = std::min<std::size_t>(60, 8 + bytes / 100'000);
    std::vector<std::string> objects{"\xD1" + ref(1) + ref(2), text(importedKey)};
    for (std::size_t i = 0; i < levels; ++i) objects.push_back(marker(0xA, 2) + ref(3 + i) + ref(3 + i));
    objects.push_back(marker(0x4, bytes / 2) + std::string(bytes / 2, 'd'));
    return binary(objects);
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t bytes);
};

inline const std::vector<Shape>& all() {
    static const std::vector<Shape> shapes{
        {"shared-key", sharedKey},
        {"overlapping-lists", [](std::size_t bytes) { return overlappingLists(bytes); }},
        {"entities", entities},
        {"ampersands", ampersands},
        {"long-array", [](std::size_t bytes) { return longArray(bytes, std::min<std::size_t>(99'990, bytes / 10 + 1)); }},
        {"huge-table", hugeTable},
        {"nul-text", nulText},
        {"shared-large-object", sharedLargeObject},
        {"key-closings", keyClosings},
        {"closings-in-attribute", closingsInAttribute},
        {"raw-greater-than", rawGreaterThan},
        {"base64-one-line", base64OneLine},
        {"long-keys-indented", longKeysIndented},
        {"many-values", [](std::size_t bytes) { return manyValues(bytes, std::min<std::size_t>(99'990, bytes / 21 + 5)); }},
        {"references-comments", referencesWithComments},
        {"deep-xml", deepXml},
        {"attribute-names", attributeNames},
        {"control-characters", controlCharacters},
        {"binary-leaves", binaryLeaves},
        {"doubling-arrays", doublingArrays},
        {"text-ascii", asciiText},
        {"text-cjk", cjkText},
        {"text-control-references", controlReferencesText},
        {"text-references", referencesText},
        {"text-comments-instructions", commentsAndInstructionsText},
        {"text-u+f000-u+fffd", highBmpText},
        {"text-raw-returns", rawReturnsText},
        {"text-raw-returns-first-release", rawReturnsFirstReleaseText},
    };
    return shapes;
}

// Texts in the other encodings a document may declare, which the reader
// makes UTF-8 first (a copy of the document, so not among the shapes
// above, whose readers hold no more than the file): ASCII in UTF-16 with
// its byte-order mark, and Latin-1 letters.
inline std::string utf16Text(std::size_t bytes) {
    std::string utf8 = asciiText(bytes / 2);
    utf8.replace(utf8.find("UTF-8"), 5, "UTF-16");
    std::string out = "\xFF\xFE";
    out.reserve(2 * utf8.size() + 2);
    for (const char c : utf8) out += {c, '\0'};
    return out;
}
inline std::string latin1Text(std::size_t bytes) {
    std::string out = textsOf(bytes, "Caf\xE9 fan, the curve sets the rest of it; ");
    return out.replace(out.find("UTF-8"), 5, "ISO-8859-1");
}

inline const std::vector<Shape>& encodedTexts() {
    static const std::vector<Shape> shapes{{"text-utf16", utf16Text}, {"text-latin1", latin1Text}};
    return shapes;
}

}  // namespace zel::testing::shapes
