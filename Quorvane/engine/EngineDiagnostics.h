// A narrow hook through which the engine reports rare faults (a configuration
// that cannot be encoded, for instance). The application connects it to the
// diagnostic log; until then reports go to the system log, and with the
// handler removed they are dropped. Never used on the per-event path.
#pragma once

#include <string_view>

namespace qv {

using EngineDiagnosticHandler = void (*)(std::string_view message);

// Installs the handler (nullptr removes it); safe from any thread.
void setEngineDiagnosticHandler(EngineDiagnosticHandler handler);
void reportEngineDiagnostic(std::string_view message);
// The handler in force at start-up: writes each report to the system log.
EngineDiagnosticHandler systemLogEngineDiagnosticHandler();

}  // namespace qv
