#include "RemoteControl/ControlJson.h"

#include <cmath>
#include <limits>

namespace zel {

SettingValue JsonCoding<SettingValue>::read(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return SettingValue::boolean(value.get<bool>());
        case Json::value_t::number_integer:
            return SettingValue::integer(value.get<int64_t>());
        case Json::value_t::number_unsigned: {
            const uint64_t u = value.get<uint64_t>();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return SettingValue::integer(static_cast<int64_t>(u));
            return SettingValue::number(static_cast<double>(u));
        }
        case Json::value_t::number_float: {
            // A whole number written as 2.0 stays a number: that is how a
            // number is written, and turning it into an integer would make
            // the record differ from the one that was stored.
            const double d = value.get<double>();
            if (!std::isfinite(d)) break;
            return SettingValue::number(d);
        }
        case Json::value_t::string:
            return SettingValue::string(value.get<std::string>());
        default:
            break;
    }
    throw json::Error(std::string("expected a preference value, found ") + value.type_name());
}

Json JsonCoding<SettingValue>::write(const SettingValue& value) {
    switch (value.kind()) {
        case SettingValue::Kind::boolean:
            return *value.boolValue();
        case SettingValue::Kind::integer:
            return *value.integerValue();
        case SettingValue::Kind::number:
            return json::number(*value.numberValue());
        case SettingValue::Kind::string:
            return *value.stringValue();
    }
    throw json::Error("unknown preference value");
}

}  // namespace zel
