#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"

namespace zel {

// Lets a failed comparison show the value as its XML form.
inline void PrintTo(const PlistValue& value, std::ostream* out) {
    try {
        *out << propertyList::toXml(value);
    } catch (const propertyList::Error& e) {
        *out << "<unprintable: " << e.what() << ">";
    }
}

namespace testing {

// `code` (a Unicode scalar value, or a surrogate for a test that wants one) in UTF-8.
inline std::string inUtf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
        out += {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
    } else {
        out += {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)), char(0x80 | ((code >> 6) & 0x3F)),
                char(0x80 | (code & 0x3F))};
    }
    return out;
}

// A settings file as the first release saved it up to its bound: texts
// under keys `keyPrefix` + a number, their control characters and carriage
// returns raw, as that release wrote them (this form writes them as
// references, which takes the file past the bound). Made by our writer of
// that form, which the store's tests check against the library that
// release wrote through. `values` receives what it holds.
inline std::string firstReleaseFileAtItsBound(PlistDictionary& values, std::string_view keyPrefix) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                             "\"-//Example//DTD PLIST 1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n";
    const std::string unit = "plain words as that writer kept them, ended by an escape and a return\x1B\r\n";
    for (std::size_t i = 0; i < 64; ++i) {
        std::string text;
        while (text.size() + unit.size() <= (propertyList::maxBytes - 8192) / 64) text += unit;
        values.insert_or_assign(std::string(keyPrefix) + std::to_string(100 + i), std::move(text));
    }
    return propertyList::toXml(values, {}, propertyList::XmlForm::earlierRawCarriageReturns, head);
}

// Another program copying `bytes` over `path` in place, as cp does: the
// file opened truncated, then written a piece at a time, each piece after
// the next of `pauses` (cycled). Returns the longest the file stood still
// half written (from the truncation or a piece to the next piece): a
// reader may take a file that stood still that long for a finished one.
inline std::chrono::steady_clock::duration copyInPlace(const std::filesystem::path& path, std::string_view bytes,
                                                       const std::vector<std::chrono::microseconds>& pauses,
                                                       std::size_t piece = 128 * 1024) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    for (std::size_t at = 0, n = 0; at < bytes.size(); at += piece, ++n) {
        if (!pauses.empty()) std::this_thread::sleep_for(pauses[n % pauses.size()]);
        const std::string_view part = bytes.substr(at, piece);
        if (::write(fd, part.data(), part.size()) != ssize_t(part.size())) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
    }
    ::close(fd);
    return longest;
}

// Rounds of another program copying `bytes` over `path` in place (the
// file there before each round holding them too) while `save` runs, one
// begun after the other by a delay from a seeded table, `earliest` to
// `latest` ms (below zero, the save begins first), the copy pausing 0 to 2
// ms before each piece. After each round, `check` with a line telling the
// round; a round whose copy stood still half written for 30 ms or more (a
// loaded machine) is not checked, since a reader may then rightly take the
// half for the whole (the store waits 50 ms, by change times that may lag
// the clock by a tick). Returns how many rounds were checked.
inline int raceCopiesInPlace(const std::filesystem::path& path, const std::string& bytes, int rounds, int earliest,
                             int latest, const std::function<void()>& save,
                             const std::function<void(const std::string&)>& check) {
    std::mt19937 random(20261217);
    int checked = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::chrono::milliseconds delay(std::uniform_int_distribution(earliest, latest)(random));
        std::vector<std::chrono::microseconds> pauses;
        for (int i = 0; i < 5; ++i) pauses.emplace_back(std::uniform_int_distribution(0, 2000)(random));
        writeFile(path, bytes);
        std::chrono::steady_clock::duration still{};
        std::thread other([&] {
            if (delay.count() < 0) {
                std::this_thread::sleep_for(-delay);
                still = copyInPlace(path, bytes, pauses);
            } else {
                save();
            }
        });
        if (delay.count() < 0) {
            save();
        } else {
            std::this_thread::sleep_for(delay);
            still = copyInPlace(path, bytes, pauses);
        }
        other.join();
        if (still >= std::chrono::milliseconds(30)) continue;
        ++checked;
        check("round " + std::to_string(round) + (delay.count() < 0 ? ", the copy begun " : ", the save begun ") +
              std::to_string(std::abs(delay.count())) + (delay.count() < 0 ? " ms after the save" : " ms after the copy"));
    }
    return checked;
}

// How many of `expected`'s entries `values` holds, each with its value.
inline std::size_t entriesHeld(const PlistDictionary& values, const PlistDictionary& expected) {
    return std::count_if(expected.begin(), expected.end(), [&values](const auto& entry) {
        const auto found = values.find(entry.first);
        return found != values.end() && found->second == entry.second;
    });
}

// The same of the property list in `file` (none when it holds no dictionary).
inline std::size_t entriesIn(const std::filesystem::path& file, const PlistDictionary& expected) {
    const PlistValue now = propertyList::parse(readFile(file));
    const PlistDictionary* values = now.getIf<PlistDictionary>();
    return values ? entriesHeld(*values, expected) : 0;
}

// A settings file of `count` texts of `textBytes` each, under keys
// "copied0", "copied1", ...
inline PlistDictionary manyTexts(std::size_t count, std::size_t textBytes) {
    PlistDictionary values;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text(textBytes, char('a' + i % 26));
        values.emplace("copied" + std::to_string(i), std::move(text));
    }
    return values;
}

}  // namespace testing
}  // namespace zel
