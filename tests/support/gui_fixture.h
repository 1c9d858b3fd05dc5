#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/database.h"
#include "support/ui_seams_fakes.h"
#include "utils/row.h"

namespace orsanel::test {

// A widget test's world: a fresh database file, fake boxes, browser and tray.
class GuiTest : public ::testing::Test {
protected:
    GuiTest();
    ~GuiTest() override;

    std::filesystem::path dir;
    std::unique_ptr<Database> db;
    std::shared_ptr<Connection> conn;
    UiSeams seams;
};

// A company record as the Sirene client makes it, with the fields tests care about.
Row company_record(const std::string& siret, const std::string& legal_name, const std::string& city = "Lyon",
                   const std::string& creation_date = "2024-05-02");

}  // namespace orsanel::test
