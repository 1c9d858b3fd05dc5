/*
 * Writes company data to files on request, into one folder chosen when the page is built. The two
 * combo boxes hold the choices as item data, which the button slots read at each click: one slot
 * exports a list of rows to a workbook, the other has ReportService make a workbook and a PDF.
 * Both work synchronously and end the same way, with an error dialog and an unchanged status line,
 * or with a new status line and a dialog giving the full path.
 */
#include "gui/exports/exports_page.h"

#include <exception>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "database/repositories/settings_repository.h"
#include "exports/excel_export.h"
#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/common/ui_seams.h"
#include "services/report_service.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// Goes through UTF-8, which fromStdString() expects, so accented folder names survive where the
// platform's own path encoding differs.
QString path_text(const fs::path& path) { return QString::fromStdString(path_utf8(path)); }

// The short form for the status line; the dialogs use path_text() for the whole location.
QString file_name(const fs::path& path) { return QString::fromStdString(path_utf8(path.filename())); }

}  // namespace

// The arguments are moved into the members first, so the body has to read companies_, not the
// emptied parameter.
ExportsPage::ExportsPage(CompanyRepository companies, ProspectRepository prospects, QWidget* parent)
    : QWidget(parent), companies_(std::move(companies)), prospects_(std::move(prospects))
{
    setObjectName(QStringLiteral("exportsPage"));
    // Read once: a folder saved later on the settings page applies from the next start.
    const std::string configured = SettingsRepository(companies_.conn).get("export_dir", path_utf8(settings::EXPORT_DIR()));
    // A setting stored as an empty string counts as unset. Used as it is, an empty path would
    // place the files in the working directory.
    export_dir_ = configured.empty() ? settings::EXPORT_DIR() : path_from_utf8(configured);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Exports")));

    mode_ = new QComboBox;
    mode_->setObjectName(QStringLiteral("exportMode"));
    // The data string does two jobs in export_excel(): it selects the rows and becomes part of the
    // file name. The visible text can change freely, this value cannot.
    mode_->addItem(QStringLiteral("Tous les resultats"), QStringLiteral("all"));
    mode_->addItem(QStringLiteral("Uniquement les prospects"), QStringLiteral("prospects"));
    period_ = new QComboBox;
    period_->setObjectName(QStringLiteral("reportPeriod"));
    // The number, not the text, is what generate_report() hands to the service.
    period_->addItem(QStringLiteral("7 derniers jours"), 7);
    period_->addItem(QStringLiteral("30 derniers jours"), 30);
    period_->addItem(QStringLiteral("90 derniers jours"), 90);
    // Index 1 is the 30-day entry, so a new entry placed before it would change the default.
    period_->setCurrentIndex(1);

    for (QComboBox* combo : {mode_, period_}) combo->setMinimumWidth(260);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Donnees de l'export simple"), mode_);
    form->addRow(QStringLiteral("Periode du rapport"), period_);
    level_form_labels(form);
    layout->addLayout(form);

    export_button_ = new QPushButton(QStringLiteral("Exporter Excel"));
    export_button_->setObjectName(QStringLiteral("exportExcelButton"));
    report_button_ = new QPushButton(QStringLiteral("Generer le rapport Excel et PDF"));
    report_button_->setObjectName(QStringLiteral("generateReportButton"));
    open_folder_button_ = new QPushButton(QStringLiteral("Ouvrir le dossier"));
    open_folder_button_->setObjectName(QStringLiteral("openExportFolderButton"));
    // Can be set once, because the folder does not change while the page lives.
    open_folder_button_->setToolTip(plain_tooltip(path_text(export_dir_)));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(export_button_);
    buttons->addWidget(report_button_);
    buttons->addStretch(1);
    buttons->addWidget(open_folder_button_);
    layout->addLayout(buttons);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("exportStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);
    layout->addStretch(1);

    connect(export_button_, &QPushButton::clicked, this, &ExportsPage::export_excel);
    connect(report_button_, &QPushButton::clicked, this, &ExportsPage::generate_report);
    connect(open_folder_button_, &QPushButton::clicked, this, &ExportsPage::open_folder);
}

// Reads the rows and writes the workbook within the click, so the window does not respond until
// both are done.
void ExportsPage::export_excel()
{
    const QString chosen = mode_->currentData().toString();
    // The name depends on the mode alone, as in orsanel_prospects.xlsx, so a repeated export aims
    // at the same file.
    const fs::path path = export_dir_ / path_from_utf8("orsanel_" + chosen.toStdString() + ".xlsx");
    try {
        // The row limit applies to companies; any mode other than "all" takes the prospects, with
        // no limit passed.
        const Rows rows = chosen == QLatin1String("all") ? companies_.list_companies(COMPANY_EXPORT_LIMIT) : prospects_.list();
        export_companies(rows, path);
    } catch (const std::exception& error) {
        // Nothing was written under the file's name; the status keeps its previous text.
        get_logger()->error("Export impossible : {}", error.what());
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
        return;
    }
    status_->setText(QStringLiteral("Dernier export : ") + file_name(path));
    dialogs().information(this, QStringLiteral("Export"), QStringLiteral("Fichier cree : ") + path_text(path));
}

// Covers the period selected at the time of the click. The service is built afresh each time, over
// the page's connection and folder.
void ExportsPage::generate_report()
{
    // Declared outside the try block so that the paths are still there for the messages after it.
    std::pair<fs::path, fs::path> written;
    try {
        written = ReportService(companies_.conn, export_dir_).generate(period_->currentData().toInt());
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Rapport"),
                           QStringLiteral("Impossible de generer le rapport : ") + failure_text(error));
        return;
    }
    const auto& [workbook, pdf] = written;
    // Both names go into a single arg() call, which fills the places in one pass; chained calls
    // could replace a "%2" that happened to be part of the first name.
    status_->setText(QStringLiteral("Rapports crees : %1 et %2").arg(file_name(workbook), file_name(pdf)));
    dialogs().information(this, QStringLiteral("Rapport"),
                          QStringLiteral("Rapports crees :\n%1\n%2").arg(path_text(workbook), path_text(pdf)));
}

// Opens the folder the files go to, not the file last written, through the replaceable
// url_opener().
void ExportsPage::open_folder()
{
    // The folder is not created here: the first export or report makes it.
    url_opener().open(QUrl::fromLocalFile(path_text(export_dir_)));
}

}  // namespace orsanel
