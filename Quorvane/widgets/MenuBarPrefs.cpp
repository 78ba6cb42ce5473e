/*
 * Shows the menu bar settings held by model_ and writes the user's changes back to it. Loading, or
 * turning the feature on or off, goes through rebuild, which empties the lower part and fills it
 * again if enabled. A device change goes through rebuildDevices, which swaps the inputs and
 * outputs cards alone. Handlers change the model first, and the new cards then read the outcome
 * from it. Replaced cards are deleted later by the event loop, since one of them may hold the
 * control being clicked. Typing a label rebuilds nothing, so the field keeps its focus.
 */
#include "Quorvane/widgets/MenuBarPrefs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quorvane/widgets/PrefBlocks.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

QString menuBarText(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The label field's capsule: control background, a faint edge.
class DeviceLabelField : public QLineEdit {
public:
    DeviceLabelField() {
        // The frame is off and the base colour transparent, so that the line edit does not paint
        // over the capsule drawn beneath its text.
        setFrame(false);
        setAlignment(Qt::AlignCenter);
        setFont(ui::Fonts::qfont(ui::Font::monospaced(11, ui::FontWeight::medium)));
        setTextMargins(8, 4, 8, 4);
        // 44 for the text plus the 8 of margin on either side, 60 in all.
        setFixedWidth(44 + 16);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, ui::toQColor(ui::Theme::label()));
        palette.setColor(QPalette::PlaceholderText, ui::toQColor(ui::Theme::tertiaryLabel()));
        setPalette(palette);
    }

protected:
    // The inner block ends the painter before the base class opens its own on the same widget; Qt
    // allows one active painter per device.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // Inset by half the 0.5 pen, so the edge falls inside the widget. At a height of 24
            // the capsule is 23.5 high, with a radius of 11.75.
            const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(capsule, ui::toQColor(ui::Theme::controlBackground()));
            p.setPen(QPen(ui::toQColor(ui::Theme::label().withAlpha(0.15)), 0.5));
            p.drawPath(capsule);
        }
        QLineEdit::paintEvent(event);
    }
};

QCheckBox* menuBarCheckBox(const QString& title, bool checked) {
    auto* box = new QCheckBox(title);
    box->setChecked(checked);
    box->setFont(ui::Fonts::qfont(ui::Font::system(11)));
    return box;
}

// Null entries are skipped, so a row without a label field can pass null in its place.
QWidget* menuBarControls(int spacing, std::initializer_list<QWidget*> controls) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* c : controls) {
        if (c) layout->addWidget(c, 0, Qt::AlignVCenter);
    }
    return holder;
}

// Drops a card whose control may be sending the click that replaces it.
void retireDeviceCard(QWidget* w) {
    // Leaving the parent at once takes the card out of the page and out of searches by object
    // name, while deleteLater keeps it alive until control returns to the event loop. A plain
    // delete could destroy the switch or check box whose signal is still being handled.
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

}  // namespace

MenuBarPrefs::MenuBarPrefs(QWidget* parent) : MenuBarPrefs(PrefsServices::current(), parent) {}

MenuBarPrefs::MenuBarPrefs(const PrefsServices& services, QWidget* parent) : QWidget(parent), model_(services) {
    setObjectName("prefs.menuBar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    enable_ = new ui::Switch;
    enable_->setObjectName("prefs.menuBar.enabled");
    enable_->setAccessibleName("Enable Kestrul");
    // clicked: the user's change only, never the load.
    connect(enable_, &ui::Switch::clicked, this, [this](bool on) { setEnabled(on); });
    auto* app = new PrefCard("Menu Bar App");
    app->add(new PrefRow("Enable Kestrul", enable_));
    layout->addWidget(app);

    enabledPart_ = new QWidget;
    enabledLayout_ = new QVBoxLayout(enabledPart_);
    enabledLayout_->setContentsMargins(0, 0, 0, 0);
    enabledLayout_->setSpacing(16);
    layout->addWidget(enabledPart_);
    // Comes last, because the rebuild it leads to needs the switch and the lower layout.
    load();
}

MenuBarPrefs::~MenuBarPrefs() = default;

void MenuBarPrefs::load() {
    model_.load();
    rebuild();
}

void MenuBarPrefs::setEnabled(bool enabled) {
    model_.setEnabled(enabled);
    rebuild();
}

// The way out for an offline input: the model forgets it, and the new cards no longer list it.
void MenuBarPrefs::removeSource(const std::string& name) {
    model_.removeSource(name);
    rebuildDevices();
}

void MenuBarPrefs::rebuild() {
    // Sets the switch from the model and not from the click, so it shows the state the model ended
    // up in.
    enable_->setChecked(model_.isEnabled());
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    while (QLayoutItem* item = enabledLayout_->takeAt(0)) {
        retireDeviceCard(item->widget());
        delete item;
    }
    // The old cards are on their way out. Null also tells rebuildDevices that there is nothing to
    // swap while the feature is off.
    inputs_ = outputs_ = nullptr;
    enabledPart_->setVisible(model_.isEnabled());
    if (!model_.isEnabled()) return;

    inputs_ = makeInputsCard();
    outputs_ = makeOutputsCard();
    enabledLayout_->addWidget(inputs_);
    enabledLayout_->addWidget(outputs_);

    auto* pills = new ui::Switch;
    pills->setObjectName("prefs.menuBar.pills");
    pills->setAccessibleName("Show as pills");
    pills->setChecked(model_.pillsMode());
    // No other row depends on this value, so the cards stay as they are.
    connect(pills, &ui::Switch::clicked, this, [this](bool on) { model_.setPillsMode(on); });
    auto* display = new PrefCard("Display");
    display->add(new PrefRow("Show as pills", pills));
    enabledLayout_->addWidget(display);

    auto* login = new ui::Switch;
    login->setObjectName("prefs.menuBar.launchAtLogin");
    login->setAccessibleName("Launch at Login");
    login->setChecked(model_.launchAtLogin());
    connect(login, &ui::Switch::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });
    auto* general = new PrefCard("General");
    general->add(new PrefRow("Launch at Login", login));
    enabledLayout_->addWidget(general);
}

// Replaces the two device cards in their places and leaves Display and General alone. Both are
// rebuilt after a change on either side.
void MenuBarPrefs::rebuildDevices() {
    if (!inputs_ || !outputs_) return;
    auto* newInputs = makeInputsCard();
    auto* newOutputs = makeOutputsCard();
    // replaceWidget returns the old layout item, which the caller must delete; the old card itself
    // survives and is retired below.
    delete enabledLayout_->replaceWidget(inputs_, newInputs);
    delete enabledLayout_->replaceWidget(outputs_, newOutputs);
    retireDeviceCard(inputs_);
    retireDeviceCard(outputs_);
    inputs_ = newInputs;
    outputs_ = newOutputs;
}

// The key carries the direction, such as in:Keys or out:Keys, so a device with both an input and
// an output has a separate label for each. The shortened name shows as placeholder while the label
// is empty.
QWidget* MenuBarPrefs::makeLabelField(const std::string& deviceKey, const std::string& name) {
    auto* field = new DeviceLabelField;
    field->setObjectName(menuBarText("prefs.menuBar.label." + deviceKey));
    field->setAccessibleName(menuBarText(name));
    field->setPlaceholderText(menuBarText(MenuBarPrefsModel::abbreviatedDeviceName(name)));
    field->setText(menuBarText(model_.iconText(deviceKey)));
    // textEdited reports the user's typing but not setText, so writing the kept text back does not
    // start this handler again.
    connect(field, &QLineEdit::textEdited, this, [this, field, deviceKey](const QString& typed) {
        const std::string text = typed.toStdString();
        model_.setIconText(deviceKey, text);
        // The field shows what was kept; the cursor stays at the end.
        const QString kept = menuBarText(model_.iconText(deviceKey));
        // setText also clears the undo history, so it is called just when the model kept something
        // other than what was typed.
        if (kept != typed) field->setText(kept);
    });
    return field;
}

PrefCard* MenuBarPrefs::makeInputsCard() {
    auto* card = new PrefCard("Inputs");
    const auto offline = model_.offlineSources();
    if (model_.sources().empty() && offline.empty()) {
        card->add(new PrefRow("No MIDI inputs detected", nullptr));
        return card;
    }
    bool first = true;
    // Shared by both loops below, with one first flag, so a divider also separates the last
    // connected input from the first offline one. Three rows get two dividers.
    const auto addRow = [&](const std::string& name, bool isOffline) {
        if (!first) card->add(new PrefDivider);
        first = false;
        const bool watched = model_.watchedSources().contains(name);
        auto* monitor = menuBarCheckBox("Monitor", watched);
        monitor->setObjectName(menuBarText("prefs.menuBar.input." + name + ".monitor"));
        // An offline input stays clickable whatever canMonitor says, because a click on it is how
        // the user removes it.
        monitor->setEnabled(isOffline || model_.canMonitor(name));
        auto* live = menuBarCheckBox("Live", model_.liveSources().contains(name));
        live->setObjectName(menuBarText("prefs.menuBar.input." + name + ".live"));
        if (isOffline) {
            // Either box removes the offline input, whatever its new state. The name is captured
            // by copy, as the handler outlives this loop, and it stays valid during the rebuild
            // because the old card is deleted later.
            connect(monitor, &QCheckBox::clicked, this, [this, name] { removeSource(name); });
            connect(live, &QCheckBox::clicked, this, [this, name] { removeSource(name); });
        } else {
            connect(monitor, &QCheckBox::clicked, this, [this, name](bool on) {
                model_.setMonitored(name, on);
                // Whether an input is watched decides if its row has a label field, so the row has
                // to be built again.
                rebuildDevices();
            });
            connect(live, &QCheckBox::clicked, this, [this, name](bool on) {
                model_.setLive(name, on);
                rebuildDevices();
            });
        }
        // An unwatched input gets no field; menuBarControls skips the null.
        QWidget* label = watched ? makeLabelField("in:" + name, name) : nullptr;
        auto* row = new PrefRow(menuBarText(isOffline ? name + " (offline)" : name),
                                menuBarControls(10, {label, monitor, live}));
        row->setObjectName(menuBarText("prefs.menuBar.input." + name));
        card->add(row);
    };
    for (const auto& name : model_.sources()) addRow(name, false);
    // Offline inputs come after the connected ones, with their state added to the visible label
    // but not to the object name.
    for (const auto& name : offline) addRow(name, true);
    return card;
}

// Built like the inputs card, but with one switch per row in place of the two check boxes.
PrefCard* MenuBarPrefs::makeOutputsCard() {
    auto* card = new PrefCard("Outputs");
    const auto offline = model_.offlineDestinations();
    if (model_.destinations().empty() && offline.empty()) {
        card->add(new PrefRow("No MIDI outputs detected", nullptr));
        return card;
    }
    bool first = true;
    const auto addRow = [&](const std::string& name, bool isOffline) {
        if (!first) card->add(new PrefDivider);
        first = false;
        const bool watched = model_.watchedDestinations().contains(name);
        auto* toggle = new ui::Switch;
        toggle->setObjectName(menuBarText("prefs.menuBar.output." + name + ".watched"));
        toggle->setAccessibleName(menuBarText(name));
        // An offline row always starts switched on, so the click that turns it off is the one that
        // removes the output.
        toggle->setChecked(isOffline || watched);
        if (isOffline) {
            connect(toggle, &ui::Switch::clicked, this, [this, name] {
                model_.removeDestination(name);
                rebuildDevices();
            });
        } else {
            connect(toggle, &ui::Switch::clicked, this, [this, name](bool on) {
                model_.setWatchedDestination(name, on);
                rebuildDevices();
            });
        }
        // Depends on watched alone, so an offline output that is switched on but not in the
        // watched set has no label field.
        QWidget* label = watched ? makeLabelField("out:" + name, name) : nullptr;
        auto* row =
            new PrefRow(menuBarText(isOffline ? name + " (offline)" : name), menuBarControls(8, {label, toggle}));
        row->setObjectName(menuBarText("prefs.menuBar.output." + name));
        card->add(row);
    };
    for (const auto& name : model_.destinations()) addRow(name, false);
    for (const auto& name : offline) addRow(name, true);
    return card;
}

}  // namespace qv::widgets
