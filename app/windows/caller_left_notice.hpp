#pragma once

#include <QWidget>

#include <functional>

namespace inkwarden {

/// What a request window shows once the AI client that asked stopped waiting: that it did and
/// that nothing was sent, with OK (Return) to dismiss it. Main thread only.
class CallerLeftNotice final : public QWidget {
public:
    explicit CallerLeftNotice(std::function<void()> onDismiss, QWidget* parent = nullptr);

    static QString titleText();
    static QString detailText();

private:
    std::function<void()> onDismiss_;
};

}  // namespace inkwarden
