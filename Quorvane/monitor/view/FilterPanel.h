// FilterPanel: the sidebar list that chooses which message kinds, MPE zones
// and channels an activity tab shows. It keeps no state: every evaluation
// reads the filter, every click writes it and sends a usage event, and a
// change of the filter or of the detected zones re-evaluates the panel once
// per event-loop turn.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "platform/base/Observable.h"

class QAbstractButton;
class QVBoxLayout;

namespace qv {
class MIDIMessageFilter;
}

namespace qv::monitor {

class FilterPanel : public QWidget {
    Q_OBJECT
public:
    FilterPanel(std::shared_ptr<MIDIMessageFilter> filter, std::optional<MPEZone> detectedLowerZone,
                std::optional<MPEZone> detectedUpperZone, QWidget* parent = nullptr);
    ~FilterPanel() override;

    void setDetectedZones(std::optional<MPEZone> lower, std::optional<MPEZone> upper);
    // Re-reads the filter now (otherwise it happens once per event-loop turn after a change).
    void refresh();
    int evaluations() const { return evaluations_; }

    // The section titles as built, in order.
    std::vector<std::string> sectionTitles() const { return titles_; }
    QAbstractButton* sectionButton(std::size_t section) const;
    QAbstractButton* zoneButton(std::size_t zone) const;

private:
    void scheduleRefresh();
    void build();

    std::shared_ptr<MIDIMessageFilter> filter_;
    std::optional<MPEZone> lower_, upper_;
    std::vector<Subscription> subscriptions_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    std::vector<std::string> titles_;
    std::vector<QAbstractButton*> sectionButtons_;
    std::vector<QAbstractButton*> zoneButtons_;
    bool refreshQueued_ = false;
    int evaluations_ = 0;
};

}  // namespace qv::monitor
