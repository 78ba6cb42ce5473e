/*
 * Move and resize events caught by the event filter restart a one-shot timer whose timeout saves
 * the frame, while hide and close events save without waiting for it. Saving turns the client
 * geometry into four whole numbers in the defaults. Restoring parses that text and checks it
 * against the screens before it touches the window. The constructor does not restore, so the owner
 * calls restore() itself, and a false result leaves the geometry as it was.
 */
#include "platform/ui/FrameAutosave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/defaults/Defaults.h"

namespace qv::ui {

namespace {

constexpr double kMinimumVisible = 100;
constexpr double kLargestCoordinate = 1e6;  // anything beyond is a damaged value
constexpr int kSettleMilliseconds = 250;

}  // namespace

FrameAutosave::FrameAutosave(QWidget* window, std::string name, std::shared_ptr<Defaults> defaults)
    : QObject(window), window_(window), name_(std::move(name)), defaults_(std::move(defaults)) {
    pending_ = new QTimer(this);  // owned by this object
    pending_->setSingleShot(true);
    pending_->setInterval(kSettleMilliseconds);
    connect(pending_, &QTimer::timeout, this, &FrameAutosave::save);
    if (window_) window_->installEventFilter(this);
}

FrameAutosave::~FrameAutosave() = default;

std::string FrameAutosave::frameText(const Rect& frame) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0f %.0f %.0f %.0f", frame.origin.x, frame.origin.y, frame.size.width,
                  frame.size.height);
    return buffer;
}

std::optional<Rect> FrameAutosave::parseFrame(std::string_view text) {
    double values[4];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    // from_chars does not skip leading blanks, so each round does it first.
    for (double& v : values) {
        while (p < end && *p == ' ') ++p;
        const auto [next, ec] = std::from_chars(p, end, v);
        // from_chars also accepts "nan" and "inf", which the finite check turns away. The limit
        // keeps the later casts to int in range.
        if (ec != std::errc() || !std::isfinite(v) || std::fabs(v) > kLargestCoordinate) return std::nullopt;
        p = next;
    }
    while (p < end && *p == ' ') ++p;
    // Text left after the fourth number makes the whole value invalid, as does an empty or
    // negative size.
    if (p != end || values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return Rect{{values[0], values[1]}, {values[2], values[3]}};
}

bool FrameAutosave::fitsSomeScreen(const Rect& frame, const std::vector<Rect>& screens) {
    // A frame narrower or lower than the minimum must show whole in that direction: 50 × 50 needs
    // 50 × 50, while 420 × 310 needs 100 × 100.
    const double needW = std::min(kMinimumVisible, frame.size.width);
    const double needH = std::min(kMinimumVisible, frame.size.height);
    for (const auto& s : screens) {
        // The overlap is negative when frame and screen lie apart, so it fails the test below
        // without a case of its own.
        const double w = std::min(frame.maxX(), s.maxX()) - std::max(frame.minX(), s.minX());
        const double h = std::min(frame.maxY(), s.maxY()) - std::max(frame.minY(), s.minY());
        if (w >= needW && h >= needH) return true;
    }
    return false;
}

bool FrameAutosave::restore() {
    if (!window_ || !defaults_) return false;
    const auto text = defaults_->string(key());
    if (!text) return false;
    const auto frame = parseFrame(*text);
    if (!frame) return false;
    std::vector<Rect> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect a = screen->availableGeometry();
        screens.push_back({{double(a.x()), double(a.y())}, {double(a.width()), double(a.height())}});
    }
    if (!fitsSomeScreen(*frame, screens)) return false;
    window_->setGeometry(static_cast<int>(frame->origin.x), static_cast<int>(frame->origin.y),
                         static_cast<int>(frame->size.width), static_cast<int>(frame->size.height));
    return true;
}

void FrameAutosave::save() {
    // Stopping first keeps a waiting timeout from writing again after a hide or close has saved.
    pending_->stop();
    if (!window_ || !defaults_) return;
    const QRect g = window_->geometry();
    if (g.width() <= 0 || g.height() <= 0) return;
    const Rect frame{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    (void)defaults_->setString(key(), frameText(frame));  // a failed write keeps the last frame
}

bool FrameAutosave::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                // Each further event restarts the wait, so a run of them is written once, 250 ms
                // after the last.
                if (window_->isVisible()) pending_->start();
                break;
            case QEvent::Hide:
            case QEvent::Close:
                // An already hidden window with no change waiting writes nothing.
                if (pending_->isActive() || window_->isVisible()) save();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qv::ui
