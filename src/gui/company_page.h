#pragma once

#include <functional>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>

#include "database/repositories/bodacc_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "gui/writing_work.h"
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

// One establishment in full: its fields, its BODACC announcements and its timeline.
class CompanyDialog : public QDialog {
    Q_OBJECT
public:
    CompanyDialog(Row company, ProspectRepository prospects, QWidget* parent = nullptr);
    ~CompanyDialog() override;

    // How every page opens it: modally, on the heap, with `parent` as owner. When it is dismissed
    // while a BODACC fetch runs, it stays alive (hidden) until the fetch has ended and been stored.
    static void open_modal(const Row& company, const ProspectRepository& prospects, QWidget* parent);

    void add_prospect();
    void remove_prospect();
    void export_one();
    void load_bodacc();
    void fetch_bodacc();
    void on_bodacc_results(const orsanel::Rows& announcements);
    void on_bodacc_error(const QString& message);
    void open_bodacc_source();
    void load_history();
    bool fetching() const { return thread != nullptr; }

    Row company;
    ProspectRepository prospects;
    CompanyRepository company_repository;
    BodaccRepository bodacc_repository;
    Rows bodacc_rows;
    QThread* thread = nullptr;
    BodaccWorker* worker = nullptr;

    QTabWidget* tabs = nullptr;
    QLabel* bodacc_status = nullptr;
    // A write of the user's waiting its turn.
    QLabel* write_status = nullptr;
    QPushButton* bodacc_refresh_btn = nullptr;
    QTableWidget* bodacc_table = nullptr;
    QTableWidget* history_table = nullptr;

    // The public company directory; its establishment pages are at "/etablissement/{siret}".
    static constexpr const char* COMPANY_DIRECTORY_URL = "https://annuaire-entreprises.data.gouv.fr";

signals:
    // The fetch thread has finished and the dialog is idle again.
    void bodacc_idle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* _company_tab();
    QWidget* _bodacc_tab();
    QWidget* _history_tab();
    QLayout* _buttons();
    void _clear_bodacc_worker();
    // Adds or removes the prospect: on the window's writer when there is one, else at once.
    void _prospect_write(std::function<void(ProspectRepository&)> write, const QString& waiting, const QString& done,
                         const char* failure);
    std::int64_t company_id() const;

    bool delete_when_idle_ = false;
    // Held from the fetch's start until its announcements are stored.
    WritingWork::Token writing_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::Rows)
