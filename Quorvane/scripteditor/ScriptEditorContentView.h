// ScriptEditorContentView: the script editor's one content view. It edits a
// Script node's processor directly and sends every change to the node's
// engine thread; every 0.25 s it follows the processor's configuration,
// status and log. Processor and engine are held weakly: once either is gone
// the view keeps showing its last state and acts no further.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/engine/ConfigData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Scheduler.h"

class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qv {

class EngineCommandSink;
class ScriptCodeTextView;
class ScriptProcessor;

class ScriptEditorContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ScriptEditorContentView(ui::Scheduler& scheduler, QWidget* parent = nullptr);
    ~ScriptEditorContentView() override;

    // Edits this node from now on: a forced refresh, then one every 0.25 s.
    void bind(std::weak_ptr<ScriptProcessor> processor, std::optional<UUID> nodeID,
              std::weak_ptr<EngineCommandSink> engine);
    // Stops following: no timer, no processor, engine or node.
    void detach();
    // Re-reads the processor. Unforced, text the user is typing (the code
    // view has focus) is left alone.
    void refresh(bool force);

    // Actions.
    void handleTextChange();
    void languageChanged();
    void buildScript();
    void clearLog();
    // Recolours the code, keeping the selection and the scroll position.
    void applyHighlighting();

    // After each change of the configuration this view makes; the owner marks
    // the document as changed, since the editor itself writes no file.
    std::function<void()> onEdited;

    ScriptCodeTextView* editorTextView() const { return editorTextView_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPlainTextEdit* logTextView() const { return logTextView_; }
    QWidget* editorScrollView() const;
    QComboBox* languagePopup() const { return languagePopup_; }
    bool isBound() const { return refreshTimer_.isLive(); }

    static constexpr double kRefreshInterval = 0.25;
    static constexpr std::size_t kLogLinesShown = 80;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutViews();
    // Stores `change` in the processor, encodes the result and sends it to
    // the engine (when there still is one). False when encoding failed.
    template <typename Change>
    bool replaceConfiguration(ScriptProcessor& processor, Change&& change, bool allowSend);
    void send(const ConfigData& data);
    void setErrorText(const std::string& text);

    ui::Scheduler& scheduler_;
    QLabel* titleLabel_ = nullptr;
    QComboBox* languagePopup_ = nullptr;
    QPushButton* buildButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QFrame* editorScrollView_ = nullptr;
    ScriptCodeTextView* editorTextView_ = nullptr;
    QLabel* logTitleLabel_ = nullptr;
    QFrame* logScrollView_ = nullptr;
    QPlainTextEdit* logTextView_ = nullptr;

    std::weak_ptr<ScriptProcessor> processor_;
    std::weak_ptr<EngineCommandSink> engine_;
    std::optional<UUID> nodeID_;
    ui::Cancellable refreshTimer_;
    std::string errorText_;
    bool isApplyingHighlight_ = false;
    bool isSyncingFromProcessor_ = false;
    long long lastLanguage_ = -1;
};

}  // namespace qv
