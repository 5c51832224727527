#pragma once

#include <string>
#include <string_view>

namespace zel {

// Server replies end up in error texts, which are logged and shown. A server
// that echoes what it was sent must not carry the password there: not once,
// not several times, not in part, and not in the base64 forms it crossed the
// wire in (the AUTH PLAIN token, the AUTH LOGIN password).
//
// Hidden, each maximal run replaced by "[hidden]" once:
// - every occurrence of the password, and of each base64 form, including
//   overlapping ones;
// - every piece of at least `minimumPart` bytes of the password (a prefix
//   cut off by a short reply, a suffix, anything between), and of at least
//   `minimumEncodedPart` characters of a base64 form.
// Shorter pieces stay: two or three letters of a password turn up in
// ordinary words, and hiding them would garble the server's text while
// telling an onlooker next to nothing.
class CredentialMask {
public:
    static constexpr size_t minimumPart = 6;
    static constexpr size_t minimumEncodedPart = 8;

    CredentialMask(std::string_view username, std::string_view password);
    ~CredentialMask();
    CredentialMask(const CredentialMask&) = delete;
    CredentialMask& operator=(const CredentialMask&) = delete;

    std::string apply(std::string_view text) const;

private:
    std::string password_;
    std::string plainToken_;  // base64 of NUL, user name, NUL, password
    std::string loginToken_;  // base64 of the password
};

}  // namespace zel
