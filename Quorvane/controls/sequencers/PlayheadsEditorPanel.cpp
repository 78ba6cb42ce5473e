// The processor first: its header names a member "emit", which Qt's headers
// define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include "Quorvane/controls/sequencers/PlayheadsEditorPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quorvane/controls/sequencers/PlayheadsNodeView.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/Fonts.h"

namespace qv {

// Keeps one floating pattern editor per node id in panels_. open builds the panel and its view
// once, binds the view to the processor, engine and node, and raises the same panel on later
// calls; runtime updates and the hovered port are then looked up by id and passed on. close undoes
// an entry, and the destructor closes all of them. The map holds guarded pointers, since a panel
// may also delete itself.
PlayheadsEditorPanels::PlayheadsEditorPanels() = default;

PlayheadsEditorPanels::~PlayheadsEditorPanels() {
    *alive_ = false;
    closeAll();
}

PlayheadsNodeView* PlayheadsEditorPanels::open(const UUID& nodeID, const std::shared_ptr<ToolProcessor>& processor,
                                               const std::shared_ptr<EngineThread>& engine, const std::string& title,
                                               std::optional<std::string> hoveredValuePort, QWidget* near) {
    auto playheads = std::dynamic_pointer_cast<PlayheadsProcessor>(processor);
    if (!playheads) return nullptr;
    // The panel deletes itself when its window is closed directly, which empties these pointers;
    // such an entry is dropped and a new editor is built.
    if (const auto it = panels_.find(nodeID); it != panels_.end()) {
        if (it->second.panel && it->second.view) {
            it->second.panel->show();
            it->second.panel->raise();
            it->second.panel->activateWindow();
            return it->second.view;
        }
        panels_.erase(it);
    }
    auto content = std::make_unique<QWidget>();
    content->setObjectName("playheads-editor");
    auto* header = new QWidget(content.get());
    header->setGeometry(0, 0, kViewWidth, kHeaderHeight);
    auto* caption = new QLabel(QString::fromStdString(title), header);
    caption->setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::semibold)));
    caption->setStyleSheet("color: rgba(255,255,255,0.7);");
    caption->setGeometry(10, 4, kViewWidth - 44, 16);
    // Lets a press on the caption fall through to the panel, which is moved by its background.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* closeButton = new QPushButton(QStringLiteral("\u00D7"), header);
    closeButton->setObjectName("playheads-editor-close");
    closeButton->setAccessibleName("Close");
    closeButton->setFlat(true);
    closeButton->setGeometry(kViewWidth - 26, 2, 20, 20);
    auto* view = new PlayheadsNodeView(content.get());
    view->setGeometry(0, kHeaderHeight, kViewWidth, kViewHeight);
    view->setMenuPresenter(presenter_);
    view->setProcessor(playheads);
    view->setEngine(engine);
    view->setNodeID(nodeID);
    view->setHoveredValuePortID(std::move(hoveredValuePort));
    // Comes after the setters: without a processor syncUI returns at once, and without a node id
    // no MIDI learn decorators are built.
    view->syncUI();
    auto* panel = new ui::FloatingPanel(QSize(kViewWidth, kViewHeight + kHeaderHeight));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setMovableByBackground(true);
    panel->setContent(std::move(content));
    // The click handler captures this, so a weak copy tells it whether the object still exists.
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(closeButton, &QPushButton::clicked, panel, [this, alive, nodeID] {
        if (alive.lock()) close(nodeID);
    });
    panels_[nodeID] = {panel, view};
    QPoint at(120, 120);
    if (near) at = near->mapToGlobal(QPoint(40, 40));
    panel->showAt(at);
    return view;
}

void PlayheadsEditorPanels::nodeRuntimeDidUpdate(const UUID& nodeID) {
    if (auto* v = view(nodeID)) v->syncUI();
}

void PlayheadsEditorPanels::setHoveredValuePort(const UUID& nodeID, std::optional<std::string> portID) {
    if (auto* v = view(nodeID)) v->setHoveredValuePortID(std::move(portID));
}

void PlayheadsEditorPanels::close(const UUID& nodeID) {
    const auto it = panels_.find(nodeID);
    if (it == panels_.end()) return;
    Entry entry = it->second;
    // The entry leaves the map before the teardown. closeAll passes a reference to the key inside
    // the map, so nodeID must not be read after this erase.
    panels_.erase(it);
    if (entry.view) entry.view->invalidateLiveResources();
    if (entry.panel) {
        entry.panel->hide();
        // Deferred, because close may run inside the click handler of the panel's own button.
        entry.panel->deleteLater();
    }
}

void PlayheadsEditorPanels::closeAll() {
    while (!panels_.empty()) close(panels_.begin()->first);
}

PlayheadsNodeView* PlayheadsEditorPanels::view(const UUID& nodeID) const {
    const auto it = panels_.find(nodeID);
    return it == panels_.end() ? nullptr : it->second.view.data();
}

ui::FloatingPanel* PlayheadsEditorPanels::panel(const UUID& nodeID) const {
    const auto it = panels_.find(nodeID);
    return it == panels_.end() ? nullptr : it->second.panel.data();
}

}  // namespace qv
