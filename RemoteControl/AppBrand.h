#pragma once

#include <string>
#include <string_view>

// The product's names and the addresses of the service's web pages, so every
// text and link takes them from one place. The site's host is chosen when
// the product is built.
namespace zel::AppBrand {

inline constexpr std::string_view name = "Veltrix";
inline constexpr std::string_view formerName = "Quorvane";
inline constexpr std::string_view storeEditionName = "Veltrix";
inline constexpr std::string_view fileNamePrefix = "Veltrix";
// The remote app people use to reach this Mac from iPhone, another Mac or the web.
inline constexpr std::string_view remoteAppName = "Fleetdeck";

// Absolute https addresses, built once on first use.
const std::string& website();
const std::string& downloadPage();
const std::string& supportPage();
const std::string& privacyPage();
const std::string& termsPage();
const std::string& setupPage();
const std::string& passwordRecoveryPage();

// The host of website(), or the whole address when it has none.
const std::string& websiteHost();

// The host part of an absolute address (no user, no port), or the whole
// address when there is no host.
std::string hostOf(std::string_view url);

}  // namespace zel::AppBrand
