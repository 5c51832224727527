#pragma once

#include <filesystem>

namespace zel::testing {

// A certificate authority of the test's own and server certificates made
// with the openssl tool, so TLS tests never touch the machine's trust store.
struct TestCertificates {
    std::filesystem::path authority;  // PEM of the authority the client trusts
    // For "localhost" and 127.0.0.1, issued by that authority.
    std::filesystem::path localhostCertificate, localhostKey;
    // For "mail.example.org" only, issued by that authority.
    std::filesystem::path otherHostCertificate, otherHostKey;
    // For "localhost" and 127.0.0.1, issued by an authority the client does not know.
    std::filesystem::path strangerCertificate, strangerKey;

    // Writes everything into `folder`; throws when the openssl tool fails.
    static TestCertificates make(const std::filesystem::path& folder);
};

}  // namespace zel::testing
