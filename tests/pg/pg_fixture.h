#pragma once

// Runs of the built program over the PostgreSQL server of the tests (SLT_PG_HOST,
// SLT_PG_PORT), each in fresh databases of its own that are dropped when the test ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend/pg/pg_backend.h"
#include "support/support.h"

namespace slt::testing {

// An opened and pinged back-end on `params`, or null after a test failure.
inline std::unique_ptr<PgBackend> connectPinged(const PgParams& params, PgDeadlines deadlines = {},
                                                PgHostLookup lookup = {}) {
    auto db = PgBackend::open(params, deadlines, std::move(lookup));
    if (!db) {
        ADD_FAILURE() << "open: " << db.error().text();
        return nullptr;
    }
    if (auto ok = (*db)->ping(); !ok) {
        ADD_FAILURE() << "ping: " << ok.error().text();
        return nullptr;
    }
    return std::move(*db);
}

class PgRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto server = testing::pgServerFromEnv();
        if (!server) GTEST_SKIP() << testing::kPgServerHelp;
        const char* host = server->host.c_str();
        const char* port = server->port.c_str();
        host_ = host;
        port_ = port;
    }

    void TearDown() override {
        for (const auto& db : databases_)
            admin("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    }

    // A new, empty database, dropped when the test ends.
    std::string freshDatabase() {
        static std::atomic<int> counter{0};
        const std::string name =
            "slt_cli_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        admin("CREATE DATABASE " + name);
        databases_.push_back(name);
        return name;
    }

    std::vector<std::string> pgArgs(const std::string& db) const {
        return {"-pg", "-pg-host", host_, "-pg-port", port_, "-pg-db", db};
    }

    // Runs `sql` in the database "ordwyn"; a failure fails the test.
    void admin(const std::string& sql) {
        auto db = PgBackend::open(pgConnectParams(host_, std::atoll(port_.c_str()), "ordwyn"));
        ASSERT_TRUE(db.has_value()) << db.error().text();
        auto r = (*db)->execQuery(sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
        ASSERT_FALSE(r->Error.has_value()) << sql << ": " << r->Error->Message;
    }

    std::string host_;
    std::string port_;
    std::vector<std::string> databases_;
};

}  // namespace slt::testing
