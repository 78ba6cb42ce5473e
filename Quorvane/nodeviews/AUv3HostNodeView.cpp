// The engine's headers first: a processor header names a member "emit",
// which Qt's headers define as a macro.
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/processors/messages/AUv3HostProcessor.h"

#include "Quorvane/nodeviews/AUv3HostNodeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Quorvane/canvas/CanvasNode.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {
namespace {

// Origin and size are rounded separately, so the far edge can differ from its own rounded
// position: x 0.4 with width 10.4 ends at 10, not 11.
QRect qrect(ui::Rect r) {
    return QRect(qRound(r.origin.x), qRound(r.origin.y), qRound(r.size.width), qRound(r.size.height));
}

void styleLabel(QLabel* label, const ui::Font& font, ui::Color color) {
    label->setFont(ui::Fonts::qfont(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(color));
    label->setPalette(palette);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The node this view edits. The references are weak, so the view keeps neither processor nor
// engine alive, and each use has to lock them and cope with their being gone.
struct AUv3HostNodeView::Binding {
    std::weak_ptr<AUv3HostProcessor> processor;
    std::weak_ptr<EngineCommandSink> engine;
    UUID nodeID;
};

// A null catalog or queue selects the shared default. The queue is held as a plain pointer and is
// also captured by load callbacks, so it must outlive both the view and any load still pending.
// Nothing is loaded until configure binds a node.
AUv3HostNodeView::AUv3HostNodeView(std::shared_ptr<audio::AudioUnitCatalog> catalog, ui::Scheduler* mainQueue,
                                   QWidget* parent)
    : QWidget(parent),
      catalog_(catalog ? std::move(catalog) : audio::AudioUnitCatalog::system()),
      mainQueue_(mainQueue ? mainQueue : &ui::MainQueueScheduler::shared()) {
    setObjectName("auv3-host-node-view");
    titleLabel_ = new QLabel(auv3host::kTitleInitial, this);
    statusLabel_ = new QLabel("Idle", this);
    kindPopup_ = new QComboBox(this);
    componentPopup_ = new QComboBox(this);
    loadButton_ = new QPushButton("Load", this);
    unloadButton_ = new QPushButton("Unload", this);
    viewToggle_ = new QCheckBox("Embed UI", this);
    pluginContainer_ = new QWidget(this);
    // A child of the container, so hiding the container hides this label as well.
    emptyStateLabel_ = new QLabel(auv3host::kEmptyStateInitial, pluginContainer_);

    styleLabel(titleLabel_, ui::Font::system(12, ui::FontWeight::semibold), ui::Theme::label());
    styleLabel(statusLabel_, ui::Font::system(11), ui::Theme::secondaryLabel());
    styleLabel(emptyStateLabel_, ui::Font::system(12, ui::FontWeight::medium), ui::Theme::secondaryLabel());
    emptyStateLabel_->setAlignment(Qt::AlignCenter);
    emptyStateLabel_->setWordWrap(true);

    pluginContainer_->setObjectName("auv3-plugin-container");
    pluginContainer_->setAttribute(Qt::WA_StyledBackground);
    pluginContainer_->setStyleSheet(
        "#auv3-plugin-container { background: rgba(0, 0, 0, 46); border: 1px solid rgba(255, 255, 255, 20);"
        " border-radius: 5px; }");

    const std::pair<QWidget*, const char*> ids[] = {
        {titleLabel_, "auv3-title"},    {statusLabel_, "auv3-status"},
        {kindPopup_, "auv3-kind"},      {componentPopup_, "auv3-component"},
        {loadButton_, "auv3-load"},     {unloadButton_, "auv3-unload"},
        {viewToggle_, "auv3-embed-ui"}, {emptyStateLabel_, "auv3-empty-state"}};
    for (const auto& [widget, id] : ids) ui::setAccessibilityIdentifier(widget, id);

    // The popup's order is the mapping: kindForIndex and indexForKind translate between its
    // positions and kinds, so the titles must stay in step with them.
    for (const std::string& title : auv3host::kindTitles()) kindPopup_->addItem(qs(title));
    kindPopup_->setCurrentIndex(0);

    // Only the user's choices: activated is not sent for programmatic changes.
    connect(kindPopup_, &QComboBox::activated, this, [this](int) { kindChanged(); });
    connect(componentPopup_, &QComboBox::activated, this, [this](int) { componentChanged(); });
    connect(loadButton_, &QPushButton::clicked, this, [this] { loadPressed(); });
    connect(unloadButton_, &QPushButton::clicked, this, [this] { unloadPressed(); });
    // clicked, unlike toggled, is not sent by setChecked, so configure can set the box without
    // sending an edit back to the engine.
    connect(viewToggle_, &QCheckBox::clicked, this, [this] { embedToggled(); });
    layoutControls();
}

AUv3HostNodeView::~AUv3HostNodeView() {
    tearDownPlugin();
}

// --- binding -------------------------------------------------------------------------------

void AUv3HostNodeView::configure(const CanvasNode& node, std::shared_ptr<EngineCommandSink> engine) {
    // Once invalidated, the view takes no new binding. A node with another type of processor
    // leaves the present binding as it was.
    if (isInvalidated_) return;
    auto processor = std::dynamic_pointer_cast<AUv3HostProcessor>(node.processor());
    if (!processor) return;
    // From here on the stored configuration is only read and shown; nothing in configure sends an
    // edit.
    binding_ = std::make_unique<Binding>(Binding{processor, engine, node.id()});
    const AUv3HostProcessorConfig config = processor->configuration();
    currentKind_ = config.componentKind;
    const int kindIndex = auv3host::indexForKind(config.componentKind);
    if (kindPopup_->currentIndex() != kindIndex) kindPopup_->setCurrentIndex(kindIndex);
    reloadComponents(config.componentKind, config.selectedComponent);
    viewToggle_->setChecked(config.showEmbeddedView);
    updateEmbedVisibility(config.showEmbeddedView);
    // Must come after reloadComponents: with no stored selection, applyConfig falls back to the
    // popup's current entry.
    applyConfig(config);
}

bool AUv3HostNodeView::isBound() const {
    return binding_ && !binding_->processor.expired();
}

// Reads the processor afresh on each call instead of keeping a copy. Without a binding or a living
// processor it returns nothing, and the action handlers then leave everything unchanged.
std::optional<AUv3HostProcessorConfig> AUv3HostNodeView::currentConfig() const {
    if (!binding_) return std::nullopt;
    auto processor = binding_->processor.lock();
    if (!processor) return std::nullopt;
    return processor->configuration();
}

// One-way: the flag is not cleared again here. Raising the revision makes answers still on their
// way from a load or an editor request stale, and dropping the binding turns later actions into
// no-ops. A second call does nothing.
void AUv3HostNodeView::invalidate() {
    if (isInvalidated_) return;
    isInvalidated_ = true;
    ++updateRevision_;
    binding_.reset();
    tearDownPlugin();
}

// Qt sends ParentChange after the parent has changed, so parentWidget() is already the new one.
// Moving directly from one parent to another therefore does not invalidate the view.
bool AUv3HostNodeView::event(QEvent* e) {
    // Taken out of the canvas: invalidated for good.
    if (e->type() == QEvent::ParentChange && !parentWidget()) invalidate();
    return QWidget::event(e);
}

// --- the unit list -------------------------------------------------------------------------

void AUv3HostNodeView::reloadComponents(AUv3ComponentKind kind,
                                        const std::optional<AUv3ComponentDescriptor>& selected) {
    // Popup entry i stands for components_[i], so the two are always refilled together.
    components_ = auv3host::availableComponents(*catalog_, kind);
    componentPopup_->clear();
    if (components_.empty()) {
        // This placeholder has no matching component. Disabling the popup marks that state, and
        // selectedComponentDescriptor checks it.
        componentPopup_->addItem(auv3host::kNoUnitsItem);
        componentPopup_->setEnabled(false);
        titleLabel_->setText(auv3host::kTitleNoUnits);
        return;
    }
    componentPopup_->setEnabled(true);
    for (const auto& component : components_) componentPopup_->addItem(qs(auv3host::componentTitle(component)));
    // With no selection, or one that is not in the list, the first entry is shown.
    int index = 0;
    if (selected) {
        for (std::size_t i = 0; i < components_.size(); ++i) {
            if (auv3host::descriptorOf(components_[i]) == *selected) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    componentPopup_->setCurrentIndex(index);
    titleLabel_->setText(qs(components_[static_cast<std::size_t>(index)].name));
}

// Also sets the title to the chosen unit's name, so calling it is more than a query. When no units
// exist the popup's index is 0 while components_ is empty; the enabled and range checks both turn
// that into no selection.
std::optional<AUv3ComponentDescriptor> AUv3HostNodeView::selectedComponentDescriptor() {
    const int index = componentPopup_->currentIndex();
    if (!componentPopup_->isEnabled() || index < 0 || static_cast<std::size_t>(index) >= components_.size())
        return std::nullopt;
    const auto& component = components_[static_cast<std::size_t>(index)];
    titleLabel_->setText(qs(component.name));
    return auv3host::descriptorOf(component);
}

// --- what is hosted ------------------------------------------------------------------------

void AUv3HostNodeView::updateEmbedVisibility(bool show) {
    pluginContainer_->setHidden(!show);
    // No editor is ever embedded here, so the label stands whenever shown.
    emptyStateLabel_->setVisible(show);
}

// Drops the unit and the loaded and loading marks, and restores the initial hint. It leaves the
// status text to the caller, and also keeps failedDescriptor_ and the revision. With nothing
// hosted it merely resets the hint.
void AUv3HostNodeView::tearDownPlugin() {
    hostedUnit_.reset();
    loadedDescriptor_.reset();
    loadingDescriptor_.reset();
    emptyStateLabel_->setText(auv3host::kEmptyStateInitial);
    // isHidden reads the container's own flag, so this also works before the window is on screen.
    if (!pluginContainer_->isHidden()) emptyStateLabel_->show();
}

// Brings the view in line with a configuration without sending anything to the engine, so both
// configure and the action handlers can use it. Not loaded means tear down; loaded with a
// selection means start a load, unless that unit is already loading, loaded or known to have
// failed.
void AUv3HostNodeView::applyConfig(const AUv3HostProcessorConfig& config) {
    std::optional<AUv3ComponentDescriptor> d = config.selectedComponent;
    if (!d) d = selectedComponentDescriptor();
    if (!config.isLoaded) {
        if (loadedDescriptor_ || hostedUnit_) tearDownPlugin();
        statusLabel_->setText(d ? "Ready to load" : "Select a plugin, then load it");
        updateEmbedVisibility(config.showEmbeddedView);
        return;
    }
    if (!d) {
        statusLabel_->setText("No plugin selected");
        return;
    }
    updateEmbedVisibility(config.showEmbeddedView);
    // d holds a value here, so an empty optional cannot match it. This is what lets configure run
    // repeatedly without starting the same load twice.
    if (loadingDescriptor_ == d || loadedDescriptor_ == d) return;
    // A load of this unit failed: the stored isLoaded alone does not retry it.
    if (failedDescriptor_ == d) return;
    // Reached only for a unit that differs from the loading, loaded and failed ones.
    startLoading(*d);
}

// Each load takes a new revision, which makes older answers stale. If unit A starts as revision 5
// and unit B as 6, A's late answer carries 5 and loadFinished drops it.
void AUv3HostNodeView::startLoading(const AUv3ComponentDescriptor& d) {
    const std::int64_t revision = ++updateRevision_;
    loadingDescriptor_ = d;
    statusLabel_->setText(qs("Loading " + d.name + "\u2026"));
    // The callback may run after the view is gone, so it must not reach members through this. The
    // life token and the queue are copied into locals for it to capture.
    std::weak_ptr<int> alive = alive_;
    ui::Scheduler* queue = mainQueue_;
    catalog_->instantiate(
        auv3host::descriptionOf(d), true,
        [this, alive, queue, revision, d](std::shared_ptr<audio::AudioUnitInstance> instance,
                                          std::optional<std::string> error) {
            // The answer is moved to the main queue before the view is touched. The life check
            // belongs inside the posted task: widgets are destroyed on the main thread, so the
            // view cannot vanish between the check and loadFinished. mutable allows the captured
            // instance and error to be moved on.
            queue->post([this, alive, revision, d, instance = std::move(instance), error = std::move(error)]() mutable {
                if (alive.expired()) return;
                loadFinished(revision, d, std::move(instance), std::move(error));
            });
        });
}

void AUv3HostNodeView::loadFinished(std::int64_t revision, const AUv3ComponentDescriptor& d,
                                    std::shared_ptr<audio::AudioUnitInstance> instance,
                                    std::optional<std::string> error) {
    // Must come first: a stale answer may not clear loadingDescriptor_, which by then belongs to a
    // newer load.
    if (revision != updateRevision_ || isInvalidated_) return;
    loadingDescriptor_.reset();
    if (error || !instance) {
        loadedDescriptor_.reset();
        hostedUnit_.reset();
        // Remembered so that applyConfig does not retry while the stored configuration still says
        // loaded. Choosing a kind or component, or pressing Load, clears it.
        failedDescriptor_ = d;
        statusLabel_->setText("Load failed");
        emptyStateLabel_->setText(error ? qs(*error) : QString("Plugin instance was nil"));
        return;
    }
    // Has to run before the new unit is stored, because it resets hostedUnit_ and
    // loadedDescriptor_. It also releases any unit hosted before.
    tearDownPlugin();
    hostedUnit_ = instance;
    loadedDescriptor_ = d;
    statusLabel_->setText("Loaded");
    emptyStateLabel_->setText("Plugin loaded. Waiting for custom UI\u2026");
    std::weak_ptr<int> alive = alive_;
    ui::Scheduler* queue = mainQueue_;
    // Weak, so a waiting editor request does not keep an unloaded unit alive, and no cycle forms
    // if the unit holds on to the callback.
    std::weak_ptr<audio::AudioUnitInstance> weakInstance = instance;
    // The request reuses the load's revision, so starting another load also outdates this answer.
    // The bool is ignored, since both outcomes lead to the same display.
    instance->requestEditor([this, alive, queue, revision, weakInstance](bool) {
        queue->post([this, alive, revision, weakInstance] {
            if (alive.expired()) return;
            if (auto unit = weakInstance.lock()) editorAnswered(revision, unit);
        });
    });
}

// Comparing the unit is needed besides the revision: unloading clears hostedUnit_ without raising
// the revision, and a late answer would otherwise overwrite the status shown after it.
void AUv3HostNodeView::editorAnswered(std::int64_t revision, const std::shared_ptr<audio::AudioUnitInstance>& unit) {
    if (revision != updateRevision_ || isInvalidated_ || !hostedUnit_ || hostedUnit_ != unit) return;
    // Editors are not embedded on this platform, whatever the unit offers.
    statusLabel_->setText("Loaded without custom UI");
    emptyStateLabel_->setText("This plugin does not provide an embeddable view");
}

// --- actions -------------------------------------------------------------------------------

void AUv3HostNodeView::sendConfig(const AUv3HostProcessorConfig& config) {
    // Gives up silently if the binding, processor or engine is gone or the configuration cannot be
    // encoded. Callers get no result and update the view regardless.
    if (!binding_) return;
    auto processor = binding_->processor.lock();
    if (!processor) return;
    auto data = processor->encodeConfiguration(config);
    if (!data) return;
    auto engine = binding_->engine.lock();
    if (!engine) return;
    // Through the one road for panel edits: the choice is saved with the document.
    postEngineCommand(
        EngineCommand(EngineCommand::ApplyToolConfigData{binding_->nodeID, std::move(data).value(), false}), engine);
}

// Starts from a fresh configuration and carries over only the embed setting, since the old
// component belongs to another kind. The first unit of the new list is preselected, matching the
// popup's index 0, but not loaded.
void AUv3HostNodeView::kindChanged() {
    auto old = currentConfig();
    if (!old) return;
    const AUv3ComponentKind kind = auv3host::kindForIndex(kindPopup_->currentIndex());
    currentKind_ = kind;
    reloadComponents(kind, std::nullopt);
    failedDescriptor_.reset();
    AUv3HostProcessorConfig config;
    config.componentKind = kind;
    if (!components_.empty()) config.selectedComponent = auv3host::descriptorOf(components_.front());
    config.isLoaded = false;
    config.showEmbeddedView = old->showEmbeddedView;
    sendConfig(config);
    // Called explicitly because applyConfig tears down only when a unit is loaded or hosted. This
    // also clears a load in progress from loadingDescriptor_ and removes the error text of a
    // failed one.
    tearDownPlugin();
    applyConfig(config);
}

// Changes the selection within the stored configuration and keeps its other settings. The new unit
// is not loaded until Load is pressed.
void AUv3HostNodeView::componentChanged() {
    auto config = currentConfig();
    if (!config) return;
    failedDescriptor_.reset();
    config->selectedComponent = selectedComponentDescriptor();
    config->isLoaded = false;
    sendConfig(*config);
    tearDownPlugin();
    applyConfig(*config);
}

void AUv3HostNodeView::loadPressed() {
    auto config = currentConfig();
    if (!config) return;
    // Load asks again, also for a unit whose last load failed.
    failedDescriptor_.reset();
    config->selectedComponent = selectedComponentDescriptor();
    // With nothing to select this stays false, so applyConfig asks for a plugin instead of
    // starting a load.
    config->isLoaded = config->selectedComponent.has_value();
    sendConfig(*config);
    // Applies the local copy rather than reading the processor back, so the view does not depend
    // on when the engine carries out the command. If this unit is already loaded, no second load
    // starts.
    applyConfig(*config);
}

// Keeps the selected component, so the same unit can be loaded again with one press.
void AUv3HostNodeView::unloadPressed() {
    auto config = currentConfig();
    if (!config) return;
    config->isLoaded = false;
    sendConfig(*config);
    applyConfig(*config);
}

// Changes only what is shown: applyConfig is not called, and a hosted unit stays loaded while its
// container is hidden.
void AUv3HostNodeView::embedToggled() {
    auto config = currentConfig();
    if (!config) return;
    config->showEmbeddedView = viewToggle_->isChecked();
    sendConfig(*config);
    updateEmbedVisibility(config->showEmbeddedView);
}

// --- what it shows -------------------------------------------------------------------------

std::string AUv3HostNodeView::titleText() const {
    return titleLabel_->text().toStdString();
}
std::string AUv3HostNodeView::statusText() const {
    return statusLabel_->text().toStdString();
}
std::string AUv3HostNodeView::emptyStateText() const {
    return emptyStateLabel_->text().toStdString();
}
// Both flags count, because a hidden container hides the label without changing the label's own
// flag. Unlike isVisible, isHidden does not require the window to be shown.
bool AUv3HostNodeView::emptyStateVisible() const {
    return !emptyStateLabel_->isHidden() && !pluginContainer_->isHidden();
}
bool AUv3HostNodeView::containerVisible() const {
    return !pluginContainer_->isHidden();
}
// Lists the popup's entries as displayed, so without units it holds the single placeholder text.
std::vector<std::string> AUv3HostNodeView::componentTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < componentPopup_->count(); ++i) titles.push_back(componentPopup_->itemText(i).toStdString());
    return titles;
}
bool AUv3HostNodeView::componentPopupEnabled() const {
    return componentPopup_->isEnabled();
}
int AUv3HostNodeView::selectedKindIndex() const {
    return kindPopup_->currentIndex();
}
int AUv3HostNodeView::selectedComponentIndex() const {
    return componentPopup_->currentIndex();
}

// --- layout and look -----------------------------------------------------------------------

void AUv3HostNodeView::layoutControls() {
    // The frames are computed from this height and then flipped with it, so both steps must use
    // the same value.
    const double H = height();
    const auto f = auv3host::layoutFrames(width(), H);
    titleLabel_->setGeometry(qrect(auv3host::flipped(f.title, H)));
    statusLabel_->setGeometry(qrect(auv3host::flipped(f.status, H)));
    kindPopup_->setGeometry(qrect(auv3host::flipped(f.kindPopup, H)));
    componentPopup_->setGeometry(qrect(auv3host::flipped(f.componentPopup, H)));
    loadButton_->setGeometry(qrect(auv3host::flipped(f.load, H)));
    unloadButton_->setGeometry(qrect(auv3host::flipped(f.unload, H)));
    viewToggle_->setGeometry(qrect(auv3host::flipped(f.viewToggle, H)));
    pluginContainer_->setGeometry(qrect(auv3host::flipped(f.container, H)));
    // Relative to the container, so it needs no flip, but must follow the container's setGeometry,
    // whose new size it reads. A 200 by 100 container gives a label of 184 by 84 at 8, 8.
    emptyStateLabel_->setGeometry(pluginContainer_->rect().adjusted(8, 8, -8, -8));
}

void AUv3HostNodeView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutControls();
}

// Only a faint white tint, so whatever lies behind the node view still shows through.
void AUv3HostNodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, ui::toQColor(ui::Color::white(0.03)));
}

}  // namespace qv
