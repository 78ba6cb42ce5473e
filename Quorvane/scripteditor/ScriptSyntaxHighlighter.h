// ScriptSyntaxHighlighter: colours a script by language. Each language has an
// ordered list of passes, one regular expression each, run over the whole
// text; a later pass wins where it overlaps an earlier one, so a keyword
// inside a comment keeps the keyword colour. QRegularExpression (PCRE2) does
// the matching: it keeps its backtracking state off the call stack, so a long
// string or comment cannot overflow it.
#pragma once

#include <cstdint>
#include <vector>

#include "Quorvane/scripteditor/ScriptEditorTheme.h"

class QPlainTextEdit;
class QString;

namespace qv {

enum class SyntaxRole : std::uint8_t { plain, string, comment, number, operatorSymbol, keyword };

// A run of text in one colour; positions count UTF-16 code units, as Qt's
// text positions do.
struct SyntaxRange {
    int start = 0;
    int length = 0;
    SyntaxRole role = SyntaxRole::plain;
    bool operator==(const SyntaxRange&) const = default;
};

class ScriptSyntaxHighlighter {
public:
    // The coloured runs of `text`, ascending and not overlapping; plain text
    // is left out. Needs no window.
    static std::vector<SyntaxRange> colourRanges(const QString& text, ScriptEditorLanguage language);
    // Recolours the whole text of the view. Colours live in the text layout,
    // not the document, so colouring neither marks the text changed nor
    // enters the undo history; only lines whose colours changed are laid out
    // again.
    static void highlight(QPlainTextEdit& textView, ScriptEditorLanguage language, const ScriptEditorTheme& theme);
    static ui::Color colour(SyntaxRole role, const ScriptEditorTheme& theme);
};

}  // namespace qv
