#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

// The plain records of the cooling setup and of remote commands, and the
// texts their enumerations are stored as. Their JSON coding is
// RemoteControl/ControlJson.h, read only by the files that code.
namespace zel {

// Enumerations stored as their raw text. A specialisation lists the texts in
// case order (the cases are numbered from 0 in that order) and may name the
// case that stands for any text this system does not know.
template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
    { EnumTexts<E>::texts[0] } -> std::convertible_to<std::string_view>;
    { EnumTexts<E>::unknown } -> std::convertible_to<std::optional<E>>;
};

template <TextEnum E>
std::string_view rawValue(E value) {
    return EnumTexts<E>::texts[static_cast<size_t>(value)];
}

// The case whose raw text is exactly `text` (case-sensitive), else absent.
template <TextEnum E>
std::optional<E> fromRawValue(std::string_view text) {
    const auto& texts = EnumTexts<E>::texts;
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// How the fans are driven. `unsupported` stands for any mode text this
// version does not know: such a record stays readable and storable but
// cannot be applied or edited.
enum class ControlMode { automatic, maximum, manual, rules, unsupported };

template <>
struct EnumTexts<ControlMode> {
    static constexpr std::array<std::string_view, 5> texts{"automatic", "maximum", "manual", "rules", "unsupported"};
    static constexpr std::optional<ControlMode> unknown = ControlMode::unsupported;
};

inline bool isSupported(ControlMode mode) { return mode != ControlMode::unsupported; }

// The outcome class of a remote command's result.
enum class CommandState { pending, delivered, applied, rejected, expired, failed, unsupported };

template <>
struct EnumTexts<CommandState> {
    static constexpr std::array<std::string_view, 7> texts{"pending", "delivered", "applied",    "rejected",
                                                           "expired", "failed",    "unsupported"};
    static constexpr std::optional<CommandState> unknown = CommandState::unsupported;
};

// Where a remote command was issued. No stand-in case: an unknown origin
// makes the command unreadable.
enum class CommandOrigin { iphone, web };

template <>
struct EnumTexts<CommandOrigin> {
    static constexpr std::array<std::string_view, 2> texts{"iphone", "web"};
    static constexpr std::optional<CommandOrigin> unknown = std::nullopt;
};

// The value of one preference. Its JSON form is the bare value. Integers and
// floating-point numbers are told apart by how the number is written: a
// number written with a fraction or an exponent (2.0, 1e3) is a `number`,
// one without is an `integer`. Numbers are always written with a fraction or
// an exponent, so every value reads back as the case it was written from and
// a record read back compares equal to the one written.
class SettingValue {
public:
    enum class Kind { boolean, integer, number, string };

    static SettingValue boolean(bool value) { return SettingValue(Storage(std::in_place_index<0>, value)); }
    static SettingValue integer(int64_t value) { return SettingValue(Storage(std::in_place_index<1>, value)); }
    static SettingValue number(double value) { return SettingValue(Storage(std::in_place_index<2>, value)); }
    static SettingValue string(std::string value) {
        return SettingValue(Storage(std::in_place_index<3>, std::move(value)));
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The payload when the value is of that case, else absent: no conversion
    // between cases ever happens.
    std::optional<bool> boolValue() const { return get<0>(); }
    std::optional<int64_t> integerValue() const { return get<1>(); }
    std::optional<double> numberValue() const { return get<2>(); }
    std::optional<std::string> stringValue() const { return get<3>(); }

    // Equal only within one case: integer 2 differs from number 2.0.
    bool operator==(const SettingValue&) const = default;

private:
    using Storage = std::variant<bool, int64_t, double, std::string>;
    explicit SettingValue(Storage value) : value_(std::move(value)) {}

    template <size_t I>
    std::optional<std::variant_alternative_t<I, Storage>> get() const {
        if (value_.index() != I) return std::nullopt;
        return std::get<I>(value_);
    }

    Storage value_;
};

// Preference key (a settings-store key) to its value.
using PreferenceMap = std::map<std::string, SettingValue>;

// One temperature rule of the configuration.
struct ControlRule {
    std::string sensor{};
    std::optional<int64_t> fanID{};  // absent: every fan
    double thresholdCelsius = 0;
    int64_t percent = 0;
    bool enabled = false;

    bool operator==(const ControlRule&) const = default;
};

// One fan as offered for configuration.
struct FanCapability {
    int64_t id = 0;
    std::string name{};
    int64_t minimumRPM = 0;
    int64_t maximumRPM = 0;

    bool operator==(const FanCapability&) const = default;
};

}  // namespace zel
