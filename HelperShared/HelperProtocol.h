#pragma once

#include <cstdint>
#include <string_view>

namespace zel::HelperProtocol {

// The helper's launch-daemon label; its service listens under the same name.
inline constexpr std::string_view helperLabel = "com.brennick.Zel.Helper";
inline constexpr std::string_view machServiceName = helperLabel;

// Sent in every ping reply and status. The application treats a helper below
// this version as outdated.
inline constexpr uint64_t helperVersion = 4;

// Who may talk to the helper. All four are fixed when the project is built
// (CMake cache variables ZEL_CLIENT_TEAM_ID, ZEL_APP_BUNDLE_ID,
// ZEL_HELPER_CLIENT_EXECUTABLE and ZEL_HELPER_CLIENT_GROUP), so the helper and
// the application agree. The team and bundle identifiers name the client's
// signing identity; on this system the helper's peer check admits the client
// by its executable instead, which must be exactly `clientExecutablePath`,
// installed set-group-ID to `clientGroup`, a group with no members: only
// that program's own code then holds the group, and every message must carry it.
extern const std::string_view clientTeamID;
extern const std::string_view appBundleID;
extern const std::string_view clientExecutablePath;
extern const std::string_view clientGroup;

// Keys of request and reply dictionaries.
namespace Key {
inline constexpr std::string_view fanForcedModesEnabled = "fanForcedModesEnabled";  // array of booleans
inline constexpr std::string_view fanMinRPM = "fanMinRPM";                          // uint64
inline constexpr std::string_view fanTargetRPM = "fanTargetRPM";                    // uint64
inline constexpr std::string_view fanNumber = "fanNumber";                          // uint64
inline constexpr std::string_view debugOutputEnabled = "debugOutputEnabled";        // bool
inline constexpr std::string_view t2Mode = "t2Mode";                                // uint64, 0 or not
inline constexpr std::string_view useLCMode = "useLCMode";                          // uint64, 0 or not
inline constexpr std::string_view useTM = "useTM";                                  // bool
inline constexpr std::string_view remoteLease = "remoteLease";                      // uint64 seconds
inline constexpr std::string_view recoverAutomatic = "recoverAutomatic";            // bool
inline constexpr std::string_view controlStatus = "controlStatus";                  // bool
inline constexpr std::string_view statusJSON = "statusJSON";                        // reply: string
inline constexpr std::string_view ping = "ping";                                    // bool
inline constexpr std::string_view version = "version";                              // reply: uint64
inline constexpr std::string_view usesFloat = "usesFloat";                          // reply: bool
// Reply to a ping: whether this client's user may change the fans (only the
// console user and root may). Absent from a helper that lets every client.
inline constexpr std::string_view mayChangeFans = "mayChangeFans";  // reply: bool
// Reply to a ping, with "mayChangeFans": false while the helper has not yet
// learned the machine from an SMC that answers (it then changes nothing for
// anyone, whoever asks). Absent from a helper that does not say: known.
inline constexpr std::string_view machineKnown = "machineKnown";  // reply: bool
}  // namespace Key

}  // namespace zel::HelperProtocol
