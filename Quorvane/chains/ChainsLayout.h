// ChainsLayout: a studio tab in the chains mode. For now one row per chain:
// its input and output named, and a tool chip per user tool between them,
// which taps open into the tool's controls. The editing chains screen replaces
// it.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

class QVBoxLayout;

namespace qv {

class ChainsToolChip;
class Modular;

class ChainsLayout : public QWidget {
    Q_OBJECT
public:
    // Removes a tool (node id, chain anchor) from the studio and syncs it.
    using ToolRemover = std::function<void(const UUID& node, const UUID& anchor)>;

    explicit ChainsLayout(std::shared_ptr<Modular> modular, QWidget* parent = nullptr);
    // Without one, a chip's removal does nothing.
    void setToolRemover(ToolRemover remover) { remover_ = std::move(remover); }
    // Re-reads the studio's chains.
    void refresh();
    // The lines as shown, for tests.
    std::vector<std::string> chainLines() const { return lines_; }
    // The chip of a tool, or null.
    ChainsToolChip* chip(const UUID& node) const;

private:
    void scheduleRefresh();
    void toggleExpanded(const UUID& node);

    std::shared_ptr<Modular> modular_;
    QVBoxLayout* list_;
    std::vector<std::string> lines_;
    std::map<UUID, ChainsToolChip*> chips_;
    ToolRemover remover_;
    Subscription orderSubscription_;
    Subscription expandedSubscription_;
    bool refreshQueued_ = false;
};

}  // namespace qv
