// DashboardEmptyState: the placeholder of the dashboard section while no
// endpoint has a dashboard: the piano-keys symbol and a hint to play.
#pragma once

#include <QWidget>

namespace qv::window {

class DashboardEmptyState : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* message = "Play your instrument to see MIDI data";
    explicit DashboardEmptyState(QWidget* parent = nullptr);
};

}  // namespace qv::window
