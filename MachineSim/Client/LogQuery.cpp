/*
 * Simulates the system log tool's show command over log entries held as JSON. parseArguments
 * builds a ShowRequest, parsing any predicate with a recursive-descent Parser into a tree of
 * shared, immutable nodes. render keeps the entries inside the time window that match the
 * predicate and prints them in the tool's column layout, followed by a summary.
 * Predicate::description writes the tree back out with only the parentheses it needs, and every
 * mistake in the arguments or the predicate throws UsageError.
 */
#include "MachineSim/Client/LogQuery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

namespace zel::machine::sim::logtool {

const char* const kUsage =
    "usage: zel-log show [--predicate PREDICATE] [--last N[s|m|h|d] | --last boot] [--info] [--debug]\n"
    "                    [--style default]\n"
    "Prints the simulated machine's system-log entries that match, oldest first.\n";

// time, process and message are required. The other keys default to empty text or pid 0, so a
// predicate compares a missing subsystem as "".
Entry Entry::fromJson(const Json& j) {
    Entry e;
    e.time = json::get<double>(j, "time");
    e.process = json::get<std::string>(j, "process");
    e.processImagePath = json::optional<std::string>(j, "processImagePath").value_or("");
    e.pid = json::optional<int64_t>(j, "pid").value_or(0);
    e.subsystem = json::optional<std::string>(j, "subsystem").value_or("");
    e.category = json::optional<std::string>(j, "category").value_or("");
    e.message = json::get<std::string>(j, "message");
    return e;
}

// ---------------------------------------------------------------- predicate

namespace {

// The order must match kOps in describe, because the enum value indexes that array.
enum class Op { equal, notEqual, contains, beginsWith, endsWith, like };
enum class Field {
    process,
    processImagePath,
    senderImagePath,
    subsystem,
    category,
    eventMessage,
    composedMessage,
    pid
};

struct FieldName {
    const char* name;
    Field field;
};
// Key names are matched exactly and case-sensitively. processIdentifier selects pid, and the
// aliases senderImagePath and composedMessage read the same data as processImagePath and the
// message in fieldText.
constexpr FieldName kFields[] = {
    {"process", Field::process},
    {"processImagePath", Field::processImagePath},
    {"senderImagePath", Field::senderImagePath},
    {"subsystem", Field::subsystem},
    {"category", Field::category},
    {"eventMessage", Field::eventMessage},
    {"composedMessage", Field::composedMessage},
    {"processIdentifier", Field::pid},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Backtracks only to the most recent star. Example: text "abc", pattern "a*c". The a matches. The
// star records star=1 and mark=1. Then "c" against "b" fails, so p returns to 2 and t to 2. Then
// "c" matches, and p reaches the end of the pattern, so the match succeeds.
bool likeMatch(std::string_view text, std::string_view pattern) {
    // Iterative wildcard match: * any run, ? one character.
    size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Escapes each quote and backslash with a backslash, the same escape that quotedString undoes when
// reading.
std::string quotedText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Each node is a comparison, a binary AND/OR, or a NOT. Children are shared and const, so copies
// of a Predicate share one tree.
struct Predicate::Node {
    struct Compare {
        Field field;
        std::string key;
        Op op;
        bool caseInsensitive = false;
        // Only "c" affects matching; "d" is accepted and echoed in the description but changes
        // nothing.
        std::string modifiers;  // as written: "", "c", "d", "cd"
        std::variant<std::string, int64_t> value;
    };
    struct Logical {
        bool isAnd;
        std::shared_ptr<const Node> left, right;
    };
    struct Not {
        std::shared_ptr<const Node> operand;
    };
    std::variant<Compare, Logical, Not> v;
};

namespace {

using NodePtr = std::shared_ptr<const Predicate::Node>;

// Precedence from lowest to highest is OR, then AND, then NOT and parentheses, then a comparison,
// and each binary level is left-associative. For example, "a OR b AND c" parses as OR(a, AND(b,
// c)).
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    NodePtr parseAll() {
        NodePtr node = parseOr();
        skipSpace();
        // Text left over after a complete expression, such as a stray ")", is an error rather than
        // being ignored.
        if (pos_ != text_.size()) fail("unexpected \"" + std::string(text_.substr(pos_)) + "\"");
        return node;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw UsageError("invalid predicate: " + why); }

    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }

    // A keyword (case-insensitive, a whole word) or a symbol at the cursor.
    bool accept(std::string_view word) {
        skipSpace();
        // The length check comes first, so substr never reads past the end.
        if (text_.size() - pos_ < word.size()) return false;
        if (lower(text_.substr(pos_, word.size())) != lower(word)) return false;
        const bool symbol = !std::isalpha(static_cast<unsigned char>(word[0]));
        const size_t end = pos_ + word.size();
        // Keywords must end at a word boundary, so "ORDER" is not read as OR. Symbols like "=="
        // need no boundary.
        if (!symbol && end < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_'))
            return false;
        pos_ = end;
        return true;
    }

    NodePtr parseOr() {
        NodePtr left = parseAnd();
        // Each loop folds onto the left: "a || b || c" becomes OR(OR(a, b), c).
        while (accept("||") || accept("OR"))
            left =
                std::make_shared<Predicate::Node>(Predicate::Node{Predicate::Node::Logical{false, left, parseAnd()}});
        return left;
    }

    NodePtr parseAnd() {
        NodePtr left = parseUnary();
        while (accept("&&") || accept("AND"))
            left =
                std::make_shared<Predicate::Node>(Predicate::Node{Predicate::Node::Logical{true, left, parseUnary()}});
        return left;
    }

    NodePtr parseUnary() {
        skipSpace();
        // "!=" is an operator, not a negation.
        if ((pos_ < text_.size() && text_[pos_] == '!' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '=') &&
             accept("!")) ||
            accept("NOT"))
            return std::make_shared<Predicate::Node>(Predicate::Node{Predicate::Node::Not{parseUnary()}});
        if (accept("(")) {
            NodePtr inner = parseOr();
            // A "(" with no matching ")" fails here.
            if (!accept(")")) fail("a \"(\" is not closed");
            return inner;
        }
        return parseComparison();
    }

    std::string identifier() {
        skipSpace();
        const size_t start = pos_;
        // A key is a run of letters, digits and underscores; anything else ends it.
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        if (start == pos_)
            fail(pos_ < text_.size() ? "expected a key at \"" + std::string(text_.substr(pos_)) + "\""
                                     : "expected a key at the end");
        return std::string(text_.substr(start, pos_ - start));
    }

    NodePtr parseComparison() {
        Predicate::Node::Compare c;
        c.key = identifier();
        auto field =
            std::find_if(std::begin(kFields), std::end(kFields), [&](const FieldName& f) { return f.name == c.key; });
        if (field == std::end(kFields)) fail("unknown key \"" + c.key + "\"");
        c.field = field->field;

        skipSpace();
        // "==" is tried before "=", so the two-character form is not split into two equals signs.
        if (accept("==") || accept("="))
            c.op = Op::equal;
        else if (accept("!=") || accept("<>"))
            c.op = Op::notEqual;
        else if (accept("CONTAINS"))
            c.op = Op::contains;
        else if (accept("BEGINSWITH"))
            c.op = Op::beginsWith;
        else if (accept("ENDSWITH"))
            c.op = Op::endsWith;
        else if (accept("LIKE"))
            c.op = Op::like;
        else
            fail("expected an operator after \"" + c.key + "\"");

        // No space is skipped first: the modifier must follow the operator directly, as in
        // CONTAINS[c]. With a space before the "[", the value check below fails.
        if (pos_ < text_.size() && text_[pos_] == '[') {
            const size_t close = text_.find(']', pos_);
            if (close == std::string_view::npos) fail("a \"[\" is not closed");
            // Lowercased, so [C] and [CD] are accepted and written back in lowercase; the order
            // "dc" is rejected.
            c.modifiers = lower(text_.substr(pos_ + 1, close - pos_ - 1));
            if (c.modifiers != "c" && c.modifiers != "d" && c.modifiers != "cd")
                fail("unknown modifier [" + c.modifiers + "]");
            c.caseInsensitive = c.modifiers.find('c') != std::string::npos;
            pos_ = close + 1;
        }

        skipSpace();
        if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
            c.value = quotedString();
        } else {
            const size_t start = pos_;
            // A number is an optional minus sign and digits only, with no fraction.
            if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            // An empty number or a bare "-" is rejected before stoll sees it.
            if (start == pos_ || text_.substr(start, pos_ - start) == "-") fail("expected a quoted text or a number");
            c.value = std::stoll(std::string(text_.substr(start, pos_ - start)));
        }
        const bool numeric = c.field == Field::pid;
        // pid needs a number and every other key needs text, so process == 5 fails here.
        if (numeric != std::holds_alternative<int64_t>(c.value))
            fail(numeric ? "\"" + c.key + "\" compares with a number" : "\"" + c.key + "\" compares with a text");
        // For pid, only equality and inequality make sense.
        if (numeric && c.op != Op::equal && c.op != Op::notEqual) fail("\"" + c.key + "\" takes == or != only");
        return std::make_shared<Predicate::Node>(Predicate::Node{std::move(c)});
    }

    std::string quotedString() {
        // The same quote character that opens the text closes it. A backslash takes the next
        // character literally, so 'it\'s' yields it's.
        const char quote = text_[pos_++];
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != quote) {
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
            out += text_[pos_++];
        }
        if (pos_ >= text_.size()) fail("a quoted text is not closed");
        ++pos_;
        return out;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// pid never reaches this function, since evaluate handles it first; eventMessage and
// composedMessage fall through to the message.
const std::string& fieldText(const Entry& e, Field f) {
    switch (f) {
        case Field::process:
            return e.process;
        case Field::processImagePath:
        case Field::senderImagePath:
            return e.processImagePath;
        case Field::subsystem:
            return e.subsystem;
        case Field::category:
            return e.category;
        case Field::eventMessage:
        case Field::composedMessage:
        case Field::pid:
            break;
    }
    return e.message;
}

bool evaluate(const Predicate::Node& node, const Entry& e) {
    // && and || short-circuit, so the right side is evaluated only when it can change the result.
    if (auto* n = std::get_if<Predicate::Node::Not>(&node.v)) return !evaluate(*n->operand, e);
    if (auto* l = std::get_if<Predicate::Node::Logical>(&node.v))
        return l->isAnd ? evaluate(*l->left, e) && evaluate(*l->right, e)
                        : evaluate(*l->left, e) || evaluate(*l->right, e);
    const auto& c = std::get<Predicate::Node::Compare>(node.v);
    if (c.field == Field::pid) {
        const bool same = e.pid == std::get<int64_t>(c.value);
        return c.op == Op::equal ? same : !same;
    }
    // Case-insensitive comparison lowercases both sides: process ==[c] "ZEL" matches the process
    // "zel".
    const std::string text = c.caseInsensitive ? lower(fieldText(e, c.field)) : fieldText(e, c.field);
    const std::string value =
        c.caseInsensitive ? lower(std::get<std::string>(c.value)) : std::get<std::string>(c.value);
    switch (c.op) {
        case Op::equal:
            return text == value;
        case Op::notEqual:
            return text != value;
        case Op::contains:
            return text.find(value) != std::string::npos;
        case Op::beginsWith:
            // rfind starting at position 0 can only find the value at the start, which makes this
            // a prefix test.
            return text.rfind(value, 0) == 0;
        case Op::endsWith:
            // The size check keeps the subtraction from wrapping when the value is longer than the
            // text.
            return text.size() >= value.size() && text.compare(text.size() - value.size(), value.size(), value) == 0;
        case Op::like:
            return likeMatch(text, value);
    }
    return false;
}

// Where a node is written: a chain of one kind needs no parentheses, a
// different kind inside it (or anything compound under NOT) does.
enum class Context { top, inAnd, inOr, inNot };

// Example: AND(OR(a, b), c) is written as "(a OR b) AND c". A compound operand under NOT is always
// parenthesized, because inNot never equals either chain kind.
std::string describe(const Predicate::Node& node, Context context) {
    if (auto* n = std::get_if<Predicate::Node::Not>(&node.v)) return "NOT " + describe(*n->operand, Context::inNot);
    if (auto* l = std::get_if<Predicate::Node::Logical>(&node.v)) {
        const Context own = l->isAnd ? Context::inAnd : Context::inOr;
        const std::string text = describe(*l->left, own) + (l->isAnd ? " AND " : " OR ") + describe(*l->right, own);
        return context == Context::top || context == own ? text : "(" + text + ")";
    }
    const auto& c = std::get<Predicate::Node::Compare>(node.v);
    static constexpr const char* kOps[] = {"==", "!=", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE"};
    // Operators are written in canonical form, so "=" reads back as "==" and "<>" as "!=".
    std::string text = c.key + " " + kOps[static_cast<int>(c.op)];
    if (!c.modifiers.empty()) text += "[" + c.modifiers + "]";
    text += " ";
    if (auto* s = std::get_if<std::string>(&c.value))
        text += quotedText(*s);
    else
        text += std::to_string(std::get<int64_t>(c.value));
    return text;
}

}  // namespace

Predicate Predicate::parse(std::string_view text) {
    Predicate p;
    // Throws UsageError on bad text, so a Predicate returned from here always has a root.
    p.root_ = Parser(text).parseAll();
    return p;
}

bool Predicate::matches(const Entry& entry) const { return evaluate(*root_, entry); }

std::string Predicate::description() const { return describe(*root_, Context::top); }

// ---------------------------------------------------------------- arguments

namespace {

double durationSeconds(const std::string& text) {
    size_t used = 0;
    double value = 0;
    try {
        // Example: "1.5h" reads 1.5 and leaves "h" as the unit, which gives 5400 seconds.
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        throw UsageError("--last: \"" + text + "\" is not a time (N, Ns, Nm, Nh, Nd or boot)");
    }
    const std::string unit = text.substr(used);
    double scale = 0;
    if (unit.empty() || unit == "s")
        scale = 1;
    else if (unit == "m")
        scale = 60;
    else if (unit == "h")
        scale = 3600;
    else if (unit == "d")
        scale = 86400;
    // An unknown unit leaves scale at 0. A negative or non-finite value, such as "inf", is
    // rejected with the same message.
    if (scale == 0 || !std::isfinite(value) || value < 0)
        throw UsageError("--last: \"" + text + "\" is not a time (N, Ns, Nm, Nh, Nd or boot)");
    return value * scale;
}

}  // namespace

ShowRequest parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("no command");
    if (arguments[0] != "show") throw UsageError("unknown command \"" + arguments[0] + "\" (only show is simulated)");
    ShowRequest request;
    // Options may come in any order; a later --last replaces an earlier one.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Advances i past the value, so an option's value is never read as the next option; a
        // missing value throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        if (arg == "--predicate") {
            if (request.predicate) throw UsageError("--predicate given twice");
            request.predicate = Predicate::parse(value());
        } else if (arg == "--last") {
            const std::string& v = value();
            // "boot" and a duration exclude each other, and whichever --last comes last decides.
            if (v == "boot") {
                request.sinceBoot = true;
                request.lastSeconds.reset();
            } else {
                request.lastSeconds = durationSeconds(v);
                request.sinceBoot = false;
            }
        } else if (arg == "--info") {
            request.info = true;
        } else if (arg == "--debug") {
            request.debug = true;
        } else if (arg == "--style") {
            // The value is still consumed, so that "--style default" is accepted as a harmless
            // pair.
            if (value() != "default") throw UsageError("--style: only the default style is simulated");
        } else {
            // Archives and the other options of the system's tool are not simulated.
            throw UsageError("unrecognized argument \"" + arg + "\"");
        }
    }
    return request;
}

// ---------------------------------------------------------------- output

namespace {

std::string timestamp(double time) {
    // Whole microseconds first, so a time held as a double shows the digits it was made from.
    const long long total = std::llround(time * 1e6);
    const auto whole = static_cast<time_t>(total / 1000000 - (total % 1000000 < 0 ? 1 : 0));
    const auto micro = static_cast<long>(total - static_cast<long long>(whole) * 1000000);
    tm local{};
    // Converted in the local time zone of the process running the tool.
    localtime_r(&whole, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%06ld%s", date, micro, zone);
    return out;
}

}  // namespace

std::string render(const ShowRequest& request, const std::vector<Entry>& entries, double now, double bootTime) {
    std::string out;
    if (request.predicate) out += "Filtering the log data using \"" + request.predicate->description() + "\"\n";
    // --info and --debug only suppress this notice; entries are never filtered by level, and each
    // one prints as Default.
    if (!request.info && !request.debug)
        out += "Skipping info and debug messages, pass --info and/or --debug to include.\n";
    out += "Timestamp                       Thread     Type        Activity             PID    TTL  \n";

    // Example: with now at 1000 and --last 5m, the window starts at 700. Without --last, every
    // entry up to now is shown, and entries after now are always skipped.
    const double from = request.sinceBoot ? bootTime : request.lastSeconds ? now - *request.lastSeconds : -INFINITY;
    size_t shown = 0;
    for (const auto& e : entries) {
        if (e.time < from || e.time > now) continue;
        if (request.predicate && !request.predicate->matches(e)) continue;
        ++shown;
        std::string message = e.message;
        // With a subsystem set, the message gains a "[subsystem:category] " prefix; an empty
        // category gives "[subsystem:] ".
        if (!e.subsystem.empty()) message = "[" + e.subsystem + ":" + e.category + "] " + message;
        char thread[24];
        // The thread column is derived from the pid, so pid 42 shows as 0x102a.
        std::snprintf(thread, sizeof thread, "0x%llx", static_cast<unsigned long long>(0x1000 + e.pid));
        char line[160];
        // Field widths line up with the header line above.
        std::snprintf(line, sizeof line, "%-31s %-10s %-11s %-20s %-6lld %-4d ", timestamp(e.time).c_str(), thread,
                      "Default", "0x0", static_cast<long long>(e.pid), 0);
        out += line + e.process + ": " + message + "\n";
    }

    out += std::string(116, '-') + "\n";
    char summary[256];
    // Only the Default count reflects the entries shown; every other figure is a fixed 0.
    std::snprintf(summary, sizeof summary,
                  "Log      - Default: %10zu, Info: %16d, Debug: %13d, Error: %10d, Fault: %10d\n"
                  "Activity - Create: %11d, Transition: %10d, Actions: %11d\n",
                  shown, 0, 0, 0, 0, 0, 0, 0);
    out += summary;
    return out;
}

}  // namespace zel::machine::sim::logtool
