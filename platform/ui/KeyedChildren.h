// KeyedChildren: the rows of a list that re-renders, reconciled by id. Rows
// whose id stays keep their widget (and its hover, focus and editing state);
// new ids get a new widget, vanished ids lose theirs, and the layout order
// follows the ids.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QBoxLayout;

namespace qv::ui {

class KeyedChildren {
public:
    using Make = std::function<std::unique_ptr<QWidget>(const std::string& id)>;
    using Update = std::function<void(QWidget& widget, const std::string& id)>;

    // Rows go into `layout` from `firstIndex` on (items before it are left alone).
    explicit KeyedChildren(QBoxLayout* layout, int firstIndex = 0);
    ~KeyedChildren();
    KeyedChildren(const KeyedChildren&) = delete;
    KeyedChildren& operator=(const KeyedChildren&) = delete;

    // `update` runs for every row, new and kept. Duplicate ids keep the first.
    void reconcile(const std::vector<std::string>& ids, const Make& make, const Update& update = nullptr);

    QWidget* child(const std::string& id) const;
    const std::vector<std::string>& ids() const { return order_; }

private:
    QBoxLayout* layout_;
    int firstIndex_;
    std::vector<std::string> order_;
    std::unordered_map<std::string, QPointer<QWidget>> widgets_;
};

}  // namespace qv::ui
