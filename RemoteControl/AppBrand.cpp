/*
 * Builds the service's page addresses once, in a function-local static, from the host fixed at
 * build time as ZEL_SERVICE_HOST, and hands out references to them. hostOf extracts the host from
 * an address by slicing the text rather than fully parsing the URL.
 */
#include "RemoteControl/AppBrand.h"

#ifndef ZEL_SERVICE_HOST
#error "ZEL_SERVICE_HOST must name the host of the service's web site"
#endif

namespace zel::AppBrand {

namespace {

struct Addresses {
    std::string website = std::string("https://") + ZEL_SERVICE_HOST;
    std::string downloadPage = website + "/download#mac";
    std::string supportPage = website + "/support";
    std::string privacyPage = website + "/privacy";
    std::string termsPage = website + "/terms";
    std::string setupPage = website + "/setup";
    std::string passwordRecoveryPage = website + "/password/recover";
    // Declared after website, so website is already built when hostOf reads it, since members
    // initialise in declaration order.
    std::string websiteHost = hostOf(website);
};

const Addresses& addresses() {
    // Built on the first call and kept until the program ends, so the returned references stay
    // valid.
    static const Addresses built;
    return built;
}

}  // namespace

const std::string& website() { return addresses().website; }
const std::string& downloadPage() { return addresses().downloadPage; }
const std::string& supportPage() { return addresses().supportPage; }
const std::string& privacyPage() { return addresses().privacyPage; }
const std::string& termsPage() { return addresses().termsPage; }
const std::string& setupPage() { return addresses().setupPage; }
const std::string& passwordRecoveryPage() { return addresses().passwordRecoveryPage; }
const std::string& websiteHost() { return addresses().websiteHost; }

std::string hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos)
        authority = authority.substr(0, colon);
    if (authority.empty()) return std::string(url);
    return std::string(authority);
}

}  // namespace zel::AppBrand
