/*
 * Supplies the Qt side of the interface seams and the slots through which they are replaced.
 * dialogs(), url_opener() and tray() build their default when the slot is empty, at first use or
 * after a nullptr was set; run_modal has no default object and falls back to exec(). The message
 * boxes all come from message_box, which settles plain text before exec_box or a QtDialogs method
 * runs them. The slots are plain statics without a lock.
 */
#include "gui/common/ui_seams.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

namespace orsanel {

namespace {

// Every label of the box (the informative text's too) shows its text as it is.
void show_as_plain_text(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // Only labels that exist by now are found. The informative one is created by
    // setInformativeText, so a box that gets such text needs another pass.
    for (auto* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// Returns the value of the standard button that closed the box. It suits boxes made of standard
// buttons only; those with added buttons look at clickedButton() instead.
int exec_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button = QMessageBox::NoButton)
{
    auto box = message_box(parent, icon, title, text, buttons);
    if (default_button != QMessageBox::NoButton) box->setDefaultButton(default_button);
    return box->exec();
}

// Holds no state: each call builds its box or chooser, blocks in a nested event loop until the
// user answers, and lets it go. Other GUI events keep running meanwhile.
class QtDialogs : public Dialogs {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        exec_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        exec_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        exec_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
    }
    bool critical_with_action(QWidget* parent, const QString& title, const QString& text,
                              const QString& action) override
    {
        auto box = message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
        QPushButton* extra = box->addButton(action, QMessageBox::ActionRole);
        box->exec();
        // The box owns the extra button, so the comparison is made while the box is still alive.
        return box->clickedButton() == extra;
    }
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices) override
    {
        auto box = message_box(parent, QMessageBox::Warning, title, text, QMessageBox::NoButton);
        // Kept in the order of `choices`, so that a button's position here is the index to return.
        std::vector<QAbstractButton*> buttons;
        for (const QString& choice : choices) buttons.push_back(box->addButton(choice, QMessageBox::ActionRole));
        box->setDefaultButton(static_cast<QPushButton*>(nullptr));
        box->exec();
        // With three choices, the second button gives 1. A clicked button that is not in the list,
        // null included, gives -1.
        const auto found = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        return found == buttons.end() ? -1 : static_cast<int>(found - buttons.begin());
    }
    bool question(QWidget* parent, const QString& title, const QString& text) override
    {
        // No is the only button of a refusing role, so Qt also takes it for Escape and the
        // window's close: both return false.
        return exec_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No) == QMessageBox::Yes;
    }
    SaveChoice save_changes(QWidget* parent, const QString& title, const QString& text) override
    {
        auto box = save_changes_box(parent, title, text);
        box->exec();
        // Told by role, so the labels can change freely. With no clicked button the role is
        // InvalidRole, which falls through to Cancel: changes are dropped only on an explicit
        // Ignorer.
        const auto role = box->buttonRole(box->clickedButton());
        if (role == QMessageBox::AcceptRole) return SaveChoice::Save;
        if (role == QMessageBox::DestructiveRole) return SaveChoice::Discard;
        return SaveChoice::Cancel;
    }
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& initial) override
    {
        // The flag tells a cancel from an empty text that was accepted; the latter is returned as
        // an empty string.
        bool ok = false;
        QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    }
    std::optional<QString> get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                              const QString& initial) override
    {
        bool ok = false;
        QString text = QInputDialog::getMultiLineText(parent, title, label, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    }
    std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                    const QStringList& items, bool editable) override
    {
        bool ok = false;
        // The first item, index 0, is the one selected at the start.
        QString text = QInputDialog::getItem(parent, title, label, items, 0, editable, &ok);
        if (!ok) return std::nullopt;
        return text;
    }
    std::optional<QString> get_existing_directory(QWidget* parent, const QString& title,
                                                  const QString& start) override
    {
        QString dir = QFileDialog::getExistingDirectory(parent, title, start);
        // The file choosers have no flag: an empty path is how Qt reports a cancel.
        if (dir.isEmpty()) return std::nullopt;
        return dir;
    }
    std::optional<QString> get_open_file_name(QWidget* parent, const QString& title, const QString& start,
                                              const QString& filter) override
    {
        QString file = QFileDialog::getOpenFileName(parent, title, start, filter);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
    std::optional<QString> get_save_file_name(QWidget* parent, const QString& title, const QString& start,
                                              const QString& filter) override
    {
        QString file = QFileDialog::getSaveFileName(parent, title, start, filter);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
};

class DesktopUrlOpener : public UrlOpener {
public:
    // True means that the desktop took the URL, not that the page could be loaded.
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

class SystemTray : public Tray {
public:
    bool available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void install(QWidget* window, const QString& tool_tip) override
    {
        // Later calls change nothing while the icon lives: the first window and tool tip stay.
        if (icon_) return;
        icon_ = new QSystemTrayIcon(window);
        icon_->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
        icon_->setToolTip(tool_tip);
        icon_->show();
    }
    void show_message(const QString& title, const QString& body, int milliseconds) override
    {
        // Without an icon, before install or after its window is gone, the message is dropped.
        if (icon_) icon_->showMessage(title, body, QSystemTrayIcon::Information, milliseconds);
    }

private:
    // The icon is a child of the window and is deleted with it. The QPointer then turns null, so a
    // later install can create a new one.
    QPointer<QSystemTrayIcon> icon_;
};

// Static inside the function, so the slot is built at its first use and does not depend on the
// order in which other files' globals are set up.
std::shared_ptr<Dialogs>& dialogs_slot()
{
    static std::shared_ptr<Dialogs> slot;
    return slot;
}
std::shared_ptr<UrlOpener>& opener_slot()
{
    static std::shared_ptr<UrlOpener> slot;
    return slot;
}
std::shared_ptr<Tray>& tray_slot()
{
    static std::shared_ptr<Tray> slot;
    return slot;
}

// An empty function means that no runner is installed.
std::function<int(QDialog&)>& runner_slot()
{
    static std::function<int(QDialog&)> slot;
    return slot;
}

}  // namespace

std::unique_ptr<QMessageBox> message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons)
{
    // The caller owns the box through the pointer; deleting it also takes it off its parent's list
    // of children.
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    show_as_plain_text(*box);
    return box;
}

std::unique_ptr<QMessageBox> save_changes_box(QWidget* parent, const QString& title, const QString& text)
{
    // The question is fixed and the caller's text goes below it as informative text. No standard
    // buttons are asked for, since the three come with their own labels and roles.
    auto box = message_box(parent, QMessageBox::Question, title, QStringLiteral("Enregistrer les modifications ?"),
                           QMessageBox::NoButton);
    box->setObjectName(QStringLiteral("saveChangesBox"));
    // It names the prospect: plain text as well.
    box->setInformativeText(text);
    // The label of the informative text did not exist when message_box made its pass.
    show_as_plain_text(*box);
    box->addButton(QStringLiteral("Enregistrer"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("saveChangesSave"));
    box->addButton(QStringLiteral("Ignorer"), QMessageBox::DestructiveRole)->setObjectName(QStringLiteral("saveChangesDiscard"));
    QPushButton* cancel = box->addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("saveChangesCancel"));
    // Neither keeping nor dropping the changes happens by a stray Return.
    box->setDefaultButton(cancel);
    // Closing the box therefore counts as Annuler, whose RejectRole save_changes reads as Cancel.
    box->setEscapeButton(cancel);
    return box;
}

int run_modal(QDialog& dialog)
{
    auto& runner = runner_slot();
    // A runner replaces exec() altogether, so its return value must be a result code the caller
    // understands, such as QDialog::Accepted.
    return runner ? runner(dialog) : dialog.exec();
}

// An empty function brings exec() back.
void set_modal_runner(std::function<int(QDialog&)> runner) { runner_slot() = std::move(runner); }

// The reference is good until set_dialogs changes the slot, which may destroy the seam, so it is
// not to be kept across such a call.
Dialogs& dialogs()
{
    auto& slot = dialogs_slot();
    if (!slot) slot = std::make_shared<QtDialogs>();
    return *slot;
}

UrlOpener& url_opener()
{
    auto& slot = opener_slot();
    if (!slot) slot = std::make_shared<DesktopUrlOpener>();
    return *slot;
}

Tray& tray()
{
    auto& slot = tray_slot();
    if (!slot) slot = std::make_shared<SystemTray>();
    return *slot;
}

void set_dialogs(std::shared_ptr<Dialogs> seam) { dialogs_slot() = std::move(seam); }
void set_url_opener(std::shared_ptr<UrlOpener> seam) { opener_slot() = std::move(seam); }
// The icon of a replaced SystemTray belongs to its window and stays until that window goes.
void set_tray(std::shared_ptr<Tray> seam) { tray_slot() = std::move(seam); }

}  // namespace orsanel
