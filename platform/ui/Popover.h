// Popover: content shown in a small window attached to an anchor widget,
// bound to an is-presented flag. It is never detachable. The arrow edge names
// the anchor's edge the popover hangs from (bottom: below the anchor); absent
// means top. The popover flips to the opposite edge when the screen has no
// room on the asked one, and always stays within the screen's available area.
//
// While it is shown, a mouse press anywhere outside it, Esc, the application
// losing activation or its anchor being hidden closes it and writes false to
// the flag. A press on its own anchor is swallowed, so the anchor's toggle
// does not reopen it; a press anywhere else still reaches its target.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QEvent;

namespace qv::ui {

class LocalEventMonitor;

enum class Edge { top, leading, bottom, trailing };

class Popover : public QObject {
    Q_OBJECT
public:
    using ContentBuilder = std::function<std::unique_ptr<QWidget>()>;

    // The popover belongs to `anchor` and goes away with it. `isPresented`
    // and `setPresented` are the two halves of the flag's binding; the
    // content is built anew each time the popover opens.
    Popover(QWidget* anchor, std::function<bool()> isPresented, std::function<void(bool)> setPresented,
            ContentBuilder content, std::optional<Edge> arrowEdge = std::nullopt);
    ~Popover() override;

    // Opens or closes to match the flag; call it when the flag changed.
    void sync();

    bool isShown() const;
    static constexpr bool isDetachable() { return false; }
    Edge arrowEdge() const { return arrowEdge_; }
    // The anchor edge actually used, after a flip for lack of room.
    Edge shownEdge() const { return shownEdge_; }
    // The attachment rectangle in the anchor's coordinates; its bounds by default.
    void setAttachmentRect(std::optional<QRect> rect) { attachment_ = rect; }

    // The popover's window and content while shown (for tests and grabs).
    QWidget* window() const;
    QWidget* content() const;

private:
    void open();
    void close(bool writeFlag);
    void place();
    bool filter(QObject* receiver, QEvent* event);
    void retireMonitor();

    QPointer<QWidget> anchor_;
    std::function<bool()> isPresented_;
    std::function<void(bool)> setPresented_;
    ContentBuilder build_;
    Edge arrowEdge_;
    Edge shownEdge_;
    std::optional<QRect> attachment_;
    class Frame;
    QPointer<Frame> frame_;
    QPointer<QWidget> content_;
    std::unique_ptr<LocalEventMonitor> monitor_;
    QPointer<QObject> swallowRelease_;
    bool shown_ = false;
};

}  // namespace qv::ui
