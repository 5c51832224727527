/*
 * Reads an update feed into AppcastItem values, orders version strings and checks Ed25519
 * signatures. parseAppcast drives an Expat parser whose callbacks feed a FeedParser. Its start
 * tracks the path of open elements and opens an item only directly under rss/channel; its end
 * fills the item's text fields and appends the item once it is validated; fail stops the parse
 * with the first reason. compareVersions splits strings into number and letter tokens, and
 * newestUpdate uses it to pick the newest item past the running build.
 */
#include "ZelApp/Core/Updates/Appcast.h"

#include <expat.h>
#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace zel::update {
namespace {

// This is 1 MiB (1048576 bytes). Larger feeds are refused before parsing, which also keeps the
// size within the int that XML_Parse takes.
constexpr size_t maxFeedBytes = 1 << 20;

// With the parser made by XML_ParserCreateNS and the separator ' ', a namespaced name arrives as
// "uri local", while an unprefixed name has no space. Example: "urn:zel:appcast version" gives
// "version" with ours true, and "item" gives "item" with ours false.
std::string_view localName(const XML_Char* name, bool* ours) {
    std::string_view full(name);
    const auto space = full.find(' ');
    if (space == std::string_view::npos) {
        *ours = false;
        return full;
    }
    *ours = full.substr(0, space) == appcastNamespace;
    return full.substr(space + 1);
}

struct FeedParser {
    XML_Parser parser = nullptr;
    std::vector<std::string> path;  // local names of the open elements
    std::vector<AppcastItem> items;
    std::optional<AppcastItem> item;
    // Holds the characters since the last start or end tag. Both handlers clear it, so an
    // element's value is complete only when the element has no child elements.
    std::string text;
    std::string failure;

    // Only the first reason is kept. Stopping the parser makes XML_Parse return an error, which
    // parseAppcast turns into an UpdateError.
    void fail(std::string why) {
        if (failure.empty()) failure = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    void start(const XML_Char* name, const XML_Char** attributes) {
        bool ours = false;
        const auto local = localName(name, &ours);
        text.clear();
        // An empty path means this is the root element, and the root must be rss.
        if (path.empty() && local != "rss") return fail("it is not an update feed");
        // An item counts only as a direct child of rss/channel; path[0] is already known to be
        // rss.
        if (!ours && local == "item" && path.size() == 2 && path[1] == "channel") item.emplace();
        if (item && !ours && local == "enclosure") {
            // Expat passes the attributes as a null-terminated list of name and value pairs.
            for (int i = 0; attributes[i]; i += 2) {
                bool attributeOurs = false;
                const auto attribute = localName(attributes[i], &attributeOurs);
                const std::string value = attributes[i + 1];
                if (!attributeOurs && attribute == "url") item->url = value;
                if (!attributeOurs && attribute == "length") {
                    uint64_t n = 0;
                    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
                    // The whole value must be digits, so "12a" or an empty value is refused
                    // instead of being read as a prefix.
                    if (error != std::errc() || end != value.data() + value.size())
                        return fail("an update’s length is not a number");
                    item->length = n;
                }
                if (attributeOurs && attribute == "edSignature") item->signature = value;
            }
        }
        if (item && ours && local == "criticalUpdate") item->critical = true;
        path.emplace_back(local);
    }

    void end(const XML_Char* name) {
        bool ours = false;
        const auto local = localName(name, &ours);
        if (item) {
            // These fields match at any depth inside the open item.
            if (ours && local == "version") item->version = trimmed(text);
            if (ours && local == "shortVersionString") item->displayVersion = trimmed(text);
            if (!ours && local == "title") item->title = trimmed(text);
            // Release notes keep their whitespace; the other text fields are trimmed.
            if (!ours && local == "description") item->releaseNotes = text;
            if (!ours && local == "item") {
                // The checks run when the item closes, so its attributes and children may come in
                // any order.
                if (item->version.empty()) return fail("an update has no version");
                if (!item->url.starts_with("https://")) return fail("an update is not offered over HTTPS");
                // Example: an item with version "345" and no shortVersionString is shown as "345".
                if (item->displayVersion.empty()) item->displayVersion = item->version;
                items.push_back(std::move(*item));
                item.reset();
            }
        }
        text.clear();
        if (!path.empty()) path.pop_back();
    }

    static std::string trimmed(const std::string& s) {
        const auto first = s.find_first_not_of(" \t\r\n");
        // Text made only of whitespace gives an empty string, so such a version counts as missing.
        if (first == std::string::npos) return "";
        return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    }
};

struct Token {
    bool number;
    std::string_view text;
};

// The separators are '.', '-', '_' and space; everything else splits into runs of digits and runs
// of other characters. Example: "2.0b1" gives 2, 0, b, 1, and "1.10" gives 1, 10.
std::vector<Token> tokens(std::string_view v) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < v.size()) {
        const unsigned char c = v[i];
        if (c == '.' || c == '-' || c == '_' || c == ' ') {
            ++i;
            continue;
        }
        const bool digit = std::isdigit(c);
        size_t j = i;
        while (j < v.size() && v[j] != '.' && v[j] != '-' && v[j] != '_' && v[j] != ' ' &&
               static_cast<bool>(std::isdigit(static_cast<unsigned char>(v[j]))) == digit)
            ++j;
        out.push_back({digit, v.substr(i, j - i)});
        i = j;
    }
    return out;
}

// Leading zeros are dropped, keeping one zero. Then the longer run is the larger number, and runs
// of equal length compare digit by digit. Example: "010" against "9" becomes "10" against "9", and
// 2 digits beat 1.
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::vector<AppcastItem> parseAppcast(std::string_view xml) {
    if (xml.size() > maxFeedBytes) throw UpdateError("The update feed is too large.");
    // The ' ' separator given here is the one localName splits on.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS("UTF-8", ' '), &XML_ParserFree);
    if (!parser) throw UpdateError("The update feed could not be read.");
    FeedParser feed;
    feed.parser = parser.get();
    XML_SetUserData(parser.get(), &feed);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<FeedParser*>(data)->start(name, attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<FeedParser*>(data)->end(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int length) {
        static_cast<FeedParser*>(data)->text.append(s, static_cast<size_t>(length));
    });
    // No document types: nothing to expand, nothing to fetch.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                                    int) { static_cast<FeedParser*>(data)->fail("it declares a document type"); });
    // The whole feed is parsed in one call that is marked final.
    const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    if (status != XML_STATUS_OK || !feed.failure.empty()) {
        throw UpdateError("The update feed is malformed" + (feed.failure.empty() ? std::string() : ": " + feed.failure) +
                          ".");
    }
    return std::move(feed.items);
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto x = tokens(a), y = tokens(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // When one string runs out, the longer one is newer if its next token is a number and
        // older if it is letters. Example: "2.0" against "2.0b1" stops at "b" and returns 1.
        if (i >= x.size()) return y[i].number ? -1 : 1;
        if (i >= y.size()) return x[i].number ? 1 : -1;
        if (x[i].number && y[i].number) {
            if (int c = compareNumbers(x[i].text, y[i].text)) return c;
        } else if (x[i].number != y[i].number) {
            return x[i].number ? 1 : -1;
        } else if (int c = x[i].text.compare(y[i].text)) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view current) {
    const AppcastItem* best = nullptr;
    for (const auto& item : items) {
        if (compareVersions(item.version, current) <= 0) continue;
        // Among equally new items the first one listed wins, because only a strictly newer item
        // replaces it.
        if (!best || compareVersions(item.version, best->version) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Each completed byte is taken from the top of the buffer; the bits left below it wait
            // for the next characters.
            out.push_back(static_cast<uint8_t>(buffer >> bits));
        }
    }
    // After the loop, 0, 2 or 4 bits remain for lengths of 0, 3 or 2 mod 4. Six bits mean a length
    // of 1 mod 4, such as 5 characters.
    if (bits >= 6) return std::nullopt;  // a lone sixth of a byte
    return out;
}

bool verifySignature(std::string_view publicKey, std::string_view signature, std::span<const uint8_t> data) {
    const auto key = base64Decode(publicKey);
    const auto sig = base64Decode(signature);
    // Ed25519 keys are 32 bytes and signatures are 64. Any other size, or text that is not base64,
    // is simply no match.
    if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes internally and is checked in the single
    // EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), data.data(), data.size()) == 1;
}

}  // namespace zel::update
