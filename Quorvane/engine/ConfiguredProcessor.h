// ConfiguredProcessor<Config, Base>: the configuration storage every tool with
// a configuration shares. The configuration lives in `configRef`; export and
// import go through the tool's own JSON coding (`encodeConfig`,
// `decodeConfig`, written in the tool's .cpp with ConfigJson.h).
//
// Import refuses whatever does not decode, whole and silently: the
// configuration in force stays. Export that cannot encode (a non-finite
// number) returns the last bytes that imported or exported successfully, and
// reports it once, so that saving never drops a node's configuration.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "platform/base/Result.h"

namespace qv {

// The last configuration bytes known to be good, and whether the current run
// of encoding failures has been reported.
class ConfigExportMemory {
public:
    void remember(const ConfigData& data);
    // After a failed encoding: reports once until the next success, and
    // returns the last good bytes (none when there never were any).
    std::optional<ConfigData> recallAfterFailure(ToolType type, std::string_view reason) const;

private:
    mutable std::mutex lock_;
    std::optional<ConfigData> lastGood_;
    mutable bool failureReported_ = false;
};

template <typename Config, typename Base = ToolProcessor>
class ConfiguredProcessor : public Base {
public:
    using ConfigType = Config;
    using Base::exportConfig;

    // A copy of the configuration in force.
    Config configuration() const { return configRef.value(); }
    // The configuration in force, shared and immutable: the per-event read.
    typename AtomicReference<Config>::Snapshot configSnapshot() const { return configRef.snapshot(); }
    // Assigns fields of the configuration in force under its lock, as a
    // studio template's configure step does; untouched fields keep their
    // values. Any thread; `change` must not call back into the processor.
    template <typename F>
    void modifyConfiguration(F&& change) {
        configRef.modify(std::forward<F>(change));
    }

    std::optional<ConfigData> exportConfig() const override { return exportConfiguration(*configRef.snapshot()); }

    // Encodes a given configuration and reports a failure as such: an edit
    // must post nothing rather than the last good bytes.
    Result<ConfigData> encodeConfiguration(const Config& config) const { return encodeConfig(config); }

    void importConfig(const ConfigData& data) override {
        auto decoded = decodeConfig(data);
        if (!decoded) return;
        // Remember what this record encodes to, not the input: export writes
        // current keys only, never legacy ones.
        if (auto bytes = encodeConfig(*decoded))
            memory_.remember(*bytes);
        else
            memory_.remember(data);
        configRef.replace(std::move(decoded).value());
        didImportConfig();
    }

protected:
    explicit ConfiguredProcessor(ToolType type, Config defaults = Config{})
        : Base(type), configRef(std::move(defaults)) {}

    virtual Result<ConfigData> encodeConfig(const Config& config) const = 0;
    virtual Result<Config> decodeConfig(const ConfigData& data) const = 0;
    // Follow-up work after a successful import (clamping runtime positions,
    // restarting timers); runs on the importing thread.
    virtual void didImportConfig() {}

    // Encodes a given configuration (the second export form sets fields in a
    // copy first), falling back to the last good bytes.
    std::optional<ConfigData> exportConfiguration(const Config& config) const {
        auto bytes = encodeConfig(config);
        if (bytes) {
            memory_.remember(*bytes);
            return std::move(bytes).value();
        }
        return memory_.recallAfterFailure(this->toolType(), bytes.error().message);
    }

    AtomicReference<Config> configRef;

private:
    // Export is logically const; remembering its result is bookkeeping.
    mutable ConfigExportMemory memory_;
};

}  // namespace qv
