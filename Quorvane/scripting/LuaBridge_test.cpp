/*
 * Runs small Lua scripts through a real LuaBridge whose host callbacks append to plain vectors,
 * then compares those vectors with the expected values. A script is either loaded as it stands, to
 * see what its top level does, or wrapped as the body of onMessage and run on a message. Results
 * computed in Lua come back as text through log, the same list that receives the bridge's "[Lua
 * error]" lines, so an empty log also shows that no error was reported. Callbacks run before
 * loadScript or processMessage returns, so the expectations need no waiting.
 */
#include "Quorvane/scripting/LuaBridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A bridge whose host functions record what the script asked for.
struct RecordingBridge {
    // The callbacks capture this, so the object must stay where it was built. flush, setLabel and
    // setName are left unset, which lets a script call them and find that they do nothing.
    RecordingBridge() {
        bridge.host.send = [this](const Bytes& b) { sent.push_back(b); };
        bridge.host.inject = [this](const Bytes& b) { injected.push_back(b); };
        bridge.host.delay = [this](std::int32_t ms, const Bytes& b) { delayed.push_back({ms, b}); };
        bridge.host.block = [this] { ++blocks; };
        bridge.host.log = [this](const std::string& s) { log.push_back(s); };
        bridge.host.clock = [] { return 1234.5; };
        bridge.host.globalGet = [](const std::string& name) { return name == "x" ? 7.0 : 0.0; };
        // Returning true accepts the value; false would make the bridge raise its refusal message
        // as a Lua error.
        bridge.host.globalSet = [this](const std::string& name, double v) {
            globals.push_back({name, v});
            return true;
        };
        bridge.host.sendKey = [this](std::int32_t m, std::int32_t k) { keys.push_back({m, k}); };
        bridge.timeoutCallback = [this](const std::string& s) { timeouts.push_back(s); };
    }
    bool load(const std::string& source) {
        // loadScript writes the error only on failure, so text from an earlier load would
        // otherwise linger.
        error.clear();
        return bridge.loadScript(source, error);
    }
    // Loads `body` as onMessage's body and runs it once with `message`.
    void onMessage(const std::string& body, const Bytes& message = {0x90, 60, 100}) {
        ASSERT_TRUE(load("function onMessage(m)\n" + body + "\nend")) << error;
        bridge.processMessage(message.data(), static_cast<std::int32_t>(message.size()));
    }

    LuaBridge bridge;
    std::string error;
    std::vector<Bytes> sent, injected;
    std::vector<std::pair<std::int32_t, Bytes>> delayed;
    std::vector<std::string> log, timeouts;
    std::vector<std::pair<std::string, double>> globals;
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    int blocks = 0;
};

TEST(LuaBridge, OnlyTheSafeLibrariesAreOpen) {
    RecordingBridge r;
    r.onMessage(R"(
        local names = {}
        for _, n in ipairs({"io", "package", "debug", "dofile", "loadfile", "require"}) do
            if _G[n] ~= nil then names[#names + 1] = n end
        end
        log("present:" .. table.concat(names, ","))
        local osKeys = {}
        for k in pairs(os) do osKeys[#osKeys + 1] = k end
        table.sort(osKeys)
        log(table.concat(osKeys, ","))
        log(tostring(os.execute) .. " " .. type(string.format) .. type(math.floor) .. type(utf8.char) ..
            type(coroutine.wrap) .. type(table.insert))
        local f, err = load(string.dump(function() return 1 end))
        log(tostring(f) .. " " .. err)
        local g = load("return x", "chunk", "b", {x = 5})
        log(tostring(g()))
        log(tostring(load("return 2")()))
    )");
    // The mode "b" given to load is overwritten with "t", yet its fourth argument still arrives: x
    // is 5 in the supplied environment. With one argument the list is padded to three, not four,
    // so load sees no environment argument and keeps the normal globals.
    EXPECT_EQ(r.log, (std::vector<std::string>{"present:", "clock,date,difftime,time",
                                               "nil functionfunctionfunctionfunctionfunction",
                                               "nil attempt to load a binary chunk (mode is 't')", "5", "2"}));
}

TEST(LuaBridge, BytesAreLowEightBitsOfIntegerValuesAndTablesOutsideOneTo256SendNothing) {
    struct Case {
        std::string table;
        std::vector<Bytes> expected;
    };
    const Bytes full(256, 7);
    const Case cases[] = {
        {"{300, -1}", {{44, 255}}},
        {"{60.7, '61', {}, 2.0}", {{0, 61, 0, 2}}},
        {"{}", {}},
        {"(function() local t = {} for i = 1, 256 do t[i] = 7 end return t end)()", {full}},
        {"(function() local t = {} for i = 1, 300 do t[i] = 7 end return t end)()", {}},
    };
    for (const auto& c : cases) {
        RecordingBridge r;
        r.onMessage("send(" + c.table + ") inject(" + c.table + ") delay(5, " + c.table + ")");
        EXPECT_EQ(r.sent, c.expected) << c.table;
        EXPECT_EQ(r.injected, c.expected) << c.table;
        // Must stop the test on a mismatch, since delayed[0] is read next.
        ASSERT_EQ(r.delayed.size(), c.expected.size()) << c.table;
        if (!c.expected.empty()) {
            EXPECT_EQ(r.delayed[0], (std::pair<std::int32_t, Bytes>{5, c.expected[0]}));
        }
        // A length outside the range is dropped silently; it raises no Lua error.
        EXPECT_EQ(r.log, std::vector<std::string>{}) << c.table;
    }
}

TEST(LuaBridge, MessageTableCarriesTheFieldsOfItsBytes) {
    RecordingBridge r;
    const std::string body = R"(log(string.format("%d %d %d %d %d %d %s", m.status, m.type, m.channel, m.data1, m.data2,
                                    #m.bytes, math.type(m.status)) .. " " .. table.concat(m.bytes, ",")))";
    // 0x93 is 147, split into type 0x90 (144) and channel 3. The message has no third byte, so
    // data2 reads 0 while bytes keeps its true length of 2.
    r.onMessage(body, {0x93, 60});
    // The temporary vector lives until the end of the full expression, so its data outlasts the
    // call.
    r.bridge.processMessage(Bytes{0xF0, 1, 2, 3, 0xF7}.data(), 5);
    r.bridge.processMessage(Bytes{0xF8}.data(), 1);
    r.bridge.processMessage(nullptr, 0);  // no bytes: onMessage is not called
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"147 144 3 60 0 2 integer 147,60", "240 240 0 1 2 5 integer 240,1,2,3,247",
                                        "248 240 8 0 0 1 integer 248"}));
}

TEST(LuaBridge, HostFunctionsPassTheirArgumentsOn) {
    RecordingBridge r;
    r.onMessage(R"(
        block() globalSet("g", 2.5) sendKey(4, 8) delay(2^32 + 3, {1})
        log(clock()) log(globalGet("x")) log(globalGet(12)) log(nil) log(true)
        log(setmetatable({}, {__tostring = function() return "custom" end}))
        setLabel("a") setName("b") flush()
    )");
    EXPECT_EQ(r.blocks, 1);
    EXPECT_EQ(r.globals, (std::vector<std::pair<std::string, double>>{{"g", 2.5}}));
    EXPECT_EQ(r.keys, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 8}}));
    ASSERT_EQ(r.delayed.size(), 1u);
    EXPECT_EQ(r.delayed[0].first, 3);  // cut to 32 bits
    // globalGet(12) passes because Lua counts numbers as strings here; the name arrives as "12",
    // which is not "x", hence 0.0. The results are floats, so tostring prints 7.0 and not 7.
    EXPECT_EQ(r.log, (std::vector<std::string>{"1234.5", "7.0", "0.0", "nil", "true", "custom"}));

    RecordingBridge table;
    table.onMessage("log({})");
    ASSERT_EQ(table.log.size(), 1u);
    // The address differs from run to run, so only the start of the text is compared.
    EXPECT_EQ(table.log[0].rfind("table: 0x", 0), 0u) << table.log[0];
}

TEST(LuaBridge, ErrorsCarryLuasOwnTexts) {
    RecordingBridge r;
    EXPECT_FALSE(r.load("function onMessage(m)\n  send({1}\nend"));
    EXPECT_EQ(r.error.rfind("[string \"function onMessage(m)...\"]:3:", 0), 0u) << r.error;
    EXPECT_FALSE(r.bridge.isLoaded());
    EXPECT_FALSE(r.load("error('at load')"));
    EXPECT_EQ(r.error, "[string \"error('at load')\"]:1: at load");
    EXPECT_FALSE(r.load("error({})"));
    // A table without __tostring does not convert to text, so loadScript falls back to its fixed
    // message. In onMessage the same error logs nothing, as the last case below shows.
    EXPECT_EQ(r.error, "Unknown Lua error");

    // In onMessage: logged, and what ran before the error stays done.
    const std::string kAt = "[Lua error] [string \"function onMessage(m)...\"]:2: ";
    struct Case {
        std::string body;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"block() send(5)", {kAt + "bad argument #1 to 'send' (table expected, got number)"}},
        {"delay(1.5, {1})", {kAt + "bad argument #1 to 'delay' (number has no integer representation)"}},
        {"globalGet({})", {kAt + "bad argument #1 to 'globalGet' (string expected, got table)"}},
        {"globalSet('a', 'b')", {kAt + "bad argument #2 to 'globalSet' (number expected, got string)"}},
        {"error('boom')", {kAt + "boom"}},
        {"error({})", {}},
    };
    for (const auto& c : cases) {
        RecordingBridge b;
        b.onMessage(c.body);
        EXPECT_EQ(b.log, c.log) << c.body;
    }
    RecordingBridge blocked;
    blocked.onMessage("block() send(5)");
    EXPECT_EQ(blocked.blocks, 1);

    RecordingBridge onLoad;
    EXPECT_TRUE(onLoad.load("function onLoad() log('loading') error('ignored') end"));
    onLoad.bridge.callOnLoad();
    EXPECT_EQ(onLoad.log, (std::vector<std::string>{"loading"}));
}

TEST(LuaBridge, HostCallbacksThatThrowDoNotUnwindThroughLua) {
    RecordingBridge r;
    r.bridge.host.send = [](const Bytes&) { throw std::runtime_error("host failure"); };
    r.onMessage("send({1}) log('after')");
    // The exception is swallowed in the bridge and send returns normally, so the script carries on
    // with its next statement.
    EXPECT_EQ(r.log, (std::vector<std::string>{"after"}));
}

TEST(LuaBridge, ScriptsThatHoardMemoryGetLuasMemoryErrorAndTheBridgeGoesOn) {
    RecordingBridge load;
    EXPECT_FALSE(load.load("local s = string.rep('x', 1 << 30)"));
    EXPECT_EQ(load.error, "not enough memory");

    RecordingBridge message;
    message.onMessage("local t = {} for i = 1, 1e9 do t[i] = string.rep('y', 1 << 20) .. i end");
    // The memory limit must end this loop before the time budget does.
    EXPECT_TRUE(message.timeouts.empty());
    EXPECT_EQ(message.log, (std::vector<std::string>{"[Lua error] not enough memory"}));
    // What the failed call held is collectable, so the next message runs.
    message.log.clear();
    ASSERT_TRUE(message.load("function onMessage(m) local t = {} for i = 1, 1000 do t[i] = i end log(#t) end"));
    message.bridge.processMessage(Bytes{0x90}.data(), 1);
    EXPECT_EQ(message.log, (std::vector<std::string>{"1000"}));
}

// The budget is wall time, so these run for about a second each.
TEST(LuaBridge, RunawayScriptsAreStoppedAfterTheCallBudget) {
    RecordingBridge load;
    EXPECT_FALSE(load.load("while true do end"));
    EXPECT_EQ(load.error, kScriptTimeoutMessage);
    EXPECT_EQ(load.timeouts, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));

    // A script's own pcall cannot swallow the stop.
    RecordingBridge message;
    // The stop yields out of the whole coroutine, and pcall lets a yield pass through, so the
    // outer loop never gets to start another round.
    message.onMessage("while true do pcall(function() while true do end end) end");
    EXPECT_EQ(message.timeouts, (std::vector<std::string>{std::string(kScriptTimeoutMessage)}));
    EXPECT_TRUE(message.log.empty());
    // Unlike a failed load, a timed-out message leaves the state open, and runProtected sets a new
    // deadline for the next call.
    message.bridge.processMessage(Bytes{0x90}.data(), 1);  // still loaded, and stopped again
    EXPECT_EQ(message.timeouts.size(), 2u);

    // A loop inside a call from C (here a sort comparator) cannot yield out:
    // the stop comes as an error instead, and a pcall around it does not help.
    RecordingBridge nested;
    // The pcall does catch the error raised inside the sort, and the script reaches the second
    // loop. The timed-out flag is still set, so the next hook there yields out at once. The
    // callback runs only after the coroutine has ended, hence a single timeout.
    nested.onMessage("pcall(table.sort, {3, 2, 1}, function(a, b) while true do end end) while true do end");
    EXPECT_EQ(nested.timeouts.size(), 1u);
}

}  // namespace
}  // namespace qv
