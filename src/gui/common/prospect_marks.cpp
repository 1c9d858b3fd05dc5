/*
 * Holds the set of company ids that are prospects and tells tables how to paint them. refresh
 * replaces the set through a reader, add extends it directly, and both emit changed. One instance
 * can be installed for the tables to find through prospect_marks().
 */
#include "gui/common/prospect_marks.h"

#include <QColor>

#include "database/repositories/company_browser.h"
#include "gui/common/store_reader.h"

namespace orsanel {

namespace {

ProspectMarks* installed_marks = nullptr;

const QColor PROSPECT_BACKGROUND(QStringLiteral("#dbeafe"));
const QColor PROSPECT_TEXT(QStringLiteral("#0f172a"));

}  // namespace

ProspectMarks* prospect_marks() { return installed_marks; }

void set_prospect_marks(ProspectMarks* marks) { installed_marks = marks; }

ProspectMarks::ProspectMarks(StoreAddress database, QObject* parent) : QObject(parent)
{
    reader_ = new StoreReader(std::move(database), QStringLiteral("prospect-marks-reader"), this);
}

ProspectMarks::~ProspectMarks()
{
    // Clears the global pointer only if it names this object, so destroying one instance does not
    // uninstall another.
    if (installed_marks == this) installed_marks = nullptr;
}

void ProspectMarks::refresh()
{
    // The reading closure fills this separate set and the closing one moves it into ids_, so
    // contains() never sees a half-read set.
    auto read = std::make_shared<std::unordered_set<std::int64_t>>();
    reader_->submit(
        this,
        [read](const std::shared_ptr<Connection>& conn) {
            for (auto id : CompanyBrowser(conn).prospect_company_ids()) read->insert(id);
        },
        [this, read](std::exception_ptr failure) {
            // A failed read keeps the marks as they were: they are a help, not a record.
            if (failure) return;
            ids_ = std::move(*read);
            emit changed();
        });
}

void ProspectMarks::add(const std::vector<std::int64_t>& company_ids)
{
    ids_.insert(company_ids.begin(), company_ids.end());
    emit changed();
}

QVariant prospect_mark_role(bool is_prospect, int role)
{
    // An invalid QVariant tells the view to use its default for that role.
    if (!is_prospect) return {};
    switch (role) {
    case Qt::BackgroundRole:
        return PROSPECT_BACKGROUND;
    case Qt::ForegroundRole:
        return PROSPECT_TEXT;
    case Qt::AccessibleDescriptionRole:
        return QString::fromLatin1(ALREADY_PROSPECT);
    default:
        return {};
    }
}

}  // namespace orsanel
