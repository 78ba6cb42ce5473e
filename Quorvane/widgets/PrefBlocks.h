// The building blocks every preferences section is made of: a titled card of
// rows, a row with its label on the left and its control at the right end,
// the inset line between two rows, and the small help text under a row.
#pragma once

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace qv::widgets {

// A header (the title in upper case, size 10 semibold, secondary) over a
// rounded body (control background, radius 10, a faint outline) that stacks
// its content with no spacing.
class PrefCard : public QWidget {
    Q_OBJECT
public:
    explicit PrefCard(const QString& title, QWidget* parent = nullptr);

    // Appends a view to the body; the card owns it.
    void add(QWidget* view);
    // Inserts a view at `index` among the body's views.
    void insert(int index, QWidget* view);
    int count() const;

    const QString& title() const { return title_; }
    QLabel* header() const { return header_; }
    QWidget* body() const { return body_; }

private:
    QString title_;
    QLabel* header_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

// The label (size 13, primary), a flexible space, then the control; padding
// 14 left and right, 9 top and bottom. A row may have no control.
class PrefRow : public QWidget {
    Q_OBJECT
public:
    PrefRow(const QString& label, QWidget* content, QWidget* parent = nullptr);

    QString label() const;
    QLabel* labelView() const { return label_; }
    QWidget* content() const { return content_; }

private:
    QLabel* label_ = nullptr;
    QWidget* content_ = nullptr;
};

// A hairline starting 14 in from the card's leading edge.
class PrefDivider : public QWidget {
    Q_OBJECT
public:
    explicit PrefDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Size 11, secondary, wrapped; padding 12 left and right and 8 below, right
// under its row.
class PrefHelpText : public QLabel {
    Q_OBJECT
public:
    explicit PrefHelpText(const QString& text, QWidget* parent = nullptr);
};

// Gives a label the kit's font and text colour.
void stylePrefLabel(QLabel* label, double size, bool semibold, bool secondary);

}  // namespace qv::widgets
