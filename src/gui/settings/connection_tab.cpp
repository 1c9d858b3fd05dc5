/*
 * Shows where the database is and edits the INSEE key, the API timeout, the page size and the
 * export folder. The key goes to the credential store and the other values to the settings table,
 * so one save can succeed for one and fail for the other. save checks the numbers first, then
 * writes the key, then the settings; a store failure is kept aside and reported only after the
 * settings are written. The status label is worked out from the store, not from what was typed.
 */
#include "gui/settings/connection_tab.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/settings/settings_widgets.h"
#include "gui/common/ui_seams.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

using settings_widgets::make_button;
using settings_widgets::path_text;
using settings_widgets::wrapped;

namespace {

// A whole number typed in a field: white space around it is ignored, empty text gives
// `fallback`; anything else (a fraction, letters, a number beyond int) gives nothing.
std::optional<int> read_whole(const QLineEdit* field, int fallback)
{
    // " 45 " is trimmed and gives 45, while "2.5" and "0x10" give nothing, as only base 10 is
    // read. "-5" is a whole number and passes, so the range is left to the caller.
    const QString text = field->text().trimmed();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

ConnectionTab::ConnectionTab(SettingsRepository& repository, QWidget* parent) : QWidget(parent), repository_(repository)
{
    auto* layout = new QVBoxLayout(this);

    // On the team's server, its address (never the password) stands where the file's path would.
    db_path_ = new QLineEdit(repository_.conn->is_postgres()
                                 ? QString::fromStdString(repository_.conn->address().describe())
                                 : path_text(repository_.conn->path()));
    db_path_->setObjectName(QStringLiteral("dbPath"));
    db_path_->setReadOnly(true);
    api_key_ = new QLineEdit(QString::fromStdString(_load_api_key()));
    api_key_->setObjectName(QStringLiteral("apiKey"));
    // Only the display is masked: the field holds the real key, and save reads it back. Saving an
    // untouched page therefore writes the same key again, and saving an emptied field passes an
    // empty key to the store.
    api_key_->setEchoMode(QLineEdit::Password);
    // Filled after _load_api_key has run, so that a key the migration has just moved into the
    // store is already counted.
    credential_status_ = new QLabel(_credential_status_text());
    credential_status_->setObjectName(QStringLiteral("credentialStatus"));
    // The stored text is shown without a check. A value that is not a usable number stays visible
    // here and is refused at the next save.
    timeout_ = new QLineEdit(QString::fromStdString(repository_.get("timeout", std::to_string(settings::DEFAULT_TIMEOUT))));
    timeout_->setObjectName(QStringLiteral("timeout"));
    page_size_ =
        new QLineEdit(QString::fromStdString(repository_.get("page_size", std::to_string(settings::DEFAULT_PAGE_SIZE))));
    page_size_->setObjectName(QStringLiteral("pageSize"));
    export_dir_ = new QLineEdit(QString::fromStdString(repository_.get("export_dir", path_utf8(settings::EXPORT_DIR()))));
    export_dir_->setObjectName(QStringLiteral("exportDir"));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Base locale"), db_path_);
    form->addRow(QStringLiteral("Cle API INSEE"), api_key_);
    form->addRow(QStringLiteral("Stockage de la cle"), credential_status_);
    form->addRow(QStringLiteral("Timeout"), timeout_);
    form->addRow(QStringLiteral("Taille page API"), page_size_);
    form->addRow(QStringLiteral("Dossier export"), export_dir_);
    level_form_labels(form);
    layout->addLayout(form);
    layout->addWidget(
        wrapped("Creez une application en mode simple sur le portail INSEE, souscrivez au plan Public de l'API Sirene, "
                "puis collez ici la cle API fournie dans l'onglet Souscriptions."));

    open_api_page_button_ = make_button("Ouvrir la page API Sirene", "openSirenePageButton");
    save_button_ = make_button("Enregistrer", "saveSettingsButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_api_page_button_);
    buttons->addStretch(1);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(open_api_page_button_, &QPushButton::clicked, this,
            [] { url_opener().open(QUrl(QString::fromLatin1(SIRENE_API_PAGE_URL))); });
    connect(save_button_, &QPushButton::clicked, this, &ConnectionTab::save);
}

// Reading goes through the migration, which needs the repository because a key may still sit in
// its legacy rows. The constructor calls this, so an exception let through would keep the tab from
// being built.
std::string ConnectionTab::_load_api_key()
{
    try {
        return migrate_legacy_api_key_for_settings_page(repository_);
    } catch (const std::exception& error) {
        // A settings table that cannot be read leaves the field empty; the page still opens.
        get_logger()->error("Lecture de la cle API impossible : {}", error.what());
        return {};
    }
}

QString ConnectionTab::_credential_status_text() const
{
    try {
        // An empty key and a CredentialStoreError both lead to the "non initialise" text below;
        // other exceptions are not caught here.
        if (!get_api_key().empty()) {
            return QStringLiteral("Protegee par Windows (%1)").arg(QString::fromStdString(backend_name()));
        }
    } catch (const CredentialStoreError&) {
        // An unavailable store reads as an empty one here.
    }
    return QStringLiteral("Stockage Windows non initialise");
}

void ConnectionTab::focus_api_key()
{
    api_key_->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, a pasted key replaces the old one instead of being added to
    // it.
    api_key_->selectAll();
}

void ConnectionTab::save()
{
    const auto timeout_value = read_whole(timeout_, settings::DEFAULT_TIMEOUT);
    const auto page_size_value = read_whole(page_size_, settings::DEFAULT_PAGE_SIZE);
    // All checks come before the first write, so a refused value changes nothing. The optionals
    // are tested before they are read. Page sizes 100 and 1000 pass, 99 and 1001 do not; the
    // timeout must be at least 1.
    if (!timeout_value || !page_size_value || *timeout_value <= 0 || *page_size_value < 100 || *page_size_value > 1000) {
        dialogs().warning(this, QStringLiteral("Parametres"), QString::fromLatin1(TIMEOUT_MESSAGE));
        return;
    }
    // Trimmed before use, so that the text stored is the same text the read-back below compares
    // with.
    const std::string key = trim(api_key_->text().toStdString());

    std::optional<QString> store_failure;
    try {
        set_api_key(key);
        // The key is read back to make sure the store really holds it. A mismatch is thrown as a
        // store error and takes the same path as a refusal. An empty key has nothing to compare.
        if (!key.empty() && get_api_key() != key) {
            throw CredentialStoreError("La verification de la cle enregistree a echoue.");
        }
    } catch (const CredentialStoreError& error) {
        // Kept for the end and not shown yet: the other settings do not depend on the store and
        // must still be written.
        store_failure = QString::fromStdString(error.what());
    }

    try {
        // One transaction: a failure leaves every setting as it was.
        std::vector<std::pair<std::string, std::string>> values{
            {"timeout", std::to_string(*timeout_value)},
            {"page_size", std::to_string(*page_size_value)},
            {"export_dir", trim(export_dir_->text().toStdString())}};
        // If a typed key could not be stored, neither condition holds and the legacy rows stay, as
        // they may be the only copy left. An emptied field blanks them even when the store failed.
        if (!store_failure || key.empty()) {
            // The key is in the store (or the user asked for none): no plain copy may remain.
            values.emplace_back(LEGACY_KEY_SETTING, "");
            values.emplace_back(LEGACY_TOKEN_SETTING, "");
        }
        repository_.set_many(values);
    } catch (const std::exception& error) {
        // The key may have reached the store before this write failed, so the label is worked out
        // again here too.
        credential_status_->setText(_credential_status_text());
        dialogs().critical(this, QStringLiteral("Parametres"),
                           QStringLiteral("Impossible d'enregistrer les parametres : ") + failure_text(error));
        return;
    }
    credential_status_->setText(_credential_status_text());

    // Reached only once the settings are written, so the message can say that everything but the
    // key was saved.
    if (store_failure) {
        emit status_changed(QStringLiteral("Parametres enregistres sans la cle API : le stockage securise est indisponible."));
        dialogs().warning(this, QStringLiteral("Stockage securise indisponible"),
                          *store_failure +
                              QStringLiteral("\n\nLa cle API n'a pas ete enregistree. Les autres parametres (timeout, "
                                             "taille de page et dossier d'export) ont ete enregistres."));
        return;
    }
    emit status_changed(QStringLiteral("Parametres enregistres et cle protegee par Windows."));
    dialogs().information(this, QStringLiteral("Parametres"), QStringLiteral("Parametres enregistres."));
}

}  // namespace orsanel
