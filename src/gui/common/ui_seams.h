#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QMessageBox>
#include <QString>
#include <QUrl>

class QDialog;
class QWidget;

namespace orsanel {

// Every box, chooser, browser call and tray message of the interface goes through these seams,
// so that widget tests answer them and no test opens a real box, browser or tray. Each has a
// default implementation over Qt; tests install their own. Used on the GUI thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // A critical box with OK and one extra button of the action role; true when that button closed it.
    virtual bool critical_with_action(QWidget* parent, const QString& title, const QString& text,
                                      const QString& action) = 0;
    // A warning with one button per choice, in order and none of them default; the index of the
    // button that closed it, or -1 when it was closed otherwise (Escape, the window's close).
    virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices) = 0;
    // A Yes/No question whose default is No; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // The question asked before unsaved changes go: "Enregistrer les modifications ?" with
    // Enregistrer, Ignorer and Annuler; Annuler is its default and Escape's answer.
    enum class SaveChoice { Save, Discard, Cancel };
    virtual SaveChoice save_changes(QWidget* parent, const QString& title, const QString& text) = 0;
    // A line of text; nothing when cancelled.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial) = 0;
    // Several lines of text; nothing when cancelled.
    virtual std::optional<QString> get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                                      const QString& initial) = 0;
    // One item of a list (editable lets the user type another); nothing when cancelled.
    virtual std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                            const QStringList& items, bool editable) = 0;
    // A folder or a file to open; nothing when cancelled.
    virtual std::optional<QString> get_existing_directory(QWidget* parent, const QString& title,
                                                          const QString& start) = 0;
    virtual std::optional<QString> get_open_file_name(QWidget* parent, const QString& title, const QString& start,
                                                      const QString& filter) = 0;
    // A file to write (`start` proposes a folder and name); nothing when cancelled. The chooser
    // asks before an existing file is replaced.
    virtual std::optional<QString> get_save_file_name(QWidget* parent, const QString& title, const QString& start,
                                                      const QString& filter) = 0;
};

// Opens web pages and folders in the user's programs.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

// The system tray: whether there is one, and its balloon messages.
class Tray {
public:
    virtual ~Tray() = default;
    virtual bool available() = 0;
    // Creates the icon (once) with its tool tip and shows it.
    virtual void install(QWidget* window, const QString& tool_tip) = 0;
    virtual void show_message(const QString& title, const QString& body, int milliseconds) = 0;
};

Dialogs& dialogs();
// A box as the default implementation shows it. Its texts are plain text: a company name, a
// note or a registry's message reads as it came, whatever markup it holds.
std::unique_ptr<QMessageBox> message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons);
// The box of Dialogs::save_changes, as the default implementation shows it.
std::unique_ptr<QMessageBox> save_changes_box(QWidget* parent, const QString& title, const QString& text);
// Runs one of our own dialogs modally (pickers, company dialog, editors) and returns its result
// code. Tests install a runner that fills the dialog in and accepts or rejects it.
int run_modal(QDialog& dialog);
void set_modal_runner(std::function<int(QDialog&)> runner);
UrlOpener& url_opener();
Tray& tray();

// Replace a seam (nullptr restores the default). For tests.
void set_dialogs(std::shared_ptr<Dialogs> seam);
void set_url_opener(std::shared_ptr<UrlOpener> seam);
void set_tray(std::shared_ptr<Tray> seam);

}  // namespace orsanel
