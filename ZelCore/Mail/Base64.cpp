/*
 * Encodes bytes as base64 through OpenSSL, either appended to a caller's buffer or into a new
 * string.
 */
#include "ZelCore/Mail/Base64.h"

#include <openssl/evp.h>

namespace zel {

void appendBase64(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    // Reserves four characters per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes; 5 bytes reserve 8 + 1.
    out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The count returned excludes the NUL, so this trims it off.
    out.resize(start + static_cast<size_t>(n));
}

std::string base64(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace zel
