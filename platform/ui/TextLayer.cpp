/*
 * Stores a string with its font, colour and layout options, and draws it in the layer's bounds.
 * Each setter returns early when nothing changes and otherwise calls contentChanged().
 */
#include "platform/ui/TextLayer.h"

#include <cmath>

namespace qv::ui {

TextLayer::TextLayer() = default;

void TextLayer::setString(std::string utf8) {
    if (utf8 == string_) return;
    string_ = std::move(utf8);
    contentChanged();
}

// An unusable size (NaN, infinite, zero or negative) keeps the current one, while the rest of the
// new font still applies.
void TextLayer::setFont(Font font) {
    if (!std::isfinite(font.size) || font.size <= 0) font.size = font_.size;
    if (font == font_) return;
    font_ = font;
    contentChanged();
}

// Goes through setFont to share its size check.
void TextLayer::setFontSize(double size) {
    setFont(font_.sized(size));
}

void TextLayer::setForegroundColor(Color c) {
    if (c == color_) return;
    color_ = c;
    contentChanged();
}

void TextLayer::setAlignment(TextAlignment a) {
    if (a == options_.alignment) return;
    options_.alignment = a;
    contentChanged();
}

void TextLayer::setTruncation(Truncation t) {
    if (t == options_.truncation) return;
    options_.truncation = t;
    contentChanged();
}

void TextLayer::setWrapped(bool wrapped) {
    if (wrapped == options_.wrapped) return;
    options_.wrapped = wrapped;
    contentChanged();
}

// The base class draws in any case, after the text, even if the string is empty or the colour
// clear.
void TextLayer::draw(Painter& painter, bool flippedContext) const {
    if (!string_.empty() && !color_.isClear()) {
        withUprightContent(painter, flippedContext,
                           [&] { painter.drawText(string_, bounds(), font_, color_, options_); });
    }
    Layer::draw(painter, flippedContext);
}

}  // namespace qv::ui
