/*
 * Builds a throwaway certificate setup by running the openssl command line tool. It makes two
 * self-signed authorities, then three server certificates: two signed by the first authority and
 * one by the second. The output of every run is appended to openssl.log in the target folder, and
 * any nonzero exit throws. make returns the paths of the trusted authority and of each server's
 * certificate and key; calling it again makes new keys under the same file names.
 */
#include "Platform/Testing/TestCertificates.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "Platform/Testing/Program.h"

namespace zel::testing {
namespace {

// The tool's path is prepended, so args[1] in the error message is the subcommand, such as req or
// x509.
void openssl(const std::filesystem::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    const auto run = runProgram(args, environmentWith({}));
    const auto log = folder / "openssl.log";
    // Appends both streams, so the log keeps the output of every call in the order they ran.
    std::ofstream(log, std::ios::app) << run.out << run.err;
    if (run.status != 0) throw std::runtime_error("openssl " + args[1] + " failed, see " + log.string());
}

void makeAuthority(const std::filesystem::path& folder, const std::string& name) {
    // A self-signed P-256 certificate with an unencrypted key (-nodes), valid for two days, whose
    // common name is the authority's name.
    openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", (folder / (name + ".key")).string(), "-out", (folder / (name + ".pem")).string(),
                     "-days", "2", "-subj", "/CN=" + name});
}

void makeServer(const std::filesystem::path& folder, const std::string& name, const std::string& authority,
                const std::string& commonName, const std::string& altNames) {
    const auto extensions = folder / (name + ".ext");
    // These extensions mark the certificate as a TLS server certificate that cannot act as an
    // authority, and list the hosts it covers in subjectAltName.
    std::ofstream(extensions) << "basicConstraints=critical,CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n"
                                 "subjectAltName="
                              << altNames << "\n";
    const auto key = (folder / (name + ".key")).string();
    const auto request = (folder / (name + ".csr")).string();
    openssl(folder, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", request, "-subj", "/CN=" + commonName});
    openssl(folder, {"x509", "-req", "-in", request, "-CA", (folder / (authority + ".pem")).string(), "-CAkey",
                     (folder / (authority + ".key")).string(), "-set_serial", "2", "-days", "2", "-extfile",
                     extensions.string(), "-out", (folder / (name + ".pem")).string()});
}

}  // namespace

TestCertificates TestCertificates::make(const std::filesystem::path& folder) {
    makeAuthority(folder, "test-authority");
    // A second, independent authority, so the stranger certificate carries the right host names
    // but an issuer the client does not trust.
    makeAuthority(folder, "stranger-authority");
    makeServer(folder, "localhost", "test-authority", "localhost", "DNS:localhost,IP:127.0.0.1");
    makeServer(folder, "other-host", "test-authority", "mail.example.org", "DNS:mail.example.org");
    makeServer(folder, "stranger", "stranger-authority", "localhost", "DNS:localhost,IP:127.0.0.1");
    return {folder / "test-authority.pem",
            folder / "localhost.pem",
            folder / "localhost.key",
            folder / "other-host.pem",
            folder / "other-host.key",
            folder / "stranger.pem",
            folder / "stranger.key"};
}

}  // namespace zel::testing
