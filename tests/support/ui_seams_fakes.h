#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>
#include <QUrl>

#include "gui/common/ui_seams.h"

namespace orsanel::test {

// Boxes answered by the test: each box shown is recorded; questions, action boxes and inputs
// take the next queued answer (No, OK, cancel when none is queued).
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // information, warning, critical, critical_with_action, question, get_text, ...
        QString title;
        QString text;
    };

    std::vector<Shown> shown;
    std::deque<bool> answers;                     // question: Yes; critical_with_action: the action
    std::deque<std::optional<QString>> inputs;    // get_text, get_item, file and folder choosers
    std::deque<SaveChoice> save_choices;          // save_changes (Cancel when none is queued)
    std::deque<int> choices;                      // choose: the button's index (-1 when none is queued)
    // Runs while the save-changes question shows, before it is answered.
    std::function<void()> while_asking;

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    bool critical_with_action(QWidget*, const QString& title, const QString& text, const QString& action) override;
    int choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override;
    bool question(QWidget*, const QString& title, const QString& text) override;
    SaveChoice save_changes(QWidget*, const QString& title, const QString& text) override;
    std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString& initial) override;
    std::optional<QString> get_multiline_text(QWidget*, const QString& title, const QString& label,
                                              const QString& initial) override;
    std::optional<QString> get_item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                                    bool editable) override;
    std::optional<QString> get_existing_directory(QWidget*, const QString& title, const QString& start) override;
    std::optional<QString> get_open_file_name(QWidget*, const QString& title, const QString& start,
                                              const QString& filter) override;
    std::optional<QString> get_save_file_name(QWidget*, const QString& title, const QString& start,
                                              const QString& filter) override;

    // The last box of a kind, or nothing.
    std::optional<Shown> last(const QString& kind) const;
    size_t count(const QString& kind) const;

private:
    std::optional<QString> next_input();
};

class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened.push_back(url);
        return true;
    }
};

class RecordingTray : public Tray {
public:
    struct Message {
        QString title;
        QString body;
        int milliseconds;
    };
    bool is_available = true;
    bool installed = false;
    QString tool_tip;
    std::vector<Message> messages;

    bool available() override { return is_available; }
    void install(QWidget*, const QString& tip) override
    {
        installed = true;
        tool_tip = tip;
    }
    void show_message(const QString& title, const QString& body, int ms) override { messages.push_back({title, body, ms}); }
};

// Installs fresh fakes for every seam for the life of a test, and restores the defaults after.
// `modal` answers our own dialogs (pickers, company dialog...): by default they are rejected.
struct UiSeams {
    UiSeams();
    ~UiSeams();
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<RecordingUrlOpener> opener;
    std::shared_ptr<RecordingTray> tray;
    std::function<int(QDialog&)> modal;
};

// Runs the event loop until `done` holds or `timeout_ms` passes; returns whether it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000);

}  // namespace orsanel::test
