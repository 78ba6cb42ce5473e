// The script editor's fixed dark look: the code font and the colours of the
// code, its syntax classes, the window and the line-number ruler. Qt-free so
// the colouring table can be checked without a window.
#pragma once

#include "platform/ui/core/Color.h"
#include "platform/ui/core/Font.h"

namespace qv {

enum class ScriptEditorLanguage { javascript, lua, applescript };

// The configuration's language number as the editor shows it: 1 Lua,
// 2 AppleScript, anything else JavaScript.
constexpr ScriptEditorLanguage scriptEditorLanguage(long long language) {
    return language == 1   ? ScriptEditorLanguage::lua
           : language == 2 ? ScriptEditorLanguage::applescript
                           : ScriptEditorLanguage::javascript;
}

struct ScriptEditorTheme {
    ui::Font font = ui::Font::monospaced(13, ui::FontWeight::medium);
    ui::Color text = ui::Color::rgb(0.87, 0.87, 0.88);
    ui::Color comment = ui::Color::rgb(0.51, 0.55, 0.59);
    ui::Color string = ui::Color::rgb(0.94, 0.53, 0.46);
    ui::Color number = ui::Color::rgb(0.81, 0.74, 0.40);
    ui::Color operatorColor = ui::Color::rgb(0.62, 0.94, 0.87);
    ui::Color keyword = ui::Color::rgb(0.94, 0.51, 0.69);
    ui::Color codeBackground = ui::Color::rgb(0.16, 0.16, 0.18);
    ui::Color windowBackground = ui::Color::rgb(0.08, 0.08, 0.09);
    ui::Color selection = ui::Color::rgb(0.40, 0.44, 0.51);
    ui::Color cursor = ui::Color::white();
    ui::Color rulerBackground = ui::Color::rgb(0.13, 0.13, 0.15);
    ui::Color lineNumber = ui::Color::rgb(0.48, 0.50, 0.54);

    // The one theme, made once.
    static const ScriptEditorTheme& shared() {
        static const ScriptEditorTheme theme;
        return theme;
    }
};

}  // namespace qv
