// ScriptCodeTextView: the plain-text code view of the script editor. Tab
// types four spaces over the selection, lines never wrap, the text sits 8
// points in from every edge, nothing is substituted or corrected, and undo is
// on. A line-number ruler runs down its left side.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <vector>

#include "Quorvane/scripteditor/ScriptEditorTheme.h"

namespace qv {

class ScriptLineNumberRulerView;

class ScriptCodeTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ScriptCodeTextView(QWidget* parent = nullptr);
    ~ScriptCodeTextView() override;

    ScriptEditorLanguage language = ScriptEditorLanguage::javascript;
    // After every change of the text, typed or set.
    std::function<void()> onTextDidChange;

    // Types four spaces in place of the selection.
    void insertTab();
    ScriptLineNumberRulerView* ruler() const { return ruler_; }

    static constexpr int kTextInset = 8;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ScriptLineNumberRulerView;
    void didChangeText();
    ScriptLineNumberRulerView* ruler_ = nullptr;
};

// The line-number margin of a code view: 42 points wide, numbers in 10 pt
// monospaced digits ending 7 points before its right edge. The code view is
// its own scroll view here, so the visible area is the code view's viewport.
class ScriptLineNumberRulerView final : public QWidget {
    Q_OBJECT
public:
    explicit ScriptLineNumberRulerView(ScriptCodeTextView* textView);

    struct Label {
        int number = 0;
        double y = 0;  // top of the number, in the ruler
        bool operator==(const Label&) const = default;
    };
    // The numbers the ruler shows now: one per line that starts in the
    // visible part of the text (a final empty line after a line break has
    // none), the first being the count of lines above it plus one.
    std::vector<Label> visibleLabels() const;

    static constexpr int kThickness = 42;
    static constexpr int kRightMargin = 7;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ScriptCodeTextView> textView_;
};

}  // namespace qv
