// ChainsLayout: a studio tab in the chains mode. For now a read-only list of
// the studio's chains, one line per chain with its tools in order; the
// editing chains screen replaces it.
#pragma once

#include <QWidget>

#include <memory>

#include "platform/base/Observable.h"

class QVBoxLayout;

namespace qv {

class Modular;

class ChainsLayout : public QWidget {
    Q_OBJECT
public:
    explicit ChainsLayout(std::shared_ptr<Modular> modular, QWidget* parent = nullptr);
    // Re-reads the studio's chains.
    void refresh();
    // The lines as shown, for tests.
    std::vector<std::string> chainLines() const { return lines_; }

private:
    std::shared_ptr<Modular> modular_;
    QVBoxLayout* list_;
    std::vector<std::string> lines_;
    Subscription orderSubscription_;
};

}  // namespace qv
