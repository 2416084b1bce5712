#pragma once

#include "platform/background_work.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace inkwarden {

class CollapsibleSectionHeader;
class SettingsStore;
class SettingsWrites;
class SpringFold;
class StampPreview;

/// The panel's "Company Signature" section: the company text, stored as typed on every
/// keystroke, and the company stamp with its preview, choose, replace and remove. It shows the
/// stored stamp again after every stamp change, whoever made it. Main thread only.
class CompanySection : public QWidget {
    Q_OBJECT

public:
    /// Asks the user for an image file; none when they cancel.
    using ChooseFile = std::function<std::optional<QString>(QWidget* parent)>;
    /// Writes one line of the application log.
    using Note = std::function<void(std::string_view line)>;

    /// `writes` stores the text and whether the section is open.
    CompanySection(SettingsWrites& writes, SettingsStore& store, ChooseFile chooseFile, Note note,
                   QWidget* parent = nullptr);

    /// The standard file chooser for stamp images.
    static std::optional<QString> chooseStampFile(QWidget* parent);
    /// The chooser's file types: PNG, JPEG, TIFF and HEIC, in that order.
    static QString stampFileFilter();

    bool isExpanded() const;

    /// Reads the stored company text and stamp again.
    void refresh();

    /// The actions of the stamp row. The chosen image is read and made a stamp off the main
    /// thread (a large image takes a while); the stamp is stored once that is done.
    void chooseStamp();
    void removeStamp();

    /// True from a chosen image until it is stored or its problem shown.
    bool isImporting() const noexcept { return importing_; }

    /// The stamp shown, none when no readable image is stored.
    const std::optional<QImage>& stamp() const noexcept { return stamp_; }
    /// The red line under the stamp row, none when hidden.
    const std::optional<QString>& stampProblem() const noexcept { return stampProblem_; }

Q_SIGNALS:
    /// The panel closed while the stamp chooser was open, and the chooser is closed now.
    void returnToPanel();

private:
    void buildEditor(QVBoxLayout* inner);
    void buildStampRow(QVBoxLayout* inner);
    void buildProblem(QVBoxLayout* inner);
    /// Connects the controls, and the text a tool may change while the panel is up.
    void follow(SettingsStore& store);
    void toggle();
    void reloadStamp();
    void reloadText();
    void storeText();
    void setStampProblem(std::optional<QString> problem);
    /// Back on the main thread: stores the stamp made from the chosen image, or shows why none was.
    void finishImport(std::optional<std::string> png, QString problem);

    SettingsWrites& writes_;
    ChooseFile chooseFile_;
    Note note_;
    std::optional<QImage> stamp_;
    std::optional<QString> stampProblem_;
    bool importing_ = false;
    std::unique_ptr<BackgroundWork> importWork_;

    CollapsibleSectionHeader* header_;
    QWidget* content_;
    SpringFold* fold_;
    QPlainTextEdit* editor_;
    StampPreview* preview_;
    QPushButton* chooseButton_;
    QPushButton* removeButton_;
    QLabel* problem_;
};

}  // namespace inkwarden
