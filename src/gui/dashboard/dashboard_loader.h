#pragma once

#include <atomic>
#include <memory>

#include <QDate>
#include <QObject>
#include <QString>

#include "database/repositories/company_repository.h"
#include "utils/row.h"

namespace orsanel {

// Everything one refresh of the dashboard reads.
struct DashboardData {
    Row counts;
    Rows daily;
    Rows departments;
    Rows activities;
    Rows pipeline;
    Rows latest;
    Rows alerts;  // the prospects' alerts, newest first
    QDate today;
    QString error;  // the database's message when the reads failed
};

// Reads the dashboard's figures on a thread of its own, over a connection of its own, so that
// neither a million rows nor a worker's long save ever freezes the window.
class DashboardLoader : public QObject {
    Q_OBJECT
public:
    // The days of the chart before today.
    static constexpr int CHART_DAYS = 14;

    // `taken` is set when a requested read begins.
    DashboardLoader(CompanyRepository repository, std::shared_ptr<std::atomic<bool>> taken)
        : repository_(std::move(repository)), taken_(std::move(taken))
    {
    }
    static DashboardData read(CompanyRepository& repository);

public slots:
    void load();

signals:
    void loaded(std::shared_ptr<orsanel::DashboardData> data);

private:
    CompanyRepository repository_;
    std::shared_ptr<std::atomic<bool>> taken_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(std::shared_ptr<orsanel::DashboardData>)
