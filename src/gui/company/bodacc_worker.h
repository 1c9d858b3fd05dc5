#pragma once

#include <QObject>
#include <QString>

#include "utils/row.h"

namespace orsanel {

// Fetches one company's BODACC announcements on its own thread. Touches no widget and no
// database: the dialog stores what it brings back on the GUI thread.
class BodaccWorker : public QObject {
    Q_OBJECT
public:
    explicit BodaccWorker(QString siren) : siren(std::move(siren)) {}
    QString siren;

public slots:
    void run();

signals:
    void finished(const orsanel::Rows& announcements);
    void failed(const QString& message);
};

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::Rows)
