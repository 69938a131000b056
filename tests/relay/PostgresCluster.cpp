/*
 * Runs a throwaway PostgreSQL server for the tests, using the locally installed binaries and
 * reachable only through a Unix socket in a fresh /tmp folder. get() builds one cluster per
 * process on first use. If that start failed, get() returns null from then on, and whyNot()
 * returns the reason. Tests call createDatabase() for a fresh database URL, queryText() for
 * one-off SQL, and freeze() to stop and resume the server's processes. The destructor stops the
 * server immediately and deletes the folder.
 */
#include "PostgresCluster.h"

#include <libpq-fe.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>
#include <unistd.h>

namespace narvelo::relay::test {

namespace {

// The newest server version installed by Debian's packages.
std::filesystem::path findBinaries()
{
    // Picks the highest-numbered folder that holds both initdb and pg_ctl. An empty path means
    // none was found or the folder is missing, since ec absorbs that error.
    std::filesystem::path best;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::filesystem::path bin = entry.path() / "bin";
        // Folder names are compared as integers, so 16 beats 9; best.parent_path() is the version
        // folder of the current best.
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")
            && (best.empty() || std::stoi(entry.path().filename().string()) > std::stoi(best.parent_path().filename().string())))
            best = bin;
    }
    return best;
}

// The server refuses to run as root: under root the cluster belongs to "nobody".
std::string asServerUser(const std::string& command)
{
    if (geteuid() != 0)
        return command;
    // setpriv runs the command as nobody with no extra groups.
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups -- " + command;
}

// Built by appending: "'" + text gives GCC 12 a false -Wrestrict alarm at -O3.
std::string quoted(const std::filesystem::path& path)
{
    std::string text;
    text.reserve(path.native().size() + 2);
    text.push_back('\'');
    text.append(path.native());
    text.push_back('\'');
    return text;
}

}  // namespace

namespace {

// The function-local static is built once, on the first call; the durable flag of that first call
// wins, and later flags are ignored.
PostgresCluster& instance(std::unique_ptr<PostgresCluster> (*make)(bool), bool durable)
{
    static const std::unique_ptr<PostgresCluster> cluster = make(durable);
    return *cluster;
}

}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::make(bool durable)
{
    std::unique_ptr<PostgresCluster> made(new PostgresCluster);
    made->start(durable);
    return made;
}

PostgresCluster* PostgresCluster::get(bool durable)
{
    PostgresCluster& cluster = instance(&make, durable);
    // A failed start still leaves the cluster in place holding its message, so get() returns null
    // on every later call too.
    return cluster.m_error.empty() ? &cluster : nullptr;
}

std::string PostgresCluster::whyNot()
{
    // Builds the cluster if needed; an empty string means it started.
    return instance(&make, false).m_error;
}

bool PostgresCluster::start(bool durable)
{
    // Each failing step below sets m_error and returns false; nothing is thrown.
    m_bin = findBinaries();
    if (m_bin.empty()) {
        m_error = "PostgreSQL server binaries not found under /usr/lib/postgresql (install the postgresql package)";
        return false;
    }
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; m_root then
    // takes the created name.
    char pattern[] = "/tmp/narvelo-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        m_error = "cannot create a temporary folder";
        return false;
    }
    m_root = pattern;
    // Under root the folder is handed to nobody, who then runs initdb and the server.
    if (geteuid() == 0 && std::system(("chown nobody:nogroup " + quoted(m_root)).c_str()) != 0) {
        m_error = "cannot hand the cluster folder to nobody";
        return false;
    }
    const std::filesystem::path data = m_root / "data";
    // Trust authentication with the superuser narvelo means the connection URLs need no password.
    const std::string initdb = asServerUser(quoted(m_bin / "initdb") + " -D " + quoted(data)
                                            + " -U narvelo --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync"
                                            + " > " + quoted(m_root / "initdb.log") + " 2>&1");
    if (std::system(initdb.c_str()) != 0) {
        m_error = "initdb failed, see " + (m_root / "initdb.log").string();
        return false;
    }
    // No TCP at all. For tests fsync is off, since the cluster is thrown away (the crash
    // tests kill the relay, never the database).
    const std::string options = "-k " + m_root.string() + " -c listen_addresses= -c max_connections=200"
                                + (durable ? "" : " -c fsync=off -c full_page_writes=off");
    // -w makes pg_ctl wait until the server accepts connections, so start returns a usable
    // cluster.
    const std::string pgctl = asServerUser(quoted(m_bin / "pg_ctl") + " -D " + quoted(data) + " -l "
                                           + quoted(m_root / "server.log") + " -w -o \"" + options + "\" start"
                                           + " > /dev/null 2>&1");
    if (std::system(pgctl.c_str()) != 0) {
        m_error = "pg_ctl start failed, see " + (m_root / "server.log").string();
        return false;
    }
    return true;
}

void PostgresCluster::freeze(bool frozen)
{
    // The first line of postmaster.pid is the server's pid; a missing or unreadable file leaves 0,
    // and nothing is signalled.
    std::ifstream pidFile(m_root / "data" / "postmaster.pid");
    pid_t server = 0;
    pidFile >> server;
    if (server <= 0)
        return;
    std::vector<pid_t> pids{server};
    // Only the direct children listed for the main thread are gathered; the server and those
    // children then all get SIGSTOP or SIGCONT.
    std::ifstream children("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
    for (pid_t child = 0; children >> child;)
        pids.push_back(child);
    for (pid_t pid : pids)
        ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}

PostgresCluster::~PostgresCluster()
{
    // An empty m_root means start failed before a folder existed.
    if (m_root.empty())
        return;
    if (!m_bin.empty() && std::filesystem::exists(m_root / "data" / "postmaster.pid")) {
        // Immediate mode stops the server without a clean shutdown, which is enough since the
        // folder is deleted next.
        const std::string stop = asServerUser(quoted(m_bin / "pg_ctl") + " -D " + quoted(m_root / "data")
                                              + " -m immediate -w stop > /dev/null 2>&1");
        (void)std::system(stop.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::string PostgresCluster::createDatabase()
{
    std::string name = "t";
    // Produces names like t<pid>_1 and t<pid>_2; the counter keeps them unique within the process.
    name.append(std::to_string(getpid())).append("_").append(std::to_string(++m_databases));
    const std::string admin = "postgresql://narvelo@/postgres?host=" + m_root.string();
    // Runs against the postgres database, since the new one does not exist yet.
    queryText(admin, "CREATE DATABASE " + name + " STRATEGY = FILE_COPY");
    return "postgresql://narvelo@/" + name + "?host=" + m_root.string();
}

// Opens a fresh connection for each call and returns the first column of the first row, or an
// empty string when there is no row. Connection failures and error statuses throw
// std::runtime_error, after the connection has been closed.
std::string PostgresCluster::queryText(const std::string& url, const std::string& sql)
{
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot connect to the test cluster: " + message);
    }
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string value;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
        value = PQgetvalue(result, 0, 0);
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error(sql + ": " + message);
    return value;
}

}  // namespace narvelo::relay::test
