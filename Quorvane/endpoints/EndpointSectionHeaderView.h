// EndpointSectionHeaderView: a section title of the endpoint popover: icon,
// upper-case title, count badge, optional subtitle below and optional add
// button. 44 high with a subtitle, 30 without.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/core/Color.h"

class QLabel;
class QToolButton;

namespace qv {

class EndpointSectionHeaderView : public QWidget {
    Q_OBJECT
public:
    EndpointSectionHeaderView(const std::string& title, const std::string& symbolName, ui::Color tint, int count,
                              std::optional<std::string> subtitle, std::function<void()> addAction);

    QLabel* titleLabel() const { return title_; }
    QLabel* badgeLabel() const { return badge_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QToolButton* addButton() const { return add_; }
    void addPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContents();

    std::function<void()> addAction_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QToolButton* add_ = nullptr;
};

}  // namespace qv
