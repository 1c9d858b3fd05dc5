/*
 * Turns the companies or the prospects into an Excel file, and makes a periodic report, when a
 * button is clicked. The constructor settles the target folder and stores each choice as combo box
 * data; the slots read that data, call the exporter or ReportService, and wait for the result.
 * Exceptions derived from std::exception stop at the slot and become an error dialog, leaving the
 * status line alone. The status line changes after a success, just before the confirming dialog.
 */
#include "gui/exports_page.h"

#include <exception>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "database/repositories/settings_repository.h"
#include "exports/excel_export.h"
#include "gui/failure_text.h"
#include "gui/page_helpers.h"
#include "gui/ui_seams.h"
#include "services/report_service.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// fromStdString() reads UTF-8, hence the conversion first: a path's native narrow text may use
// another encoding and would garble accents.
QString path_text(const fs::path& path) { return QString::fromStdString(path_utf8(path)); }

// Drops the folder to keep the status line short.
QString file_name(const fs::path& path) { return QString::fromStdString(path_utf8(path.filename())); }

}  // namespace

// Names ending in an underscore are the parameters here, already moved from when the body starts;
// the body works with the members `companies` and `prospects`.
ExportsPage::ExportsPage(CompanyRepository companies_, ProspectRepository prospects_, QWidget* parent)
    : QWidget(parent), companies(std::move(companies_)), prospects(std::move(prospects_))
{
    setObjectName(QStringLiteral("exportsPage"));
    // Read once: a folder saved later on the settings page applies from the next start.
    const std::string configured = SettingsRepository(companies.conn).get("export_dir", path_utf8(settings::EXPORT_DIR()));
    // Falls back to the default folder when the stored value is empty, since joining a file name
    // to an empty path gives one relative to the working directory.
    export_dir = configured.empty() ? settings::EXPORT_DIR() : path_from_utf8(configured);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Exports")));

    mode = new QComboBox;
    mode->setObjectName(QStringLiteral("exportMode"));
    // "all" is tested in export_excel() and also ends up in the file name, so renaming it means
    // changing that test and the name of the exported file.
    mode->addItem(QStringLiteral("Tous les resultats"), QStringLiteral("all"));
    mode->addItem(QStringLiteral("Uniquement les prospects"), QStringLiteral("prospects"));
    period = new QComboBox;
    period->setObjectName(QStringLiteral("reportPeriod"));
    // Each entry carries its length in days, which spares generate_report() from parsing the
    // label.
    period->addItem(QStringLiteral("7 derniers jours"), 7);
    period->addItem(QStringLiteral("30 derniers jours"), 30);
    period->addItem(QStringLiteral("90 derniers jours"), 90);
    // Selects by position: the second entry, 30 days, is the default as long as the order above
    // holds.
    period->setCurrentIndex(1);

    for (QComboBox* combo : {mode, period}) combo->setMinimumWidth(260);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Donnees de l'export simple"), mode);
    form->addRow(QStringLiteral("Periode du rapport"), period);
    level_form_labels(form);
    layout->addLayout(form);

    export_button = new QPushButton(QStringLiteral("Exporter Excel"));
    export_button->setObjectName(QStringLiteral("exportExcelButton"));
    report_button = new QPushButton(QStringLiteral("Generer le rapport Excel et PDF"));
    report_button->setObjectName(QStringLiteral("generateReportButton"));
    open_folder_button = new QPushButton(QStringLiteral("Ouvrir le dossier"));
    open_folder_button->setObjectName(QStringLiteral("openExportFolderButton"));
    // Shows where the button leads before it is clicked; the folder is already final at this
    // point.
    open_folder_button->setToolTip(plain_tooltip(path_text(export_dir)));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(export_button);
    buttons->addWidget(report_button);
    buttons->addStretch(1);
    buttons->addWidget(open_folder_button);
    layout->addLayout(buttons);

    status = new QLabel;
    status->setObjectName(QStringLiteral("exportStatus"));
    status->setWordWrap(true);
    // Lets the user select and copy a file name from the status line.
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status);
    layout->addStretch(1);

    connect(export_button, &QPushButton::clicked, this, &ExportsPage::export_excel);
    connect(report_button, &QPushButton::clicked, this, &ExportsPage::generate_report);
    connect(open_folder_button, &QPushButton::clicked, this, &ExportsPage::open_folder);
}

// The query and the file writing share one try block, so a failure in either gives the same dialog
// and leaves before the success message.
void ExportsPage::export_excel()
{
    const QString chosen = mode->currentData().toString();
    // With "all" chosen this gives orsanel_all.xlsx in the export folder; there is no date in the
    // name, so exports of one mode share one file.
    const fs::path path = export_dir / path_from_utf8("orsanel_" + chosen.toStdString() + ".xlsx");
    try {
        // Companies are capped by COMPANY_EXPORT_LIMIT, while the prospects are asked for without
        // a limit. The test is for "all" alone, so a third mode would export prospects until it
        // gets a branch.
        const Rows rows = chosen == QLatin1String("all") ? companies.list_companies(COMPANY_EXPORT_LIMIT) : prospects.list();
        export_companies(rows, path);
    } catch (const std::exception& error) {
        // Nothing was written under the file's name; the status keeps its previous text.
        get_logger()->error("Export impossible : {}", error.what());
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
        return;
    }
    status->setText(QStringLiteral("Dernier export : ") + file_name(path));
    dialogs().information(this, QStringLiteral("Export"), QStringLiteral("Fichier cree : ") + path_text(path));
}

// Blocks the GUI thread until the service has returned both paths; an exception from it means that
// neither path is announced.
void ExportsPage::generate_report()
{
    // Lives outside the try block because the messages below need it after the block has ended.
    std::pair<fs::path, fs::path> written;
    try {
        written = ReportService(companies.conn, export_dir).generate(period->currentData().toInt());
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Rapport"),
                           QStringLiteral("Impossible de generer le rapport : ") + failure_text(error));
        return;
    }
    // The pair's order matters: the first path is presented as the workbook, the second as the
    // PDF.
    const auto& [workbook, pdf] = written;
    // One arg() call with both names replaces %1 and %2 together, so a percent sign followed by a
    // digit in a file name is left as it is.
    status->setText(QStringLiteral("Rapports crees : %1 et %2").arg(file_name(workbook), file_name(pdf)));
    dialogs().information(this, QStringLiteral("Rapport"),
                          QStringLiteral("Rapports crees :\n%1\n%2").arg(path_text(workbook), path_text(pdf)));
}

// Converts the path to a file URL first, which the opener needs to treat it as a local folder
// rather than a web address.
void ExportsPage::open_folder()
{
    // The folder is not created here: the first export or report makes it.
    url_opener().open(QUrl::fromLocalFile(path_text(export_dir)));
}

}  // namespace orsanel
