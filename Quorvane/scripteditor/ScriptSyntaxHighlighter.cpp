/*
 * Script text becomes coloured runs here, and the runs become formats on the layouts of a text
 * view's lines. Each pass paints its matches into an array with one role per code unit, and
 * colourRanges then joins equal neighbours into runs and drops the plain ones. highlight cuts
 * those runs at line ends and replaces a line's formats only where they differ. The pass lists are
 * static and built once, while the role array is built anew on each call. Run positions must equal
 * document positions, so the text has to come from the same document unchanged.
 */
#include "Quorvane/scripteditor/ScriptSyntaxHighlighter.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <limits>

#include "platform/ui/Theme.h"

namespace qv {

namespace {

struct Pass {
    SyntaxRole role;
    QRegularExpression pattern;
    bool keywordsOnly = false;
};

// A backslash takes the next character with it, so in 'it\'s' the middle quote does not close the
// string. A quote without a partner matches nothing. Line breaks are allowed between the quotes.
constexpr const char* kStringPattern = R"re("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')re";
constexpr const char* kWordPattern = R"re(\b[_$A-Za-z][_$A-Za-z0-9]*\b)re";

// Sorted, for a binary search.
constexpr std::array<const char*, 42> kJavaScriptKeywords = {
    "async",     "await",  "break",  "case",   "catch",      "class",   "const", "continue", "debugger",
    "default",   "delete", "do",     "else",   "export",     "extends", "false", "finally",  "for",
    "function",  "if",     "import", "in",     "instanceof", "let",     "new",   "null",     "of",
    "return",    "static", "super",  "switch", "this",       "throw",   "true",  "try",      "typeof",
    "undefined", "var",    "void",   "while",  "with",       "yield"};
constexpr std::array<const char*, 22> kLuaKeywords = {
    "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};

template <std::size_t N>
bool isKeyword(const std::array<const char*, N>& words, QStringView word) {
    // The comparator orders by code unit and is case-sensitive, so the keyword arrays must stay in
    // that order. The search gives only the first entry not below the word; the equality test then
    // decides.
    const auto it = std::lower_bound(words.begin(), words.end(), word,
                                     [](const char* a, QStringView b) { return b.compare(QLatin1String(a)) > 0; });
    return it != words.end() && word == QLatin1String(*it);
}

// The passes of each language, in order. Compiled once; a pattern that does
// not compile is left out.
const std::vector<Pass>& passes(ScriptEditorLanguage language) {
    auto build = [](std::initializer_list<std::pair<SyntaxRole, const char*>> list, int keywordPass) {
        std::vector<Pass> out;
        int index = 0;
        for (const auto& [role, text] : list) {
            QRegularExpression re(QString::fromUtf8(text));
            if (re.isValid()) {
                re.optimize();
                out.push_back(Pass{role, std::move(re), index == keywordPass});
            }
            // Counted for a skipped pattern too, so keywordPass stays a position in the list as
            // written.
            ++index;
        }
        return out;
    };
    static const std::vector<Pass> javascript = build(
        {{SyntaxRole::string, kStringPattern},
         {SyntaxRole::comment, R"re(//.*|/\*[\s\S]*?\*/)re"},
         {SyntaxRole::number,
          R"re(\b(?:0[xX][0-9a-fA-F]+|0[bB][01]+|0[oO][0-7]+|\d+\.\d+(?:[eE][+-]?\d+)?|\d+(?:[eE][+-]?\d+)?)\b)re"},
         {SyntaxRole::keyword, kWordPattern},
         {SyntaxRole::operatorSymbol, R"re([+\-*\/%&|^~<>=!?.:]+)re"}},
        3);
    static const std::vector<Pass> lua = build(
        {{SyntaxRole::string, kStringPattern},
         {SyntaxRole::comment, R"re(--\[\[[\s\S]*?\]\]|--.*)re"},
         {SyntaxRole::number,
          R"re(\b(?:0[xX][0-9a-fA-F]+(?:\.[0-9a-fA-F]*)?(?:[pP][+-]?\d+)?|\d+\.\d+(?:[eE][+-]?\d+)?|\d+(?:[eE][+-]?\d+)?)\b)re"},
         {SyntaxRole::keyword, kWordPattern},
         {SyntaxRole::operatorSymbol, R"re([+\-*\/%&|^~<>=.:#]+)re"}},
        3);
    // With -1 no pass is limited to keywords, and without a word or number pass such text stays
    // plain.
    static const std::vector<Pass> applescript =
        build({{SyntaxRole::string, R"re("(?:[^"\\]|\\.)*")re"}, {SyntaxRole::comment, R"re(--.*)re"}}, -1);
    switch (language) {
        case ScriptEditorLanguage::lua:
            return lua;
        case ScriptEditorLanguage::applescript:
            return applescript;
        case ScriptEditorLanguage::javascript:
            break;
    }
    return javascript;
}

}  // namespace

std::vector<SyntaxRange> ScriptSyntaxHighlighter::colourRanges(const QString& text, ScriptEditorLanguage language) {
    std::vector<SyntaxRange> out;
    if (text.isEmpty()) return out;
    // One role per code unit, written pass by pass, so that later passes win.
    std::vector<SyntaxRole> roles(static_cast<std::size_t>(text.size()), SyntaxRole::plain);
    for (const Pass& pass : passes(language)) {
        auto matches = pass.pattern.globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            const qsizetype start = match.capturedStart();
            const qsizetype length = match.capturedLength();
            if (start < 0 || length <= 0) continue;
            // The pattern matches every identifier; one that is not a keyword keeps the role an
            // earlier pass gave it, such as comment.
            if (pass.keywordsOnly) {
                const QStringView word = match.capturedView();
                const bool known = language == ScriptEditorLanguage::lua ? isKeyword(kLuaKeywords, word)
                                                                         : isKeyword(kJavaScriptKeywords, word);
                if (!known) continue;
            }
            // In "// if x.y" the comment pass fills 0 to 8, then "if" overwrites 3 and 4, and the
            // operator pass overwrites 0, 1 and 7.
            std::fill_n(roles.begin() + start, length, pass.role);
        }
    }
    // Neighbours with the same role merge even when they came from separate matches, so two
    // touching strings make one run.
    for (std::size_t i = 0; i < roles.size();) {
        std::size_t end = i + 1;
        while (end < roles.size() && roles[end] == roles[i]) ++end;
        if (roles[i] != SyntaxRole::plain)
            out.push_back(SyntaxRange{static_cast<int>(i), static_cast<int>(end - i), roles[i]});
        i = end;
    }
    return out;
}

ui::Color ScriptSyntaxHighlighter::colour(SyntaxRole role, const ScriptEditorTheme& theme) {
    switch (role) {
        case SyntaxRole::string:
            return theme.string;
        case SyntaxRole::comment:
            return theme.comment;
        case SyntaxRole::number:
            return theme.number;
        case SyntaxRole::operatorSymbol:
            return theme.operatorColor;
        case SyntaxRole::keyword:
            return theme.keyword;
        case SyntaxRole::plain:
            break;
    }
    return theme.text;
}

void ScriptSyntaxHighlighter::highlight(QPlainTextEdit& textView, ScriptEditorLanguage language,
                                        const ScriptEditorTheme& theme) {
    QTextDocument* document = textView.document();
    const QString text = document->toPlainText();
    const std::vector<SyntaxRange> ranges = colourRanges(text, language);
    // Indexed by the numeric value of SyntaxRole, so the size must grow with the enum.
    std::array<QTextCharFormat, 6> formats;
    for (std::size_t r = 0; r < formats.size(); ++r)
        formats[r].setForeground(ui::toQColor(colour(static_cast<SyntaxRole>(r), theme)));

    // These start values make an empty span: if no line changes, dirtyTo stays below dirtyFrom and
    // no relayout is asked for.
    int dirtyFrom = std::numeric_limits<int>::max();
    int dirtyTo = -1;
    auto next = ranges.begin();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int blockStart = block.position();
        const int blockEnd = blockStart + block.length() - 1;  // without the line break
        QList<QTextLayout::FormatRange> blockFormats;
        while (next != ranges.end() && next->start + next->length <= blockStart) ++next;
        for (auto it = next; it != ranges.end() && it->start < blockEnd; ++it) {
            const int from = std::max(it->start, blockStart);
            const int to = std::min(it->start + it->length, blockEnd);
            if (to <= from) continue;
            QTextLayout::FormatRange f;
            f.start = from - blockStart;
            f.length = to - from;
            f.format = formats[static_cast<std::size_t>(it->role)];
            blockFormats.append(f);
        }
        QTextLayout* layout = block.layout();
        // Equal formats are left alone, so repeated calls on unchanged text cause no layout work.
        if (!layout || layout->formats() == blockFormats) continue;
        layout->setFormats(blockFormats);
        dirtyFrom = std::min(dirtyFrom, blockStart);
        // Counts the line break too, so the span is not empty even for an empty line.
        dirtyTo = std::max(dirtyTo, blockStart + block.length());
    }
    // One relayout over the lines whose colours changed.
    if (dirtyTo > dirtyFrom) document->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}

}  // namespace qv
