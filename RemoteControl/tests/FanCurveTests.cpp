/*
 * Tests FanCurve. It covers how a curve turns a temperature into a fan share, and how validate
 * checks its power source, name, sensor, fan and points against the fans and sensors offered. It
 * also covers how movePoint, insertPoint and addShapePreservingPoints edit points while keeping
 * the curve valid. Curves are built with samples::curve from temperature and percent pairs.
 * Validation is read as the ControlFailure code, with an empty string meaning the curve passed.
 * The last tests cover the power-source cases and which JSON members a curve may lack or hold of
 * another kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/FanCurve.h"
#include "Samples.h"

using namespace zel;
using samples::curve;

namespace {

using Points = std::vector<FanCurvePoint>;
const double notANumber = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

// Runs validate and turns the outcome into a string: empty when nothing is thrown, otherwise the
// ControlFailure code. By default it offers the two sample fans and the sample sensors.
std::string failureOf(const FanCurve& c, const std::vector<FanCapability>& fans = samples::twoFans(),
                      const std::vector<std::string>& sensors = samples::sensors()) {
    try {
        c.validate(fans, sensors);
        return "";
    } catch (const ControlFailure& f) {
        return f.code();
    }
}

// Builds names out of characters made of several code points.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// normalizedPercent interpolates linearly between neighbouring points and holds the end percent
// outside them. For example, with 40→20 and 80→100, 60 °C lies halfway, giving 20 + 0.5·80 = 60 %,
// or 0.6. With three points, 70 °C lies halfway from 50→40 to 90→100, giving 70 %. An absent, NaN
// or infinite temperature gives 1.0, not the held end value.
TEST(FanCurve, EvaluatesAlongItsLinesAndAsksForFullOutputWhenItCannot) {
    const FanCurve two = curve({{40, 20}, {80, 100}});
    const FanCurve three = curve({{30, 20}, {50, 40}, {90, 100}});
    const std::tuple<const FanCurve*, std::optional<double>, double> cases[] = {
        {&two, 60.0, 0.6},   {&two, 30.0, 0.2},         {&two, 40.0, 0.2},       {&two, 90.0, 1.0},
        {&two, 80.0, 1.0},   {&two, std::nullopt, 1.0}, {&two, notANumber, 1.0}, {&two, -inf, 1.0},
        {&three, 70.0, 0.7}, {&three, 50.0, 0.4},       {&three, 40.0, 0.3},
    };
    for (const auto& [c, t, expected] : cases)
        EXPECT_DOUBLE_EQ(c->normalizedPercent(t), expected) << (t ? std::to_string(*t) : "absent");

    // A single point, points under 1 °C apart, or a falling percent all make the curve ask for
    // full output at every temperature.
    for (const Points& broken : {Points{{40, 20}}, Points{{40, 20}, {40.5, 30}}, Points{{40, 50}, {60, 20}}}) {
        for (double t : {0.0, 40.0, 50.0, 200.0}) EXPECT_EQ(curve(broken).normalizedPercent(t), 1.0);
    }
}

// Points must number 2 to 16 and be finite. They must lie in 0…120 °C and 0…100 %, rise by at
// least 1 °C each step, and never fall in percent. Any breach gives invalid_curve_points.
TEST(FanCurve, PointRulesAreCheckedPointByPoint) {
    Points sixteen, seventeen;
    // sixteen gets temperatures 0, 5, …, 75 with percents 0…15. seventeen gets only the 17th point
    // here, and the next line puts the first sixteen in front of it.
    for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen).push_back({double(i * 5), i});
    seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());

    const std::pair<Points, bool> cases[] = {
        {{{40, 30}, {41, 30}}, true},  // exactly 1 °C apart, equal percents
        {{{0, 0}, {120, 100}}, true},  // the ends of both ranges
        {sixteen, true},
        {{{40, 30}, {40.5, 40}}, false},   // too close
        {{{40, 30}, {60, 29}}, false},     // falling percent
        {{{40, 30}}, false},               // too few
        {seventeen, false},                // too many
        {{{40, 30}, {120.5, 40}}, false},  // too hot
        {{{-0.5, 30}, {40, 40}}, false},   // below zero
        {{{40, 30}, {60, 101}}, false},    // above 100 %
        {{{40, -1}, {60, 10}}, false},     // below 0 %
        {{{notANumber, 30}, {60, 40}}, false},
        {{{40, 30}, {inf, 40}}, false},
    };
    for (const auto& [points, valid] : cases) {
        SCOPED_TRACE(::testing::PrintToString(points.size()) + " points");
        EXPECT_EQ(failureOf(curve(points)), valid ? "" : "invalid_curve_points");
    }
}

// validate throws on the first check that fails. An unsupported power source comes before
// everything else, and the name, sensor and fan come before the points. Names must be non-blank
// and at most 64 user-perceived characters long. Unicode blanks such as the ideographic space
// count as blank. "always" is refused as a curve sensor, as are unknown sensors and fans that are
// not offered.
TEST(FanCurve, ValidationStopsAtTheFirstFailingCheck) {
    const Points good{{40, 20}, {80, 100}};
    const Points bad{{40, 20}};
    // Copies a sample curve built from points and applies change to it.
    const auto with = [&](auto change, const Points& points) {
        FanCurve c = curve(points);
        change(c);
        return c;
    };
    const auto unsupportedSource = [](FanCurve& c) { c.powerSource = CoolingPowerSource::unsupported; };
    const auto blankName = [](FanCurve& c) { c.name = " \n\t "; };

    const std::pair<FanCurve, const char*> cases[] = {
        // An unknown power source wins over every other fault.
        {with(
             [&](FanCurve& c) {
                 unsupportedSource(c);
                 blankName(c);
                 c.sensor = "nope";
             },
             bad),
         "unsupported_value"},
        {with(blankName, bad), "invalid_curve"},
        {with([](FanCurve& c) { c.name = std::string(64, 'x'); }, good), ""},
        {with([](FanCurve& c) { c.name = std::string(65, 'x'); }, good), "invalid_curve"},
        // Surrounding blanks count: the length is measured untrimmed.
        {with([](FanCurve& c) { c.name = " " + std::string(63, 'x') + " "; }, good), "invalid_curve"},
        // User-perceived characters: a flag, a family emoji and a combining
        // accent each count once.
        {with([](FanCurve& c) { c.name = repeated("\U0001F1E8\U0001F1ED", 64); }, good), ""},
        {with([](FanCurve& c) { c.name = repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 64); }, good), ""},
        {with([](FanCurve& c) { c.name = repeated("e\u0301", 64); }, good), ""},
        {with([](FanCurve& c) { c.name = repeated("e\u0301", 65); }, good), "invalid_curve"},
        {with([](FanCurve& c) { c.name = "\u3000\u00a0"; }, good), "invalid_curve"},
        {with([](FanCurve& c) { c.sensor = "always"; }, good), "invalid_curve"},
        {with([](FanCurve& c) { c.sensor = "sensor:TX9Z"; }, good), "invalid_curve"},
        {with([](FanCurve& c) { c.sensor = "sensor:TC0P"; }, good), ""},
        {with([](FanCurve& c) { c.fanID = 2; }, good), "invalid_curve"},
        {with([](FanCurve& c) { c.fanID = 1; }, good), ""},
        {with([](FanCurve& c) { c.powerSource = CoolingPowerSource::battery; }, good), ""},
        {with([](FanCurve&) {}, bad), "invalid_curve_points"},
    };
    // The name is printed with any mismatch, to tell the rows apart.
    for (const auto& [c, code] : cases) EXPECT_EQ(failureOf(c), code) << c.name;

    // An absent fan passes whatever fans are offered.
    EXPECT_EQ(failureOf(curve(good), {}), "");
}

// movePoint rounds the new values to whole numbers and then clamps them. The temperature is kept
// at least 1 °C inside both neighbours, or within 0…120 at the ends. The percent is kept between
// the neighbours' percents. For example, moving index 1 to 95.4 °C and 130 % gives 89 °C, one
// below the next point at 90, and 100 %, the next point's percent. An index out of range or a
// non-finite input leaves the curve unchanged.
TEST(FanCurve, MovingAPointKeepsItBetweenItsNeighbours) {
    const Points start{{30, 20}, {50, 40}, {90, 100}};
    struct Case {
        int64_t index;
        double temperature, percent;
        Points expected;
    };
    const Case cases[] = {
        {1, 95.4, 130, {{30, 20}, {89, 100}, {90, 100}}},
        {1, 60.5, 70.5, {{30, 20}, {61, 71}, {90, 100}}},
        {0, -5, 50.6, {{0, 40}, {50, 40}, {90, 100}}},
        {2, 130, 99.5, {{30, 20}, {50, 40}, {120, 100}}},
        {1, 10, 0, {{30, 20}, {31, 20}, {90, 100}}},
        {3, 60, 60, start},
        {-1, 60, 60, start},
        {1, inf, 60, start},
        {1, 60, notANumber, start},
    };
    for (const auto& c : cases) {
        FanCurve moved = curve(start);
        moved.movePoint(c.index, c.temperature, c.percent);
        EXPECT_EQ(moved.points, c.expected) << c.index << " to " << c.temperature << ", " << c.percent;
    }

    // No room between the neighbours, or neighbours out of order: nothing moves.
    for (const Points& stuck : {Points{{30, 20}, {31, 30}, {31.5, 40}}, Points{{30, 50}, {40, 30}, {50, 40}}}) {
        FanCurve c = curve(stuck);
        c.movePoint(1, 35, 35);
        EXPECT_EQ(c.points, stuck);
    }
    // Exactly one place left: the point goes there.
    FanCurve tight = curve({{30, 20}, {31, 30}, {32, 40}});
    // The neighbours at 30 and 32 allow only 31, so 40 °C is pulled there. 35 % lies between 30
    // and 40 and is kept.
    tight.movePoint(1, 40, 35);
    EXPECT_EQ(tight.points[1], (FanCurvePoint{31, 35}));
    // A point moved onto a fractional bound stays valid.
    FanCurve fractional = curve({{30.25, 20}, {50, 40}, {90, 100}});
    // The lower bound is the previous point plus 1, so 30.25 gives 31.25 without rounding, and the
    // curve still validates.
    fractional.movePoint(1, 0, 0);
    EXPECT_EQ(fractional.points[1].temperatureCelsius, 31.25);
    EXPECT_EQ(failureOf(fractional), "");
}

// insertPoint splits the widest temperature gap, taking the lowest on a tie. It puts the new point
// at the gap's midpoint with the line's percent rounded. For example, 30→20 and 50→41 tie with
// 50→70 at 20 °C, so 40 °C gets 30.5, which rounds to 31. The temperature itself is not rounded,
// as 42.5 shows.
TEST(FanCurve, InsertingSplitsTheWidestGapLowestFirst) {
    const std::pair<Points, Points> cases[] = {
        {{{30, 20}, {50, 40}, {90, 100}}, {{30, 20}, {50, 40}, {70, 70}, {90, 100}}},
        {{{30, 20}, {50, 41}, {70, 60}}, {{30, 20}, {40, 31}, {50, 41}, {70, 60}}},
        {{{40, 30}, {45, 45}}, {{40, 30}, {42.5, 38}, {45, 45}}},
        {{{40, 30}, {41.5, 45}}, {{40, 30}, {41.5, 45}}},  // no gap of 2 °C
    };
    for (const auto& [start, expected] : cases) {
        FanCurve c = curve(start);
        c.insertPoint();
        EXPECT_EQ(c.points, expected);
    }

    Points sixteen, fifteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back({double(i * 5), i});
    fifteen.assign(sixteen.begin(), sixteen.end() - 1);
    // canInsertPoint is false at 16 points, when no gap reaches 2 °C, and for a single point. In
    // those cases insertPoint leaves the curve as it is.
    EXPECT_FALSE(curve(sixteen).canInsertPoint());
    EXPECT_TRUE(curve(fifteen).canInsertPoint());
    EXPECT_FALSE(curve({{40, 30}, {41.5, 40}}).canInsertPoint());
    EXPECT_FALSE(curve({{40, 30}}).canInsertPoint());
    FanCurve full = curve(sixteen);
    full.insertPoint();
    EXPECT_EQ(full.points, sixteen);
}

TEST(FanCurve, AddedPointsLeaveTheShapeAlone) {
    struct Case {
        Points start;
        int64_t count;
        bool added;
        Points expected;  // the start again when nothing was added
    };
    Points fifteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back({double(i * 5), i});
    const Case cases[] = {
        {{{40, 30}, {80, 90}}, 2, true, {{40, 30}, {50, 45}, {60, 60}, {80, 90}}},
        {{{0, 50}, {1, 51}}, 1, true, {{0, 50}, {1, 51}, {60.5, 51}}},
        {{{1, 50}, {2, 51}}, 1, true, {{0, 50}, {1, 50}, {2, 51}}},
        {{{40, 50}, {80, 50}}, 1, true, {{40, 50}, {60, 50}, {80, 50}}},
        {{{0, 50}, {120, 51}}, 1, false, {{0, 50}, {120, 51}}},
        {fifteen, 2, false, fifteen},
        {{{40, 30}, {80, 90}}, 0, false, {{40, 30}, {80, 90}}},
        {{{40, 30}}, 1, false, {{40, 30}}},
        {{{40, 30}, {40.5, 90}}, 1, false, {{40, 30}, {40.5, 90}}},
        {{{40, 30}, {80, 90}}, std::numeric_limits<int64_t>::max(), false, {{40, 30}, {80, 90}}},
    };
    for (const auto& c : cases) {
        // Tags failures with the count and the starting size.
        SCOPED_TRACE(::testing::PrintToString(c.count) + " added to " + std::to_string(c.start.size()));
        FanCurve subject = curve(c.start);
        const FanCurve before = subject;
        // Returns false, and must leave the points untouched, for a count of 0, a single point, a
        // gap too narrow, a curve that would pass 16 points, or a count of int64 max.
        EXPECT_EQ(subject.addShapePreservingPoints(c.count), c.added);
        EXPECT_EQ(subject.points, c.expected);
        if (!c.added) continue;
        // Samples every quarter degree from below 0 to above 120 °C, checking the added points
        // changed nothing.
        for (double t = -5; t <= 125; t += 0.25)
            EXPECT_NEAR(subject.normalizedPercent(t), before.normalizedPercent(t), 1e-12) << t;
    }

    // Flat ends fill up until there is no room left; then nothing is kept.
    FanCurve edges = curve({{0, 50}, {119, 51}});
    // Two points do not fit, so neither is kept. One does fit, at the 120 °C end.
    EXPECT_FALSE(edges.addShapePreservingPoints(2));
    EXPECT_EQ(edges.points, (Points{{0, 50}, {119, 51}}));
    EXPECT_TRUE(edges.addShapePreservingPoints(1));
    EXPECT_EQ(edges.points.back(), (FanCurvePoint{120, 51}));
}

// includes(source, onBattery) tells whether a curve with that source applies in that power state.
// unsupported applies in neither. coolingPowerSourceAllCases lists only the three real sources,
// with powerAdapter second.
TEST(CoolingPowerSource, IncludesTheMatchingPowerStates) {
    const std::tuple<CoolingPowerSource, bool, bool> cases[] = {
        {CoolingPowerSource::both, true, true},
        {CoolingPowerSource::powerAdapter, false, true},
        {CoolingPowerSource::battery, true, false},
        {CoolingPowerSource::unsupported, false, false},
    };
    for (const auto& [source, onBattery, onAdapter] : cases) {
        EXPECT_EQ(includes(source, true), onBattery) << rawValue(source);
        EXPECT_EQ(includes(source, false), onAdapter) << rawValue(source);
    }
    EXPECT_EQ(coolingPowerSourceAllCases.size(), 3u);
    EXPECT_EQ(coolingPowerSourceAllCases[1], CoolingPowerSource::powerAdapter);
}

// A curve needs id, name, sensor, enabled and points. fanID and powerSource may be absent, and are
// then left out when written. Unknown members in the curve and in its points are ignored.
TEST(FanCurve, ReadsLenientlyOnlyWhereAllowed) {
    const Json base = json::parse(R"({"id":"ab000000-0000-0000-0000-000000000001","name":"Quiet","sensor":"any",
        "enabled":true,"points":[{"temperatureCelsius":40,"percent":20,"note":"x"},{"temperatureCelsius":80.5,"percent":100}],
        "future":{"a":1}})");
    const FanCurve plain = fromJson<FanCurve>(base);
    EXPECT_EQ(plain.fanID, std::nullopt);
    EXPECT_EQ(plain.powerSource, std::nullopt);
    EXPECT_EQ(plain.points, (Points{{40, 20}, {80.5, 100}}));
    EXPECT_FALSE(toJson(plain).contains("fanID"));
    EXPECT_FALSE(toJson(plain).contains("powerSource"));

    // Power-source text maps like a mode: an unknown text becomes unsupported, which
    // containsUnsupportedValue reports. Null reads as absent.
    const std::pair<Json, std::optional<CoolingPowerSource>> sources[] = {
        {Json("battery"), CoolingPowerSource::battery},
        {Json("solar"), CoolingPowerSource::unsupported},
        {Json("unsupported"), CoolingPowerSource::unsupported},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& [text, expected] : sources) {
        Json doc = base;
        doc["powerSource"] = text;
        const FanCurve c = fromJson<FanCurve>(doc);
        EXPECT_EQ(c.powerSource, expected) << text;
        EXPECT_EQ(c.containsUnsupportedValue(), expected == CoolingPowerSource::unsupported);
        if (expected) {
            // A present source is written back as its raw text.
            EXPECT_EQ(toJson(c)["powerSource"], Json(std::string(rawValue(*expected))));
        }
    }

    Json numericSource = base;
    numericSource["powerSource"] = 1;
    // A number is not text, so this read throws instead of falling back.
    EXPECT_THROW(fromJson<FanCurve>(numericSource), json::Error);
    for (const char* key : {"id", "name", "sensor", "enabled", "points"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(fromJson<FanCurve>(missing), json::Error) << key;
    }
    Json badID = base;
    // The last group of the id is one character short, so it does not read as a Uuid.
    badID["id"] = "ab000000-0000-0000-0000-00000000000";
    EXPECT_THROW(fromJson<FanCurve>(badID), json::Error);
    Json fractionalPercent = base;
    fractionalPercent["points"][0]["percent"] = 20.5;
    // Point percents are integral, so 20.5 fails the whole curve.
    EXPECT_THROW(fromJson<FanCurve>(fractionalPercent), json::Error);
    Json pointWithoutPercent = base;
    pointWithoutPercent["points"][1].erase("percent");
    EXPECT_THROW(fromJson<FanCurve>(pointWithoutPercent), json::Error);
}
