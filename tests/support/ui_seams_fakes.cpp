/*
 * Stands in for the boxes, the link opener, the tray and the modal runner, so that interface code
 * runs in a test with nobody to answer. Each box is first recorded in `shown`, then answered from
 * the front of a queue if it returns something; an empty queue gives a refusal or a cancel instead
 * of blocking. Several kinds of box share a queue, so answers must be queued in the order the
 * boxes appear. UiSeams puts the fakes in place and takes them out, and wait_until keeps the event
 * loop turning for work that ends later.
 */
#include "support/ui_seams_fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace orsanel::test {

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text)
{
    shown.push_back({QStringLiteral("information"), title, text});
}
void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    shown.push_back({QStringLiteral("warning"), title, text});
}
void ScriptedDialogs::critical(QWidget*, const QString& title, const QString& text)
{
    shown.push_back({QStringLiteral("critical"), title, text});
}
// Draws from the same `answers` queue as question. The action's label is recorded after the text,
// as in "text [action]".
bool ScriptedDialogs::critical_with_action(QWidget*, const QString& title, const QString& text, const QString& action)
{
    shown.push_back({QStringLiteral("critical_with_action"), title, text + QStringLiteral(" [") + action + QStringLiteral("]")});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}
// The button labels are recorded in order, as in "text [A | B]", so a test can check which index
// means which button. The queued index is returned as it stands.
int ScriptedDialogs::choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons)
{
    shown.push_back({QStringLiteral("choose"), title, text + QStringLiteral(" [") + buttons.join(QStringLiteral(" | ")) + QStringLiteral("]")});
    if (choices.empty()) return -1;
    const int choice = choices.front();
    choices.pop_front();
    return choice;
}
bool ScriptedDialogs::question(QWidget*, const QString& title, const QString& text)
{
    shown.push_back({QStringLiteral("question"), title, text});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}
Dialogs::SaveChoice ScriptedDialogs::save_changes(QWidget*, const QString& title, const QString& text)
{
    shown.push_back({QStringLiteral("save_changes"), title, text});
    // Runs after the box is recorded and before the queue is read, so the callback can look at
    // `shown` and even queue the choice that answers this very box.
    if (while_asking) while_asking();
    if (save_choices.empty()) return SaveChoice::Cancel;
    const SaveChoice choice = save_choices.front();
    save_choices.pop_front();
    return choice;
}
// Shared by the text, item, folder and file boxes. A queued std::nullopt cancels one box and
// leaves the later inputs in place; an empty queue cancels too.
std::optional<QString> ScriptedDialogs::next_input()
{
    if (inputs.empty()) return std::nullopt;
    auto input = inputs.front();
    inputs.pop_front();
    return input;
}
// The initial text is recorded after a "|", so a test can check what the field was filled with.
std::optional<QString> ScriptedDialogs::get_text(QWidget*, const QString& title, const QString& label, const QString& initial)
{
    shown.push_back({QStringLiteral("get_text"), title, label + QStringLiteral("|") + initial});
    return next_input();
}
std::optional<QString> ScriptedDialogs::get_multiline_text(QWidget*, const QString& title, const QString& label,
                                                           const QString& initial)
{
    shown.push_back({QStringLiteral("get_multiline_text"), title, label + QStringLiteral("|") + initial});
    return next_input();
}
// The queued input is returned without being looked up in `items`, and the editable flag is
// ignored.
std::optional<QString> ScriptedDialogs::get_item(QWidget*, const QString& title, const QString& label,
                                                 const QStringList& items, bool)
{
    shown.push_back({QStringLiteral("get_item"), title, label + QStringLiteral("|") + items.join(QLatin1Char(';'))});
    return next_input();
}
std::optional<QString> ScriptedDialogs::get_existing_directory(QWidget*, const QString& title, const QString& start)
{
    shown.push_back({QStringLiteral("get_existing_directory"), title, start});
    return next_input();
}
std::optional<QString> ScriptedDialogs::get_open_file_name(QWidget*, const QString& title, const QString& start,
                                                           const QString&)
{
    shown.push_back({QStringLiteral("get_open_file_name"), title, start});
    return next_input();
}

std::optional<QString> ScriptedDialogs::get_save_file_name(QWidget*, const QString& title, const QString& start,
                                                           const QString&)
{
    shown.push_back({QStringLiteral("get_save_file_name"), title, start});
    return next_input();
}

// Searches from the newest box back and returns a copy, which stays valid when later boxes make
// `shown` grow.
std::optional<ScriptedDialogs::Shown> ScriptedDialogs::last(const QString& kind) const
{
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (it->kind == kind) return *it;
    }
    return std::nullopt;
}

size_t ScriptedDialogs::count(const QString& kind) const
{
    size_t n = 0;
    for (const auto& s : shown) n += s.kind == kind ? 1 : 0;
    return n;
}

UiSeams::UiSeams()
    : dialogs(std::make_shared<ScriptedDialogs>()),
      opener(std::make_shared<RecordingUrlOpener>()),
      tray(std::make_shared<RecordingTray>())
{
    set_dialogs(dialogs);
    set_url_opener(opener);
    set_tray(tray);
    // `modal` is read at each call, so a test may set or change it after construction. The lambda
    // holds `this`, so this object must stay in place while the runner is installed.
    set_modal_runner([this](QDialog& dialog) { return modal ? modal(dialog) : int(QDialog::Rejected); });
}

// The runner must go before the object does, since it reads `modal` through `this`.
UiSeams::~UiSeams()
{
    set_dialogs(nullptr);
    set_url_opener(nullptr);
    set_tray(nullptr);
    set_modal_runner(nullptr);
}

// The condition is tested before the time, so one that already holds returns true even with a
// timeout of 0. The time is checked only between rounds, so a slow event handler can make the wait
// longer.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        // Handles this thread's pending events for up to 20 ms; the short sleep then leaves time
        // to other threads and keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace orsanel::test
