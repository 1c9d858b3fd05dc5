/*
 * Builds a form from one company row and a line of buttons that act on that row. The constructor
 * lays out an optional notice, a summary, the fields listed in FIELDS and the buttons. Adding and
 * removing a prospect both go through _prospect_write, which hands the change to the window's
 * StoreWriter when there is one and otherwise runs it at once; either way one closure reports the
 * outcome. After a successful write prospects_changed tells listeners that the timeline may have
 * changed. Exporting runs directly, and shows its result or failure in a message box.
 */
#include "gui/company/company_tab.h"

#include <exception>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "exports/excel_export.h"
#include "exports/file_name.h"
#include "gui/common/code_texts.h"
#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "services/sirene_service.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/naf_codes.h"

namespace orsanel {

namespace {

// `key` names the column of the company row, and also ends the value widget's object name
// ("field_siren" for `siren`). `label` is read as Latin-1, so an accented letter typed here in
// UTF-8 would come out garbled.
struct FieldRow {
    const char* key;
    const char* label;
};

// The form follows this order from top to bottom. `naf_code` stands before `naf_2025_code`, which
// is left out when it repeats it.
constexpr FieldRow FIELDS[] = {
    {"legal_name", "Raison sociale"}, {"trade_name", "Nom commercial"}, {"siren", "SIREN"},
    {"siret", "SIRET"},               {"creation_date", "Date creation"}, {"activity_start_date", "Debut activite"},
    {"naf_code", "Code APE"},         {"naf_label", "Activite APE"},     {"naf_2025_code", "Code NAF 2025"},
    {"address", "Adresse"},
    {"postal_code", "Code postal"},   {"city", "Commune"},               {"department", "Departement"},
    {"region", "Region"},             {"status", "Statut"},              {"legal_form", "Forme juridique"},
    {"employee_range", "Tranche effectif"}, {"is_headquarters", "Siege"},
};

void log_failure(const char* action, const std::exception& error)
{
    get_logger()->error("{} : {}", action, error.what());
}

}  // namespace

// Only references to the row and the repository are kept, and the button slots read the row again
// at each click, so both must live as long as the tab.
CompanyTab::CompanyTab(const Row& company, ProspectRepository& prospects, QWidget* parent)
    : QWidget(parent), company_(company), prospects_(prospects)
{
    auto* layout = new QVBoxLayout(this);
    if (company_.text("legal_name") == SireneService::MASKED_NAME) {
        auto* notice = new QLabel(QStringLiteral(
            "Diffusion partielle : l'INSEE masque le nom et l'adresse de cette entreprise a la demande de son "
            "proprietaire."));
        notice->setObjectName(QStringLiteral("maskedNotice"));
        notice->setWordWrap(true);
        layout->addWidget(notice);
    }
    // What the codes below say, in one line: form, headcount, state, head office.
    auto* summary = plain_label(company_summary(company_));
    summary->setObjectName(QStringLiteral("companySummary"));
    summary->setAccessibleName(QStringLiteral("Resume de l'entreprise"));
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setWordWrap(true);
    summary->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(summary);
    auto* form = new QFormLayout;
    for (const auto& field : FIELDS) {
        QString text;
        if (std::string_view(field.key) == "is_headquarters") {
            // Anything but a true value gives a blank text, not "non"; the row itself stays in the
            // form.
            text = company_.get(field.key).truthy() ? QStringLiteral("oui") : QString();
        } else if (std::string_view(field.key) == "naf_2025_code") {
            // Shown with its label, unless it is already the APE code above.
            const std::string code = company_.text(field.key);
            // Skipping here, before any widget is made, drops the whole row. With naf_code
            // "12.34X", a 2025 code of "12.34X" or "" adds no row, while "56.78Y" labelled
            // "Conseil" gives "56.78Y - Conseil", or just "56.78Y" if no label is found.
            if (code.empty() || code == company_.text("naf_code")) continue;
            const std::string label = naf_label_for_code(code);
            text = qtext(label.empty() ? code : code + " - " + label);
        } else {
            text = display_text(company_.get(field.key));
        }
        auto* value = plain_label(text);
        value->setObjectName(QStringLiteral("field_") + QString::fromLatin1(field.key));
        value->setToolTip(plain_tooltip(code_tool_tip(company_, field.key)));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        auto* label = new QLabel(QString::fromLatin1(field.label));
        // QFormLayout sets the buddy itself only when it is given the label as text; here the
        // label is a widget, so the link to its value is made by hand.
        label->setBuddy(value);
        form->addRow(label, value);
    }
    layout->addLayout(form);
    layout->addLayout(_buttons());
    layout->addStretch(1);
}

// The returned layout has no parent yet. The buttons and the status label become children of the
// tab when the constructor adds this row to the tab's own layout.
QLayout* CompanyTab::_buttons()
{
    auto* row = new QHBoxLayout;
    // `row` is captured by value because it is a local pointer; `this` as the connection's context
    // ends the connection with the tab.
    auto add = [this, row](const char* text, const char* name, auto slot) {
        auto* button = new QPushButton(QString::fromLatin1(text));
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
    };
    add("Ajouter aux prospects", "addProspectButton", [this] { add_prospect(); });
    add("Retirer des prospects", "removeProspectButton", [this] { remove_prospect(); });
    add("Copier SIREN", "copySirenButton", [this] { QApplication::clipboard()->setText(qtext(company_.text("siren"))); });
    add("Copier SIRET", "copySiretButton", [this] { QApplication::clipboard()->setText(qtext(company_.text("siret"))); });
    add("Exporter", "exportButton", [this] { export_one(); });
    add("Fiche officielle", "officialPageButton", [this] {
        url_opener().open(QUrl(QString::fromLatin1(COMPANY_DIRECTORY_URL) + QStringLiteral("/etablissement/") +
                               qtext(company_.text("siret"))));
    });
    // Must exist before a prospect write starts, as _prospect_write sets and clears its text. The
    // stretch of 1 gives it the width the buttons leave.
    write_status_ = new QLabel;
    write_status_->setObjectName(QStringLiteral("companyWriteStatus"));
    row->addWidget(write_status_, 1);
    return row;
}

void CompanyTab::add_prospect()
{
    // The id is copied into the closure, so a write that runs later on the writer does not have to
    // read the tab's row.
    _prospect_write([id = company_.integer("id")](ProspectRepository& repo) { repo.add(id); },
                    QStringLiteral("Ajout aux prospects en attente..."), QStringLiteral("Entreprise ajoutee aux prospects."),
                    "Ajout aux prospects impossible");
}

void CompanyTab::remove_prospect()
{
    _prospect_write([id = company_.integer("id")](ProspectRepository& repo) { repo.remove(id); },
                    QStringLiteral("Retrait des prospects en attente..."),
                    QStringLiteral("Entreprise retiree des prospects."), "Retrait des prospects impossible");
}

// `write` receives the repository to use as an argument, which lets the same closure run on the
// writer's connection or on the dialog's repository.
void CompanyTab::_prospect_write(std::function<void(ProspectRepository&)> write, const QString& waiting,
                                 const QString& done, const char* failure)
{
    // This may run after the function has returned, so `done` is captured as a copy. `failure`
    // stays a bare pointer, which holds because the callers pass string literals.
    auto finish = [this, done, failure](std::exception_ptr error) {
        // Cleared before any message box, so the waiting text does not stay behind it.
        write_status_->clear();
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const MaskedUnitRefused& refusal) {
                // A rule, not a failure: the repository's own words say why.
                dialogs().warning(this, QStringLiteral("Prospects"), QString::fromUtf8(refusal.what()));
            } catch (const std::exception& e) {
                log_failure(failure, e);
                dialogs().critical(this, QStringLiteral("Prospects"),
                                   QString::fromLatin1(failure) + QStringLiteral(" : ") + QString::fromStdString(e.what()));
            }
            return;
        }
        // Emitted on success only, and before the box, so that listeners hear of the change
        // without waiting for the user to dismiss it.
        emit prospects_changed();
        dialogs().information(this, QStringLiteral("Prospects"), done);
    };
    if (StoreWriter* writer = store_writer()) {
        // The store may be held by a worker's save: the dialog says so and stays usable.
        write_status_->setText(waiting);
        writer->submit(
            this, [write](const std::shared_ptr<Connection>& conn) {
                // A repository is built on the connection the writer supplies; prospects_ is left
                // to the direct route below.
                ProspectRepository own(conn);
                write(own);
            },
            finish);
        return;
    }
    // Without a writer the error is caught and passed on as a value, so both routes report through
    // `finish`.
    std::exception_ptr error;
    try {
        write(prospects_);
    } catch (...) {
        error = std::current_exception();
    }
    finish(error);
}

void CompanyTab::export_one()
{
    try {
        // For SIRET "12345678900011" the name asked for is "entreprise_12345678900011.xlsx". The
        // message below shows the path the export returns, not this one.
        const auto path = file_in_folder(settings::EXPORT_DIR(), "entreprise_" + company_.text("siret") + ".xlsx");
        auto written = export_companies({company_}, path);
        dialogs().information(this, QStringLiteral("Export"),
                              QStringLiteral("Export cree : ") + QString::fromStdString(path_utf8(written)));
    } catch (const std::exception& error) {
        log_failure("Export impossible", error);
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
    }
}

}  // namespace orsanel
