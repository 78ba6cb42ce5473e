// Stands in for the JavaScript engine in builds without one: every install
// fails with a readable reason, so JavaScript nodes pass messages through.
#include "Quorvane/scripting/JavaScriptEngine.h"

namespace qv {

struct JavaScriptEngine::Impl {};

JavaScriptEngine::InstallOutcome JavaScriptEngine::install(const std::string&, ScriptHostFunctions, ExceptionHandler) {
    InstallOutcome outcome;
    outcome.installError = "JavaScript is not available in this build";
    return outcome;
}

JavaScriptEngine::JavaScriptEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JavaScriptEngine::~JavaScriptEngine() = default;

void JavaScriptEngine::callOnMessage(const std::uint8_t*, std::size_t) {}

}  // namespace qv
