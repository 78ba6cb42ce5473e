// The window sizes that node placement reads: the main window's content area,
// and the tools added from the palette staying inside that window.
#include "Quorvane/app/main/QtWindowMetrics.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv::app {
namespace {

class WindowMetricsTest : public qv::testing::StudioEditingFixture {
protected:
    WindowMetricsTest() {
        window.setCentralWidget(new QWidget);
        window.menuBar()->addMenu("Quorvane");
        window.resize(900, 620);
        window.show();
    }
    QMainWindow window;
};

TEST_F(WindowMetricsTest, TheMainWindowGivesItsContentAreaAndHiddenWindowsNone) {
    QtWindowMetrics metrics([this] { return &window; });
    const auto content = metrics.mainWindowContent();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->width, window.centralWidget()->width());
    EXPECT_EQ(content->height, window.centralWidget()->height());
    EXPECT_LT(content->height, 620);  // below the menu bar
    bool listed = false;
    for (const auto& w : metrics.windows()) listed = listed || (w.contentSize == *content && !w.isSheet);
    EXPECT_TRUE(listed);

    window.hide();
    EXPECT_FALSE(metrics.mainWindowContent());
    EXPECT_FALSE(QtWindowMetrics([] { return nullptr; }).mainWindowContent());
}

TEST_F(WindowMetricsTest, ToolsAddedFromThePaletteStayInsideTheWindow) {
    model->setWindowMetrics(std::make_shared<QtWindowMetrics>([this] { return &window; }));
    const auto m = studio(ModularDisplayMode::modular);
    for (int i = 0; i < 5; ++i) model->addToolAtFreeSpot(ToolType::transpose, m);
    const auto [panX, panY, zoom] = ActivityViewModel::canvasTransform(*m);
    const double width = window.centralWidget()->width();
    const auto graph = graphSnapshot(*m);
    ASSERT_EQ(graph.nodes().size(), 5u);
    for (const auto& n : graph.nodes())
        EXPECT_LE((n.position.x + n.size.width * 0.5) * zoom + panX, width) << n.position.x;
    (void)panY;
}

}  // namespace
}  // namespace qv::app
