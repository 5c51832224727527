#include "ZelCore/Rules/AutoBoostArchive.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "Platform/Defaults/PropertyList.h"

namespace zel::AutoBoostArchive {

namespace {

// A borrowed value inside a parsed archive; null stands for "absent".
class Node {
public:
    explicit Node(const PlistValue* value = nullptr) : value_(value) {}

    explicit operator bool() const { return value_ != nullptr; }
    template <class T>
    const T* as() const {
        return value_ ? value_->getIf<T>() : nullptr;
    }

    Node member(std::string_view key) const {
        const auto* dictionary = as<PlistDictionary>();
        if (!dictionary) return Node();
        const auto entry = dictionary->find(key);
        return entry == dictionary->end() ? Node() : Node(&entry->second);
    }
    size_t count() const {
        if (const auto* array = as<PlistArray>()) return array->size();
        if (const auto* dictionary = as<PlistDictionary>()) return dictionary->size();
        return 0;
    }
    Node element(size_t index) const {
        const auto* array = as<PlistArray>();
        return array && index < array->size() ? Node(&(*array)[index]) : Node();
    }

private:
    const PlistValue* value_;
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
    if (const auto* integer = n.as<int64_t>()) return double(*integer);
    if (const auto* real = n.as<double>()) {
        if (std::isfinite(*real)) return *real;
        return std::nullopt;
    }
    if (const auto* boolean = n.as<bool>()) return *boolean ? 1.0 : 0.0;
    return std::nullopt;
}

int64_t integerField(Node rule, const char* name, int64_t fallback) {
    const Node n = rule.member(name);
    if (const auto* integer = n.as<int64_t>()) return *integer;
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
    if (const auto* reference = n.as<PlistUid>()) {
        if (reference->value > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(reference->value);
    }
    if (const auto* integer = n.as<int64_t>()) return *integer;
    if (const auto* real = n.as<double>()) return wholeReal(*real);
    if (const auto* boolean = n.as<bool>()) return *boolean ? 1 : 0;
    if (n.as<PlistDictionary>()) {
        // The XML form writes a reference as a dictionary of one "CF$UID" integer.
        if (const auto* index = n.member("CF$UID").as<int64_t>(); index && n.count() == 1) return *index;
        return std::nullopt;
    }
    if (const auto* text = n.as<std::string>()) return uidFromDescription(*text);
    return std::nullopt;
}

// The archived object a reference names, when it is a dictionary.
Node dictionaryAt(Node objects, Node reference) {
    const auto index = uid(reference);
    if (!index || *index < 0 || *index >= int64_t(objects.count())) return Node();
    const Node object = objects.element(size_t(*index));
    return object.as<PlistDictionary>() ? object : Node();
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
    // Held inside another property list, and just as untrusted: the same
    // guarded reader as every other one.
    std::optional<PlistValue> parsed;
    try {
        parsed = propertyList::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     maximumExpandedSize);
    } catch (const std::exception&) {
        // Refused, or memory ran out: no rule list either way.
        return std::nullopt;
    }
    const Node archive(&*parsed);
    if (!archive.as<PlistDictionary>()) return std::nullopt;

    const Node objects = archive.member("$objects");
    const Node top = archive.member("$top");
    if (!objects.as<PlistArray>() || !top.as<PlistDictionary>()) return std::nullopt;
    const Node list = dictionaryAt(objects, top.member("root"));
    const Node references = list.member("NS.objects");
    if (!references.as<PlistArray>()) return std::nullopt;

    AutoBoostRuleList rules;
    for (size_t i = 0; i < references.count(); ++i) {
        if (const Node fields = dictionaryAt(objects, references.element(i))) rules.push_back(ruleFrom(fields, battery));
    }
    return rules;
}

}  // namespace zel::AutoBoostArchive
