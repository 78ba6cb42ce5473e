#include "Quorvane/scripting/ScriptProcessor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "platform/base/testing/Eventually.h"
#include "platform/keys/KeyPoster.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Out {
    Bytes bytes;
    bool isLast = false;
    bool operator==(const Out&) const = default;
};
void PrintTo(const Out& o, std::ostream* os) {
    *os << "{";
    for (auto b : o.bytes) *os << int(b) << " ";
    *os << (o.isLast ? "last}" : "}");
}

MIDIEvent note(std::uint8_t key, bool isLast = true, std::uint64_t t = 0) {
    return MIDIEvent::shortMessage(0x90, key, 100, 3, t, isLast);
}

std::string jsonString(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            r += std::string("\\") + c;
        else if (c == '\n')
            r += "\\n";
        else
            r += c;
    }
    return r + "\"";
}

std::string configJson(std::int64_t language, const std::string& source, bool installed = false) {
    return "{\"language\":" + std::to_string(language) + ",\"scriptSource\":" + jsonString(source) +
           ",\"isInstalled\":" + (installed ? "true" : "false") + "}";
}

// One Script node on a chain whose output is recorded. The test thread is the
// engine thread; blocks handed to the engine from elsewhere run at pump().
// Delays run on a private timer thread, in virtual time unless the test needs
// the wall clock (a runaway script is stopped by wall time).
class ScriptHarness {
public:
    explicit ScriptHarness(std::int64_t language, bool virtualTime = true)
        : language(language),
          clock(virtualTime ? std::make_optional<clock::TestClock>() : std::nullopt),
          processor(std::make_shared<ScriptProcessor>(keys, &timers)),
          chain(ProcessorChain::create(UUID::random(), processor, nullptr, scheduler.isOnEngineThread(),
                                       scheduler.scheduler())) {
        scheduler.becomeEngineThread();
        chain->setMessageDidExit([this](const MIDIEvent& e) { events.push_back(e); });
    }
    ~ScriptHarness() {
        chain.reset();
        processor.reset();
        scheduler.dropPending();
    }

    void load(const std::string& source) {
        const auto json = configJson(language, source);
        processor->importConfig(ConfigData(json.begin(), json.end()));
    }
    void send(const MIDIEvent& e) { chain->receive(e); }
    void advance(std::uint64_t ms) {
        for (std::uint64_t i = 0; i < ms; ++i) {
            clock->advance(1'000'000);
            timers.flush();
        }
    }
    void pump() {
        scheduler.runPending();
        scheduler.becomeEngineThread();
    }
    std::vector<Out> take() {
        std::vector<Out> r;
        for (auto& e : events) r.push_back({e.allBytes(), e.isLast});
        events.clear();
        return r;
    }
    ScriptProcessorUIState status() const { return processor->uiState(); }
    bool installed() const { return processor->configuration().isInstalled; }

    const std::int64_t language;
    std::optional<clock::TestClock> clock;
    ToolTimers timers{"test.script"};
    std::shared_ptr<keys::RecordingKeyPoster> keys = std::make_shared<keys::RecordingKeyPoster>();
    testing::ManualScheduler scheduler;
    std::shared_ptr<ScriptProcessor> processor;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> events;
};

constexpr std::int64_t kLua = ScriptProcessor::kLua;
constexpr std::int64_t kJS = ScriptProcessor::kJavaScript;
const std::string kOverflow = "Script inject() limit exceeded; dropped recursive events to prevent an infinite loop";

// --- behaviours both languages share, one table over the two -----------------

// The same script in each language, and what differs in what comes back.
struct Language {
    std::int64_t id;
    const char* name;
    std::string blockAndSend;      // replaces every message with one note-on 60
    std::string sendsAndInjects;   // note 1 sends and injects notes 2 and 3; note 2 sends and injects note 4
    std::string injectItself;      // injects every message it handles
    std::string injectTwice;       // injects it and a note-off
    std::string logFields;         // blocks, logs status type channel data1 data2 and the byte count
    std::string syntaxError;       // does not compile
    std::string syntaxErrorPrefix; // how the install error begins
    std::string blockThenThrow;    // blocks, then fails with "late"
    bool runtimeErrorInStatus;     // the failure's text: the status (or else a log line)
    std::string delayOnNote1;      // note 1: blocks and sends a note-off 50 ms later
    std::string runawayOnNote1;    // note 1: loops for ever; others: blocked
};

void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

const Language kLanguages[] = {
    {kLua, "Lua",
     "function onMessage(m) block() send({144, 60, 100}) end",
     R"(
        function onMessage(m)
            if m.data1 == 1 then send({0xB0, 1, 1}) inject({0x90, 2, 0}) inject({0x90, 3, 0}) end
            if m.data1 == 2 then send({0xB0, 2, 2}) inject({0x90, 4, 0}) end
        end)",
     "function onMessage(m) inject(m.bytes) end",
     "function onMessage(m) inject(m.bytes) inject({0x80, 1, 0}) end",
     R"(function onMessage(m)
            block()
            log(m.status .. " " .. m.type .. " " .. m.channel .. " " .. m.data1 .. " " .. m.data2 .. " " .. #m.bytes)
        end)",
     "function onMessage(m)\n block(\nend",
     "[string \"function onMessage(m)...\"]:3:",
     "function onMessage(m) block() error('late') end",
     false,
     "function onMessage(m) if m.data1 == 1 then block() delay(50, {0x80, 60, 0}) end end",
     "function onMessage(m) if m.data1 == 1 then while true do end end block() end"},
    {kJS, "JavaScript",
     "function onMessage(m) { block(); send([144, 60, 100]); }",
     R"(
        function onMessage(m) {
            if (m.data1 == 1) { send([0xB0, 1, 1]); inject([0x90, 2, 0]); inject([0x90, 3, 0]); }
            if (m.data1 == 2) { send([0xB0, 2, 2]); inject([0x90, 4, 0]); }
        })",
     "function onMessage(m) { inject(m.bytes); }",
     "function onMessage(m) { inject(m.bytes); inject([0x80, 1, 0]); }",
     R"(function onMessage(m) {
            block();
            log([m.status, m.type, m.channel, m.data1, m.data2, m.bytes.length].join(' '));
        })",
     "function onMessage(m) { block(",
     "JavaScript exception",
     "function onMessage(m) { block(); throw 'late'; }",
     true,
     "function onMessage(m) { if (m.data1 == 1) { block(); delay(50, [0x80, 60, 0]); } }",
     "function onMessage(m) { if (m.data1 == 1) { while (true) {} } block(); }"},
};

class ScriptLanguageTest : public ::testing::TestWithParam<Language> {
protected:
    const Language& language = GetParam();
};

INSTANTIATE_TEST_SUITE_P(Languages, ScriptLanguageTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ScriptLanguageTest, EmptyScriptPassesEverythingAndIsNotInstalled) {
    ScriptHarness h(language.id);
    h.load("");
    h.send(note(60, false, 7));
    h.send(MIDIEvent::placeholder(8, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, false}, {{}, true}}));
    EXPECT_FALSE(h.installed());
    EXPECT_EQ(h.status(), ScriptProcessorUIState{});
}

TEST_P(ScriptLanguageTest, BlockAndSendReplaceEveryMessage) {
    ScriptHarness h(language.id);
    h.load(language.blockAndSend);
    EXPECT_TRUE(h.installed());
    h.send(MIDIEvent::shortMessage(0xB0, 7, 1, 3, 55, false));
    h.send(note(61));
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].timeStamp, 55u);  // sends keep the handled message's stamp and flag
    EXPECT_EQ(h.take(), (std::vector<Out>{{{144, 60, 100}, false}, {{144, 60, 100}, true}}));
}

TEST_P(ScriptLanguageTest, SendsComeFirstThenEachInjectWithItsConsequencesThenTheOriginal) {
    ScriptHarness h(language.id);
    h.load(language.sendsAndInjects);
    h.send(MIDIEvent::shortMessage(0x90, 1, 9, 3, 0, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 1, 1}, true},
                                          {{0xB0, 2, 2}, true},
                                          {{0x90, 4, 0}, true},
                                          {{0x90, 2, 0}, true},
                                          {{0x90, 3, 0}, true},
                                          {{0x90, 1, 9}, true}}));
}

TEST_P(ScriptLanguageTest, InjectsStopAt1024PerIncomingMessageAndTheLimitIsReportedOnceUntilReset) {
    ScriptHarness h(language.id);
    h.load(language.injectItself);
    for (int round = 0; round < 2; ++round) {
        h.send(note(60));
        const auto out = h.take();
        ASSERT_EQ(out.size(), 1025u);  // 1024 injected, then the original
        EXPECT_EQ(out.back(), (Out{{0x90, 60, 100}, true}));
    }
    EXPECT_EQ(h.status(), (ScriptProcessorUIState{kOverflow, {kOverflow}}));

    // Several injects per run count over all nesting levels too.
    h.load(language.injectTwice);
    h.send(note(60));
    EXPECT_EQ(h.take().size(), 1025u);
    EXPECT_EQ(h.status().logLines.size(), 1u);

    h.processor->reset();
    EXPECT_FALSE(h.installed());
    EXPECT_EQ(h.status(), ScriptProcessorUIState{});
    h.send(note(60));
    EXPECT_EQ(h.take().size(), 1025u);
    EXPECT_EQ(h.status().logLines, (std::vector<std::string>{kOverflow}));
}

TEST_P(ScriptLanguageTest, MessageFieldsReachTheScript) {
    ScriptHarness h(language.id);
    h.load(language.logFields);
    h.send(MIDIEvent::shortMessage(0xC5, 3, 0, 2, 0, true));
    h.send(MIDIEvent::fromBytes(Bytes{0xF0, 0xFF, 0xF7}, 0, true));
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.status().logLines, (std::vector<std::string>{"197 192 5 3 0 2", "240 240 0 255 247 3"}));
}

TEST_P(ScriptLanguageTest, ErrorsShowAndAScriptThatDoesNotCompileIsTriedAgainWhileMessagesPass) {
    ScriptHarness h(language.id);
    h.load(language.syntaxError);
    EXPECT_FALSE(h.installed());
    EXPECT_EQ(h.status().installError.rfind(language.syntaxErrorPrefix, 0), 0u) << h.status().installError;
    h.send(note(1));  // every message tries the install again, and passes
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 1, 100}, true}}));
    EXPECT_FALSE(h.installed());

    h.load(language.blockThenThrow);
    EXPECT_TRUE(h.installed());
    EXPECT_EQ(h.status().installError, "");
    h.send(note(2));
    EXPECT_TRUE(h.take().empty());  // block ran before the failure
    EXPECT_TRUE(h.installed());
    const auto status = h.status();
    if (language.runtimeErrorInStatus) {
        EXPECT_EQ(status.installError, "late");
    } else {
        EXPECT_EQ(status.installError, "");
        ASSERT_EQ(status.logLines.size(), 1u);
        EXPECT_EQ(status.logLines[0].rfind("[Lua error] [string \"", 0), 0u) << status.logLines[0];
        EXPECT_TRUE(status.logLines[0].ends_with(": late")) << status.logLines[0];
    }
}

TEST_P(ScriptLanguageTest, DelaysFireOnceOnTheEngineAfterTheirTime) {
    ScriptHarness h(language.id);
    h.load(language.delayOnNote1);
    h.send(note(1, false, 33));
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 1u);
    h.advance(49);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    h.advance(1);
    EXPECT_TRUE(h.events.empty());  // fired on the timer thread, handed to the engine
    h.pump();
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].timeStamp, 33u);
    // The handled message's flag was clear, so an empty event closes the batch.
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 60, 0}, false}, {{}, true}}));
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 0u);
    h.advance(100);
    h.pump();
    EXPECT_TRUE(h.take().empty());
}

// Wall time, by design: what stops the script is the one-second budget on
// the host clock itself.
TEST_P(ScriptLanguageTest, OnTheWallClockARunawayScriptIsStoppedAndTheStudioGoesOnRouting) {
    ScriptHarness h(language.id, false);
    h.load(language.runawayOnNote1);
    h.send(note(1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 1, 100}, true}}));
    const std::string stopped(kScriptTimeoutMessage);
    EXPECT_EQ(h.status(), (ScriptProcessorUIState{stopped, {stopped}}));
    EXPECT_TRUE(h.installed());
    h.send(note(2));
    EXPECT_TRUE(h.take().empty());
}

// The process's resident memory, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What a script makes the host keep (globals, log lines, queued messages) is
// counted and bounded: each hostile script below leaves the process within
// its cap, its messages still pass, and it is told why a call was refused.
// Wall time: the scripts run until their one-second budget stops them.
TEST_P(ScriptLanguageTest, WhatAScriptMakesTheHostKeepStaysWithinItsCapAndMessagesStillPass) {
    const bool lua = language.id == kLua;
#if defined(__SANITIZE_THREAD__)
    // JavaScriptCore is not instrumented: under ThreadSanitizer its collector,
    // which stops the script's thread with a signal while these scripts make
    // garbage at speed, can wait for that thread for ever.
    if (!lua) GTEST_SKIP() << "JavaScriptCore's collector under ThreadSanitizer";
#endif
    struct Case {
        const char* name;
        std::string source;
        std::string status;         // what the editor shows afterwards, in its status or log
        std::string orStatus = {};  // or this, where a slow machine may reach it first
    };
    std::vector<Case> cases{
        {"globals with huge names",
         lua ? "function onMessage(m) for i = 1, 100000 do globalSet(string.rep('k', 1 << 20) .. i, i) end end"
             : "function onMessage(m) { for (let i = 0; i < 100000; ++i) globalSet('k'.repeat(1 << 20) + i, i); }",
         std::string(kGlobalRefusedMessage)},
        {"globals past their number",
         lua ? "function onMessage(m) for i = 1, 100000 do globalSet('scriptTestMany' .. i, i) end end"
             : "function onMessage(m) { for (let i = 0; i < 100000; ++i) globalSet('scriptTestMany' + i, i); }",
         std::string(kGlobalRefusedMessage)},
        {"huge log lines",
         lua ? "function onMessage(m) for i = 1, 200 do log(string.rep('x', 4 << 20)) end end"
             : "function onMessage(m) { for (let i = 0; i < 200; ++i) log('x'.repeat(4 << 20)); }",
         std::string(kScriptLogLineLimit, 'x') + "\u2026"},
    };
    // JavaScript's messages may be long, so few fill the queue; Lua's are at
    // most 256 bytes each, and the same bound holds them.
    if (!lua)
        cases.push_back({"delays without end",
                         "const b = [0xF0].concat(new Array(65534).fill(1), [0xF7]);\n"
                         "function onMessage(m) { for (let i = 0; i < 1e7; ++i) delay(1e8, b); }",
                         "Script delay()/inject() limit exceeded; dropped the messages queued past 16 MiB",
                         std::string(kScriptTimeoutMessage)});
    ScriptHarness warm(language.id, false);
    warm.load(lua ? "function onMessage(m) log(m.data1) end" : "function onMessage(m) { log(m.data1); }");
    warm.send(note(1));
    const std::size_t before = residentBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptHarness h(language.id, false);
        h.load(c.source);
        h.send(note(1));
        EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 1, 100}, true}}));
        // Lua says a failed call in the log, JavaScript in the status.
        const auto status = h.status();
        std::string said = status.installError;
        for (const auto& line : status.logLines) {
            EXPECT_LE(line.size(), kScriptLogLineLimit + 3);
            said += "\n" + line;
        }
        EXPECT_TRUE(said.find(c.status) != std::string::npos ||
                    (!c.orStatus.empty() && said.find(c.orStatus) != std::string::npos))
            << said.substr(0, 300);
        EXPECT_LE(h.processor->keptBytes(), kScriptQueuedBytesLimit + (1u << 20));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers keep freed memory a while: the process's size says little there.
        EXPECT_LT(residentBytes(), before + 2 * kScriptMemoryLimit);
#endif
    }
    (void)before;
}

// --- what each language does its own way ---------------------------------------

TEST(ScriptProcessorLua, ByteListsAreLowEightBitsAndLongListsAreDropped) {
    ScriptHarness h(kLua);
    h.load(R"(
        function onMessage(m)
            block()
            for _, n in ipairs({256, 300}) do
                local t = {} for i = 1, n do t[i] = 0x7F end t[1] = 0xF0 t[n] = 0xF7 send(t) delay(1, t)
            end
            send({0x190, 60, 356, -1})
        end)");
    h.send(MIDIEvent::shortMessage(0xC5, 3, 0, 2, 0, true));
    Bytes sysEx(256, 0x7F);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    auto out = h.take();
    ASSERT_EQ(out.size(), 3u);  // the 300-byte send is dropped
    EXPECT_EQ(out[0], (Out{sysEx, true}));
    // Read into its messages as it enters: 90 3C 64, then the reset FF.
    EXPECT_EQ(out[1], (Out{{0x90, 60, 100}, false}));
    EXPECT_EQ(out[2], (Out{{255}, true}));
    h.advance(1);
    h.pump();
    EXPECT_EQ(h.take(), (std::vector<Out>{{sysEx, true}}));  // so is the 300-byte delay
}

// Bytes a script sends or injects in one piece enter the studio as one
// message per event, and an injected chord comes back one note at a time.
TEST(ScriptProcessorLua, WhatItSendsOrInjectsInOnePieceComesOneMessageAtATime) {
    ScriptHarness h(kLua);
    h.load(R"(
        function onMessage(m)
            if m.data1 == 1 then block() inject({0x90, 60, 100, 64, 100}) send({0x80, 2, 0, 3, 0})
            else log(#m.bytes .. " " .. m.data1) end
        end)");
    h.send(note(1));
    EXPECT_EQ(h.take(),
              (std::vector<Out>{
                  {{0x80, 2, 0}, false}, {{0x80, 3, 0}, true}, {{0x90, 60, 100}, false}, {{0x90, 64, 100}, true}}));
    EXPECT_EQ(h.status().logLines, (std::vector<std::string>{"3 60", "3 64"}));
}

TEST(ScriptProcessorLua, LogTextsAndTheSandbox) {
    ScriptHarness h(kLua);
    h.load("function onMessage(m) log(nil) log({}) end");
    h.send(note(2));
    const auto log = h.status().logLines;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "nil");
    EXPECT_EQ(log[1].rfind("table: 0x", 0), 0u);

    h.load("x = io.open('/etc/passwd') function onMessage(m) end");
    EXPECT_FALSE(h.installed());
    EXPECT_NE(h.status().installError.find("attempt to index a nil value (global 'io')"), std::string::npos);
    h.load("local f = load(string.dump(function() end)) assert(f, 'refused')");
    EXPECT_NE(h.status().installError.find("refused"), std::string::npos);
    h.load("os.execute('true')");
    EXPECT_NE(h.status().installError.find("field 'execute'"), std::string::npos);
}

TEST(ScriptProcessorJavaScript, NumbersAreClampedAndOtherValuesSkippedInByteLists) {
    ScriptHarness h(kJS);
    h.load(R"(
        class Sender { go() { send([144.7, 60.2, -5, 300, 'x']); } }
        function onMessage(m) { block(); new Sender().go(); log(undefined); log({}); }
    )");
    h.send(note(1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{144, 60, 0}, false}, {{255}, true}}));
    EXPECT_EQ(h.status().logLines, (std::vector<std::string>{"undefined", "[object]"}));
}

TEST(ScriptProcessorJavaScript, ThrownValuesAreDescribedAndAThrowingOnLoadKeepsItsText) {
    ScriptHarness h(kJS);
    struct Case {
        std::string thrown, text;
    };
    for (const Case& c : {Case{"new Error('x')", "JavaScript exception"}, Case{"'plain words'", "plain words"},
                          Case{"3", "JavaScript exception: 3"}}) {
        h.load("function onMessage(m) { block(); throw " + c.thrown + "; }");
        h.send(note(2));
        EXPECT_TRUE(h.take().empty()) << c.thrown;
        EXPECT_EQ(h.status().installError, c.text);
        EXPECT_TRUE(h.installed());
    }
    // A throwing onLoad keeps its description; the next message installs again.
    h.load("var n = 0; function onLoad() { n++; throw 'onLoad ' + n; } function onMessage(m) {}");
    EXPECT_FALSE(h.installed());
    EXPECT_EQ(h.status().installError, "onLoad 1");
}

// Typed arrays' bytes count against the heap at once.
TEST(ScriptProcessorJavaScript, AScriptThatHoardsMemoryIsStoppedSaysSoAndPassesMessagesOn) {
    ScriptHarness h(kJS);
    h.load(R"(function onMessage(m) {
        if (m.data1 === 1) { store.kept = []; while (true) store.kept.push(new Uint8Array(1 << 20).fill(1)); }
        block();
    })");
    h.send(note(2));
    EXPECT_TRUE(h.take().empty());
    h.send(note(1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 1, 100}, true}}));
    const std::string stopped(kScriptMemoryMessage);
    EXPECT_EQ(h.status(), (ScriptProcessorUIState{stopped, {stopped}}));
    EXPECT_TRUE(h.installed());  // not installed again with every message
    h.send(note(3));             // would be blocked: the script runs no more
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 3, 100}, true}}));
    // Installing it again starts it afresh.
    h.load("function onMessage(m) { block(); }");
    h.send(note(4));
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.status().installError, "");
}

TEST(ScriptProcessorJavaScript, DelaysAndGlobalsReachAcrossLanguages) {
    ScriptHarness js(kJS), lua(kLua);
    js.load("function onMessage(m) { block(); delay(5, [0xB0, 1, m.data1]); globalSet('scriptTestCross', 7.25); }");
    lua.load("function onMessage(m) log(globalGet('scriptTestCross')) end");
    js.send(note(9));
    js.advance(5);
    js.pump();
    EXPECT_EQ(js.take(), (std::vector<Out>{{{0xB0, 1, 9}, true}}));
    lua.send(note(1));
    EXPECT_EQ(lua.status().logLines, (std::vector<std::string>{"7.25"}));
}

// --- the node itself (the language does not matter here) --------------------------

TEST(ScriptProcessor, OnLoadSendsNothingAndItsInjectsJoinTheNextMessage) {
    ScriptHarness h(kLua);
    h.load(R"(
        function onLoad() send({0xB0, 0, 0}) inject({0x90, 5, 5}) delay(0, {0xB0, 9, 9}) end
        function onMessage(m) if m.data1 == 1 then inject({0x90, 6, 6}) end end)");
    h.advance(1);
    h.pump();
    EXPECT_TRUE(h.take().empty());  // no message has passed yet: the delay has no chain
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 0u);
    h.send(note(1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 5, 5}, true}, {{0x90, 6, 6}, true}, {{0x90, 1, 100}, true}}));
}

TEST(ScriptProcessor, AppleScriptIsKeptButReportedAsUnsupportedAndPassesMessages) {
    ScriptHarness h(ScriptProcessor::kAppleScript);
    h.load("display dialog \"hi\"");
    EXPECT_FALSE(h.installed());
    EXPECT_EQ(h.status().installError, "AppleScript is not supported on this platform");
    h.send(note(1));
    h.send(MIDIEvent::placeholder(0, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 1, 100}, true}, {{}, true}}));
    EXPECT_FALSE(h.installed());
    const auto data = h.processor->exportConfig();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), configJson(2, "display dialog \"hi\""));
}

TEST(ScriptProcessor, ConfigurationNeedsAllThreeKeysAndExportsThemInOrder) {
    ScriptHarness h(kLua);
    h.load("function onMessage(m) block() end");
    for (std::string bad :
         {R"({"language":1,"scriptSource":""})", R"({"language":"1","scriptSource":"","isInstalled":false})",
          R"({"language":1,"scriptSource":3,"isInstalled":false})", "not json"})
        h.processor->importConfig(ConfigData(bad.begin(), bad.end()));
    h.send(note(1));
    EXPECT_TRUE(h.take().empty());  // the earlier script still runs
    const auto data = h.processor->exportConfig();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()),
              R"({"language":1,"scriptSource":"function onMessage(m) block() end","isInstalled":true})");
}

TEST(ScriptProcessor, ReimportFlushResetAndDisablingDropDelays) {
    ScriptHarness h(kLua);
    const std::string source = R"(
        function onMessage(m)
            delay(10, {0x80, m.data1, 0})
            if m.data1 == 9 then flush() end
        end)";
    h.load(source);
    h.send(note(1));
    h.load(source);  // re-import before they fire
    h.send(note(9));
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 0u);
    h.send(note(2));
    h.processor->reset();
    h.send(note(3));
    h.processor->setEnabled(false);
    h.take();
    h.advance(20);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 0u);
    h.processor->setEnabled(true);
    h.send(note(4));
    h.take();
    h.advance(10);
    h.pump();
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x80, 4, 0}, true}}));
}

TEST(ScriptProcessor, TenThousandDelayedSendsLeaveNoWorkItemsBehind) {
    ScriptHarness h(kLua);
    h.load("function onMessage(m) block() for i = 1, 10000 do delay(1 + i % 7, {0xF8}) end end");
    h.send(note(1));
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 10000u);
    h.advance(8);
    h.pump();
    EXPECT_EQ(h.take().size(), 10000u);
    EXPECT_EQ(h.processor->pendingWorkItemCount(), 0u);
}

TEST(ScriptProcessor, GlobalsAreSharedAcrossNodesAndUnsetNamesReadZero) {
    ScriptHarness a(kLua), b(kLua);
    a.load("function onMessage(m) globalSet('scriptTestShared', m.data1 + 0.5) end");
    b.load("function onMessage(m) log(globalGet('scriptTestShared')) log(globalGet('scriptTestNeverSet')) end");
    a.send(note(42));
    b.send(note(1));
    EXPECT_EQ(b.status().logLines, (std::vector<std::string>{"42.5", "0.0"}));
    b.load("");  // a re-install keeps them
    b.load("function onLoad() log(globalGet('scriptTestShared')) end");
    EXPECT_EQ(b.status().logLines.back(), "42.5");
    EXPECT_EQ(ScriptProcessor::globalGet("scriptTestShared"), 42.5);
}

TEST(ScriptProcessor, SendKeyPostsDownThenUpAndIgnoresInvalidKeyCodes) {
    ScriptHarness h(kLua);
    h.load(R"(
        function onMessage(m)
            sendKey(4, 8) sendKey(1, 0) sendKey(9, 65535)
            sendKey(4, 70000) sendKey(4, -1)
        end)");
    h.send(note(1));
    std::vector<std::tuple<int, std::uint64_t, bool>> posted;
    for (const auto& e : h.keys->events()) posted.emplace_back(e.keyCode, e.flags, e.down);
    EXPECT_EQ(posted, (std::vector<std::tuple<int, std::uint64_t, bool>>{{8, keys::kCommandFlag, true},
                                                                         {8, keys::kCommandFlag, false},
                                                                         {0, keys::kShiftFlag, true},
                                                                         {0, keys::kShiftFlag, false},
                                                                         {65535, 0, true},
                                                                         {65535, 0, false}}));
}

TEST(ScriptProcessor, TheLogKeepsTheNewest200Lines) {
    ScriptHarness h(kLua);
    h.load("function onLoad() for i = 1, 201 do log(i) end end");
    const auto log = h.status().logLines;
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front(), "2");
    EXPECT_EQ(log.back(), "201");
    h.processor->clearLog();
    EXPECT_TRUE(h.status().logLines.empty());
}

// Real threads: an engine thread handling messages that schedule delays,
// the timer thread firing them, and an editor rebuilding and reading the
// status, all at once. Run under ThreadSanitizer.
// Opening a document defers installs: the import returns while onLoad has
// not run (here it waits for the test), and the install then completes on
// the installer thread. A message that comes first installs the node itself,
// and the deferred install, now stale, does not run onLoad again. A node gone
// before its turn is skipped.
TEST(ScriptProcessor, DeferredInstallsLeaveTheImportAtOnceAndRunOnceInTheBackground) {
    ScriptProcessor::globalSet("deferred.go", 0);
    ScriptProcessor::globalSet("deferred.ran", 0);
    ScriptProcessor::globalSet("deferred.loads", 0);
    ScriptHarness waiting(kJS, false), counted(kJS, false);
    auto gone = std::make_shared<ScriptProcessor>(std::make_shared<keys::RecordingKeyPoster>());
    {
        const ScriptProcessor::DeferredInstalls defer;
        waiting.load("function onLoad() { while (globalGet('deferred.go') == 0) {} globalSet('deferred.ran', 1); }");
        counted.load(
            "function onLoad() { globalSet('deferred.loads', globalGet('deferred.loads') + 1); }"
            "function onMessage(m) { block(); }");
        const auto json = configJson(kLua, "function onLoad() globalSet('deferred.gone', 1) end");
        gone->importConfig(ConfigData(json.begin(), json.end()));
    }
    gone.reset();
    EXPECT_FALSE(waiting.installed());
    ScriptProcessor::globalSet("deferred.go", 1);
    // Before its turn (or after it) a message finds the node installed once.
    counted.send(note(1));
    EXPECT_TRUE(counted.take().empty());
    EXPECT_TRUE(test_support::eventually([] { return ScriptProcessor::deferredInstallsPending() == 0; }));
    EXPECT_EQ(ScriptProcessor::globalGet("deferred.ran"), 1);
    EXPECT_TRUE(waiting.installed());
    EXPECT_EQ(waiting.status().installError, "");
    EXPECT_EQ(ScriptProcessor::globalGet("deferred.loads"), 1);
    EXPECT_EQ(ScriptProcessor::globalGet("deferred.gone"), 0);
}

TEST(ScriptProcessor, EngineTimerAndEditorThreadsShareTheNodeSafely) {
    ToolTimers timers{"test.script.mt"};
    testing::FakeEngineThread engine;
    auto processor = std::make_shared<ScriptProcessor>(std::make_shared<keys::RecordingKeyPoster>(), &timers);
    auto chain =
        ProcessorChain::create(UUID::random(), processor, nullptr, engine.isOnEngineThread(), engine.scheduler());
    std::atomic<int> received{0};
    engine.runAndWait([&] { chain->setMessageDidExit([&](const MIDIEvent&) { ++received; }); });
    const auto json = configJson(kLua,
                                 "function onMessage(m) delay(0, m.bytes) if m.status == 0x90 then inject({0xF8}) end "
                                 "globalSet('mt', m.data1) end");
    processor->importConfig(ConfigData(json.begin(), json.end()));

    std::thread editor([&] {
        for (int i = 0; i < 50; ++i) {
            processor->rebuild();
            (void)processor->uiState();
            (void)processor->exportConfig();
        }
    });
    for (int i = 0; i < 200; ++i) engine.schedule([&, i] { chain->receive(note(static_cast<std::uint8_t>(i % 128))); });
    editor.join();
    engine.flush();
    timers.flush();
    engine.flush();
    EXPECT_EQ(processor->pendingWorkItemCount(), 0u);
    EXPECT_GE(received.load(), 400);  // each message and its inject; delays that survived rebuilds come on top
    engine.runAndWait([&] { chain.reset(); });
    processor.reset();
}

}  // namespace
}  // namespace qv
