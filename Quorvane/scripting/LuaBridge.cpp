#include "Quorvane/scripting/LuaBridge.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qv {

// Lua here is built as C: lua_error and the luaL_check* functions longjmp
// over C++ frames. The functions below therefore read and check all their
// arguments before any object with a destructor exists, and host callbacks
// run inside a try block that ends before control returns to Lua.
struct LuaBridgeAccess {
    static constexpr int kMaxBytes = 256;
    static constexpr int kHookInstructions = 1000;

    static LuaBridge* bridge(lua_State* L) { return *static_cast<LuaBridge**>(lua_getextraspace(L)); }

    template <typename F>
    static void guarded(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            // A failing host callback must never unwind into the interpreter.
        }
    }

    // The elements of the table at `arg` as bytes (low 8 bits of each integer
    // value, 0 for elements without one). 0 when the length is outside 1..256.
    static int readBytes(lua_State* L, int arg, std::uint8_t* out) {
        luaL_checktype(L, arg, LUA_TTABLE);
        const lua_Integer n = luaL_len(L, arg);
        if (n < 1 || n > kMaxBytes) return 0;
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_geti(L, arg, i);
            int isInteger = 0;
            const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
            lua_pop(L, 1);
            out[i - 1] = isInteger ? static_cast<std::uint8_t>(static_cast<lua_Unsigned>(v) & 0xFF) : 0;
        }
        return static_cast<int>(n);
    }

    // A host call is part of the script call's budget: one that ends past it
    // (a long copy is one instruction to the hook) ends the call as the hook
    // would. Returns what the function returns.
    static int finish(lua_State* L, int results) {
        LuaBridge* b = bridge(L);
        if (!b->timedOut_ && !scriptsStopping() && clock::hostTimeNow() < b->deadline_) return results;
        b->timedOut_ = true;
        if (lua_isyieldable(L)) return lua_yield(L, 0);
        lua_pushlstring(L, kScriptTimeoutMessage.data(), kScriptTimeoutMessage.size());
        return lua_error(L);
    }

    static std::int32_t toInt32(lua_Integer v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<lua_Unsigned>(v)));
    }

    static int send(lua_State* L) {
        std::uint8_t buffer[kMaxBytes];
        const int n = readBytes(L, 1, buffer);
        LuaBridge* b = bridge(L);
        if (n > 0 && b->host.send) guarded([&] { b->host.send(std::vector<std::uint8_t>(buffer, buffer + n)); });
        return finish(L, 0);
    }
    static int inject(lua_State* L) {
        std::uint8_t buffer[kMaxBytes];
        const int n = readBytes(L, 1, buffer);
        LuaBridge* b = bridge(L);
        if (n > 0 && b->host.inject) guarded([&] { b->host.inject(std::vector<std::uint8_t>(buffer, buffer + n)); });
        return finish(L, 0);
    }
    static int delay(lua_State* L) {
        const std::int32_t milliseconds = toInt32(luaL_checkinteger(L, 1));
        std::uint8_t buffer[kMaxBytes];
        const int n = readBytes(L, 2, buffer);
        LuaBridge* b = bridge(L);
        // A table longer than send accepts sends nothing, as send does.
        if (n > 0 && b->host.delay)
            guarded([&] { b->host.delay(milliseconds, std::vector<std::uint8_t>(buffer, buffer + n)); });
        return finish(L, 0);
    }
    static int block(lua_State* L) {
        LuaBridge* b = bridge(L);
        if (b->host.block) guarded([&] { b->host.block(); });
        return finish(L, 0);
    }
    static int flush(lua_State* L) {
        LuaBridge* b = bridge(L);
        if (b->host.flush) guarded([&] { b->host.flush(); });
        return finish(L, 0);
    }
    // The text of argument 1 as tostring gives it (__tostring honoured).
    static const char* text(lua_State* L, std::size_t* length) {
        luaL_checkany(L, 1);
        return luaL_tolstring(L, 1, length);
    }
    static int log(lua_State* L) {
        std::size_t length = 0;
        const char* s = text(L, &length);
        LuaBridge* b = bridge(L);
        if (b->host.log) guarded([&] { b->host.log(std::string(s, length)); });
        return finish(L, 0);
    }
    static int setLabel(lua_State* L) {
        std::size_t length = 0;
        const char* s = text(L, &length);
        LuaBridge* b = bridge(L);
        if (b->host.setLabel) guarded([&] { b->host.setLabel(std::string(s, length)); });
        return finish(L, 0);
    }
    static int setName(lua_State* L) {
        std::size_t length = 0;
        const char* s = text(L, &length);
        LuaBridge* b = bridge(L);
        if (b->host.setName) guarded([&] { b->host.setName(std::string(s, length)); });
        return finish(L, 0);
    }
    static int clock(lua_State* L) {
        LuaBridge* b = bridge(L);
        double value = 0;
        if (b->host.clock) guarded([&] { value = b->host.clock(); });
        lua_pushnumber(L, value);
        return finish(L, 1);
    }
    static int globalGet(lua_State* L) {
        if (!lua_isstring(L, 1)) luaL_typeerror(L, 1, "string");
        std::size_t length = 0;
        const char* name = lua_tolstring(L, 1, &length);
        LuaBridge* b = bridge(L);
        double value = 0;
        if (b->host.globalGet) guarded([&] { value = b->host.globalGet(std::string(name, length)); });
        lua_pushnumber(L, value);
        return finish(L, 1);
    }
    static int globalSet(lua_State* L) {
        std::size_t length = 0;
        const char* name = luaL_checklstring(L, 1, &length);
        const double value = luaL_checknumber(L, 2);
        LuaBridge* b = bridge(L);
        bool refused = false;
        if (b->host.globalSet) guarded([&] { refused = !b->host.globalSet(std::string(name, length), value); });
        if (refused) {
            lua_pushlstring(L, kGlobalRefusedMessage.data(), kGlobalRefusedMessage.size());
            lua_error(L);
        }
        return finish(L, 0);
    }
    static int sendKey(lua_State* L) {
        const std::int32_t modifier = toInt32(luaL_checkinteger(L, 1));
        const std::int32_t keyCode = toInt32(luaL_checkinteger(L, 2));
        LuaBridge* b = bridge(L);
        if (b->host.sendKey) guarded([&] { b->host.sendKey(modifier, keyCode); });
        return finish(L, 0);
    }

    // load with the mode forced to text: a script must not smuggle in
    // bytecode, which the interpreter does not verify.
    static int loadTextOnly(lua_State* L) {
        int n = lua_gettop(L);
        if (n < 3) {
            lua_settop(L, 3);
            n = 3;
        }
        lua_pushliteral(L, "t");
        lua_replace(L, 3);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, n, LUA_MULTRET);
        return lua_gettop(L);
    }

    // Run in protected mode, so that running out of memory while the state is
    // set up is an error, not a panic.
    static int openSandbox(lua_State* L) {
        luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
        luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
        luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
        luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
        luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
        luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
        lua_settop(L, 0);

        luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
        lua_createtable(L, 0, 4);
        for (const char* name : {"clock", "time", "date", "difftime"}) {
            lua_getfield(L, 1, name);
            lua_setfield(L, 2, name);
        }
        lua_setglobal(L, LUA_OSLIBNAME);
        lua_settop(L, 0);

        lua_pushnil(L);
        lua_setglobal(L, "dofile");
        lua_pushnil(L);
        lua_setglobal(L, "loadfile");
        lua_getglobal(L, "load");
        lua_pushcclosure(L, loadTextOnly, 1);
        lua_setglobal(L, "load");

        const luaL_Reg functions[] = {
            {"send", send},           {"block", block},         {"inject", inject},
            {"delay", delay},         {"flush", flush},         {"log", log},
            {"clock", clock},         {"setLabel", setLabel},   {"setName", setName},
            {"globalGet", globalGet}, {"globalSet", globalSet}, {"sendKey", sendKey},
        };
        for (const auto& f : functions) lua_register(L, f.name, f.func);
        lua_newtable(L);
        lua_setglobal(L, "store");
        return 0;
    }

    // Checks the host clock every few instructions. Past the deadline it
    // ends the call: by yielding out of the call's coroutine where it can (a
    // script's pcall cannot catch that), else by raising an error; it keeps
    // doing so until control is back with the bridge.
    static void hook(lua_State* L, lua_Debug*) {
        LuaBridge* b = bridge(L);
        if (!b->timedOut_ && !scriptsStopping() && clock::hostTimeNow() < b->deadline_) return;
        b->timedOut_ = true;
        if (lua_isyieldable(L)) {
            lua_yield(L, 0);
            return;
        }
        lua_pushlstring(L, kScriptTimeoutMessage.data(), kScriptTimeoutMessage.size());
        lua_error(L);
    }

    // Lua's allocator contract over malloc, refusing growth past kScriptMemoryLimit
    // while script code runs, so a script that hoards memory gets Lua's "not
    // enough memory" error instead of exhausting the machine. Outside script
    // calls (the bridge's own API use, unprotected) nothing is refused.
    static void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* b = static_cast<LuaBridge*>(ud);
        const std::size_t old = ptr ? osize : 0;
        if (nsize == 0) {
            std::free(ptr);
            b->memoryUsed_ -= old;
            return nullptr;
        }
        if (nsize > old && b->limitMemory_) {
            // What the host keeps for the script counts too.
            std::size_t kept = 0;
            if (b->host.keptBytes) guarded([&] { kept = b->host.keptBytes(); });
            if (b->memoryUsed_ + kept + (nsize - old) > kScriptMemoryLimit) return nullptr;
        }
        void* p = std::realloc(ptr, nsize);
        if (p) b->memoryUsed_ = b->memoryUsed_ - old + nsize;
        return p;
    }

    static int panic(lua_State* L) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
        return 0;
    }

    // The global `name` of the state, read raw so a metatable on the globals
    // cannot run script code outside a protected call.
    static int pushGlobal(lua_State* L, const char* name) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushstring(L, name);
        const int type = lua_rawget(L, -2);
        lua_remove(L, -2);
        return type;
    }
};

LuaBridge::~LuaBridge() {
    close();
}

void LuaBridge::close() {
    if (state_) lua_close(state_);
    state_ = nullptr;
}

LuaBridge::CallOutcome LuaBridge::runProtected(int nargs, std::optional<std::string>& errorText) {
    lua_State* L = state_;
    lua_State* co = lua_newthread(L);
    lua_insert(L, -(nargs + 2));
    lua_xmove(L, co, nargs + 1);
    deadline_ = clock::hostTimeNow() +
                clock::nanosToHostTime(static_cast<std::uint64_t>(std::chrono::nanoseconds(kScriptCallBudget).count()));
    timedOut_ = false;
    int results = 0;
    limitMemory_ = true;
    const int status = lua_resume(co, L, nargs, &results);
    limitMemory_ = false;
    CallOutcome outcome = CallOutcome::ok;
    if (timedOut_) {
        outcome = CallOutcome::timedOut;
    } else if (status != LUA_OK && status != LUA_YIELD) {
        outcome = CallOutcome::error;
        if (const char* message = lua_tostring(co, -1)) errorText = std::string(message);
    }
    lua_pop(L, 1);  // the coroutine; the collector frees it and what it holds
    return outcome;
}

bool LuaBridge::loadScript(const std::string& source, std::string& error) {
    close();
    memoryUsed_ = 0;
    lua_State* L = lua_newstate(LuaBridgeAccess::allocate, this);
    if (L) lua_atpanic(L, LuaBridgeAccess::panic);
    if (!L) {
        error = "Failed to create Lua state";
        return false;
    }
    state_ = L;
    *static_cast<LuaBridge**>(lua_getextraspace(L)) = this;
    lua_pushcfunction(L, LuaBridgeAccess::openSandbox);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        error = message ? message : "Unknown Lua error";
        close();
        return false;
    }
    lua_sethook(L, LuaBridgeAccess::hook, LUA_MASKCOUNT, LuaBridgeAccess::kHookInstructions);

    // The source doubles as the chunk name, so messages quote its start.
    if (luaL_loadbufferx(L, source.data(), source.size(), source.c_str(), "t") != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        error = message ? message : "Unknown Lua error";
        close();
        return false;
    }
    std::optional<std::string> errorText;
    const auto outcome = runProtected(0, errorText);
    if (outcome == CallOutcome::ok) return true;
    if (outcome == CallOutcome::timedOut) {
        error = std::string(kScriptTimeoutMessage);
        if (timeoutCallback) timeoutCallback(error);
    } else {
        error = errorText ? *errorText : "Unknown Lua error";
    }
    close();
    return false;
}

void LuaBridge::callOnLoad() {
    if (!state_) return;
    lua_State* L = state_;
    if (LuaBridgeAccess::pushGlobal(L, "onLoad") != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    std::optional<std::string> errorText;
    if (runProtected(0, errorText) == CallOutcome::timedOut && timeoutCallback)
        timeoutCallback(std::string(kScriptTimeoutMessage));
}

void LuaBridge::processMessage(const std::uint8_t* bytes, std::int32_t count) {
    if (!state_ || count <= 0) return;
    lua_State* L = state_;
    if (LuaBridgeAccess::pushGlobal(L, "onMessage") != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 6);
    const lua_Integer status = bytes[0];
    lua_pushinteger(L, status);
    lua_setfield(L, -2, "status");
    lua_pushinteger(L, status & 0xF0);
    lua_setfield(L, -2, "type");
    lua_pushinteger(L, status & 0x0F);
    lua_setfield(L, -2, "channel");
    lua_pushinteger(L, count > 1 ? bytes[1] : 0);
    lua_setfield(L, -2, "data1");
    lua_pushinteger(L, count > 2 ? bytes[2] : 0);
    lua_setfield(L, -2, "data2");
    lua_createtable(L, count, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        lua_pushinteger(L, bytes[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "bytes");

    std::optional<std::string> errorText;
    const auto outcome = runProtected(1, errorText);
    if (outcome == CallOutcome::timedOut) {
        if (timeoutCallback) timeoutCallback(std::string(kScriptTimeoutMessage));
    } else if (outcome == CallOutcome::error && errorText && host.log) {
        LuaBridgeAccess::guarded([&] { host.log("[Lua error] " + *errorText); });
    }
}

}  // namespace qv
