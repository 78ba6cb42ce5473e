// The processor first: its header names a member "emit", which Qt's headers
// define as a macro.
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include "Quorvane/controls/sequencers/PlayheadsPianoRollSurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/sequencers/PianoRollDrawing.h"
#include "Quorvane/controls/sequencers/PlayheadColors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/QtPainter.h"

namespace qv {

namespace {

using namespace phroll;

// The lambda fills the palette once, on the first call; renderStatic and renderLive then share
// that one object by reference.
const pianoroll::PianoRollPalette& phRollPalette() {
    static const pianoroll::PianoRollPalette palette = [] {
        pianoroll::PianoRollPalette p;
        p.rollFill = ui::Color::rgb(0.12, 0.12, 0.12);
        p.cRow = ui::Color::rgb(0.18, 0.18, 0.18);
        p.blackKeyRow = ui::Color::rgb(0.1, 0.1, 0.1, 0.4);
        p.labelText = ui::Color::rgb(0.5, 0.5, 0.5);
        p.selectedRed = {0.3, 0.2};
        p.selectedGreen = {0.4, 0.4};
        p.selectedBlue = {0.4, 0.6};
        p.playheadGlowAlpha = 0.25;
        p.playheadLineAlpha = 0.9;
        p.drawnNote = ui::Color::rgb(0.4, 0.6, 1.0);
        return p;
    }();
    return palette;
}

// The comparisons are strict, so rectangles that merely share an edge do not intersect: with x
// ranges 10 to 20 and 20 to 30, the test 20 < 20 fails. The selection rectangle therefore does not
// pick up a note it only touches.
bool phIntersects(ui::Rect a, ui::Rect b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Takes two opposite corners in either order, so a drag up and to the left still gives a positive
// size: (50, 40) and (20, 10) become origin (20, 10) with size 30 by 30.
ui::Rect phSpan(ui::Point a, ui::Point b) {
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(a.x - b.x), std::abs(a.y - b.y)}};
}

}  // namespace

PlayheadsPianoRollSurface::PlayheadsPianoRollSurface(QWidget* parent) : QWidget(parent) {
    // Key presses reach keyPressEvent only while the roll has focus, which a click gives it.
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, Qt sends moves only while a button is held, and mouseMovedTo could not
    // change the cursor on hover.
    setMouseTracking(true);
}

PlayheadsPianoRollSurface::~PlayheadsPianoRollSurface() {
    *alive_ = false;
    // The tick's closure captures this, so the timer must not outlive the widget.
    animationTimer_.cancel();
}

// --- reads and geometry ------------------------------------------------------------------

PlayheadsSequenceData PlayheadsPianoRollSurface::currentSequence() const {
    // Owner and processor can each be absent. The fallback is an empty pattern of 4 bars, which
    // still gives geometry() 64 steps to lay out. The result is a snapshot by value, so callers
    // can keep it across an edit.
    if (const auto o = owner())
        if (const auto p = o->processor()) return p->liveSequence();
    return {{}, 4};
}

// Clamps on the read, so geometry, hit tests and drawing do not see an out-of-range offset even if
// the owner holds one.
std::int64_t PlayheadsPianoRollSurface::pitchOffset() const {
    const auto o = owner();
    return o ? pianoroll::clampPitchOffset(o->pianoRollPitchOffset()) : pianoroll::kDefaultPitchOffset;
}

std::set<UUID> PlayheadsPianoRollSurface::selection() const {
    const auto o = owner();
    return o ? o->selectedNoteIDs() : std::set<UUID>{};
}

// Built anew on each call from the live pattern's length and the widget's size, so nothing here
// has to be updated after a resize or an edit. The coordinate helpers below all go through it,
// which keeps drawing and hit testing in agreement.
pianoroll::PianoRollGeometry PlayheadsPianoRollSurface::geometry() const {
    pianoroll::PianoRollLayout layout;
    layout.gutterWidth = kGutterWidth;
    // The clamp keeps the product within int: at most 1,000,000 * 16 = 16,000,000 steps. A length
    // of zero or less gives 0 bars, which the next line raises to one step; 4 bars give 64.
    const auto bars = std::clamp<std::int64_t>(currentSequence().lengthBars, 0, 1'000'000);
    layout.totalSteps = static_cast<int>(std::max<std::int64_t>(1, bars * 16));
    layout.minimumNoteWidth = 2;
    layout.minimumGridWidth = -1e9;
    return {layout, static_cast<double>(width()), static_cast<double>(height())};
}

double PlayheadsPianoRollSurface::xForStep(double step) const {
    return geometry().xForStep(step);
}
double PlayheadsPianoRollSurface::yForPitch(int pitch) const {
    return geometry().yForPitch(pitch, static_cast<int>(pitchOffset()));
}
int PlayheadsPianoRollSurface::stepAtX(double x) const {
    return geometry().stepAt(x);
}
int PlayheadsPianoRollSurface::pitchAtY(double y) const {
    return geometry().pitchAt(y, static_cast<int>(pitchOffset()));
}

std::optional<PlayheadsNoteData> PlayheadsPianoRollSurface::noteAt(ui::Point p) const {
    // One snapshot serves both the search and the final lookup, so the index fits the list it is
    // applied to.
    const auto pattern = currentSequence();
    const auto index = pianoroll::noteIndexAt(pattern.notes, geometry(), static_cast<int>(pitchOffset()), p,
                                              pianoroll::HitOrder::firstFirst);
    if (!index) return std::nullopt;
    return pattern.notes[*index];
}

// Selected notes are drawn differently in the static image, so a changed selection discards it,
// while an equal set returns early and keeps it. No repaint is requested here; the input handlers
// call requestRedraw themselves.
void PlayheadsPianoRollSurface::setSelectedNoteIDs(std::set<UUID> ids) {
    const auto o = owner();
    if (o && o->selectedNoteIDs() == ids) return;
    if (o) o->setSelectedNoteIDs(std::move(ids));
    invalidateStaticCache();
}

// Compares with the owner's stored value, not the clamped one from pitchOffset(), and stores the
// offset as given. scrollWheel clamps before calling. Like setSelectedNoteIDs, it leaves the
// repaint to the caller.
void PlayheadsPianoRollSurface::setPitchOffset(std::int64_t offset) {
    const auto o = owner();
    if (o && o->pianoRollPitchOffset() == offset) return;
    if (o) o->setPianoRollPitchOffset(offset);
    invalidateStaticCache();
}

// When the geometry yields no offset for this y, the current one stays.
void PlayheadsPianoRollSurface::scrollToThumb(double y) {
    if (const auto offset = geometry().offsetForScrollbar(y)) setPitchOffset(*offset);
}

// --- timer and teardown --------------------------------------------------------------------

void PlayheadsPianoRollSurface::updateAnimationTimer() {
    animationTimer_.cancel();
    animationTimer_ = {};
    const auto o = owner();
    const auto p = o ? o->processor() : nullptr;
    if (!p || !p->isPlaying()) return;
    // The tick holds a weak pointer on purpose: a shared one would keep the flag alive after the
    // widget and the check in the closure would always pass.
    std::weak_ptr<bool> alive = alive_;
    ui::Scheduler& s = scheduler_ ? *scheduler_ : nodeControlScheduler();
    animationTimer_ = s.repeating(kFrameInterval, [this, alive] {
        if (alive.lock()) requestRedraw();
    });
}

// Frees the pixels at once but renders nothing; the next staticImage() call does that. A repaint
// must be requested separately.
void PlayheadsPianoRollSurface::invalidateStaticCache() {
    staticCacheImage_ = QImage();
    staticCacheDirty_ = true;
}

// Final teardown, effective once, since didInvalidate_ is not set back. A drag in progress is
// dropped without commitPreview. With owner_ released, the reads fall back to the empty pattern,
// the default offset and no selection, so a late paint still works.
void PlayheadsPianoRollSurface::invalidateLiveResources() {
    if (didInvalidate_) return;
    didInvalidate_ = true;
    animationTimer_.cancel();
    animationTimer_ = {};
    mouseMode_ = Idle{};
    velocityTooltip_.reset();
    invalidateStaticCache();
    owner_.reset();
    setRollCursor(PianoRollCursor::arrow);
}

void PlayheadsPianoRollSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // hideEvent stopped the timer, so showing the roll again has to restart it if the transport is
    // running.
    updateAnimationTimer();
}

void PlayheadsPianoRollSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    animationTimer_.cancel();
    animationTimer_ = {};
}

// --- drawing -----------------------------------------------------------------------------------

void PlayheadsPianoRollSurface::renderStatic(ui::Painter& painter) {
    const auto g = geometry();
    const auto& palette = phRollPalette();
    const int offset = static_cast<int>(pitchOffset());
    painter.fillRect({{0, 0}, {g.width, g.height}}, palette.rollFill);
    pianoroll::drawGrid(painter, g, palette, offset);
    const auto selected = selection();
    painter.save();
    // Notes can reach past the grid's edges; the clip keeps them off the labels and the scrollbar.
    // It is undone before the scrollbar is drawn, which would otherwise be cut away too.
    painter.clipRect(g.grid());
    for (const auto& note : currentSequence().notes) {
        if (!pianoroll::pitchVisible(note.pitch, offset)) continue;
        pianoroll::drawNote(painter, g, palette, note, offset, selected.count(note.id) > 0);
    }
    painter.restore();
    pianoroll::drawScrollbar(painter, g, palette, offset);
}

const QImage& PlayheadsPianoRollSurface::staticImage() {
    // The size check makes a resize render again without anyone calling invalidateStaticCache.
    if (!staticCacheDirty_ && staticCacheSize_ == size() && !staticCacheImage_.isNull()) return staticCacheImage_;
    // An empty widget would give a null image, which QPainter cannot paint on, so each side is at
    // least one pixel.
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved into the member; a QPainter
        // must not outlive the device it draws on.
        QPainter qp(&image);
        ui::QtPainter painter(qp);
        renderStatic(painter);
    }
    staticCacheImage_ = std::move(image);
    staticCacheDirty_ = false;
    staticCacheSize_ = size();
    ++staticRenders_;
    return staticCacheImage_;
}

ph::CursorInput PlayheadsPianoRollSurface::cursorInput() const {
    ph::CursorInput in;
    const auto o = owner();
    const auto p = o ? o->processor() : nullptr;
    // A stopped transport or a missing processor returns the default input, with running left
    // unset.
    if (!p || !p->isPlaying()) return in;
    in.running = true;
    const auto config = p->effectiveConfig();
    in.playheadCount = config.playheadCount;
    for (const auto& entry : config.playheadConfigs) in.enabled.push_back(entry.enabled);
    const auto positions = p->playheadPositions();
    // Bounded by the shorter of the two lists; slots without a position keep their default.
    for (std::size_t i = 0; i < in.positions.size() && i < positions.size(); ++i) in.positions[i] = positions[i];
    return in;
}

void PlayheadsPianoRollSurface::renderLive(ui::Painter& painter) {
    const auto g = geometry();
    const auto& palette = phRollPalette();
    const auto grid = g.grid();
    const auto cursors = ph::playheadCursors(cursorInput(), grid.minX(), grid.maxX(), g.stepWidth());
    if (!cursors.empty()) {
        painter.save();
        painter.clipRect(grid);
        for (const auto& c : cursors) {
            // The colour follows the cursor's own index, not its place in this list, so it does
            // not depend on how many cursors are drawn.
            const ui::Color color = playheadColors()[c.index];
            pianoroll::drawPlayhead(painter, g, palette, c.x, color);
            // A dot 6 wide centred on the cursor line. It starts 2 above the grid, where the clip
            // cuts it, so only its lower 4 units show.
            painter.fillPath(ui::Path::ellipse({{c.x - 3, grid.minY() - 2}, {6, 6}}), color);
        }
        painter.restore();
    }
    const int offset = static_cast<int>(pitchOffset());
    if (const auto* d = std::get_if<DrawingNote>(&mouseMode_))
        pianoroll::drawNoteBeingDrawn(painter, g, palette, d->startStep, d->currentStep, d->pitch, offset);
    if (const auto* m = std::get_if<MarqueeSelect>(&mouseMode_)) {
        pianoroll::drawMarquee(painter, phSpan(m->origin, m->current));
    }
    if (velocityTooltip_)
        pianoroll::drawVelocityLabel(painter, palette, velocityTooltip_->first, velocityTooltip_->second);
}

void PlayheadsPianoRollSurface::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    // The image goes first because it covers the whole roll; the live layer is drawn over it. If
    // the cache is dirty, it is rendered here, inside the paint.
    qp.drawImage(QPoint(0, 0), staticImage());
    ui::QtPainter painter(qp);
    renderLive(painter);
}

void PlayheadsPianoRollSurface::requestRedraw() {
    // Counts requests, not paints: Qt may merge several update() calls into one paint event.
    ++redraws_;
    update();
}

// --- editing ------------------------------------------------------------------------------------

bool PlayheadsPianoRollSurface::onResizeEdge(const PlayheadsNoteData& note, ui::Point p) const {
    const double edge = xForStep(static_cast<double>(note.startStep + note.durationSteps));
    return std::abs(p.x - edge) < pianoroll::kResizeHandleWidth;
}

// Picks the gesture, and the order of the tests is their priority: scrollbar, empty grid, double
// click, option, right edge, shift, plain move. Shift on a note's edge therefore resizes, and
// option wins over both. A press outside scrollbar and grid does nothing.
void PlayheadsPianoRollSurface::mouseDownAt(ui::Point p, std::uint64_t modifiers, int clickCount) {
    const auto g = geometry();
    if (g.scrollbar().contains(p)) {
        mouseMode_ = DraggingScrollbar{};
        scrollToThumb(p.y);
        invalidateStaticCache();
        requestRedraw();
        return;
    }
    if (!g.grid().contains(p)) return;
    const int step = stepAtX(p.x);
    const int pitch = pitchAtY(p.y);
    const bool shift = modifiers & ui::modifier::shift;
    const bool option = modifiers & ui::modifier::option;
    const auto hit = noteAt(p);
    const auto o = owner();
    if (!hit) {
        if (shift) {
            // The selection stays as it is for now; mouseUpAt decides whether to extend or replace
            // it.
            mouseMode_ = MarqueeSelect{p, p};
        } else {
            setSelectedNoteIDs({});
            // The pitch is clamped before it is narrowed to 8 bits, where a negative value would
            // wrap. Start and current step begin equal, and dragging moves only the latter.
            mouseMode_ = DrawingNote{step, static_cast<std::uint8_t>(std::clamp(pitch, 0, 127)), step};
        }
    } else if (clickCount == 2) {
        // A double click deletes the note and sets no mouse mode. The release of the first click
        // already left Idle, so the release that follows changes no notes.
        if (o) {
            o->commitSequence(ph::withoutNotes(currentSequence(), {hit->id}));
            invalidateStaticCache();
        }
        auto sel = selection();
        sel.erase(hit->id);
        setSelectedNoteIDs(std::move(sel));
    } else if (option) {
        const auto sel = selection();
        // Option on a selected note takes the whole selection, on any other note just that one.
        // Nothing is copied until the release.
        std::set<UUID> ids = sel.count(hit->id) ? sel : std::set<UUID>{hit->id};
        setSelectedNoteIDs(ids);
        mouseMode_ = DuplicatingNotes{std::move(ids), step, pitch};
    } else if (onResizeEdge(*hit, p)) {
        setSelectedNoteIDs({hit->id});
        // The pattern as it was at the press is kept in the mode, because mouseDraggedTo computes
        // every preview from it.
        mouseMode_ = ResizingNote{hit->id, hit->durationSteps, step, currentSequence()};
    } else if (shift) {
        if (!selection().count(hit->id)) setSelectedNoteIDs({hit->id});
        DraggingVelocity v;
        v.ids = selection();
        v.startY = p.y;
        v.original = currentSequence();
        // Starting velocities are recorded per note, so each one shifts from its own value and not
        // from a common one.
        for (const auto& n : v.original.notes)
            if (v.ids.count(n.id)) v.origVelocities[n.id] = n.velocity;
        mouseMode_ = std::move(v);
    } else {
        if (!selection().count(hit->id)) setSelectedNoteIDs({hit->id});
        mouseMode_ = MovingNotes{selection(), step, pitch, currentSequence()};
    }
    requestRedraw();
}

// Each preview is computed from the pattern captured at the press, not from the previous preview,
// so clamping does not add up and dragging back restores the notes. Duplicating has no branch: its
// copies appear only on release.
void PlayheadsPianoRollSurface::mouseDraggedTo(ui::Point p) {
    const auto o = owner();
    const auto preview = [&](PlayheadsSequenceData pattern) {
        if (!o) return;
        o->previewSequence(pattern);
        invalidateStaticCache();
    };
    if (auto* d = std::get_if<DrawingNote>(&mouseMode_)) {
        d->currentStep = stepAtX(p.x);
    } else if (auto* m = std::get_if<MovingNotes>(&mouseMode_)) {
        PlayheadsSequenceData copy = m->original;
        const auto& ids = m->ids;
        // Moves by the whole distance since the press. The last argument is the pattern's last
        // step: 4 bars give 4 * 16 - 1 = 63, and an empty length gives 0 instead of -1.
        copy.notes = pianoroll::movedNotes(
            m->original.notes, [&](const PlayheadsNoteData& n) { return ids.count(n.id) > 0; },
            stepAtX(p.x) - m->anchorStep, pitchAtY(p.y) - m->anchorPitch,
            std::max<std::int64_t>(0, m->original.lengthBars * 16 - 1));
        preview(std::move(copy));
    } else if (auto* r = std::get_if<ResizingNote>(&mouseMode_)) {
        // A note of 4 steps grabbed at step 7 and dragged to step 9 becomes 4 + 9 - 7 = 6 long.
        // Dragged to step 2 it would be -1, so the lower bound holds it at 1.
        const std::int64_t duration = std::max<std::int64_t>(1, r->originalDuration + stepAtX(p.x) - r->anchorStep);
        if (auto notes = pianoroll::resizedNotes(r->original.notes, r->id, duration)) {
            PlayheadsSequenceData copy = r->original;
            copy.notes = std::move(*notes);
            preview(std::move(copy));
        }
    } else if (auto* q = std::get_if<MarqueeSelect>(&mouseMode_)) {
        q->current = p;
    } else if (auto* v = std::get_if<DraggingVelocity>(&mouseMode_)) {
        const std::int64_t delta = pianoroll::velocityDelta(v->startY, p.y);
        PlayheadsSequenceData copy = v->original;
        // The label shows a single value even for several notes: that of the last dragged note in
        // pattern order. The initial value shows only if none of them matches.
        std::uint8_t last = pianoroll::kNewNoteVelocity;
        for (auto& n : copy.notes) {
            const auto it = v->origVelocities.find(n.id);
            if (!v->ids.count(n.id) || it == v->origVelocities.end()) continue;
            n.velocity = pianoroll::draggedVelocity(it->second, delta);
            last = n.velocity;
        }
        preview(std::move(copy));
        velocityTooltip_ = std::make_pair(pianoroll::velocityPercentText(last), pianoroll::velocityLabelPosition(p));
    } else if (std::holds_alternative<DraggingScrollbar>(mouseMode_)) {
        scrollToThumb(p.y);
        invalidateStaticCache();
    }
    requestRedraw();
}

// Finishes the gesture by its mode. Moves, resizes and velocity drags commit the last preview;
// drawing and duplicating never previewed, so they hand their change to the owner directly.
void PlayheadsPianoRollSurface::mouseUpAt(ui::Point p, std::uint64_t modifiers) {
    const auto o = owner();
    if (const auto* d = std::get_if<DrawingNote>(&mouseMode_)) {
        // Built once, so the id added to the pattern is the same one selected below.
        const PlayheadsNoteData note = pianoroll::drawnNote(*d);
        if (o) {
            o->addNote(note);
            invalidateStaticCache();
        }
        setSelectedNoteIDs({note.id});
    } else if (std::holds_alternative<MovingNotes>(mouseMode_) || std::holds_alternative<ResizingNote>(mouseMode_) ||
               std::holds_alternative<DraggingVelocity>(mouseMode_)) {
        if (o) {
            o->commitPreview();
            invalidateStaticCache();
        }
    } else if (const auto* q = std::get_if<MarqueeSelect>(&mouseMode_)) {
        const ui::Rect r = phSpan(q->origin, q->current);
        const auto g = geometry();
        std::set<UUID> taken;
        for (const auto& n : currentSequence().notes) {
            const ui::Rect cell{{xForStep(static_cast<double>(n.startStep)), yForPitch(n.pitch)},
                                {g.stepWidth() * static_cast<double>(n.durationSteps), g.rowHeight()}};
            // Overlap is enough; the note need not lie wholly inside the rectangle.
            if (phIntersects(cell, r)) taken.insert(n.id);
        }
        // Shift counts as it is at the release: still held, the notes found join the selection;
        // let go, they replace it.
        if (modifiers & ui::modifier::shift) {
            auto sel = selection();
            sel.insert(taken.begin(), taken.end());
            taken = std::move(sel);
        }
        setSelectedNoteIDs(std::move(taken));
    } else if (const auto* c = std::get_if<DuplicatingNotes>(&mouseMode_)) {
        const int stepDelta = stepAtX(p.x) - c->anchorStep;
        const int pitchDelta = pitchAtY(p.y) - c->anchorPitch;
        // An option click without movement to another step or row makes no copies and keeps the
        // selection.
        if (stepDelta != 0 || pitchDelta != 0) {
            std::set<UUID> copies;
            if (o) {
                copies = o->duplicateNotes(c->ids, stepDelta, pitchDelta);
                invalidateStaticCache();
            }
            // Selects the copies in place of the originals, so the next drag moves the copies.
            setSelectedNoteIDs(std::move(copies));
        }
    }
    // Must come last: d, q and c point into mouseMode_, and this assignment destroys what they
    // point to.
    mouseMode_ = Idle{};
    velocityTooltip_.reset();
    requestRedraw();
}

bool PlayheadsPianoRollSurface::keyDown(std::uint16_t keyCode, std::uint64_t modifiers) {
    if (keyCode == ui::keycode::a) {
        // A plain A is refused so that keyPressEvent can pass it on.
        if (!(modifiers & ui::modifier::command)) return false;
        std::set<UUID> all;
        // Takes the whole pattern, including notes on rows scrolled out of view.
        for (const auto& n : currentSequence().notes) all.insert(n.id);
        setSelectedNoteIDs(std::move(all));
        requestRedraw();
        return true;
    }
    if (keyCode == ui::keycode::deleteKey || keyCode == ui::keycode::forwardDelete) {
        const auto o = owner();
        if (o && !o->selectedNoteIDs().empty()) {
            // Commit before clearing: the selection names the notes to remove.
            o->commitSequence(ph::withoutNotes(currentSequence(), o->selectedNoteIDs()));
            invalidateStaticCache();
            setSelectedNoteIDs({});
            requestRedraw();
        }
        // The key is taken even with nothing selected, so it does not travel on to a parent
        // widget.
        return true;
    }
    return false;
}

void PlayheadsPianoRollSurface::scrollWheel(double deltaY) {
    const int rows = ph::wheelRows(deltaY);
    // A movement worth no whole row leaves offset, image and screen untouched.
    if (rows == 0) return;
    setPitchOffset(pianoroll::clampPitchOffset(pitchOffset() + rows));
    invalidateStaticCache();
    requestRedraw();
}

void PlayheadsPianoRollSurface::setRollCursor(PianoRollCursor cursor) {
    cursor_ = cursor;
    switch (cursor) {
        case PianoRollCursor::arrow:
            setCursor(Qt::ArrowCursor);
            break;
        case PianoRollCursor::crosshair:
            setCursor(Qt::CrossCursor);
            break;
        case PianoRollCursor::resizeLeftRight:
            setCursor(Qt::SizeHorCursor);
            break;
    }
}

void PlayheadsPianoRollSurface::mouseMovedTo(ui::Point p) {
    const auto hit = noteAt(p);
    // Uses the same edge test as mouseDownAt, so the resize cursor shows where a plain press would
    // start a resize.
    setRollCursor(hit && onResizeEdge(*hit, p) ? PianoRollCursor::resizeLeftRight : PianoRollCursor::crosshair);
}

void PlayheadsPianoRollSurface::mouseExited() {
    setRollCursor(PianoRollCursor::arrow);
}

// --- Qt's events ---------------------------------------------------------------------------------

namespace {
ui::Point phPoint(const QPointF& p) {
    return {p.x(), p.y()};
}
}  // namespace

void PlayheadsPianoRollSurface::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Ignoring the event lets Qt offer it to the parent widget.
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    mouseDownAt(phPoint(event->position()), ui::modifierFlagsForQt(static_cast<int>(event->modifiers())), 1);
}

void PlayheadsPianoRollSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Qt delivers the second press of a double click here instead of to mousePressEvent, so the
    // click count is fixed at 2 and needs no counting.
    mouseDownAt(phPoint(event->position()), ui::modifierFlagsForQt(static_cast<int>(event->modifiers())), 2);
}

void PlayheadsPianoRollSurface::mouseMoveEvent(QMouseEvent* event) {
    // With the left button down, hover handling is skipped, so the cursor keeps its shape
    // throughout a drag. If the press started no gesture, the drag only asks for a repaint.
    if (event->buttons() & Qt::LeftButton)
        mouseDraggedTo(phPoint(event->position()));
    else
        mouseMovedTo(phPoint(event->position()));
}

void PlayheadsPianoRollSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    mouseUpAt(phPoint(event->position()), ui::modifierFlagsForQt(static_cast<int>(event->modifiers())));
}

void PlayheadsPianoRollSurface::keyPressEvent(QKeyEvent* event) {
    const ui::KeyEvent key = ui::translateKey(*event, true);
    if (keyDown(key.keyCode, key.modifierFlags))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void PlayheadsPianoRollSurface::wheelEvent(QWheelEvent* event) {
    const ui::ScrollEvent s = ui::translateWheel(*event, phPoint(event->position()));
    scrollWheel(s.deltaY);
    // Accepted even when no row was scrolled, so a surrounding scroll area does not move instead.
    event->accept();
}

void PlayheadsPianoRollSurface::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    mouseExited();
}

}  // namespace qv
