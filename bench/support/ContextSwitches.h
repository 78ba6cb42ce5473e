// Wake-ups of this process: the context switches, voluntary and not, of all
// its threads, as /proc/self/task/*/status counts them. An idle program should
// show few; every timer or hop that wakes a thread adds one or more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::bench {

inline std::uint64_t processContextSwitches() {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

}  // namespace qv::bench
