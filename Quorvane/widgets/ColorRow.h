// ColorRow: the row that edits the stored colour of one message kind, its
// label beside a colour well without opacity. The well opens the picker of
// the services; every colour picked is stored and sends "color_customized".
// Creating a row only reads.
#pragma once

#include <QAbstractButton>

#include <memory>

#include "Quorvane/monitor/ActivityColorKey.h"
#include "Quorvane/widgets/PrefBlocks.h"
#include "Quorvane/widgets/PrefsServices.h"

namespace qv::widgets {

// A swatch of the colour in a rounded frame; a click asks for a new one.
class ColorWell : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);

    ui::Color color() const { return color_; }
    void setColor(ui::Color color);
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Color color_;
};

class ColorRow : public PrefRow {
    Q_OBJECT
public:
    ColorRow(monitor::ActivityColorKey key, const PrefsServices& services, QWidget* parent = nullptr);

    monitor::ActivityColorKey key() const { return key_; }
    ui::Color color() const { return well_->color(); }
    ColorWell* well() const { return well_; }

    // What the user picked: stores it and sends the event.
    void pick(ui::Color color);
    // Shows the stored colour again (after the colours were reset).
    void reload();

private:
    void openPicker();

    monitor::ActivityColorKey key_;
    PrefsServices services_;
    ColorWell* well_ = nullptr;
};

}  // namespace qv::widgets
