// zel-defaults: reads and changes the settings of a defaults domain from
// outside the program that owns it, while that program runs or not.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"

namespace {

using namespace zel;

// Exit statuses the tool returns and the tests expect: 1 for a request that could not be carried
// out, 2 for a malformed command line.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Printed whole to stderr whenever a UsageError reaches main.
constexpr std::string_view usageText =
    "usage: zel-defaults read <domain> [<key>]\n"
    "       zel-defaults write <domain> <key> [-string|-int|-float|-bool|-data] <value>\n"
    "       zel-defaults write <domain> <key> -array [<text>...]\n"
    "       zel-defaults write <domain> <key> -dict [<key> <text>...]\n"
    "       zel-defaults delete <domain> <key>\n"
    "       zel-defaults domains\n";

// An error worth a message and a failed exit.
struct Failure {
    std::string message;
    // Most failures use 1; parseValue gives exitUsage for an odd -dict and an unknown type flag,
    // since those are command-line mistakes.
    int status = exitFailure;
};

// Carries nothing: main answers it with usageText and status 2.
struct UsageError {};

std::string lower(std::string_view text) {
    std::string out(text);
    // Each char goes through unsigned char before std::tolower, because passing a negative char to
    // it is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The whole text as one number, an optional "+" aside.
template <class Number>
Number parseNumber(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    // std::from_chars takes a leading "-" but not a "+", so "+5" is stripped to "5" here.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Three checks. An empty string (or "+" alone) is refused. A range error is refused, so
    // "99999999999999999999" fails as an int64. Any unparsed tail is refused, so "12x" stops at
    // "x" and fails. For double, from_chars also takes "inf", which the tests write.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        throw Failure{"\"" + std::string(text) + "\" is not " + std::string(what)};
    }
    return value;
}

bool parseBool(std::string_view text) {
    // Case is ignored, so "YES" and "True" both read as true.
    const std::string word = lower(text);
    if (word == "yes" || word == "true" || word == "1") return true;
    if (word == "no" || word == "false" || word == "0") return false;
    throw Failure{"\"" + std::string(text) + "\" is not a Boolean (yes, no, true, false, 1 or 0)"};
}

PlistData parseHex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    PlistData bytes;
    // An odd length is refused before the loop, so text[i + 1] is always in range; "abc" fails
    // here.
    if (text.size() % 2 != 0) throw Failure{"\"" + std::string(text) + "\" is not an even number of hex digits"};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) throw Failure{"\"" + std::string(text) + "\" is not hexadecimal"};
        // The first digit of each pair is the high nibble: "00ff10" gives 0x00, 0xFF, 0x10. A
        // non-hex digit such as "zz" gives -1 and fails above.
        bytes.push_back(std::uint8_t(high * 16 + low));
    }
    return bytes;
}

// Takes everything after the key. A first word without a leading "-" is the text itself and must
// stand alone, so text that starts with "-", such as "-5", needs -string. An empty word counts as
// plain text.
PlistValue parseValue(const std::vector<std::string_view>& args) {
    if (args.empty()) throw UsageError{};
    const std::string_view type = args.front();
    if (type.empty() || type.front() != '-') {
        if (args.size() != 1) throw UsageError{};
        return std::string(type);
    }
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (type == "-array") {
        PlistArray array;
        // Every element is a string; "-array" with nothing after it gives an empty array.
        for (std::string_view text : rest) array.emplace_back(std::string(text));
        return array;
    }
    if (type == "-dict") {
        if (rest.size() % 2 != 0) throw Failure{"-dict takes pairs of key and text", exitUsage};
        PlistDictionary dictionary;
        for (std::size_t i = 0; i < rest.size(); i += 2) {
            // insert_or_assign: when a key repeats, the later pair wins.
            dictionary.insert_or_assign(std::string(rest[i]), std::string(rest[i + 1]));
        }
        return dictionary;
    }
    // Each typed flag takes exactly one word, so "-int" with no value is a usage error (status 2)
    // and not a Failure.
    if (rest.size() != 1) throw UsageError{};
    const std::string_view text = rest.front();
    if (type == "-string") return std::string(text);
    if (type == "-int" || type == "-integer") {
        return parseNumber<std::int64_t>(text, "a whole number within the 64-bit range");
    }
    if (type == "-float") return parseNumber<double>(text, "a number");
    if (type == "-bool" || type == "-boolean") return parseBool(text);
    if (type == "-data") return parseHex(text);
    throw Failure{"unknown value type " + std::string(type), exitUsage};
}

// What is printed must read back: a file an earlier release wrote within
// its bound may take more than the bound in this form (its raw control
// characters written as references), which no reader takes. Such a value
// or domain is refused whole, saying so; its keys print one at a time.
template <class Value>
std::string printable(const Value& value, const std::string& what) {
    try {
        // The Failure below exits with 1 and puts `what`, for example "the domain
        // com.example.tool", into its message.
        return propertyList::toXml(value);
    } catch (const propertyList::TooLarge& e) {
        throw Failure{"cannot print " + what + " whole: as a property list it " + e.what() +
                      ", past what a reader takes back; read its keys one at a time"};
    }
}

std::string dateText(const PlistDate& date) {
    // The count is taken as seconds, and the date prints in UTC with a fixed "+0000". The 64-byte
    // buffer holds that fixed-width form.
    const std::time_t seconds = static_cast<std::time_t>(date.time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

// Plain values print as themselves; containers as an XML property list.
std::string describe(const PlistValue& value, const std::string& what) {
    switch (value.type()) {
        case PlistValue::Type::boolean:
        case PlistValue::Type::integer:
        case PlistValue::Type::real:
        case PlistValue::Type::string:
            // stringFromValue supplies the text; a true Boolean prints as "1", as the tests
            // expect.
            return *stringFromValue(value) + "\n";
        case PlistValue::Type::data: {
            static constexpr char digits[] = "0123456789abcdef";
            std::string text = "<";
            for (std::uint8_t byte : *value.getIf<PlistData>()) {
                // Lowercase hex, high nibble first, inside angle brackets: the bytes 0x0A, 0xFF
                // print as "<0aff>".
                text += digits[byte >> 4];
                text += digits[byte & 0x0F];
            }
            return text + ">\n";
        }
        case PlistValue::Type::date:
            return dateText(*value.getIf<PlistDate>()) + "\n";
        default:
            // Arrays and dictionaries print as XML and can fail with TooLarge, turned into a
            // Failure by printable.
            return printable(value, what);
    }
}

class Tool {
public:
    // args[0] is the command, args[1] the domain and args[2] the key. "domains" alone takes no
    // domain. Every store report sets failed_, so read and delete return 1 after persistentDomain
    // when the store has complained, for example about an unreadable file.
    int run(const std::vector<std::string_view>& args) {
        if (args.empty()) throw UsageError{};
        const std::string_view command = args.front();
        if (command == "domains" && args.size() == 1) return domains();
        if (args.size() < 2) throw UsageError{};
        const std::string domain(args[1]);
        // Checked before any store is built, so names such as "../escape" or ".hidden" never reach
        // a path.
        if (!UserDefaults::isValidIdentifier(domain)) throw Failure{"\"" + domain + "\" is not a domain name"};
        UserDefaults store(domain, [this](std::string_view message) { report(message); });

        if (command == "read" && args.size() <= 3) {
            const PlistDictionary values = store.persistentDomain();
            if (failed_) return exitFailure;
            // A domain counts as absent only when it has no values and no file; an existing file
            // with no keys reads as an empty dictionary.
            if (values.empty() && !std::filesystem::exists(store.path())) {
                throw Failure{"the domain " + domain + " does not exist"};
            }
            if (args.size() == 2) {
                std::cout << printable(values, "the domain " + domain);
                return 0;
            }
            const auto found = values.find(args[2]);
            if (found == values.end()) {
                throw Failure{"the key " + std::string(args[2]) + " does not exist in " + domain};
            }
            std::cout << describe(found->second, "the value of " + std::string(args[2]));
            return 0;
        }
        if (command == "write" && args.size() >= 4) {
            // Parsed before set, so a parse error throws while the store is still unchanged.
            const PlistValue value = parseValue({args.begin() + 3, args.end()});
            // A change the file cannot take is reported and dropped: not saved.
            if (!store.set(args[2], value)) return exitFailure;
            return store.synchronize() ? 0 : exitFailure;
        }
        if (command == "delete" && args.size() == 3) {
            const PlistDictionary values = store.persistentDomain();
            if (failed_) return exitFailure;
            // Deleting a key that is not there fails, and nothing is saved.
            if (!values.contains(args[2])) {
                throw Failure{"the key " + std::string(args[2]) + " does not exist in " + domain};
            }
            store.remove(args[2]);
            // A removal the file cannot take leaves the key where it was.
            if (!store.synchronize() || store.persistentDomain().contains(args[2])) return exitFailure;
            return 0;
        }
        throw UsageError{};
    }

private:
    int domains() {
        // Lists the stems of regular ".plist" files whose names pass isValidIdentifier, sorted.
        // Temporaries and ".corrupt" files do not end in ".plist" and are skipped. Errors go into
        // ec, so a missing folder prints nothing and still returns 0.
        const std::filesystem::path folder = UserDefaults::userConfigFolder();
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::filesystem::path& path = entry.path();
            if (path.extension() != ".plist" || !entry.is_regular_file(ec)) continue;
            const std::string name = path.stem().string();
            if (UserDefaults::isValidIdentifier(name)) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) std::cout << name << "\n";
        return 0;
    }

    void report(std::string_view message) {
        // May be called more than once; any call fails the run.
        failed_ = true;
        std::cerr << "zel-defaults: " << message << "\n";
    }

    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // The program name is left out, so args[0] is the command.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        return Tool().run(args);
    } catch (const UsageError&) {
        std::cerr << usageText;
        return exitUsage;
    } catch (const Failure& failure) {
        std::cerr << "zel-defaults: " << failure.message << "\n";
        return failure.status;
    } catch (const std::exception& e) {
        // Any other standard exception, such as a filesystem error, ends with status 1 and its
        // text.
        std::cerr << "zel-defaults: " << e.what() << "\n";
        return exitFailure;
    }
}
