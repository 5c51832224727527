/*
 * Maps HelperControlStatus to and from JSON. statusToJson and statusFromJson do the mapping and
 * may throw json::Error. encode and decode catch that error and report failure as an empty
 * optional instead. Absent optional values are left out when writing and read back as absent.
 */
#include "HelperShared/HelperControlStatus.h"

#include "Platform/Foundation/Json.h"

namespace zel {

namespace {

void putOptional(Json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = json::number(*value);
}

HelperControlStatus::Fan fanFromJson(const Json& value) {
    // A fan entry that is not an object, such as a bare number, fails the whole decode.
    if (!value.is_object()) throw json::Error("\"fans\": expected fan objects");
    HelperControlStatus::Fan fan;
    // Per the tests, an integral number such as 1.0 is accepted as an id, while 0.5 or a quoted
    // "0" throws.
    fan.id = json::get<int64_t>(value, "id");
    fan.mode = json::optional<double>(value, "mode");
    fan.targetRPM = json::optional<double>(value, "targetRPM");
    fan.actualRPM = json::optional<double>(value, "actualRPM");
    return fan;
}

// Absent values leave their keys out. Throws json::Error for a non-finite number.
Json statusToJson(const HelperControlStatus& status) {
    Json fanArray = Json::array();
    for (const HelperControlStatus::Fan& fan : status.fans) {
        Json f = Json::object();
        f["id"] = fan.id;
        putOptional(f, "mode", fan.mode);
        putOptional(f, "targetRPM", fan.targetRPM);
        putOptional(f, "actualRPM", fan.actualRPM);
        fanArray.push_back(std::move(f));
    }
    Json out = Json::object();
    out["version"] = status.version;
    out["fans"] = std::move(fanArray);
    out["leaseActive"] = status.leaseActive;
    // Written only when known, so a stored false stays distinct from "not yet recovered".
    if (status.recoveryVerified) out["recoveryVerified"] = *status.recoveryVerified;
    return out;
}

// Unknown keys are ignored; a missing or mistyped "version", "fans",
// "leaseActive" or fan "id", or a mistyped optional value, throws json::Error.
HelperControlStatus statusFromJson(const Json& value) {
    HelperControlStatus status;
    status.version = json::get<uint64_t>(value, "version");
    // "fans" is looked up by hand because it must be an array; a missing key and an object each
    // throw with their own message.
    const auto fanArray = value.find("fans");
    if (fanArray == value.end()) throw json::Error("missing key \"fans\"");
    if (!fanArray->is_array()) throw json::Error("\"fans\": expected an array");
    for (const Json& f : *fanArray) status.fans.push_back(fanFromJson(f));
    status.leaseActive = json::get<bool>(value, "leaseActive");
    // The tests show that an explicit null here decodes as absent, just like a missing key.
    status.recoveryVerified = json::optional<bool>(value, "recoveryVerified");
    return status;
}

}  // namespace

std::optional<std::string> HelperControlStatus::encode() const {
    try {
        // A NaN or infinite value makes statusToJson throw, so the caller gets nullopt instead of
        // invalid JSON.
        return json::dump(statusToJson(*this));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

std::optional<HelperControlStatus> HelperControlStatus::decode(std::string_view text) {
    try {
        // Text that fails to parse, such as empty or truncated text, also ends as nullopt.
        return statusFromJson(json::parse(text));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

}  // namespace zel
