#pragma once

#include "signature/request_gate.hpp"

#include <QPointer>

#include <memory>

class QWidget;

namespace inkwarden {

class RequestDialog;

/// A request window on the screen: titled and closable only, with no visible title, above other
/// windows, as large as its content needs (scrolling within the screen's free area when that is
/// smaller) and centred on the screen under the pointer. Escape and the close button call the
/// close handler. Once its caller left, it can hold the notice saying so in place of its content.
/// Main thread only.
class QtRequestWindow final : public RequestWindow {
public:
    /// Takes ownership of `content`.
    static std::unique_ptr<RequestWindow> wrap(QWidget* content);

    ~QtRequestWindow() override;

    void setCloseHandler(std::function<void()> handler) override;
    void show() override;
    void close() override;
    bool showCallerLeft(std::function<void()> dismissed) override;

    /// The window's widget while it exists, for tests and screenshots.
    QWidget* widget() const;


private:
    explicit QtRequestWindow(QWidget* content);
    /// Sizes the window to its content within the screen in use and centres it there.
    void place();

    QPointer<RequestDialog> dialog_;
};

}  // namespace inkwarden
