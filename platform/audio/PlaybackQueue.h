// PlaybackQueue: the buffers scheduled on an output, played one after the
// other, and the output volume. The main thread schedules; the output's
// playback thread renders. Buffers are shared, never copied, so a request only
// queues a reference to a ready buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "platform/audio/AudioTypes.h"

namespace qv::audio {

class PlaybackQueue {
public:
    // Plays after whatever is already queued. A null or empty buffer is ignored.
    void schedule(std::shared_ptr<const PCMBuffer> buffer);
    // Drops every queued buffer, also one that is half played.
    void clear();
    // Frames still to play.
    std::size_t pendingFrames() const;

    // Clamped to 0..1; NaN plays silence.
    void setVolume(float volume);
    float volume() const;

    // Fills `out` with the next queued frames times the volume, and the rest
    // with silence. Returns how many frames came from buffers.
    std::size_t render(std::span<float> out);

    // Blocks until frames are queued or a stop is requested. Returns false on stop.
    bool waitForFrames(std::stop_token stop);

private:
    struct Entry {
        std::shared_ptr<const PCMBuffer> buffer;
        std::size_t offset = 0;
    };
    mutable std::mutex mutex_;
    std::condition_variable_any work_;
    std::deque<Entry> entries_;
    std::size_t pending_ = 0;
    float volume_ = 1.0f;
};

}  // namespace qv::audio
