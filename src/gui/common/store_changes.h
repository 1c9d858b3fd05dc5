#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "database/connection.h"

namespace orsanel {

// What other programs changed on the server, by table: the ids the server's triggers sent
// (a prospect's id for prospects, its journal and tags; a company's for the alerts; a watch's for
// watches and their results).
using StoreChangeSet = std::map<std::string, std::set<std::int64_t>>;

// Reads "table:id,id,..." into `into`; false for a payload of another form.
bool add_change_payload(const std::string& payload, StoreChangeSet& into);

// A DatabaseError of the server saying that the connection went away.
bool is_connection_lost(const std::exception& error);

// The window's ear on the server: a connection of its own that LISTENs on the changes channel,
// its socket watched on the GUI thread (reading it never waits), the changes gathered for
// COALESCE_MS then told at once. It is the first to notice a server gone away: it then tells
// `connection_lost` and tries again by itself, waiting longer each time (RETRY_MS), on a thread of
// its own, reopening with its own connection those given to `set_shared_connections`; then
// `connection_restored`. Created on the GUI thread, used there.
class StoreChanges : public QObject {
    Q_OBJECT
public:
    static constexpr int COALESCE_MS = 150;
    static constexpr int RETRY_MS[] = {1000, 2000, 4000, 8000, 15000};

    // Opens its connection (throws DatabaseError when the server cannot be reached).
    explicit StoreChanges(StoreAddress address, QObject* parent = nullptr);
    ~StoreChanges() override;

    // The server processes of this program's own connections: what they send is known already.
    void set_own_senders(std::function<std::set<int>()> senders) { own_senders_ = std::move(senders); }
    // Reopened with the listener after a loss.
    void set_shared_connections(std::vector<std::shared_ptr<Connection>> connections)
    {
        shared_ = std::move(connections);
    }
    bool online() const { return online_; }
    // A statement failed for a lost connection, or the user asked "Reconnecter": tries at once.
    void connection_failed();
    void reconnect_now();

signals:
    void changed(const orsanel::StoreChangeSet& changes);
    void connection_lost();
    // A try failed; the next one comes in `delay_ms`.
    void retry_planned(int delay_ms);
    void connection_restored();

private:
    void _readable();
    void _flush();
    void _watch_socket();
    void _lost();
    void _try_reconnect();
    void _reconnected(const std::string& failure);

    StoreAddress address_;
    std::shared_ptr<Connection> conn_;
    std::vector<std::shared_ptr<Connection>> shared_;
    std::function<std::set<int>()> own_senders_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer coalesce_;
    QTimer retry_;
    StoreChangeSet gathered_;
    bool online_ = true;
    bool trying_ = false;
    int attempts_ = 0;
    std::thread attempt_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::StoreChangeSet)
