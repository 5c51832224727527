#include "HelperShared/HelperProtocol.h"

// Defined by the build (HelperShared/CMakeLists.txt); only this file sees them,
// so changing one rebuilds one object.
#if !defined(ZEL_CLIENT_TEAM_ID) || !defined(ZEL_APP_BUNDLE_ID) || !defined(ZEL_HELPER_CLIENT_EXECUTABLE) || \
    !defined(ZEL_HELPER_CLIENT_GROUP)
#error "the helper's client identity must be fixed by the build"
#endif

namespace zel::HelperProtocol {

const std::string_view clientTeamID = ZEL_CLIENT_TEAM_ID;
const std::string_view appBundleID = ZEL_APP_BUNDLE_ID;
const std::string_view clientExecutablePath = ZEL_HELPER_CLIENT_EXECUTABLE;
const std::string_view clientGroup = ZEL_HELPER_CLIENT_GROUP;

}  // namespace zel::HelperProtocol
