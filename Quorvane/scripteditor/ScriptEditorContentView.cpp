/*
 * Keeps the script editor's widgets and a script processor in step, in both directions. A
 * repeating timer set up by bind() calls refresh(), which copies the processor's configuration,
 * status and log into the widgets. User edits go the other way: typing, choosing a language and
 * Build change the configuration through replaceConfiguration(), which encodes the result and
 * hands it to send() for the engine. Two flags mark text and format changes made by the view
 * itself, so that they are not taken for typing. Widget positions come from ScriptEditorLayout and
 * are applied again after each refresh and resize.
 */
#include "Quorvane/scripteditor/ScriptEditorContentView.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/scripteditor/ScriptCodeTextView.h"
#include "Quorvane/scripteditor/ScriptEditorLayout.h"
#include "Quorvane/scripteditor/ScriptSyntaxHighlighter.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

// The name includes the alpha, as in #ffff0000 for opaque red, so a translucent colour keeps its
// transparency in a style sheet.
QString colourName(ui::Color c) {
    return ui::toQColor(c).name(QColor::HexArgb);
}

void setTextColour(QWidget* widget, ui::Color colour) {
    // refresh() comes through here on every tick. Both roles are set together below, so checking
    // one is enough to skip a needless palette change.
    if (widget->palette().color(QPalette::WindowText) == ui::toQColor(colour)) return;
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, ui::toQColor(colour));
    p.setColor(QPalette::Text, ui::toQColor(colour));
    widget->setPalette(p);
}

QLabel* makeLabel(QWidget* parent, const QString& text, ui::Font font, ui::Color colour) {
    auto* label = new QLabel(text, parent);  // owned by the parent
    label->setFont(ui::Fonts::qfont(font));
    setTextColour(label, colour);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* title, const char* id, const char* label) {
    auto* button = new QPushButton(QString::fromUtf8(title), parent);  // owned by the parent
    button->setFont(ui::Fonts::qfont(ui::Font::system(11)));
    // With tab focus only, a click on Build or Clear Log does not take the focus from the code
    // view, so the refresh(false) that follows still leaves the text being typed alone.
    button->setFocusPolicy(Qt::TabFocus);
    ui::setAccessibilityIdentifier(button, id);
    ui::setAccessibilityLabel(button, label);
    return button;
}

// At most `maxLines` lines of `text` wrapped to `width`, the last one cut
// with an ellipsis when more would follow.
QString wrappedToLines(const QString& text, const QFont& font, int width, int maxLines) {
    // Without a positive width there is nothing to wrap to, so the text comes back whole.
    if (text.isEmpty() || width <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line's text length is known only once its width is set, so this must come before the
        // line is read.
        line.setLineWidth(width);
        // With maxLines 3, two lines are taken as wrapped; the third then receives all the
        // remaining text and is cut to the width. Text that fits in what is left gets no ellipsis.
        if (lines.size() + 1 == maxLines) {
            // Line breaks become spaces because the rest has to fit on one line.
            const QString rest = text.mid(line.textStart()).replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimming drops the space that a break between words leaves at the end of the line.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ScriptEditorContentView::ScriptEditorContentView(ui::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler) {
    const ScriptEditorTheme& theme = ScriptEditorTheme::shared();
    // The child widgets do not exist yet. This is harmless because Qt holds back the resize event
    // of a widget not yet shown, so resizeEvent() does not meet null labels.
    resize(760, 560);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ui::toQColor(theme.windowBackground));
    setPalette(background);

    // Dark controls and slim scrollers that stay out of the code's way.
    setStyleSheet(
        QStringLiteral(
            "QComboBox, QPushButton#script-editor-clear-log { background: #3a3a3e; color: #e6e6e8;"
            " border: 1px solid #4a4a4f; border-radius: 5px; padding: 2px 8px; }"
            "QComboBox QAbstractItemView { background: #2c2c30; color: #e6e6e8; selection-background-color: %1; }"
            "QPushButton#script-editor-clear-log:pressed { background: #505056; }"
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
            "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
            "QScrollBar::handle { background: rgba(255, 255, 255, 70); border-radius: 2px; min-width: 20px; "
            "min-height: 20px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(colourName(ui::Theme::accent())));

    titleLabel_ = makeLabel(this, QStringLiteral("Script"), ui::Font::system(15, ui::FontWeight::semibold), theme.text);

    languagePopup_ = new QComboBox(this);  // owned by this view
    // The position in this list is the number stored as the configuration's language: 0, 1 and 2
    // in this order. Reordering the items would change what stored numbers select.
    languagePopup_->addItems({QStringLiteral("JavaScript"), QStringLiteral("Lua"), QStringLiteral("AppleScript")});
    languagePopup_->setFont(ui::Fonts::qfont(ui::Font::system(12)));
    ui::setAccessibilityIdentifier(languagePopup_, "script-language");
    // activated fires on a user's choice only, so the setCurrentIndex() in refresh() does not come
    // back as an edit.
    connect(languagePopup_, &QComboBox::activated, this, [this](int) { languageChanged(); });

    buildButton_ = makeButton(this, "Build", "script-editor-build", "Build Script");
    buildButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; }"
                       "QPushButton:pressed { background: %2; }")
            .arg(colourName(ui::Theme::accent()), ui::toQColor(ui::Theme::accent()).darker(130).name()));
    connect(buildButton_, &QPushButton::clicked, this, [this] { buildScript(); });
    clearButton_ = makeButton(this, "Clear Log", "script-editor-clear-log", "Clear Log");
    connect(clearButton_, &QPushButton::clicked, this, [this] { clearLog(); });

    statusLabel_ = makeLabel(this, {}, ui::Font::system(12, ui::FontWeight::medium), ui::Theme::secondaryLabel());
    statusLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    errorLabel_ = makeLabel(this, {}, ui::Font::monospaced(12), ui::Theme::systemRed());
    errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Error messages may contain angle brackets, which the label could otherwise take for rich
    // text.
    errorLabel_->setTextFormat(Qt::PlainText);

    editorScrollView_ = new QFrame(this);  // owned by this view
    editorScrollView_->setFrameShape(QFrame::NoFrame);
    editorScrollView_->setObjectName(QStringLiteral("script-editor-scroll"));
    editorScrollView_->setStyleSheet(
        QStringLiteral("QFrame#script-editor-scroll { background: %1; border-radius: 5px; }")
            .arg(colourName(theme.codeBackground)));
    ui::setAccessibilityIdentifier(editorScrollView_, "script-editor-scroll");
    auto* editorLayout = new QVBoxLayout(editorScrollView_);  // owned by the frame
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorTextView_ = new ScriptCodeTextView(editorScrollView_);
    editorLayout->addWidget(editorTextView_);
    ui::setAccessibilityIdentifier(editorTextView_, "script-editor");
    ui::setAccessibilityLabel(editorTextView_, "Script Editor");
    // The child view holds this callback, so it reaches back through a pointer that turns null
    // once this view is gone.
    QPointer<ScriptEditorContentView> weakSelf(this);
    editorTextView_->onTextDidChange = [weakSelf] {
        if (weakSelf) weakSelf->handleTextChange();
    };

    logTitleLabel_ = makeLabel(this, QStringLiteral("Log"), ui::Font::system(12, ui::FontWeight::medium),
                               ui::Theme::secondaryLabel());

    const QColor logBackground = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    logScrollView_ = new QFrame(this);  // owned by this view
    logScrollView_->setFrameShape(QFrame::NoFrame);
    logScrollView_->setObjectName(QStringLiteral("script-editor-log-scroll"));
    logScrollView_->setStyleSheet(
        QStringLiteral("QFrame#script-editor-log-scroll { background: %1; border-radius: 5px; }")
            .arg(logBackground.name()));
    ui::setAccessibilityIdentifier(logScrollView_, "script-editor-log-scroll");
    auto* logLayout = new QVBoxLayout(logScrollView_);  // owned by the frame
    logLayout->setContentsMargins(0, 0, 0, 0);
    logTextView_ = new QPlainTextEdit(logScrollView_);
    logLayout->addWidget(logTextView_);
    logTextView_->setReadOnly(true);
    // setReadOnly() chooses interaction flags of its own, so these must be set after it. The log
    // can be selected by mouse and keyboard but not edited.
    logTextView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logTextView_->setFrameShape(QFrame::NoFrame);
    logTextView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logTextView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logTextView_->setFont(ui::Fonts::qfont(ui::Font::monospaced(11)));
    QPalette logPalette = logTextView_->palette();
    logPalette.setColor(QPalette::Base, logBackground);
    logPalette.setColor(QPalette::Text, ui::toQColor(ui::Theme::secondaryLabel()));
    logTextView_->setPalette(logPalette);
    ui::setAccessibilityIdentifier(logTextView_, "script-editor-log");
    ui::setAccessibilityLabel(logTextView_, "Script Editor Log");

    // Places everything once all widgets exist; layoutViews() uses each of them without a null
    // check.
    layoutViews();
}

ScriptEditorContentView::~ScriptEditorContentView() {
    refreshTimer_.cancel();
}

QWidget* ScriptEditorContentView::editorScrollView() const {
    return editorScrollView_;
}

// The new processor, node and engine are stored before the forced refresh, which reads the
// processor. That refresh replaces the text even when the code view has the focus. Binding again
// cancels the earlier timer, so one timer at a time follows the processor.
void ScriptEditorContentView::bind(std::weak_ptr<ScriptProcessor> processor, std::optional<UUID> nodeID,
                                   std::weak_ptr<EngineCommandSink> engine) {
    processor_ = std::move(processor);
    nodeID_ = nodeID;
    engine_ = std::move(engine);
    refresh(true);
    refreshTimer_.cancel();
    QPointer<ScriptEditorContentView> weakSelf(this);
    refreshTimer_ = scheduler_.repeating(kRefreshInterval, [weakSelf] {
        if (weakSelf) weakSelf->refresh(false);
    });
}

// The widgets keep their last contents. Later actions find no processor to lock and change
// nothing.
void ScriptEditorContentView::detach() {
    refreshTimer_.cancel();
    refreshTimer_ = {};
    processor_.reset();
    engine_.reset();
    nodeID_.reset();
}

// Runs on every tick and after most actions, so each part compares first and touches the text, the
// popup or the log only when they differ. That keeps the cursor, the selection and the scroll
// position steady while nothing changes.
void ScriptEditorContentView::refresh(bool force) {
    const auto processor = processor_.lock();
    if (!processor) return;
    const ScriptProcessorConfig config = processor->configuration();
    const ScriptProcessorUIState status = processor->uiState();

    isSyncingFromProcessor_ = true;
    // A language number outside the popup's range, below 0 or above 2, leaves the current choice
    // standing.
    if (config.language >= 0 && config.language < languagePopup_->count() &&
        languagePopup_->currentIndex() != static_cast<int>(config.language))
        languagePopup_->setCurrentIndex(static_cast<int>(config.language));
    isSyncingFromProcessor_ = false;

    // lastLanguage_ starts at -1, so the first refresh also gets here for language 0. The language
    // is set before the text is replaced below, so new text is coloured by the right rules.
    if (config.language != lastLanguage_) {
        lastLanguage_ = config.language;
        editorTextView_->language = scriptEditorLanguage(config.language);
        applyHighlighting();
    }

    if (force || !editorTextView_->hasFocus()) {
        const QString source = QString::fromStdString(config.scriptSource);
        // setPlainText() resets the cursor and the undo history, so an unforced refresh calls it
        // only for text that differs.
        if (force || editorTextView_->toPlainText() != source) {
            // setPlainText() emits textChanged before it returns. Without the flag,
            // handleTextChange() would store the loaded text and send it to the engine as an edit.
            // As it returns early, the colouring has to be asked for here.
            isSyncingFromProcessor_ = true;
            editorTextView_->setPlainText(source);
            isSyncingFromProcessor_ = false;
            applyHighlighting();
        }
    }

    if (config.isInstalled) {
        statusLabel_->setText(QStringLiteral("Running"));
        setTextColour(statusLabel_, ui::Theme::systemGreen());
    } else {
        statusLabel_->setText(QStringLiteral("Not installed"));
        setTextColour(statusLabel_, ui::Theme::secondaryLabel());
    }

    setErrorText(status.installError.empty() ? std::string() : "ERR: " + status.installError);

    const auto& lines = status.logLines;
    const std::size_t first = lines.size() > kLogLinesShown ? lines.size() - kLogLinesShown : 0;
    QStringList shown;
    for (std::size_t i = first; i < lines.size(); ++i) shown.append(QString::fromStdString(lines[i]));
    QString log = shown.join(QLatin1Char('\n'));
    if (log.isEmpty()) log = QStringLiteral("No log output");
    // Compared after the placeholder is filled in, so an empty log is not set again on each tick.
    // New content scrolls to the end; unchanged content leaves the reader's place alone.
    if (logTextView_->toPlainText() != log) {
        logTextView_->setPlainText(log);
        logTextView_->verticalScrollBar()->setValue(logTextView_->verticalScrollBar()->maximum());
    }

    // The error may have appeared or gone since the last pass, and the layout depends on that.
    layoutViews();
}

// The full text is kept for the tooltip and for wrapping again at another width, while the label
// shows three lines at most. At a width of 760 the text wraps to 732; the width never goes below
// 0. Callers run layoutViews() afterwards, since an empty error changes the layout.
void ScriptEditorContentView::setErrorText(const std::string& text) {
    errorText_ = text;
    errorLabel_->setToolTip(QString::fromStdString(text));
    errorLabel_->setText(
        wrappedToLines(QString::fromStdString(text), errorLabel_->font(), std::max(0, width() - 28), 3));
}

// Copies the configuration before and after the change inside the callback, so what is encoded is
// what was stored. The change is stored first: when encoding fails it stays in the processor, but
// nothing is sent and onEdited is not called. An unchanged configuration is still sent, as when
// Build is pressed twice, but does not count as an edit.
template <typename Change>
bool ScriptEditorContentView::replaceConfiguration(ScriptProcessor& processor, Change&& change, bool allowSend) {
    ScriptProcessorConfig before;
    ScriptProcessorConfig after;
    processor.modifyConfiguration([&](ScriptProcessorConfig& c) {
        before = c;
        change(c);
        after = c;
    });
    auto data = processor.encodeConfiguration(after);
    if (!data) return false;
    if (allowSend) send(*data);
    if (after != before && onEdited) onEdited();
    return true;
}

void ScriptEditorContentView::send(const ConfigData& data) {
    const auto engine = engine_.lock();
    if (!engine || !nodeID_) return;
    // The command is queued before the wake, so the woken engine finds it there.
    engine->push(EngineCommand::ApplyToolConfigData{*nodeID_, data, false});
    engine->wake();
}

void ScriptEditorContentView::handleTextChange() {
    // Qt emits textChanged for formatting as well as for text, so recolouring would otherwise
    // store and send the script again.
    if (isApplyingHighlight_ || isSyncingFromProcessor_) return;
    const auto processor = processor_.lock();
    // Without a node, typed text stays in the view until buildScript() stores it.
    if (!processor || !nodeID_) return;
    const std::string source = editorTextView_->toPlainText().toStdString();
    if (!replaceConfiguration(
            *processor, [&](ScriptProcessorConfig& c) { c.scriptSource = source; }, true))
        return;
    applyHighlighting();
}

// Choosing a language stores and sends it; the refresh then sees that it differs from
// lastLanguage_ and recolours the code. Without a node nothing is stored, and the refresh puts the
// popup back to the processor's language.
void ScriptEditorContentView::languageChanged() {
    const auto processor = processor_.lock();
    if (processor && nodeID_) {
        // An empty selection reports index -1, which becomes 0.
        const std::int64_t language = std::max(0, languagePopup_->currentIndex());
        replaceConfiguration(
            *processor, [&](ScriptProcessorConfig& c) { c.language = language; }, true);
    }
    refresh(false);
}

// Stores the text now in the view and has it installed. With a node and a successful encoding the
// engine receives the configuration; otherwise the processor is rebuilt on the calling thread.
void ScriptEditorContentView::buildScript() {
    const auto processor = processor_.lock();
    if (!processor) return;
    const std::string source = editorTextView_->toPlainText().toStdString();
    auto store = [&](ScriptProcessorConfig& c) { c.scriptSource = source; };
    // Without a node there is no engine to install through: install here
    // (bounded by the script call budget). So too when the text cannot be
    // encoded for the engine.
    if (!nodeID_ || !replaceConfiguration(*processor, store, true)) {
        // Without a node the condition stops before replaceConfiguration(), so the text must be
        // stored here. After a failed encoding it is already stored, and only the rebuild is left
        // to do.
        if (!nodeID_) processor->modifyConfiguration(store);
        processor->rebuild();
    }
    refresh(false);
}

void ScriptEditorContentView::clearLog() {
    if (const auto processor = processor_.lock()) processor->clearLog();
    // Shows the emptied log at once instead of at the next tick.
    refresh(false);
}

void ScriptEditorContentView::applyHighlighting() {
    if (isApplyingHighlight_) return;
    isApplyingHighlight_ = true;
    // Anchor and position are saved separately because the selection may run backwards: anchor 5
    // and position 2 must not come back as 2 and 5.
    QTextCursor cursor = editorTextView_->textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    const int horizontal = editorTextView_->horizontalScrollBar()->value();
    const int vertical = editorTextView_->verticalScrollBar()->value();

    ScriptSyntaxHighlighter::highlight(*editorTextView_, editorTextView_->language, ScriptEditorTheme::shared());

    // characterCount() includes the final paragraph mark. For "abc" it is 4, so 3 is the last
    // valid cursor position and the limit for both clamps.
    const int length = editorTextView_->document()->characterCount() - 1;
    const int newAnchor = std::clamp(anchor, 0, std::max(0, length));
    const int newPosition = std::clamp(position, 0, std::max(0, length));
    cursor = editorTextView_->textCursor();
    if (cursor.anchor() != newAnchor || cursor.position() != newPosition) {
        // The first call moves both ends to the anchor; the second moves only the position and so
        // rebuilds the selection.
        cursor.setPosition(newAnchor);
        cursor.setPosition(newPosition, QTextCursor::KeepAnchor);
        editorTextView_->setTextCursor(cursor);
    }
    // Restored last, since setting the cursor may scroll the view to it.
    editorTextView_->horizontalScrollBar()->setValue(horizontal);
    editorTextView_->verticalScrollBar()->setValue(vertical);
    isApplyingHighlight_ = false;
    editorTextView_->ruler()->update();
}

void ScriptEditorContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The error was wrapped for the old width, so it is wrapped again from the full text.
    setErrorText(errorText_);
    layoutViews();
}

void ScriptEditorContentView::layoutViews() {
    // Whether there is an error is part of the layout's input, so errorText_ must be up to date
    // before this runs.
    const auto l = ScriptEditorLayout::make(width(), height(), errorText_.empty());
    auto place = [](QWidget* w, const ui::Rect& r) {
        // The casts drop fractions: 10.7 becomes 10.
        w->setGeometry(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y), static_cast<int>(r.size.width),
                       static_cast<int>(r.size.height));
    };
    place(titleLabel_, l.title);
    place(languagePopup_, l.languagePopup);
    place(buildButton_, l.buildButton);
    place(clearButton_, l.clearButton);
    place(statusLabel_, l.status);
    place(errorLabel_, l.error);
    place(logTitleLabel_, l.logTitle);
    place(logScrollView_, l.logScroll);
    place(editorScrollView_, l.editorScroll);
    editorTextView_->ruler()->update();
}

}  // namespace qv
