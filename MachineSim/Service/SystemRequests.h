#pragma once

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/ServiceManager.h"
#include "Platform/Foundation/Json.h"

namespace zel::machine::sim {

// The platform socket: what the operating system tells any process about
// the machine. One request {"op": ...} in, {"ok": true, ...} out; a value
// that cannot be read is left out of the reply. The requests are listed in
// MachineSim/README.md. Throws on a malformed request.
Json answerPlatformRequest(const PlatformState& platform, const Machine& machine, const Json& request);

// A platform request line that asks to be told of every change of the user
// at the machine from then on: {"op": "consoleUser", "watch": true}.
bool watchesConsoleUser(std::string_view line);
// What such a connection is told: {"ok": true, "told": "consoleUser",
// "uid": n}, without "uid" when nobody is at the machine.
Json consoleUserTold(std::optional<uid_t> uid);

// The service-manager socket: {"op": "status" | "register" | "unregister",
// "name": property-list name} in; {"ok": true, "status": n, "mayChange": b}
// out, or on a failure {"ok": false, "code": c, "error": description,
// "status": n, "mayChange": b}. Throws on a malformed request. A peer that
// may not change registrations (`mayChange` false) is answered every status,
// and told so, so its application offers it nothing it would be refused; a
// change it asks for is refused with ServiceManager::notPermitted() and not
// made.
Json answerServiceManagerRequest(ServiceManager& manager, const Json& request, bool mayChange = true);

}  // namespace zel::machine::sim
