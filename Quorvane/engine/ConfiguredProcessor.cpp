/*
 * Holds the last good configuration bytes under a mutex and hands them back when a later encoding
 * fails.
 */
#include "Quorvane/engine/ConfiguredProcessor.h"

#include <string>

#include "Quorvane/engine/EngineDiagnostics.h"

namespace qv {

void ConfigExportMemory::remember(const ConfigData& data) {
    std::lock_guard lock(lock_);
    lastGood_ = data;
    // A success ends the run of failures, so the next failure is reported again.
    failureReported_ = false;
}

std::optional<ConfigData> ConfigExportMemory::recallAfterFailure(ToolType type, std::string_view reason) const {
    std::optional<ConfigData> result;
    bool report = false;
    {
        std::lock_guard lock(lock_);
        result = lastGood_;
        report = !std::exchange(failureReported_, true);
    }
    // Reporting waits until the lock is released, so the diagnostic call never runs with the mutex
    // held.
    if (report) {
        std::string message = "configuration of ";
        message += displayName(type);
        message += " could not be encoded (";
        message += reason;
        message += result ? "); keeping the last saved configuration" : "); no earlier configuration to keep";
        reportEngineDiagnostic(message);
    }
    return result;
}

}  // namespace qv
