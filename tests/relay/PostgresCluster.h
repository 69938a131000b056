#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace narvelo::relay::test {

// A private, throw-away PostgreSQL cluster for one run of the test binary: initdb and
// pg_ctl from the Debian packages, listening on a Unix socket in a temporary folder only.
// Started on first use, stopped when the program ends.
class PostgresCluster {
public:
    // The running cluster, or nullptr when it cannot run here; then `whyNot` says why.
    // The tests run it without fsync; `durable` (for figures) keeps fsync on. The first
    // call decides.
    static PostgresCluster* get(bool durable = false);
    static std::string whyNot();

    // A new empty database in the cluster, as a URL for PostgresStorage and --db.
    std::string createDatabase();
    // A new connection's answer to `sql` (first column of the first row, "" when none).
    std::string queryText(const std::string& url, const std::string& sql);
    // Stops (SIGSTOP) or continues (SIGCONT) the server and every process it started: a
    // database that stops answering without closing a connection.
    void freeze(bool frozen);

    ~PostgresCluster();

private:
    PostgresCluster() = default;
    static std::unique_ptr<PostgresCluster> make(bool durable);
    bool start(bool durable);

    std::filesystem::path m_root;
    std::filesystem::path m_bin;
    std::string m_error;
    int m_databases = 0;
};

}  // namespace narvelo::relay::test
