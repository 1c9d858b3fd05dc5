#pragma once

#include <memory>

#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// The dashboard's "Alertes" tab: one row per alert (newest first, new ones highlighted), the
// first cell holding the row's position in the rows shown; a double click or Return asks for the
// company. The alerts are marked seen through the window's writer.
class AlertsTab : public QWidget {
    Q_OBJECT
public:
    // `conn` writes the marks where the window has no writer.
    explicit AlertsTab(std::shared_ptr<Connection> conn, QWidget* parent = nullptr);

    void show_alerts(const Rows& rows);
    // Marks every alert shown seen.
    void mark_alerts_as_seen();

signals:
    // An alert's company to open (every company column, `id` the company's).
    void company_requested(const orsanel::Row& company);
    // The alerts shown are marked seen.
    void marked();
    // The marks could not be written: the database's message.
    void mark_failed(const QString& message);

private:
    std::shared_ptr<Connection> conn_;
    QTableWidget* alerts_ = nullptr;
    QPushButton* mark_alerts_seen_ = nullptr;
    Rows alert_rows_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::Row)
