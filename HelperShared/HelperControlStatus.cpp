#include "HelperShared/HelperControlStatus.h"

namespace zel {

namespace {

void putOptional(Json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = json::number(*value);
}

HelperControlStatus::Fan fanFromJson(const Json& value) {
    if (!value.is_object()) throw json::Error("\"fans\": expected fan objects");
    HelperControlStatus::Fan fan;
    fan.id = json::get<int64_t>(value, "id");
    fan.mode = json::optional<double>(value, "mode");
    fan.targetRPM = json::optional<double>(value, "targetRPM");
    fan.actualRPM = json::optional<double>(value, "actualRPM");
    return fan;
}

}  // namespace

Json HelperControlStatus::toJson() const {
    Json fanArray = Json::array();
    for (const Fan& fan : fans) {
        Json f = Json::object();
        f["id"] = fan.id;
        putOptional(f, "mode", fan.mode);
        putOptional(f, "targetRPM", fan.targetRPM);
        putOptional(f, "actualRPM", fan.actualRPM);
        fanArray.push_back(std::move(f));
    }
    Json out = Json::object();
    out["version"] = version;
    out["fans"] = std::move(fanArray);
    out["leaseActive"] = leaseActive;
    if (recoveryVerified) out["recoveryVerified"] = *recoveryVerified;
    return out;
}

HelperControlStatus HelperControlStatus::fromJson(const Json& value) {
    HelperControlStatus status;
    status.version = json::get<uint64_t>(value, "version");
    const auto fanArray = value.find("fans");
    if (fanArray == value.end()) throw json::Error("missing key \"fans\"");
    if (!fanArray->is_array()) throw json::Error("\"fans\": expected an array");
    for (const Json& f : *fanArray) status.fans.push_back(fanFromJson(f));
    status.leaseActive = json::get<bool>(value, "leaseActive");
    status.recoveryVerified = json::optional<bool>(value, "recoveryVerified");
    return status;
}

std::optional<std::string> HelperControlStatus::encode() const {
    try {
        return json::dump(toJson());
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

std::optional<HelperControlStatus> HelperControlStatus::decode(std::string_view text) {
    try {
        return fromJson(json::parse(text));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

}  // namespace zel
