/*
 * These tests check the highlighter at two levels: the runs computed from a string, and the
 * formats found on a real view's line layouts. The first three tests call colourRanges directly
 * and look at roles, order and bounds. The last one runs highlight on a QPlainTextEdit and reads
 * the colours back, then checks that the undo history and the modified flag were left as they
 * were.
 */
#include "Quorvane/scripteditor/ScriptSyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <string>

#include "platform/ui/Theme.h"

namespace qv {
namespace {

// Plain text has no run, so a position in a gap between runs, or past the last one, reads as
// plain. The first run that covers the position is taken, which is enough because runs do not
// overlap.
SyntaxRole roleAt(const std::vector<SyntaxRange>& ranges, int position) {
    for (const auto& r : ranges)
        if (position >= r.start && position < r.start + r.length) return r.role;
    return SyntaxRole::plain;
}

// Turns roles into words, so that a failed comparison prints "keyword" and not a bare number.
const char* name(SyntaxRole role) {
    switch (role) {
        case SyntaxRole::plain:
            return "plain";
        case SyntaxRole::string:
            return "string";
        case SyntaxRole::comment:
            return "comment";
        case SyntaxRole::number:
            return "number";
        case SyntaxRole::operatorSymbol:
            return "operator";
        case SyntaxRole::keyword:
            return "keyword";
    }
    return "?";
}

TEST(ScriptSyntaxHighlighter, ColoursEachLanguageWithLaterPassesWinning) {
    using L = ScriptEditorLanguage;
    using R = SyntaxRole;
    struct Case {
        L language;
        const char* text;
        const char* fragment;  // found in text; every code unit of it has `role`
        int occurrence;        // which occurrence of `fragment`, from 0
        R role;
    };
    // Several rows share one text, since a single line can show which pass wins at each place. In
    // 1.5e3 the number pass takes all five characters, then the operator pass takes the dot, which
    // leaves "1" and "5e3" as separate number runs.
    const Case cases[] = {
        // A keyword and a dot inside a line comment keep their own colours.
        {L::javascript, "// if x.y", "if", 0, R::keyword},
        {L::javascript, "// if x.y", ".", 0, R::operatorSymbol},
        {L::javascript, "// if x.y", "x", 0, R::comment},
        {L::javascript, "// if x.y", "//", 0, R::operatorSymbol},
        // A block comment spans lines.
        {L::javascript, "/* one\ntwo\nthree */ let", "two", 0, R::comment},
        {L::javascript, "/* one\ntwo\nthree */ let", "three", 0, R::comment},
        {L::javascript, "/* one\ntwo\nthree */ let", "let", 0, R::keyword},
        // Numbers: hex, binary, exponent (whose dot the operator pass takes).
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", "0x1F", 0, R::number},
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", "5e3", 0, R::number},
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", ".", 0, R::operatorSymbol},
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", "0b101", 0, R::number},
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", "0o17", 0, R::number},
        {L::javascript, "a = 0x1F + 1.5e3 - 0b101 + 0o17", "a", 0, R::plain},
        // Only the 42 keywords, matched whole and case-sensitively.
        {L::javascript, "let If = undefined; constructor; yield", "let", 0, R::keyword},
        {L::javascript, "let If = undefined; constructor; yield", "If", 0, R::plain},
        {L::javascript, "let If = undefined; constructor; yield", "undefined", 0, R::keyword},
        {L::javascript, "let If = undefined; constructor; yield", "constructor", 0, R::plain},
        {L::javascript, "let If = undefined; constructor; yield", "yield", 0, R::keyword},
        {L::javascript, "x = 'it\\'s' + \"q\\\"q\"", "'it\\'s'", 0, R::string},
        {L::javascript, "x = 'it\\'s' + \"q\\\"q\"", "\"q\\\"q\"", 0, R::string},
        {L::javascript, "var s = \"for\"", "for", 0, R::keyword},  // later passes win, in strings too
        // Lua: a long comment over three lines is one comment.
        {L::lua, "--[[ first\nsecond\nthird ]] local x = nil", "first", 0, R::comment},
        {L::lua, "--[[ first\nsecond\nthird ]] local x = nil", "second", 0, R::comment},
        {L::lua, "--[[ first\nsecond\nthird ]] local x = nil", "third", 0, R::comment},
        {L::lua, "--[[ first\nsecond\nthird ]] local x = nil", "local", 0, R::keyword},
        {L::lua, "--[[ first\nsecond\nthird ]] local x = nil", "nil", 0, R::keyword},
        {L::lua, "-- line\nx = #t .. 0x1p4", "line", 0, R::comment},
        {L::lua, "-- line\nx = #t .. 0x1p4", "#", 0, R::operatorSymbol},
        {L::lua, "-- line\nx = #t .. 0x1p4", "0x1p4", 0, R::number},
        {L::lua, "let = 1", "let", 0, R::plain},  // a JavaScript keyword only
        // AppleScript: escaped quotes stay in the string, single quotes start none.
        {L::applescript, "set a to \"a\\\"b\" -- note", "\"a\\\"b\"", 0, R::string},
        {L::applescript, "set a to \"a\\\"b\" -- note", "note", 0, R::comment},
        {L::applescript, "set a to \"a\\\"b\" -- note", "set", 0, R::plain},
        {L::applescript, "'quoted' 12", "'quoted' 12", 0, R::plain},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString fragment = QString::fromUtf8(c.fragment);
        qsizetype at = -1;
        // Starting from -1 makes the first search begin at 0; each further round begins one past
        // the last hit.
        for (int i = 0; i <= c.occurrence; ++i) at = text.indexOf(fragment, at + 1);
        // Stops the test when a row names a fragment its text lacks, since the offsets below would
        // mean nothing.
        ASSERT_GE(at, 0) << c.text << " / " << c.fragment;
        const auto ranges = ScriptSyntaxHighlighter::colourRanges(text, c.language);
        // Checks every code unit, so a fragment that is only partly coloured fails too.
        for (qsizetype i = 0; i < fragment.size(); ++i)
            EXPECT_STREQ(name(roleAt(ranges, static_cast<int>(at + i))), name(c.role))
                << c.text << " / " << c.fragment << " at " << i;
    }
}

TEST(ScriptSyntaxHighlighter, RangesAreOrderedDisjointAndSkipPlainText) {
    // Gives seven runs, as start and length: 0,2 for "if", 6,2 for "==", 9,1 for "1", 14,6 for
    // "return", 21,3 for the string, 28,2 for the slashes and 30,5 for the rest of the comment.
    const QString text = QStringLiteral("if (a == 1) { return \"x\"; } // done");
    const auto ranges = ScriptSyntaxHighlighter::colourRanges(text, ScriptEditorLanguage::javascript);
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_GT(ranges[i].length, 0);
        EXPECT_NE(ranges[i].role, SyntaxRole::plain);
        if (i > 0) {
            // Equality is allowed because runs of different roles may touch: the slashes end at
            // 30, where the comment run starts.
            EXPECT_GE(ranges[i].start, ranges[i - 1].start + ranges[i - 1].length);
        }
    }
    EXPECT_TRUE(ScriptSyntaxHighlighter::colourRanges({}, ScriptEditorLanguage::lua).empty());
    EXPECT_TRUE(
        ScriptSyntaxHighlighter::colourRanges(QStringLiteral("plain words"), ScriptEditorLanguage::lua).empty());
}

TEST(ScriptSyntaxHighlighter, HugeStringsAndCommentsOnOneLineDoNotCrash) {
    const std::string body(200 * 1024, 'a');
    for (const auto language :
         {ScriptEditorLanguage::javascript, ScriptEditorLanguage::lua, ScriptEditorLanguage::applescript}) {
        // The last text opens a quote that is never closed: its 102400 backslashes pair up as
        // escapes and the letters run to the end, so the string pattern has to fail over the whole
        // length.
        for (const std::string& text :
             {"x = \"" + body + "\" + 1", "x = '" + body + "'", "// " + body, "/* " + body + " */",
              "--[[" + body + "]]", "\"" + std::string(100 * 1024, '\\') + body}) {
            const auto ranges = ScriptSyntaxHighlighter::colourRanges(QString::fromStdString(text), language);
            // Only bounds are checked here, not roles. The texts are ASCII, so the byte count of
            // the std::string equals the count of UTF-16 units.
            for (const auto& r : ranges) EXPECT_LE(r.start + r.length, static_cast<int>(text.size()));
        }
    }
}

TEST(ScriptSyntaxHighlighter, ColoursTheViewWithoutTouchingTheTextOrItsUndoHistory) {
    QPlainTextEdit view;
    view.setPlainText(QStringLiteral("let a = 1; // note\n\"s\""));
    // Makes sure the later undo check can only fail because of highlight, not because of filling
    // the view.
    ASSERT_FALSE(view.document()->isUndoAvailable());
    view.document()->setModified(false);
    const ScriptEditorTheme& theme = ScriptEditorTheme::shared();
    ScriptSyntaxHighlighter::highlight(view, ScriptEditorLanguage::javascript, theme);

    const QTextBlock first = view.document()->firstBlock();
    auto colourAt = [](const QTextBlock& block, int offset) -> QColor {
        // Stays an invalid colour when no format covers the offset, which is how the test sees
        // text left in the base colour.
        QColor found;
        for (const auto& f : block.layout()->formats())
            if (offset >= f.start && offset < f.start + f.length) found = f.format.foreground().color();
        return found;
    };
    EXPECT_EQ(colourAt(first, 0), ui::toQColor(theme.keyword));        // let
    EXPECT_EQ(colourAt(first, 8), ui::toQColor(theme.number));         // 1
    EXPECT_EQ(colourAt(first, 14), ui::toQColor(theme.comment));       // note
    EXPECT_FALSE(colourAt(first, 4).isValid());                        // a: the base colour
    // Offsets count from the start of the line, so 1 is the letter after the opening quote on the
    // second line.
    EXPECT_EQ(colourAt(first.next(), 1), ui::toQColor(theme.string));  // s
    EXPECT_FALSE(view.document()->isUndoAvailable());
    EXPECT_FALSE(view.document()->isModified());

    // Recolouring after an edit drops colours that no longer apply.
    view.setPlainText(QStringLiteral("plain"));
    ScriptSyntaxHighlighter::highlight(view, ScriptEditorLanguage::javascript, theme);
    // The word is an identifier but no keyword, so no run is produced and the line must carry no
    // formats.
    EXPECT_TRUE(view.document()->firstBlock().layout()->formats().isEmpty());
}

}  // namespace
}  // namespace qv
