// Sheet: content shown window-modally over a parent window, bound to an
// is-presented flag like a popover. The content dismisses it with dismiss()
// (or Esc); either writes false to the flag. Content is built anew per showing.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace qv::ui {

class Sheet : public QObject {
    Q_OBJECT
public:
    // The content builder gets the sheet, so that it can dismiss it.
    using ContentBuilder = std::function<std::unique_ptr<QWidget>(Sheet&)>;

    Sheet(QWidget* parentWindow, std::function<bool()> isPresented, std::function<void(bool)> setPresented,
          ContentBuilder content);
    ~Sheet() override;

    void sync();
    void dismiss();
    bool isShown() const;
    QDialog* dialog() const;

private:
    void open();

    QPointer<QWidget> parent_;
    std::function<bool()> isPresented_;
    std::function<void(bool)> setPresented_;
    ContentBuilder build_;
    QPointer<QDialog> dialog_;
};

}  // namespace qv::ui
