/*
 * Lets the user choose between the local file and a PostgreSQL server, test that server and save
 * the choice. _load fills the form from the saved configuration and the credential store, and
 * _form_config turns the form back into a configuration for both the test and the save. The test
 * runs on a worker through probe_run_ and uses the fields as they stand, saved or not. Saving
 * writes the configuration first and the password second, so the second step can fail with the
 * first already done. The TLS list follows the host: a remote one leaves only verify-full.
 */
#include "gui/settings/store_tab.h"

#include <exception>
#include <utility>

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "config/settings.h"
#include "gui/common/page_helpers.h"
#include "gui/common/ui_seams.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/store_probe_worker.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

using settings_widgets::make_button;
using settings_widgets::path_text;
using settings_widgets::wrapped;

namespace {

const QString TITLE = QStringLiteral("Base partagee");

// `mode` is the value stored in the configuration, `text` the line shown in the list.
struct TlsChoice {
    const char* mode;
    const char* text;
};

// Strongest first.
const TlsChoice TLS_CHOICES[] = {
    {"verify-full", "verify-full : chiffree, certificat et nom du serveur verifies"},
    {"verify-ca", "verify-ca : chiffree, certificat verifie"},
    {"require", "require : chiffree, certificat non verifie"},
    {"prefer", "prefer : chiffree si le serveur le permet"},
    {"allow", "allow : en clair sauf si le serveur exige le chiffrement"},
    {"disable", "disable : en clair"},
};

QLineEdit* field(const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

// Builds the widgets, fills them with _load, and only then connects the signals. _load therefore
// triggers no slot while the form is half filled, and must call the update methods itself.
StoreTab::StoreTab(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);

    local_ = new QRadioButton(QStringLiteral("Base locale (ce poste)"));
    local_->setObjectName(QStringLiteral("storeLocalRadio"));
    server_ = new QRadioButton(QStringLiteral("Serveur PostgreSQL"));
    server_->setObjectName(QStringLiteral("storeServerRadio"));
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(local_);
    kinds->addButton(server_);
    auto* kind_row = new QHBoxLayout;
    kind_row->addWidget(local_);
    kind_row->addWidget(server_);
    kind_row->addStretch(1);
    layout->addLayout(kind_row);

    file_error_ = plain_label();
    file_error_->setObjectName(QStringLiteral("storeFileError"));
    file_error_->setWordWrap(true);
    file_error_->hide();
    layout->addWidget(file_error_);

    server_fields_ = new QWidget;
    server_fields_->setObjectName(QStringLiteral("storeServerFields"));
    host_ = field("storeHost");
    port_ = field("storePort");
    // Five digits are enough for 65535 but also admit 99999, so _form_config still checks the
    // range.
    port_->setMaxLength(5);
    database_ = field("storeDatabase");
    user_ = field("storeUser");
    password_ = field("storePassword");
    password_->setEchoMode(QLineEdit::Password);
    tls_mode_ = new QComboBox;
    tls_mode_->setObjectName(QStringLiteral("storeTlsMode"));
    for (const auto& choice : TLS_CHOICES) {
        // The mode travels as item data, so the displayed wording can change without touching what
        // is saved or looked up.
        tls_mode_->addItem(QString::fromLatin1(choice.text), QString::fromLatin1(choice.mode));
    }
    root_certificate_ = field("storeRootCert");
    const auto bundle = system_root_certificates();
    // Only a hint: a field left empty is saved as an empty path, not as the bundle named here.
    root_certificate_->setPlaceholderText(
        bundle ? QStringLiteral("Certificats du systeme (%1)").arg(path_text(*bundle))
               : QStringLiteral("A indiquer : fichier PEM du certificat racine du serveur"));
    root_certificate_button_ = make_button("Choisir...", "storeRootCertButton");
    auto* root_row = new QHBoxLayout;
    root_row->setContentsMargins(0, 0, 0, 0);
    root_row->addWidget(root_certificate_, 1);
    root_row->addWidget(root_certificate_button_);

    auto* form = new QFormLayout(server_fields_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Hote"), host_);
    form->addRow(QStringLiteral("Port"), port_);
    form->addRow(QStringLiteral("Base"), database_);
    form->addRow(QStringLiteral("Utilisateur"), user_);
    form->addRow(QStringLiteral("Mot de passe"), password_);
    form->addRow(QStringLiteral("Chiffrement (TLS)"), tls_mode_);
    form->addRow(QStringLiteral("Certificat racine"), root_row);
    level_form_labels(form);
    layout->addWidget(server_fields_);

    tls_note_ = wrapped(
        "Hors de ce poste, seul verify-full est accepte : la connexion est chiffree et le certificat du serveur "
        "verifie. Le mot de passe est garde dans le gestionnaire d'identifiants du systeme, jamais dans un fichier ; "
        "laisse vide, PostgreSQL le cherche dans PGPASSWORD ou son fichier de mots de passe.");
    tls_note_->setObjectName(QStringLiteral("storeTlsNote"));
    layout->addWidget(tls_note_);

    test_button_ = make_button("Tester la connexion", "testConnectionButton");
    probe_result_ = plain_label();
    probe_result_->setObjectName(QStringLiteral("storeProbeResult"));
    probe_result_->setWordWrap(true);
    probe_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* test_row = new QHBoxLayout;
    test_row->addWidget(test_button_, 0, Qt::AlignTop);
    test_row->addWidget(probe_result_, 1);
    layout->addLayout(test_row);

    auto* note = wrapped(NEXT_START_NOTE);
    note->setObjectName(QStringLiteral("storeNextStartNote"));
    layout->addWidget(note);
    // Checked once, when the tab is built; a variable that is set but blank does not count as an
    // override.
    if (const auto url = platform::get_env(settings::DATABASE_URL_ENV); url && !trim(*url).empty()) {
        auto* override_note = wrapped(
            "La variable d'environnement ORSANEL_DATABASE_URL est definie : tant qu'elle l'est, elle remplace le choix "
            "enregistre ici.");
        override_note->setObjectName(QStringLiteral("storeUrlOverrideNote"));
        layout->addWidget(override_note);
    }

    copy_button_ = make_button("Copier ma base locale vers le serveur", "copyToServerButton");
    // Stays disabled until set_copy_to_server_handler supplies something to run.
    copy_button_->setEnabled(false);
    copy_button_->setToolTip(QString::fromLatin1(COPY_NOT_READY_TIP));
    save_button_ = make_button("Enregistrer", "saveStoreButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy_button_);
    buttons->addStretch(1);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    _load();

    // One radio button is enough: the two are exclusive, so a change of choice always toggles this
    // one too.
    connect(local_, &QRadioButton::toggled, this, &StoreTab::_update_enabled);
    connect(host_, &QLineEdit::textChanged, this, &StoreTab::_update_tls_choices);
    connect(root_certificate_button_, &QPushButton::clicked, this, &StoreTab::_choose_root_certificate);
    connect(test_button_, &QPushButton::clicked, this, &StoreTab::test_connection);
    connect(save_button_, &QPushButton::clicked, this, &StoreTab::save);
    connect(copy_button_, &QPushButton::clicked, this, [this] {
        // The handler is looked up at each click, so one installed or replaced later takes effect.
        if (copy_handler_) copy_handler_();
    });
    // The test button comes back when the run is cleared, and only if the server is still the
    // selected choice.
    probe_run_.on_cleared([this] { _update_enabled(); });
}

// The probe is stopped before the members go, since its callbacks use this tab and its widgets.
StoreTab::~StoreTab() { probe_run_.stop(); }

// Fills the form from what is saved. A configuration or a password that cannot be read does not
// prevent the tab from opening.
void StoreTab::_load()
{
    // If reading throws, the assignment never happens and this default configuration fills the
    // form.
    StoreConfig config;
    try {
        config = read_store_config();
    } catch (const StoreConfigError& error) {
        // The form starts from the local file; saving replaces the damaged file.
        file_error_->setText(QString::fromStdString(error.what()));
        file_error_->show();
    }
    (config.kind == StoreConfig::Kind::Server ? server_ : local_)->setChecked(true);
    host_->setText(QString::fromStdString(config.host));
    port_->setText(QString::number(config.port));
    database_->setText(QString::fromStdString(config.database));
    user_->setText(QString::fromStdString(config.user));
    root_certificate_->setText(QString::fromStdString(config.root_certificate));
    try {
        password_->setText(QString::fromStdString(get_database_password().value_or("")));
    } catch (const CredentialStoreError&) {
        // An unavailable store shows an empty field; saving says what became of the password.
    }
    _update_tls_choices();
    // A saved mode is taken as it is; without one, a local host starts at "prefer" and a remote
    // one at "verify-full".
    const std::string mode = config.sslmode.empty() ? (is_local_host(trim(config.host)) ? "prefer" : "verify-full")
                                                    : config.sslmode;
    // findData gives -1 for a mode missing from the list, and the current selection is then kept.
    if (const int index = tls_mode_->findData(QString::fromStdString(mode)); index >= 0) {
        tls_mode_->setCurrentIndex(index);
    }
    // Run again after the mode is selected: a file that names a remote host with "require" would
    // otherwise show that mode, though it is disabled in the list.
    _update_tls_choices();
    _update_enabled();
}

// Called by _load, on a change of store and when a probe is cleared, so it works out everything
// from the current state. The test button lies outside server_fields_ and needs its own line.
void StoreTab::_update_enabled()
{
    const bool server = server_->isChecked();
    server_fields_->setEnabled(server);
    test_button_->setEnabled(server && !probe_run_.running());
}

// Runs at every change of the host text, so a partly typed name is judged as it stands. Going from
// a remote host back to a local one enables the other modes again but does not restore the earlier
// selection.
void StoreTab::_update_tls_choices()
{
    const bool remote = !is_local_host(trim(host_->text().toStdString()));
    // A combo box uses a QStandardItemModel by default; with another model the cast gives null and
    // no item is disabled.
    auto* model = qobject_cast<QStandardItemModel*>(tls_mode_->model());
    for (int i = 0; i < tls_mode_->count(); ++i) {
        const bool strongest = tls_mode_->itemData(i).toString() == QLatin1String("verify-full");
        if (auto* item = model ? model->item(i) : nullptr) item->setEnabled(strongest || !remote);
    }
    // Disabling an item does not deselect it, so the selection has to be moved explicitly.
    if (remote) tls_mode_->setCurrentIndex(tls_mode_->findData(QStringLiteral("verify-full")));
}

void StoreTab::_choose_root_certificate()
{
    const auto chosen = dialogs().get_open_file_name(this, QStringLiteral("Certificat racine du serveur"),
                                                     root_certificate_->text(),
                                                     QStringLiteral("Certificats (*.crt *.pem *.cer);;Tous les fichiers (*)"));
    // A cancelled dialog or an empty answer leaves the path already typed in place.
    if (chosen && !chosen->isEmpty()) root_certificate_->setText(*chosen);
}

// Reads the form into a configuration, or returns nothing after warning the user about the port.
// Callers must stop on an empty result without a message of their own.
std::optional<StoreConfig> StoreTab::_form_config()
{
    StoreConfig config;
    config.kind = server_->isChecked() ? StoreConfig::Kind::Server : StoreConfig::Kind::Local;
    config.host = trim(host_->text().toStdString());
    bool number = false;
    const int port = port_->text().trimmed().toInt(&number, 10);
    // "5432" passes; "abc" and an empty field fail the conversion, while "0" and "70000" fail the
    // range.
    if (!number || port < 1 || port > 65535) {
        // A bad port blocks only the server choice. For the local file it is ignored and the
        // configuration keeps its default port.
        if (config.kind == StoreConfig::Kind::Server) {
            dialogs().warning(this, TITLE, QStringLiteral("Le port doit etre compris entre 1 et 65535."));
            return std::nullopt;
        }
    } else {
        config.port = port;
    }
    // Taken exactly as typed, spaces included, unlike the host, the user and the certificate path,
    // which are trimmed.
    config.database = database_->text().toStdString();
    config.user = trim(user_->text().toStdString());
    config.sslmode = tls_mode_->currentData().toString().toStdString();
    config.root_certificate = trim(root_certificate_->text().toStdString());
    return config;
}

void StoreTab::test_connection()
{
    if (probe_run_.running() || !server_->isChecked()) return;
    const auto config = _form_config();
    if (!config) return;
    // An empty field is passed on as no password at all, which is distinct from an empty one.
    std::optional<std::string> password;
    if (!password_->text().isEmpty()) password = password_->text().toStdString();
    // The worker receives copies of the values, so editing the fields during a test does not
    // affect it.
    auto* worker = new StoreProbeWorker(*config, std::move(password), probe_run_.prepare());
    // Connected before the start so that a quick answer is not missed. The numeric outcome is not
    // used; the label keeps `usable` as a property beside the message.
    connect(worker, &StoreProbeWorker::finished, this,
            [this](int, bool usable, const QString& message) {
                probe_result_->setProperty("usable", usable);
                probe_result_->setText(message);
            });
    test_button_->setEnabled(false);
    probe_result_->setText(QStringLiteral("Test de la connexion en cours..."));
    probe_run_.start(worker, &StoreProbeWorker::run, &StoreProbeWorker::finished);
}

// Saves in two steps, configuration then password, and reports each failure differently: the first
// leaves the choice unsaved, the second leaves it saved without the password.
void StoreTab::save()
{
    const auto config = _form_config();
    if (!config) return;
    try {
        write_store_config(*config);
    } catch (const StoreConfigError& error) {
        dialogs().warning(this, TITLE,
                          QString::fromStdString(error.what()) + QStringLiteral("\n\nLe choix n'a pas ete enregistre."));
        // Returning here leaves the stored password untouched, so it is not changed for a choice
        // that was not saved.
        return;
    }
    // The write has just replaced the file that could not be read, so its error no longer applies.
    file_error_->hide();

    QString saved = QStringLiteral("Choix de la base enregistre. ") + QString::fromLatin1(NEXT_START_NOTE);
    // Saving the local choice does not touch the stored password, even if the field was edited.
    if (config->kind == StoreConfig::Kind::Server) {
        try {
            set_database_password(password_->text().toStdString());
        } catch (const CredentialStoreError& error) {
            const QString text =
                QStringLiteral("Choix de la base enregistre sans le mot de passe : ") +
                QString::fromStdString(error.what()) +
                QStringLiteral(". PostgreSQL cherchera le mot de passe dans PGPASSWORD ou son fichier de mots de passe. ") +
                QString::fromLatin1(NEXT_START_NOTE);
            // Sent before the box opens, so the status line is already up to date while the box
            // waits for an answer.
            emit status_changed(text);
            dialogs().warning(this, TITLE, text);
            return;
        }
    }
    emit status_changed(saved);
    dialogs().information(this, TITLE, saved);
}

// An empty handler is accepted: it disables the button again and brings back the tooltip that
// explains why.
void StoreTab::set_copy_to_server_handler(std::function<void()> handler)
{
    copy_handler_ = std::move(handler);
    copy_button_->setEnabled(static_cast<bool>(copy_handler_));
    copy_button_->setToolTip(copy_handler_ ? QString() : QString::fromLatin1(COPY_NOT_READY_TIP));
}

}  // namespace orsanel
