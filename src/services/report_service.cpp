#include "services/report_service.h"

#include <algorithm>

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRect>
#include <QString>

#include "database/dialect.h"
#include "exports/staged_file.h"
#include "exports/workbook_writer.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// "In the period": the date of the stored text is on or after the period's first day (?1).
// Text that is no date gives NULL and never counts; there is no upper bound.
//
// The count of companies created in the period reads two ranges of the creation-date index
// instead of every entry, and keeps date() as the test, so that it counts exactly what
// date(creation_date) >= ?1 counts. ?2 is the first day minus four days: date() moves a text
// that begins with a date at most three days later (a time zone west of UTC; some SQLite
// versions also carry a 31st over into the next month, or hour 24 into the next day), so a
// text below ?2 that begins with a date never reaches ?1. The
// other texts that date() reads as recent (Julian day numbers written with a leading space,
// sign, zero or point, such as ' 2460432' or '2.46e6') sort below '20'; those from '20' up to
// ?2 that date() reads all fall before 2000: ?3 is the lower of ?2 and '20'.
std::string summary_sql(const Connection& conn)
{
    const std::string created = dialect::date(conn, "creation_date");
    return "SELECT (SELECT COUNT(*) FROM companies), "
           "(SELECT COUNT(*) FROM companies WHERE creation_date >= ?2 AND " + created + " >= ?1) "
           "+ (SELECT COUNT(*) FROM companies WHERE creation_date < ?3 AND " + created + " >= ?1), "
           "(SELECT COUNT(*) FROM prospects), "
           "(SELECT COUNT(*) FROM watches WHERE active = 1), "
           "(SELECT COUNT(*) FROM company_changes WHERE " + dialect::date(conn, "changed_at") + " >= ?1)";
}

// Newest first: SQLite walks the creation-date index backwards and tests the period on the index
// entry, so that it reads the rows of the period's companies only, and only up to the cap.
std::string new_companies_sql(const Connection& conn)
{
    return "SELECT legal_name AS entreprise, siret AS siret, creation_date AS date_creation, naf_code AS code_ape, "
           "naf_label AS activite, address AS adresse, postal_code AS cp, city AS commune, department AS departement "
           "FROM companies WHERE " + dialect::date(conn, "creation_date") + " >= ?1 "
           "ORDER BY creation_date DESC, legal_name ASC, id ASC LIMIT ?2";
}

std::string prospects_sql(const Connection& conn)
{
    return "SELECT c.legal_name AS entreprise, c.siret AS siret, p.status AS status, p.priority AS priorite, "
           "p.score AS score, p.contact_name AS contact, p.contact_email AS email, p.contact_phone AS telephone, "
           "p.next_action AS prochaine_action, p.reminder_at AS rappel, p.notes AS notes" +
           // The owner, on a server only: a local file has one user and its report stays as it was.
           std::string(conn.is_postgres() ? ", p.assigned_to AS attribue_a" : "") +
           " FROM prospects p JOIN companies c ON c.id = p.company_id "
           "ORDER BY " + dialect::desc(conn, "p.score") + ", c.legal_name ASC, p.id ASC";
}

// datetime() of an unreadable reminder is NULL, which sorts first.
std::string reminders_sql(const Connection& conn)
{
    return "SELECT c.legal_name AS entreprise, c.siret AS siret, p.next_action AS prochaine_action, "
           "p.reminder_at AS rappel, p.status AS status, p.priority AS priorite "
           "FROM prospects p JOIN companies c ON c.id = p.company_id WHERE p.reminder_at IS NOT NULL "
           "ORDER BY " + dialect::asc(conn, dialect::datetime(conn, "p.reminder_at")) +
           ", c.legal_name ASC, p.id ASC";
}

std::string changes_sql(const Connection& conn)
{
    return "SELECT ch.changed_at AS date, c.legal_name AS entreprise, c.siret AS siret, ch.field_name AS information, "
           "ch.old_value AS ancienne_valeur, ch.new_value AS nouvelle_valeur "
           "FROM company_changes ch JOIN companies c ON c.id = ch.company_id "
           "WHERE " + dialect::date(conn, "ch.changed_at") + " >= ?1 ORDER BY ch.changed_at DESC, ch.id DESC";
}

// The prospects' alerts of the period, newest first.
std::string alerts_sql(const Connection& conn)
{
    return "SELECT a.occurred_on AS date, c.legal_name AS entreprise, c.siret AS siret, a.kind AS alerte, "
           "a.detail AS detail, CASE WHEN a.is_new = 1 THEN 'nouvelle' ELSE 'vue' END AS etat "
           "FROM prospect_alerts a JOIN companies c ON c.id = a.company_id "
           "WHERE " + dialect::date(conn, "a.occurred_on") + " >= ?1 ORDER BY a.occurred_on DESC, a.id DESC";
}

// Returns a reference into `data`, which must outlive its use. An unknown name gives an empty
// list, not an error.
const Rows& sheet_rows(const std::vector<ReportSheet>& data, const std::string& name)
{
    // Static, so that the reference stays valid after the call returns.
    static const Rows none;
    auto it = std::find_if(data.begin(), data.end(), [&](const ReportSheet& s) { return s.name == name; });
    return it == data.end() ? none : it->rows;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// The first `count` characters (not UTF-16 units) of a text.
QString first_characters(const QString& text, int count)
{
    // A character outside the basic plane takes two UTF-16 units but one entry here, so the cut
    // never splits a pair. With a count of 140, 139 letters and one emoji make 141 units but 140
    // characters, and come back whole.
    QList<uint> characters = text.toUcs4();
    if (characters.size() <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), count);
}

}  // namespace

// Creates and checks nothing: the folder is made by generate(), and `conn` must not be null, since
// build_report_data() dereferences it.
ReportService::ReportService(std::shared_ptr<Connection> conn_, fs::path export_dir_)
    : conn(std::move(conn_)), export_dir(std::move(export_dir_))
{
}

std::pair<fs::path, fs::path> ReportService::generate(int days) const
{
    // Zero and negative values become 1, so the file name and the PDF heading show the period
    // really used. build_report_data() applies the same floor because it can be called on its own.
    const int n = std::max(days, 1);
    fs::create_directories(export_dir);
    const QDateTime now = current_time();
    // The name goes down to the minute: two calls for the same period within one minute aim at the
    // same two paths.
    const std::string base = "rapport_veille_" + std::to_string(n) + "j_" + now.toString("yyyy-MM-dd_HH-mm").toStdString();
    const fs::path workbook = export_dir / (base + ".xlsx");
    const fs::path pdf = export_dir / (base + ".pdf");

    // Everything is read before either file is started, so a database error leaves no new report
    // file, and the lock is already released while the files are written.
    const auto data = build_report_data(n, now);
    _write_workbook(data, workbook);
    _write_pdf(data, n, now, pdf);
    return {workbook, pdf};
}

std::vector<ReportSheet> ReportService::build_report_data(int days, const QDateTime& now) const
{
    const int n = std::max(days, 1);
    auto guard = conn->lock();

    // The first day of the period: the local date of now, minus N days.
    const QDate today = now.toLocalTime().date();
    const Value since(iso_date(today.addDays(-n)));
    const std::string floor_text = iso_date(today.addDays(-n - 4));
    const Value index_floor(floor_text);
    const Value below_floor(std::min<std::string>(floor_text, "20"));

    std::vector<ReportSheet> data;
    data.reserve(6);

    const auto counts = conn->query_one(summary_sql(*conn), {since, index_floor, below_floor});
    const std::string period = std::to_string(n);
    const char* const labels[5] = {"Entreprises enregistrees", nullptr, "Prospects", "Veilles actives", nullptr};
    Rows summary;
    for (int i = 0; i < 5; ++i) {
        std::string label = labels[i] ? labels[i]
                            : i == 1   ? "Entreprises creees sur " + period + " jours"
                                       : "Modifications detectees sur " + period + " jours";
        summary.push_back(Row{{"Indicateur", Value(label)}, {"Valeur", Value(static_cast<long long>(counts->at(static_cast<size_t>(i)).as_int()))}});
    }
    data.push_back({"Synthese", std::move(summary)});
    data.push_back({"Nouvelles entreprises", conn->query(new_companies_sql(*conn), {since, Value(MAX_NEW_COMPANIES)})});
    data.push_back({"Prospects", conn->query(prospects_sql(*conn))});
    data.push_back({"Relances", conn->query(reminders_sql(*conn))});
    data.push_back({"Modifications", conn->query(changes_sql(*conn), {since})});
    data.push_back({"Alertes", conn->query(alerts_sql(*conn), {since})});
    return data;
}

void ReportService::_write_workbook(const std::vector<ReportSheet>& data, const fs::path& path)
{
    WorkbookWriter workbook(path);
    for (const auto& sheet : data) {
        // A sheet without rows stays empty, without even its header row.
        std::vector<std::string> headers;
        // All rows of a sheet come from one query, so the first one gives the column names for the
        // whole sheet.
        if (!sheet.rows.empty()) headers = sheet.rows.front().columns();
        workbook.add_sheet(sheet.name, headers, sheet.rows, SheetLayout{true, true});
    }
    workbook.close();
}

void ReportService::_write_pdf(const std::vector<ReportSheet>& data, int days, const QDateTime& now, const fs::path& path)
{
    // The PDF is drawn into a temporary file. Any exception below leaves before commit(), so
    // `path` never receives a half-drawn page.
    StagedFile staged(path);
    {
        QPdfWriter writer(QString::fromStdU16String(staged.temp_path().u16string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Set before painting begins, because every fixed offset below counts pixels at this
        // resolution.
        writer.setResolution(96);
        writer.setTitle("Rapport Orsanel");
        writer.setCreator("Orsanel");

        QPainter painter;
        if (!painter.begin(&writer)) throw ReportError("Impossible d'ecrire le PDF du rapport : " + path_utf8(path));
        painter.setPen(Qt::black);

        // Device pixels at 96 dpi from the top left corner of the paintable area. With at most
        // 12 lines per section the last box ends 868 pixels down: the page always suffices.
        const int margin = 48;
        const int width = writer.width() - 2 * margin;
        int y = margin;
        // Sizes are in points: at 96 dpi, 9 points are 12 pixels, which fits the 20-pixel lines of
        // the sections.
        auto set_font = [&painter](int points, bool bold) {
            QFont font("Segoe UI", points);
            font.setBold(bold);
            painter.setFont(font);
        };
        // Draws at the current `y`, captured by reference, but does not move it: each caller adds
        // its own step afterwards.
        auto box = [&](int height, const QString& text) { painter.drawText(QRectF(margin, y, width, height), text); };

        set_font(20, true);
        box(42, "Rapport Orsanel");
        y += 48;

        set_font(10, false);
        box(24, QString("Periode : %1 jours  |  Genere le %2").arg(days).arg(now.toString("dd/MM/yyyy 'a' HH:mm")));
        y += 42;

        set_font(13, true);
        box(28, "Synthese");
        y += 32;

        set_font(10, false);
        for (const Row& row : sheet_rows(data, "Synthese")) {
            box(22, qtext(row.text("Indicateur") + " : " + row.text("Valeur")));
            y += 24;
        }
        // The first section title starts at 48 + 48 + 42 + 32 + 5 × 24 + 20 = 310. A full section
        // then takes 30 + 12 × 20 + 18 = 288, so the second starts at 598. Changing a step or the
        // line cap changes this sum.
        y += 20;

        struct Section {
            const char* title;
            const char* sheet;
            const char* fields[3];
        };
        const Section sections[] = {
            {"Dernieres entreprises", "Nouvelles entreprises", {"date_creation", "entreprise", "commune"}},
            {"Dernieres modifications", "Modifications", {"date", "entreprise", "information"}},
        };
        for (const auto& section : sections) {
            set_font(13, true);
            box(28, section.title);
            y += 30;

            set_font(9, false);
            const Rows& rows = sheet_rows(data, section.sheet);
            if (rows.empty()) {
                box(22, "Aucune donnee sur la periode.");
                y += 24;
            }
            // The queries sort newest first, so the leading rows are the latest ones.
            const size_t shown = std::min(rows.size(), static_cast<size_t>(PDF_SECTION_LINES));
            for (size_t i = 0; i < shown; ++i) {
                const Row& row = rows[i];
                QString line = qtext(row.text(section.fields[0]) + "  " + row.text(section.fields[1]) + "  " +
                                     row.text(section.fields[2]));
                // The single-line flag turns a line break inside a stored value into a space, so a
                // row cannot run over the next one.
                painter.drawText(QRect(margin, y, width, 20), Qt::TextSingleLine, first_characters(line, LINE_CHARACTERS));
                y += 20;
            }
            y += 18;
        }

        // Ending the painter finishes the document; a failure here must throw before the commit.
        if (!painter.end()) throw ReportError("Impossible d'ecrire le PDF du rapport : " + path_utf8(path));
    }
    // Runs after the inner block, once the painter and then the writer are destroyed and the
    // temporary file is no longer held open by them.
    staged.commit();
}

}  // namespace orsanel
