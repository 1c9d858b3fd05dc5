/*
 * Turns the server's notifications into batches of changed ids and brings the listening connection
 * back after a loss. A readable socket leads to _readable, which gathers ids in gathered_ until
 * the coalesce_ timer has _flush emit them. A loss, seen there or told through connection_failed,
 * goes to _lost, which starts retry_; _try_reconnect then works on a thread that queues its
 * outcome to _reconnected. That outcome either plans the next try or watches the new socket. The
 * state flags change on the GUI thread only, so they need no lock.
 */
#include "gui/common/store_changes.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include <QMetaObject>

#include "database/schema.h"
#include "utils/logger.h"

namespace orsanel {

// Ids read before a malformed one stay in `into`: "prospects:12,x" adds 12, then returns false.
// "prospects:" is accepted and leaves the table with an empty set.
bool add_change_payload(const std::string& payload, StoreChangeSet& into)
{
    const size_t colon = payload.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    auto& ids = into[payload.substr(0, colon)];
    const char* at = payload.data() + colon + 1;
    const char* end = payload.data() + payload.size();
    while (at < end) {
        std::int64_t id = 0;
        auto [next, ec] = std::from_chars(at, end, id);
        if (ec != std::errc()) return false;
        ids.insert(id);
        at = next;
        if (at < end && *at == ',') ++at;
    }
    return true;
}

bool is_connection_lost(const std::exception& error)
{
    const auto* database = dynamic_cast<const DatabaseError*>(&error);
    if (!database) return false;
    const std::string& state = database->sqlstate();
    // SQLSTATE class 08 is connection exceptions; 57P covers a server shutting down or not yet
    // accepting connections. rfind from position 0 matches a prefix only.
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

StoreChanges::StoreChanges(StoreAddress address, QObject* parent) : QObject(parent), address_(std::move(address))
{
    conn_ = Connection::open(address_, Connection::OpenMode::ReadOnly);
    conn_->listen(CHANGES_CHANNEL);
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(COALESCE_MS);
    connect(&coalesce_, &QTimer::timeout, this, &StoreChanges::_flush);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &StoreChanges::_try_reconnect);
    _watch_socket();
}

StoreChanges::~StoreChanges()
{
    // Destroying a joinable std::thread would end the program. This can block until the try in
    // progress is over.
    if (attempt_.joinable()) attempt_.join();
}

void StoreChanges::_watch_socket()
{
    // A notifier keeps the descriptor it was built with, and a reconnect may bring another.
    delete notifier_;
    notifier_ = nullptr;
    const int socket = conn_->socket();
    if (socket < 0) return;
    notifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StoreChanges::_readable);
}

void StoreChanges::_readable()
{
    std::vector<Connection::Notification> notes;
    const bool alive = conn_->take_notifications(notes);
    const std::set<int> own = own_senders_ ? own_senders_() : std::set<int>{};
    for (const auto& note : notes) {
        if (own.count(note.sender)) continue;
        if (!add_change_payload(note.payload, gathered_))
            get_logger()->warn("Notification du serveur ignoree : {}", note.payload);
    }
    // The running timer is not restarted, so a steady stream of notifications is still told every
    // 150 ms instead of being put off.
    if (!gathered_.empty() && !coalesce_.isActive()) coalesce_.start();
    if (!alive) _lost();
}

void StoreChanges::_flush()
{
    if (gathered_.empty()) return;
    StoreChangeSet changes;
    // Emptied before the signal, so that a slot running an event loop cannot have the same ids
    // told twice.
    changes.swap(gathered_);
    emit changed(changes);
}

void StoreChanges::connection_failed()
{
    if (online_) _lost();
}

void StoreChanges::_lost()
{
    // A closed socket stays readable and would fire the notifier without end.
    if (notifier_) notifier_->setEnabled(false);
    if (!online_) return;
    online_ = false;
    attempts_ = 0;
    get_logger()->warn("Connexion au serveur PostgreSQL perdue ; nouvelle tentative automatique");
    emit connection_lost();
    retry_.start(RETRY_MS[0]);
}

void StoreChanges::reconnect_now()
{
    if (online_) return;
    retry_.stop();
    _try_reconnect();
}

void StoreChanges::_try_reconnect()
{
    if (trying_ || online_) return;
    trying_ = true;
    // The previous thread has already queued its answer, so this wait is brief; assigning over a
    // joinable thread would end the program.
    if (attempt_.joinable()) attempt_.join();
    // Opening a connection may wait for the connect time-out, and a shared connection's lock for
    // a worker: never on the GUI thread. Its answer is posted to this object, which waits for the
    // thread before it goes.
    attempt_ = std::thread([this, listener = conn_, shared = shared_] {
        std::string failure;
        try {
            listener->reconnect();
            for (const auto& conn : shared) {
                if (conn) conn->reconnect();
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(this, [this, failure] { _reconnected(failure); }, Qt::QueuedConnection);
    });
}

void StoreChanges::_reconnected(const std::string& failure)
{
    trying_ = false;
    if (!failure.empty()) {
        // The first failure waits 1000 ms, like the loss itself, then 2000, 4000 and 8000; from
        // the fifth on the index stays at 4, giving 15000.
        const int delay = RETRY_MS[std::min<size_t>(static_cast<size_t>(attempts_), std::size(RETRY_MS) - 1)];
        ++attempts_;
        get_logger()->warn("Reconnexion au serveur impossible : {}", failure);
        emit retry_planned(delay);
        retry_.start(delay);
        return;
    }
    online_ = true;
    attempts_ = 0;
    // PostgreSQL keeps no notifications for an absent listener, so these ids could only tell part
    // of what changed.
    gathered_.clear();
    _watch_socket();
    get_logger()->info("Connexion au serveur PostgreSQL retablie");
    emit connection_restored();
}

}  // namespace orsanel
