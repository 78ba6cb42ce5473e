/*
 * Draws a labelled integer stepper as layers and lays a Qt line edit over its value box while a
 * number is typed. Button presses and accessibility calls change the value directly, clamp it to
 * the range and then call onChange_; typed text is parsed and range-checked first, and falls back
 * to the last good value when it fails. Three numbers carry the state: configValue_ is the value
 * set or entered, currentValue_ is the one displayed and may follow a live MIDI value, and
 * lastGoodValue_ is what a failed edit returns to. layout() has to run before hit tests and menus
 * mean anything, because it computes the button and value frames they use. The widgets reach the
 * stepper through raw back pointers that are turned into shared ownership for the length of an
 * event, so a callback may drop the row in the middle of one.
 */
#include "Quorvane/controls/StepperControl.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

using controls::rect;

namespace {

// The editor's sizes are given at zoom 1; restyleEditor multiplies them by zoom_.
constexpr double kEditorFontSize = 11;
constexpr double kEditorInsetX = 3;
constexpr double kEditorCornerRadius = 3;
constexpr double kSmallestValueFontSize = 8;

// Moves all four edges outwards: a box 20 wide starting at 100, grown by 3, starts at 97 and is 26
// wide.
ui::Rect grown(ui::Rect r, double by) {
    return rect(r.minX() - by, r.minY() - by, r.size.width + 2 * by, r.size.height + 2 * by);
}

// Shows `menu` on the next main-queue turn at a screen point, through the
// stepper's hosting view; nothing when the widget or the stepper went.
void showMenuLater(QPointer<QWidget> widget, std::weak_ptr<StepperControl> owner, std::shared_ptr<ui::Menu> menu,
                   QPoint global) {
    // The lambda holds the menu strongly but the widget and stepper weakly, so a pending menu does
    // not prolong the life of a removed row. The hosting view is looked up when the task runs, as
    // the layer may have moved since the click.
    nodeControlScheduler().post([widget, owner, menu, global] {
        auto stepper = owner.lock();
        if (!widget || !stepper) return;
        const auto host = findHostingView(*stepper->layer(), {});
        if (host.view) host.view->menuPresenter().popUp(menu, global.x(), global.y());
    });
}

// The text field of the editor: Return is the newline command, focus in and
// out begin and end editing, a right click offers the value's MIDI-learn menu.
class StepperValueTextField final : public QLineEdit {
public:
    explicit StepperValueTextField(QWidget* parent) : QLineEdit(parent) {}
    // Not owning. The stepper's destructor and teardown() set it to null, because the field can
    // outlive the stepper until its deferred deletion.
    StepperControl* owner = nullptr;

protected:
    // Going through weak_from_this gives null once the last shared reference is gone, and
    // otherwise keeps the stepper alive until the event handler returns.
    std::shared_ptr<StepperControl> strongOwner() const { return owner ? owner->weak_from_this().lock() : nullptr; }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            // Escape is swallowed only if an edit with a closing callback was cancelled; in other
            // cases it goes on to QLineEdit.
            if (auto stepper = strongOwner(); stepper && stepper->cancelKeyboardEditing()) {
                event->accept();
                return;
            }
        }
        // The command also returns true for text it rejects, so Return on an invalid number is
        // consumed and the editor stays open.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // Held for the whole call: the edit behind onChange may drop the row.
            if (auto stepper = strongOwner(); stepper && stepper->doCommandBySelector("insertNewline:")) {
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        if (auto stepper = strongOwner()) stepper->controlTextDidBeginEditing();
    }

    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // The window going inactive or a menu opening keeps the editor open.
        if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
        // Losing focus ends the edit: a valid number is committed, anything else is replaced by
        // the last good value.
        if (auto stepper = strongOwner()) stepper->controlTextDidEndEditing();
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        auto stepper = strongOwner();
        // Without a decorator for the whole row the standard QLineEdit menu is shown instead.
        if (stepper && stepper->midiLearnDecorator()) {
            showMenuLater(this, stepper, stepper->midiLearnDecorator()->makeMenu(), event->globalPos());
            event->accept();
            return;
        }
        QLineEdit::contextMenuEvent(event);
    }
};

// The container the owner places over the value box; a right click on it
// asks the stepper for the menu at that point.
class StepperNativeView final : public QWidget {
public:
    StepperNativeView() { setAttribute(Qt::WA_TranslucentBackground); }
    StepperControl* owner = nullptr;
    // Copied from the stepper by setNativeViewZoom; needed to turn widget pixels back into stepper
    // units.
    double zoom = 1;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        auto stepper = owner ? owner->weak_from_this().lock() : nullptr;
        if (stepper) {
            const ui::Rect box = stepper->valueFrame();
            // The container covers the value box, so its origin is the box's corner. At zoom 2
            // with the box starting at x = 100, a click at pixel 30 becomes 30 / 2 + 100 = 115.
            const ui::Point at{event->pos().x() / zoom + box.minX(), event->pos().y() / zoom + box.minY()};
            if (auto menu = stepper->contextMenu(at, stepper->layer()->frame())) {
                showMenuLater(this, stepper, std::move(menu), event->globalPos());
                event->accept();
                return;
            }
        }
        QWidget::contextMenuEvent(event);
    }
};

// Writes alpha as an integer from 0 to 255, like the three colour channels, which is the form
// QColor returns and Qt style sheets accept.
QString cssColor(ui::Color c) {
    const QColor q = ui::toQColor(c);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(q.red()).arg(q.green()).arg(q.blue()).arg(q.alpha());
}

// White space and line breaks (the Unicode White_Space property) trimmed
// from both ends.
std::string_view trimmed(std::string_view t) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(t.data());
    std::int32_t start = 0, end = static_cast<std::int32_t>(t.size());
    while (start < end) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, end, c);
        // ICU reports an ill-formed UTF-8 sequence as a negative code point. Trimming stops there,
        // and the bad bytes stay in the text for the parser to reject.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return t.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

// Holds the widgets through QPointer because a Qt parent may delete them first; code that uses
// them therefore tests for null. The field is a child of the container, so deleting the container
// removes both.
struct StepperControl::Editor {
    QPointer<StepperNativeView> container;
    QPointer<StepperValueTextField> field;
    // Result of the last restyleEditor call, read by editorShowsInvalid.
    bool invalid = false;

    ~Editor() {
        if (!container) return;
        container->hide();
        // Later: this may run inside one of the field's own events.
        container->deleteLater();
    }
};

// The widgets find the stepper through weak_from_this, which works only for an object owned by a
// shared_ptr, so steppers are to be created here and not on the stack.
std::shared_ptr<StepperControl> StepperControl::make(std::string label, StepperRange range, std::int64_t value,
                                                     std::int64_t step, std::string suffix, bool showPlus,
                                                     std::function<void(std::int64_t)> onChange) {
    return std::make_shared<StepperControl>(std::move(label), range, value, step, std::move(suffix), showPlus,
                                            std::move(onChange));
}

// The three values start out equal. The initial value is taken as given, without clamping to the
// range.
StepperControl::StepperControl(std::string label, StepperRange range, std::int64_t value, std::int64_t step,
                               std::string suffix, bool showPlus, std::function<void(std::int64_t)> onChange)
    : layer_(controls::makeLayer("StepperControl")),
      highlightLayer_(controls::makeLayer("highlight")),
      minusBgLayer_(controls::makeLayer("minusBox")),
      valueBgLayer_(controls::makeLayer("valueBox")),
      plusBgLayer_(controls::makeLayer("plusBox")),
      editor_(std::make_unique<Editor>()),
      label_(std::move(label)),
      range_(range),
      step_(step),
      currentValue_(value),
      configValue_(value),
      suffix_(std::move(suffix)),
      showPlus_(showPlus),
      onChange_(std::move(onChange)),
      lastGoodValue_(value) {
    const auto& palette = NodeControlPalette::shared();
    highlightLayer_->setCornerRadius(4);
    highlightLayer_->setBorderWidth(1);
    highlightLayer_->setBorderColor(ui::Color::clear());
    layer_->addSublayer(highlightLayer_);
    labelLayer_ = controls::makeTextLayer("label", 10, ui::FontWeight::medium, palette.secondaryText);
    labelLayer_->setString(label_);
    layer_->addSublayer(labelLayer_);
    for (const auto& box : {minusBgLayer_, valueBgLayer_, plusBgLayer_}) {
        box->setCornerRadius(3);
        box->setBackgroundColor(ui::Color::white(0.07));
        layer_->addSublayer(box);
    }
    auto sign = [&](const char* name, const char* text) {
        auto layer = controls::makeTextLayer(name, 13, ui::FontWeight::medium, palette.primaryText);
        layer->setTruncation(ui::Truncation::none);
        layer->setAlignment(ui::TextAlignment::center);
        layer->setString(text);
        layer_->addSublayer(layer);
        return layer;
    };
    minusTextLayer_ = sign("minus", "\u2212");
    plusTextLayer_ = sign("plus", "+");
    valueTextLayer_ = ui::TextLayer::make();
    valueTextLayer_->setName("value");
    valueTextLayer_->setFont(ui::Font::monospacedDigit(11, ui::FontWeight::medium));
    valueTextLayer_->setForegroundColor(palette.primaryText);
    valueTextLayer_->setAlignment(ui::TextAlignment::center);
    valueTextLayer_->setTruncation(ui::Truncation::tail);
    layer_->addSublayer(valueTextLayer_);

    // The native editor, hidden until a press on the value box.
    auto* container = new StepperNativeView();
    container->owner = this;
    container->setObjectName("stepper-editor");
    auto* field = new StepperValueTextField(container);
    // No shared_ptr owns the stepper while its constructor runs, so an event arriving now would
    // find no owner and do nothing.
    field->owner = this;
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setText(QString::fromStdString(formatValue(configValue_)));
    // textEdited, unlike textChanged, is not emitted by setText, so text written by the stepper
    // does not come back as typing. The field is also the context object, which ends the
    // connection when it is destroyed.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString&) {
        if (auto stepper = field->owner ? field->owner->weak_from_this().lock() : nullptr)
            stepper->controlTextDidChange();
    });
    container->hide();
    // Stored before the two calls below, since both reach the field through editor_.
    editor_->container = container;
    editor_->field = field;

    updateValueTexts();
    applyEnabledState();
}

// The Editor destructor only schedules the widgets for deletion, so events can still arrive after
// the stepper is gone; with the back pointers cleared they find no owner.
StepperControl::~StepperControl() {
    if (editor_->field) editor_->field->owner = nullptr;
    if (editor_->container) editor_->container->owner = nullptr;
}

// Null once a Qt parent has destroyed the widget, so callers must test it.
QWidget* StepperControl::nativeContainerView() const {
    return editor_->container;
}

QLineEdit* StepperControl::textField() const {
    return editor_->field;
}

// With showPlus_ and the suffix "ms", 5 gives "+5ms", 0 gives "0ms" and -3 gives "-3ms".
// parseEnteredValue accepts these forms again, which lets the field hold formatted text between
// edits.
std::string StepperControl::formatValue(std::int64_t value) const {
    return (value > 0 && showPlus_ ? "+" : "") + std::to_string(value) + suffix_;
}

void StepperControl::setValueText(const std::string& text) {
    // Our system font is wider than the one the box was drawn for: a text
    // such as "2000ms" shrinks to fit rather than losing its end.
    double size = kEditorFontSize;
    const double width = valueTextLayer_->bounds().size.width;
    // A tick that shows the same value in the same box has nothing to fit.
    if (width == fittedWidth_ && text == valueTextLayer_->string()) return;
    fittedWidth_ = width;
    // Tries 11, 10.5, 10 and so on down to 8 and stops there even if the text is still too wide;
    // the layer's tail truncation handles the rest. Before the first layout the width may be zero,
    // and the full size is kept.
    while (size > kSmallestValueFontSize && width > 0 &&
           ui::Fonts::textWidth(text, ui::Font::monospacedDigit(size, ui::FontWeight::medium)) > width)
        size -= 0.5;
    valueTextLayer_->setFont(ui::Font::monospacedDigit(size, ui::FontWeight::medium));
    valueTextLayer_->setString(text);
}

void StepperControl::updateValueTexts() {
    // While editing, the field belongs to the user, and a value arriving from outside must not
    // overwrite the typing. endEditingShowing writes both texts when the edit closes.
    if (isEditing_) return;
    const std::string text = formatValue(currentValue_);
    if (editor_->field) editor_->field->setText(QString::fromStdString(text));
    setValueText(text);
}

// Set by the owner, so onChange_ is not called, and the value is not clamped. During an edit the
// typed text stays, but a failed edit now falls back to this new value.
void StepperControl::setValue(std::int64_t value) {
    configValue_ = currentValue_ = lastGoodValue_ = value;
    updateValueTexts();
}

void StepperControl::applyEnabledState() {
    const auto& palette = NodeControlPalette::shared();
    const ui::Color box = ui::Color::white(isEnabled_ ? 0.07 : 0.035);
    minusBgLayer_->setBackgroundColor(box);
    valueBgLayer_->setBackgroundColor(box);
    plusBgLayer_->setBackgroundColor(box);
    const ui::Color text = isEnabled_ ? palette.primaryText : ui::Theme::secondaryLabel();
    minusTextLayer_->setForegroundColor(text);
    plusTextLayer_->setForegroundColor(text);
    valueTextLayer_->setForegroundColor(text);
    // Dimmed: three quarters of the secondary colour's own alpha (setting the
    // alpha to 0.75 would make the disabled caption brighter than the enabled one).
    const ui::Color dimmed = ui::Theme::secondaryLabel();
    // The factor applies to the alpha already in the colour: 0.6 becomes 0.45.
    labelLayer_->setForegroundColor(isEnabled_ ? palette.secondaryText : dimmed.withAlpha(dimmed.alpha * 0.75));
    if (editor_->field) editor_->field->setEnabled(isEnabled_);
    // The field's text colour depends on isEnabled_ too.
    restyleEditor();
}

void StepperControl::layout(double y, double w) {
    // The box is wide enough for the range's widest value at the one size
    // every stepper uses ("500ms"), rather than a smaller font for some.
    const ui::Font font = ui::Font::monospacedDigit(kEditorFontSize, ui::FontWeight::medium);
    double widest = 0;
    // The current value is measured as well, because setValue and live MIDI values may lie outside
    // the range.
    for (const std::int64_t v : {range_.lower, range_.upper, currentValue_})
        widest = std::max(widest, ui::Fonts::textWidth(formatValue(v), font));
    // The text layer is inset by 3 on both sides, which uses 6 of the extra 8 and leaves at least
    // 2 to spare, so the widest value fits without shrinking.
    const double valueWidth = std::max(kValueWidth, std::ceil(widest) + 8);
    // The group is placed from the right edge with a margin of 8. If, say, w is 200, a button 18
    // and the value box 50, the minus button starts at 200 - 8 - 36 - 50 = 106.
    const double c = w - 8 - 2 * kButtonSize - valueWidth;
    layer_->setFrame(rect(0, y, w, kHeight));
    highlightLayer_->setFrame(rect(4, 1, std::max(w - 8, 0.0), 20));
    labelLayer_->setFrame(rect(8, 4, 0.4 * w, 14));
    minusFrame_ = rect(c, 2, kButtonSize, kButtonSize);
    valueFrame_ = rect(c + kButtonSize, 2, valueWidth, kButtonSize);
    plusFrame_ = rect(c + kButtonSize + valueWidth, 2, kButtonSize, kButtonSize);
    minusBgLayer_->setFrame(minusFrame_);
    valueBgLayer_->setFrame(valueFrame_);
    plusBgLayer_->setFrame(plusFrame_);
    minusTextLayer_->setFrame(rect(minusFrame_.minX(), minusFrame_.minY() + 1, kButtonSize, kButtonSize - 2));
    plusTextLayer_->setFrame(rect(plusFrame_.minX(), plusFrame_.minY() + 1, kButtonSize, kButtonSize - 2));
    valueTextLayer_->setFrame(
        rect(valueFrame_.minX() + 3, valueFrame_.minY() + 2, valueFrame_.size.width - 6, valueFrame_.size.height - 4));
    // Fits the existing text again, after setFrame because the font size is chosen from the
    // layer's new bounds.
    setValueText(valueTextLayer_->string());
    // Decorators are placed last since they follow the frames computed above. The row's own
    // decorator shares the plus button's frame.
    if (decorator_) decorator_->layout(plusFrame_);
    if (minusDecorator_) minusDecorator_->layout(minusFrame_);
    if (plusDecorator_) plusDecorator_->layout(plusFrame_);
}

void StepperControl::stepBy(int direction) {
    // Counts from the displayed value, so a press during live MIDI continues from what is seen.
    // With range 0 to 10 and step 4, a plus at 8 gives min(12, 10) = 10; another plus changes
    // nothing and does not call onChange_.
    const std::int64_t next = direction < 0 ? std::max(safe::add(currentValue_, -step_), range_.lower)
                                            : std::min(safe::add(currentValue_, step_), range_.upper);
    if (next == currentValue_) return;
    // Stored and displayed before the callback runs, so code called from it reads the new value.
    configValue_ = currentValue_ = lastGoodValue_ = next;
    updateValueTexts();
    if (onChange_) {
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(next);
    }
}

bool StepperControl::mouseDown(ui::Point p, ui::Rect) {
    if (!isEnabled_) return false;
    if (minusFrame_.contains(p)) {
        stepBy(-1);
        return true;
    }
    if (plusFrame_.contains(p)) {
        stepBy(+1);
        return true;
    }
    if (valueFrame_.contains(p)) {
        beginEditing();
        return true;
    }
    return false;
}

void StepperControl::hover(ui::Point at, ui::Rect) {
    // The row's decorator reacts to the whole stepper, the button decorators to their own boxes,
    // so two can be hovered at once.
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
    if (minusDecorator_) minusDecorator_->setHovered(minusFrame_.contains(at));
    if (plusDecorator_) plusDecorator_->setHovered(plusFrame_.contains(at));
}

std::shared_ptr<ui::Menu> StepperControl::contextMenu(ui::Point at, ui::Rect) {
    if (!controls::boundsContain(*layer_, at)) return nullptr;
    // Buttons are tried before the row, with kMenuSlop added around them. A button without its own
    // decorator falls through to the row's menu.
    if (minusDecorator_ && grown(minusFrame_, kMenuSlop).contains(at)) return minusDecorator_->makeMenu();
    if (plusDecorator_ && grown(plusFrame_, kMenuSlop).contains(at)) return plusDecorator_->makeMenu();
    return decorator_ ? decorator_->makeMenu() : nullptr;
}

std::string StepperControl::slug() const {
    // The accessibility identifiers below are built from this, so they change when portID_ is set
    // or cleared.
    return identifierSlug(portID_ ? *portID_ : label_);
}

std::vector<NodeControlAccessibilityTextItem> StepperControl::accessibilityTextItems() const {
    // The value shown: what is typed while editing, else the value box's text.
    const std::string text =
        isEditing_ && editor_->field ? editor_->field->text().toStdString() : valueTextLayer_->string();
    return {{"display-" + slug(), valueFrame_, text}};
}

std::vector<NodeControlAccessibilityActionItem> StepperControl::accessibilityActionItems() const {
    const double top = std::min(minusFrame_.minY(), plusFrame_.minY());
    const double height = std::max(minusFrame_.size.height, plusFrame_.size.height);
    // One item covers minus, value and plus together; performAccessibilityActionAt tells them
    // apart by the point.
    return {{"stepper-" + slug(), rect(minusFrame_.minX(), top, plusFrame_.maxX() - minusFrame_.minX(), height), label_,
             true}};
}

AccessibilityAdjustable* StepperControl::accessibilityAdjustable(const std::string& identifier) {
    return identifier == "stepper-" + slug() ? this : nullptr;
}

NodeControlAccessibilityValue StepperControl::accessibilityValue() const {
    return {static_cast<double>(currentValue_), static_cast<double>(range_.lower), static_cast<double>(range_.upper),
            static_cast<double>(step_), valueTextLayer_->string()};
}

void StepperControl::accessibilityStep(int direction) {
    // Zero counts as a step up.
    if (isEnabled_) stepBy(direction < 0 ? -1 : +1);
}

void StepperControl::accessibilityBeginEditing(const std::string& typed, std::function<void()> closed) {
    if (!isEnabled_) return;
    beginEditing();
    // beginEditing does nothing without a hosting view; the closing callback is then dropped
    // without being called.
    if (!isEditing_ || !editor_->field) return;
    // Must follow beginEditing, which clears any earlier callback.
    editorClosed_ = std::move(closed);
    if (!typed.empty()) {
        editor_->field->insert(QString::fromStdString(typed));  // in place of the selected text
        restyleEditor();
    }
}

void StepperControl::accessibilitySetValue(double value) {
    if (!isEnabled_ || !std::isfinite(value)) return;
    // The inner clamp keeps the number within 64 bits before llround, whose result is otherwise
    // unspecified; the outer one applies the range. For a range of 0 to 10, 12.6 rounds to 13 and
    // ends as 10.
    const std::int64_t next =
        std::clamp(static_cast<std::int64_t>(std::llround(std::clamp(value, -9e18, 9e18))), range_.lower, range_.upper);
    // Both are compared because a live MIDI value may happen to equal the request while
    // configValue_ differs; the new value must then still be stored and reported.
    if (next == currentValue_ && next == configValue_) return;
    configValue_ = currentValue_ = lastGoodValue_ = next;
    updateValueTexts();
    if (onChange_) {
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(next);
    }
}

bool StepperControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != "stepper-" + slug()) return false;
    // An action without a point acts as a press on plus.
    return performAccessibilityActionAt(identifier, {plusFrame_.midX(), plusFrame_.midY()});
}

bool StepperControl::performAccessibilityActionAt(const std::string& identifier, ui::Point at) {
    if (identifier != "stepper-" + slug() || !isEnabled_) return false;
    // Whatever lies outside the enlarged minus box counts as plus, the value box included.
    stepBy(grown(minusFrame_, kMenuSlop).contains(at) ? -1 : +1);
    return true;
}

std::shared_ptr<ui::Menu> StepperControl::accessibilityMenu(const std::string& identifier) {
    if (!decorator_ || identifier != "stepper-" + slug()) return nullptr;
    return decorator_->makeMenu();
}

void StepperControl::teardown() {
    // Close the editor without committing: no callback reaches the stepper.
    if (auto* field = editor_->field.data()) {
        // Cleared before the focus is dropped: clearFocus sends a focus-out event, which would
        // otherwise commit the typed text and call onChange_.
        field->owner = nullptr;
        if (field->hasFocus()) field->clearFocus();
    }
    isEditing_ = false;
    // Dropped, not called.
    editorClosed_ = nullptr;
    valueTextLayer_->setHidden(false);
    decorator_.reset();
    minusDecorator_.reset();
    plusDecorator_.reset();
    portID_.reset();
    if (auto* container = editor_->container.data()) {
        container->owner = nullptr;
        // Hidden before it loses its parent, since a parentless widget is a window. From here on
        // the Editor destructor is what deletes it.
        container->hide();
        container->setParent(nullptr);
    }
}

MIDILearnRange StepperControl::midiLearnRange() const {
    return {static_cast<double>(range_.lower), static_cast<double>(range_.upper)};
}

void StepperControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, plusFrame_);
}

void StepperControl::configureMinusMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    // A separate optional stands in for portID_, so a button's descriptor cannot change the row's
    // port or its accessibility identifiers.
    std::optional<std::string> unused;
    MIDILearnDecorator::install(minusDecorator_, unused, std::move(descriptor), *layer_, minusFrame_);
}

void StepperControl::configurePlusMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    std::optional<std::string> unused;
    MIDILearnDecorator::install(plusDecorator_, unused, std::move(descriptor), *layer_, plusFrame_);
}

void StepperControl::applyMIDILearnLiveValue(std::optional<double> value) {
    if (isEditing_) return;
    // NaN is no value; huge values saturate before the integer conversion.
    const auto rounded = value ? safe::roundToInt(*value) : std::nullopt;
    // Only the displayed value moves, and onChange_ is not called. With configValue_ at 40, a live
    // 64 shows 64, and an absent value brings 40 back.
    currentValue_ = rounded.value_or(configValue_);
    updateValueTexts();
}

void StepperControl::refreshMIDILearnState() {
    if (decorator_) decorator_->setHovered(false);
    if (minusDecorator_) minusDecorator_->setHovered(false);
    if (plusDecorator_) plusDecorator_->setHovered(false);
}

void StepperControl::setValuePortHighlighted(bool highlighted) {
    controls::applyValuePortHighlight(*highlightLayer_, highlighted);
}

// Editing.

std::optional<std::int64_t> StepperControl::parseEnteredValue(std::string_view text) const {
    // Reverses formatValue and tolerates extra spaces: with the suffix "ms", " +20 ms " is
    // trimmed, loses "ms", is trimmed again, loses the plus and gives 20. The suffix may be left
    // out. The range is not checked here; callers do that.
    std::string_view t = trimmed(text);
    if (!suffix_.empty() && t.size() >= suffix_.size() && t.substr(t.size() - suffix_.size()) == suffix_) {
        t.remove_suffix(suffix_.size());
        t = trimmed(t);
    }
    // from_chars does not accept a leading plus.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    const std::string_view digits = t.front() == '-' ? t.substr(1) : t;
    // A lone minus leaves no digits and is refused, as are decimals and inner spaces, for example
    // "1.5" or "1 000".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;  // beyond 64 bits
    return value;
}

bool StepperControl::hasHostingView() const {
    return findHostingView(*layer_, {}).view != nullptr;
}

void StepperControl::showEditorText(std::string text) {
    if (editor_->field) editor_->field->setText(QString::fromStdString(text));
}

void StepperControl::controlTextDidBeginEditing() {
    // Already open (a press on the value): keep what is being typed.
    if (isEditing_ || !isEnabled_) return;
    isEditing_ = true;
    // The edit starts from the configured value, not from a live MIDI value that may be on
    // display.
    lastGoodValue_ = configValue_;
    showEditorText(std::to_string(configValue_));
    if (editor_->container && editor_->container->parentWidget()) editor_->container->show();
    valueTextLayer_->setHidden(true);
    restyleEditor();
}

void StepperControl::beginEditing() {
    // Without a hosting view the stepper stays as it is.
    if (!hasHostingView() || !editor_->field) return;
    editorClosed_ = nullptr;
    // Set before setFocus below, whose focus-in event calls controlTextDidBeginEditing; that call
    // then returns at once.
    isEditing_ = true;
    lastGoodValue_ = configValue_;
    showEditorText(std::to_string(configValue_));
    // Shown only once placed in a view: a widget without a parent would open
    // a window of its own.
    if (editor_->container && editor_->container->parentWidget()) editor_->container->show();
    valueTextLayer_->setHidden(true);
    restyleEditor();
    // Comes after show(), as a hidden widget does not take the keyboard focus straight away.
    editor_->field->setFocus(Qt::OtherFocusReason);
    // The first key typed replaces the old number.
    editor_->field->selectAll();
}

void StepperControl::controlTextDidChange() {
    restyleEditor();
}

bool StepperControl::doCommandBySelector(std::string_view selector) {
    if (selector != "insertNewline:") return false;
    const auto value = editor_->field ? parseEnteredValue(editor_->field->text().toStdString()) : std::nullopt;
    // The editor stays open with the text marked invalid, and nothing is committed.
    if (!value || !range_.contains(*value)) {
        restyleEditor();
        return true;
    }
    // The caller holds the stepper: it outlives a rebuild inside onChange.
    auto closed = std::exchange(editorClosed_, nullptr);
    // editorClosed_ was taken out beforehand because committing clears it through
    // endEditingShowing.
    commitEditing();
    // The callback takes over what follows the edit; without one the field gives up the focus
    // itself. The resulting focus-out commits the same number again, which is no change and is not
    // reported twice.
    if (closed)
        closed();
    else if (editor_->field && editor_->field->hasFocus())
        editor_->field->clearFocus();
    return true;
}

bool StepperControl::cancelKeyboardEditing() {
    // Emptied before use, so the callback runs once even if closing leads back here.
    auto closed = std::exchange(editorClosed_, nullptr);
    if (!closed) return false;
    // Leaving the field commits what it shows: the last good value.
    showEditorText(std::to_string(lastGoodValue_));
    // When the focus then leaves, the number shown equals configValue_, so the commit does not
    // call onChange_.
    closed();
    return true;
}

void StepperControl::controlTextDidEndEditing() {
    finishEditing();
}

void StepperControl::endEditingShowing(std::int64_t value) {
    // Cleared first so that restyleEditor gives the field its resting look and no invalid mark.
    // Callers store the values before calling; this method changes only what is displayed.
    isEditing_ = false;
    editorClosed_ = nullptr;
    const std::string text = formatValue(value);
    showEditorText(text);
    setValueText(text);
    valueTextLayer_->setHidden(false);
    if (editor_->container) editor_->container->hide();
    restyleEditor();
}

void StepperControl::finishEditing() {
    const auto value = editor_->field ? parseEnteredValue(editor_->field->text().toStdString()) : std::nullopt;
    if (value && range_.contains(*value)) {
        commitEditing();
        return;
    }
    // With a range of 0 to 100 and 40 as the last good value, leaving the field at "250" shows 40
    // again, without calling onChange_.
    configValue_ = currentValue_ = lastGoodValue_;
    endEditingShowing(lastGoodValue_);
}

void StepperControl::commitEditing() {
    const auto value = editor_->field ? parseEnteredValue(editor_->field->text().toStdString()) : std::nullopt;
    if (!value || !range_.contains(*value)) return;
    // Compared with the configured value, not the displayed one: at 40 with a live 64 on display,
    // entering 40 is no change while entering 64 is.
    const std::int64_t old = configValue_;
    // Stored before the editor is hidden, because hiding a focused field can send a focus-out that
    // commits again; that inner call then finds no difference and stays silent.
    configValue_ = currentValue_ = lastGoodValue_ = *value;
    endEditingShowing(*value);
    if (*value != old && onChange_) {
        auto onChange = onChange_;  // the edit may rebuild the row
        onChange(*value);
    }
}

bool StepperControl::editorShowsInvalid() const {
    return editor_->invalid;
}

void StepperControl::restyleEditor() {
    auto* field = editor_->field.data();
    if (!field) return;
    bool invalid = false;
    // Only typed text is judged; at rest the field holds formatted text and is not marked.
    if (isEditing_) {
        const auto value = parseEnteredValue(field->text().toStdString());
        invalid = !value || !range_.contains(*value);
    }
    editor_->invalid = invalid;
    // Disabled wins over invalid, and invalid over normal.
    const ui::Color text = !isEnabled_ ? ui::Theme::secondaryLabel()
                           : invalid   ? ui::Theme::systemRed()
                                       : NodeControlPalette::shared().primaryText;
    const double z = zoom_;
    // The red border grows with the zoom but is not thinner than one pixel: 1px at zoom 0.5, 2px
    // at zoom 2.
    const QString border =
        invalid ? QStringLiteral("%1px solid %2").arg(std::max(1.0, z)).arg(cssColor(ui::Theme::systemRed()))
                : QStringLiteral("none");
    const QString style = QStringLiteral(
                              "QLineEdit { background: %1; color: %2; border: %3; border-radius: %4px; "
                              "padding: 0px; }")
                              .arg(cssColor(ui::Color::white(isEditing_ ? 0.1 : 0.07)), cssColor(text), border)
                              .arg(kEditorCornerRadius * z);
    // Every keystroke restyles: only a change is handed to the style engine.
    if (field->styleSheet() != style) field->setStyleSheet(style);
    const QFont font = ui::Fonts::qfont(ui::Font::monospacedDigit(kEditorFontSize * z, ui::FontWeight::medium));
    if (field->font() != font) field->setFont(font);
    // Qt margins are whole pixels: at zoom 1.5 the inset 4.5 rounds to 5.
    const int inset = static_cast<int>(std::lround(kEditorInsetX * z));
    if (field->textMargins() != QMargins(inset, 0, inset, 0)) field->setTextMargins(inset, 0, inset, 0);
}

// Zero, negative and non-finite zooms become 1, 0.01 becomes 0.05 and 100 becomes 64. The field
// takes on the new size at the next restyleEditor, which layoutNativeView calls.
void StepperControl::setNativeViewZoom(double zoom) {
    // Any zoom a view can have; nothing else reaches the font and margins.
    zoom_ = std::isfinite(zoom) && zoom > 0 ? std::clamp(zoom, 0.05, 64.0) : 1;
    if (editor_->container) editor_->container->zoom = zoom_;
}

// To be called after the owner has sized the container, whose current width and height the field
// takes over.
void StepperControl::layoutNativeView() {
    auto* container = editor_->container.data();
    if (!container) return;
    container->setVisible(isEditing_ && container->parentWidget() != nullptr);
    if (editor_->field) editor_->field->setGeometry(0, 0, container->width(), container->height());
    // At rest the field is kept on the displayed value; during an edit the typing is left alone.
    if (!isEditing_) showEditorText(formatValue(currentValue_));
    restyleEditor();
}

}  // namespace qv
