// ChainsLayout: the chains screen, the content of a studio tab in chains
// mode. A toolbar with Convert to Modular (which asks first when there are
// chains), then either the chain rows (one per chainOrder entry whose chain
// resolves, with Add Chain under them) or, with no entries at all, the empty
// state with its artwork, Add Chain and Browse Templates.
//
// The screen changes no graph itself: each action is a session operation,
// then (for chains added or deleted) a canvas rebuild, then the tab's dirty
// flag and the session's save. Rows are rebuilt from the studio on the turn
// after the chain order or the graph changed. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsToolChip.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Binding.h"
#include "platform/ui/core/CoalescedTask.h"

class QStackedLayout;
class QVBoxLayout;

namespace qv::ui {
class KeyedChildren;
class Popover;
class Sheet;
}  // namespace qv::ui

namespace qv {

ui::Scheduler& nodeControlScheduler();  // the node controls' main queue

class AppTab;
class ChainsChainRowView;
class ChainsEditing;
class Modular;
struct PresetTemplate;

class ChainsLayout : public QWidget {
    Q_OBJECT
public:
    using TemplateChoice = std::function<void(std::optional<PresetTemplate>)>;
    // A sheet over the window, bound to the flag, holding the template
    // picker that reports its choice (none when left without one).
    using TemplateSheetFactory =
        std::function<std::unique_ptr<ui::Sheet>(QWidget* parentWindow, ui::Binding<bool>, TemplateChoice)>;

    struct Services {
        TemplateSheetFactory templateSheet;  // none: Browse Templates shows nothing
        ChainsToolChip::Services chipServices;
    };

    static constexpr const char* kEmptyText = "Start with a template or add a chain.";
    static constexpr const char* kConvertTitle = "Convert to Modular?";
    static constexpr const char* kConvertText =
        "This changes the tab from Chains to Modular and can\u2019t be switched back.";
    static constexpr int kConfirmationWidth = 250;

    ChainsLayout(std::shared_ptr<ChainsEditing> editing, std::shared_ptr<AppTab> tab, std::shared_ptr<Modular> modular,
                 bool showTemplatePicker = false, Services services = {}, QWidget* parent = nullptr);
    ~ChainsLayout() override;

    // The screen's actions, in the order their buttons run them.
    void addChain();
    void deleteChain(const UUID& anchor);
    void markTabDirtyAndSave();
    void convertToModular();
    void templateChosen(const std::optional<PresetTemplate>& preset);
    // The Convert button: asks when there are chains, else converts.
    void switchToModularClicked();

    bool showingConvertConfirmation() const { return showingConvertConfirmation_; }
    void setShowingConvertConfirmation(bool shown);
    bool showTemplatePicker() const { return showTemplatePicker_; }
    void setShowTemplatePicker(bool shown);

    // Re-reads the studio now.
    void refresh();

    bool showsEmptyState() const;
    // The rows in list order, and the row of an anchor (null when none).
    std::vector<ChainsChainRowView*> rows() const;
    ChainsChainRowView* row(const UUID& anchor) const;
    ui::Popover* convertConfirmation() const { return convertPopover_; }
    ui::Sheet* templateSheet() const { return sheet_.get(); }

private:
    void scheduleRefresh();
    void watchCanvas();
    QWidget* makeToolbar();
    QWidget* makeEmptyState();
    QWidget* makeList();

    std::shared_ptr<ChainsEditing> editing_;
    std::shared_ptr<AppTab> tab_;
    std::shared_ptr<Modular> modular_;
    Services services_;
    bool showTemplatePicker_;
    bool showingConvertConfirmation_ = false;

    QStackedLayout* content_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::unique_ptr<ui::KeyedChildren> rows_;
    ui::Popover* convertPopover_ = nullptr;
    std::unique_ptr<ui::Sheet> sheet_;

    const void* watchedCanvas_ = nullptr;
    Subscription orderSubscription_;
    Subscription enabledSubscription_;
    Subscription nodesSubscription_;
    Subscription connectionsSubscription_;
    ui::CoalescedTask refreshTask_{&nodeControlScheduler, [this] { refresh(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
