// Remote commands, results and configurations arrive from outside. Any of
// them that reads must validate without crashing and read back, once
// written, equal to itself.
//
// The first two bytes pick a place in a fully populated command or result;
// the rest is parsed as JSON and put there, so most inputs are a valid record
// with one member replaced.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/PreferencePolicy.h"
#include "RemoteControl/RemoteCommand.h"
#include "RemoteControl/tests/Samples.h"

using namespace zel;

namespace {

using Pointer = Json::json_pointer;

// Depth-first, each node's pointer is recorded before its children's, starting with the empty root
// pointer, so containers as well as leaves become replacement targets.
void collectPaths(const Json& node, const Pointer& at, std::vector<Pointer>& out) {
    out.push_back(at);
    if (node.is_object()) {
        for (const auto& [key, child] : node.items()) collectPaths(child, at / key, out);
    } else if (node.is_array()) {
        for (size_t i = 0; i < node.size(); ++i) collectPaths(node[i], at / i, out);
    }
}

// Pairs a sample record's JSON with pointers to all of its nodes, so an input can be dropped at
// any one of them.
struct Template {
    Json document;
    std::vector<Pointer> paths;
    explicit Template(Json doc) : document(std::move(doc)) { collectPaths(document, Pointer(), paths); }
};

// Every optional member of a mutation present at once: the shape is wrong,
// but every field is read.
ControlMutation everyField() {
    return ControlMutation{
        .kind = ControlMutation::Kind::saveProfile,
        .mode = ControlMode::rules,
        .fanID = 1,
        .rpm = 2400,
        .manualRPMs = std::vector<int64_t>{1200, 2400},
        .linkFanSpeeds = true,
        .preferences = samples::preferences(),
        .battery = true,
        .rules = std::vector<ControlRule>{samples::rule()},
        .profile = samples::profile(),
        .profileID = samples::uuid(4),
        .curve = samples::curve({{30, 20}, {50, 40}, {90, 100}}),
        .curveID = samples::uuid(5),
    };
}

const Template& commandTemplate() {
    // A function-local static, so each template is built on first use and then reused for every
    // later input; the expected revision sits at the largest unsigned value.
    static const Template t(toJson(RemoteCommand{.id = samples::uuid(1),
                                                 .userID = samples::uuid(2),
                                                 .deviceID = samples::uuid(3),
                                                 .origin = CommandOrigin::web,
                                                 .createdAt = 1700000000,
                                                 .expiresAt = 1700000300,
                                                 .expectedRevision = UINT64_MAX,
                                                 .mutation = everyField()}));
    return t;
}

const Template& resultTemplate() {
    static const Template t(toJson(CommandResult{.commandID = samples::uuid(1),
                                                 .state = CommandState::applied,
                                                 .code = "applied",
                                                 .snapshot = {.revision = 7, .settings = samples::settings()},
                                                 .completedAt = 1700000001,
                                                 .executedAt = 1700000001}));
    return t;
}

// Writes the record to JSON text, parses it and reads it back; any difference aborts, which the
// fuzzer reports as a crash.
template <class T>
void expectRoundTrip(const T& record) {
    const T back = fromJson<T>(json::parse(json::dump(toJson(record))));
    if (!(back == record)) std::abort();
}

// Only ControlFailure is swallowed; any other exception escapes and ends the run, so validators
// must refuse through that type.
template <class Check>
void refusalOnly(Check check) {
    try {
        check();
    } catch (const ControlFailure&) {
    }
}

void exerciseCurve(FanCurve curve) {
    const auto fans = samples::twoFans();
    refusalOnly([&] { curve.validate(fans, samples::sensors()); });
    // Temperatures below, between and above the usual points; a NaN result also aborts, because
    // both comparisons with it are false.
    for (double t : {-1.0, 0.0, 45.5, 200.0}) {
        const double p = curve.normalizedPercent(t);
        if (!(p >= 0 && p <= 1)) std::abort();
    }
    // The edits only have to finish without crashing; what they produce is not checked.
    FanCurve edited = curve;
    edited.movePoint(1, 55, 50);
    edited.insertPoint();
    edited.addShapePreservingPoints(2);
}

void exerciseMutation(const ControlMutation& m) {
    refusalOnly([&] { m.validateShape(); });
    refusalOnly([&] { m.validateManualTargets(samples::twoFans()); });
    // Optional parts are exercised only when present.
    if (m.preferences) refusalOnly([&] { PreferencePolicy::validate(*m.preferences); });
    if (m.curve) exerciseCurve(*m.curve);
    if (m.profile) {
        refusalOnly([&] { m.profile->validate(samples::twoFans(), samples::sensors()); });
        FanProfile p = *m.profile;
        // setTarget runs on a copy against every sample fan, and the curves of that edited copy
        // are then exercised.
        for (const auto& fan : samples::twoFans()) p.setTarget(2500, fan, samples::twoFans(), false);
        for (const auto& curve : p.curves) exerciseCurve(curve);
    }
}

void exerciseSettings(const ControlSettings& s) {
    (void)s.curveLibrary();
    expectRoundTrip(s.hardwareControlSignature());
    for (const auto& profile : s.profiles) (void)profile.matches(s);
    (void)FanProfile::fromSettings(samples::uuid(9), "Captured", s);
}

// Input that does not read as T ends quietly, and only json::Error counts as such a refusal;
// anything that reads must round-trip and survive the exercise.
template <class T, class Exercise>
void readAndCheck(const Json& doc, Exercise exercise) {
    T record;
    try {
        record = fromJson<T>(doc);
    } catch (const json::Error&) {
        return;
    }
    expectRoundTrip(record);
    exercise(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The two leading bytes choose the place, so shorter input has nothing to choose.
    if (size < 2) return 0;
    Json value;
    try {
        value = json::parse(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    } catch (const json::Error&) {
        return 0;
    }
    // The top bit of the first byte picks result over command, and the remaining 15 bits form the
    // place: bytes 0x81 0x02 give a result and place 0x0102 = 258.
    const bool result = data[0] & 0x80;
    const size_t place = (size_t{data[0] & 0x7Fu} << 8) | data[1];
    const Template& t = result ? resultTemplate() : commandTemplate();
    Json doc = t.document;
    // The modulo folds any place into the node list; with 40 nodes, place 258 replaces node 18,
    // and node 0 replaces the whole document.
    doc[t.paths[place % t.paths.size()]] = value;

    if (result) {
        readAndCheck<CommandResult>(doc, [](const CommandResult& r) { exerciseSettings(r.snapshot.settings); });
    } else {
        readAndCheck<RemoteCommand>(doc, [](const RemoteCommand& c) { exerciseMutation(c.mutation); });
    }
    // The input on its own, as each kind of record.
    readAndCheck<RemoteCommand>(value, [](const RemoteCommand& c) { exerciseMutation(c.mutation); });
    // The same value is also read directly, with no template around it, as a command and as a full
    // configuration.
    readAndCheck<ControlSettings>(value, exerciseSettings);
    return 0;
}
