// AUv3HostNodeView: the body of an audio-unit host node. The user picks a
// kind of unit and one of its units, loads and unloads it, and chooses
// whether its editor shows inside the node. Every change is posted to the
// studio's engine as the node's whole configuration; the view reads the
// configuration only as a copy. What is actually hosted lives in the view.
//
// Units come from an AudioUnitCatalog (on Linux: none, and every load
// fails). A failed load is remembered, so the canvas's repeated configure
// calls do not start it again until Load is pressed or the kind or unit
// changes. Once removed from its parent the view is invalidated for good.
// Main thread only; load completions hop onto the main queue.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/nodeviews/AUv3HostRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qv {

class CanvasNode;
class EngineCommandSink;

namespace ui {
class Scheduler;
}

class AUv3HostNodeView : public QWidget {
    Q_OBJECT
public:
    // Null catalogue: the system's. Null scheduler: the main queue.
    explicit AUv3HostNodeView(std::shared_ptr<audio::AudioUnitCatalog> catalog = nullptr,
                              ui::Scheduler* mainQueue = nullptr, QWidget* parent = nullptr);
    ~AUv3HostNodeView() override;

    // Binds the view to the node (nothing unless its processor is an
    // AUv3HostProcessor) and shows its configuration. Called again on every
    // refresh; the unit list is asked for anew each time.
    void configure(const CanvasNode& node, std::shared_ptr<EngineCommandSink> engine);
    // Leaves the canvas for good: later configure calls and completions do nothing.
    void invalidate();
    bool isInvalidated() const { return isInvalidated_; }

    // The control actions (also what the controls' signals call).
    void kindChanged();
    void componentChanged();
    void loadPressed();
    void unloadPressed();
    void embedToggled();

    // What the view shows, for tests and the canvas.
    std::string titleText() const;
    std::string statusText() const;
    std::string emptyStateText() const;
    bool emptyStateVisible() const;
    bool containerVisible() const;
    std::vector<std::string> componentTitles() const;
    bool componentPopupEnabled() const;
    int selectedKindIndex() const;
    int selectedComponentIndex() const;
    AUv3ComponentKind currentKind() const { return currentKind_; }
    const std::optional<AUv3ComponentDescriptor>& loadedDescriptor() const { return loadedDescriptor_; }
    const std::optional<AUv3ComponentDescriptor>& loadingDescriptor() const { return loadingDescriptor_; }
    std::int64_t updateRevision() const { return updateRevision_; }
    bool isBound() const;

    QComboBox* kindPopup() const { return kindPopup_; }
    QComboBox* componentPopup() const { return componentPopup_; }
    QPushButton* loadButton() const { return loadButton_; }
    QPushButton* unloadButton() const { return unloadButton_; }
    QCheckBox* viewToggle() const { return viewToggle_; }
    QWidget* pluginContainer() const { return pluginContainer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Binding;

    void layoutControls();
    void reloadComponents(AUv3ComponentKind kind, const std::optional<AUv3ComponentDescriptor>& selected);
    std::optional<AUv3ComponentDescriptor> selectedComponentDescriptor();
    void updateEmbedVisibility(bool show);
    void tearDownPlugin();
    void applyConfig(const AUv3HostProcessorConfig& config);
    void startLoading(const AUv3ComponentDescriptor& descriptor);
    void loadFinished(std::int64_t revision, const AUv3ComponentDescriptor& descriptor,
                      std::shared_ptr<audio::AudioUnitInstance> instance, std::optional<std::string> error);
    void editorAnswered(std::int64_t revision, const std::shared_ptr<audio::AudioUnitInstance>& instance);
    void sendConfig(const AUv3HostProcessorConfig& config);
    // The bound processor's configuration; none when unbound.
    std::optional<AUv3HostProcessorConfig> currentConfig() const;

    QLabel* titleLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QComboBox* kindPopup_ = nullptr;
    QComboBox* componentPopup_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    QPushButton* unloadButton_ = nullptr;
    QCheckBox* viewToggle_ = nullptr;
    QWidget* pluginContainer_ = nullptr;
    QLabel* emptyStateLabel_ = nullptr;

    std::shared_ptr<audio::AudioUnitCatalog> catalog_;
    ui::Scheduler* mainQueue_;
    std::unique_ptr<Binding> binding_;
    std::vector<audio::AudioUnitComponent> components_;
    AUv3ComponentKind currentKind_ = AUv3ComponentKind::instrument;
    std::optional<AUv3ComponentDescriptor> loadedDescriptor_;
    std::optional<AUv3ComponentDescriptor> loadingDescriptor_;
    // The unit whose last load failed: not retried by configure alone.
    std::optional<AUv3ComponentDescriptor> failedDescriptor_;
    std::shared_ptr<audio::AudioUnitInstance> hostedUnit_;
    std::int64_t updateRevision_ = 0;
    bool isInvalidated_ = false;
    bool filling_ = false;  // refilling a pop-up: its signals are not the user's
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv
