// Text that comes from outside (a company name, a list name, a registry's message, a note) is shown
// as the characters it holds: markup in a company name is never rendered, in the company dialog,
// in the boxes of the default dialog seam, in labels and in tool tips.
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include "database/repositories/company_repository.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/common/main_window.h"
#include "gui/prospects/prospect_board.h"
#include "gui/common/ui_seams.h"
#include "gui/watches/watches_page.h"
#include "support/find_widget.h"
#include "support/prospects_fixture.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

const QString BOLD = QStringLiteral("<b>GRAS</b>");

// What a reader sees of a tool tip: Qt renders one that looks like markup as rich text.
QString tooltip_as_read(const QString& tooltip)
{
    if (!Qt::mightBeRichText(tooltip)) return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

struct BoxSeen {
    bool shown = false;
    QString title;
    QList<QPair<QString, Qt::TextFormat>> labels;  // every label with text, in creation order
};

// Notes the next box the default seam opens once it is on screen, then answers it with its
// escape button (Annuler for the save question) or else its last one.
void answer_next_box(BoxSeen& seen, QObject& owner)
{
    auto* timer = new QTimer(&owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&seen, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        seen.shown = true;
        seen.title = box->windowTitle();
        for (auto* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) seen.labels.append({label->text(), label->textFormat()});
        }
        (box->escapeButton() ? box->escapeButton() : box->buttons().last())->click();
    });
    timer->start();
}

class OutsideTextTest : public ProspectsTest {
protected:
    // The default seam over QMessageBox instead of the scripted one.
    void use_real_boxes() { set_dialogs(nullptr); }
};

TEST_F(OutsideTextTest, TheCompanyDialogShowsAMarkedUpNameAsItsCharacters)
{
    Row company = CompanyRepository(conn).upsert_companies({company_record("55210055400013", BOLD.toStdString())})[0];
    company.set("trade_name", "Dupont & <i>fils</i>");
    CompanyDialog dialog(company, ProspectRepository(conn));
    EXPECT_EQ(dialog.windowTitle(), BOLD);
    const std::vector<std::pair<const char*, QString>> fields = {
        {"field_legal_name", BOLD}, {"field_trade_name", QStringLiteral("Dupont & <i>fils</i>")}};
    for (const auto& [name, text] : fields) {
        auto* label = dialog.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
        EXPECT_EQ(label->text(), text) << name;
    }
}

TEST_F(OutsideTextTest, TheDefaultSeamShowsEveryBoxAsPlainText)
{
    use_real_boxes();
    QWidget parent;
    const QString message = QStringLiteral("Entreprise %1 : <a href=\"x\">refus</a> du registre").arg(BOLD);
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"information", [&] { dialogs().information(&parent, BOLD, message); }},
        {"warning", [&] { dialogs().warning(&parent, BOLD, message); }},
        {"critical", [&] { dialogs().critical(&parent, BOLD, message); }},
        {"critical_with_action",
         [&] { dialogs().critical_with_action(&parent, BOLD, message, QStringLiteral("Ouvrir Parametres")); }},
        {"question", [&] { dialogs().question(&parent, BOLD, message); }},
        {"save_changes", [&] { dialogs().save_changes(&parent, BOLD, message); }},
    };
    for (const auto& [kind, show] : boxes) {
        BoxSeen seen;
        answer_next_box(seen, parent);
        show();
        ASSERT_TRUE(seen.shown) << kind;
        EXPECT_EQ(seen.title, BOLD) << kind;
        bool found = false;
        for (const auto& [text, format] : seen.labels) {
            EXPECT_EQ(format, Qt::PlainText) << kind << ": " << text.toStdString();
            found = found || text == message;
        }
        EXPECT_TRUE(found) << kind;
    }
}

TEST_F(OutsideTextTest, TheSaveQuestionNamesAMarkedUpProspectAsItsCharacters)
{
    add_prospect({.name = BOLD.toStdString()});
    MainWindow window(conn);
    use_real_boxes();
    window.set_page(3);
    auto& page = *window.prospects_page;
    select_in_table(page, {BOLD});
    find_widget<QLineEdit>(page, "nextAction")->setText("Rappeler");

    BoxSeen seen;
    answer_next_box(seen, window);  // Annuler
    window.set_page(0);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(window.stack->currentIndex(), 3);
    const QString expected = QStringLiteral("Les modifications du prospect %1 ne sont pas enregistrees.").arg(BOLD);
    bool found = false;
    for (const auto& [text, format] : seen.labels) {
        EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
        found = found || text == expected;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(find_widget<QLineEdit>(page, "nextAction")->text(), "Rappeler");
}

TEST_F(OutsideTextTest, LabelsAndToolTipsOfOutsideTextReadAsTheirCharacters)
{
    const qint64 id = add_prospect({.name = BOLD.toStdString()});
    ProspectRepository(conn).add_tag({id}, "<i>Salon</i>");
    conn->execute("INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
                  "VALUES (?, 'k', 'Fermeture', '2025-03-09', ?, 1, '2025-03-10 07:00:00')",
                  {company_of(id), "Radiation de <b>GRAS</b>"});
    MainWindow window(conn);
    window.set_page(3);
    auto& page = *window.prospects_page;
    select_in_table(page, {BOLD});
    EXPECT_EQ(find_widget<QLabel>(page, "tagsLabel")->text(), "<i>Salon</i>");

    QSignalSpy loaded(window.dashboard, &DashboardPage::refreshed);
    window.dashboard->refresh();
    ASSERT_TRUE(wait_until([&] { return loaded.count() > 0 && find_widget<QTableWidget>(*window.dashboard, "alertsTable")->rowCount() == 1; }));

    // Labels that may show a name or a registry's message.
    const std::vector<std::pair<const char*, QLabel*>> labels = {
        {"prospect lists", find_widget<QLabel>(page, "tagsLabel")},
        {"prospect check", find_widget<QLabel>(page, "checkStatus")},
        {"watch runs", find_widget<QLabel>(*window.watches, "watchStatus")},
        {"daily copy", window.background_status},
        {"dashboard failure", window.dashboard->findChild<QLabel*>("dashboardError")},
    };
    for (const auto& [what, label] : labels) {
        ASSERT_NE(label, nullptr) << what;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << what;
    }

    // Tool tips: a board card (and the same card marked for a new alert), an alert row.
    find_widget<QTabWidget>(page, "viewTabs")->setCurrentIndex(1);
    const QListWidgetItem* card = column(page, "nouveau")->item(0);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(tooltip_as_read(card->toolTip()).startsWith(BOLD + "\n")) << card->toolTip().toStdString();
    EXPECT_TRUE(tooltip_as_read(card->toolTip()).endsWith("\nNouvelle alerte : voir l'onglet Alertes du tableau de bord"));
    EXPECT_EQ(tooltip_as_read(find_widget<QTableWidget>(*window.dashboard, "alertsTable")->item(0, 3)->toolTip()),
              "Nouvelle alerte : Radiation de <b>GRAS</b>");
}

}  // namespace
