#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace inkwarden {

class HostStatus;
class SettingsWrites;
class WelcomeView;

/// The one welcome window of the run: built on the first `show`, kept when closed and shown
/// again with its view's state. Every close, by Done or by the window's close button, stores
/// "hasSeenWelcome" through the given writer. Main thread only.
class WelcomeWindow : public QObject {
    Q_OBJECT

public:
    /// `usesTray` tells, when the window is built, whether the panel lives behind a tray icon.
    WelcomeWindow(const HostStatus& host, SettingsWrites& writes, std::function<bool()> usesTray,
                  QObject* parent = nullptr);
    ~WelcomeWindow() override;

    /// Builds the window when there is none yet, then brings it to the front as the active window;
    /// a window that was closed opens beside `beside` where the screen has room (see placeBeside).
    void show(const QWidget* beside = nullptr);

    /// The window, or null before the first `show`.
    QWidget* window() const noexcept { return window_.get(); }
    WelcomeView* view() const noexcept { return view_; }

Q_SIGNALS:
    /// The view's "Try It" was clicked.
    void tryItRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildView(QVBoxLayout* layout);
    void buildFooter(QVBoxLayout* layout);
    void fit();

    const HostStatus& host_;
    SettingsWrites& writes_;
    std::function<bool()> usesTray_;
    std::unique_ptr<QWidget> window_;
    WelcomeView* view_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    // Below what scrolls: Done, always in sight.
    QWidget* footer_ = nullptr;
};

}  // namespace inkwarden
