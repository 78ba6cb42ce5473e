/*
 * Runs scripts through JavaScriptEngine::install and callOnMessage with host functions that write
 * what the script asked for into a HostRecord, then compares that record with exact expectations.
 * The exception handler adds its texts to the same record, so loops over cases empty it before
 * they make the next engine. The plain fixture leaves the call budget on the host clock. Two
 * derived fixtures measure it on a BudgetClock, which moves on when it is looked at, so time runs
 * out after a known number of looks. The last tests move one engine between threads and run two
 * engines at once.
 */
#include "Quorvane/scripting/JavaScriptEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the script asked of its host, in call order per function.
struct HostRecord {
    std::vector<Bytes> sent;
    std::vector<Bytes> injected;
    std::vector<std::pair<std::int32_t, Bytes>> delayed;
    std::vector<std::string> logged;
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    // Filled by the handler the fixtures pass to install, not by recordingHost.
    std::vector<std::string> exceptions;
    // Works both ways: a test may preset a value for globalGet to find, and globalSet writes here.
    std::map<std::string, double> globals;
    int blocks = 0;
    int flushes = 0;
};

// The functions hold a reference to `r`, so the record must outlive every engine made with them.
// Emptying it with `record = {}` assigns in place and keeps those references valid.
ScriptHostFunctions recordingHost(HostRecord& r) {
    ScriptHostFunctions host;
    host.send = [&r](const Bytes& b) { r.sent.push_back(b); };
    host.block = [&r] { ++r.blocks; };
    host.inject = [&r](const Bytes& b) { r.injected.push_back(b); };
    host.delay = [&r](std::int32_t ms, const Bytes& b) { r.delayed.emplace_back(ms, b); };
    host.flush = [&r] { ++r.flushes; };
    host.log = [&r](const std::string& line) { r.logged.push_back(line); };
    // A fixed time, so that a script's log(clock()) has one exact text, "1234.5".
    host.clock = [] { return 1234.5; };
    host.setLabel = [](const std::string&) {};
    host.setName = [](const std::string&) {};
    // Looks the name up with count first, because operator[] alone would add an entry for a name
    // that was only read. An unknown name reads as 0.
    host.globalGet = [&r](const std::string& name) { return r.globals.count(name) ? r.globals[name] : 0.0; };
    host.globalSet = [&r](const std::string& name, double v) {
        r.globals[name] = v;
        return true;
    };
    host.sendKey = [&r](std::int32_t modifier, std::int32_t key) { r.keys.emplace_back(modifier, key); };
    return host;
}

class JavaScriptEngineTest : public ::testing::Test {
protected:
    // Passes no TimeLimitClock, so the call budget of these engines runs on the host clock.
    JavaScriptEngine::InstallOutcome install(const std::string& source) {
        return JavaScriptEngine::install(source, recordingHost(record),
                                         [this](const std::string& text) { record.exceptions.push_back(text); });
    }
    // Installs `source` and expects it to load cleanly.
    std::unique_ptr<JavaScriptEngine> load(const std::string& source) {
        // The checks here are EXPECTs because an ASSERT cannot be used in a function that returns
        // a value. After a failed load the test goes on and the returned pointer may be null.
        auto outcome = install(source);
        EXPECT_TRUE(outcome.installed) << source;
        EXPECT_EQ(outcome.installError, "");
        EXPECT_NE(outcome.engine, nullptr);
        // The move has to be written out: the engine is a member of a local, not a local itself,
        // so it would not be moved implicitly, and a unique_ptr cannot be copied.
        return std::move(outcome.engine);
    }
    static void message(JavaScriptEngine& engine, Bytes bytes) { engine.callOnMessage(bytes.data(), bytes.size()); }

    // Belongs to the fixture and so outlives the engines held by the test bodies, whose callbacks
    // refer to it.
    HostRecord record;
};

// Fractions are cut off, values are held to 0..255, and elements that are neither numbers nor
// Number objects are dropped, even one whose valueOf returns a number. A list with nothing left,
// or an argument that is not an array, makes the call do nothing.
TEST_F(JavaScriptEngineTest, ByteListsAreTruncatedClampedAndFiltered) {
    struct Case {
        const char* argument;
        std::vector<Bytes> sent;  // empty: send ignored
    };
    // In the first row 60.7 becomes 60, -5 becomes 0, 300 becomes 255 and 'x' is dropped. In the
    // fourth NaN is dropped, while the infinities and 1e300 go to the nearer end of the range, so
    // six elements give five bytes.
    const Case cases[] = {
        {"[60.7, -5, 300, 'x']", {{60, 0, 255}}},
        {"[new Number(61.9), new Number(-2), {valueOf() { return 7; }}]", {{61, 0}}},
        {"[null, undefined, true, [1], {}, 64]", {{64}}},
        {"[NaN, Infinity, -Infinity, 1e300, -0.5, 127.999]", {{255, 0, 255, 0, 127}}},
        {"[]", {}},
        {"['a', 'b']", {}},
        {"60", {}},
        {"'abc'", {}},
        {"{0: 1, length: 1}", {}},
        {"null", {}},
        {"undefined", {}},
    };
    for (const auto& c : cases) {
        record = {};
        // The same argument text goes to send and inject, which must convert it alike.
        auto engine =
            load(std::string("function onMessage(m) { send(") + c.argument + "); inject(" + c.argument + "); }");
        message(*engine, {0x90, 60, 100});
        EXPECT_EQ(record.sent, c.sent) << c.argument;
        EXPECT_EQ(record.injected, c.sent) << c.argument;
        // Unusable arguments are ignored quietly; they do not raise an exception in the script.
        EXPECT_TRUE(record.exceptions.empty()) << c.argument;
    }
}

// The calls stand at the top level of the source, so they have all run by the time load returns.
// The two delays without usable bytes, 'not bytes' and [], must leave no entry.
TEST_F(JavaScriptEngineTest, DelayAndSendKeyTakeSaturatedSignedIntegers) {
    auto engine = load(R"(
        delay(12.9, [1]);
        delay(-3.5, [2]);
        delay(1e12, [3]);
        delay(NaN, [4]);
        delay(5, 'not bytes');
        delay(5, []);
        sendKey(4, 8);
        sendKey(1, 70000);
        sendKey(2.7, -1e20);
    )");
    // Truncation is toward zero, so 12.9 gives 12 and -3.5 gives -3. 1e12 does not fit 32 bits and
    // stops at the maximum, and NaN counts as 0.
    const std::vector<std::pair<std::int32_t, Bytes>> delayed = {
        {12, {1}}, {-3, {2}}, {std::numeric_limits<std::int32_t>::max(), {3}}, {0, {4}}};
    EXPECT_EQ(record.delayed, delayed);
    // Key numbers are not held to a byte: 70000 arrives whole, and only the 32-bit range limits
    // them, as -1e20 shows.
    const std::vector<std::pair<std::int32_t, std::int32_t>> keys = {
        {4, 8}, {1, 70000}, {2, std::numeric_limits<std::int32_t>::min()}};
    EXPECT_EQ(record.keys, keys);
}

TEST_F(JavaScriptEngineTest, OtherHostFunctionsReachTheHost) {
    // Must be set before load, because the source reads it while it is being installed.
    record.globals["tempo"] = 120;
    auto engine = load(R"(
        block(); flush();
        globalSet('shared', 2.5);
        log(globalGet('tempo') + globalGet('never'));
        log(clock());
        setLabel('x'); setName({});
        log(typeof store + ' ' + Object.keys(store).length);
    )");
    EXPECT_EQ(record.blocks, 1);
    EXPECT_EQ(record.flushes, 1);
    EXPECT_EQ(record.globals["shared"], 2.5);
    // The first line is 120 + 0, since 'never' was not set. The last shows that `store` is there
    // and empty before the source runs. Had setName({}) thrown, load would have failed.
    EXPECT_EQ(record.logged, (std::vector<std::string>{"120", "1234.5", "object 0"}));
}

// The type is the status with its low four bits cleared and the channel is those four bits: 0x93
// is 147, giving type 144 and channel 3. System messages are split the same way, so 0xF8 gives 240
// and 8. Data bytes the message does not have read as 0.
TEST_F(JavaScriptEngineTest, MessageObjectCarriesTheFieldsOfTheBytes) {
    auto engine = load("function onMessage(m) { log(JSON.stringify(m)); log(Number.isInteger(m.type)); }");
    message(*engine, {0x93, 60, 100});
    message(*engine, {0xF8});
    message(*engine, {0xC5, 7});
    message(*engine, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    engine->callOnMessage(nullptr, 0);  // a batch end calls nothing
    // JSON.stringify writes properties in the order they were created, so these texts fix the
    // order of the fields as well as their values.
    EXPECT_EQ(record.logged, (std::vector<std::string>{
                                 R"({"status":147,"type":144,"channel":3,"data1":60,"data2":100,"bytes":[147,60,100]})",
                                 "true",
                                 R"({"status":248,"type":240,"channel":8,"data1":0,"data2":0,"bytes":[248]})",
                                 "true",
                                 R"({"status":197,"type":192,"channel":5,"data1":7,"data2":0,"bytes":[197,7]})",
                                 "true",
                                 R"({"status":240,"type":240,"channel":0,"data1":126,"data2":127,)"
                                 R"("bytes":[240,126,127,6,1,247]})",
                                 "true",
                             }));
}

// A plain assignment to `status` would find the inherited setter and call it instead of creating a
// field. The fields must therefore be defined on the message object itself; 0x80 then reads back
// as 128.
TEST_F(JavaScriptEngineTest, MessageObjectIgnoresSettersOnObjectPrototype) {
    auto engine = load(R"(
        Object.defineProperty(Object.prototype, 'status', { set(v) { log('setter ran'); } });
        function onMessage(m) { log(m.status); }
    )");
    message(*engine, {0x80, 1, 2});
    EXPECT_EQ(record.logged, (std::vector<std::string>{"128"}));
}

// Primitives are logged as JavaScript writes them, such as 1e+21. Objects, arrays, functions and
// symbols all become "[object]": ordinary conversion would turn [1, 2] into "1,2" and would throw
// for a symbol. A call without an argument logs "undefined".
TEST_F(JavaScriptEngineTest, LogTextOfEachKindOfValue) {
    auto engine = load(R"(
        log(undefined); log(null); log(true); log(false);
        log(42); log(-0.5); log(1e21); log(NaN);
        log('plain text'); log('');
        log({a: 1}); log([1, 2]); log(function () {}); log(Symbol('s'));
        log();
    )");
    EXPECT_EQ(record.logged, (std::vector<std::string>{"undefined", "null", "true", "false", "42", "-0.5", "1e+21",
                                                       "NaN", "plain text", "", "[object]", "[object]", "[object]",
                                                       "[object]", "undefined"}));
}

// A thrown string is reported as it is and other primitives follow a fixed prefix. Objects get the
// prefix alone, without their message, so 'boom' does not appear.
TEST_F(JavaScriptEngineTest, ExceptionsInOnMessageAreDescribedAndTheEngineStays) {
    struct Case {
        const char* thrown;
        const char* text;
    };
    const Case cases[] = {
        {"new Error('boom')", "JavaScript exception"},
        {"new TypeError('x')", "JavaScript exception"},
        {"{message: 'not read'}", "JavaScript exception"},
        {"'plain words'", "plain words"},
        {"3", "JavaScript exception: 3"},
        {"2.5", "JavaScript exception: 2.5"},
        {"undefined", "JavaScript exception: undefined"},
        {"null", "JavaScript exception: null"},
        {"true", "JavaScript exception: true"},
        {"false", "JavaScript exception: false"},
        // An exception raised while a host function reads its arguments reaches the script.
        {"send(Object.defineProperty([1], 0, { get() { throw 'from a getter'; } }))", "from a getter"},
    };
    for (const auto& c : cases) {
        record = {};
        // block() comes before the throw so that the count shows how often onMessage ran. In the
        // getter case the exception comes from evaluating the operand of `throw`, before there is
        // a value to throw.
        auto engine = load(std::string("function onMessage(m) { block(); throw ") + c.thrown + "; }");
        message(*engine, {0x90, 1, 1});
        // The second, equal message shows that an exception ends only its own call.
        message(*engine, {0x90, 1, 1});
        EXPECT_EQ(record.exceptions, (std::vector<std::string>{c.text, c.text})) << c.thrown;
        EXPECT_EQ(record.blocks, 2) << c.thrown;
        // In the getter case send was called, but reading its argument failed, so nothing may
        // reach the host.
        EXPECT_TRUE(record.sent.empty()) << c.thrown;
    }
}

// An exception at the top level of the source, or a syntax error, leaves no engine, unlike one
// thrown in onLoad. Throwing '' gives an empty description, which would look like success in
// installError, so a general text takes its place.
TEST_F(JavaScriptEngineTest, FailedLoadsLeaveNoEngine) {
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"function onMessage(m) {", "JavaScript exception"},
        {"throw new Error('at load')", "JavaScript exception"},
        {"throw 'bad setup'", "bad setup"},
        {"throw 7", "JavaScript exception: 7"},
        {"throw ''", "JavaScript install failed"},
        {"undefinedFunction()", "JavaScript exception"},
    };
    for (const auto& c : cases) {
        record = {};
        auto outcome = install(c.source);
        EXPECT_EQ(outcome.engine, nullptr) << c.source;
        EXPECT_FALSE(outcome.installed) << c.source;
        EXPECT_EQ(outcome.installError, c.error) << c.source;
        // Only the number of reports is compared, because for `throw ''` the install error is not
        // the description of the exception.
        EXPECT_EQ(record.exceptions.size(), 1u) << c.source;
    }
}

// By the time onLoad runs the source has been evaluated, so its functions and variables exist. The
// engine is therefore handed back although installed is false, and it still takes messages.
TEST_F(JavaScriptEngineTest, OnLoadThrowingKeepsTheEngineAndItsDescriptionButNotInstalled) {
    auto outcome = install(R"(
        var loads = 0;
        function onLoad() { loads++; throw 'onLoad failed'; }
        function onMessage(m) { log('loads ' + loads); }
    )");
    ASSERT_NE(outcome.engine, nullptr);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.installError, "onLoad failed");
    EXPECT_EQ(record.exceptions, (std::vector<std::string>{"onLoad failed"}));
    message(*outcome.engine, {0x90, 1, 1});
    // "loads 1" shows that the variable changed before the throw kept its value and that onLoad
    // was not run again for the message.
    EXPECT_EQ(record.logged, (std::vector<std::string>{"loads 1"}));
}

TEST_F(JavaScriptEngineTest, OnLoadRunsOnceAndEntryPointsNeedNotBeFunctions) {
    // onLoad can already see `store`. The 5 in onMessage is not callable, so the message is passed
    // over without an exception.
    auto engine = load("function onLoad() { log('loaded ' + typeof store); } var onMessage = 5;");
    message(*engine, {0x90, 1, 1});
    EXPECT_EQ(record.logged, (std::vector<std::string>{"loaded object"}));
    EXPECT_TRUE(record.exceptions.empty());

    auto noEntryPoints = load("var onLoad = {}; var x = 1;");
    message(*noEntryPoints, {0x90, 1, 1});
    EXPECT_TRUE(record.exceptions.empty());
}

// State kept in let, const and class declarations must last from one onMessage call to the next:
// both `count` and the private #sent reach 2 at the second message.
TEST_F(JavaScriptEngineTest, ModernSyntaxWorks) {
    auto engine = load(R"(
        let count = 0;
        const transpose = (note, by = 12) => Math.min(127, note + by);
        class Echo {
            #sent = 0;
            constructor(channel) { this.channel = channel; }
            play(m) { this.#sent++; send([0x90 | this.channel, transpose(m.data1), m.data2]); return this.#sent; }
        }
        const echo = new Echo(2);
        store.last = null;
        var onMessage = (m) => {
            count += 1;
            const { data1, bytes: [status, ...rest] } = m;
            store.last = `${status}:${rest.join(',')}`;
            log(`${count} ${echo.play(m)} ${store.last}`);
        };
    )");
    message(*engine, {0x90, 60, 100});
    message(*engine, {0x90, 120, 1});
    // 0x90 | 2 is 0x92. Note 60 + 12 gives 72, and 120 + 12 would be 132, which the script's
    // Math.min holds to 127.
    EXPECT_EQ(record.sent, (std::vector<Bytes>{{0x92, 72, 100}, {0x92, 127, 1}}));
    EXPECT_EQ(record.logged, (std::vector<std::string>{"1 1 144:60,100", "2 2 144:120,1"}));
}

// The filter keeps the names that do exist, so a failure prints which globals were found; the
// empty text means none.
TEST_F(JavaScriptEngineTest, ScriptsHaveNoFileOrProcessAccess) {
    auto engine = load(R"(
        log(['require', 'process', 'print', 'load', 'readFile', 'read', 'quit', 'os', 'fetch', 'XMLHttpRequest',
             'setTimeout', 'importScripts'].filter((name) => typeof globalThis[name] !== 'undefined').join(','));
    )");
    EXPECT_EQ(record.logged, (std::vector<std::string>{""}));
}

// The call budget measured on a clock of the test's: every look at it moves
// it on by `step`, and a host function may move it further, so a runaway
// call ends after a known number of looks and no test waits for wall time.
struct BudgetClock {
    explicit BudgetClock(double stepSeconds) : step(clock::secondsToHostTime(stepSeconds)) {}
    // The returned function refers to this object, so the clock must outlive the engine that reads
    // it.
    JavaScriptEngine::TimeLimitClock reader() {
        return [this] {
            ++reads;
            // Returns the time before the step: with a step of 0.5 s, looks in a row see the
            // start, 0.5 s later and 1 s later.
            return now.fetch_add(step);
        };
    }
    // Moves the time without counting as a look, so `reads` counts only the engine's own.
    void advance(double seconds) { now += clock::secondsToHostTime(seconds); }

    const clock::HostTime step;
    std::atomic<clock::HostTime> now{1'000'000'000};
    std::atomic<int> reads{0};
};

class JavaScriptEngineTimeLimitTest : public JavaScriptEngineTest {
protected:
    // Hides the base install rather than overriding it. The inherited load() still calls the base
    // one and would put the script on the host clock, so the tests of this fixture call install
    // themselves.
    JavaScriptEngine::InstallOutcome install(const std::string& source) {
        return install(source, recordingHost(record));
    }
    JavaScriptEngine::InstallOutcome install(const std::string& source, ScriptHostFunctions host) {
        return JavaScriptEngine::install(
            source, std::move(host), [this](const std::string& text) { record.exceptions.push_back(text); },
            budgetClock.reader());
    }
    // Half the budget per look: a call is looked at twice before it has used
    // its second up (each look costs the script a slice of processor time).
    BudgetClock budgetClock{0.5};
};

TEST_F(JavaScriptEngineTimeLimitTest, RunawaySourceFailsTheInstall) {
    const auto outcome = install("var x = 0; while (true) { x++; }");
    EXPECT_EQ(outcome.engine, nullptr);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.installError, kScriptTimeoutMessage);
    EXPECT_EQ(record.exceptions, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));
    // Once per call to set its deadline (the store line, the source), then
    // the source's looks at 0.5 and 1 s: stopped at the first look that finds
    // the budget spent, not before.
    EXPECT_EQ(budgetClock.reads.load(), 4);
}

// The timeout ends onLoad alone. The message that follows gets a budget of its own, or it would be
// stopped before its send.
TEST_F(JavaScriptEngineTimeLimitTest, RunawayOnLoadKeepsAUsableEngine) {
    auto outcome = install("function onLoad() { while (true) {} } function onMessage(m) { send([m.data1]); }");
    ASSERT_NE(outcome.engine, nullptr);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.installError, kScriptTimeoutMessage);
    EXPECT_EQ(record.exceptions, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));
    message(*outcome.engine, {0x90, 42, 1});
    EXPECT_EQ(record.sent, (std::vector<Bytes>{{42}}));
}

// A script must not be able to outlast the stop by catching exceptions, by looping inside a
// conversion the host asked for, or by passing an array of the greatest length with no elements in
// it. In the recursion case the stack overflow is caught and tried again until the time is spent.
TEST_F(JavaScriptEngineTimeLimitTest, RunawayOnMessageIsStoppedEveryTimeItRunsAway) {
    struct Case {
        const char* name;
        const char* loop;
    };
    // Each loops only for note 1; any other note shows the engine still works.
    const Case cases[] = {
        {"plain loop", "while (true) {}"},
        {"loop that catches", "while (true) { try { while (true) {} } catch (e) {} }"},
        {"loop inside a host conversion",
         "while (true) { try { globalGet({ toString() { while (true) {} } }); } catch (e) {} }"},
        {"huge sparse byte list", "while (true) { try { send(new Array(4294967295)); } catch (e) {} }"},
        {"recursion", "const f = () => f(); while (true) { try { f(); } catch (e) {} }"},
    };
    for (const auto& c : cases) {
        record = {};
        auto engine = install(std::string("function onMessage(m) { if (m.data1 === 1) { ") + c.loop +
                              " } send([m.data1]); }")
                          .engine;
        ASSERT_NE(engine, nullptr) << c.name;
        // Two rounds show that a stopped call leaves the engine usable and that the next runaway
        // call is stopped and reported again.
        for (int round = 0; round < 2; ++round) {
            message(*engine, {0x90, 1, 1});
            message(*engine, {0x90, 2, 1});
        }
        EXPECT_EQ(record.exceptions, (std::vector<std::string>(2, std::string(kScriptTimeoutMessage)))) << c.name;
        // The send after the loop is not reached for note 1, so only the two messages with note 2
        // appear.
        EXPECT_EQ(record.sent, (std::vector<Bytes>{{2}, {2}})) << c.name;
    }
}

TEST_F(JavaScriptEngineTimeLimitTest, TimeSpentInHostFunctionsCounts) {
    // The script itself has used no time when a slow host function takes
    // more than the whole budget: the first look after it stops the call.
    auto host = recordingHost(record);
    int readsAfterLog = 0;
    host.log = [&](const std::string&) {
        // 1.1 s is more than the one-second budget, so the call is overdue when log returns.
        budgetClock.advance(1.1);
        readsAfterLog = budgetClock.reads.load();
    };
    auto engine = install("function onMessage(m) { log('slow'); while (true) {} send([1]); }", host).engine;
    ASSERT_NE(engine, nullptr);
    message(*engine, {0x90, 1, 1});
    EXPECT_TRUE(record.sent.empty());
    EXPECT_EQ(record.exceptions, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));
    // The loop gets no second look. With the function's time left out, the looks would need to add
    // up to the whole budget first.
    EXPECT_EQ(budgetClock.reads.load() - readsAfterLog, 1);
}

// The heap is held to kScriptMemoryLimit. The budget clock moves so little
// per look that only a script that hangs runs out of time.
class JavaScriptEngineMemoryTest : public JavaScriptEngineTest {
protected:
    // Hides the base install as the time limit fixture does, so load() would not use this clock
    // either.
    JavaScriptEngine::InstallOutcome install(const std::string& source) {
        return JavaScriptEngine::install(
            source, recordingHost(record), [this](const std::string& text) { record.exceptions.push_back(text); },
            budgetClock.reader());
    }
    // At half a millisecond per look, the one-second budget lasts for about 2000 looks.
    BudgetClock budgetClock{0.0005};
    // Exactly one report: a timeout beside it, or a repeat at a later message, fails the
    // comparison.
    const std::vector<std::string> stoppedForMemory{std::string(kScriptMemoryMessage)};
};

// Stopping for memory is final, unlike a timeout. The case that catches also drops its arrays and
// starts again, yet it must not get the engine back.
TEST_F(JavaScriptEngineMemoryTest, AHeapPastTheLimitStopsTheScriptForGoodAndSaysSoOnce) {
    struct Case {
        const char* name;
        const char* hoard;  // runs for note 1, once or at every message
        int notes;          // messages of note 1 sent
    };
    // Typed arrays' bytes count at once; cells once a collection found them
    // alive. Few and large allocations keep the test quick.
    const Case cases[] = {
        {"typed arrays in one call", "store.a = []; while (true) store.a.push(new Uint8Array(1 << 20).fill(1));", 1},
        {"cells in one call", "store.a = []; while (true) store.a.push(new Array(1 << 17).fill(m.data1 + 0.5));", 1},
        {"a little at every call", "(store.a = store.a || []).push(new Uint8Array(1 << 19).fill(1));", 400},
        {"one that catches",
         "while (true) { try { store.a = []; while (true) store.a.push(new Uint8Array(1 << 20).fill(1)); } catch (e) {} }",
         1},
    };
    for (const auto& c : cases) {
        record = {};
        auto engine =
            install(std::string("function onMessage(m) { if (m.data1 === 1) { ") + c.hoard + " } send([m.data1]); }")
                .engine;
        ASSERT_NE(engine, nullptr) << c.name;
        // A call that hoards nothing goes first, to show that the engine worked before the limit
        // was reached.
        message(*engine, {0x90, 2, 1});
        // In the case with 400 notes the script asks for 200 MiB in all, so the limit is passed
        // part of the way through and the remaining calls do nothing.
        for (int i = 0; i < c.notes; ++i) message(*engine, {0x90, 1, 1});
        EXPECT_TRUE(engine->isStopped()) << c.name;
        message(*engine, {0x90, 3, 1});  // runs nothing: no send
        EXPECT_EQ(record.exceptions, stoppedForMemory) << c.name;
        // Has to be an ASSERT, since front() and back() on an empty vector are undefined.
        ASSERT_FALSE(record.sent.empty()) << c.name;
        EXPECT_EQ(record.sent.front(), Bytes{2}) << c.name;
        EXPECT_NE(record.sent.back(), Bytes{3}) << c.name;
        // The calls before the limit went through: 512 KiB each, so about 128.
        if (c.notes > 1) {
            EXPECT_GT(record.sent.size(), 60u) << c.name;
        }
        // One send belongs to note 2, so fewer than notes + 1 means that at least one hoarding
        // call did not finish. With a single note, only the send of note 2 is left.
        EXPECT_LT(record.sent.size(), static_cast<std::size_t>(c.notes) + 1) << c.name;
    }
}

TEST_F(JavaScriptEngineMemoryTest, AnInstallPastTheLimitFailsAndFreesItsHeap) {
    auto outcome = install("var kept = []; while (true) kept.push(new Uint8Array(1 << 20).fill(1));");
    EXPECT_EQ(outcome.engine, nullptr);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.installError, kScriptMemoryMessage);
    // Emptied so that the last check counts the reports of the second install alone.
    record = {};
    // An onLoad that throws or runs out of time leaves a usable engine, but one that passes the
    // memory limit does not, because its context is gone.
    outcome = install("function onLoad() { store.a = []; while (true) store.a.push(new Uint8Array(1 << 20).fill(1)); }");
    EXPECT_EQ(outcome.engine, nullptr);  // its heap is freed at once
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(outcome.installError, kScriptMemoryMessage);
    EXPECT_EQ(record.exceptions, stoppedForMemory);
}

// A call fills 100 buffers of 160 KiB, about 16 MiB, which become unreachable when it returns.
// Counting everything ever allocated would stop the engine within the five calls.
TEST_F(JavaScriptEngineMemoryTest, GarbageIsNotCounted) {
    // Far more than the limit in all, little of it alive at any time.
    auto engine = install(R"(
        function onMessage(m) {
            let t = [];
            for (let i = 0; i < 100; i++) t.push({ i: i, b: new Uint8Array(160 << 10).fill(1) });
            send([t.length % 256]);
        })")
                      .engine;
    ASSERT_NE(engine, nullptr);
    for (int i = 0; i < 5; ++i) message(*engine, {0x90, 1, 1});  // 5 × 16 MiB
    EXPECT_FALSE(engine->isStopped());
    EXPECT_TRUE(record.exceptions.empty());
    EXPECT_EQ(record.sent.size(), 5u);
}

// Wall time, by design: the real budget is one second of the host clock,
// not of the script's processor time. Only the lower bound is checked; a
// busy machine can only make the call take longer.
TEST_F(JavaScriptEngineTest, OnTheWallClockARunawayCallRunsItsFullSecondBeforeItIsStopped) {
    auto engine = load("function onMessage(m) { while (true) {} }");
    const auto start = std::chrono::steady_clock::now();
    message(*engine, {0x90, 1, 1});
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The tenth of a second below the budget leaves room for small differences between
    // steady_clock and the host clock.
    EXPECT_GE(taken, 0.9);
    EXPECT_EQ(record.exceptions, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));
}

// The engine is made, used and destroyed on different threads, but each is joined before the next
// starts. Calls therefore do not overlap, and the engine and the record need no lock.
TEST_F(JavaScriptEngineTest, UsableFromOneThreadAfterAnother) {
    std::unique_ptr<JavaScriptEngine> engine;
    std::thread([&] {
        engine = load(R"(
            let seen = [];
            function onMessage(m) {
                store.garbage = new Array(10000).fill({ note: m.data1 });  // makes the collector run
                seen.push(m.data1);
                log(seen.join(','));
            }
        )");
    }).join();
    ASSERT_NE(engine, nullptr);
    for (std::uint8_t note : {10, 11, 12}) {
        std::thread([&] {
            for (int i = 0; i < 200; ++i) message(*engine, {0x90, note, 1});
        }).join();
    }
    // Three notes with 200 messages each. It is an ASSERT because the lines below read the first
    // and last entries.
    ASSERT_EQ(record.logged.size(), 600u);
    EXPECT_EQ(record.logged[0], "10");
    // `seen` keeps growing across the threads, so the last line lists all 600 notes and ends with
    // those of the third thread.
    EXPECT_EQ(record.logged.back().substr(record.logged.back().size() - 5), "12,12");
    // Destruction also takes place on a thread that has not used the engine before.
    std::thread([&] { engine.reset(); }).join();
}

TEST(JavaScriptEngineThreads, EnginesOfDifferentNodesRunAtTheSameTime) {
    // Each thread has its own engine and record, so the two share no data of the test. A failed
    // ASSERT in here leaves only this function; the size check after the joins then fails the test
    // too.
    auto run = [](HostRecord& record) {
        auto outcome =
            JavaScriptEngine::install("function onMessage(m) { send([m.data1 + 1]); }", recordingHost(record), nullptr);
        ASSERT_TRUE(outcome.installed);
        for (std::uint8_t note = 0; note < 100; ++note) {
            Bytes bytes{0x90, note, 1};
            outcome.engine->callOnMessage(bytes.data(), bytes.size());
        }
    };
    HostRecord first, second;
    // std::ref is needed because std::thread copies its arguments, and a copy could not be bound
    // to the HostRecord& parameter.
    std::thread a(run, std::ref(first)), b(run, std::ref(second));
    a.join();
    b.join();
    ASSERT_EQ(first.sent.size(), 100u);
    // Notes 0 to 99 come back as 1 to 100. Equal lists show that both engines sent the same bytes
    // in the same order.
    EXPECT_EQ(first.sent, second.sent);
    EXPECT_EQ(first.sent.back(), Bytes{100});
}

}  // namespace
}  // namespace qv
