#include "Platform/Defaults/PropertyList.h"

#include "Platform/Foundation/Utf8.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zel::propertyList {

namespace {

// Dates in the property-list forms count from 2001-01-01T00:00:00Z.
constexpr std::int64_t referenceDateUnix = 978307200;

[[noreturn]] void tooDeep() { throw Error("nested deeper than " + std::to_string(maxDepth) + " levels"); }
[[noreturn]] void tooMany() { throw Error("more than " + std::to_string(maxElements) + " values"); }
[[noreturn]] void tooLarge(std::size_t limit) {
    throw Error("expands to more than " + std::to_string(limit) + " bytes");
}

// Dates the file form holds are whole seconds from the reference date that
// fit in 32 bits (December 1932 to January 2069); this is the earliest.
constexpr std::int32_t earliestDate = std::numeric_limits<std::int32_t>::min();

struct NodeDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isContainerName(std::string_view name) {
    return equalsIgnoringCase(name, "array") || equalsIgnoringCase(name, "dict");
}

// Keys count too: a dictionary's keys cost as much as its values.
bool isCountedName(std::string_view name) {
    for (std::string_view value :
         {"array", "dict", "key", "string", "integer", "real", "true", "false", "date", "data"})
        if (equalsIgnoringCase(name, value)) return true;
    return false;
}

// Container openings inside a comment or a character-data section: they nest
// nothing, but counting them keeps this check from ever undercounting.
std::size_t containerOpeningsIn(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::size_t j = i + 1;
        while (j < text.size() && isSpace(text[j])) ++j;
        std::size_t end = j;
        while (end < text.size() && isNameChar(text[end])) ++end;
        if (isContainerName(text.substr(j, end - j))) ++count;
    }
    return count;
}

// The XML parser underneath recurses once per nested array or dictionary
// and builds every value before we see any. Reckons the nesting and the
// values from the tags before it runs, erring towards more: closings count
// only in real tags, an opening counts as empty only in the plain
// "<array/>" form. Refuses a key holding a NUL character, which the parser
// would cut short.
void checkXmlShape(std::string_view text) {
    std::size_t depth = 0;
    std::size_t values = 0;
    std::optional<std::size_t> keyBegin;
    auto deeper = [&depth](std::size_t by) {
        depth += by;
        if (depth > maxDepth) tooDeep();
    };
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        auto skipSection = [&](std::string_view open, std::string_view close) {
            if (text.substr(i, open.size()) != open) return false;
            const std::size_t end = text.find(close, i + open.size());
            const std::size_t stop = end == std::string_view::npos ? text.size() : end;
            deeper(containerOpeningsIn(text.substr(i + open.size(), stop - i - open.size())));
            i = end == std::string_view::npos ? text.size() : end + close.size();
            return true;
        };
        if (skipSection("<!--", "-->") || skipSection("<![CDATA[", "]]>")) continue;

        std::size_t j = i + 1;
        const bool closing = j < text.size() && text[j] == '/';
        if (closing) ++j;
        while (j < text.size() && isSpace(text[j])) ++j;
        std::size_t nameEnd = j;
        while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(j, nameEnd - j);
        const std::size_t tagEnd = text.find('>', nameEnd);
        if (equalsIgnoringCase(name, "key")) {
            if (!closing) {
                keyBegin = tagEnd == std::string_view::npos ? text.size() : tagEnd + 1;
            } else if (keyBegin && *keyBegin <= i && text.substr(*keyBegin, i - *keyBegin).find('\0') != std::string_view::npos) {
                throw Error("a dictionary key holding a NUL character");
            }
        }
        if (!closing && isCountedName(name) && ++values > maxElements) tooMany();
        if (isContainerName(name)) {
            if (closing) {
                if (depth > 0) --depth;
            } else {
                std::size_t k = nameEnd;
                while (k < text.size() && isSpace(text[k])) ++k;
                const bool empty = text.substr(k, 2) == "/>";
                if (!empty) deeper(1);
            }
        }
        i = tagEnd == std::string_view::npos ? text.size() : tagEnd + 1;
    }
}

// The character a reference ("amp", "#38", "#x26") stands for, as UTF-8,
// as the parser underneath reads it; none for one it does not know.
std::optional<std::string> referencedCharacter(std::string_view name) {
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t code = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        code = code * (hex ? 16 : 10) + std::uint32_t(digit);
    }
    // NUL and beyond the last code point it refuses; a surrogate it keeps
    // as three bytes, which are no UTF-8 and leave the text out.
    if (code == 0 || code > 0x10FFFF) return std::nullopt;
    std::string out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

// The XML parser underneath replaces each character reference ("&amp;") by
// moving the rest of its text along, a cost growing with the square of the
// references in one text, while it takes character data as it stands. So
// each run of text holding a reference is handed to it as character data
// with the references already replaced: the same text, read in time linear
// in the file. None when the document holds no reference outside its tags;
// refused for a reference the parser would refuse too.
std::optional<std::string> referencesAsCharacterData(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    auto appendRun = [&out](std::string_view run) {
        if (run.find('&') == std::string_view::npos) {
            out += run;
            return;
        }
        out += "<![CDATA[";
        std::size_t pendingBrackets = 0;
        auto put = [&](std::string_view characters) {
            for (const char c : characters) {
                // "]]>" would end the section: it ends there and another begins.
                if (c == '>' && pendingBrackets >= 2) out += "]]><![CDATA[";
                pendingBrackets = c == ']' ? pendingBrackets + 1 : 0;
                out += c;
            }
        };
        std::size_t at = 0;
        while (at < run.size()) {
            const std::size_t amp = run.find('&', at);
            put(run.substr(at, (amp == std::string_view::npos ? run.size() : amp) - at));
            if (amp == std::string_view::npos) break;
            const std::size_t end = run.find(';', amp);
            const auto character =
                end == std::string_view::npos || end - amp > 12 ? std::nullopt : referencedCharacter(run.substr(amp + 1, end - amp - 1));
            if (!character) throw Error("XML text holding an unknown character reference");
            put(*character);
            at = end + 1;
        }
        out += "]]>";
    };
    std::size_t runBegin = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        appendRun(text.substr(runBegin, i - runBegin));
        std::string_view close = ">";
        if (text.substr(i, 4) == "<!--") close = "-->";
        else if (text.substr(i, 9) == "<![CDATA[") close = "]]>";
        const std::size_t end = text.find(close, i + 1);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + close.size();
        out += text.substr(i, next - i);
        i = runBegin = next;
    }
    appendRun(text.substr(runBegin));
    return out;
}

// The binary form refers to objects by index, so one object can be shared by
// many containers or even contain itself, and containers' reference lists
// can overlap in the file. Walks the reference graph once, without
// recursion, keeping for each object reached what it expands to (its
// values and bytes, with every shared object copied at every reference, as
// the parser underneath copies it) once it is known; a container on the
// walk's path keeps only where it is in its own list. Every reference read
// adds at least one value to what the whole list expands to, so the walk
// reads no more references than the value bound allows, and keeps nothing
// for an object it does not reach.
class BinaryShape {
public:
    BinaryShape(std::string_view bytes, std::size_t maxExpandedBytes)
        : bytes_(bytes), maxExpandedBytes_(maxExpandedBytes) {}

    // Also finds the texts (not keys) holding a NUL character, which the
    // parser underneath would cut short without a trace.
    void check() {
        if (bytes_.size() < 8 + 32) fail("truncated");
        const std::size_t trailer = bytes_.size() - 32;
        offsetSize_ = std::uint8_t(bytes_[trailer + 6]);
        refSize_ = std::uint8_t(bytes_[trailer + 7]);
        const std::uint64_t count = readUnsigned(trailer + 8, 8);
        const std::uint64_t top = readUnsigned(trailer + 16, 8);
        tableOffset_ = readUnsigned(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) fail("bad trailer");
        if (count == 0 || top >= count || tableOffset_ < 8 || tableOffset_ > trailer) fail("bad trailer");
        if (count > (trailer - tableOffset_) / offsetSize_) fail("offset table out of bounds");
        // A writer keeps each object once: a list of more objects than it
        // may hold values is no list anyone wrote to be read.
        if (count > maxObjects) fail("more than " + std::to_string(maxObjects) + " objects");
        count_ = count;

        visit(top);
        if (path_.empty() && known_.at(top).cost.bytes > maxExpandedBytes_) tooLarge(maxExpandedBytes_);
        while (!path_.empty()) {
            Frame& frame = path_.back();
            if (frame.next < frame.entries) {
                const std::uint64_t e = frame.next++;
                const std::uint64_t ref = readUnsigned(frame.at + e * refSize_, refSize_);
                if (ref >= count_) fail("reference out of bounds");
                // A dictionary's keys come first.
                if (e < frame.keys) checkKey(ref);
                visit(ref);
                continue;
            }
            const Cost finished = frame.cost;
            const std::uint64_t object = frame.object;
            pendingElements_ -= finished.elements;
            pendingBytes_ -= finished.bytes;
            path_.pop_back();
            known_.insert_or_assign(object, Known{false, finished});
            if (!path_.empty()) absorb(finished);
        }
    }

    // Where the texts holding a NUL character keep their contents.
    struct Range {
        std::uint64_t at;
        std::uint64_t size;
    };
    const std::vector<Range>& textsWithNuls() const { return textsWithNuls_; }

private:
    // What an object expands to, and how many levels of containers it holds
    // (itself included).
    struct Cost {
        std::uint32_t height = 0;
        std::uint64_t elements = 1;
        std::uint64_t bytes = 0;
    };
    struct Known {
        bool onPath = false;
        Cost cost;
    };
    // A container being walked: where its references are and how far along.
    struct Frame {
        std::uint64_t object;
        std::uint64_t at;
        std::uint64_t entries;
        std::uint64_t keys;
        std::uint64_t next = 0;
        Cost cost{1, 1, 0};
    };

    static constexpr std::uint64_t maxObjects = 4 * maxElements;

    // A leaf is known at once; a container not reached before joins the path.
    void visit(std::uint64_t object) {
        const auto seen = known_.find(object);
        if (seen != known_.end()) {
            if (seen->second.onPath) fail("an object contains itself");
            if (!path_.empty()) absorb(seen->second.cost);
            return;
        }
        const Marked m = marked(object);
        if (m.kind == 0xA || m.kind == 0xC || m.kind == 0xD) {
            std::uint64_t entries = m.count;
            if (m.kind == 0xD) {
                if (entries > tableOffset_) fail("container out of bounds");
                entries *= 2;
            }
            if (entries > (tableOffset_ - std::min(m.at, tableOffset_)) / refSize_) fail("container out of bounds");
            if (path_.size() + 1 > maxDepth) tooDeep();
            known_.emplace(object, Known{true, {}});
            path_.push_back(Frame{object, m.at, entries, m.kind == 0xD ? m.count : 0});
            pendingElements_ += 1;
            countPending();
            return;
        }
        const Cost cost{0, 1, leafBytes(m)};
        known_.emplace(object, Known{false, cost});
        if (!path_.empty()) absorb(cost);
    }

    // Adds a child's cost to the container at the end of the path. The
    // containers on the path are each part of the one before, so together
    // they expand to no more than the top does: their sum is what keeps to
    // the limits.
    void absorb(const Cost& child) {
        Frame& parent = path_.back();
        if (path_.size() + child.height > maxDepth) tooDeep();
        parent.cost.height = std::max(parent.cost.height, child.height + 1);
        parent.cost.elements += child.elements;
        parent.cost.bytes += child.bytes;
        pendingElements_ += child.elements;
        pendingBytes_ += child.bytes;
        countPending();
    }

    // Neither sum is more than the limit before one known cost (itself at
    // most the limit or the file's size) is added: they cannot overflow.
    void countPending() const {
        if (pendingElements_ > maxElements) tooMany();
        if (pendingBytes_ > maxExpandedBytes_) tooLarge(maxExpandedBytes_);
    }

    [[noreturn]] static void fail(const std::string& why) { throw Error("binary property list: " + why); }

    std::uint64_t readUnsigned(std::uint64_t at, std::size_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) fail("reference out of bounds");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | std::uint8_t(bytes_[at + i]);
        return value;
    }

    // An object's kind (the high half of its marker), the count its marker
    // gives (entries, characters or bytes) and where its contents begin.
    struct Marked {
        std::uint8_t kind;
        std::uint64_t count;
        std::uint64_t at;
    };
    Marked marked(std::uint64_t object) const {
        const std::uint64_t offset = readUnsigned(tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) fail("object out of bounds");
        const std::uint8_t marker = std::uint8_t(bytes_[offset]);
        Marked m{std::uint8_t(marker >> 4), std::uint64_t(marker & 0x0F), offset + 1};
        // Only data, texts and containers give their count this way.
        const bool counted = m.kind == 0x4 || m.kind == 0x5 || m.kind == 0x6 || m.kind == 0xA || m.kind == 0xC ||
                             m.kind == 0xD;
        if (counted && m.count == 0x0F) {
            const std::uint8_t sizeMarker = std::uint8_t(readUnsigned(m.at, 1));
            if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) fail("bad object size");
            const std::size_t sizeBytes = std::size_t{1} << (sizeMarker & 0x0F);
            m.count = readUnsigned(m.at + 1, sizeBytes);
            m.at += 1 + sizeBytes;
        }
        return m;
    }

    // The bytes a data or text object's contents take, when they lie before
    // the offset table.
    std::uint64_t contentBytes(const Marked& m, std::uint64_t unit) const {
        if (m.count > (tableOffset_ - std::min(m.at, tableOffset_)) / unit) fail("object out of bounds");
        return m.count * unit;
    }

    // What a value other than a container expands to. Texts in UTF-16 take
    // up to three bytes a unit once they are UTF-8; anything else is counted
    // by its size in the file, at least one byte.
    std::uint64_t leafBytes(const Marked& m) {
        switch (m.kind) {
            case 0x4:
                return contentBytes(m, 1);
            case 0x5: {
                const std::uint64_t size = contentBytes(m, 1);
                if (std::memchr(bytes_.data() + m.at, '\0', size) != nullptr) textsWithNuls_.push_back({m.at, size});
                return size;
            }
            case 0x6:
                return contentBytes(m, 2) / 2 * 3;
            case 0x1:
            case 0x2:
                return std::uint64_t{1} << (m.count & 0x07);
            case 0x3:
                return 8;
            case 0x8:
                return m.count + 1;
            default:
                return 1;
        }
    }

    // The parser underneath aborts the process on a dictionary key holding
    // a NUL character, so each key must be text (ASCII or UTF-16) without
    // one. Each key object is read once, however many entries name it.
    void checkKey(std::uint64_t object) {
        if (checkedKeys_.contains(object)) return;
        const Marked m = marked(object);
        if (m.kind != 0x5 && m.kind != 0x6) fail("a dictionary key that is not text");
        const std::uint64_t unit = m.kind == 0x6 ? 2 : 1;
        if (m.count > (tableOffset_ - std::min(m.at, tableOffset_)) / unit) fail("key out of bounds");
        for (std::uint64_t i = 0; i < m.count; ++i) {
            if (readUnsigned(m.at + i * unit, unit) == 0) fail("a dictionary key holding a NUL character");
        }
        checkedKeys_.insert(object);
    }

    std::string_view bytes_;
    std::size_t maxExpandedBytes_;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::unordered_map<std::uint64_t, Known> known_;
    std::unordered_set<std::uint64_t> checkedKeys_;
    std::vector<Frame> path_;
    std::uint64_t pendingElements_ = 0;
    std::uint64_t pendingBytes_ = 0;
    std::vector<Range> textsWithNuls_;
};

// A text the parser underneath read with a NUL character in it: its own
// length is longer than the text up to the terminator, or (for the binary
// form's one-byte texts, which the parser cuts at the NUL) it holds the byte
// the NUL was replaced with before parsing, one no UTF-8 text holds.
constexpr char replacedNul = '\xFF';

bool holdsNul(plist_t node, bool nulsReplaced) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return false;
    const std::size_t shown = std::strlen(text);
    return length > shown || (nulsReplaced && std::memchr(text, replacedNul, shown) != nullptr);
}

// The parser underneath hands a date over in 32 bits, and one outside them
// as the lowest value: only its own XML form tells that date from one
// beyond the range.
std::optional<PlistDate> dateOf(plist_t node) {
    std::int32_t seconds = 0;
    std::int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    if (seconds == earliestDate) {
        Node copy(plist_copy(node));
        char* xml = nullptr;
        std::uint32_t length = 0;
        if (copy) plist_to_xml(copy.get(), &xml, &length);
        if (!xml) return std::nullopt;
        const bool earliest = std::string_view(xml, length).find("<date>1932-12-13T20:45:52Z</date>") !=
                              std::string_view::npos;
        plist_to_xml_free(xml);
        if (!earliest) return std::nullopt;
        micros = 0;
    }
    std::int64_t whole = std::int64_t{seconds} + referenceDateUnix;
    if (micros < 0) whole -= 1;
    return PlistDate(std::chrono::seconds(whole));
}

// `depth` counts the arrays and dictionaries around the node. A value the
// file form cannot hold (a text holding a NUL character, a date out of its
// range) is left out, as an import leaves out a value the store cannot keep:
// cutting the text or wrapping the date would keep something else.
std::optional<PlistValue> fromNode(plist_t node, std::size_t depth, bool nulsReplaced) {
    const plist_type type = plist_get_node_type(node);
    if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth >= maxDepth) tooDeep();
    switch (type) {
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // The parser keeps negative integers in two's complement.
            return static_cast<std::int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_STRING: {
            if (holdsNul(node, nulsReplaced)) return std::nullopt;
            const char* text = plist_get_string_ptr(node, nullptr);
            std::string value(text ? text : "");
            if (!utf8::isValid(value)) return std::nullopt;
            return value;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            if (!bytes || length == 0) return PlistData{};
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return PlistData(begin, begin + length);
        }
        case PLIST_DATE: {
            if (auto date = dateOf(node)) return PlistValue(*date);
            return std::nullopt;
        }
        case PLIST_UID: {
            std::uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return PlistUid{value};
        }
        case PLIST_ARRAY: {
            // The parser underneath finds an element by its index from the
            // first one on: its iterator walks each list once.
            PlistArray array;
            array.reserve(plist_array_get_size(node));
            plist_array_iter rawIter = nullptr;
            plist_array_new_iter(node, &rawIter);
            std::unique_ptr<void, MallocDeleter> iter(rawIter);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, iter.get(), &item);
                if (!item) break;
                if (auto element = fromNode(item, depth + 1, nulsReplaced)) array.push_back(std::move(*element));
            }
            return array;
        }
        case PLIST_DICT: {
            PlistDictionary dictionary;
            plist_dict_iter rawIter = nullptr;
            plist_dict_new_iter(node, &rawIter);
            std::unique_ptr<void, MallocDeleter> iter(rawIter);
            for (;;) {
                char* rawKey = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter.get(), &rawKey, &item);
                std::unique_ptr<char, MallocDeleter> key(rawKey);
                if (!item) break;
                if (!key) throw Error("dictionary entry without a key");
                if (!utf8::isValid(key.get())) continue;
                if (auto element = fromNode(item, depth + 1, nulsReplaced))
                    dictionary.insert_or_assign(std::string(key.get()), std::move(*element));
            }
            return dictionary;
        }
        default:
            throw Error("element of an unknown type");
    }
}

void checkText(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw Error("text holding a NUL character cannot be written");
    // The XML form is UTF-8 throughout: other bytes would make it another text, or no XML.
    if (!utf8::isValid(text)) throw Error("text that is not UTF-8 cannot be written");
}

Node toNode(const PlistValue& value, std::size_t depth) {
    const bool container =
        value.type() == PlistValue::Type::array || value.type() == PlistValue::Type::dictionary;
    if (container && depth >= maxDepth) tooDeep();
    Node node;
    switch (value.type()) {
        case PlistValue::Type::boolean:
            node.reset(plist_new_bool(*value.getIf<bool>() ? 1 : 0));
            break;
        case PlistValue::Type::integer:
            // Written back signed: the writer prints integers the parser
            // marked as negative-capable, which includes every new one.
            node.reset(plist_new_uint(static_cast<std::uint64_t>(*value.getIf<std::int64_t>())));
            break;
        case PlistValue::Type::real:
            node.reset(plist_new_real(*value.getIf<double>()));
            break;
        case PlistValue::Type::string: {
            const std::string& text = *value.getIf<std::string>();
            checkText(text);
            node.reset(plist_new_string(text.c_str()));
            break;
        }
        case PlistValue::Type::data: {
            const PlistData& data = *value.getIf<PlistData>();
            node.reset(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
            break;
        }
        case PlistValue::Type::date: {
            const std::int64_t sinceReference =
                value.getIf<PlistDate>()->time_since_epoch().count() - referenceDateUnix;
            if (sinceReference < std::numeric_limits<std::int32_t>::min() ||
                sinceReference > std::numeric_limits<std::int32_t>::max()) {
                throw Error("date outside the range of the property-list form");
            }
            node.reset(plist_new_date(static_cast<std::int32_t>(sinceReference), 0));
            break;
        }
        case PlistValue::Type::uid:
            node.reset(plist_new_uid(value.getIf<PlistUid>()->value));
            break;
        case PlistValue::Type::array: {
            node.reset(plist_new_array());
            for (const PlistValue& element : *value.getIf<PlistArray>()) {
                Node child = toNode(element, depth + 1);
                plist_array_append_item(node.get(), child.release());
            }
            break;
        }
        case PlistValue::Type::dictionary: {
            node.reset(plist_new_dict());
            for (const auto& [key, element] : *value.getIf<PlistDictionary>()) {
                checkText(key);
                Node child = toNode(element, depth + 1);
                plist_dict_set_item(node.get(), key.c_str(), child.release());
            }
            break;
        }
    }
    if (!node) throw Error("out of memory");
    return node;
}

}  // namespace

PlistValue parse(std::string_view bytes, std::size_t maxExpandedBytes) {
    if (bytes.size() > maxBytes) throw Error("larger than " + std::to_string(maxBytes) + " bytes");
    const bool binary = bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00";
    // One-byte texts holding a NUL are read from a copy where the NUL is a
    // byte the parser keeps, so that they can be told apart and left out.
    std::string replaced;
    std::string decodedXml;
    if (binary) {
        BinaryShape shape(bytes, maxExpandedBytes);
        shape.check();
        if (!shape.textsWithNuls().empty()) {
            replaced.assign(bytes);
            for (const auto& text : shape.textsWithNuls()) {
                std::replace(replaced.begin() + std::ptrdiff_t(text.at),
                             replaced.begin() + std::ptrdiff_t(text.at + text.size), '\0', replacedNul);
            }
            bytes = replaced;
            // Objects may overlap: what the parser reads is the copy, so the
            // copy is what must keep to the limits.
            BinaryShape again(bytes, maxExpandedBytes);
            again.check();
            if (!again.textsWithNuls().empty()) throw Error("binary property list: overlapping texts");
        }
    } else {
        // The XML form shares nothing: it expands to no more than its size.
        if (bytes.size() > maxExpandedBytes) tooLarge(maxExpandedBytes);
        checkXmlShape(bytes);
        if (auto decoded = referencesAsCharacterData(bytes)) {
            decodedXml = std::move(*decoded);
            bytes = decodedXml;
        }
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    if (!raw) throw Error(binary ? "not a readable binary property list" : "not a readable XML property list");
    Node root(raw);
    auto value = fromNode(root.get(), 0, !replaced.empty());
    if (!value) throw Error("holds nothing but a value the file form cannot hold");
    return std::move(*value);
}

std::size_t xmlTextBytes(const PlistValue& value) {
    auto escaped = [](std::string_view text) {
        std::size_t size = text.size();
        for (const char c : text) {
            if (c == '&') size += 4;
            else if (c == '<' || c == '>') size += 3;
        }
        return size;
    };
    std::size_t bytes = 0;
    std::vector<const PlistValue*> pending{&value};
    while (!pending.empty()) {
        const PlistValue* next = pending.back();
        pending.pop_back();
        if (const auto* text = next->getIf<std::string>()) {
            bytes += escaped(*text);
        } else if (const auto* data = next->getIf<PlistData>()) {
            bytes += (data->size() + 2) / 3 * 4;
        } else if (const auto* array = next->getIf<PlistArray>()) {
            for (const PlistValue& element : *array) pending.push_back(&element);
        } else if (const auto* dictionary = next->getIf<PlistDictionary>()) {
            for (const auto& [key, element] : *dictionary) {
                bytes += escaped(key);
                pending.push_back(&element);
            }
        }
    }
    return bytes;
}

std::size_t countValues(const PlistValue& value) {
    // Iterative: a value may nest as deep as the reader allows.
    std::size_t count = 0;
    std::vector<const PlistValue*> pending{&value};
    while (!pending.empty()) {
        const PlistValue* next = pending.back();
        pending.pop_back();
        ++count;
        if (const auto* array = next->getIf<PlistArray>()) {
            for (const PlistValue& element : *array) pending.push_back(&element);
        } else if (const auto* dictionary = next->getIf<PlistDictionary>()) {
            count += dictionary->size();
            for (const auto& [key, element] : *dictionary) pending.push_back(&element);
        } else if (next->type() == PlistValue::Type::uid) {
            count += 2;
        }
    }
    return count;
}

std::string toXml(const PlistValue& value) {
    Node root = toNode(value, 0);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) throw Error("the property list could not be written");
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

}  // namespace zel::propertyList
