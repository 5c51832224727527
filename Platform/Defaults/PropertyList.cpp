#include "Platform/Defaults/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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
// "<array/>" form.
void checkXmlShape(std::string_view text) {
    std::size_t depth = 0;
    std::size_t values = 0;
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

// The binary form refers to objects by index, so one object can be shared by
// many containers or even contain itself. Walks the reference graph without
// recursion and refuses what would nest too deep, or expand to too many
// elements or too many bytes once the parser copies every shared object: a
// small file can point thousands of references at one large text.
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
        count_ = count;

        // For each finished object the containers nested in it (itself
        // included), the number of elements and the bytes it expands to.
        enum class State : std::uint8_t { unseen, onPath, finished };
        struct Info {
            State state = State::unseen;
            std::uint32_t height = 0;
            std::uint64_t elements = 0;
            std::uint64_t bytes = 0;
        };
        std::vector<Info> info(count_);
        // The containers from the top down to the one being walked.
        struct Frame {
            std::uint64_t object;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
            std::uint32_t height = 1;
            std::uint64_t elements = 1;
            std::uint64_t bytes = 0;
        };
        std::vector<Frame> path;
        // A leaf is finished at once; a container not seen before joins the path.
        auto visit = [&](std::uint64_t object) {
            Info& seen = info[object];
            if (seen.state == State::onPath) fail("an object contains itself");
            if (seen.state == State::unseen) {
                if (auto refs = children(object)) {
                    if (path.size() + 1 > maxDepth) tooDeep();
                    seen.state = State::onPath;
                    path.push_back(Frame{object, std::move(*refs)});
                    return;
                }
                seen = Info{State::finished, 0, 1, leafBytes(object)};
            }
            if (!path.empty()) absorb(path.back(), seen, path.size());
        };
        visit(top);
        if (path.empty() && info[top].bytes > maxExpandedBytes_) tooLarge(maxExpandedBytes_);
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next < frame.children.size()) {
                visit(frame.children[frame.next++]);
                continue;
            }
            Info& finished = info[frame.object];
            finished = Info{State::finished, frame.height, frame.elements, frame.bytes};
            path.pop_back();
            if (!path.empty()) absorb(path.back(), finished, path.size());
        }
    }

    // Where the texts holding a NUL character keep theirs.
    const std::vector<std::uint64_t>& nulsInTexts() const { return nulsInTexts_; }

private:
    template <class F, class I>
    void absorb(F& parent, const I& child, std::size_t parentDepth) {
        if (parentDepth + child.height > maxDepth) tooDeep();
        parent.height = std::max(parent.height, child.height + 1);
        parent.elements += child.elements;
        if (parent.elements > maxElements) tooMany();
        // Neither side is more than the limit or the file's size: the sum
        // cannot overflow.
        parent.bytes += child.bytes;
        if (parent.bytes > maxExpandedBytes_) tooLarge(maxExpandedBytes_);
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
    std::uint64_t leafBytes(std::uint64_t object) {
        const Marked m = marked(object);
        switch (m.kind) {
            case 0x4:
                return contentBytes(m, 1);
            case 0x5: {
                const std::uint64_t size = contentBytes(m, 1);
                for (std::uint64_t i = 0; i < size; ++i)
                    if (bytes_[m.at + i] == '\0') nulsInTexts_.push_back(m.at + i);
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

    // The references a container holds; none for any other object.
    std::optional<std::vector<std::uint64_t>> children(std::uint64_t object) const {
        const Marked m = marked(object);
        // Arrays, sets and dictionaries are the only objects holding references.
        if (m.kind != 0xA && m.kind != 0xC && m.kind != 0xD) return std::nullopt;
        std::uint64_t entries = m.count;
        if (m.kind == 0xD) {
            if (entries > tableOffset_) fail("container out of bounds");
            entries *= 2;
        }
        if (entries > (tableOffset_ - std::min(m.at, tableOffset_)) / refSize_) fail("container out of bounds");
        std::vector<std::uint64_t> refs;
        refs.reserve(entries);
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::uint64_t ref = readUnsigned(m.at + e * refSize_, refSize_);
            if (ref >= count_) fail("reference out of bounds");
            // A dictionary's keys come first.
            if (m.kind == 0xD && e < m.count) checkKey(ref);
            refs.push_back(ref);
        }
        return refs;
    }

    // The parser underneath aborts the process on a dictionary key holding
    // a NUL character, so each key must be text (ASCII or UTF-16) without one.
    void checkKey(std::uint64_t object) const {
        const Marked m = marked(object);
        if (m.kind != 0x5 && m.kind != 0x6) fail("a dictionary key that is not text");
        const std::uint64_t unit = m.kind == 0x6 ? 2 : 1;
        if (m.count > (tableOffset_ - std::min(m.at, tableOffset_)) / unit) fail("key out of bounds");
        for (std::uint64_t i = 0; i < m.count; ++i) {
            if (readUnsigned(m.at + i * unit, unit) == 0) fail("a dictionary key holding a NUL character");
        }
    }

    std::string_view bytes_;
    std::size_t maxExpandedBytes_;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<std::uint64_t> nulsInTexts_;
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
            return std::string(text ? text : "");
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
            PlistArray array;
            const std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                plist_t item = plist_array_get_item(node, i);
                if (!item) throw Error("array element missing");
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
    if (binary) {
        BinaryShape shape(bytes, maxExpandedBytes);
        shape.check();
        if (!shape.nulsInTexts().empty()) {
            replaced.assign(bytes);
            for (const std::uint64_t at : shape.nulsInTexts()) replaced[at] = replacedNul;
            bytes = replaced;
            // Objects may overlap: what the parser reads is the copy, so the
            // copy is what must keep to the limits.
            BinaryShape again(bytes, maxExpandedBytes);
            again.check();
            if (!again.nulsInTexts().empty()) throw Error("binary property list: overlapping texts");
        }
    } else {
        // The XML form shares nothing: it expands to no more than its size.
        if (bytes.size() > maxExpandedBytes) tooLarge(maxExpandedBytes);
        checkXmlShape(bytes);
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    if (!raw) throw Error(binary ? "not a readable binary property list" : "not a readable XML property list");
    Node root(raw);
    auto value = fromNode(root.get(), 0, !replaced.empty());
    if (!value) throw Error("holds nothing but a value the file form cannot hold");
    return std::move(*value);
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
