// The libraries this process runs with, apart from the plain rules of
// LibraryOverrides.cpp so their tests need neither Qt nor libdbus running.
#include <dbus/dbus.h>

#include <QtGlobal>

#include <mutex>

#include "Platform/Log/DiagnosticLog.h"
#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"

namespace zel {

const LibraryReleases& programLibraryReleases() {
    static const LibraryReleases releases = [] {
        int major = 0, minor = 0, micro = 0;
        dbus_get_version(&major, &minor, &micro);
        LibraryReleases r;
        r.qt = {ZEL_OVERRIDES_VERIFIED_QT, ZEL_OVERRIDES_BUILT_QT, qVersion()};
        r.libdbus = {ZEL_OVERRIDES_VERIFIED_LIBDBUS, ZEL_OVERRIDES_BUILT_LIBDBUS,
                     std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro)};
        return r;
    }();
    return releases;
}

bool overrideStands(LibraryOverride id) { return overrideStands(libraryOverride(id), programLibraryReleases()); }

void logLibraryOverrides() {
    static std::once_flag logged;
    std::call_once(logged, [] {
        for (const auto& notice : libraryOverrideNotices(programLibraryReleases()))
            DiagnosticLog::shared().notice("app", notice);
    });
}

}  // namespace zel
