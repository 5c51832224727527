#pragma once

#include "Platform/Foundation/Json.h"
#include "ZelCore/Sensors/SensorCategory.h"

namespace zel {

// A category is written as its raw name; an unknown name fails to read.
Json toJson(SensorCategory category);
SensorCategory sensorCategoryFromJson(const Json& j);

}  // namespace zel

// A category has no default value, so JSON builds it from the text.
template <>
struct nlohmann::adl_serializer<zel::SensorCategory> {
    template <class J>
    static void to_json(J& j, zel::SensorCategory category) {
        j = zel::toJson(category);
    }
    static zel::SensorCategory from_json(const zel::Json& j) { return zel::sensorCategoryFromJson(j); }
};
