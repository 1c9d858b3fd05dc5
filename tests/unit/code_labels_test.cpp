// The codes people read with their labels (legal forms, headcount bands, street types,
// departments, states), the lists shipped with the program, and how a broken list degrades to
// the codes alone; the accent-free keys the pickers filter with.
#include <filesystem>
#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/test_environment.h"
#include "utils/code_labels.h"
#include "utils/logger.h"
#include "utils/text_fold.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// The plain text keeps its case and the key is the same text in lower case. A ligature becomes two
// letters, so "Œ" gives "OE" and then "oe"; curved apostrophes become straight and no-break spaces
// ordinary ones, so that what is typed on a keyboard can match.
TEST(TextFold, AccentsLigaturesAndApostrophesGoCaseFolds)
{
    struct Case {
        const char* text;
        const char* plain;
        const char* key;
    };
    const Case cases[] = {
        {"Rhône", "Rhone", "rhone"},
        {"Élevage de vaches laitières", "Elevage de vaches laitieres", "elevage de vaches laitieres"},
        {"ÉLEVAGE", "ELEVAGE", "elevage"},
        {"Culture de céréales, à l’exception du riz", "Culture de cereales, a l'exception du riz",
         "culture de cereales, a l'exception du riz"},
        {"Œuvres d’art, cœur", "OEuvres d'art, coeur", "oeuvres d'art, coeur"},
        {"Île-de-France", "Ile-de-France", "ile-de-france"},
        {"1\u00a0000 à 1\u00a0999 salariés", "1 000 a 1 999 salaries", "1 000 a 1 999 salaries"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(without_accents(text), QString::fromUtf8(c.plain)) << c.text;
        EXPECT_EQ(search_key(text), QString::fromUtf8(c.key)) << c.text;
    }
}

// The code is looked up without its outer spaces and whatever its case, but shown in the case it
// was given: "nn" finds NN and reads "nn - Unite non employeuse". An unknown code comes back
// alone, without a dash, and an empty one gives empty text.
TEST(CodeLabels, ShippedListsGiveLabelsWithoutAccents)
{
    struct Case {
        CodeKind kind;
        const char* code;
        const char* shown;
    };
    const Case cases[] = {
        {CodeKind::LegalForm, "5710", "5710 - SAS, societe par actions simplifiee"},
        {CodeKind::LegalForm, "1000", "1000 - Entrepreneur individuel"},
        {CodeKind::LegalForm, " 5499 ", "5499 - Societe a responsabilite limitee (sans autre indication)"},
        // Older codes still found in old periods, and anything else, show as themselves.
        {CodeKind::LegalForm, "5498", "5498"},
        {CodeKind::LegalForm, "", ""},
        {CodeKind::Headcount, "NN", "NN - Unite non employeuse"},
        {CodeKind::Headcount, "nn", "nn - Unite non employeuse"},
        {CodeKind::Headcount, "01", "01 - 1 ou 2 salaries"},
        {CodeKind::Headcount, "42", "42 - 1 000 a 1 999 salaries"},
        {CodeKind::Headcount, "99", "99"},
        {CodeKind::StreetType, "BD", "BD - Boulevard"},
        {CodeKind::StreetType, "ZAC", "ZAC - Zone d'amenagement concerte"},
        {CodeKind::StreetType, "XYZ", "XYZ"},
        {CodeKind::Department, "69", "69 - Rhone"},
        {CodeKind::Department, "2a", "2a - Corse-du-Sud"},
        {CodeKind::Department, "975", "975 - Saint-Pierre-et-Miquelon"},
        {CodeKind::Department, "20", "20"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_with_label(c.kind, c.code), c.shown) << c.code;
    // The sizes pin the shipped lists: a line lost or added in one of them shows here even when
    // the codes sampled above still read well.
    EXPECT_EQ(code_labels(CodeKind::LegalForm).size(), 260u);
    EXPECT_EQ(code_labels(CodeKind::Headcount).size(), 16u);
    EXPECT_EQ(code_labels(CodeKind::StreetType).size(), 63u);
    EXPECT_EQ(code_labels(CodeKind::Department).size(), 102u);
    // As the list writes it, accents included, for whoever needs the official text.
    EXPECT_EQ(code_labels(CodeKind::LegalForm).label_for("5710"), "SAS, société par actions simplifiée");
}

// Only A and F have a word, in either case for A; another letter gives empty text rather than a
// guess.
TEST(CodeLabels, StatesReadActiveOrClosed)
{
    EXPECT_EQ(state_label("A"), "active");
    EXPECT_EQ(state_label("a"), "active");
    EXPECT_EQ(state_label("F"), "fermee");
    EXPECT_EQ(state_label("C"), "");
    EXPECT_EQ(state_label(""), "");
}

// Starts each test on an empty log, because the checks count what is written in it.
class BrokenCodeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logger is stopped before its folder is deleted, so that it does not go on writing to
        // a file that is gone, and started again to make a new one.
        shutdown_logging();
        fs::remove_all(settings::LOG_DIR());
        setup_logging();
    }
    void TearDown() override { shutdown_logging(); }

    static std::string log_text()
    {
        // Lines may still wait in the logger's buffer; without the flush the file could be read
        // before they reach it.
        get_logger()->flush();
        return test::read_file(settings::LOG_DIR() / "app.log");
    }
};

TEST_F(BrokenCodeListTest, MissingDamagedOrEmptyListsLeaveTheCodesAloneAndSaySoOnce)
{
    const fs::path folder = test::make_temp_dir("codes");
    const fs::path damaged = folder / "damaged.csv";
    // \xe9 is "é" in Latin-1. Followed by a plain "t" it is no valid UTF-8 sequence, so the whole
    // list is refused, the readable code 5710 included.
    test::write_file(damaged, "code,label\n5710,Soci\xe9t\xe9\n");
    const fs::path headerless = folder / "headerless.csv";
    // The rows are well formed, but the first line does not name the columns `code` and `label`,
    // so no code can be read from them.
    test::write_file(headerless, "5710,SAS\n5499,SARL\n");
    struct Case {
        fs::path path;
        const char* expected_line;
    };
    // All three cases write to the same log. Each has a path of its own, which is what tells its
    // message from the others.
    const Case cases[] = {
        {folder / "absent.csv", "Impossible de lire le fichier des formes juridiques"},
        {damaged, "le contenu n'est pas du texte UTF-8 valide : les codes s'affichent sans libelle."},
        {headerless, "sans aucun code lisible : les codes s'affichent sans libelle."},
    };
    for (const auto& c : cases) {
        CodeLabelList list(c.path, "des formes juridiques");
        // Several reads of the same list, so that a message written at each read would appear more
        // than once.
        EXPECT_EQ(list.label_for("5710"), "") << c.path;
        EXPECT_EQ(list.label_for("5499"), "") << c.path;
        EXPECT_EQ(list.size(), 0u) << c.path;
        const std::string log = log_text();
        EXPECT_NE(log.find(c.expected_line), std::string::npos) << log;
        EXPECT_NE(log.find(c.path.string()), std::string::npos) << log;
        // Said once, not at every code read.
        const auto first = log.find(c.path.string());
        // Searching again from one character past the first match finds any second mention of the
        // path.
        EXPECT_EQ(log.find(c.path.string(), first + 1), std::string::npos) << log;
    }
}

}  // namespace
