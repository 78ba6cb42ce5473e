// EditableStepper: a 46-wide number field (monospaced 12, red while the typed
// text is not an in-range number) beside up/down arrows, for one integer
// setting. The rules live in EditableStepperModel; this view feeds it focus,
// typing, Return and arrow clicks and shows its text.
//
// To the keyboard and to screen readers it is a spin button (ui::SpinButton,
// as every stepped number is): one keyboard stop named by setLabel, stepped
// by Up and Down or + and -, whose field opens with Return, F2 or a digit.
// Return in the field commits a good number and Escape drops the edit; both
// give the keyboard back to the stepper. A click opens the field too.
//
// The binding carries no change notice of its own: the constructor over an
// Observable follows it, otherwise call valueChanged() after outside writes.
#pragma once

#include <QWidget>

#include <cstdint>

#include "Quorvane/widgets/EditableStepperModel.h"
#include "platform/base/Observable.h"
#include "platform/ui/SpinButton.h"

class QLineEdit;

namespace qv::widgets {

// The platform stepper's two arrows: the upper half steps up, the lower half
// down; an arrow is inactive at its end of the range. Never takes the focus.
class StepperArrows : public QWidget {
    Q_OBJECT
public:
    explicit StepperArrows(QWidget* parent = nullptr);

    void setOnStep(std::function<void(int direction)> onStep) { onStep_ = std::move(onStep); }
    void setEnabledDirections(bool up, bool down);
    bool canStepUp() const { return up_; }
    bool canStepDown() const { return down_; }
    QSize sizeHint() const override { return {13, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(int)> onStep_;
    bool up_ = true;
    bool down_ = true;
};

class EditableStepper : public ui::SpinButton {
    Q_OBJECT
public:
    static constexpr int kFieldWidth = 46;

    EditableStepper(ui::Binding<std::int64_t> value, EditableStepperModel::Config config, QWidget* parent = nullptr);
    // Reads and writes `value` and follows its changes; it must outlive the view.
    EditableStepper(Observable<std::int64_t>& value, EditableStepperModel::Config config, QWidget* parent = nullptr);
    ~EditableStepper() override;

    // The bound value changed from outside.
    void valueChanged();
    // The name a screen reader reads, for the stepper and its field.
    void setLabel(std::string_view label);

    QLineEdit* field() const { return field_; }
    StepperArrows* arrows() const { return arrows_; }
    const EditableStepperModel& model() const { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void build();
    void refresh();
    // The keyboard opened the field: with `typed` in place of its text.
    void openField(const std::string& typed);
    // The field's Return and Escape; true when the key was one of them.
    bool fieldKey(const QKeyEvent& event);

    EditableStepperModel model_;
    Subscription follow_;
    QLineEdit* field_ = nullptr;
    StepperArrows* arrows_ = nullptr;
};

}  // namespace qv::widgets
