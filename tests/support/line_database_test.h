#pragma once

// A test on a database of its own, in a PostgreSQL server of the test
// suite's own (see private_postgres.h), for the line's store and its view.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "line_store/pg_connection.h"
#include "line_store/schema.h"
#include "private_postgres.h"

namespace kestrane::testing {

class LineDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("PGPASSWORD", PrivatePostgres::kPassword, 1);
        server_ = new PrivatePostgres();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // `prefix` names the suite's databases, one a test.
    explicit LineDatabaseTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        ASSERT_EQ(server_->Error(), "");
        if (!server_->Start()) FAIL() << server_->Error();
        database_ = prefix_ + std::to_string(++databases_);
        std::unique_ptr<line::PgConnection> admin = Connect(server_->Conninfo());
        ASSERT_TRUE(admin);
        ASSERT_TRUE(admin->Run("DROP DATABASE IF EXISTS " + database_));
        ASSERT_TRUE(admin->Run("CREATE DATABASE " + database_));
    }

    std::string Conninfo() const {
        return "host=" + server_->Folder().string() + " user=" + PrivatePostgres::kUser + " dbname=" + database_;
    }

    static std::unique_ptr<line::PgConnection> Connect(const std::string& conninfo) {
        Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
        if (!db) ADD_FAILURE() << db.Failure().message;
        return db ? std::move(*db) : nullptr;
    }

    static inline PrivatePostgres* server_ = nullptr;
    static inline int databases_ = 0;
    std::string database_;

private:
    const std::string prefix_;
};

// The same, with the line's tables made and a connection to them.
class LineTablesTest : public LineDatabaseTest {
protected:
    using LineDatabaseTest::LineDatabaseTest;

    void SetUp() override {
        LineDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        db_ = Connect(Conninfo());
        ASSERT_TRUE(db_);
        ASSERT_TRUE(line::InitSchema(*db_));
    }

    std::unique_ptr<line::PgConnection> db_;
};

}  // namespace kestrane::testing
