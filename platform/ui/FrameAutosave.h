// FrameAutosave: keeps a window's frame in the defaults under a name, as
// "x y width height" (screen coordinates of the window's client area) under
// the key "WindowFrame <name>". The frame is written when the window moves or
// resizes (once the moves settle), and at once when it hides or closes. A
// stored frame that lies on no current screen (less than 100 × 100 points of
// it on every screen's available area) is not restored, so a window never
// comes back off-screen after a monitor was unplugged.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/core/Events.h"

class QTimer;
class QWidget;

namespace qv {
class Defaults;
}

namespace qv::ui {

class FrameAutosave : public QObject {
    Q_OBJECT
public:
    FrameAutosave(QWidget* window, std::string name, std::shared_ptr<Defaults> defaults);
    ~FrameAutosave() override;

    // Applies the stored frame when there is one and it fits a screen.
    bool restore();
    void save();

    std::string key() const { return "WindowFrame " + name_; }

    static std::string frameText(const Rect& frame);
    static std::optional<Rect> parseFrame(std::string_view text);
    // At least 100 × 100 points (or all of a smaller frame) on one screen.
    static bool fitsSomeScreen(const Rect& frame, const std::vector<Rect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::string name_;
    std::shared_ptr<Defaults> defaults_;
    QTimer* pending_ = nullptr;
};

}  // namespace qv::ui
