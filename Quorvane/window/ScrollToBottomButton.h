// ScrollToBottomButton: floats over the message table's bottom-right corner
// while the table is away from its newest row. It shows how many messages
// arrived meanwhile ("1k new" and a chevron; the chevron alone when none) in
// an accent capsule, and a click runs the host's action, which only sets the
// table's scroll-to-bottom request.
#pragma once

#include <QAbstractButton>

#include <cstdint>
#include <functional>

namespace qv {

class ScrollToBottomButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kTextSize = 11;
    static constexpr double kChevronSizeWithText = 10;
    static constexpr double kChevronSizeAlone = 11;

    ScrollToBottomButton(std::int64_t missedCount, std::function<void()> action, QWidget* parent = nullptr);

    // The host rendered with a new count.
    void setMissedCount(std::int64_t count);
    std::int64_t missedCount() const { return missedCount_; }
    bool isHovered() const { return isHovered_; }
    // Puts the button at its place in the message area (its parent).
    void placeInParent();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    std::int64_t missedCount_;
    std::function<void()> action_;
    bool isHovered_ = false;
};

}  // namespace qv
