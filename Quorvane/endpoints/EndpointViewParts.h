// EndpointViewParts: the small drawn pieces the endpoint picker, the sources
// popover and the virtual port row share: a symbol, a one-line text cut at
// its tail, a symbol button that reports its hover, a row that paints its
// rounded fill and reports hover and clicks, and the section header.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/ui/core/Color.h"
#include "platform/ui/core/Font.h"

class QLabel;

namespace qv::endpoints {

// A symbol drawn `points` large in one colour.
class SymbolView : public QWidget {
public:
    SymbolView(std::string symbol, double points, ui::Color color, QWidget* parent = nullptr);
    void setColor(ui::Color color);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double points_;
    ui::Color color_;
};

// One line of text, truncated at its tail when the room runs short.
class ElidedText : public QWidget {
public:
    ElidedText(std::string text, ui::Font font, ui::Color color, QWidget* parent = nullptr);
    void setText(const std::string& text);
    void setFontSpec(ui::Font font);
    void setColor(ui::Color color);
    const std::string& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    ui::Font font_;
    ui::Color color_;
};

// A plain symbol button: one colour at rest, another under the pointer.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string symbol, double points, ui::Color rest, ui::Color hover, QWidget* parent = nullptr);
    void setColors(ui::Color rest, ui::Color hover);
    // Told when the pointer enters (true) or leaves (false).
    void setOnHover(std::function<void(bool)> onHover) { onHover_ = std::move(onHover); }
    // Forces the hovered look (the picker keeps hover in its own state).
    void setShownHovered(bool hovered);
    bool isShownHovered() const { return shownHovered_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string symbol_;
    double points_;
    ui::Color rest_, hover_;
    bool shownHovered_ = false;
    std::function<void(bool)> onHover_;
};

// A plain text button in one font and colour.
class TextButton : public QAbstractButton {
public:
    TextButton(const std::string& text, ui::Font font, ui::Color color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Font font_;
    ui::Color color_;
};

// A one-line field that reports Return (submit) and Escape (exit); moving
// the focus away does neither.
class NameField : public QLineEdit {
public:
    NameField(ui::Font font, QWidget* parent = nullptr);
    void setOnSubmit(std::function<void()> f) { onSubmit_ = std::move(f); }
    void setOnExit(std::function<void()> f) { onExit_ = std::move(f); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onSubmit_, onExit_;
};

// A row with a rounded fill behind its layout; the whole rectangle takes
// clicks when a click handler is set.
class RowFrame : public QWidget {
public:
    explicit RowFrame(QWidget* parent = nullptr);
    void setFill(ui::Color fill, double radius, double insetX = 0);
    void setOnHover(std::function<void(bool)> onHover) { onHover_ = std::move(onHover); }
    // A row that takes clicks is a keyboard stop: Return or Space clicks it.
    void setOnClick(std::function<void()> onClick);
    ui::Color fill() const { return fill_; }
    // Runs the click handler as a press and release inside the row would.
    void click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ui::Color fill_ = ui::Color::clear();
    double radius_ = 6;
    double insetX_ = 0;
    bool pressed_ = false;
    std::function<void(bool)> onHover_;
    std::function<void()> onClick_;
};

// The 7-point selection dot: accent-filled when selected, else a faint ring.
class SelectionDot : public QWidget {
public:
    explicit SelectionDot(QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

// A count on a faint capsule, digits of one width.
class CountBadge : public QWidget {
public:
    explicit CountBadge(QWidget* parent = nullptr);
    void setCount(std::size_t count);
    std::size_t count() const { return count_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::size_t count_ = 0;
};

// The section tints.
ui::Color sectionBlue();
ui::Color sectionPurple();
ui::Color sectionOrange();
ui::Color primaryAt(double opacity);
// The pickers' background where it is lightest: the pop-over's fill, under
// their thin material.
ui::Color pickerBackground();
// A picker's quiet text (subtitles, "None", counts, empty lists) in `color`,
// made just opaque enough to read on the pickers' background.
ui::Color readablePickerText(ui::Color color);

// A text label of one font and colour (for fixed texts that need no truncation).
QLabel* makeLabel(const std::string& text, ui::Font font, ui::Color color, QWidget* parent = nullptr);

}  // namespace qv::endpoints
