// The window sizes that node placement reads: the main window's content area,
// and the tools added from the palette staying inside that window.
#include "Quorvane/app/main/QtWindowMetrics.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>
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

// The main window's tabs show below a strip: a new node must fit in the area
// below it, so that area is the content when a widget marks it.
TEST_F(WindowMetricsTest, TheTabsContentAreaBelowTheStripIsTheContentWhereMarked) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget;
    strip->setFixedHeight(60);
    auto* area = new QWidget;
    area->setProperty(kTabContentAreaProperty, true);
    layout->addWidget(strip);
    layout->addWidget(area, 1);
    window.setCentralWidget(central);
    QApplication::processEvents();
    QtWindowMetrics metrics([this] { return &window; });
    const auto content = metrics.mainWindowContent();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->width, central->width());
    EXPECT_EQ(content->height, central->height() - 60);
    area->hide();
    EXPECT_EQ(metrics.mainWindowContent()->height, central->height());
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
