#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"

// The simulated system log tool: `show` with a predicate and a time window
// over the simulated machine's log entries, printed as the system's tool
// prints them.
namespace zel::machine::sim::logtool {

struct Entry {
    double time = 0;  // seconds since 1970
    std::string process;
    std::string processImagePath;
    int64_t pid = 0;
    std::string subsystem;
    std::string category;
    std::string message;

    static Entry fromJson(const Json& j);
};

// A command line the tool does not take; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A filter over entries in the predicate language of the system's log tool:
// comparisons `key OP value` joined with AND / && , OR / || , NOT / ! and
// parentheses. Keys: process, processImagePath, senderImagePath, subsystem,
// category, eventMessage, composedMessage (texts) and processIdentifier
// (a number). Operators: ==, =, !=, <>, CONTAINS, BEGINSWITH, ENDSWITH, LIKE
// (* and ? wildcards), with [c] for case-insensitive, [d] and [cd] accepted.
class Predicate {
public:
    // Throws UsageError naming what could not be read.
    static Predicate parse(std::string_view text);
    bool matches(const Entry& entry) const;
    // The predicate written out the way the system's tool echoes it.
    std::string description() const;

    struct Node;

private:
    std::shared_ptr<const Node> root_;
};

struct ShowRequest {
    std::optional<Predicate> predicate;
    std::optional<double> lastSeconds;  // --last N[s|m|h|d]
    bool sinceBoot = false;             // --last boot
    bool info = false;
    bool debug = false;
};

// The arguments after the program name. Throws UsageError.
ShowRequest parseArguments(const std::vector<std::string>& arguments);

// What the tool prints for the request, given every entry, the time now and
// the boot time (seconds since 1970). Times are shown in the local time zone.
std::string render(const ShowRequest& request, const std::vector<Entry>& entries, double now, double bootTime);

extern const char* const kUsage;

}  // namespace zel::machine::sim::logtool
