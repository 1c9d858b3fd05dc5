#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/store_address.h"
#include "support/pg_test_server.h"
#include "support/test_environment.h"

namespace orsanel::test {

// The stores of a test of one engine: a new SQLite file in a temporary folder, or a new empty
// database of the test server.
class EngineStores {
public:
    virtual ~EngineStores() = default;

protected:
    virtual StoreAddress::Engine engine() const = 0;
    bool on_postgres() const { return engine() == StoreAddress::Engine::Postgres; }

    // A new empty store of the engine under test (each call a new one).
    StoreAddress fresh_address(const std::string& prefix = "engine") const
    {
        if (on_postgres()) return PgTestServer::fresh_database();
        return StoreAddress(make_temp_dir(prefix) / "orsanel.db");
    }
    // A new store with the program's schema.
    std::unique_ptr<Database> make_database(const std::string& prefix = "engine") const
    {
        return std::make_unique<Database>(fresh_address(prefix));
    }
};

// A test that runs once on each engine. Write TEST_P(Fixture, ...) and
// ORSANEL_ON_BOTH_ENGINES(Fixture).
class EngineTest : public ::testing::TestWithParam<StoreAddress::Engine>, public EngineStores {
protected:
    StoreAddress::Engine engine() const override { return GetParam(); }
};

inline std::string engine_name(const ::testing::TestParamInfo<StoreAddress::Engine>& info)
{
    return info.param == StoreAddress::Engine::Postgres ? "Postgres" : "Sqlite";
}

}  // namespace orsanel::test

#define ORSANEL_ENGINES                                                                                     \
    ::testing::Values(::orsanel::StoreAddress::Engine::Sqlite, ::orsanel::StoreAddress::Engine::Postgres)

#define ORSANEL_ON_BOTH_ENGINES(Fixture) \
    INSTANTIATE_TEST_SUITE_P(Engines, Fixture, ORSANEL_ENGINES, ::orsanel::test::engine_name)
