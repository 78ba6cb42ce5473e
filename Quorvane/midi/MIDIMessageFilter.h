// MIDIMessageFilter: which monitored messages a view shows, by kind, channel
// and MPE zone. An observable model of the main thread; views redraw when one
// of its three fields changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/midi/MPEZoneFilter.h"
#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "QuorvaneCore/MessageTypeMask.h"
#include "platform/base/Observable.h"

namespace qv {

class MIDIMessageFilter {
public:
    // Every kind, every channel, both zones.
    MIDIMessageFilter();
    static std::shared_ptr<MIDIMessageFilter> create() { return std::make_shared<MIDIMessageFilter>(); }
    MIDIMessageFilter(const MIDIMessageFilter&) = delete;
    MIDIMessageFilter& operator=(const MIDIMessageFilter&) = delete;

    // The kinds that pass.
    MessageTypeMask filterMask() const { return filterMask_.get(); }
    // Bit n passes 0-based channel n.
    std::uint16_t channelMask() const { return channelMask_.get(); }
    // The zones whose channels pass.
    MPEZoneFilter mpeZoneFilter() const { return mpeZoneFilter_.get(); }

    // Writing the value a field holds notifies nobody.
    void setFilterMask(MessageTypeMask mask);
    void setChannelMask(std::uint16_t mask);
    void setMPEZoneFilter(MPEZoneFilter zones);

    [[nodiscard]] Subscription observeFilterMask(std::function<void(const MessageTypeMask&)> observer) {
        return filterMask_.subscribe(std::move(observer));
    }
    [[nodiscard]] Subscription observeChannelMask(std::function<void(const std::uint16_t&)> observer) {
        return channelMask_.subscribe(std::move(observer));
    }
    [[nodiscard]] Subscription observeMPEZoneFilter(std::function<void(const MPEZoneFilter&)> observer) {
        return mpeZoneFilter_.subscribe(std::move(observer));
    }

    // Whether the view shows message, given the zones in effect (none: no zone applies).
    bool accepts(const Message& message, const std::optional<MPEZone>& lowerZone,
                 const std::optional<MPEZone>& upperZone) const;
    // The accepted messages, in input order.
    std::vector<MessagePtr> apply(const std::vector<MessagePtr>& messages, const std::optional<MPEZone>& lowerZone,
                                  const std::optional<MPEZone>& upperZone) const;

    // The editing operations notify the edited field's observers even when it keeps its value.
    // Adds all of kinds when any of them is missing, else removes them all.
    void toggleType(MessageTypeMask kinds);
    void setTypeEnabled(MessageTypeMask kinds, bool enabled);
    // Flips 0-based channel 0..15; any other value changes nothing.
    void toggleChannel(int channel);
    // True for 0..15 with its bit set.
    bool isChannelEnabled(int channel) const;
    // Adds all of zones when any of them is missing, else removes them all.
    void toggleZone(MPEZoneFilter zones);

private:
    // Notify on every write; the plain setters compare first.
    BasicObservable<MessageTypeMask, true> filterMask_;
    BasicObservable<std::uint16_t, true> channelMask_;
    BasicObservable<MPEZoneFilter, true> mpeZoneFilter_;
};

}  // namespace qv
