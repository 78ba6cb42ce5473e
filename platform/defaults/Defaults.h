// Defaults: user defaults and named suites. Each suite is one JSON object in a
// file under $XDG_CONFIG_HOME/quorvane/ ("standard.json" for the application's
// own defaults, "<suite name>.json" for a named suite shared with other
// programs). Every write replaces the file atomically.
//
// Getters answer only when the stored value has the asked-for type: a string
// stored under a key read as an integer is absent. Registered defaults answer
// when nothing is stored. Raw data is stored as an object {"$base64": "..."}
// so that it cannot be mistaken for a list or a string.
//
// A file that cannot be read or is no JSON object is moved aside as
// "<file>.bad" (logged, never overwritten later) and the suite starts empty.
// Observers run after every write of this instance, on the writing thread,
// and after a change by another process is noticed (the key is empty then:
// anything may have changed). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class Defaults {
public:
    using ObserverId = std::uint64_t;
    using Observer = std::function<void(const std::string& key)>;

    static constexpr std::string_view kStandardFileName = "standard.json";

    // The process's shared instances, made on first use from the config folder
    // as it is then. suite() is null for a name that is not a plain file-name
    // component or when there is no config folder.
    static std::shared_ptr<Defaults> standard();
    static std::shared_ptr<Defaults> suite(std::string_view name);
    static bool isValidSuiteName(std::string_view name);

    // An instance over <directory>/<fileName>; reads the file now.
    Defaults(std::string directory, std::string fileName);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    std::optional<std::int64_t> integer(std::string_view key) const;
    // Any stored number reads as a double.
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    // Only a list whose every element is a string.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    // The stored (or registered) value as compact JSON text, whatever its type.
    std::optional<std::string> jsonText(std::string_view key) const;
    bool contains(std::string_view key) const;

    Status setInteger(std::string_view key, std::int64_t value);
    Status setDouble(std::string_view key, double value);
    Status setBoolean(std::string_view key, bool value);
    Status setString(std::string_view key, std::string_view value);
    Status setStringList(std::string_view key, const std::vector<std::string>& value);
    Status setData(std::string_view key, const std::vector<std::uint8_t>& value);
    // A value given as JSON text; malformed text is an error and stores nothing.
    Status setJsonText(std::string_view key, std::string_view json);
    Status remove(std::string_view key);

    // Values read when nothing is stored under their keys; `jsonObject` is the
    // text of a JSON object. Registering never writes the file.
    Status registerDefaults(std::string_view jsonObject);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Told when writes of the file start failing (with the reason) and when
    // one succeeds again (with none): once for each change, not for every
    // write. Called on the writing thread, outside the instance's locks.
    using WriteStateHandler = std::function<void(const std::optional<std::string>& failure)>;
    void setWriteStateHandler(WriteStateHandler handler);

    // Rereads the file when another writer replaced it since we last read or
    // wrote it, and then notifies. Returns whether it changed.
    bool checkForExternalChanges();
    // Polls checkForExternalChanges() on `loop` every `interval` seconds until
    // this instance is destroyed or stopWatching() is called. Observers called
    // by the poll must not stop the watch or destroy this instance.
    void watchExternalChanges(std::shared_ptr<runtime::RunLoop> loop, double interval = 1.0);
    void stopWatching();

    const std::string& filePath() const { return path_; }

private:
    struct State;
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNanos = 0;
        bool exists = false;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity currentIdentity() const;
    void loadLocked();
    Status storeLocked(std::string_view key, const void* jsonValue);  // value is a Json*, null to remove
    Status store(std::string_view key, const void* jsonValue);
    void notify(const std::string& key);

    std::string directory_;
    std::string path_;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    FileIdentity identity_;
    std::mutex observerMutex_;
    std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> observers_;
    ObserverId nextObserver_ = 1;
    std::shared_ptr<WriteStateHandler> writeStateHandler_;  // guarded by observerMutex_
    bool writesFailing_ = false;                            // guarded by mutex_
    std::weak_ptr<runtime::RunLoop> watchLoop_;
    runtime::TimerId watchTimer_ = 0;
    struct Watch;
    std::shared_ptr<Watch> watch_;
};

}  // namespace qv
