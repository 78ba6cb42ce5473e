/*
 * Checks a loop watch mostly by hand: messages go into its source and destination handlers, ticks
 * are called directly, and the maps, logs, mutes and connections that result are compared with
 * expected values. A source message leaves a recent entry keyed by its three bytes; a matching
 * destination copy soon after makes a route, and repeats from a rapidly firing source fill a
 * correlation window that can end in a confirmed loop. The handlers write to work maps, which the
 * rate tick publishes while it resets the per-second counts; the decay tick cools routes and
 * prunes old entries. Moving time.clock() changes the time alone, whereas time.advance also runs
 * the timers that fall due. The fixtures build on one another, from a bare session up to a route
 * with a way back.
 */
#include "Quorvane/systemmap/SystemMapState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/base/Observable.h"
#include "platform/base/testing/Eventually.h"

namespace qv {
namespace {

using testing::Batch;
using testing::contains;
using Color = AnimatedParticle::ParticleColor;

// The character takes several bytes in UTF-8, so the line is built by appending a string 43 times;
// the count-and-char constructor of std::string could not hold it.
const std::string kSeparator = [] {
    std::string s;
    for (int i = 0; i < 43; ++i) s += "\u2550";
    return s;
}();

// Adds nothing to the shared fixture; it gives the tests their suite name and serves as the base
// of the narrower fixtures below.
class SystemMapStateTest : public testing::SystemMapFixture {};

// ---------------------------------------------------------------- session

TEST_F(SystemMapStateTest, StartSessionLogsSubscribesConnectsEveryEndpointSeedsAndStartsBothTimers) {
    // The endpoints are added before startState because the session lists, connects and seeds what
    // exists at the moment it starts.
    const auto keys = addSource("Keys");
    const auto bus = addSource("Loop Bus");
    addDestination("Synth");
    startState();

    // The file is read directly here, past loopLog(), so pending lines have to be flushed first.
    // The raw text is needed because loopLog() returns lines without their time stamps.
    SystemMapLog::flush();
    const auto raw = testing::readFile(paths.loop);
    // Nine characters are the whole first line: seven for the stamp, one space and the newline.
    EXPECT_EQ(raw.substr(0, 9), "[1.000] \n");  // the empty first line holds only the stamp
    EXPECT_EQ(loopLog(), (std::vector<std::string>{
                             "",
                             kSeparator,
                             "[SESSION START] Quorvane Loop Detection \u2014 2023-11-14 22:13:20 +0000",
                             "[SESSION START] Thresholds: fastCorrelation=100 msgs in 250ms | hold=10s | dismiss=60min",
                             "[SESSION START] Sources (2): Keys, Loop Bus",
                             "[SESSION START] Destinations (1): Synth",
                             kSeparator,
                         }));
    EXPECT_TRUE(gateway->sourceSubscribers().contains("radar"));
    EXPECT_TRUE(gateway->listenerSubscribers().contains("radar"));
    // Just the two sources appear here. The destination is observed through the interceptor's tap
    // instead, which the next check covers.
    EXPECT_EQ(gateway->portInputStream()->connectedEndpoints(),
              (std::set<std::uint32_t>{keys.endpointRef, bus.endpointRef}));
    EXPECT_EQ(interceptor->taps, std::vector<std::string>{"Synth"});
    // The published maps are already filled at the start, without waiting for a rate tick, so an
    // observer sees the endpoints before any traffic.
    EXPECT_EQ(state->sourceActivities().size(), 2u);
    EXPECT_EQ(state->workSourceActivities().at("Keys"), EndpointActivity{});
    EXPECT_EQ(state->destActivities().count("Synth"), 1u);
    EXPECT_EQ(state->workDestActivities().count("Synth"), 1u);
    EXPECT_TRUE(state->isRunning());
    // An assertion that ends the test on failure, because both timers are dereferenced a few lines
    // down.
    ASSERT_TRUE(state->decayTimer() && state->rateTimer());
    EXPECT_FALSE(state->reconnectTimer());

    // A second start writes nothing and makes no second pair of timers.
    const auto timers = std::pair(*state->decayTimer(), *state->rateTimer());
    state->startSession();
    EXPECT_EQ(loopLog().size(), 7u);
    EXPECT_EQ(std::pair(*state->decayTimer(), *state->rateTimer()), timers);

    // The subscriptions reach the handlers.
    interceptor->onMessages({note("Synth \u2192")});
    // The message went in through the interceptor, not through a direct handler call, so a count
    // proves the subscription works. The key also shows that the listener's arrow suffix was
    // removed on the way.
    EXPECT_EQ(state->destMessageCounts().at("Synth"), 1);
}

TEST_F(SystemMapStateTest, WithNoEndpointsTheListsAreEmpty) {
    startState();
    const auto lines = loopLog();
    // The block keeps its seven lines without endpoints, and the assertion guards the two indexed
    // reads that follow.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "[SESSION START] Sources (0): ");
    EXPECT_EQ(lines[5], "[SESSION START] Destinations (0): ");
}

TEST_F(SystemMapStateTest, StopSessionEmptiesAllButDismissalsDisconnectsNothingAndTheDismissalOutlivesIt) {
    const auto keys = addSource("Keys");
    addDestination("Synth");
    startState();
    // The traffic and loops up to the rate tick exist to put something into the state's
    // containers, so that finding them empty after the stop means something.
    state->handleSourceMessage({note("Keys"), note("Keys")});
    state->handleDestinationMessage({note("Synth \u2192")});
    state->confirmLoop("Keys", "Synth", 300);
    // A confirmation is skipped while one of its ends is muted, and the first one muted both.
    // Without clearing, the reverse loop would not be recorded.
    gateway->mutedEndpoints().clear();
    // The same two names in the other order form a second loop, because the order of endpoints is
    // part of a loop's identity.
    state->confirmLoop("Synth", "Keys", 300);
    state->dismissLoop(state->detectedLoops().back());  // unmutes and reconnects both names
    // Dismissing has just unmuted both names, so another name is muted to show that the stop
    // empties the set itself.
    gateway->mutedEndpoints().insert("Other");
    // Publishes the work maps; otherwise the published activities and routes would hold no trace
    // of this traffic before the stop.
    state->rateTick();
    ASSERT_FALSE(state->detectedLoops().empty());

    markLog();
    state->stopSession();
    // Two loops were confirmed and the second was dismissed, which leaves one detected, one held
    // and one dismissed. The counts are therefore taken before the stop empties the lists.
    EXPECT_EQ(newLoopLines(), std::vector<std::string>{
                                  "[SESSION END] Quorvane Loop Detection stopped \u2014 detectedLoops=1 heldLoops=1 "
                                  "dismissed=1"});
    EXPECT_FALSE(state->isRunning());
    EXPECT_FALSE(state->decayTimer() || state->rateTimer() || state->reconnectTimer());
    EXPECT_FALSE(gateway->sourceSubscribers().contains("radar"));
    EXPECT_FALSE(gateway->listenerSubscribers().contains("radar"));
    EXPECT_TRUE(state->sourceActivities().empty() && state->destActivities().empty() && state->routes().empty());
    EXPECT_TRUE(state->particles().empty() && state->workSourceActivities().empty() &&
                state->workDestActivities().empty() && state->workRoutes().empty());
    EXPECT_TRUE(state->sourceRecent().empty() && state->sourceMessageCounts().empty() &&
                state->destMessageCounts().empty() && state->routeMessageCounts().empty());
    EXPECT_TRUE(state->routeCorrelationWindow().empty() && state->sourceLastArrival().empty() &&
                state->rapidFireHashes().empty());
    EXPECT_TRUE(state->detectedLoops().empty() && state->loopEndpoints().empty() && state->loopLastSeenAt().empty() &&
                state->heldLoops().empty());
    EXPECT_EQ(state->dismissedLoops().size(), 1u);
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
    // Connections are the owner's business after a stop.
    EXPECT_EQ(gateway->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{keys.endpointRef});
    // The tap on the one destination survives the stop as well, like the source connection above.
    EXPECT_EQ(interceptor->tapped.size(), 1u);

    state->stopSession();  // idle: nothing
    // No new mark was set, so the one line is still that of the first stop.
    EXPECT_EQ(newLoopLines().size(), 1u);

    state->startSession();
    markLog();
    // The new session starts with the mutes cleared, so the confirmation gets past the mute check
    // and is turned away by the dismissal kept from the earlier session.
    state->confirmLoop("Synth", "Keys", 300);
    EXPECT_TRUE(contains(newLoopLines(), "[CONFIRM] Skipped \u2014 loop is dismissed (key=Synth\u2192Keys)"));
    EXPECT_TRUE(state->detectedLoops().empty());
}

// ---------------------------------------------------------------- values

TEST(SystemMapValues, LoopsCompareByTheirEndpointsInOrder) {
    const LoopPath ab{UUID::random(), {"A", "B"}, 10, 1};
    // Differs from the first in its id and in both numbers, and still has to compare equal.
    const LoopPath ab2{UUID::random(), {"A", "B"}, 99, 7};
    const LoopPath ba{UUID::random(), {"B", "A"}, 10, 1};
    EXPECT_EQ(ab, ab2);
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab.key(), "A\u2192B");

    // The observed list of loops notifies nobody for a list differing only in ids.
    Observable<std::vector<LoopPath>> loops(std::vector<LoopPath>{ab});
    int notified = 0;
    auto sub = loops.subscribe([&](const auto&) { ++notified; });
    // set() returns whether the value changed. The equal list returns false and calls nobody, the
    // reversed one returns true, and the single notification also shows that subscribing alone
    // does not call back.
    EXPECT_FALSE(loops.set({ab2}));
    EXPECT_TRUE(loops.set({ba}));
    EXPECT_EQ(notified, 1);
}

TEST(SystemMapValues, ChipsAndNoteNames) {
    struct Case {
        std::uint8_t status, d1, d2;
        AnimatedParticle::ChipConfig chip;
    };
    // The low half of the status byte is the channel and does not affect the chip. A note on with
    // velocity 0 counts as a note off, as in the second case. Both kinds of aftertouch, 0xA0 and
    // 0xD0, get an empty text and the real-time colour.
    const Case cases[] = {
        {0x90, 60, 100, {"C4", Color::noteOn}}, {0x91, 61, 0, {"C#4", Color::noteOff}},
        {0x80, 0, 64, {"C-1", Color::noteOff}}, {0xB0, 7, 100, {"CC7", Color::cc}},
        {0xC3, 5, 0, {"PC5", Color::program}},  {0xE0, 0, 64, {"Bend", Color::pitchBend}},
        {0xA0, 60, 10, {"", Color::realTime}},  {0xD0, 60, 0, {"", Color::realTime}},
    };
    for (const auto& c : cases) {
        const VoiceMessage m(1, c.status, c.d1, c.d2);
        EXPECT_EQ(SystemMapState::chipConfig(m), c.chip) << int(c.status);
    }
    EXPECT_EQ(SystemMapState::noteName(61), "C#4");
    // Octaves start at -1, so a name is the note modulo 12 and the octave is note / 12 - 1: 127
    // gives 10 remainder 7, which is G in octave 9.
    EXPECT_EQ(SystemMapState::noteName(127), "G9");
    EXPECT_EQ(SystemMapState::noteName(0), "C-1");
}

// The watch compares times in ticks against bounds worked out once: each
// must say what comparing the milliseconds says, at the tick of the bound
// and beside it, either way round.
TEST(SystemMapValues, TickBoundsAgreeWithTheMillisecondsAtEveryEdge) {
    // Compares a span's precomputed tick bound with the plain millisecond comparison. One tick is
    // a nanosecond, so the edge is millis times 1e6: 250 ms gives 250,000,000 ticks. Zero, one
    // tick to either side of the edge and three times the edge are tried.
    const auto check = [](const systemmap::MillisSpan& span, double millis) {
        const auto edge = static_cast<clock::HostTime>(std::llround(millis * 1e6));
        for (const clock::HostTime ticks : {clock::HostTime{0}, edge - 1, edge, edge + 1, 3 * edge}) {
            const clock::HostTime at = 5'000'000'000ULL;
            // Both argument orders are tried because a span measures a distance: the later time
            // may come first or second. Adding to a base keeps the unsigned times from wrapping
            // below zero.
            for (const auto& [a, b] : {std::pair{at + ticks, at}, std::pair{at, at + ticks}}) {
                // within() leaves the edge itself out and withinOrAt() includes it, so the two
                // differ only at a distance of exactly the bound.
                EXPECT_EQ(span.within(a, b), systemmap::millisBetween(a, b) < millis) << millis << " " << ticks;
                EXPECT_EQ(span.withinOrAt(a, b), systemmap::millisBetween(a, b) <= millis) << millis << " " << ticks;
            }
        }
    };
    check(systemmap::kSpan<SystemMapState::kMatchMillis>, SystemMapState::kMatchMillis);
    check(systemmap::kSpan<SystemMapState::kArrivalMillis>, SystemMapState::kArrivalMillis);
    check(systemmap::kSpan<SystemMapState::kFastCorrelationWindowMillis>, SystemMapState::kFastCorrelationWindowMillis);
    // The interval is in seconds, so multiplying by 250 gives a quarter of it in milliseconds.
    check(systemmap::kSpan<SystemMapState::kDecayInterval * 250.0>, SystemMapState::kDecayInterval * 250.0);
    // The bound is 1.5 ticks: one tick lies inside for both comparisons and two ticks lie outside
    // for both, so rounding the bound carelessly would show up here.
    check(systemmap::MillisSpan(0.0000015), 0.0000015);  // not a whole tick
}

TEST_F(SystemMapStateTest, RewritingHeldAndDetectedLoopsWithEqualListsNotifiesNobody) {
    startState();
    state->confirmLoop("A", "B", 100);
    int detected = 0, held = 0;
    auto s1 = state->observe(SystemMapState::Field::detectedLoops, [&] { ++detected; });
    auto s2 = state->observe(SystemMapState::Field::heldLoops, [&] { ++held; });
    state->confirmLoop("A", "B", 100);  // muted: skipped
    // Without this the next call would stop at the mute check again and would not reach the branch
    // for duplicates.
    gateway->mutedEndpoints().clear();
    state->confirmLoop("A", "B", 100);  // a duplicate: heldLoops rewritten with an equal list
    state->rateTick();                  // both rewritten with the loops they hold
    // The lists are written again but compare equal to what they held, so an observer, such as a
    // view, is not woken for nothing.
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(held, 0);
}

// ---------------------------------------------------------------- source side

TEST_F(SystemMapStateTest, SourceBudgetSkipsTheBatchThatPassesFiveHundredButCountsIt) {
    startState();
    // Clock messages carry no voice bytes to correlate, so they use up the budget without leaving
    // recent entries or routes.
    const auto clockTick = SystemRealTimeMessage::create(1, SystemRealTimeType::clock, EndpointName("Clock"));
    state->handleSourceMessage(Batch(480, clockTick));
    markLog();
    // 480 + 40 = 520 passes the limit of 500, and the whole batch is skipped, not just the 20
    // messages beyond the limit.
    state->handleSourceMessage(repeat(note("Late"), 40));
    EXPECT_EQ(newLoopLines(),
              std::vector<std::string>{"[RATE LIMIT] Source budget exceeded: 520/500 \u2014 skipping 40 msgs"});
    // Counting comes before the budget check, so the rates stay true to the traffic even when the
    // handling is skipped.
    EXPECT_EQ(state->sourceMessageCounts().at("Late"), 40);
    EXPECT_EQ(state->totalSourceThisSecond(), 520);
    EXPECT_FALSE(state->workSourceActivities().contains("Late"));
    // Only the loop's marks of what repeats are kept over the budget: the
    // source fires the note rapidly and sent it just now, once.
    EXPECT_TRUE(state->rapidFireHashes().contains(SourceHashKey{"Late", {0x90, 0x3C, 0x64}}));
    // The hash is the note helper's default message: status 0x90, note 60, velocity 100. Within
    // the budget two copies leave two entries; over it the 40 copies share a single one.
    EXPECT_EQ(state->sourceRecent().at({0x90, 0x3C, 0x64}).size(), 1u);
    EXPECT_TRUE(state->routes().empty());

    // After the rate tick, a batch that reaches exactly 500 is handled.
    state->rateTick();
    // 480 + 20 = 500 is still allowed, so the limit is inclusive.
    state->handleSourceMessage(Batch(480, clockTick));
    state->handleSourceMessage(repeat(note("Late"), 20));
    EXPECT_EQ(state->totalSourceThisSecond(), 500);
    EXPECT_TRUE(state->workSourceActivities().contains("Late"));
}

TEST_F(SystemMapStateTest, SourceActivityKeepsTheLastTenSummariesAndFlagsChannels) {
    startState();
    Batch batch;
    // Eleven messages whose note number is their index, spread over channels 0 to 2 and
    // alternating between velocity 0 and 1. The first drops out of the ten that are kept, so the
    // front is number 1 with velocity 1, followed by number 2 with velocity 0.
    for (int i = 0; i < 11; ++i) batch.push_back(note("Keys", static_cast<std::uint8_t>(0x90 | (i % 3)), i, i % 2));
    state->handleSourceMessage(batch);
    const auto& keys = state->workSourceActivities().at("Keys");
    ASSERT_EQ(keys.lastMessages.size(), 10u);
    EXPECT_EQ(keys.lastMessages.front().data1, 1);
    EXPECT_EQ(keys.lastMessages.back().data1, 10);
    EXPECT_EQ(keys.lastMessages.front().data2, 1);
    EXPECT_EQ(keys.lastMessages[1].data2, 0);  // a velocity 0 note on is kept as it is
    EXPECT_EQ(keys.lastMessages.back().time, time.clock().hostTime());
    EXPECT_TRUE(keys.channelActive[0] && keys.channelActive[1] && keys.channelActive[2]);
    EXPECT_FALSE(keys.channelActive[3]);
    // A lit channel is enough to need decay, since the decay tick is what switches it off again.
    EXPECT_TRUE(state->needsDecay());

    // Clock messages only move the activity time.
    const auto clockTick = SystemRealTimeMessage::create(1, SystemRealTimeType::clock, EndpointName("Clock"));
    state->handleSourceMessage({clockTick});
    // Moves the clock between the two ticks, so the final check can tell the second message's time
    // from the first's.
    advanceMillis(40);
    state->handleSourceMessage({clockTick});
    const auto& clock = state->workSourceActivities().at("Clock");
    EXPECT_TRUE(clock.lastMessages.empty());
    EXPECT_EQ(clock.channelActive, (std::array<bool, 16>{}));
    EXPECT_EQ(clock.lastActivityTime, time.clock().hostTime());
}

TEST_F(SystemMapStateTest, TheSameMessageFromTwoSourcesInOneBatchMakesARoute) {
    startState();
    // Order within the batch sets the direction: A leaves a recent entry, then B's identical bytes
    // match it, which gives A to B.
    state->handleSourceMessage({note("A"), note("B")});
    const RouteKey ab{"A", "B"};
    ASSERT_EQ(state->workRoutes().size(), 1u);
    // The fields are the heat, the time of the last message, the message count and the loop mark.
    // A new match sets the heat to its full value of 1.
    EXPECT_EQ(state->workRoutes().at(ab), (RouteState{1.0, time.clock().hostTime(), 1, false}));
    EXPECT_EQ(state->routeMessageCounts().at(ab), 1);
    ASSERT_EQ(state->particles().size(), 1u);
    EXPECT_EQ(state->particles()[0].routeKey, ab);
    EXPECT_EQ(state->particles()[0].chipConfig, (AnimatedParticle::ChipConfig{"C4", Color::noteOn}));
    // Rapid fire means the same bytes twice from one source, so two different sources do not count
    // as such.
    EXPECT_TRUE(state->rapidFireHashes().empty());
    EXPECT_TRUE(state->routes().empty());  // published by the rate tick only
}

TEST_F(SystemMapStateTest, ARouteWithOneOfOurOwnOutputsPointsToTheOutput) {
    // The same batch as in the test above, but A is now also the name of an output this program
    // created. That alone turns the route round, although A's copy still came first.
    ports->createOutput("A");
    startState();
    state->handleSourceMessage({note("A"), note("B")});
    EXPECT_TRUE(state->workRoutes().contains(RouteKey{"B", "A"}));
    EXPECT_FALSE(state->workRoutes().contains(RouteKey{"A", "B"}));
}

TEST_F(SystemMapStateTest, TwiceFromOneSourceIsRapidFireAndNoRoute) {
    startState();
    // Both copies arrive at the same moment, so the gap between them is zero and the pair is
    // marked. A route needs a second name, hence none appears.
    state->handleSourceMessage({note("A"), note("A")});
    const SourceHashKey pair{"A", {0x90, 0x3C, 0x64}};
    EXPECT_TRUE(state->rapidFireHashes().contains(pair));
    EXPECT_TRUE(state->sourceLastArrival().contains(pair));
    EXPECT_TRUE(state->workRoutes().empty());
    EXPECT_EQ(state->sourceRecent().at({0x90, 0x3C, 0x64}).size(), 2u);

    // Two copies from A before B's: the route counts twice.
    state->handleSourceMessage({note("B")});
    // The single copy from B matches both entries that A left, and each match adds one to the
    // count and one particle.
    EXPECT_EQ(state->workRoutes().at(RouteKey{"A", "B"}).messageCount, 2);
    EXPECT_EQ(state->particles().size(), 2u);
}

TEST_F(SystemMapStateTest, ASixthSourceIsCorrelatedButNotRecorded) {
    startState();
    // Matching comes before recording: the sixth source finds all five earlier entries and makes a
    // route from each, but the list for one hash is already full at five, so it leaves no entry of
    // its own.
    state->handleSourceMessage({note("S1"), note("S2"), note("S3"), note("S4"), note("S5"), note("S6")});
    const auto& recent = state->sourceRecent().at({0x90, 0x3C, 0x64});
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.back().sourceName, "S5");
    for (const char* from : {"S1", "S2", "S3", "S4", "S5"})
        EXPECT_EQ(state->workRoutes().at(RouteKey{from, "S6"}).messageCount, 1) << from;
}

TEST_F(SystemMapStateTest, FiftyParticlesAreTheMostRoutesStillCount) {
    startState();
    Batch batch{note("A")};
    for (int i = 0; i < 60; ++i) batch.push_back(note("B"));
    state->handleSourceMessage(batch);
    // Each copy from B matches the one entry of A, which gives 60 matches. The particles stop at
    // their cap while the route's own count goes on.
    EXPECT_EQ(state->particles().size(), 50u);
    EXPECT_EQ(state->workRoutes().at(RouteKey{"A", "B"}).messageCount, 60);
}

// With nothing to fade the decay timer sleeps (the loop's next wake is the
// 1 s rate tick); a message wakes it: within one decay interval from a
// destination, within two from a source, whose next pass is due within one
// and a half and decays itself.
TEST_F(SystemMapStateTest, TheDecayTimerSleepsUntilAMessageNeedsIt) {
    startState();
    // Gives the decay timer a chance to find nothing to fade and go to sleep before the next
    // deadline is inspected.
    time.advance(2 * SystemMapState::kDecayInterval);
    const auto interval = clock::secondsToHostTime(SystemMapState::kDecayInterval);
    // Only the watch reads: its passes come the patient drain's interval apart.
    const auto twice = clock::secondsToHostTime(2 * PortInputStream::kPatientDrainInterval);
    ASSERT_TRUE(time.loop().nextDeadline());
    // With the decay timer asleep, the nearest deadline lies further off than two patient drain
    // intervals. A timer still running would show up as a much earlier wake.
    EXPECT_GT(*time.loop().nextDeadline() - clock::hostTimeNow(), twice);
    state->handleSourceMessage({note("A"), note("B")});
    ASSERT_TRUE(time.loop().nextDeadline());
    EXPECT_LE(*time.loop().nextDeadline() - clock::hostTimeNow(), twice);
    const RouteKey ab{"A", "B"};
    const double heat = state->workRoutes().at(ab).heat;
    // Nothing else arrives in this time, so a lower heat can only come from the timer that the
    // messages woke.
    time.advance(2 * PortInputStream::kPatientDrainInterval);
    EXPECT_LT(state->workRoutes().at(ab).heat, heat) << "the woken timer decays";

    // Nothing left to decay: asleep again, until a destination's copy.
    time.advance(6.0);
    // Heat takes 152 ticks to reach zero, so the six seconds have to cover that many decay
    // intervals. If the interval grew much, this assertion would be the first to fail.
    ASSERT_FALSE(state->needsDecay());
    EXPECT_GT(*time.loop().nextDeadline() - clock::hostTimeNow(), twice);
    state->handleDestinationMessage({note("Synth \u2192")});
    // No source pass is due for a destination message, so the bound is one plain decay interval,
    // tighter than the one for sources.
    EXPECT_LE(*time.loop().nextDeadline() - clock::hostTimeNow(), interval);
}

// While source passes come a drain interval apart, the decay tick runs once
// in each, for the decay intervals gone since, and its own timer never
// fires: the watch wakes the main thread once per pass. Once the passes
// stop, the timer decays on its own. With a table shown the drain's
// interval is the decay's; with the watch alone, a tenth of a second, and
// the heat fades as fast.
class SystemMapDecayTest : public SystemMapStateTest {
protected:
    // Plays 30 source passes and predicts the heat after each as powers of 0.97, then lets the
    // passes stop and checks that the timer takes over at the same rate.
    void ridesThePasses(bool tableShown) {
        // The extra subscriber has to be in place before the session starts; it makes the input
        // stream drain at its faster interval, which the assertion below confirms.
        if (tableShown) gateway->sourceSubscribers()["table"] = {[](const std::vector<MessagePtr>&) {}};
        startState();
        const double interval = tableShown ? PortInputStream::kDrainInterval : PortInputStream::kPatientDrainInterval;
        ASSERT_EQ(gateway->portInputStream()->drainInterval(), interval);
        // The number of decay steps owed for a stretch of time, rounded to the nearest whole step.
        // With a table shown, gaps of 1.45, 0.55 and 1.0 intervals all come to one step, so the
        // heat falls by 3 % per pass.
        const auto ticks = [](double seconds) { return std::lround(seconds / SystemMapState::kDecayInterval); };
        state->handleSourceMessage({note("A"), note("B")});
        const RouteKey ab{"A", "B"};
        double heat = 1.0;
        for (int pass = 0; pass < 30; ++pass) {
            // A pass late or early, as the main thread's and a drain riding another pass are.
            const double gap = interval * (pass % 3 == 0 ? 1.45 : pass % 3 == 1 ? 0.55 : 1.0);
            // Stops just short of the pass: if the timer had fired by itself in the gap, the heat
            // would already be lower here.
            time.advance(gap * 0.99);
            ASSERT_DOUBLE_EQ(state->workRoutes().at(ab).heat, heat) << "the timer fired before pass " << pass;
            time.advance(gap * 0.01);
            // A message from a third source brings the pass without refreshing the route under
            // test, whose entries are too old to match by now.
            state->handleSourceMessage({note("C")});
            heat *= std::pow(0.97, ticks(gap));
            ASSERT_DOUBLE_EQ(state->workRoutes().at(ab).heat, heat) << "pass " << pass;
        }
        // No pass arrives any more. After two drain intervals the timer must have caught up with
        // the steps owed, and from then on one further decay interval takes off exactly one more
        // step.
        time.advance(2 * interval);
        heat *= std::pow(0.97, ticks(2 * interval));
        EXPECT_DOUBLE_EQ(state->workRoutes().at(ab).heat, heat);
        time.advance(SystemMapState::kDecayInterval);
        EXPECT_DOUBLE_EQ(state->workRoutes().at(ab).heat, heat * 0.97);
    }
};

TEST_F(SystemMapDecayTest, TheDecayTickRidesTheSourcePassesWhileTheyComeAndItsTimerAfter) {
    ridesThePasses(true);
}

TEST_F(SystemMapDecayTest, TheDecayTickRidesTheWatchsPatientPassesAndFadesTheHeatAsFast) {
    ridesThePasses(false);
}

TEST_F(SystemMapStateTest, WhileOccludedTheHandlersChangeNothing) {
    startState();
    // Set after the start, so the session is running and it is the flag alone that keeps the
    // handlers from working.
    RenderGate::isMainWindowOccluded = true;
    state->handleSourceMessage({note("A"), note("B")});
    state->handleDestinationMessage({note("Synth \u2192")});
    EXPECT_FALSE(state->needsDecay());
    EXPECT_TRUE(state->sourceMessageCounts().empty() && state->destMessageCounts().empty());
    EXPECT_EQ(state->totalSourceThisSecond() + state->totalDestThisSecond(), 0);
    EXPECT_TRUE(state->workRoutes().empty() && state->sourceRecent().empty());
    EXPECT_EQ(state->workSourceActivities().size(), 0u);

    // The timers skip their ticks too.
    const auto before = radarLog().size();
    // Long enough for a rate tick, which would add four lines to the radar log even with no
    // traffic.
    time.advance(1.0);
    EXPECT_EQ(radarLog().size(), before);
}

// ---------------------------------------------------------------- destination side

class DestinationSideTest : public SystemMapStateTest {
protected:
    // Starts a session with no endpoints, so a name enters the activity maps in these tests only
    // when a message brings it.
    void SetUp() override { startState(); }
    // The bytes of a message from the note helper with default arguments, used to look up recent
    // entries and windows.
    const MessageHash kNote{0x90, 0x3C, 0x64};
};

TEST_F(DestinationSideTest, TheListenerSuffixIsDroppedFromTheName) {
    // The suffix is a space followed by the arrow. The first two names fall together under Synth
    // and count 2, while the third has no space before its arrow and stays a name of its own.
    state->handleDestinationMessage({note("Synth \u2192"), note("Synth"), note("Synth\u2192")});
    EXPECT_EQ(state->destMessageCounts(), (SystemMapState::CountMap{{"Synth", 2}, {"Synth\u2192", 1}}));
    EXPECT_EQ(state->workDestActivities().at("Synth").lastMessages.size(), 2u);
}

TEST_F(DestinationSideTest, AMatchWithinFiveMillisecondsHeatsTheRouteAndTakesTheEntry) {
    state->handleSourceMessage({note("Keys")});
    advanceMillis(3);
    markLog();
    state->handleDestinationMessage({note("Synth \u2192")});
    EXPECT_TRUE(newLoopLines().empty());  // a match writes no line: the watch's cost stays per second
    const RouteKey route{"Keys", "Synth"};
    EXPECT_EQ(state->workRoutes().at(route), (RouteState{1.0, time.clock().hostTime(), 1, false}));
    EXPECT_EQ(state->routeMessageCounts().at(route), 1);
    EXPECT_EQ(state->particles().size(), 1u);
    // The entry is taken by the first match because its source does not fire rapidly. Entries of a
    // rapid source stay, which is what lets repeats add up further down.
    EXPECT_TRUE(state->sourceRecent().empty());  // thru counts once
    EXPECT_TRUE(state->routeCorrelationWindow().empty());
}

TEST_F(DestinationSideTest, AnEntrySevenMillisecondsOldIsStale) {
    state->handleSourceMessage({note("Keys")});
    // Past the 5 ms in which a destination may match, yet younger than the 10 ms at which the
    // decay tick prunes, so the entry still exists and is refused for its age alone.
    advanceMillis(7);
    markLog();
    state->handleDestinationMessage({note("Synth \u2192")});
    EXPECT_TRUE(newLoopLines().empty());
    EXPECT_TRUE(state->workRoutes().empty());
    // The refused entry is left in place; removing it is up to the decay tick.
    EXPECT_EQ(state->sourceRecent().at(kNote).size(), 1u);
}

TEST_F(DestinationSideTest, TwoSourcesBecomeTwoRoutesAndOtherKindsOnlyTouchTheActivity) {
    state->handleSourceMessage({note("Keys"), note("Pads")});
    // One copy at the destination matches the entries of both sources. The start message has no
    // voice bytes, so it can make no route and only updates its endpoint's time.
    state->handleDestinationMessage(
        {note("Synth \u2192"),
         SystemRealTimeMessage::create(1, SystemRealTimeType::start, EndpointName("Drums \u2192"))});
    EXPECT_TRUE(state->workRoutes().contains(RouteKey{"Keys", "Synth"}));
    EXPECT_TRUE(state->workRoutes().contains(RouteKey{"Pads", "Synth"}));
    const auto& drums = state->workDestActivities().at("Drums");
    EXPECT_TRUE(drums.lastMessages.empty());
    EXPECT_EQ(drums.lastActivityTime, time.clock().hostTime());
}

TEST_F(DestinationSideTest, ThruRefreshesARouteEvenWhenMarkedAndNeverCountsTowardsALoop) {
    state->handleSourceMessage({note("Keys")});
    state->handleDestinationMessage({note("Synth \u2192")});
    // Marks the route as a loop. The confirmation also mutes both names, but messages handed
    // straight to the handlers are still processed.
    state->confirmLoop("Keys", "Synth", 0);
    ASSERT_TRUE(state->workRoutes().at(RouteKey{"Keys", "Synth"}).isLoop);
    // Brings the heat below 1, so finding exactly 1.0 at the end proves that the later match
    // refreshed it.
    state->decayTick();
    advanceMillis(30);  // no rapid fire: the last copy came 30 ms before
    state->handleSourceMessage({note("Keys")});
    state->handleDestinationMessage({note("Synth \u2192")});
    const auto& route = state->workRoutes().at(RouteKey{"Keys", "Synth"});
    EXPECT_EQ(route.heat, 1.0);
    EXPECT_EQ(route.messageCount, 2);
    EXPECT_TRUE(route.isLoop);
    EXPECT_TRUE(state->routeCorrelationWindow().empty());
}

// One round of traffic on a route: the source fires the note twice (rapid
// fire), and 1 ms later `copies` copies of it reach the destination.
class RepeatsTest : public DestinationSideTest {
protected:
    // A copy matches each recent entry of the note, and the rapid pair leaves two, so a first
    // round adds 2 * copies to the window: 25 copies count 50. A second round within 5 ms still
    // finds the earlier pair, and its copies then match four entries each.
    void round(int copies, const std::string& source = "Keys", const std::string& dest = "Synth") {
        state->handleSourceMessage({note(source), note(source)});
        advanceMillis(1);
        state->handleDestinationMessage(repeat(note(dest + " \u2192"), copies));
    }
    // Searches the whole loop log, not just the part after a mark, so an expected count of one
    // means once in the entire session.
    std::size_t linesWith(const std::string& text) const {
        const auto lines = loopLog();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

// Each of these passes 100 repetitions within 250 ms on its route, and none
// goes round: nothing takes the destination's traffic back to the source.
TEST_F(RepeatsTest, RepeatsWithoutAWayBackAreNeverConfirmed) {
    struct Case {
        const char* what;
        std::string source, dest;
        SystemMapState::CarriesTraffic carries;  // empty: the own-port rule, with no own ports
    };
    // The third case carries traffic, but along the route and not back. The question put to the
    // function is whether the destination's traffic reaches the source, so its answer here is no.
    const Case cases[] = {
        {"a sender's resends or a drum roll reaching a synth", "Keys", "Synth", {}},
        {"a bus that echoes its input", "Bus", "Bus", {}},
        {"a keyboard played through a studio into a synth", "Pads", "Synth",
         [](const std::string& from, const std::string& to) { return from == "Pads" && to == "Synth"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state->setCarriesTraffic(c.carries);
        // The threshold is met in the second round: 60 from the first, then four per copy, so the
        // tenth copy brings the count to 100. The later rounds check that the line is not written
        // again.
        for (int i = 0; i < 4; ++i) round(30, c.source, c.dest);  // 240 correlations
        EXPECT_TRUE(state->detectedLoops().empty());
        EXPECT_TRUE(gateway->mutedEndpoints().empty());
        // Said once, as the count reaches the threshold.
        EXPECT_EQ(linesWith("[FAST LOOP] " + c.source + " \u2192 " + c.dest + " hash=90 3C 64 corr=100 "), 1u);
        EXPECT_EQ(linesWith("nothing takes " + c.dest + " back to " + c.source +
                            ", so the repeats do not multiply (a pass-through, not a loop)"),
                  1u);
        // The next case starts in a new second and new windows.
        time.clock().advanceSeconds(1);
        // Ticks are called by hand after moving the clock: the decay tick prunes the recent
        // entries and the rate tick resets the budgets and drops the old windows.
        state->decayTick();
        state->rateTick();
    }
}

TEST_F(RepeatsTest, RepeatsWithAWayBackAreConfirmed) {
    ports->setClientRef(manager->clientRef().get());
    ports->createInput("Own In");
    ports->createOutput("Own Out");
    struct Case {
        const char* what;
        std::string source, dest;
        SystemMapState::CarriesTraffic carries;
    };
    // Each function answers for the direction from the destination to the source, the reverse of
    // the route. The last case leaves it empty, so the program's own ports decide whether there is
    // a way back.
    const Case cases[] = {
        {"a studio plays what reaches Synth back into Keys", "Keys", "Synth",
         [](const std::string& from, const std::string& to) { return from == "Synth" && to == "Keys"; }},
        {"a studio reads and writes a port that echoes its input", "Midi Through", "Midi Through",
         [](const std::string& from, const std::string& to) { return from == to && from == "Midi Through"; }},
        {"the own output is cabled back into the own input", "Own Out", "Own In", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the loop and the mutes left by the case before; without it the check for exactly
        // one loop would fail from the second case on.
        state->resumeTracking();
        state->setCarriesTraffic(c.carries);
        // 60 correlations stay below the threshold, so the loop can be confirmed only during the
        // second round.
        round(30, c.source, c.dest);
        round(30, c.source, c.dest);
        ASSERT_EQ(state->detectedLoops().size(), 1u);
        EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{c.source, c.dest}));
        EXPECT_TRUE(gateway->mutedEndpoints().contains(c.dest));
        time.clock().advanceSeconds(1);
        state->decayTick();
        state->rateTick();
    }
}

// Two ends that each carry the other's traffic, both ways seen: an
// interface's Out cabled to its In behind a port that echoes.
TEST_F(RepeatsTest, ARouteSeenBothWaysIsConfirmed) {
    // No function for carried traffic is set and the program owns no ports here, so the way back
    // has to be learned from the traffic itself. The rounds end with the first confirmation, or
    // after eight at the latest.
    for (int i = 0; i < 8 && state->detectedLoops().empty(); ++i) {
        state->handleSourceMessage({note("Cable"), note("Cable"), note("Thru"), note("Thru")});
        advanceMillis(1);
        // Each flush holds copies for both ends, so Cable to Thru and Thru to Cable are both seen
        // within the same window.
        Batch copies = repeat(note("Thru \u2192"), 15);
        for (const auto& m : repeat(note("Cable \u2192"), 15)) copies.push_back(m);
        state->handleDestinationMessage(copies);
    }
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Cable", "Thru"}));
    EXPECT_EQ(gateway->mutedEndpoints(), (MIDIGateway::NameSet{"Cable", "Thru"}));
}

// The repeats test on a route that goes round: this program plays what
// reaches Synth back into Keys.
class FastLoopTest : public RepeatsTest {
protected:
    // The base starts the session first. The function then says yes just for Synth to Keys, the
    // way back of the route these tests use.
    void SetUp() override {
        RepeatsTest::SetUp();
        state->setCarriesTraffic(
            [](const std::string& from, const std::string& to) { return from == "Synth" && to == "Keys"; });
    }
    // Returns a copy, so a value taken earlier stays as it was while the state moves on. Looking
    // up a window that does not exist throws and fails the test.
    CorrelationWindow window() const {
        return state->routeCorrelationWindow().at(RouteHashKey{RouteKey{"Keys", "Synth"}, kNote});
    }
};

TEST_F(FastLoopTest, EveryCopyOfAFlushCountsWhileTheSourceFiresRapidly) {
    markLog();
    round(1);
    EXPECT_TRUE(newLoopLines().empty());  // a window's start writes no line
    EXPECT_EQ(window().count, 2);
    // Rapid-firing entries stay for the copies after this one.
    EXPECT_EQ(state->sourceRecent().at(kNote).size(), 2u);
    round(25);  // 2 more entries: each copy matches 4, the 100th comes in the last copy
    EXPECT_EQ(window().count, 2 + 25 * 4);
    // The count stands at 98 before the last copy and passes the threshold in the middle of its
    // four matches, ending at 102. The loop is still listed once.
    EXPECT_EQ(state->detectedLoops().size(), 1u);
}

TEST_F(FastLoopTest, AHundredRepetitionsWithin250msConfirmTheLoop) {
    round(25);  // 50
    EXPECT_EQ(window().count, 50);
    EXPECT_TRUE(state->detectedLoops().empty());
    // 199 ms, to which the next round adds its own 1 ms: its copies arrive 200 ms after the window
    // began, still inside the 250 ms.
    time.clock().advanceSeconds(0.199);
    state->decayTick();  // the first round's entries and marks have aged out
    ASSERT_TRUE(state->sourceRecent().empty());
    markLog();
    round(25);  // the 100th comes 200 ms after the window began
    const auto lines = newLoopLines();
    // The rate is the count over the window's age: 100 in 0.2 s is 500 a second.
    EXPECT_TRUE(contains(lines,
                         "[FAST LOOP] *** THRESHOLD REACHED: Keys \u2192 Synth hash=90 3C 64 corr=100 "
                         "rate=500 msg/s rapidFire=true pathBack=true \u2192 calling confirmLoop"));
    EXPECT_TRUE(contains(lines,
                         "[CONFIRM] confirmLoop called: Keys \u2192 Synth rate=500 mutedSrc=false "
                         "mutedDst=false alreadyLoop=false detectedCount=0"));
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Keys", "Synth"}));
    EXPECT_EQ(state->detectedLoops()[0].messagesPerSecond, 500);
    // Marked now, so the route is no longer refreshed; the count is not reset.
    const auto& route = state->workRoutes().at(RouteKey{"Keys", "Synth"});
    EXPECT_TRUE(route.isLoop);
    EXPECT_EQ(route.messageCount, 50 + 49);  // every correlation before the confirming one
    EXPECT_EQ(window().count, 100);
}

// The loop is stopped before what is said of it is written, yet each line
// keeps the moment it tells of and its place: a stop that takes a while
// shows between the count reaching the threshold and the confirmation.
TEST_F(FastLoopTest, TheLinesOfACatchKeepTheirMomentsAndOrderAroundTheStop) {
    std::string reachedAt, stoppedAt;
    // Builds the stamp the log puts before a line: the host time in nanoseconds as seconds with
    // three decimals.
    const auto stamp = [&] { return systemmap::format("[%.3f] ", static_cast<double>(time.clock().hostTime()) / 1e9); };
    // Stands for a stop that takes 7 ms. Moving the clock inside the callback makes the moment
    // before it and the moment after it tell apart in the log.
    state->setStopCarrying([&](const std::string&, const std::string&) {
        reachedAt = stamp();
        advanceMillis(7);
        stoppedAt = stamp();
        return std::vector<std::string>{"MIDI Out of \u201cRig\u201d"};
    });
    markLog();
    // Two entries times 50 copies reach 100 within one flush. No time passes inside it, which is
    // why the threshold line below reads rate=inf.
    round(50);
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    // Both strings would be empty, and so equal, if the callback had not run.
    ASSERT_NE(reachedAt, stoppedAt);
    SystemMapLog::flush();
    // Read raw because the stamps are what is being tested. Lines of other kinds are left out, so
    // the four of interest can be addressed by index.
    std::istringstream raw(testing::readFile(paths.loop));
    std::vector<std::string> lines;
    for (std::string line; std::getline(raw, line);)
        if (line.find("THRESHOLD") != std::string::npos || line.find("[CONFIRM]") != std::string::npos ||
            line.find("[LOOP]") != std::string::npos)
            lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], reachedAt +
                            "[FAST LOOP] *** THRESHOLD REACHED: Keys \u2192 Synth hash=90 3C 64 corr=100 rate=inf "
                            "msg/s rapidFire=true pathBack=true \u2192 calling confirmLoop");
    // The infinite rate has no integer value and is written as 0 from here on. The stamp is still
    // the one from before the stop, although the stop has already run when the line is written.
    EXPECT_EQ(lines[1], reachedAt +
                            "[CONFIRM] confirmLoop called: Keys \u2192 Synth rate=0 mutedSrc=false mutedDst=false "
                            "alreadyLoop=false detectedCount=0");
    EXPECT_EQ(lines[2], stoppedAt + "[LOOP] *** CONFIRMED (fast): Keys \u2192 Synth rate=0 totalDetected=1");
    EXPECT_EQ(lines[3],
              stoppedAt + "[LOOP] Switched off MIDI Out of \u201cRig\u201d: the loop no longer runs through Quorvane");
}

TEST_F(FastLoopTest, AWindowOlderThan250msRestartsAtOneButExactly250msDoesNot) {
    round(1);  // window begins at this flush
    const auto start = window().windowStart;
    // One millisecond short of the target, because round() advances the clock by 1 ms between the
    // source and the destination: the copy lands exactly 250 ms after the start.
    time.clock().set(start + 250'000'000 - 1'000'000);
    // Prunes the first round's entries, so the next copy matches two and the count goes from 2 to
    // 4.
    state->decayTick();
    round(1);  // 250 ms after the start: kept
    EXPECT_EQ(window().count, 4);
    // Now the copy lands at 251 ms, just past the window. The pair sent 2 ms before it and the new
    // pair both still match, so the first match restarts the count at 1 and the other three bring
    // it to 4.
    time.clock().set(start + 251'000'000 - 1'000'000);
    state->decayTick();
    state->decayTick();
    markLog();
    state->handleSourceMessage({note("Keys"), note("Keys")});
    advanceMillis(1);
    state->handleDestinationMessage({note("Synth \u2192")});
    EXPECT_TRUE(newLoopLines().empty());  // nor its end
    EXPECT_EQ(window().count, 4);         // restarted at 1, then the other entries of the last 5 ms
    // The count is 4 before and after, so the start time is what proves that a new window began.
    EXPECT_EQ(window().windowStart, time.clock().hostTime());
}

// A long session carries endless distinct messages: their windows go once
// they have been over for a while, and the rest are kept.
TEST_F(FastLoopTest, TheRateTickDropsWindowsLongOverAndKeepsTheOthers) {
    round(1);
    const auto start = window().windowStart;
    time.clock().set(start + 600'000'000);
    state->decayTick();
    // A different note number gives a second hash on the same route, and with it a window of its
    // own that starts at 601 ms.
    state->handleSourceMessage({note("Keys", 0x90, 0x3E), note("Keys", 0x90, 0x3E)});
    advanceMillis(1);
    state->handleDestinationMessage({note("Synth \u2192", 0x90, 0x3E)});
    ASSERT_EQ(state->routeCorrelationWindow().size(), 2u);
    time.clock().set(start + 1'000'000'000);
    state->rateTick();  // exactly a second old: kept
    EXPECT_EQ(state->routeCorrelationWindow().size(), 2u);
    // One millisecond past a second since the first window's start, so it goes. The second window
    // is 400 ms old at this point and stays.
    time.clock().set(start + 1'001'000'000);
    state->rateTick();
    ASSERT_EQ(state->routeCorrelationWindow().size(), 1u);
    EXPECT_TRUE(state->routeCorrelationWindow().contains(RouteHashKey{RouteKey{"Keys", "Synth"}, {0x90, 0x3E, 0x64}}));
    // The route's next copy of the dropped one starts afresh.
    state->decayTick();
    round(1);
    EXPECT_EQ(window().count, 2);
    EXPECT_EQ(window().windowStart, time.clock().hostTime());
}

TEST_F(FastLoopTest, ALoopAtFullSpeedIsConfirmedPastTheBudgetsWithItsRepeatsCounted) {
    // 20,000 messages a second go round: a drain brings 660 of the note and
    // its note-off, a flush 2,000, with another message or two among them.
    auto loopBatch = [](const std::string& name, int copies) {
        Batch batch;
        // Every hundredth step adds a controller with a number of its own: 330 steps make 660
        // notes and 4 controllers, 664 messages in all, and 1000 steps make 2010.
        for (int i = 0; i < copies; ++i) {
            batch.push_back(note(name));
            batch.push_back(note(name, 0x80, 0x3C, 0x00));
            if (i % 100 == 0) batch.push_back(note(name, 0xB0, static_cast<std::uint8_t>(i % 128), 1));
        }
        return batch;
    };
    markLog();
    state->handleSourceMessage(loopBatch("Keys", 330));
    advanceMillis(1);
    // Both batches are far over the budget of 500, so they take the path that looks at repeated
    // messages alone. A flood must not hide a loop, since a flood is what a loop looks like.
    state->handleDestinationMessage(loopBatch("Synth \u2192", 1000));
    const auto lines = newLoopLines();
    EXPECT_TRUE(contains(lines, "[RATE LIMIT] Source budget exceeded: 664/500 \u2014 skipping 664 msgs"));
    EXPECT_TRUE(contains(lines, "[RATE LIMIT] Dest budget exceeded: 2010/500 \u2014 skipping 2010 msgs"));
    // Each repeated message correlates once and counts as often as it came.
    EXPECT_TRUE(contains(lines,
                         "[FAST LOOP] *** THRESHOLD REACHED: Keys \u2192 Synth hash=90 3C 64 corr=1000 rate=inf "
                         "msg/s rapidFire=true pathBack=true \u2192 calling confirmLoop"));
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Keys", "Synth"}));
    EXPECT_EQ(gateway->mutedEndpoints(), (MIDIGateway::NameSet{"Keys", "Synth"}));
    EXPECT_EQ(window().count, 1000);
    EXPECT_EQ(state->routeMessageCounts().at(RouteKey{"Keys", "Synth"}), 2000);  // the note-on and its note-off
    // The controllers came once each: never looked at.
    EXPECT_FALSE(state->sourceRecent().contains({0xB0, 0x00, 0x01}));
}

TEST_F(RepeatsTest, OverTheBudgetABusEchoingItsInputIsJudgedBeforeTheCopiesItSpreads) {
    // A bus in a loop: what reaches it comes out of it again, and a second
    // destination it feeds gets even more copies in the same flush.
    state->setCarriesTraffic(
        [](const std::string& from, const std::string& to) { return from == "Bus" && to == "Bus"; });
    // The monitor's copies come first in the flush and outnumber the echoed ones, 700 to 600.
    // Taking routes by position or by count would therefore judge the pass-through before the
    // loop.
    markLog();
    state->handleSourceMessage(repeat(note("Bus"), 600));
    advanceMillis(1);
    Batch flush = repeat(note("Monitor \u2192"), 700);
    const Batch echoed = repeat(note("Bus \u2192"), 600);
    flush.insert(flush.end(), echoed.begin(), echoed.end());
    state->handleDestinationMessage(flush);
    const auto lines = newLoopLines();
    // Index of the first line that contains the text, or the number of lines if there is none.
    // Both results are checked against that end before they are compared with each other.
    const auto at = [&](const std::string& text) {
        return static_cast<std::size_t>(
            std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
            lines.begin());
    };
    const auto confirmed = at("[LOOP] *** CONFIRMED (fast): Bus \u2192 Bus");
    const auto passThrough = at("[FAST LOOP] Bus \u2192 Monitor hash=90 3C 64 corr=700 ");
    ASSERT_LT(confirmed, lines.size());
    ASSERT_LT(passThrough, lines.size());
    EXPECT_LT(confirmed, passThrough);
    // Both destinations' copies are still counted whole.
    EXPECT_EQ(state->routeMessageCounts().at(RouteKey{"Bus", "Bus"}), 600);
    EXPECT_EQ(state->routeMessageCounts().at(RouteKey{"Bus", "Monitor"}), 700);
}

TEST_F(FastLoopTest, OverTheBudgetOnlyTheMostRepeatedMessagesAreLookedAt) {
    // A flood of many repeated messages: the work per batch stays bounded.
    Batch batch;
    // Note n comes 2 + n times, 860 messages in all, so each of the 40 notes is a repeat and the
    // batch is over the budget. Notes 32 to 39, with 34 to 41 copies, are the eight that must be
    // kept.
    for (int n = 0; n < 40; ++n)
        for (int i = 0; i < 2 + n; ++i) batch.push_back(note("Keys", 0x90, static_cast<std::uint8_t>(n), 0x64));
    state->handleSourceMessage(batch);
    EXPECT_GT(state->totalSourceThisSecond(), 500);
    std::set<int> recorded;
    for (const auto& [hash, entries] : state->sourceRecent()) recorded.insert(hash.d1);
    EXPECT_EQ(recorded, (std::set<int>{32, 33, 34, 35, 36, 37, 38, 39}));  // the eight most repeated
}

TEST(RepeatedVoiceMessages, CountsEveryRepeatOfEveryEndpointAsACountOverTheWholeBatchWould) {
    // Random batches, from a few distinct messages (a loop's flood) to
    // thousands (a busy bus), with clock ticks among them: the most repeated
    // voice messages, their counts and their first copies match a plain count.
    std::mt19937 pick(117);
    // Few distinct messages give high counts, 3000 give low ones with many ties. The fixed seed
    // makes the same batches on every run.
    for (const int distinct : {2, 40, 3000}) {
        Batch batch;
        // Holds one name per message, clock ticks included, because the runs checked at the end
        // cover the whole batch.
        std::vector<const std::string*> names;
        const std::string keys = "Keys", pads = "Pads";
        // The plain count to compare with: for an endpoint and three bytes, how often they came
        // and the position of the first copy. Pointers can serve as keys because each name is a
        // single string object here.
        std::map<std::tuple<const std::string*, int, int, int>, std::pair<std::int64_t, std::size_t>> counted;
        for (int i = 0; i < 20000; ++i) {
            const std::string* name = pick() % 4 == 0 ? &pads : &keys;
            names.push_back(name);
            if (pick() % 10 == 0) {
                batch.push_back(SystemRealTimeMessage::create(1, SystemRealTimeType::clock, EndpointName(*name)));
                continue;
            }
            const auto n = static_cast<int>(pick() % static_cast<unsigned>(distinct));
            // Spreads n over the three bytes so that different numbers give different messages:
            // 2999 is odd and becomes 0x90, with 1499 % 128 = 91 and 2999 / 256 = 11 as its data
            // bytes.
            const std::uint8_t status = n % 2 ? 0x90 : 0xB0, d1 = static_cast<std::uint8_t>(n / 2 % 128),
                               d2 = static_cast<std::uint8_t>(n / 256);
            batch.push_back(VoiceMessage::create(1, status, d1, d2, EndpointName(*name)));
            // try_emplace stores the position just for the first copy and leaves an existing pair
            // alone; the increment then counts every copy, the first included.
            ++counted.try_emplace({name, status, d1, d2}, 0, batch.size() - 1).first->second.first;
        }
        std::vector<std::pair<std::int64_t, std::size_t>> expected;  // count, first copy
        for (const auto& [key, value] : counted)
            if (value.first >= 2) expected.push_back(value);
        // Highest count first, and between equal counts the one whose first copy came earlier.
        // Without the second rule the result would be ambiguous where the list is cut off.
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        expected.resize(std::min(expected.size(), systemmap::kMaxRepeatedPerBatch));

        systemmap::RunNames named(systemmap::endpointNameOf);
        const auto found = named.repeatsOf(batch);
        ASSERT_EQ(found.count, expected.size()) << distinct;
        for (std::size_t k = 0; k < found.count; ++k) {
            const auto& item = found.items[k];
            EXPECT_EQ(item.count, expected[k].first) << distinct << " #" << k;
            // Compares pointers, not contents: the item has to refer to the first copy in the
            // batch itself.
            EXPECT_EQ(item.message, batch[expected[k].second].get()) << distinct << " #" << k;
            EXPECT_EQ(*item.endpoint, *names[expected[k].second]) << distinct << " #" << k;
        }
        // The same walk counts the batch's runs of one endpoint.
        std::int64_t runMessages = 0;
        // Walks the runs with a position into the batch: a run's name must be that of the message
        // where it begins, and neighbouring runs must differ, or they would have been one run.
        for (std::size_t at = 0, r = 0; r < named.runs().size(); ++r) {
            const auto& run = named.runs()[r];
            EXPECT_EQ(*run.name, *names[at]);
            EXPECT_TRUE(r == 0 || *named.runs()[r - 1].name != *run.name);
            at += static_cast<std::size_t>(run.count);
            runMessages += run.count;
        }
        EXPECT_EQ(runMessages, static_cast<std::int64_t>(batch.size()));
    }
}

TEST_F(DestinationSideTest, DestBudgetSkipsTheBatchThatPassesFiveHundred) {
    state->handleDestinationMessage(repeat(note("Synth \u2192"), 480));
    markLog();
    // 480 + 40 = 520 passes the limit, so the batch is counted but leaves no activity.
    // Destinations have a budget of their own that works like the one for sources.
    state->handleDestinationMessage(repeat(note("Late \u2192"), 40));
    EXPECT_EQ(newLoopLines(),
              std::vector<std::string>{"[RATE LIMIT] Dest budget exceeded: 520/500 \u2014 skipping 40 msgs"});
    EXPECT_EQ(state->destMessageCounts().at("Late"), 40);
    EXPECT_FALSE(state->workDestActivities().contains("Late"));
    // Sets the destination total back to zero, after which 480 + 20 reaches exactly 500 and is
    // handled.
    state->rateTick();
    state->handleDestinationMessage(repeat(note("Synth \u2192"), 480));
    state->handleDestinationMessage(repeat(note("Late \u2192"), 20));
    EXPECT_TRUE(state->workDestActivities().contains("Late"));
}

// ---------------------------------------------------------------- ticks

TEST_F(SystemMapStateTest, DecayRemovesOldParticlesAndCoolsRoutesToZeroOnThe152ndTick) {
    startState();
    state->handleSourceMessage({note("A"), note("B")});
    state->confirmLoop("A", "B", 1);
    // This moves the clock without running timers, so the ticks called by hand are the only ones
    // and can be counted. At exactly 1.5 s the particle is still kept; 10 ms later it goes.
    time.clock().advanceSeconds(1.5);
    state->decayTick();
    EXPECT_EQ(state->particles().size(), 1u);
    time.clock().advanceSeconds(0.01);
    state->decayTick();
    EXPECT_TRUE(state->particles().empty());

    // Two ticks have run already. 0.97 to the power of 151 is about 0.01006, still above 0.01; the
    // 152nd tick would give about 0.00976, so the heat is set to zero and the loop mark goes with
    // it.
    for (int tick = 3; tick <= 151; ++tick) state->decayTick();
    const RouteKey ab{"A", "B"};
    EXPECT_GT(state->workRoutes().at(ab).heat, 0.01);
    EXPECT_TRUE(state->workRoutes().at(ab).isLoop);
    EXPECT_TRUE(state->needsDecay());
    state->decayTick();
    EXPECT_EQ(state->workRoutes().at(ab).heat, 0.0);
    EXPECT_FALSE(state->workRoutes().at(ab).isLoop);
    EXPECT_FALSE(state->needsDecay());
}

TEST_F(SystemMapStateTest, DecayClearsChannelsAfterSilenceAndPrunesRecentEntriesAndArrivals) {
    startState();
    state->handleDestinationMessage({note("Synth \u2192", 0x93)});
    state->handleSourceMessage({note("A", 0x90, 1), note("A", 0x90, 1)});  // rapid fire, arrival at t
    advanceMillis(1);
    state->handleSourceMessage({note("B", 0x90, 2)});  // recent entry at t + 1 ms
    advanceMillis(9);                                  // t + 10 ms
    // Recent entries go once they are 10 ms old, so the one from A is dropped and the one from B,
    // at 9 ms, is kept.
    state->decayTick();
    EXPECT_FALSE(state->sourceRecent().contains({0x90, 1, 0x64}));  // 10 ms old
    EXPECT_TRUE(state->sourceRecent().contains({0x90, 2, 0x64}));   // 9 ms old
    const SourceHashKey rapid{"A", {0x90, 1, 0x64}};
    advanceMillis(10);  // t + 20 ms: not yet older than 20 ms
    state->decayTick();
    EXPECT_TRUE(state->rapidFireHashes().contains(rapid));
    // 21 ms after the copies, the rapid-fire mark and the arrival time go together; at exactly 20
    // ms both were still needed.
    advanceMillis(1);
    state->decayTick();
    EXPECT_FALSE(state->rapidFireHashes().contains(rapid));
    EXPECT_FALSE(state->sourceLastArrival().contains(rapid));

    EXPECT_TRUE(state->workDestActivities().at("Synth").channelActive[3]);
    // Long enough without traffic for the channel lights to go out. The message summaries are not
    // tied to silence and stay.
    time.clock().advanceSeconds(1.2);
    state->decayTick();
    const auto& synth = state->workDestActivities().at("Synth");
    EXPECT_EQ(synth.channelActive, (std::array<bool, 16>{}));
    EXPECT_EQ(synth.lastMessages.size(), 1u);
}

TEST_F(SystemMapStateTest, EachEndpointsChannelsClearAfterItsOwnSilence) {
    startState();
    state->handleDestinationMessage({note("Synth \u2192", 0x93)});
    time.clock().advanceSeconds(0.5);
    state->handleSourceMessage({note("Keys", 0x91, 1)});
    time.clock().advanceSeconds(0.7);  // Synth silent 1.2 s, Keys 0.7 s
    state->decayTick();
    EXPECT_EQ(state->workDestActivities().at("Synth").channelActive, (std::array<bool, 16>{}));
    EXPECT_TRUE(state->workSourceActivities().at("Keys").channelActive[1]);
    // Keys has now been silent for 0.9 s, which is not enough to clear its channel; the next step
    // takes it to 1.1 s, which is.
    time.clock().advanceSeconds(0.2);
    state->decayTick();
    EXPECT_TRUE(state->workSourceActivities().at("Keys").channelActive[1]);
    time.clock().advanceSeconds(0.2);  // Keys silent 1.1 s
    state->decayTick();
    EXPECT_EQ(state->workSourceActivities().at("Keys").channelActive, (std::array<bool, 16>{}));
    // Quiet everywhere, then one more message: its channel clears on its own silence too.
    time.clock().advanceSeconds(5);
    state->decayTick();
    // A different channel from before, 4 in place of 1, after everything had gone dark: clearing
    // has to start up again for new activity.
    state->handleSourceMessage({note("Keys", 0x94, 1)});
    time.clock().advanceSeconds(1.1);
    state->decayTick();
    EXPECT_EQ(state->workSourceActivities().at("Keys").channelActive, (std::array<bool, 16>{}));
}

TEST_F(SystemMapStateTest, AnIdleSecondWritesOnlyTheRadarLines) {
    startState();
    markLog();
    // An idle second adds nothing to the loop log, but the radar log still gets its four lines,
    // with none in place of the lists.
    state->rateTick();
    EXPECT_TRUE(newLoopLines().empty());
    EXPECT_EQ(radarLog(), (std::vector<std::string>{
                              "[RADAR] srcEndpoints=0 destEndpoints=0 routeEndpoints=0 activeRoutes=0",
                              "[RADAR] topSources: none",
                              "[RADAR] topDests: none",
                              "[RADAR] topRoutes: none",
                          }));
}

TEST_F(SystemMapStateTest, TheRateTickPublishesRatesAndWritesSortedRateLines) {
    startState();
    int published = 0;
    auto sub = state->observe(SystemMapState::Field::sourceActivities, [&] { ++published; });
    // A, B and C send on different channels, so their bytes do not match one another. D and E
    // share one controller message, which makes the single route. B is sent before A to test the
    // sorting.
    Batch batch;
    for (int i = 0; i < 30; ++i) batch.push_back(note("B", 0x90, static_cast<std::uint8_t>(i)));
    for (int i = 0; i < 30; ++i) batch.push_back(note("A", 0x91, static_cast<std::uint8_t>(i)));
    for (int i = 0; i < 10; ++i) batch.push_back(note("C", 0x92, static_cast<std::uint8_t>(i)));
    state->handleSourceMessage(batch);
    state->handleSourceMessage({note("D", 0xB0, 1), note("E", 0xB0, 1)});
    EXPECT_EQ(published, 0);
    markLog();
    state->rateTick();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(state->sourceActivities().at("A").messagesPerSecond, 30);
    EXPECT_EQ(state->sourceActivities().at("C").messagesPerSecond, 10);
    EXPECT_EQ(state->routes(), state->workRoutes());
    // Sorted by rate, highest first, and by name where rates are equal: A stands before B although
    // B's messages came first.
    EXPECT_EQ(newLoopLines(), (std::vector<std::string>{
                                  "[RATE] Source msg/s: A=30, B=30, C=10, D=1, E=1",
                                  "[RATE] Route msg/s: D\u2192E=1",
                              }));
    EXPECT_EQ(radarLog(), (std::vector<std::string>{
                              "[RADAR] srcEndpoints=5 destEndpoints=0 routeEndpoints=1 activeRoutes=1",
                              "[RADAR] topSources: A=30, B=30, C=10, D=1, E=1",
                              "[RADAR] topDests: none",
                              "[RADAR] topRoutes: D\u2192E heat=1.00 msgs=1",
                          }));
    EXPECT_TRUE(state->sourceMessageCounts().empty() && state->routeMessageCounts().empty());
    EXPECT_EQ(state->totalSourceThisSecond(), 0);
}

TEST_F(SystemMapStateTest, EveryRateTickPublishesWhetherOrNotAnythingChanged) {
    startState();
    int published = 0;
    auto sub = state->observe(SystemMapState::Field::sourceActivities, [&] { ++published; });
    state->handleSourceMessage({note("A", 0x90, 1)});
    state->rateTick();
    state->rateTick();  // nothing new: the same maps, written again
    // Unlike the lists of loops, which stay quiet when written with equal values, the activities
    // notify on each rate tick.
    EXPECT_EQ(published, 2);
    EXPECT_EQ(state->sourceActivities(), state->workSourceActivities());
    state->handleSourceMessage({note("B", 0x90, 1), note("A", 0x91, 2)});
    state->rateTick();
    EXPECT_EQ(published, 3);
    EXPECT_EQ(state->sourceActivities(), state->workSourceActivities());
    // The rate is the count since the previous tick, so just the one message sent in between
    // shows, not the earlier one.
    EXPECT_EQ(state->sourceActivities().at("A").messagesPerSecond, 1);
    EXPECT_EQ(state->routes(), state->workRoutes());
}

TEST_F(SystemMapStateTest, DismissalsExpireAfterAnHour) {
    startState();
    // A loop that was not detected can be dismissed as well; the entry is kept under its key with
    // the time of the dismissal.
    state->dismissLoop(LoopPath{UUID::random(), {"A", "B"}, 1, 0});
    time.clock().advanceSeconds(3599);
    state->rateTick();
    EXPECT_TRUE(state->dismissedLoops().contains("A\u2192B"));
    // 3599 + 2 = 3601 s, past the hour. The expiry happens in the rate tick, and the pair can be
    // confirmed again after it.
    time.clock().advanceSeconds(2);
    markLog();
    state->rateTick();
    EXPECT_TRUE(contains(newLoopLines(), "[LOOP] Dismiss expired for: A\u2192B"));
    EXPECT_TRUE(state->dismissedLoops().empty());
    state->confirmLoop("A", "B", 1);
    EXPECT_EQ(state->detectedLoops().size(), 1u);
}

TEST_F(SystemMapStateTest, HeldLoopsStayWhileMutedThenForTenSecondsAfterTheLastConfirmation) {
    startState();
    state->confirmLoop("A", "B", 1);
    // One muted end is enough to hold the loop, and the log line names just the ends that are
    // still muted.
    gateway->mutedEndpoints().erase("A");
    markLog();
    state->rateTick();
    EXPECT_TRUE(contains(newLoopLines(), "[LOOP] Holding loop A\u2192B \u2014 endpoints still muted: [\"B\"]"));

    gateway->mutedEndpoints().clear();
    // With nothing muted, the hold runs for ten seconds from the last confirmation: 5.7 s are
    // left, which the log cuts down to 5.
    time.clock().advanceSeconds(4.3);
    markLog();
    state->rateTick();
    EXPECT_EQ(newLoopLines(), std::vector<std::string>{"[LOOP] Holding loop A\u2192B \u2014 5s remaining"});
    EXPECT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->loopEndpoints(), (std::set<std::string>{"A", "B"}));

    // 4.3 + 5.7 makes ten seconds, at which the hold ends and the loop leaves the lists.
    time.clock().advanceSeconds(5.7);
    markLog();
    state->rateTick();
    EXPECT_EQ(newLoopLines(), (std::vector<std::string>{
                                  "[LOOP] Hold expired for: A\u2192B",
                                  "[LOOP] === Loop state changed: 1 \u2192 0 active loops ===",
                              }));
    EXPECT_TRUE(state->detectedLoops().empty() && state->heldLoops().empty() && state->loopEndpoints().empty());
    EXPECT_TRUE(state->loopLastSeenAt().empty());
}

// ---------------------------------------------------------------- loop actions

class LoopActionsTest : public SystemMapStateTest {
protected:
    // A exists as a source and as a destination, B just as a destination and C just as a source.
    // The disconnect lines can thus show which side of a name was let go.
    void SetUp() override {
        a = addSource("A");
        aDest = addDestination("A");
        b = addDestination("B");
        c = addSource("C");
        startState();
    }
    MIDISourceInfo a, c;
    MIDIDestinationInfo aDest, b;
};

TEST_F(LoopActionsTest, ConfirmingANewLoopRecordsMutesAndDisconnectsBothNames) {
    markLog();
    // Converting NaN to an integer is undefined in C++, so the rate must be caught before that; it
    // is logged as 0.
    state->confirmLoop("A", "B", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(newLoopLines(),
              (std::vector<std::string>{
                  "[CONFIRM] confirmLoop called: A \u2192 B rate=0 mutedSrc=false mutedDst=false alreadyLoop=false "
                  "detectedCount=0",
                  "[LOOP] *** CONFIRMED (fast): A \u2192 B rate=0 totalDetected=1",
                  "[LOOP] The loop runs outside Quorvane: only the monitor let go of A and B",
                  "[LOOP] Disconnected source: A",
                  "[LOOP] Disconnected listener: A",
                  "[LOOP] Disconnected listener: B",
                  "[LOOP] Auto-reconnect timer started (every 30s)",
              }));
    ASSERT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(state->heldLoops(), state->detectedLoops());
    EXPECT_EQ(state->loopEndpoints(), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(gateway->mutedEndpoints(), (MIDIGateway::NameSet{"A", "B"}));
    // C is no part of the loop and keeps its connection. Both destinations, A and B, are ends of
    // the loop, which is why no tap is left.
    EXPECT_EQ(gateway->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{c.endpointRef});
    EXPECT_TRUE(interceptor->tapped.empty());
    EXPECT_EQ(state->loopLastSeenAt().at("A\u2192B"), time.clock().hostTime() / 1e9);
    EXPECT_TRUE(state->reconnectTimer());
}

// Muting only stops the monitor hearing a loop; one that runs through this
// program is stopped there, once, and the state says what was switched off.
TEST_F(LoopActionsTest, ALoopThisProgramCarriesIsStoppedWhereItCarriesIt) {
    std::vector<std::pair<std::string, std::string>> stops;
    state->setCarriesTraffic([](const std::string& from, const std::string& to) { return from == "B" && to == "A"; });
    state->setStopCarrying([&](const std::string& from, const std::string& to) {
        stops.emplace_back(from, to);
        return std::vector<std::string>{"MIDI Out of \u201cRig\u201d"};
    });
    state->confirmLoop("A", "B", 1);
    // The loop runs from A to B, and the stop is asked for the way back, B to A, because that is
    // the part the program carries.
    EXPECT_EQ(stops, (std::vector<std::pair<std::string, std::string>>{{"B", "A"}}));
    EXPECT_EQ(state->stoppedLoops().at("A\u2192B"), std::vector<std::string>{"MIDI Out of \u201cRig\u201d"});
    EXPECT_TRUE(contains(loopLog(),
                         "[LOOP] Switched off MIDI Out of \u201cRig\u201d: the loop no longer runs through Quorvane"));
    // Clearing the mutes lets the second call reach the check for duplicates; otherwise it would
    // return earlier and prove nothing about the stop.
    gateway->mutedEndpoints().clear();
    state->confirmLoop("A", "B", 1);  // a duplicate: nothing more to stop
    EXPECT_EQ(stops.size(), 1u);
    // A loop the program does not carry has nothing stopped.
    gateway->mutedEndpoints().clear();
    state->confirmLoop("C", "B", 1);
    ASSERT_EQ(state->detectedLoops().size(), 2u);
    EXPECT_EQ(stops.size(), 1u);
    EXPECT_FALSE(state->stoppedLoops().contains("C\u2192B"));
    state->dismissLoop(state->detectedLoops().front());
    EXPECT_FALSE(state->stoppedLoops().contains("A\u2192B"));
}

TEST_F(LoopActionsTest, WithAMutedEndConfirmingChangesNothing) {
    // Creates the route A to B, so that the loop mark can be shown to stay off after the skipped
    // confirmation.
    state->handleSourceMessage({note("A"), note("B")});
    gateway->mutedEndpoints().insert("B");
    markLog();
    // The fraction is cut off, not rounded: 250.7 is logged as 250.
    state->confirmLoop("A", "B", 250.7);
    EXPECT_EQ(newLoopLines(), (std::vector<std::string>{
                                  "[CONFIRM] confirmLoop called: A \u2192 B rate=250 mutedSrc=false mutedDst=true "
                                  "alreadyLoop=false detectedCount=0",
                                  "[CONFIRM] Skipped \u2014 endpoints already muted",
                              }));
    EXPECT_TRUE(state->detectedLoops().empty());
    EXPECT_FALSE(state->workRoutes().at(RouteKey{"A", "B"}).isLoop);
    EXPECT_FALSE(state->reconnectTimer());
}

TEST_F(LoopActionsTest, ADuplicateMutesAgainAndADismissedPairIsSkippedButMarked) {
    state->confirmLoop("A", "B", 1);
    // Kept to show later that a duplicate leaves the running timer alone; starting it anew would
    // push back the next attempt to reconnect.
    const auto timer = state->reconnectTimer();
    gateway->mutedEndpoints().clear();
    state->reconnectTimer();
    time.clock().advanceSeconds(2);
    markLog();
    state->confirmLoop("A", "B", 1);
    EXPECT_TRUE(
        contains(newLoopLines(), "[CONFIRM] Skipped duplicate \u2014 loop already in detectedLoops for A \u2192 B"));
    EXPECT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(gateway->mutedEndpoints(), (MIDIGateway::NameSet{"A", "B"}));
    // The duplicate moves the last sighting forward by the two seconds, and with it the end of the
    // hold.
    EXPECT_EQ(state->loopLastSeenAt().at("A\u2192B"), time.clock().hostTime() / 1e9);
    EXPECT_EQ(state->reconnectTimer(), timer);

    // B → A is another loop; once dismissed it is skipped, its route still marked.
    state->dismissLoop(LoopPath{UUID::random(), {"B", "A"}, 0, 0});
    gateway->mutedEndpoints().clear();
    // Creates the route B to A, whose loop mark is checked below: a dismissal keeps the loop out
    // of the lists, but the route is still marked.
    state->handleSourceMessage({note("B"), note("A")});
    markLog();
    state->confirmLoop("B", "A", 1);
    EXPECT_EQ(newLoopLines().back(), "[CONFIRM] Skipped \u2014 loop is dismissed (key=B\u2192A)");
    EXPECT_TRUE(state->workRoutes().at(RouteKey{"B", "A"}).isLoop);
    EXPECT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
}

TEST_F(LoopActionsTest, TheReconnectTimerReconnectsEveryThirtySecondsAndStopsOnceNothingIsMuted) {
    // Flood state from one batch delivered to a table, to see the tick clear it.
    gateway->listenerSubscribers()["table"] = {[](const Batch&) {}};
    interceptor->onMessages({note("Z \u2192")});
    ASSERT_FALSE(gateway->floodState().empty());
    // Rapid fire from A followed by a copy at B opens a correlation window, the second thing the
    // reconnect has to clear. Old counts would otherwise add to the traffic that comes after it.
    state->handleSourceMessage({note("A"), note("A")});
    advanceMillis(1);
    state->handleDestinationMessage({note("B \u2192")});
    ASSERT_FALSE(state->routeCorrelationWindow().empty());
    state->confirmLoop("A", "B", 1);

    markLog();
    // This runs the timers: the rate tick each second, which holds the loop while its ends are
    // muted, and at 30 s the first attempt to reconnect.
    time.advance(30.0);
    const auto lines = newLoopLines();
    EXPECT_TRUE(contains(lines, "[LOOP] Auto-reconnect: trying [\"A\", \"B\"]..."));
    EXPECT_TRUE(contains(lines, "[LOOP] Reconnected source: A"));
    EXPECT_TRUE(contains(lines, "[LOOP] Reconnected listener: A"));
    EXPECT_TRUE(contains(lines, "[LOOP] Reconnected listener: B"));
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
    EXPECT_TRUE(gateway->floodState().empty() && gateway->floodingEndpoints().empty());
    EXPECT_TRUE(state->routeCorrelationWindow().empty());
    EXPECT_EQ(gateway->portInputStream()->connectedEndpoints().count(a.endpointRef), 1u);
    // The taps are compared as a whole set, which shows that both destinations are back.
    EXPECT_EQ(interceptor->tapped, (std::set<std::uint32_t>{aDest.endpointRef, b.endpointRef}));
    EXPECT_EQ(state->detectedLoops().size(), 1u);  // the rate tick drops it, 10 s after the last confirmation
    ASSERT_TRUE(state->reconnectTimer());

    // Next firing: nothing muted, the timer stops without a line.
    markLog();
    time.advance(30.0);
    for (const auto& line : newLoopLines()) EXPECT_EQ(line.find("Auto-reconnect"), std::string::npos) << line;
    EXPECT_FALSE(state->reconnectTimer());
}

TEST_F(LoopActionsTest, DismissingOneOfTwoLoopsKeepsTheTimerAndTheLastStopsIt) {
    state->confirmLoop("A", "B", 1);
    // The loops share B, which the first one muted, so the second confirmation would be skipped
    // without this.
    gateway->mutedEndpoints().clear();
    state->confirmLoop("C", "B", 1);
    ASSERT_EQ(state->detectedLoops().size(), 2u);

    markLog();
    state->dismissLoop(LoopPath{UUID::random(), {"A", "B"}, 0, 0});  // another id, same loop
    const auto lines = newLoopLines();
    EXPECT_EQ(lines.back(), "[LOOP] Dismissed: A\u2192B (won't show for 1 hour, endpoints reconnected)");
    EXPECT_TRUE(contains(lines, "[LOOP] Reconnected source: A"));
    EXPECT_EQ(state->detectedLoops().size(), 1u);
    EXPECT_EQ(state->heldLoops().size(), 1u);
    // Dismissing removes both names of that loop, B included, although the remaining loop shares
    // it; so C is the one name left, both here and among the muted.
    EXPECT_EQ(state->loopEndpoints(), std::set<std::string>{"C"});
    EXPECT_EQ(gateway->mutedEndpoints(), MIDIGateway::NameSet{"C"});
    // A loop is still detected, so the timer goes on; it stops with the dismissal of the last one.
    EXPECT_TRUE(state->reconnectTimer());
    state->dismissLoop(state->detectedLoops()[0]);
    EXPECT_FALSE(state->reconnectTimer());
    EXPECT_EQ(state->dismissedLoops().size(), 2u);
}

TEST_F(LoopActionsTest, ResumeTrackingClearsLoopsAndCountersAndReconnectsWhatWasMuted) {
    markLog();
    // Nothing is muted yet, so the list of names in the line is empty. The call is valid with no
    // loop present.
    state->resumeTracking();
    EXPECT_EQ(newLoopLines(), std::vector<std::string>{"[LOOP] Tracking resumed \u2014 reconnecting []"});

    state->handleSourceMessage({note("A"), note("C")});
    state->confirmLoop("A", "B", 1);
    state->dismissLoop(LoopPath{UUID::random(), {"C", "D"}, 0, 0});
    markLog();
    state->resumeTracking();
    const auto lines = newLoopLines();
    EXPECT_EQ(lines.front(), "[LOOP] Tracking resumed \u2014 reconnecting [\"A\", \"B\"]");
    EXPECT_TRUE(contains(lines, "[LOOP] Reconnected source: A"));
    EXPECT_TRUE(state->detectedLoops().empty() && state->heldLoops().empty() && state->loopEndpoints().empty());
    EXPECT_TRUE(state->loopLastSeenAt().empty() && state->routeMessageCounts().empty() &&
                state->sourceMessageCounts().empty());
    EXPECT_EQ(state->totalSourceThisSecond(), 0);
    EXPECT_TRUE(gateway->mutedEndpoints().empty());
    EXPECT_FALSE(state->reconnectTimer());
    // Resuming forgets loops, counts and mutes, but a dismissal was the user's choice and stays in
    // force.
    EXPECT_EQ(state->dismissedLoops().size(), 1u);
}

// ---------------------------------------------------------------- logs

TEST_F(SystemMapStateTest, ALinkAtALogPathGetsNothingWrittenAndTheOtherLogStillWorks) {
    const std::string victim = dir + "/victim";
    { std::ofstream(victim) << "keep\n"; }
    // The link has to exist before the session starts and writes its first lines to that path.
    std::filesystem::create_symlink(victim, paths.loop);
    startState();
    state->rateTick();
    // Flushing before the read matters here: without it an unchanged file could merely mean that
    // the lines had not been written yet.
    SystemMapLog::flush();
    EXPECT_EQ(testing::readFile(victim), "keep\n");
    EXPECT_EQ(radarLog().size(), 4u);
}

TEST_F(SystemMapStateTest, ABatchsLinesReachTheirFilesInOrderAsItEndsWithoutAFlush) {
    startState();
    SystemMapLog::flush();  // the session's lines went their own way
    time.clock().advanceSeconds(1);
    {
        // Lines logged during this object's lifetime are gathered and sent off when the braces
        // end, which is why the scope is needed.
        const SystemMapLog::Batch lines;
        state->logLine("one", SystemMapLogFile::loop);
        state->logLine("radar", SystemMapLogFile::radar);
        state->logLine("two", SystemMapLogFile::loop);
    }
    // Includes the end of the stamp and the newline in the search, so a partly written line does
    // not count.
    const auto has = [](const std::string& text, const std::string& line) {
        return text.find("] " + line + "\n") != std::string::npos;
    };
    // No flush is called, so the test has to wait for the files. Waiting for the last line of each
    // is enough: once the second loop line is there, the first must be as well for the order
    // check.
    EXPECT_TRUE(test_support::eventually(
        [&] { return has(testing::readFile(paths.loop), "two") && has(testing::readFile(paths.radar), "radar"); }));
    const auto loop = testing::readFile(paths.loop);
    EXPECT_LT(loop.find("] one\n"), loop.find("] two\n"));
}

TEST_F(SystemMapStateTest, TwoStatesShareTheFilesAndTheirLinesInterleaveWhole) {
    startState();
    // A second state with a gateway of its own that writes to the same two files.
    auto other = SystemMapState::create(manager, ports, MIDIGateway::create({server, nullptr, &diag}), paths);
    // The lengths run through 0 to 49 and 0 to 36, so the lines differ in size and a write into
    // the middle of another line would leave a wrong letter behind.
    for (int i = 0; i < 200; ++i) {
        state->logLine("first " + std::string(static_cast<std::size_t>(i % 50), 'a'), SystemMapLogFile::loop);
        other->logLine("second " + std::string(static_cast<std::size_t>(i % 37), 'b'), SystemMapLogFile::loop);
    }
    // The comma operator runs the flush first and then yields the path, so the file is complete
    // when it is read.
    const auto raw = testing::readFile((SystemMapLog::flush(), paths.loop));
    std::istringstream in(raw);
    std::string line;
    int first = 0, second = 0;
    while (std::getline(in, line)) {
        if (line.find("] first ") != std::string::npos) {
            // From the end of the eight-character marker on, the line may hold nothing but its own
            // letter; anything else would be a piece of another line.
            EXPECT_EQ(line.find_first_not_of('a', line.find("] first ") + 8), std::string::npos) << line;
            ++first;
        } else if (line.find("] second ") != std::string::npos) {
            EXPECT_EQ(line.find_first_not_of('b', line.find("] second ") + 9), std::string::npos) << line;
            ++second;
        }
        // A line torn in two would leave a remainder that does not begin with a stamp.
        EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    }
    EXPECT_EQ(first, 200);
    EXPECT_EQ(second, 200);
}

}  // namespace
}  // namespace qv
