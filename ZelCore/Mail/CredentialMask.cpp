#include "ZelCore/Mail/CredentialMask.h"

#include <openssl/crypto.h>

#include <unordered_set>
#include <vector>

#include "ZelCore/Mail/Base64.h"

namespace zel {

namespace {

// Marks in `hidden` every byte of `text` covered by a piece of `secret` at
// least `minimum` long (the whole secret when it is shorter). Any longer
// piece is a chain of overlapping pieces of exactly that length, so looking
// for those alone covers it.
void mark(std::string_view text, std::string_view secret, size_t minimum, std::vector<bool>& hidden) {
    if (secret.empty() || text.empty()) return;
    const size_t length = std::min(minimum, secret.size());
    if (length > text.size()) return;
    std::unordered_set<std::string_view> pieces;
    for (size_t i = 0; i + length <= secret.size(); ++i) pieces.insert(secret.substr(i, length));
    for (size_t i = 0; i + length <= text.size(); ++i)
        if (pieces.contains(text.substr(i, length)))
            for (size_t j = i; j < i + length; ++j) hidden[j] = true;
}

}  // namespace

CredentialMask::CredentialMask(std::string_view username, std::string_view password) : password_(password) {
    std::string credentials;
    credentials.reserve(username.size() + password.size() + 2);
    credentials += '\0';
    credentials += username;
    credentials += '\0';
    credentials += password;
    plainToken_ = base64(credentials);
    loginToken_ = base64(password);
    OPENSSL_cleanse(credentials.data(), credentials.size());
}

CredentialMask::~CredentialMask() {
    for (std::string* s : {&password_, &plainToken_, &loginToken_}) OPENSSL_cleanse(s->data(), s->size());
}

std::string CredentialMask::apply(std::string_view text) const {
    static constexpr std::string_view marker = "[hidden]";
    if (password_.empty()) return std::string(text);
    std::vector<bool> hidden(text.size(), false);
    mark(text, password_, minimumPart, hidden);
    mark(text, plainToken_, minimumEncodedPart, hidden);
    mark(text, loginToken_, minimumEncodedPart, hidden);
    // Pieces are matched byte by byte; a hidden run that starts or ends
    // inside a character takes the whole character, so what is shown stays
    // valid UTF-8.
    const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) continue;
        for (size_t j = i; j > 0 && continuation(j) && !hidden[j - 1]; --j) hidden[j - 1] = true;
        if (i + 1 < text.size() && !hidden[i + 1] && continuation(i + 1)) hidden[i + 1] = true;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!hidden[i]) {
            out += text[i++];
            continue;
        }
        out += marker;
        while (i < text.size() && hidden[i]) ++i;
    }
    return out;
}

}  // namespace zel
