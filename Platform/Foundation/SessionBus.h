#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel::platform {

// Whether the loader started this process in secure-execution mode (it was
// installed set-user-ID or set-group-ID). The D-Bus libraries then ignore
// DBUS_SESSION_BUS_ADDRESS, so a program that needs its user's session bus
// in that mode reads the variable itself and connects explicitly.
bool secureExecution();

// Whether every address of a ';'-separated D-Bus address list is a Unix
// socket given by `path` or `abstract` (plus at most a `guid`). Other
// transports start programs (`unixexec:`, `autolaunch:`), read files
// (`nonce-tcp:`) or leave the machine (`tcp:`), which a secure-execution
// process must not do on its user's word.
bool namesOnlyLocalSockets(std::string_view address);

// Where a program reaches its user's session bus.
struct SessionBusChoice {
    enum class Source {
        libraryDefault,  // no address in the environment: the bus library finds the bus itself
        address,         // connect explicitly to `address`
        refused,         // the environment names a bus this process does not use: no session bus
    };
    Source source = Source::libraryDefault;
    std::string address;
};

// The choice for the variable's value (null when unset) in a process that
// runs in secure-execution mode or not. Outside that mode any address is
// taken as it stands, as the bus libraries would.
SessionBusChoice chooseSessionBus(const char* variable, bool secure);

// The choice for this process, from DBUS_SESSION_BUS_ADDRESS.
SessionBusChoice sessionBusChoice();

}  // namespace zel::platform

namespace zel::platform {

// Desktop services on the session bus that did not answer, shared by every
// D-Bus user in the process (QtDBus, libdbus, GDBus), so that one that has
// not answered costs its wait once rather than at every question. A name is
// remembered with the owner it had when it was silent ("" for a start the
// bus did not complete), or with no owner known (a call that timed out);
// the entry goes when the service answers again (the program asks a silent
// one again in the background) or its name's owner changes.
namespace silentServices {
void mark(std::string_view name, std::optional<std::string> owner = std::nullopt);
// Whether `name` is remembered as silent. With `owner` (its owner as the
// caller just learned from the bus), only when the entry was made for that
// owner or for none known; an entry made for another owner is the earlier
// owner's, and goes: the new one is asked with the whole wait, not the
// silent one's millisecond (in which its question may never leave).
bool isSilent(std::string_view name, const std::optional<std::string>& owner = std::nullopt);
void forget(std::string_view name);

// The program asks the desktop services at once, with one deadline for all:
// until `deadline` (or an answer), a call to `name` waits no longer than
// it. Asked again, the newer deadline holds.
void askedUntil(std::string_view name, std::chrono::steady_clock::time_point deadline);
// `name` answered the question asked until a deadline.
void answered(std::string_view name);
// How long a call to `name` may wait, for a caller that would wait
// `timeoutMs` (negative: as long as the bus lets it): 1 ms for a silent
// service, no later than the deadline for one asked and not answered yet.
int waitMs(std::string_view name, int timeoutMs);

// Told (on the thread that found it) each time a name turns silent, so
// that it can be asked again in the background. One observer: the program's.
void onSilenced(std::function<void(const std::string& name)> observer);
// A service that was silent or absent answers (again): forgotten as silent,
// and every return observer told, on the thread that learned it.
void returned(std::string_view name);
// Until stopObserving(id): told every return.
int observeReturns(std::function<void(const std::string& name)> observer);
void stopObserving(int id);
}  // namespace silentServices

}  // namespace zel::platform
