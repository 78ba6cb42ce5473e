/*
 * Holds scheduled buffers in order and copies them out as one continuous stream scaled by the
 * volume. One mutex guards the entries, the frame count and the volume, so scheduling and
 * rendering can run on different threads. schedule() raises pending_ and wakes waitForFrames();
 * render() lowers it as it consumes.
 */
#include "platform/audio/PlaybackQueue.h"

#include <algorithm>
#include <cmath>

namespace qv::audio {

void PlaybackQueue::schedule(std::shared_ptr<const PCMBuffer> buffer) {
    if (!buffer || buffer->samples.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // Must come before the push, which moves the buffer pointer away.
        pending_ += buffer->frameLength();
        entries_.push_back({std::move(buffer), 0});
    }
    work_.notify_all();
}

void PlaybackQueue::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    pending_ = 0;
}

std::size_t PlaybackQueue::pendingFrames() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

// NaN is tested separately because std::clamp compares with <, which is false for NaN, and would
// return it unchanged.
void PlaybackQueue::setVolume(float volume) {
    // A volume from a document must never drive the output past full scale.
    const float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    std::lock_guard lock(mutex_);
    volume_ = v;
}

float PlaybackQueue::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::size_t PlaybackQueue::render(std::span<float> out) {
    std::size_t written = 0;
    {
        std::lock_guard lock(mutex_);
        // One call may span several buffers. With 3 and 4 frames queued and room for 5, it takes 3
        // and drops that entry, then takes 2 and leaves the second entry at offset 2 with pending_
        // at 2. The lock is held throughout, so the volume cannot change within a call.
        while (written < out.size() && !entries_.empty()) {
            Entry& e = entries_.front();
            const auto& samples = e.buffer->samples;
            const std::size_t n = std::min(out.size() - written, samples.size() - e.offset);
            for (std::size_t i = 0; i < n; ++i) out[written + i] = samples[e.offset + i] * volume_;
            written += n;
            e.offset += n;
            pending_ -= n;
            if (e.offset == samples.size()) entries_.pop_front();
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(), 0.0f);
    return written;
}

bool PlaybackQueue::waitForFrames(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return work_.wait(lock, stop, [this] { return pending_ > 0; });
}

}  // namespace qv::audio
