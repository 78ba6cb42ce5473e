// The small controls of the playheads pattern editor: the whole-number
// stepper with its typed entry, the three titled pills (stepper, menu,
// toggle), the pop-up menu button, the drawn checkbox, the segmented choice
// and the knob view over the layer-drawn arc knob. Target-action becomes a
// callback that receives the sender. Values the owner pushes in (setValue,
// select, setOn) never report back. Main thread only.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/sequencers/PHViewRules.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/SpinButton.h"
#include "platform/ui/core/Color.h"

class QLabel;
class QPushButton;

namespace qv {

class ArcKnobControl;

namespace ui {
class Menu;
class MenuPresenter;
}  // namespace ui

// The action of a control, with the control that sent it.
using PHAction = std::function<void(QWidget* sender)>;

// Dims a widget (and its children) to an alpha, none at 1.
void phSetAlpha(QWidget& widget, double alpha);
double phAlpha(const QWidget& widget);

class PHEditableStepperView;

// A plain button of the editor: a symbol or a title in a tint over a
// rounded background, with an optional border (a lit value port).
class PHButton final : public QWidget {
public:
    PHButton(std::string symbol, std::string title, double cornerRadius, QWidget* parent = nullptr);
    PHAction action;
    int tag = 0;
    void setSymbol(std::string symbol);
    void setTint(ui::Color c);
    void setBackground(ui::Color c);
    void setBorder(double width, ui::Color c);
    const std::string& symbol() const { return symbol_; }
    const std::string& title() const { return title_; }
    ui::Color tint() const { return tint_; }
    ui::Color background() const { return background_; }
    double borderWidth() const { return borderWidth_; }
    ui::Color borderColor() const { return borderColor_; }
    void press();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    std::string title_;
    double cornerRadius_;
    ui::Color tint_ = ui::Color::white();
    ui::Color background_ = ui::Color::white(0.07);
    double borderWidth_ = 0;
    ui::Color borderColor_ = ui::Color::clear();
};

// The number field: Return, Escape and the focus changes go to the stepper,
// so a text that is not acceptable keeps the field editing.
class PHStepperField final : public QLineEdit {
public:
    PHStepperField(PHEditableStepperView& owner, QWidget* parent);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PHEditableStepperView& owner_;
};

// To the keyboard and to screen readers a spin button, as every stepped
// number is (named by its pill's title): the arrows and + and - step it, a
// digit or F2 opens the field, and Return and Escape hand the keyboard back.
class PHEditableStepperView final : public ui::SpinButton {
public:
    static constexpr double kInset = 5;  // the field's text margins across

    PHEditableStepperView(ph::IntRange range, std::string suffix, bool showPlus, QWidget* parent = nullptr);

    std::function<void(std::int64_t)> onChange;

    void setValue(std::int64_t value);
    std::int64_t currentValue() const { return currentValue_; }
    std::int64_t lastGoodValue() const { return lastGoodValue_; }
    bool isEditing() const { return isEditing_; }
    ph::IntRange range() const { return range_; }
    double preferredWidth() const;

    bool isStepperEnabled() const { return enabled_; }
    void setStepperEnabled(bool enabled);

    // The button actions and the field's editing messages.
    void stepDown();
    void stepUp();
    void beginEditing();
    void textDidChange();
    void endEditing();
    // Return: true (handled) in every case; an unacceptable text stays in editing.
    bool returnPressed();
    // Escape: the typed text is dropped and the keyboard goes back to the stepper.
    void cancelEditing();

    // Whether the field shows the red state.
    bool showsInvalidText() const { return invalidShown_; }
    QLineEdit* textField() const { return field_; }
    QPushButton* minusButton() const { return minus_; }
    QPushButton* plusButton() const { return plus_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void commit();
    void refreshValidation();
    void showDisplayText();
    // The keyboard opened the field, with `typed` in place of its text.
    void openField(const std::string& typed);

    ph::IntRange range_;
    std::string suffix_;
    bool showPlus_;
    bool enabled_ = true;
    PHStepperField* field_;
    QPushButton* minus_;
    QPushButton* plus_;
    std::int64_t currentValue_ = 0;
    std::int64_t lastGoodValue_ = 0;
    bool isEditing_ = false;
    bool isSyncing_ = false;
    bool invalidShown_ = false;
};

// The rounded, faintly lit box behind a pill; lit in blue for a hovered value port.
class PHPill : public QWidget {
public:
    explicit PHPill(const std::string& title, QWidget* parent);
    QLabel* titleField() const { return title_; }
    void setValuePortLit(bool lit);
    bool isValuePortLit() const { return lit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

    QLabel* title_;
    bool lit_ = false;
};

class PHLabeledStepperPill final : public PHPill {
public:
    PHLabeledStepperPill(const std::string& title, ph::IntRange range, bool showPlus, QWidget* parent = nullptr);
    void setOnChange(std::function<void(std::int64_t)> f);
    void setPillEnabled(bool enabled);
    bool isPillEnabled() const { return enabled_; }
    PHEditableStepperView* stepper() const { return stepper_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PHEditableStepperView* stepper_;
    bool enabled_ = true;
};

// Receives the picks of one menu; the menu's items hold it.
class PHMenuHandler {
public:
    explicit PHMenuHandler(std::function<void(std::int64_t)> onPick) : onPick_(std::move(onPick)) {}
    void pick(std::int64_t tag) const {
        if (onPick_) onPick_(tag);
    }

private:
    std::function<void(std::int64_t)> onPick_;
};

class PHMenuButton final : public QWidget {
public:
    // At least one item.
    explicit PHMenuButton(std::vector<std::string> items, QWidget* parent = nullptr);

    PHAction action;
    // Where the menu is shown; null: nothing opens.
    void setMenuPresenter(ui::MenuPresenter* presenter) { presenter_ = presenter; }

    void select(std::int64_t index);
    std::int64_t selectedIndex() const { return selectedIndex_; }
    const std::vector<std::string>& items() const { return items_; }
    QLabel* titleField() const { return title_; }
    QLabel* chevronField() const { return chevron_; }

    // A new menu, the current item ticked; the handler lives with the menu.
    std::shared_ptr<ui::Menu> makeMenu();
    void openMenu();
    // Selects and sends the action, also for the item already chosen.
    void pickItem(std::int64_t index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> items_;
    std::int64_t selectedIndex_ = 0;
    QLabel* title_;
    QLabel* chevron_;
    ui::MenuPresenter* presenter_ = nullptr;
};

class PHLabeledMenuPill final : public PHPill {
public:
    PHLabeledMenuPill(const std::string& title, std::vector<std::string> items, QWidget* parent = nullptr);
    PHMenuButton* menuButton() const { return button_; }
    // The action arrives from the menu button.
    void setAction(PHAction a);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PHMenuButton* button_;
};

class PHCheckboxView final : public QWidget {
public:
    explicit PHCheckboxView(QWidget* parent = nullptr);
    PHAction action;
    int tag = 0;
    bool isOn() const { return on_; }
    void setOn(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

class PHLabeledTogglePill final : public PHPill {
public:
    explicit PHLabeledTogglePill(const std::string& title, QWidget* parent = nullptr);
    PHAction action;
    PHCheckboxView* checkbox() const { return checkbox_; }
    // A press anywhere on the pill: flips the checkbox and sends once.
    void press(ui::Point at);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void toggleFromCheckbox();
    PHCheckboxView* checkbox_;
};

class PHSegmentedControl final : public QWidget {
public:
    explicit PHSegmentedControl(std::vector<std::string> segments, QWidget* parent = nullptr);
    PHAction action;
    void select(std::int64_t index);
    std::int64_t selectedIndex() const { return selectedIndex_; }
    const std::vector<QLabel*>& labels() const { return labels_; }
    std::optional<ui::Rect> highlightFrame() const;
    void press(ui::Point at);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void recolour();
    std::vector<std::string> segments_;
    std::vector<QLabel*> labels_;
    std::int64_t selectedIndex_ = 0;
};

class PHKnobView final : public ui::LayerHost, private ui::LayerHost::Delegate {
public:
    static constexpr double kKnobHeight = 66;

    PHKnobView(std::string label, double lower, double upper, ui::Color color, QWidget* parent = nullptr);
    ~PHKnobView() override;

    std::function<void(double)> onChange;
    double lower = 0;  // the range; takes effect at the next rebuildKnob
    double upper = 1;

    void setValue(double value);
    double currentValue() const { return currentValue_; }
    void rebuildKnob();
    int rebuildCount() const { return rebuilds_; }
    const std::shared_ptr<ArcKnobControl>& knob() const { return knob_; }
    const std::string& label() const { return label_; }
    ui::Color color() const { return color_; }
    void setValuePortLit(bool lit);
    bool isValuePortLit() const { return lit_; }

    // The pointer, in the view's coordinates.
    void pressAt(ui::Point p);
    void dragTo(ui::Point p);
    void releaseAt(ui::Point p);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void mouseEvent(const ui::MouseEvent& event) override;

    std::string label_;
    ui::Color color_;
    double currentValue_ = 0;
    std::shared_ptr<ArcKnobControl> knob_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int rebuilds_ = 0;
    bool lit_ = false;
};

}  // namespace qv
