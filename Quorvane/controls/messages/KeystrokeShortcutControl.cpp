// The processor's header comes first: it names a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/controls/messages/KeystrokeShortcutControl.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Events.h"

namespace qv {

using controls::rect;

// MARK: - Key names

namespace {

using KeyNames = std::unordered_map<std::uint16_t, const char*>;

// Keys with the same name in both layouts. keystrokeKeyName() asks this table first, so an entry
// here wins over one for the same code in a layout table.
const KeyNames& fixedKeyNames() {
    static const KeyNames names{
        {36, "\u21A9"},  {48, "\u21E5"},  {49, "Space"},   {51, "\u232B"},  {53, "\u238B"},  {71, "Clear"},
        {122, "F1"},     {120, "F2"},     {99, "F3"},      {118, "F4"},     {96, "F5"},      {97, "F6"},
        {98, "F7"},      {100, "F8"},     {101, "F9"},     {109, "F10"},    {103, "F11"},    {111, "F12"},
        {105, "F13"},    {107, "F14"},    {113, "F15"},    {115, "\u2196"}, {119, "\u2198"}, {116, "\u21DE"},
        {121, "\u21DF"}, {117, "\u2326"}, {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
    };
    return names;
}

// Used for layout 0 and for any other value except 1.
const KeyNames& qwertyKeyNames() {
    static const KeyNames names{
        {0, "A"},  {1, "S"},  {2, "D"},   {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},  {8, "C"},  {9, "V"},
        {11, "B"}, {12, "Q"}, {13, "W"},  {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"}, {34, "I"},
        {35, "P"}, {37, "L"}, {38, "J"},  {40, "K"}, {45, "N"}, {46, "M"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"},
        {22, "6"}, {23, "5"}, {25, "9"},  {26, "7"}, {28, "8"}, {29, "0"}, {24, "="}, {27, "-"}, {30, "]"}, {33, "["},
        {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {47, "."}, {50, "`"},
    };
    return names;
}

// Differs from the QWERTY table where the key caps do: code 0 is "Q" here and "A" there, code 12
// the reverse. Codes such as 24 or 50 have no entry and are not looked up in the QWERTY table
// instead; the callers then use the name taken when the key was recorded.
const KeyNames& azertyKeyNames() {
    static const KeyNames names{
        {0, "Q"},   {1, "S"},  {2, "D"},  {3, "F"},       {4, "H"},       {5, "G"},  {38, "J"},      {40, "K"},
        {37, "L"},  {41, "M"}, {12, "A"}, {13, "Z"},      {14, "E"},      {15, "R"}, {16, "Y"},      {17, "T"},
        {32, "U"},  {34, "I"}, {31, "O"}, {35, "P"},      {6, "W"},       {7, "X"},  {8, "C"},       {9, "V"},
        {11, "B"},  {45, "N"}, {46, ","}, {43, ";"},      {47, ":"},      {44, "="}, {18, "&"},      {19, "\u00E9"},
        {20, "\""}, {21, "'"}, {23, "("}, {22, "\u00A7"}, {26, "\u00E8"}, {28, "!"}, {25, "\u00E7"}, {29, "\u00E0"},
    };
    return names;
}

// The stored bits name the keys the node presses (the control bit Ctrl, the
// command bit Super), in the order the row shows them.
constexpr std::pair<std::uint64_t, const char*> kModifierNames[] = {{ui::modifier::control, "Ctrl"},
                                                                    {ui::modifier::option, "Alt"},
                                                                    {ui::modifier::shift, "Shift"},
                                                                    {ui::modifier::command, "Super"}};

std::shared_ptr<ui::Layer> keystrokeBox(const char* name) {
    auto box = controls::makeLayer(name);
    box->setCornerRadius(5);
    return box;
}

std::shared_ptr<ui::TextLayer> keystrokeText(const char* name, ui::Font font) {
    auto text = controls::makeTextLayer(name, font.size, font.weight, NodeControlPalette::shared().primaryText);
    text->setFont(font);
    text->setAlignment(ui::TextAlignment::center);
    return text;
}

// Takes dx and dy off both sides, so the box of 58 by 22 with 4 and 5 leaves 50 by 12 for its
// text. The box must be larger than twice the inset, or the size turns negative.
ui::Rect insetBox(ui::Rect box, double dx, double dy) {
    return rect(box.minX() + dx, box.minY() + dy, box.size.width - 2 * dx, box.size.height - 2 * dy);
}

// ASCII letters upper-cased; other characters as they come.
std::string upperCasedKeyText(std::string text) {
    // Works byte by byte. The bytes of a multi-byte UTF-8 character are all above 127, outside 'a'
    // to 'z', so such characters pass through whole.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; });
    return text;
}

// Keys that only modify others, including those the kit has no flag for
// (AltGr, Super, Hyper, the level shifts of other layouts).
bool isModifierOnlyKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Looks in the fixed names, then in the table of the layout. An empty result means that neither
// knows the code, and the caller has to supply a name.
std::string keystrokeKeyName(std::uint16_t keyCode, std::int64_t layout) {
    if (const auto it = fixedKeyNames().find(keyCode); it != fixedKeyNames().end()) return it->second;
    const auto& table = layout == 1 ? azertyKeyNames() : qwertyKeyNames();
    if (const auto it = table.find(keyCode); it != table.end()) return it->second;
    return {};
}

// Puts a "+" after every name, the last one too, so that the key name can follow directly: shift
// and command give "Shift+Super+". The order is that of kModifierNames, whatever order the
// modifiers were set in.
std::string keystrokeModifierSymbols(std::uint64_t flags) {
    std::string names;
    for (const auto& [flag, name] : kModifierNames)
        if (flags & flag) names += std::string(name) + "+";
    return names;
}

// Translates the kit's flags into the stored ones: shift and option stay, control and command
// trade places, other bits are dropped. Kit flags shift and command become shift and control,
// shown as "Ctrl+Shift+". Both tests read kitFlags and not the result, so a key with both flags
// keeps both.
std::uint64_t keystrokeModifiersOfKeys(std::uint64_t kitFlags) {
    std::uint64_t flags = kitFlags & (ui::modifier::shift | ui::modifier::option);
    if (kitFlags & ui::modifier::command) flags |= ui::modifier::control;
    if (kitFlags & ui::modifier::control) flags |= ui::modifier::command;
    return flags;
}

// MARK: - Monitor

struct KeystrokeShortcutControl::Monitor {
    // The handler may be running when recording stops; the kit's monitor
    // then goes once the event loop is back.
    ~Monitor() {
        if (!monitor) return;
        // Stopped first, so that no key reaches the handler between now and the delayed deletion.
        monitor->stop();
        // The pointer is released because the unique_ptr would otherwise delete the object at
        // once, possibly while its own handler is still on the stack.
        monitor.release()->deleteLater();
    }
    std::unique_ptr<ui::LocalEventMonitor> monitor;
};

// MARK: - Row

std::shared_ptr<KeystrokeShortcutControl> KeystrokeShortcutControl::make(
    const std::shared_ptr<KeystrokeProcessor>& processor, const UUID& nodeID,
    const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<KeystrokeShortcutControl>(processor, nodeID, engine);
}

// The row works on uiConfig_, its own copy of the configuration: clicks and recorded keys change
// the copy, postConfig() sends it on and updateDisplay() draws it. The processor and the engine
// are held weakly.
KeystrokeShortcutControl::KeystrokeShortcutControl(const std::shared_ptr<KeystrokeProcessor>& processor,
                                                   const UUID& nodeID, const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("KeystrokeShortcutControl")),
      titleLayer_(
          controls::makeTextLayer("title", 10, ui::FontWeight::medium, NodeControlPalette::shared().secondaryText)),
      layoutBgLayer_(keystrokeBox("layoutBox")),
      layoutValueLayer_(keystrokeText("layout", ui::Font::system(10, ui::FontWeight::medium))),
      shortcutBgLayer_(keystrokeBox("shortcutBox")),
      shortcutValueLayer_(keystrokeText("shortcut", ui::Font::system(10, ui::FontWeight::medium))),
      recordBgLayer_(keystrokeBox("recordBox")),
      recordValueLayer_(keystrokeText("record", ui::Font::system(10, ui::FontWeight::semibold))),
      processor_(processor),
      nodeID_(nodeID),
      engine_(engine) {
    // Without a processor the row shows the defaults of uiConfig_.
    if (processor) uiConfig_ = configurationAsLastSet(*processor, nodeID);
    titleLayer_->setString("KEY");
    // All boxes go in before the texts, so the texts draw on top.
    for (const auto& box : {layoutBgLayer_, shortcutBgLayer_, recordBgLayer_}) layer_->addSublayer(box);
    for (const auto& text : {titleLayer_, layoutValueLayer_, shortcutValueLayer_, recordValueLayer_})
        layer_->addSublayer(text);
    // The same index runs through kModifierNames, so modifierLayers_ must not have more entries
    // than that table.
    for (std::size_t k = 0; k < modifierLayers_.size(); ++k) {
        auto& box = modifierLayers_[k];
        box.flag = kModifierNames[k].first;
        box.symbol = kModifierNames[k].second;
        box.background = keystrokeBox("modifierBox");
        box.text = keystrokeText("modifier", ui::Font::system(9, ui::FontWeight::medium));
        box.text->setString(box.symbol);
        layer_->addSublayer(box.background);
        layer_->addSublayer(box.text);
    }
    updateDisplay();
}

// Monitor is complete only in this source file, so the destructor has to be defined here. Dropping
// a row that is still recording also ends its key monitor, through ~Monitor().
KeystrokeShortcutControl::~KeystrokeShortcutControl() = default;

void KeystrokeShortcutControl::layout(double y, double width) {
    constexpr double kModifierCount = 4;
    // Wide enough for "Shift" and "Super".
    constexpr double kModifierWidth = 32;
    constexpr double kModifierStep = kModifierWidth + 4;
    layer_->setFrame(rect(0, y, width, kHeight));
    titleLayer_->setFrame(rect(8, 2, 30, 12));
    layoutBgLayer_->setFrame(rect(8, 16, 58, 22));
    // What is left between the layout box, the modifiers and "Rec".
    const double s = width - 72 - 42 - (4 * (kModifierCount - 1) + kModifierWidth * kModifierCount) - 16 - 14;
    // The fixed parts add up to 284, so one line needs a width of at least 328. At 340, s is 56:
    // the shortcut box spans 72 to 128, the modifiers 134 to 274 and "Rec" 290 to 332.
    if (s >= 44) {
        shortcutBgLayer_->setFrame(rect(72, 16, s, 22));
        for (std::size_t k = 0; k < modifierLayers_.size(); ++k) {
            auto& box = modifierLayers_[k];
            box.background->setFrame(rect(72 + s + 6 + kModifierStep * static_cast<double>(k), 16, kModifierWidth, 22));
            box.text->setFrame(insetBox(box.background->frame(), 2, 5));
        }
    } else {
        // Too narrow for one line (the node's own width of 200 is): the
        // modifiers move up beside the title, right-aligned, so that no box
        // covers another and "Rec" stays where a click reaches it.
        const double firstX = width - 8 - (kModifierStep * (kModifierCount - 1) + kModifierWidth);
        // Here the shortcut box runs up to 6 before "Rec": at a width of 200 it spans 72 to 144
        // and "Rec" starts at 150. The minimum of 20 applies below a width of 148.
        shortcutBgLayer_->setFrame(rect(72, 16, std::max(width - 72 - 6 - 50, 20.0), 22));
        for (std::size_t k = 0; k < modifierLayers_.size(); ++k) {
            auto& box = modifierLayers_[k];
            // From 1 to 15 in height, just above the row of boxes that starts at 16. At a width of
            // 200 the four span 52 to 192, clear of the title, which ends at 38.
            box.background->setFrame(rect(firstX + kModifierStep * static_cast<double>(k), 1, kModifierWidth, 14));
            box.text->setFrame(insetBox(box.background->frame(), 2, 1));
        }
    }
    recordBgLayer_->setFrame(rect(width - 50, 16, 42, 22));
    layoutValueLayer_->setFrame(insetBox(layoutBgLayer_->frame(), 4, 5));
    shortcutValueLayer_->setFrame(insetBox(shortcutBgLayer_->frame(), 4, 5));
    recordValueLayer_->setFrame(insetBox(recordBgLayer_->frame(), 4, 5));
    updateDisplay();
}

// The name is looked up anew from the key code, so switching the layout renames a recorded key:
// code 0 turns from "A" into "Q". The recorded name serves only for codes the tables lack. "---"
// appears when there is neither a name nor a modifier.
std::string KeystrokeShortcutControl::shortcutText() const {
    std::string name = keystrokeKeyName(uiConfig_.keyCode, uiConfig_.keyboardLayout);
    if (name.empty()) name = uiConfig_.keyDisplayName;
    const std::string text = keystrokeModifierSymbols(uiConfig_.modifierFlags) + name;
    return text.empty() ? "---" : text;
}

// Draws everything from uiConfig_ and isRecording_. Nothing watches these two, so whoever changes
// them has to call this afterwards.
void KeystrokeShortcutControl::updateDisplay() {
    const auto& palette = NodeControlPalette::shared();
    const ui::Color box = ui::Color::white(0.08);
    layoutBgLayer_->setBackgroundColor(box);
    layoutValueLayer_->setString(uiConfig_.keyboardLayout == 1 ? "AZERTY" : "QWERTY");
    layoutValueLayer_->setForegroundColor(palette.primaryText);

    const std::string text = shortcutText();
    shortcutBgLayer_->setBackgroundColor(box);
    shortcutValueLayer_->setForegroundColor(text == "---" ? palette.secondaryText : palette.primaryText);
    shortcutValueLayer_->setString(text);

    const ui::Color record = isRecording_ ? ui::Theme::systemRed() : ui::Theme::systemBlue();
    recordBgLayer_->setBackgroundColor(record.withAlpha(0.18));
    recordValueLayer_->setForegroundColor(record);
    recordValueLayer_->setString(isRecording_ ? "Rec\u2026" : "Rec");

    for (const auto& modifier : modifierLayers_) {
        const bool on = (uiConfig_.modifierFlags & modifier.flag) != 0;
        modifier.background->setBackgroundColor(on ? ui::Theme::accent() : box);
        modifier.text->setForegroundColor(on ? ui::Color::white() : ui::Theme::secondaryLabel());
    }
}

// Every edit follows the same steps: change uiConfig_, post it, redraw. A press on "Rec" posts
// nothing by itself; the configuration goes out when a key arrives.
bool KeystrokeShortcutControl::mouseDown(ui::Point at, ui::Rect) {
    if (layoutBgLayer_->frame().contains(at)) {
        // Only the naming changes; the key code stays. Any value other than 0 goes back to 0.
        uiConfig_.keyboardLayout = uiConfig_.keyboardLayout == 0 ? 1 : 0;
        postConfig();
        updateDisplay();
        return true;
    }
    for (const auto& modifier : modifierLayers_) {
        if (!modifier.background->frame().contains(at)) continue;
        // Flips this one bit and leaves the rest: with control and shift set, a click on "Shift"
        // leaves control.
        uiConfig_.modifierFlags ^= modifier.flag;
        postConfig();
        updateDisplay();
        return true;
    }
    if (recordBgLayer_->frame().contains(at)) {
        // A second press on "Rec" gives up the recording and keeps the old key.
        if (isRecording_)
            stopRecording();
        else
            startRecording();
        updateDisplay();
        return true;
    }
    // A recorded key's box swallows the click, so the node is not dragged
    // from it; code 0 counts as no key here.
    return uiConfig_.keyCode != 0 && shortcutBgLayer_->frame().contains(at);
}

// Listens for key presses through an event monitor until one key is recorded or the recording is
// stopped. Stopping first drops a monitor left from an earlier start, so at most one listens for
// this row.
void KeystrokeShortcutControl::startRecording() {
    stopRecording();
    isRecording_ = true;
    monitor_ = std::make_unique<Monitor>();
    // The row owns the monitor and the monitor owns the handler. A shared pointer captured here
    // would close the circle and keep the row alive.
    const std::weak_ptr<KeystrokeShortcutControl> weakSelf = weak_from_this();
    monitor_->monitor = std::make_unique<ui::LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::KeyPress}, [weakSelf](QObject*, QEvent* event) {
            // The locked pointer also keeps the row alive until the handler returns, even if
            // recording the key causes its last other owner to let go.
            const auto self = weakSelf.lock();
            // A row that is gone takes nothing; its monitor goes with it.
            if (!self || !self->isRecording_) return false;
            const ui::KeyEvent key = ui::translateKey(*static_cast<QKeyEvent*>(event), true);
            // A modifier comes as a key press of its own before the key it
            // modifies (Shift, then 2): it is no key to record, and recording
            // goes on for the key that follows, carrying it as a modifier.
            if (key.kind != ui::KeyEvent::Kind::down || isModifierOnlyKey(static_cast<QKeyEvent*>(event)->key()))
                return false;
            // True takes the key, so it does not also act on the application; false passes it on.
            return self->recordKeyDown(key);
        });
}

// May run inside the monitor's own handler, as recordKeyDown() calls it; ~Monitor() puts off the
// deletion for that case. The caller redraws.
void KeystrokeShortcutControl::stopRecording() {
    isRecording_ = false;
    monitor_.reset();
}

// Stores one key press and answers whether the row took it. One key ends the recording, so the
// next press goes to the application as usual.
bool KeystrokeShortcutControl::recordKeyDown(const ui::KeyEvent& event) {
    if (processor_.expired()) {
        // Nobody to record for: the key belongs to the application again.
        stopRecording();
        updateDisplay();
        return false;
    }
    stopRecording();
    std::string name = keystrokeKeyName(event.keyCode, uiConfig_.keyboardLayout);
    // A code without a table name is called by the text it typed, "?" if it typed none. This is
    // the name shortcutText() falls back on later.
    if (name.empty()) name = event.characters.empty() ? "?" : upperCasedKeyText(event.characters);
    uiConfig_.keyCode = event.keyCode;
    uiConfig_.keyDisplayName = std::move(name);
    // Adds to the modifiers already lit and clears none. With Alt lit, a C that arrives with the
    // kit's command flag gives "Ctrl+Alt+C". Only a click on its box turns a modifier off.
    uiConfig_.modifierFlags |= keystrokeModifiersOfKeys(event.modifierFlags);
    postConfig();
    updateDisplay();
    return true;
}

// Returns false when the processor is gone; uiConfig_ then keeps the change, but it goes nowhere.
bool KeystrokeShortcutControl::postConfig() {
    const auto processor = processor_.lock();
    if (!processor) return false;
    const auto engine = engine_.lock();
    // The edit carries its own copy of uiConfig_, so later clicks do not alter it. It sets only
    // the four fields this row edits and leaves the rest of the processor's configuration as it
    // finds it.
    return postConfigEdit(
        processor, engine, nodeID_,
        [key = uiConfig_](KeystrokeProcessorConfig& c) {
            c.keyCode = key.keyCode;
            c.modifierFlags = key.modifierFlags;
            c.keyDisplayName = key.keyDisplayName;
            c.keyboardLayout = key.keyboardLayout;
        },
        false);
}

}  // namespace qv
