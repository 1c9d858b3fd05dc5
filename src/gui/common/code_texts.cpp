/*
 * Turns the codes stored in a company row into French text for tool tips and for the one-line
 * summary. The labels come from the shared code lists, while the street type has to be dug out of
 * the raw record. Values are trimmed before the lookup, and what is missing gives empty text or a
 * part left out.
 */
#include "gui/common/code_texts.h"

#include <QStringList>

#include "utils/code_labels.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The record as received, read only when a tip is asked for: tables hold thousands of them.
Json raw_record(const Row& company)
{
    // The column may hold a parsed document or its text. Parsing runs with exceptions off, so
    // malformed text gives a null document, which callers reject with is_object().
    const Value& raw = company.get("raw_source");
    if (raw.is_json()) return raw.as_json();
    if (const std::string* text = raw.text_ptr()) {
        Json parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return Json();
}

}  // namespace

QString street_type_text(const Row& company)
{
    // Most lookups end here, without reading the record as a document.
    const std::string* raw = company.get("raw_source").text_ptr();
    // Only text can be ruled out this way; a value already held as JSON goes on to the full
    // lookup.
    if (raw && raw->find("typeVoieEtablissement") == std::string::npos) return {};
    const Json record = raw_record(company);
    if (!record.is_object()) return {};
    const auto address = record.find("adresseEtablissement");
    if (address == record.end() || !address->is_object()) return {};
    const auto type = address->find("typeVoieEtablissement");
    if (type == address->end() || !type->is_string()) return {};
    const std::string code = trim(type->get<std::string>());
    if (code_label(CodeKind::StreetType, code).empty()) return {};
    return qt(code_with_label(CodeKind::StreetType, code));
}

QString code_tool_tip(const Row& company, const std::string& key)
{
    const std::string value = trim(company.text(key));
    if (value.empty()) return {};
    if (key == "legal_form") return qt(code_with_label(CodeKind::LegalForm, value));
    if (key == "employee_range") return qt(code_with_label(CodeKind::Headcount, value));
    if (key == "department") return qt(code_with_label(CodeKind::Department, value));
    if (key == "status") {
        const std::string state = state_label(value);
        return qt(state.empty() ? value : value + " - " + state);
    }
    // The address is visible in the cell already, so without a known street type there is no tip.
    if (key == "address") {
        const QString type = street_type_text(company);
        return type.isEmpty() ? QString() : qt(company.text(key)) + QLatin1Char('\n') + type;
    }
    return {};
}

QString company_summary(const Row& company)
{
    QStringList parts;
    // Shows the label alone, unlike the tool tips, which put the code in front of it.
    auto label_or_code = [&](CodeKind kind, const char* key) {
        const std::string code = trim(company.text(key));
        if (code.empty()) return;
        const std::string label = code_label(kind, code);
        parts << qt(label.empty() ? code : label);
    };
    label_or_code(CodeKind::LegalForm, "legal_form");
    label_or_code(CodeKind::Headcount, "employee_range");
    if (const std::string state = trim(company.text("status")); !state.empty()) {
        const std::string label = state_label(state);
        parts << qt(label.empty() ? state : label);
    }
    // A missing or null value adds no part; without this test an unknown would read as
    // "etablissement secondaire".
    const Value& head_office = company.get("is_headquarters");
    if (company.contains("is_headquarters") && !head_office.is_null())
        parts << (head_office.truthy() ? QStringLiteral("siege") : QStringLiteral("etablissement secondaire"));
    return parts.join(QStringLiteral(" | "));
}

}  // namespace orsanel
