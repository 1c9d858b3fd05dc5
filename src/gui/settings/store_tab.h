#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "config/store_config.h"
#include "gui/common/worker_run.h"

namespace orsanel {

// The settings page's "Base partagee": the local file or a team's PostgreSQL server (store.json,
// the password in the credential store), "Tester la connexion" on a worker thread, and the
// choice saved for the next start. GUI thread, but for the probe.
class StoreTab : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* NEXT_START_NOTE = "La nouvelle base sera utilisee au prochain demarrage d'Orsanel.";
    static constexpr const char* COPY_NOT_READY_TIP =
        "La copie de la base locale vers le serveur n'est pas encore disponible dans cette version.";

    explicit StoreTab(QWidget* parent = nullptr);
    // Stops a test in progress and waits for its thread.
    ~StoreTab() override;

    void save();
    void test_connection();
    // Enables "Copier ma base locale vers le serveur", which then calls `handler`.
    void set_copy_to_server_handler(std::function<void()> handler);
    bool testing() const { return probe_run_.running(); }

signals:
    // What the page's status line says after a save.
    void status_changed(const QString& text);

private:
    void _load();
    void _update_enabled();
    // Only verify-full for a host that is not this machine.
    void _update_tls_choices();
    void _choose_root_certificate();
    // The fields as a choice; nothing (after a box) when the port is not a number.
    std::optional<StoreConfig> _form_config();

    QRadioButton* local_ = nullptr;
    QRadioButton* server_ = nullptr;
    QWidget* server_fields_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* database_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* tls_mode_ = nullptr;
    QLineEdit* root_certificate_ = nullptr;
    QPushButton* root_certificate_button_ = nullptr;
    QLabel* tls_note_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QLabel* probe_result_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QLabel* file_error_ = nullptr;
    std::function<void()> copy_handler_;
    WorkerRun probe_run_{this};
};

}  // namespace orsanel
