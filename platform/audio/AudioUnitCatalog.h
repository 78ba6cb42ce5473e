// AudioUnitCatalog: the audio units the machine knows, listed by component
// description, and their instantiation. The node view of the audio-unit host
// tool is its one user.
//
// Linux has no audio units: the system catalogue lists none and fails every
// load. Tests script a catalogue of their own (units, and completions they
// fire when they choose).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioObjectProperty.h"

namespace qv::audio {

// Four-character component type codes.
inline constexpr std::uint32_t kComponentTypeMusicDevice = fourCharCode("aumu");
inline constexpr std::uint32_t kComponentTypeMIDIProcessor = fourCharCode("aumi");
inline constexpr std::uint32_t kComponentTypeEffect = fourCharCode("aufx");
inline constexpr std::uint32_t kComponentTypeMusicEffect = fourCharCode("aumf");

struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;  // 0 in a query: any
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
    bool operator==(const AudioComponentDescription&) const = default;
};

// One listed unit.
struct AudioUnitComponent {
    AudioComponentDescription description;
    std::string name;
    std::string manufacturerName;
    bool operator==(const AudioUnitComponent&) const = default;
};

// A hosted unit instance; the view that loaded it owns it.
class AudioUnitInstance {
public:
    virtual ~AudioUnitInstance() = default;
    // Asks for the unit's own editor; the answer says whether there is one
    // that could be embedded. Completion on any thread.
    virtual void requestEditor(std::function<void(bool hasEditor)> completion) = 0;
};

class AudioUnitCatalog {
public:
    // An instance, or none with a readable error (none and no error: the
    // platform answered with neither).
    using InstantiateCompletion =
        std::function<void(std::shared_ptr<AudioUnitInstance> instance, std::optional<std::string> error)>;

    virtual ~AudioUnitCatalog() = default;

    // The units whose description matches; zero fields in the query match
    // anything, the type must match.
    virtual std::vector<AudioUnitComponent> componentsMatching(const AudioComponentDescription& query) const = 0;
    // Starts instantiating; the completion runs once, on any thread, maybe
    // before this returns.
    virtual void instantiate(const AudioComponentDescription& description, bool outOfProcess,
                             InstantiateCompletion completion) = 0;

    // The machine's catalogue (on Linux: lists nothing, fails every load).
    static std::shared_ptr<AudioUnitCatalog> system();
};

// The message every load on this platform fails with.
inline constexpr const char* kAudioUnitsUnavailableMessage = "Audio units are not available on Linux";

// The catalogue without units: lists none and fails every load at once.
class UnavailableAudioUnitCatalog final : public AudioUnitCatalog {
public:
    std::vector<AudioUnitComponent> componentsMatching(const AudioComponentDescription& query) const override;
    void instantiate(const AudioComponentDescription& description, bool outOfProcess,
                     InstantiateCompletion completion) override;
};

}  // namespace qv::audio
