// MIDIEndpointButtonView: the compact pill of a chain slot that shows the
// chosen endpoint (a status dot, the owner's label, a chevron) and opens the
// endpoint picker in a popover on its trailing edge. The picker is made anew
// at each opening; its five selection closures are wrapped so that a choice
// closes the popover, while the remove and rename closures leave it open.
#pragma once

#include <QAbstractButton>

#include <memory>
#include <string>

#include "Quorvane/endpoints/MIDIEndpointPickerView.h"

namespace qv {

namespace ui {
class Popover;
}

class MIDIEndpointButtonView : public QAbstractButton {
public:
    using Mode = MIDIEndpointPickerMode;

    struct Config {
        std::string label;
        bool isOnline = false;
        Mode mode = Mode::input;
        std::shared_ptr<MIDIManager> midiManager;
        std::shared_ptr<VirtualPortManager> virtualPortManager;
        MIDIEndpointSelection selection;
        MIDIEndpointPickerView::Closures closures;
    };

    explicit MIDIEndpointButtonView(Config config, QWidget* parent = nullptr);
    ~MIDIEndpointButtonView() override;

    const Config& config() const { return config_; }
    bool showingPicker() const { return showingPicker_; }
    void setShowingPicker(bool shown);
    ui::Popover* popover() const { return popover_; }
    // The picker while the popover shows it.
    MIDIEndpointPickerView* picker() const;

    // The picker an opening shows: the button's values, the selection
    // closures wrapped to close the popover after the owner's call.
    std::unique_ptr<MIDIEndpointPickerView> makePicker();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Config config_;
    bool showingPicker_ = false;
    ui::Popover* popover_ = nullptr;
};

}  // namespace qv
