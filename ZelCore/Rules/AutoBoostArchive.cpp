#include "ZelCore/Rules/AutoBoostArchive.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <plist/plist.h>

namespace zel::AutoBoostArchive {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistRoot = std::unique_ptr<void, PlistFree>;

// A borrowed node inside a parsed document; null stands for "absent".
class Node {
public:
    explicit Node(plist_t node = nullptr) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    plist_type type() const { return node_ ? plist_get_node_type(node_) : PLIST_NONE; }

    Node member(const char* key) const {
        return type() == PLIST_DICT ? Node(plist_dict_get_item(node_, key)) : Node();
    }
    uint32_t count() const {
        if (type() == PLIST_ARRAY) return plist_array_get_size(node_);
        if (type() == PLIST_DICT) return plist_dict_get_size(node_);
        return 0;
    }
    Node element(uint32_t index) const {
        return type() == PLIST_ARRAY && index < count() ? Node(plist_array_get_item(node_, index)) : Node();
    }

    // Integers are kept as 64 unsigned bits; the archiver writes signed ones,
    // so the bits are read back as such.
    int64_t integer() const {
        uint64_t value = 0;
        plist_get_uint_val(node_, &value);
        return static_cast<int64_t>(value);
    }
    double real() const {
        double value = 0;
        plist_get_real_val(node_, &value);
        return value;
    }
    bool boolean() const {
        uint8_t value = 0;
        plist_get_bool_val(node_, &value);
        return value != 0;
    }
    uint64_t uid() const {
        uint64_t value = 0;
        plist_get_uid_val(node_, &value);
        return value;
    }
    std::string string() const {
        char* text = nullptr;
        plist_get_string_val(node_, &text);
        std::string out = text ? text : "";
        std::free(text);
        return out;
    }

private:
    plist_t node_;
};

// A whole number held by a real, within the signed 64-bit range.
std::optional<int64_t> wholeReal(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

// What a field holds when it holds a number; booleans count as 0 and 1, as
// they do in the platform's number objects. Non-finite reals hold no usable number.
std::optional<double> numberOf(Node n) {
    switch (n.type()) {
        case PLIST_UINT:
            return double(n.integer());
        case PLIST_REAL:
            if (std::isfinite(n.real())) return n.real();
            return std::nullopt;
        case PLIST_BOOLEAN:
            return n.boolean() ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

int64_t integerField(Node rule, const char* name, int64_t fallback) {
    const Node n = rule.member(name);
    if (n.type() == PLIST_UINT) return n.integer();
    const auto number = numberOf(n);
    if (!number || *number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return fallback;
    return static_cast<int64_t>(*number);  // toward zero, as the number objects do
}

double realField(Node rule, const char* name, double fallback) { return numberOf(rule.member(name)).value_or(fallback); }

bool booleanField(Node rule, const char* name, bool fallback) {
    const auto number = numberOf(rule.member(name));
    return number ? *number != 0 : fallback;
}

// The index of the archived object a reference names.
std::optional<int64_t> uid(Node n) {
    switch (n.type()) {
        case PLIST_NONE:
            return std::nullopt;
        case PLIST_UID:
            if (n.uid() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
            return static_cast<int64_t>(n.uid());
        case PLIST_UINT:
            return n.integer();
        case PLIST_REAL:
            return wholeReal(n.real());
        case PLIST_BOOLEAN:
            return n.boolean() ? 1 : 0;
        case PLIST_DICT:
            // The XML form writes a reference as a dictionary of one "CF$UID" integer.
            if (n.count() == 1 && n.member("CF$UID").type() == PLIST_UINT) return n.member("CF$UID").integer();
            return std::nullopt;
        case PLIST_STRING:
            return uidFromDescription(n.string());
        default:
            return std::nullopt;
    }
}

// The archived object a reference names, when it is a dictionary.
Node dictionaryAt(Node objects, Node reference) {
    const auto index = uid(reference);
    if (!index || *index < 0 || *index >= int64_t(objects.count())) return Node();
    const Node object = objects.element(uint32_t(*index));
    return object.type() == PLIST_DICT ? object : Node();
}

std::shared_ptr<AutoBoostRule> ruleFrom(Node fields, bool battery) {
    return std::make_shared<AutoBoostRule>(
        integerField(fields, "percent", 100), realField(fields, "temperatureLimit", 70.0),
        integerField(fields, "configSensor", 4), integerField(fields, "configFan", 0), std::nullopt,
        booleanField(fields, "isForBatteryPower", battery), booleanField(fields, "isEnabled", true));
}

}  // namespace

std::optional<int64_t> uidFromDescription(std::string_view description) {
    constexpr std::string_view marker = "value = ";
    const auto at = description.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = description.substr(at + marker.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits == rest.size()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (error != std::errc() || end != rest.data() + digits) return std::nullopt;
    return value;
}

std::optional<AutoBoostRuleList> decode(std::span<const uint8_t> bytes, bool battery) {
    if (bytes.empty() || bytes.size() > maximumSize) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &parsed);
    const PlistRoot root(parsed);
    const Node archive(parsed);
    if (archive.type() != PLIST_DICT) return std::nullopt;

    const Node objects = archive.member("$objects");
    const Node top = archive.member("$top");
    if (objects.type() != PLIST_ARRAY || top.type() != PLIST_DICT) return std::nullopt;
    const Node list = dictionaryAt(objects, top.member("root"));
    const Node references = list.member("NS.objects");
    if (references.type() != PLIST_ARRAY) return std::nullopt;

    AutoBoostRuleList rules;
    for (uint32_t i = 0; i < references.count(); ++i) {
        if (const Node fields = dictionaryAt(objects, references.element(i))) rules.push_back(ruleFrom(fields, battery));
    }
    return rules;
}

}  // namespace zel::AutoBoostArchive
