// A layer that draws one string in its bounds: font, colour, alignment,
// truncation and wrapping. The first line sits at the top of the bounds.
#pragma once

#include <string>

#include "platform/ui/Layer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/core/Font.h"

namespace qv::ui {

class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> make() { return std::shared_ptr<TextLayer>(new TextLayer()); }
    const char* typeName() const override { return "TextLayer"; }

    const std::string& string() const { return string_; }
    void setString(std::string utf8);
    const Font& font() const { return font_; }
    void setFont(Font font);
    double fontSize() const { return font_.size; }
    void setFontSize(double size);
    Color foregroundColor() const { return color_; }  // default white
    void setForegroundColor(Color c);
    TextAlignment alignment() const { return options_.alignment; }
    void setAlignment(TextAlignment a);
    Truncation truncation() const { return options_.truncation; }
    void setTruncation(Truncation t);
    bool isWrapped() const { return options_.wrapped; }
    void setWrapped(bool wrapped);

    const TextOptions& textOptions() const { return options_; }

protected:
    TextLayer();
    void draw(Painter& painter, bool flippedContext) const override;

private:
    std::string string_;
    Font font_;
    Color color_ = Color::white();
    TextOptions options_;
};

}  // namespace qv::ui
