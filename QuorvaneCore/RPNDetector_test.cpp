/*
 * Checks the configuration detector by feeding it controller runs and comparing both the final
 * result and the intermediate steps. The zone tests then compare the listed member channels with
 * the membership query, and check the JSON text form in both directions. A last test reads the
 * initial state of the process-wide occlusion flag.
 */
#include "QuorvaneCore/RPNDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/RenderGate.h"

namespace qv {
namespace {

using CC = std::pair<std::uint8_t, std::uint8_t>;

// Feeds the run to a fresh detector; every result but the last must be none.
std::optional<RPNDetection> feed(const std::vector<CC>& run, std::int64_t channel, RPNDetector* detector = nullptr) {
    // The local detector serves callers that pass none; passing one lets a test continue a run it
    // has already begun. An empty run returns none.
    RPNDetector local;
    RPNDetector& d = detector ? *detector : local;
    std::optional<RPNDetection> last;
    for (std::size_t i = 0; i < run.size(); ++i) {
        last = d.process(run[i].first, run[i].second, channel);
        if (i + 1 < run.size()) {
            // A non-fatal check, so the rest of the run is still fed and the final result is still
            // compared.
            EXPECT_FALSE(last) << "early result at message " << i;
        }
    }
    return last;
}

TEST(RPNDetector, RecognisesTheConfigurationRun) {
    const std::vector<CC> full = {{101, 0}, {100, 6}, {6, 15}, {38, 0}, {101, 127}, {100, 127}};
    struct Case {
        const char* what;
        std::vector<CC> run;
        std::int64_t channel;
        std::optional<RPNDetection> result;
    };
    // With 38=0 missing, 101=127 arrives in dataMSB and drops the detector to idle, so 100=127 has
    // nothing to close. In the repeated run the second 100=6, 38=0 and 101=127 each leave the step
    // unchanged.
    const Case cases[] = {
        {"lower on channel 0", full, 0, RPNDetection{MPEZoneType::lower, 15}},
        {"upper on channel 15", full, 15, RPNDetection{MPEZoneType::upper, 15}},
        {"upper on any other channel", full, 5, RPNDetection{MPEZoneType::upper, 15}},
        {"missing 38=0", {{101, 0}, {100, 6}, {6, 15}, {101, 127}, {100, 127}}, 0, std::nullopt},
        {"last data entry wins",
         {{101, 0}, {100, 6}, {6, 3}, {6, 7}, {38, 0}, {101, 127}, {100, 127}},
         0,
         RPNDetection{MPEZoneType::lower, 7}},
        {"repeated steps are tolerated",
         {{101, 0}, {100, 6}, {100, 6}, {6, 4}, {38, 0}, {38, 0}, {101, 127}, {101, 127}, {100, 127}},
         0,
         RPNDetection{MPEZoneType::lower, 4}},
        {"other controller resets", {{101, 0}, {100, 6}, {7, 100}, {100, 127}}, 0, std::nullopt},
        {"count not clamped", {{101, 0}, {100, 6}, {6, 100}, {38, 0}, {101, 127}, {100, 127}}, 0,
         RPNDetection{MPEZoneType::lower, 100}},
        {"38 with a value resets", {{101, 0}, {100, 6}, {6, 3}, {38, 1}, {101, 127}, {100, 127}}, 0, std::nullopt},
        {"other parameter is ignored", {{101, 0}, {100, 0}, {6, 3}, {38, 0}, {101, 127}, {100, 127}}, 0,
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.run, c.channel), c.result) << c.what;
}

// Looks at step and pendingCount directly, since process returns none for every message but the
// closing one and so cannot show where a run stands.
TEST(RPNDetector, StepsAdvanceAndRestartFromNullMSB) {
    RPNDetector d;
    EXPECT_EQ(d.step, RPNDetector::Step::idle);
    d.process(101, 0, 0);
    EXPECT_EQ(d.step, RPNDetector::Step::rpnMSB);
    d.process(100, 6, 0);
    d.process(6, 9, 0);
    EXPECT_EQ(d.step, RPNDetector::Step::dataMSB);
    EXPECT_EQ(d.pendingCount, 9);
    d.process(38, 0, 0);
    d.process(101, 127, 0);
    EXPECT_EQ(d.step, RPNDetector::Step::nullMSB);
    // 101=0 restarts the run from any step.
    EXPECT_FALSE(d.process(101, 0, 0));
    EXPECT_EQ(d.step, RPNDetector::Step::rpnMSB);
    EXPECT_EQ(d.pendingCount, 9);  // kept until the next data entry
    // This run needs no 101=0 of its own because the restart above left d in rpnMSB. Its 6=2
    // replaces the 9 kept from the abandoned run.
    EXPECT_EQ(feed({{100, 6}, {6, 2}, {38, 0}, {101, 127}, {100, 127}}, 0, &d),
              (RPNDetection{MPEZoneType::lower, 2}));
    EXPECT_EQ(d.step, RPNDetector::Step::idle);
}

TEST(MPEZone, MemberChannelsFollowTheLayout) {
    struct Case {
        MPEZoneType type;
        std::int64_t count;
        std::vector<std::int64_t> members;
    };
    // Lower zones count up from channel 1 and upper zones count down from 14. An upper count of 3
    // therefore starts at 15 - 3 = 12, and a count of 16 starts at -1. Zero and negative counts
    // give no members.
    const Case cases[] = {
        {MPEZoneType::lower, 3, {1, 2, 3}},
        {MPEZoneType::upper, 3, {12, 13, 14}},
        {MPEZoneType::lower, 15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {MPEZoneType::upper, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {MPEZoneType::lower, 0, {}},
        {MPEZoneType::upper, -2, {}},
        {MPEZoneType::lower, 17, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},  // not clamped
        {MPEZoneType::upper, 16, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        const MPEZone zone{c.type, c.count, 48};
        EXPECT_EQ(zone.memberChannels(), c.members) << c.count;
        // The range -3 to 18 passes both ends of the longest lists (-1 and 17), so channels just
        // outside a zone are tested as well as those inside.
        for (std::int64_t ch = -3; ch < 19; ++ch) {
            const bool listed = std::find(c.members.begin(), c.members.end(), ch) != c.members.end();
            EXPECT_EQ(zone.isMemberChannel(ch), listed) << c.count << " ch " << ch;
        }
    }
    // A decoded count beyond anything MIDI can carry lists at most 127 channels.
    EXPECT_EQ((MPEZone{MPEZoneType::lower, INT64_MAX, 48}.memberChannels().size()), 127u);
    // The 127 limit applies to the list only: channel 1000 still counts as a member under the huge
    // count.
    EXPECT_TRUE((MPEZone{MPEZoneType::lower, INT64_MAX, 48}.isMemberChannel(1000)));
    // Channel 0 is the lower zone's master and 15 the upper's, so neither may turn up among its
    // own zone's members, even at the full count of 15.
    for (std::int64_t count = 0; count <= 15; ++count) {
        EXPECT_FALSE((MPEZone{MPEZoneType::lower, count, 48}.isMemberChannel(0)));
        EXPECT_FALSE((MPEZone{MPEZoneType::upper, count, 48}.isMemberChannel(15)));
    }
    EXPECT_TRUE((MPEZone{MPEZoneType::lower, 3, 48}.isMasterChannel(0)));
    EXPECT_EQ((MPEZone{MPEZoneType::upper, 3, 48}.masterChannel()), 15);
}

TEST(MPEZone, TypeRawValuesAndEncoding) {
    EXPECT_EQ(mpeZoneTypeFromRaw(1), MPEZoneType::upper);
    EXPECT_FALSE(mpeZoneTypeFromRaw(2));
    const MPEZone zone{MPEZoneType::upper, 7, 48};
    // The comparison is on exact text, so key order, spacing and the numeric form of type are all
    // part of what is pinned down.
    EXPECT_EQ(zone.encode(), R"({"type":1,"memberCount":7,"bendRange":48})");
    auto back = MPEZone::decode(zone.encode());
    // Fatal, unlike the other checks, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, zone);
    // In order: a missing bendRange, a type outside the two zones, a count given as a string,
    // truncated JSON, and valid JSON that is not an object.
    for (const char* bad : {R"({"type":0,"memberCount":7})", R"({"type":2,"memberCount":7,"bendRange":48})",
                            R"({"type":0,"memberCount":"7","bendRange":48})", "[1,2", "null"}) {
        EXPECT_FALSE(MPEZone::decode(bad)) << bad;
    }
}

// Reads the shared flag itself, so it holds only while no earlier test in the same process has set
// it.
TEST(RenderGate, StartsVisible) { EXPECT_FALSE(RenderGate::isMainWindowOccluded.load()); }

}  // namespace
}  // namespace qv
