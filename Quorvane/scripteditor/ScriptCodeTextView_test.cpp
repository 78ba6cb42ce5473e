/*
 * Drives real widgets with synthetic key presses and scroll positions, then checks the text, the
 * geometry and the ruler's labels. The labels are read through visibleLabels(), so no painted
 * pixels are compared.
 */
#include "Quorvane/scripteditor/ScriptCodeTextView.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

namespace qv {
namespace {

TEST(ScriptCodeTextView, TabTypesFourSpacesOverTheSelection) {
    ScriptCodeTextView view;
    int changes = 0;
    view.onTextDidChange = [&] { ++changes; };
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("    "));
    EXPECT_EQ(changes, 1);

    view.setPlainText(QStringLiteral("hello world"));
    QTextCursor cursor = view.textCursor();
    // Positions 6 to 11 select "world". Tab then leaves "hello", its own space and the four typed
    // ones, five spaces in all.
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("hello     "));
    QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(view.toPlainText().contains(QLatin1Char('\t')));
    // One undo must bring back the whole text, which holds only if removing the selection and
    // typing the spaces form a single step and Shift-Tab added none.
    view.undo();
    EXPECT_EQ(view.toPlainText(), QStringLiteral("hello world"));
}

TEST(ScriptCodeTextView, NeverWrapsAndInsetsItsText) {
    ScriptCodeTextView view;
    EXPECT_EQ(view.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view.document()->documentMargin(), ScriptCodeTextView::kTextInset);
    EXPECT_TRUE(view.isUndoRedoEnabled());
    EXPECT_FALSE(view.isReadOnly());
    view.resize(300, 200);
    // Qt delivers the resize event of a hidden widget when it is shown, and that event is what
    // sizes the ruler.
    view.show();
    EXPECT_EQ(view.ruler()->width(), ScriptLineNumberRulerView::kThickness);
    EXPECT_EQ(view.viewport()->geometry().left(), ScriptLineNumberRulerView::kThickness);
}

TEST(ScriptLineNumberRulerView, NumbersTheVisibleLinesFromTheFirstOneShown) {
    ScriptCodeTextView view;
    view.resize(300, 200);
    view.show();
    auto numbers = [&] {
        std::vector<int> out;
        for (const auto& label : view.ruler()->visibleLabels()) out.push_back(label.number);
        return out;
    };
    EXPECT_TRUE(numbers().empty());  // an empty script
    view.setPlainText(QStringLiteral("x"));
    EXPECT_EQ(numbers(), std::vector<int>{1});
    view.setPlainText(QStringLiteral("x\n"));  // the empty line after the break has no number
    EXPECT_EQ(numbers(), std::vector<int>{1});

    QStringList lines;
    for (int i = 1; i <= 300; ++i) lines.append(QStringLiteral("line %1").arg(i));
    view.setPlainText(lines.join(QLatin1Char('\n')));
    view.verticalScrollBar()->setValue(99);  // line 100 at the top
    const auto labels = view.ruler()->visibleLabels();
    ASSERT_GE(labels.size(), 5u);
    EXPECT_EQ(labels.front().number, 100);
    // Numbers rising by one at growing heights show that no visible line is skipped or doubled.
    for (std::size_t i = 1; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].number, labels[i - 1].number + 1);
        EXPECT_GT(labels[i].y, labels[i - 1].y);
    }
    EXPECT_LE(labels.back().y, view.viewport()->height());
}

}  // namespace
}  // namespace qv
