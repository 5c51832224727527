#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"
#include "RemoteControl/RemoteCommand.h"

namespace zel {

// How the control records are read from and written to JSON. The records
// themselves (RemoteControl/ControlValues.h and the headers beside it) know
// nothing of it, so that only the files that code read the JSON library.
// Every record type R specialises JsonCoding<R> with
//     static R read(const Json&);        // throws json::Error
//     static Json write(const R&);       // throws json::Error for non-finite numbers
// and callers use fromJson<R>(value) and toJson(record). Reading is strict
// unless a record says otherwise: a missing required member or one of the
// wrong JSON type fails the whole record; members nobody knows are ignored.
template <class T>
struct JsonCoding;

template <class T>
T fromJson(const Json& value) {
    return JsonCoding<T>::read(value);
}

template <class T>
Json toJson(const T& value) {
    return JsonCoding<T>::write(value);
}

// A JSON string; a text naming no case becomes the `unknown` case where the
// enumeration has one and fails the read where it has none.
template <TextEnum E>
struct JsonCoding<E> {
    static E read(const Json& value) {
        const auto text = json::as<std::string>(value);
        if (auto known = fromRawValue<E>(text)) return *known;
        if (EnumTexts<E>::unknown) return *EnumTexts<E>::unknown;
        throw json::Error("\"" + text + "\" is not one of the known values");
    }
    static Json write(E value) { return std::string(rawValue(value)); }
};

// Scalars go through the foundation's strict readers: integers never come
// from fractions or other types, and non-finite numbers are never written.
template <class T>
requires std::same_as<T, bool> || std::same_as<T, int64_t> || std::same_as<T, uint64_t> || std::same_as<T, std::string>
struct JsonCoding<T> {
    static T read(const Json& value) { return json::as<T>(value); }
    static Json write(const T& value) { return Json(value); }
};

template <>
struct JsonCoding<double> {
    static double read(const Json& value) { return json::as<double>(value); }
    static Json write(double value) { return json::number(value); }
};

template <>
struct JsonCoding<Uuid> {
    static Uuid read(const Json& value) { return json::as<Uuid>(value); }
    static Json write(const Uuid& value) { return json::uuid(value); }
};

template <class T>
struct JsonCoding<std::vector<T>> {
    static std::vector<T> read(const Json& value) {
        if (!value.is_array()) throw json::Error(std::string("expected an array, found ") + value.type_name());
        std::vector<T> out;
        out.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            try {
                out.push_back(fromJson<T>(value[i]));
            } catch (const json::Error& e) {
                throw json::Error("[" + std::to_string(i) + "]: " + e.what());
            }
        }
        return out;
    }
    static Json write(const std::vector<T>& values) {
        Json out = Json::array();
        for (const auto& v : values) out.push_back(toJson(v));
        return out;
    }
};

template <class T>
struct JsonCoding<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Json& value) {
        if (!value.is_object()) throw json::Error(std::string("expected an object, found ") + value.type_name());
        std::map<std::string, T> out;
        for (const auto& [key, element] : value.items()) {
            try {
                out.insert_or_assign(key, fromJson<T>(element));
            } catch (const json::Error& e) {
                throw json::Error("\"" + key + "\": " + e.what());
            }
        }
        return out;
    }
    static Json write(const std::map<std::string, T>& values) {
        Json out = Json::object();
        for (const auto& [key, v] : values) json::appendNew(out, key, toJson(v));
        return out;
    }
};

// Maps keyed by an identifier (the command journal, the acknowledgement
// journal): written as an object whose member names are the upper-case
// identifiers. Reading also takes the array form that alternates identifier
// text and value, which older files hold; member names are read in any case.
template <class T>
struct JsonCoding<std::map<Uuid, T>> {
    static std::map<Uuid, T> read(const Json& value) {
        std::map<Uuid, T> out;
        auto put = [&out](const Json& key, const Json& element) {
            const auto id = fromJson<Uuid>(key);
            try {
                out.insert_or_assign(id, fromJson<T>(element));
            } catch (const json::Error& e) {
                throw json::Error("\"" + id.upper() + "\": " + e.what());
            }
        };
        if (value.is_object()) {
            for (const auto& [key, element] : value.items()) put(Json(key), element);
        } else if (value.is_array()) {
            if (value.size() % 2 != 0) throw json::Error("an identifier without a value");
            for (size_t i = 0; i < value.size(); i += 2) put(value[i], value[i + 1]);
        } else {
            throw json::Error(std::string("expected an object, found ") + value.type_name());
        }
        return out;
    }
    static Json write(const std::map<Uuid, T>& values) {
        Json out = Json::object();
        for (const auto& [id, v] : values) json::appendNew(out, id.upper(), toJson(v));
        return out;
    }
};

// A value read where a failure must not fail the enclosing record: `value`
// is absent when reading a T from that place failed for any reason.
template <class T>
struct LenientValue {
    std::optional<T> value;
};

template <class T>
struct JsonCoding<LenientValue<T>> {
    static LenientValue<T> read(const Json& value) {
        try {
            return {fromJson<T>(value)};
        } catch (const json::Error&) {
            return {};
        }
    }
};

namespace jsonMember {

// The member under `key`; missing fails. Errors name the key.
template <class T>
T required(const Json& object, std::string_view key) {
    if (!object.is_object()) throw json::Error("expected an object holding \"" + std::string(key) + "\"");
    const auto it = object.find(std::string(key));
    if (it == object.end()) throw json::Error("missing key \"" + std::string(key) + "\"");
    try {
        return fromJson<T>(*it);
    } catch (const json::Error& e) {
        throw json::Error("\"" + std::string(key) + "\": " + e.what());
    }
}

// A missing member and null both read as absent.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    if (!object.is_object()) throw json::Error("expected an object holding \"" + std::string(key) + "\"");
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return fromJson<T>(*it);
    } catch (const json::Error& e) {
        throw json::Error("\"" + std::string(key) + "\": " + e.what());
    }
}

template <class T>
void put(Json& object, std::string_view key, const T& value) {
    object[std::string(key)] = toJson(value);
}

// Absent values are left out, never written as null.
template <class T>
void put(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = toJson(*value);
}

}  // namespace jsonMember

// A record's JSON form as one list of members, each naming its key and the
// field it fills; reading and writing both follow the list. A field of an
// optional type is optional: left out when absent, and absent when missing
// or null on reading. Every other field is required.
template <class R, class M>
struct Field {
    std::string_view key;
    M R::*pointer;
};

// A list that may be missing or null on reading (read as empty) and is
// always written.
template <class R, class M>
struct FieldOrEmpty {
    std::string_view key;
    M R::*pointer;
};

// A required map whose entries that cannot be read are dropped with their
// keys instead of failing the record.
template <class R, class M>
struct LenientEntries {
    std::string_view key;
    M R::*pointer;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*pointer) {
    return {key, pointer};
}
template <class R, class M>
constexpr FieldOrEmpty<R, M> fieldOrEmpty(std::string_view key, M R::*pointer) {
    return {key, pointer};
}
template <class R, class M>
constexpr LenientEntries<R, M> lenientEntries(std::string_view key, M R::*pointer) {
    return {key, pointer};
}

// Specialise with `static constexpr auto fields = std::tuple{field(...), ...};`.
template <class R>
struct JsonFields;

template <class R>
concept FieldRecord = requires {
    JsonFields<R>::fields;
};

namespace jsonFields {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class M>
void read(const Json& object, R& record, const Field<R, M>& f) {
    if constexpr (IsOptional<M>::value) {
        record.*f.pointer = jsonMember::optional<typename M::value_type>(object, f.key);
    } else {
        record.*f.pointer = jsonMember::required<M>(object, f.key);
    }
}

template <class R, class M>
void read(const Json& object, R& record, const FieldOrEmpty<R, M>& f) {
    record.*f.pointer = jsonMember::optional<M>(object, f.key).value_or(M{});
}

template <class R, class M>
void read(const Json& object, R& record, const LenientEntries<R, M>& f) {
    using Value = typename M::mapped_type;
    M kept;
    for (auto& [key, entry] : jsonMember::required<std::map<std::string, LenientValue<Value>>>(object, f.key))
        if (entry.value) kept.insert_or_assign(key, std::move(*entry.value));
    record.*f.pointer = std::move(kept);
}

template <class R, class F>
void write(Json& object, const R& record, const F& f) {
    jsonMember::put(object, f.key, record.*f.pointer);
}

}  // namespace jsonFields

template <FieldRecord R>
struct JsonCoding<R> {
    static R read(const Json& value) {
        R record{};
        std::apply([&](const auto&... f) { (jsonFields::read(value, record, f), ...); }, JsonFields<R>::fields);
        return record;
    }
    static Json write(const R& record) {
        Json out = Json::object();
        std::apply([&](const auto&... f) { (jsonFields::write(out, record, f), ...); }, JsonFields<R>::fields);
        return out;
    }
};

// The known values of an enumeration from an array under `key`: elements
// that are not strings, texts that name no case and the stand-in for unknown
// values are dropped; order and repeats are kept. A missing member or one
// that is not an array fails.
template <TextEnum E>
std::vector<E> decodeKnownValues(const Json& object, std::string_view key) {
    const auto elements = jsonMember::required<std::vector<LenientValue<std::string>>>(object, key);
    std::vector<E> out;
    for (const auto& element : elements) {
        if (!element.value) continue;
        const auto known = fromRawValue<E>(*element.value);
        if (!known || rawValue(*known) == "unsupported") continue;
        out.push_back(*known);
    }
    return out;
}

// --- The control records ---

template <>
struct JsonCoding<SettingValue> {
    // Boolean, then an integer (written without fraction or exponent, within
    // the signed 64-bit range), then any other finite number, then a string;
    // null, arrays and objects fail.
    static SettingValue read(const Json& value);
    // Fails for a non-finite number.
    static Json write(const SettingValue& value);
};

template <>
struct JsonFields<ControlRule> {
    static constexpr auto fields = std::tuple{
        field("sensor", &ControlRule::sensor),
        field("fanID", &ControlRule::fanID),
        field("thresholdCelsius", &ControlRule::thresholdCelsius),
        field("percent", &ControlRule::percent),
        field("enabled", &ControlRule::enabled),
    };
};

template <>
struct JsonFields<FanCapability> {
    static constexpr auto fields = std::tuple{
        field("id", &FanCapability::id),
        field("name", &FanCapability::name),
        field("minimumRPM", &FanCapability::minimumRPM),
        field("maximumRPM", &FanCapability::maximumRPM),
    };
};

template <>
struct JsonFields<FanCurvePoint> {
    static constexpr auto fields = std::tuple{
        field("temperatureCelsius", &FanCurvePoint::temperatureCelsius),
        field("percent", &FanCurvePoint::percent),
    };
};

template <>
struct JsonFields<FanCurve> {
    static constexpr auto fields = std::tuple{
        field("id", &FanCurve::id),           field("name", &FanCurve::name),
        field("sensor", &FanCurve::sensor),   field("fanID", &FanCurve::fanID),
        field("enabled", &FanCurve::enabled), field("powerSource", &FanCurve::powerSource),
        field("points", &FanCurve::points),
    };
};

template <>
struct JsonFields<FanProfile> {
    static constexpr auto fields = std::tuple{
        field("id", &FanProfile::id),
        field("name", &FanProfile::name),
        field("mode", &FanProfile::mode),
        field("manualRPMs", &FanProfile::manualRPMs),
        field("linkFanSpeeds", &FanProfile::linkFanSpeeds),
        field("batteryRules", &FanProfile::batteryRules),
        field("powerRules", &FanProfile::powerRules),
        field("curves", &FanProfile::curves),
        field("rampTime", &FanProfile::rampTime),
        field("customRuleSpeeds", &FanProfile::customRuleSpeeds),
    };
};

// Reading is lenient about preference values only: one that is not a valid
// value is dropped with its key. Missing "profiles" and "fanCurves" read as
// empty lists; both are always written.
template <>
struct JsonFields<ControlSettings> {
    static constexpr auto fields = std::tuple{
        field("mode", &ControlSettings::mode),
        field("manualRPMs", &ControlSettings::manualRPMs),
        lenientEntries("preferences", &ControlSettings::preferences),
        field("batteryRules", &ControlSettings::batteryRules),
        field("powerRules", &ControlSettings::powerRules),
        fieldOrEmpty("profiles", &ControlSettings::profiles),
        fieldOrEmpty("fanCurves", &ControlSettings::fanCurves),
        field("activeProfileID", &ControlSettings::activeProfileID),
        field("selectedProfileID", &ControlSettings::selectedProfileID),
    };
};

// "kind" must name one of the kinds; preference values are read strictly, so
// one invalid value fails the whole mutation.
template <>
struct JsonFields<ControlMutation> {
    static constexpr auto fields = std::tuple{
        field("kind", &ControlMutation::kind),
        field("mode", &ControlMutation::mode),
        field("fanID", &ControlMutation::fanID),
        field("rpm", &ControlMutation::rpm),
        field("manualRPMs", &ControlMutation::manualRPMs),
        field("linkFanSpeeds", &ControlMutation::linkFanSpeeds),
        field("preferences", &ControlMutation::preferences),
        field("battery", &ControlMutation::battery),
        field("rules", &ControlMutation::rules),
        field("profile", &ControlMutation::profile),
        field("profileID", &ControlMutation::profileID),
        field("curve", &ControlMutation::curve),
        field("curveID", &ControlMutation::curveID),
    };
};

template <>
struct JsonFields<RemoteCommand> {
    static constexpr auto fields = std::tuple{
        field("version", &RemoteCommand::version),     field("id", &RemoteCommand::id),
        field("userID", &RemoteCommand::userID),       field("deviceID", &RemoteCommand::deviceID),
        field("origin", &RemoteCommand::origin),       field("createdAt", &RemoteCommand::createdAt),
        field("expiresAt", &RemoteCommand::expiresAt), field("expectedRevision", &RemoteCommand::expectedRevision),
        field("mutation", &RemoteCommand::mutation),
    };
};

template <>
struct JsonFields<ControlSnapshot> {
    static constexpr auto fields = std::tuple{
        field("revision", &ControlSnapshot::revision),
        field("settings", &ControlSnapshot::settings),
    };
};

template <>
struct JsonFields<CommandResult> {
    static constexpr auto fields = std::tuple{
        field("commandID", &CommandResult::commandID),
        field("state", &CommandResult::state),
        field("code", &CommandResult::code),
        field("snapshot", &CommandResult::snapshot),
        field("completedAt", &CommandResult::completedAt),
        field("executedAt", &CommandResult::executedAt),
    };
};

}  // namespace zel
