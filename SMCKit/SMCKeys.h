#pragma once

#include <string_view>

namespace zel::SMCKey {

// The SMC keys this system reads or writes by name, each four bytes as the
// SMC spells it (a trailing space included). A fan's own keys are built
// with fanKey() (see FanKey.h).

// ui32: how many keys the SMC lists.
inline constexpr std::string_view keyCount = "#KEY";
// ui8: how many fans the machine has.
inline constexpr std::string_view fanCount = "FNum";
// ui8: the fan test mode, without which some machines take no forced speed.
inline constexpr std::string_view fanTestMode = "Ftst";
// ui16: bit n forces fan n, on machines that force fans by mask.
inline constexpr std::string_view forcedFanMask = "FS! ";
// si8: the cause of the last shutdown.
inline constexpr std::string_view lastShutdownCause = "MSSD";
// The fan-fault bits: on machines with floating-point fan keys, and on the others.
inline constexpr std::string_view fanFaults = "FBAD";
inline constexpr std::string_view fanFaultsFixedPoint = "MSSF";
// The battery's status flags.
inline constexpr std::string_view batteryFlags = "SBF ";

}  // namespace zel::SMCKey
