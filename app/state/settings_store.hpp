#pragma once

#include <memory>

#include <QObject>
#include <QString>

namespace inkwarden {

class AppSettings;

/// Tells the windows on the main thread which setting this process just wrote, whatever thread
/// wrote it. Made on the main thread; the settings may outlive it.
class SettingsStore final : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(AppSettings& settings);
    ~SettingsStore() override;

Q_SIGNALS:
    /// `key` is the settings key ("companyText", "token", ...).
    void changed(const QString& key);

private:
    /// The way from the settings' observer to this object while it lives.
    struct Link;
    std::shared_ptr<Link> link_;
};

}  // namespace inkwarden
