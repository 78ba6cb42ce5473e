/*
 * Routes each report, on the reporting thread, through one process-wide atomic function pointer.
 */
#include "Quorvane/engine/EngineDiagnostics.h"

#include <atomic>

#include "platform/log/SystemLog.h"

namespace qv {

namespace {
void writeToSystemLog(std::string_view message) {
    // Built on the first report, then reused by later ones.
    static const SystemLog log("com.quorvane", "engine");
    log.error(message);
}
std::atomic<EngineDiagnosticHandler> gHandler{&writeToSystemLog};
}  // namespace

EngineDiagnosticHandler systemLogEngineDiagnosticHandler() { return &writeToSystemLog; }

void setEngineDiagnosticHandler(EngineDiagnosticHandler handler) {
    gHandler.store(handler, std::memory_order_release);
}

void reportEngineDiagnostic(std::string_view message) {
    // One load serves both test and call, so a concurrent removal cannot null the pointer between
    // them.
    if (auto handler = gHandler.load(std::memory_order_acquire)) handler(message);
}

}  // namespace qv
