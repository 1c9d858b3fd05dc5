#pragma once

#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "database/repositories/settings_repository.h"

namespace orsanel {

// The settings page's first tab: the database path, the API key (kept only in the operating
// system's credential store), the timeout, the page size and the export folder.
class ConnectionTab : public QWidget {
    Q_OBJECT
public:
    // The Sirene API in the catalogue of the INSEE API portal, where a key is obtained.
    static constexpr const char* SIRENE_API_PAGE_URL =
        "https://portail-api.insee.fr/catalog/api/2ba0e549-5587-3ef1-9082-99cd865de66f";
    static constexpr const char* TIMEOUT_MESSAGE =
        "Le timeout doit etre positif et la taille de page comprise entre 100 et 1000.";

    explicit ConnectionTab(SettingsRepository& repository, QWidget* parent = nullptr);

    void save();
    // The focus in the API key field, its text selected.
    void focus_api_key();

signals:
    // What the page's status line says after a save.
    void status_changed(const QString& text);

private:
    std::string _load_api_key();
    QString _credential_status_text() const;

    SettingsRepository& repository_;
    QLineEdit* db_path_ = nullptr;
    QLineEdit* api_key_ = nullptr;
    QLabel* credential_status_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    QLineEdit* page_size_ = nullptr;
    QLineEdit* export_dir_ = nullptr;
    QPushButton* open_api_page_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

}  // namespace orsanel
