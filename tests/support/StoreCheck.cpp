/*
 * Looks at a settings store from outside the code that uses it. The integrity check and the
 * checkpoint each open and close a SQLite connection of their own, while the search for deleted
 * files reads only the process's descriptor links under /proc.
 */
#include "tests/support/StoreCheck.h"

#include <filesystem>
#include <system_error>

#include <sqlite3.h>

std::string StoreIntegrity(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : "cannot open";
        // SQLite may hand out a handle even when opening fails, and it must still be closed; null
        // is allowed here.
        sqlite3_close_v2(db);
        return reason;
    }
    sqlite3_busy_timeout(db, 10000);
    std::string report;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            report += (report.empty() ? "" : "\n") + std::string(line ? line : "");
        }
        // A walk that breaks off adds its error, so rows read before it do not pass for the full
        // report.
        if (rc != SQLITE_DONE)
            report += (report.empty() ? "" : "\n") + std::string(sqlite3_errmsg(db));
    } else {
        report = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return report;
}

std::vector<std::string> DeletedStoreFilesHeldBy(pid_t pid, const std::string& file)
{
    std::vector<std::string> held;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code gone;
        // A descriptor closed since the listing gives an empty target, which matches nothing.
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            // Linux appends " (deleted)" to the link target of an unlinked file, as in
            // "/tmp/s.db-wal (deleted)".
            if (target == file + suffix + " (deleted)")
                held.push_back(target);
        }
    }
    return held;
}

void CheckpointStore(const std::string& file)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing store is not created.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}
