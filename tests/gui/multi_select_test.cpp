// The department and NAF pickers: selection rules, texts, filtering and the dialog's buttons.
#include <map>

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "gui/common/multi_select.h"
#include "utils/naf_codes.h"
#include "support/ui_seams_fakes.h"

using namespace orsanel;
using namespace orsanel::test;

namespace {

// Filtering hides rows instead of removing them, so count() stays at the full number of options
// and isRowHidden tells which ones match. The codes come back in list order, which makes every
// comparison with an expected list order-sensitive.
QStringList visible_codes(const MultiSelectDialog& dialog)
{
    QStringList codes;
    for (int i = 0; i < dialog.list->count(); ++i) {
        if (!dialog.list->isRowHidden(i)) codes << dialog.list->item(i)->data(Qt::UserRole).toString();
    }
    return codes;
}

// The button has no parent, so the caller owns it; the tests wrap it in a unique_ptr. The second
// text is what the button shows when nothing is selected.
MultiSelectButton* departments_button()
{
    return new MultiSelectButton("Choisir les departements", "Tous les departements", department_options());
}

TEST(MultiSelect, DepartmentOptions)
{
    const auto& options = department_options();
    // 01 to 19 give 19 codes, 2A and 2B two more, 21 to 95 another 75, and 971 to 976 the last
    // six: 102 in all.
    ASSERT_EQ(options.size(), 102u);
    EXPECT_EQ(options.front().first, "01");
    EXPECT_EQ(options[18].first, "19");
    EXPECT_EQ(options[19].first, "2A");
    EXPECT_EQ(options[20].first, "2B");
    // The two Corsican codes stand in for 20, so from here up to 95 a code's index equals its
    // number. Later tests rely on this when they address rows by position.
    EXPECT_EQ(options[21].first, "21");
    EXPECT_EQ(options.back().first, "976");
    for (const auto& [code, label] : options) EXPECT_NE(code, "20");
}

TEST(MultiSelect, DepartmentOptionsCarryTheirNamesWithoutAccents)
{
    // operator[] yields an empty string for an absent code, so a missing department fails its
    // comparison below instead of crashing the test.
    std::map<QString, QString> names;
    for (const auto& [code, label] : department_options()) {
        names[code] = label;
        // Every department is named, in the interface's plain letters.
        EXPECT_NE(label, code) << code.toStdString();
        for (const QChar c : label) EXPECT_LT(c.unicode(), 0x80) << label.toStdString();
    }
    EXPECT_EQ(names["69"], "Rhone");
    EXPECT_EQ(names["13"], "Bouches-du-Rhone");
    EXPECT_EQ(names["2A"], "Corse-du-Sud");
    EXPECT_EQ(names["2B"], "Haute-Corse");
    EXPECT_EQ(names["974"], "La Reunion");
    EXPECT_EQ(names["975"], "Saint-Pierre-et-Miquelon");
    EXPECT_EQ(names["976"], "Mayotte");
    EXPECT_EQ(names["95"], "Val-d'Oise");
}

TEST(MultiSelect, PickersMatchIgnoringCaseAndAccentsAndSelectCodes)
{
    MultiSelectDialog departments("Choisir les departements", department_options(), {});
    auto* list = departments.findChild<QListWidget*>("pickerList");
    auto* search = departments.findChild<QLineEdit*>("pickerSearch");
    ASSERT_TRUE(list && search);
    // Index 69 holds code 69 because 2A and 2B take two places where 20 would take one, after a
    // list that starts at 01 on index 0.
    EXPECT_EQ(list->item(69)->text(), "69 - Rhone");
    // Case, accent and surrounding spaces must all be ignored. Each spelling finds
    // "Bouches-du-Rhone" as well as "Rhone", since the match may fall anywhere in the text.
    for (const char* typed : {"rhone", "RHONE", "Rh\u00f4ne", " rh\u00d4ne "}) {
        search->setText(QString::fromUtf8(typed));
        EXPECT_EQ(visible_codes(departments), QStringList({"13", "69"})) << typed;
    }
    search->setText("reunion");
    EXPECT_EQ(visible_codes(departments), QStringList({"974"}));
    // select_shown adds the visible rows to the selection. 974 stays checked when the next filter
    // hides it, and the final result lists it after 2A and 2B because option order counts, not the
    // order of selection.
    departments.select_shown();
    search->setText("corse");
    EXPECT_EQ(visible_codes(departments), QStringList({"2A", "2B"}));
    departments.select_shown();
    // What is chosen, and what a watch stores, are the codes.
    EXPECT_EQ(departments.selected_values(), QStringList({"2A", "2B", "974"}));

    const SelectOptions naf = naf_options();
    MultiSelectDialog activities("Choisir les activites APE", naf, {});
    activities.search->setText("elevage");
    // Kept as the reference result: the upper-case and accented spellings below must show exactly
    // the same codes.
    const QStringList lower = visible_codes(activities);
    // Both nomenclatures write "Élevage ..." with its accent.
    EXPECT_TRUE(lower.contains("01.41Z")) << lower.join(",").toStdString();
    EXPECT_GT(lower.size(), 10);
    // Every row is checked in both directions, so a missing match fails as surely as a superfluous
    // one. The labels keep their accents, hence the two spellings accepted; toLower already turns
    // the capital accented letter into the small one.
    for (int i = 0; i < activities.list->count(); ++i) {
        const QString text = activities.list->item(i)->text();
        const QString lower_text = text.toLower();
        const bool breeding = lower_text.contains(QString::fromUtf8("\u00e9levage")) || lower_text.contains("elevage");
        EXPECT_EQ(!activities.list->isRowHidden(i), breeding) << text.toStdString();
    }
    activities.search->setText("ELEVAGE");
    EXPECT_EQ(visible_codes(activities), lower);
    activities.search->setText(QString::fromUtf8("\u00c9levage"));
    EXPECT_EQ(visible_codes(activities), lower);
}

TEST(MultiSelect, SetValuesKeepsOptionOrderDropsUnknownAndFoldsTheFullSelection)
{
    std::unique_ptr<MultiSelectButton> button(departments_button());
    struct Case {
        QStringList given;
        QStringList kept;
        QString text;
    };
    // Selecting every department means the same as selecting none, so the full list is expected to
    // come back as an empty selection with the "Tous" text.
    QStringList all;
    for (const auto& option : department_options()) all << option.first;
    // Unknown codes such as 20 are dropped, duplicates collapse into one, and the rest is put in
    // option order. Up to three codes are spelled out in the text; four are replaced by their
    // count.
    const Case cases[] = {
        {{"93", "75"}, {"75", "93"}, "75, 93"},
        {{"75", "20"}, {"75"}, "75"},
        {{"75", "75", "2A"}, {"2A", "75"}, "2A, 75"},
        {{"01", "02", "03", "04"}, {"01", "02", "03", "04"}, "4 selections"},
        {{}, {}, "Tous les departements"},
        {all, {}, "Tous les departements"},
    };
    // One button serves all the cases, so each set_values must replace the previous selection and
    // not add to it.
    for (const auto& c : cases) {
        button->set_values(c.given);
        EXPECT_EQ(button->values(), c.kept) << c.given.join(",").toStdString();
        EXPECT_EQ(button->text(), c.text);
    }
    // The last case left the selection empty, so there is nothing for the tool tip to list.
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_EQ(button->objectName(), "selectorButton");
}

TEST(MultiSelect, ToolTipListsAtMostThirtyCodes)
{
    std::unique_ptr<MultiSelectButton> button(departments_button());
    QStringList codes;
    // Indices 0 to 30 make 31 codes, one more than the tool tip lists: thirty named lines, then
    // "..." as the thirty-first.
    for (int i = 0; i < 31; ++i) codes << department_options()[static_cast<size_t>(i)].first;
    button->set_values(codes);
    const QStringList lines = button->toolTip().split('\n');
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], "01 - Ain");
    EXPECT_EQ(lines[19], "2A - Corse-du-Sud");
    EXPECT_EQ(lines[29], "29 - Finistere");
    EXPECT_EQ(lines[30], "...");
}

TEST(MultiSelect, FilterSelectShownAndClear)
{
    // The options are deliberately not sorted by code, so the results below show that the given
    // order is kept.
    const SelectOptions options = {{"70.22Z", "Conseil pour les affaires"}, {"62.01Z", "Programmation informatique"},
                                   {"62.02A", "CONSEIL en systemes informatiques"}, {"10.11Z", "Boucherie"}};
    MultiSelectDialog dialog("Choisir", options, {"10.11Z"});
    EXPECT_EQ(dialog.list->item(0)->text(), "70.22Z - Conseil pour les affaires");
    dialog.search->setText("  conseil ");
    EXPECT_EQ(visible_codes(dialog), QStringList({"70.22Z", "62.02A"}));
    dialog.select_shown();
    // 10.11Z was checked from the start and is hidden by the filter, yet it stays selected. It
    // comes last because it is the last option.
    EXPECT_EQ(dialog.selected_values(), QStringList({"70.22Z", "62.02A", "10.11Z"}));
    // The filter looks at the code as well as the label.
    dialog.search->setText("62.0");
    EXPECT_EQ(visible_codes(dialog), QStringList({"62.01Z", "62.02A"}));
    dialog.search->clear();
    EXPECT_EQ(visible_codes(dialog).size(), 4);
    dialog.clear_selection();
    EXPECT_TRUE(dialog.selected_values().isEmpty());
}

TEST(MultiSelect, AcceptedDialogAppliesAndEmitsCancelledChangesNothing)
{
    UiSeams seams;
    std::unique_ptr<MultiSelectButton> button(departments_button());
    button->set_values({"69"});
    QSignalSpy changed(button.get(), &MultiSelectButton::selection_changed);

    QStringList seen_checked;
    // A value the search field would not hold by itself: finding it empty afterwards proves that
    // the handler ran and that the dialog opened unfiltered.
    QString seen_filter = "unset";
    // Stands in for running the dialog: it acts on it as a user would and returns the result code.
    // The cast relies on the button opening a MultiSelectDialog.
    seams.modal = [&](QDialog& d) {
        auto& dialog = static_cast<MultiSelectDialog&>(d);
        seen_checked = dialog.selected_values();
        seen_filter = dialog.search->text();
        for (int i = 0; i < dialog.list->count(); ++i) {
            const QString code = dialog.list->item(i)->data(Qt::UserRole).toString();
            if (code == "93" || code == "75") dialog.list->item(i)->setCheckState(Qt::Checked);
        }
        // This filter hides 75 while it is checked. In the accepted run below 75 must still be
        // returned, so hidden rows count in the result.
        dialog.search->setText("9");
        return int(QDialog::Rejected);
    };
    button->click();
    EXPECT_EQ(seen_checked, QStringList({"69"}));
    EXPECT_EQ(seen_filter, "");
    EXPECT_EQ(button->values(), QStringList({"69"}));
    EXPECT_EQ(changed.count(), 0);

    // A copy is needed: the new handler replaces seams.modal, and calling that from inside itself
    // would recurse without end. The same edits are replayed, only the answer differs.
    auto previous = seams.modal;
    seams.modal = [&](QDialog& d) {
        previous(d);
        return int(QDialog::Accepted);
    };
    button->click();
    EXPECT_EQ(button->text(), "69, 75, 93");
    // The spy counts from the start of the test, so one signal in all also confirms that the
    // cancelled run emitted none.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toStringList(), QStringList({"69", "75", "93"}));

    // Every department checked: stored as no restriction.
    seams.modal = [&](QDialog& d) {
        auto& dialog = static_cast<MultiSelectDialog&>(d);
        dialog.select_shown();
        return int(QDialog::Accepted);
    };
    button->click();
    EXPECT_TRUE(button->values().isEmpty());
    EXPECT_EQ(button->text(), "Tous les departements");
}

TEST(MultiSelect, NafPickerFiltersTheWholeList)
{
    const SelectOptions options = naf_options();
    ASSERT_GT(options.size(), 700u);
    MultiSelectDialog dialog("Choisir les activites APE", options, {});
    dialog.search->setText("boulangerie");
    const QStringList shown = visible_codes(dialog);
    // Without this, a filter that hid every row could go unnoticed until the loop, and an absent
    // activity would make the loop pass for nothing.
    ASSERT_FALSE(shown.isEmpty());
    for (int i = 0; i < dialog.list->count(); ++i) {
        const bool has = dialog.list->item(i)->text().toLower().contains("boulangerie");
        EXPECT_EQ(!dialog.list->isRowHidden(i), has) << dialog.list->item(i)->text().toStdString();
    }
}

TEST(MultiSelect, NafPickerOffersNaf2025FirstThenTheFormerCodes)
{
    const SelectOptions options = naf_options();
    // The two nomenclatures are joined without merging, so the total is the plain sum of their
    // sizes.
    ASSERT_EQ(options.size(), load_naf_2025_codes().size() + load_naf_codes().size());
    EXPECT_EQ(options.front().first, "01.11Y");
    EXPECT_TRUE(options.front().second.endsWith(" (NAF 2025)"));
    EXPECT_EQ(options.back().first, "99.00Z");
    EXPECT_TRUE(options.back().second.endsWith(" (ancienne nomenclature NAF rev. 2)"));
    MultiSelectDialog dialog("Choisir les activites APE", options, {});
    for (const char* code : {"62.10Y", "62.01Z"}) {
        dialog.search->setText(code);
        EXPECT_EQ(visible_codes(dialog), QStringList{code});
    }
    dialog.search->setText("programmation informatique");
    // Both nomenclatures have this activity, and the NAF 2025 row comes first. The outer
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(visible_codes(dialog), (QStringList{"62.10Y", "62.01Z"}));
}

}  // namespace
