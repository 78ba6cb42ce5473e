#include "Quorvane/engine/EngineDiagnostics.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<EngineDiagnosticHandler> gHandler{nullptr};
}

void setEngineDiagnosticHandler(EngineDiagnosticHandler handler) {
    gHandler.store(handler, std::memory_order_release);
}

void reportEngineDiagnostic(std::string_view message) {
    if (auto handler = gHandler.load(std::memory_order_acquire)) handler(message);
}

}  // namespace qv
