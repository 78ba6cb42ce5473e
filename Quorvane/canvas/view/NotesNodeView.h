// NotesNodeView: the text editor inside a notes node. It shows the text of
// the node's notes processor and sends the whole text to the studio's engine
// after every edit; the engine alone writes the configuration. It holds the
// processor and the engine weakly, and once taken out of its parent or its
// window it invalidates itself for good (the canvas then makes a new one).
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include <QMetaObject>
#include <QWidget>

#include "platform/base/UUID.h"

class QPlainTextEdit;
class QScrollArea;

namespace qv {

class CanvasNode;
class EngineThread;
class NotesProcessor;

class NotesNodeView final : public QWidget {
public:
    explicit NotesNodeView(QWidget* parent = nullptr);
    ~NotesNodeView() override;

    // Binds the view to the node's notes processor and shows its text as last
    // set; an equal text is left alone so the caret stays. A node without a
    // notes processor leaves the view as it was.
    void configure(const CanvasNode& node, const std::shared_ptr<EngineThread>& engine);
    // Runs once: drops the links and the edit handling.
    void invalidate();

    bool isInvalidated() const { return isInvalidated_; }
    const std::optional<UUID>& nodeID() const { return nodeID_; }
    QScrollArea* scrollView() const { return scrollView_; }
    QPlainTextEdit* textView() const { return textView_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void textDidChange();

    QScrollArea* scrollView_ = nullptr;
    QPlainTextEdit* textView_ = nullptr;
    std::weak_ptr<NotesProcessor> processor_;
    std::weak_ptr<EngineThread> engine_;
    std::optional<UUID> nodeID_;
    bool isInvalidated_ = false;
    bool settingText_ = false;
    QMetaObject::Connection delegate_;
};

}  // namespace qv
