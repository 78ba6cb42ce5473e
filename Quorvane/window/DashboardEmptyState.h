// DashboardEmptyState: the placeholder of the dashboard section while no
// endpoint has a dashboard: the piano-keys symbol and a hint. Before any
// message it asks the musician to play; once messages came (a clock, say)
// that gave the dashboard nothing to show, it says what is missing.
#pragma once

#include <QWidget>

class QLabel;

namespace qv::window {

class DashboardEmptyState : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* message = "Play your instrument to see MIDI data";
    static constexpr const char* noKeysHeldMessage = "No keys held";
    explicit DashboardEmptyState(QWidget* parent = nullptr);

    // Whether the tab has shown messages: which hint the state gives.
    void setMessagesArrived(bool arrived);
    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
    bool arrived_ = false;
};

}  // namespace qv::window
