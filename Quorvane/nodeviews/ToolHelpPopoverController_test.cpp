/*
 * Builds the tool help card for chosen tool types and checks its sections, rows, notes, icon and
 * scrolling, mostly by looking widgets up through their object names. Checks of text or widget
 * counts mostly work on a card that was never shown, while those that depend on layout go through
 * showAt first. One test drives the card through ToolHelpPopover instead, where a flag owned by
 * the test and a call to sync() open and close it. The icon and grab tests also write PNG files
 * under QUORVANE_TEST_ARTIFACTS.
 */
#include "Quorvane/nodeviews/ToolHelpPopoverController.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <string>
#include <vector>

#include "Quorvane/nodeviews/ToolHelpPopover.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

// The texts of the card's labels, top to bottom.
std::vector<std::string> labelTexts(QWidget* card) {
    // findChildren descends through all nested widgets in child order, depth first, so the
    // sequence compared by the tests is the order of the widget tree and not one of measured
    // positions.
    std::vector<std::string> texts;
    for (QLabel* label : card->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    return texts;
}

// Matches on the object name, so renaming a widget in the card empties this list without any
// compile error. Hidden and not yet laid out labels are found too.
std::vector<std::string> textsNamed(QWidget* card, const char* name) {
    std::vector<std::string> texts;
    for (QLabel* label : card->findChildren<QLabel*>(name)) texts.push_back(label->text().toStdString());
    return texts;
}

// Searches for QWidget rather than QLabel, because dividers, dots and symbols need not be labels.
int countNamed(QWidget* card, const char* name) {
    return static_cast<int>(card->findChildren<QWidget*>(name).size());
}

// The events must be processed before a caller reads geometry: show() and resize() leave layout
// work pending, and sizes or scroll ranges read earlier could be stale.
void showAt(QWidget& card, int width, int height = ToolHelpPopoverController::preferredHeight) {
    card.resize(width, height);
    card.show();
    QApplication::processEvents();
}

TEST(ToolHelpPopoverController, ASummaryOnlyEntryShowsHeaderAndSummaryWithoutSections) {
    ToolHelpPopoverController card(ToolType::nrpnDisassembler);
    showAt(card, 348);
    // The whole list is compared, so any further QLabel on the card fails this, even one with
    // empty text.
    EXPECT_EQ(labelTexts(&card),
              (std::vector<std::string>{"NRPN Disassembler",
                                        std::string(ToolHelpEntry::entry(ToolType::nrpnDisassembler).summary)}));
    EXPECT_EQ(countNamed(&card, "tool-help-divider"), 0);
    EXPECT_EQ(countNamed(&card, "tool-help-heading"), 0);
}

TEST(ToolHelpPopoverController, MonitorShowsItsValueInputAndNoMidiLearnSection) {
    ToolHelpPopoverController card(ToolType::messageList);
    EXPECT_EQ(textsNamed(&card, "tool-help-heading"),
              (std::vector<std::string>{"CONTROLS", "VALUE INPUTS (BLUE PORTS)"}));
    // One divider per section: two headings here give two, and the summary-only card has none of
    // either.
    EXPECT_EQ(countNamed(&card, "tool-help-divider"), 2);
    EXPECT_EQ(countNamed(&card, "tool-help-midi-learn-note"), 0);
    const auto labels = textsNamed(&card, "tool-help-row-label");
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Clear", "Scroll-to-Bottom", "Message Filter", "Row Selection", "Value"}));
}

TEST(ToolHelpPopoverController, SectionsFollowInTheirFixedOrder) {
    ToolHelpPopoverController card(ToolType::transpose);
    EXPECT_EQ(textsNamed(&card, "tool-help-heading"),
              (std::vector<std::string>{"CONTROLS", "HEADER MENU", "MIDI LEARN", "VALUE INPUTS (BLUE PORTS)"}));
    // Rows of all sections arrive as one flat list, which is why "Semitones" appears twice, first
    // as a control and last as a value input.
    EXPECT_EQ(textsNamed(&card, "tool-help-row-label"),
              (std::vector<std::string>{"Semitones", "Channel", "Limit To Channel", "Semitones (live ride)",
                                        "Channel (one-shot)", "Semitones"}));
    EXPECT_EQ(textsNamed(&card, "tool-help-midi-learn-note"),
              (std::vector<std::string>{std::string(ToolHelpPopoverController::standardMidiLearnNote)}));
}

TEST(ToolHelpPopoverController, AGeneralMidiLearnEntryBecomesTheNoteAndIsNotListedAgain) {
    for (ToolType type : {ToolType::looper, ToolType::playheads}) {
        ToolHelpPopoverController card(type);
        const ToolHelpEntry entry = ToolHelpEntry::entry(type);
        // front() needs a non-empty midiLearn list, and the general entry has to be its first
        // element for the card to show that text as the note.
        EXPECT_EQ(textsNamed(&card, "tool-help-midi-learn-note"),
                  (std::vector<std::string>{std::string(entry.midiLearn.front().description)}));
        const auto labels = textsNamed(&card, "tool-help-row-label");
        EXPECT_EQ(std::count(labels.begin(), labels.end(), "MIDI Learn"), 0);
    }
    ToolHelpPopoverController looper(ToolType::looper);
    // The looper's other sections add rows as well, so only labels holding "(live ride)" are kept;
    // exactly one must remain.
    std::vector<std::string> learnRows;
    for (const auto& label : textsNamed(&looper, "tool-help-row-label"))
        if (label.find("(live ride)") != std::string::npos) learnRows.push_back(label);
    EXPECT_EQ(learnRows, (std::vector<std::string>{"Swing / Prob / Fdbk / Trans (live ride)"}));
}

TEST(ToolHelpPopoverController, MidiLearnWithoutTargetsShowsTheHeadingAndTheStandardNoteAlone) {
    // The entry passed as second argument takes the place of the one looked up for the type. Its
    // midiLearn list stays empty while hasMidiLearn is set, so the section has to appear because
    // of the flag alone.
    ToolHelpEntry entry;
    entry.summary = "A tool whose targets are not listed.";
    entry.hasMidiLearn = true;
    ToolHelpPopoverController card(ToolType::constant, entry);
    EXPECT_EQ(textsNamed(&card, "tool-help-heading"), (std::vector<std::string>{"MIDI LEARN"}));
    EXPECT_EQ(textsNamed(&card, "tool-help-midi-learn-note"),
              (std::vector<std::string>{std::string(ToolHelpPopoverController::standardMidiLearnNote)}));
    EXPECT_TRUE(textsNamed(&card, "tool-help-row-label").empty());
}

TEST(ToolHelpPopoverController, TheHeaderImageIsDescribedByTheDisplayName) {
    for (ToolType type : {ToolType::lfo, ToolType::auv3Host, ToolType::messageList}) {
        ToolHelpPopoverController card(type);
        QWidget* image = ui::testing::find(&card, "tool-help-header-image");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->accessibleDescription().toStdString(), displayName(type));
        // What assistive technology reads.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(image);
        // Setting the property on the widget does not prove what its accessibility interface
        // answers, so description and role are read again from the interface.
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), displayName(type));
        EXPECT_EQ(accessible->role(), QAccessible::Graphic);
        EXPECT_EQ(image->size(), QSize(18, 18));
        EXPECT_EQ(textsNamed(&card, "tool-help-title"), (std::vector<std::string>{std::string(displayName(type))}));
    }
}

TEST(ToolHelpPopoverController, TheColumnKeepsItsWidthAndTheCardScrollsVerticallyOnly) {
    // The first width equals the card's size hint and the second is wider, which shows that extra
    // room does not stretch the column.
    for (int width : {348, 600}) {
        SCOPED_TRACE(width);
        ToolHelpPopoverController card(ToolType::looper);
        showAt(card, width);
        EXPECT_EQ(card.column()->width(), ToolHelpPopoverController::columnWidth);
        EXPECT_EQ(card.scrollView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Switching the bar off only hides it; a maximum of 0 proves that the content is no wider
        // than the viewport.
        EXPECT_EQ(card.scrollView()->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(card.scrollView()->verticalScrollBar()->maximum(), 0) << "the looper's card is taller than 440";
        EXPECT_EQ(card.scrollView()->verticalScrollBar()->value(), 0);
        // The looper's MIDI-learn note is the longest text: it wraps inside the column.
        auto notes = card.findChildren<QLabel*>("tool-help-midi-learn-note");
        ASSERT_EQ(notes.size(), 1);
        QLabel* note = notes.front();
        EXPECT_LE(note->geometry().right(), ToolHelpPopoverController::columnWidth);
        // A height above three text lines shows that the note really wrapped instead of being cut
        // off on one line.
        EXPECT_GT(note->height(), 3 * note->fontMetrics().height());
        // The note's right edge is converted to column coordinates, since its geometry() is
        // relative to its direct parent, and has to stay 14 pixels clear of the column's edge.
        EXPECT_LE(note->mapTo(card.column(), QPoint(note->width(), 0)).x(),
                  ToolHelpPopoverController::columnWidth - 14);
    }
    EXPECT_EQ(ToolHelpPopoverController(ToolType::lfo).sizeHint(), QSize(348, 440));
}

TEST(ToolHelpPopover, EveryOpeningBuildsANewCardThatStartsAtTheTop) {
    QWidget window;
    window.resize(400, 200);
    auto* chip = new QPushButton("LFO", &window);
    chip->setGeometry(20, 20, 80, 24);
    window.show();
    QApplication::processEvents();

    // Declared before the popover because both lambdas capture it by reference, so it has to
    // outlive help.
    bool presented = false;
    ToolHelpPopover help(
        chip, ToolType::looper, [&] { return presented; }, [&](bool v) { presented = v; }, ui::Edge::bottom);
    // Changing the plain bool notifies nobody; sync() is what makes the popover compare the flag
    // with its own state.
    presented = true;
    help.sync();
    QApplication::processEvents();
    ASSERT_NE(help.popover(), nullptr);
    auto* first = qobject_cast<ToolHelpPopoverController*>(help.popover()->content());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(348, 440));
    EXPECT_EQ(help.popover()->arrowEdge(), ui::Edge::bottom);
    // The first card is left scrolled to its end so that a reused card would be noticed below. The
    // check for a value above 0 makes sure there was something to scroll.
    QScrollBar* bar = first->scrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_GT(bar->value(), 0);

    presented = false;
    help.sync();
    QApplication::processEvents();
    presented = true;
    help.sync();
    QApplication::processEvents();
    auto* second = qobject_cast<ToolHelpPopoverController*>(help.popover()->content());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->scrollView()->verticalScrollBar()->value(), 0);
    presented = false;
    help.sync();
}

// Counts pixels more than half opaque, judging by alpha alone, so the colour of the glyph does not
// matter and faint antialiased edges are left out.
int inkedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
    }
    return n;
}

TEST(ToolHelpPopoverController, EveryToolIconAndSectionSymbolHasAGlyph) {
    // These two symbols are added by hand because they belong to sections, whereas the rest come
    // from the tool types.
    std::vector<std::string> names{"line.3.horizontal", "antenna.radiowaves.left.and.right"};
    for (ToolType type : allToolTypes()) names.emplace_back(iconName(type));
    // A sheet of every glyph at the card's header size, to look at.
    constexpr int kPerRow = 10, kCell = 40;
    // Rounds up so that a partly filled last row gets its space: 23 names give (23 + 9) / 10 = 3
    // rows.
    const int rows = static_cast<int>((names.size() + kPerRow - 1) / kPerRow);
    QImage sheet(kPerRow * kCell, rows * kCell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(38, 38, 38));
    QPainter painter(&sheet);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(ui::Symbols::isAvailable(names[i]));
        const QImage img = ui::QtPainter::symbolPixmap(names[i], 24, ui::Color::white()).toImage();
        // The two bounds catch a blank image and a nearly solid box: more than 20 inked pixels,
        // but fewer than 432, three quarters of a 24 by 24 square.
        EXPECT_GT(inkedPixels(img), 20);
        EXPECT_LT(inkedPixels(img), 24 * 24 * 3 / 4);
        // Index 13 lands in column 3, row 1, so its glyph starts at (126, 46). The margin of 6 on
        // both sides of 28 fills the cell of 40.
        const int col = static_cast<int>(i) % kPerRow, row = static_cast<int>(i) / kPerRow;
        ui::QtPainter::paintSymbol(painter, names[i], QRectF(col * kCell + 6, row * kCell + 6, 28, 28), Qt::white);
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    // QImage::save does not create directories, so the path has to exist first.
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    EXPECT_TRUE(sheet.save(QString(QUORVANE_TEST_ARTIFACTS) + "/tool_help_icons.png"));
}

TEST(ToolHelpPopoverController, HeaderMenuAndMidiLearnRowsCarryTheirSectionSymbol) {
    // Rows are icon rows only in the header-menu and MIDI-learn sections; a
    // dot stands in front of every row of the other two.
    ToolHelpPopoverController card(ToolType::transpose);
    // Two controls and one value input make the three dots; one header-menu row and two MIDI-learn
    // rows make the three symbols.
    EXPECT_EQ(countNamed(&card, "tool-help-row-label"), 6);
    EXPECT_EQ(countNamed(&card, "tool-help-row-symbol"), 3);
    EXPECT_EQ(countNamed(&card, "tool-help-row-dot"), 3);
}

// Writes two images for each listed tool, meant for looking at; the assertions only require that
// each grab returns a non-empty result.
TEST(ToolHelpPopoverController, Grabs) {
    for (auto [type, name] :
         {std::pair{ToolType::transpose, "tool_help_transpose"}, std::pair{ToolType::looper, "tool_help_looper"},
          std::pair{ToolType::lfo, "tool_help_lfo"}, std::pair{ToolType::playheads, "tool_help_playheads"},
          std::pair{ToolType::nrpnDisassembler, "tool_help_nrpn_disassembler"},
          std::pair{ToolType::filter, "tool_help_filter"}}) {
        ToolHelpPopoverController card(type);
        showAt(card, 348);
        EXPECT_FALSE(ui::testing::grabPng(&card, name, QUORVANE_TEST_ARTIFACTS).empty());
        // The whole column as well, to read every row.
        EXPECT_FALSE(
            ui::testing::grabPng(card.column(), std::string(name) + "_column", QUORVANE_TEST_ARTIFACTS).empty());
    }
}

}  // namespace
}  // namespace qv
