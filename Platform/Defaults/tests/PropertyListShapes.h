#pragma once

// Property lists of the shapes that once made the reader slow or greedy
// while staying under its byte bound, generated at any size. The tests read
// small ones; the benchmark reads them at 1 to 16 MB to show how time and
// memory grow; the fuzzer starts from one small file of each.

#include <cstddef>
#include <cstdint>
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
        {"long-array", [](std::size_t bytes) { return longArray(bytes); }},
        {"huge-table", hugeTable},
        {"nul-text", nulText},
        {"shared-large-object", sharedLargeObject},
    };
    return shapes;
}

}  // namespace zel::testing::shapes
