// The defaults reader: the input is a suite's file. Reading it, asking for
// every stored key in every type, and writing once more never fail unsafely;
// what was written reads back the same.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"

using namespace qv;

namespace {
// On a memory file system when there is one: every write is synced.
std::string directory() {
    static const std::string dir = [] {
        std::string pattern =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/qv-fuzz-defaults-XXXXXX" : "/tmp/qv-fuzz-defaults-XXXXXX";
        return std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = directory();
    {
        std::ofstream out(dir + "/fuzz.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::string> keys;
    {
        std::vector<std::string> refused;
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        if (auto parsed = json::parseObjectMembers(text, refused))
            for (auto it = parsed->begin(); it != parsed->end(); ++it)
                if (!it.key().empty()) keys.push_back(it.key());  // an empty key is refused by design
    }
    Defaults d(dir, "fuzz.json");
    for (const auto& key : keys) {
        (void)d.integer(key);
        (void)d.doubleValue(key);
        (void)d.boolean(key);
        (void)d.string(key);
        (void)d.stringList(key);
        (void)d.data(key);
        if (auto text = d.jsonText(key))
            fuzz::check(d.setJsonText(key, *text).ok(), "a stored value cannot be set again");
    }
    if (d.setBoolean("fuzz.written", true)) {
        Defaults again(dir, "fuzz.json");
        for (const auto& key : keys) fuzz::check(again.jsonText(key) == d.jsonText(key), "a value changed on rewrite");
    }
    ::unlink((dir + "/fuzz.json").c_str());
    return 0;
}
