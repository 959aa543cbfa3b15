/*
 * Builds a throwaway database cluster by running initdb and pg_ctl through the shell, with data,
 * password file, logs and socket all under one scratch folder. The constructor locates the
 * programs, prepares the folder, initialises the cluster and ends by calling Start; a step that
 * fails returns early and leaves running_ false. Stop and Start can then alternate on the same
 * data directory, so databases outlive a restart.
 */
#pragma once

// A PostgreSQL server of a test's own: made with initdb in a scratch folder,
// listening on a Unix socket there and nowhere else, with a password for its
// one user. PostgreSQL will not run as root, so under root (CI) the server
// runs as the `postgres` user, or `nobody` where there is none.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scratch_folder.h"

namespace kestrane::testing {

class PrivatePostgres {
public:
    static constexpr const char* kUser = "kestrane";
    static constexpr const char* kPassword = "line-test-password";

    PrivatePostgres() : folder_(std::filesystem::temp_directory_path()) {
        bin_ = ServerPrograms();
        if (bin_.empty()) {
            error_ = "no PostgreSQL server programs in /usr/lib/postgresql (scripts/deps installs them)";
            return;
        }
        const std::filesystem::path data = folder_.Path() / "data";
        std::filesystem::create_directory(data);
        {
            // The unnamed stream is destroyed at the end of this statement, so the password is
            // flushed and closed before initdb reads it.
            std::ofstream(folder_.Path() / "password") << kPassword << "\n";
        }
        // Must follow the creation of data and password, so that both change owner, and precede
        // the first Program call, which needs serverUser_ to pick the right account.
        if (!HandToServerUser()) return;
        if (!Shell(Program("initdb") + " -D " + Quoted(data) + " -U " + kUser + " --pwfile=" +
                   Quoted(folder_.Path() / "password") + " -A scram-sha-256 --no-sync >" +
                   Quoted(folder_.Path() / "initdb.log") + " 2>&1")) {
            error_ = "initdb failed: see " + (folder_.Path() / "initdb.log").string();
            return;
        }
        Start();
    }
    ~PrivatePostgres() {
        // The destructor body runs before the members are destroyed, so the server has been told
        // to stop while its folder still exists.
        if (running_) Stop();
    }
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // Empty when the server runs.
    const std::string& Error() const { return error_; }
    // To the server's own database; the password goes in PGPASSWORD.
    std::string Conninfo() const { return "host=" + folder_.Path().string() + " user=" + kUser + " dbname=postgres"; }
    const std::filesystem::path& Folder() const { return folder_.Path(); }

    // Does nothing when the server already runs, so a fixture can call it before each test.
    // Otherwise pg_ctl waits up to 60 seconds for the server to accept connections.
    bool Start() {
        if (running_) return true;
        running_ = Shell(Program("pg_ctl") + " -D " + Quoted(folder_.Path() / "data") + " -l " +
                         Quoted(folder_.Path() / "server.log") + " -w -t 60 -o " +
                         Quoted("-c listen_addresses='' -c unix_socket_directories='" + folder_.Path().string() +
                                "' -c fsync=off") +
                         " start >/dev/null");
        if (!running_) error_ = "the server did not start: see " + (folder_.Path() / "server.log").string();
        return running_;
    }
    bool Stop() {
        // Cleared whatever pg_ctl answers, so the destructor makes no second attempt; the result
        // tells whether the stop worked.
        running_ = false;
        return Shell(Program("pg_ctl") + " -D " + Quoted(folder_.Path() / "data") + " -m fast -w stop >/dev/null");
    }

private:
    static std::string Quoted(const std::filesystem::path& path) { return Quoted(path.string()); }
    static std::string Quoted(const std::string& text) {
        std::string quoted = "'";
        // A single quote cannot be escaped inside single quotes, so each one closes the string,
        // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    static std::filesystem::path ServerPrograms() {
        // With an error code the iterator comes out empty when the directory is missing, instead
        // of throwing, and the empty path returned becomes the constructor's error.
        std::error_code error;
        std::filesystem::path newest;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            if (std::filesystem::exists(entry.path() / "bin" / "initdb") && entry.path() > newest) newest = entry.path();
        }
        return newest.empty() ? newest : newest / "bin";
    }

    std::string Program(const std::string& name) const {
        const std::string program = Quoted(bin_ / name);
        if (!serverUser_) return program;
        return "runuser -u " + *serverUser_ + " -- " + program;
    }

    // Under root the folder goes to the user the server runs as.
    bool HandToServerUser() {
        if (::geteuid() != 0) return true;
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr) user = ::getpwnam("nobody");
        if (user == nullptr) {
            error_ = "running as root, and there is no postgres or nobody user to run the server as";
            return false;
        }
        // Copied into a string because getpwnam's result lives in storage that a later call may
        // overwrite.
        serverUser_ = user->pw_name;
        ::chmod(folder_.Path().c_str(), 0755);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
            if (::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return false;
        }
        // The recursive iterator visits what is inside the folder but not the folder itself.
        return ::chown(folder_.Path().c_str(), user->pw_uid, user->pw_gid) == 0;
    }

    static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

    ScratchFolder folder_;
    std::filesystem::path bin_;
    std::optional<std::string> serverUser_;
    std::string error_;
    bool running_ = false;
};

}  // namespace kestrane::testing
