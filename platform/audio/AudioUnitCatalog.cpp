/*
 * Provides the system catalogue, which holds no units and answers each load with an error.
 */
#include "platform/audio/AudioUnitCatalog.h"

#include <utility>

namespace qv::audio {

std::vector<AudioUnitComponent> UnavailableAudioUnitCatalog::componentsMatching(
    const AudioComponentDescription&) const {
    return {};
}

void UnavailableAudioUnitCatalog::instantiate(const AudioComponentDescription&, bool,
                                              InstantiateCompletion completion) {
    // Runs before instantiate() returns, on the caller's thread; an empty completion is skipped.
    if (completion) completion(nullptr, std::string(kAudioUnitsUnavailableMessage));
}

std::shared_ptr<AudioUnitCatalog> AudioUnitCatalog::system() {
    // Built once on first use and shared by later callers.
    static const std::shared_ptr<AudioUnitCatalog> catalog = std::make_shared<UnavailableAudioUnitCatalog>();
    return catalog;
}

}  // namespace qv::audio
