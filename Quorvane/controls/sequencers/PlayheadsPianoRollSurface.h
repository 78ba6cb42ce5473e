// The piano roll of the playheads pattern editor: 24 pitch rows over the
// pattern's steps, octave labels on the left, the pitch scrollbar on the
// right and one cursor per enabled playhead while the transport runs. It
// keeps no pattern: every draw, hit test and edit reads the sequencer's live
// pattern through its owner, and every change goes to the owner, which
// posts it. Grid, labels, notes and scrollbar are rendered into an image
// kept until invalidated or resized; cursors, the note being drawn, the
// selection rectangle and the velocity label are drawn over it each time.
// Main thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Quorvane/controls/sequencers/PHViewRules.h"
#include "Quorvane/controls/sequencers/PianoRollGeometry.h"
#include "Quorvane/controls/sequencers/PlayheadsEditing.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

class PlayheadsProcessor;

namespace ui {
class Painter;
}

// What the roll needs of the editor that holds it.
class PlayheadsPianoRollOwner {
public:
    virtual ~PlayheadsPianoRollOwner() = default;
    virtual std::set<UUID> selectedNoteIDs() const = 0;
    virtual void setSelectedNoteIDs(std::set<UUID> ids) = 0;
    virtual std::int64_t pianoRollPitchOffset() const = 0;
    virtual void setPianoRollPitchOffset(std::int64_t offset) = 0;
    virtual std::shared_ptr<PlayheadsProcessor> processor() const = 0;
    // A drag's intermediate pattern: played, not stored.
    virtual void previewSequence(const PlayheadsSequenceData& pattern) = 0;
    // Stores the last previewed pattern, if any.
    virtual void commitPreview() = 0;
    virtual void commitSequence(const PlayheadsSequenceData& pattern) = 0;
    virtual void addNote(const PlayheadsNoteData& note) = 0;
    virtual std::set<UUID> duplicateNotes(const std::set<UUID>& ids, std::int64_t stepDelta,
                                          std::int64_t pitchDelta) = 0;
};

// The gestures are the panel roll's.
namespace phroll {
using playheads::DraggingScrollbar;
using playheads::DraggingVelocity;
using playheads::DrawingNote;
using playheads::DuplicatingNotes;
using playheads::Idle;
using playheads::MarqueeSelect;
using playheads::MovingNotes;
using playheads::ResizingNote;
}  // namespace phroll

using PianoMouseMode =
    std::variant<phroll::DrawingNote, phroll::MovingNotes, phroll::ResizingNote, phroll::MarqueeSelect,
                 phroll::DuplicatingNotes, phroll::DraggingVelocity, phroll::Idle, phroll::DraggingScrollbar>;

enum class PianoRollCursor { arrow, crosshair, resizeLeftRight };

class PlayheadsPianoRollSurface final : public QWidget {
public:
    static constexpr double kGutterWidth = 28;
    static constexpr double kFrameInterval = 0.033;

    explicit PlayheadsPianoRollSurface(QWidget* parent = nullptr);
    ~PlayheadsPianoRollSurface() override;

    void setOwner(std::weak_ptr<PlayheadsPianoRollOwner> owner) { owner_ = std::move(owner); }
    std::shared_ptr<PlayheadsPianoRollOwner> owner() const { return owner_.lock(); }
    // The animation timer's scheduler; null: the main queue.
    void setScheduler(ui::Scheduler* scheduler) { scheduler_ = scheduler; }

    // --- for the owner ---
    void updateAnimationTimer();
    bool hasAnimationTimer() const { return animationTimer_.isLive(); }
    void invalidateStaticCache();
    void invalidateLiveResources();
    bool didInvalidateLiveResources() const { return didInvalidate_; }

    // --- geometry and reads ---
    PlayheadsSequenceData currentSequence() const;
    std::int64_t pitchOffset() const;
    pianoroll::PianoRollGeometry geometry() const;  // of the current pattern and size
    double xForStep(double step) const;
    double yForPitch(int pitch) const;
    int stepAtX(double x) const;
    int pitchAtY(double y) const;
    std::optional<PlayheadsNoteData> noteAt(ui::Point p) const;
    void scrollToThumb(double y);
    void setSelectedNoteIDs(std::set<UUID> ids);
    void setPitchOffset(std::int64_t offset);
    std::set<UUID> selection() const;

    // --- the static image ---
    const QImage& staticImage();
    bool isStaticCacheDirty() const { return staticCacheDirty_; }
    int staticRenderCount() const { return staticRenders_; }
    // Everything on a painter in the roll's coordinates (image and live layer).
    void renderStatic(ui::Painter& painter);
    void renderLive(ui::Painter& painter);

    // --- input, in roll coordinates ---
    void mouseDownAt(ui::Point p, std::uint64_t modifiers, int clickCount = 1);
    void mouseDraggedTo(ui::Point p);
    void mouseUpAt(ui::Point p, std::uint64_t modifiers);
    // True when the key was taken (not passed on).
    bool keyDown(std::uint16_t keyCode, std::uint64_t modifiers);
    void scrollWheel(double deltaY);
    void mouseMovedTo(ui::Point p);
    void mouseExited();

    const PianoMouseMode& mouseMode() const { return mouseMode_; }
    const std::optional<std::pair<std::string, ui::Point>>& velocityTooltip() const { return velocityTooltip_; }
    PianoRollCursor currentCursor() const { return cursor_; }
    int redrawRequests() const { return redraws_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void requestRedraw();
    void setRollCursor(PianoRollCursor cursor);
    bool onResizeEdge(const PlayheadsNoteData& note, ui::Point p) const;
    ph::CursorInput cursorInput() const;

    std::weak_ptr<PlayheadsPianoRollOwner> owner_;
    ui::Scheduler* scheduler_ = nullptr;
    PianoMouseMode mouseMode_ = phroll::Idle{};
    ui::Cancellable animationTimer_;
    std::optional<std::pair<std::string, ui::Point>> velocityTooltip_;
    QImage staticCacheImage_;
    bool staticCacheDirty_ = true;
    QSize staticCacheSize_{0, 0};
    bool didInvalidate_ = false;
    int staticRenders_ = 0;
    int redraws_ = 0;
    PianoRollCursor cursor_ = PianoRollCursor::arrow;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
