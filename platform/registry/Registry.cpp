#include "platform/registry/Registry.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows' numbers for the value types, kept in the file so a dump reads like the registry.
constexpr int RegSz = 1;
constexpr int RegBinary = 3;
constexpr int RegDword = 4;

// Long enough to wait out the other program's write and a WAL checkpoint.
constexpr int BusyTimeoutMs = 10000;

// KEY_WRITE shares READ_CONTROL with KEY_READ; only its own two bits ask for writing.
constexpr std::uint32_t KeySetValue = 0x0002;
constexpr std::uint32_t KeyCreateSubKey = 0x0004;

// Top-level keys hang below this parent id; no row carries it.
constexpr std::int64_t RootId = 0;

constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS regkeys ("
                               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " parent INTEGER NOT NULL,"
                               " name TEXT NOT NULL COLLATE NOCASE,"
                               " UNIQUE (parent, name));"
                               "CREATE TABLE IF NOT EXISTS regvalues ("
                               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " key INTEGER NOT NULL,"
                               " name TEXT NOT NULL COLLATE NOCASE,"
                               " type INTEGER NOT NULL,"
                               " data BLOB NOT NULL,"
                               " UNIQUE (key, name));";

// The id of the key 1 to 4 names below key ?1 (the names are ?2...): one statement for the usual depth of the
// system's keys instead of one for each name.
constexpr const char* KeyPathQueries[] = {
    "SELECT k1.id FROM regkeys k1 WHERE k1.parent = ?1 AND k1.name = ?2",
    "SELECT k2.id FROM regkeys k1 JOIN regkeys k2 ON k2.parent = k1.id"
    " WHERE k1.parent = ?1 AND k1.name = ?2 AND k2.name = ?3",
    "SELECT k3.id FROM regkeys k1 JOIN regkeys k2 ON k2.parent = k1.id JOIN regkeys k3 ON k3.parent = k2.id"
    " WHERE k1.parent = ?1 AND k1.name = ?2 AND k2.name = ?3 AND k3.name = ?4",
    "SELECT k4.id FROM regkeys k1 JOIN regkeys k2 ON k2.parent = k1.id JOIN regkeys k3 ON k3.parent = k2.id"
    " JOIN regkeys k4 ON k4.parent = k3.id"
    " WHERE k1.parent = ?1 AND k1.name = ?2 AND k2.name = ?3 AND k3.name = ?4 AND k4.name = ?5",
};

// A key and everything below it.
constexpr const char* DeleteTreeValues = "WITH RECURSIVE tree (id) AS (SELECT ?1 UNION ALL"
                                         " SELECT regkeys.id FROM regkeys JOIN tree ON regkeys.parent = tree.id)"
                                         " DELETE FROM regvalues WHERE key IN tree";
constexpr const char* DeleteTreeKeys = "WITH RECURSIVE tree (id) AS (SELECT ?1 UNION ALL"
                                       " SELECT regkeys.id FROM regkeys JOIN tree ON regkeys.parent = tree.id)"
                                       " DELETE FROM regkeys WHERE id IN tree";

bool IsDenied(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

std::string Quoted(const char* format, const std::string& name)
{
    std::string text = format;
    text.replace(text.find("%s"), 2, name);
    return text;
}

[[noreturn]] void ReadError(const std::string& name)
{
    throw ERegistryException(Quoted("Invalid data type for '%s'", name));
}

[[noreturn]] void GetDataError(const std::string& name)
{
    throw ERegistryException(Quoted("Failed to get data for '%s'", name));
}

/// A failed statement of the store; Reason holds SQLite's own words.
class EStoreError : public ERegistryException
{
public:
    EStoreError(const std::string& message, std::string reason) : ERegistryException(message), Reason(std::move(reason))
    {
    }
    std::string Reason;
};

/// `reason`, when there is one, follows the text after a colon.
[[noreturn]] void SetDataError(const std::string& name, const std::string& reason = "")
{
    throw ERegistryException(Quoted("Failed to set data for '%s'", name) + (reason.empty() ? "" : ": " + reason));
}

/// Splits a key path into its names; nullopt for a path with an empty name ("a\\b") or no name at all.
std::optional<std::vector<std::string>> SplitKey(const std::string& key)
{
    std::string path = key;
    if (!path.empty() && path.front() == '\\')
        path.erase(0, 1);
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    if (path.empty())
        return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty())
            return std::nullopt;
        names.push_back(std::move(name));
        if (end == std::string::npos)
            return names;
        start = end + 1;
    }
}

std::string JoinKey(const std::vector<std::string>& names)
{
    std::string path;
    for (const auto& name : names) {
        if (!path.empty())
            path += '\\';
        path += name;
    }
    return path;
}

/// An open SQLite connection to the store, with the file, rights and process it was opened for.
struct TConnection
{
    sqlite3* Db = nullptr;
    bool Writable = false;
    std::string File;
    dev_t Device = 0;
    ino_t Inode = 0;
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    uid_t User = 0;
    pid_t Process = 0;

    TConnection(sqlite3* db, bool writable, std::string file, const struct stat& info)
        : Db(db), Writable(writable), File(std::move(file)), Device(info.st_dev), Inode(info.st_ino),
          Mode(info.st_mode), Owner(info.st_uid), Group(info.st_gid), User(geteuid()), Process(getpid())
    {
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    /// The statement of `sql`, prepared on its first use and kept until Close: preparing costs far more than
    /// running it. `sql` must be a literal, as its address is the key. Null when it cannot be prepared; the
    /// connection then holds the error.
    sqlite3_stmt* Kept(const char* sql)
    {
        for (const auto& [text, stmt] : FKept)
            if (text == sql)
                return stmt;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        FKept.emplace_back(sql, stmt);
        return stmt;
    }

    /// Finalizes the kept statements first: with one left, SQLite would keep the file open after the close.
    void Close()
    {
        for (const auto& kept : FKept)
            sqlite3_finalize(kept.second);
        FKept.clear();
        sqlite3_close_v2(Db);
    }

    /// Still the file at `file`, with the same rights for the same user in the same process: then opening afresh
    /// would give the same result. The open connection keeps its inode alive, so a new file never shares it.
    bool Fits(const std::string& file, const struct stat& info, uid_t user, pid_t process) const
    {
        return File == file && Device == info.st_dev && Inode == info.st_ino && Mode == info.st_mode &&
               Owner == info.st_uid && Group == info.st_gid && User == user && Process == process;
    }

private:
    std::vector<std::pair<const char*, sqlite3_stmt*>> FKept;
};

/// One use of a prepared statement: a statement of its own, finalized on every path, or one the connection keeps,
/// reset and unbound on every path (a statement left stepped would hold its read transaction open).
class TStatement
{
public:
    TStatement(sqlite3* db, const char* sql) : FDb(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
            Fail();
    }
    /// The statement of the literal `sql` that `connection` keeps.
    TStatement(TConnection& connection, const char* sql) : FDb(connection.Db), FKept(true)
    {
        FStmt = connection.Kept(sql);
        if (!FStmt)
            Fail();
    }
    ~TStatement()
    {
        if (!FKept) {
            sqlite3_finalize(FStmt);
        } else {
            sqlite3_reset(FStmt);
            sqlite3_clear_bindings(FStmt);
        }
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, std::int64_t value)
    {
        Check(sqlite3_bind_int64(FStmt, index, value));
        return *this;
    }
    TStatement& Bind(int index, const std::string& value)
    {
        Check(sqlite3_bind_text(FStmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& BindBlob(int index, const std::vector<std::uint8_t>& value)
    {
        // A zero-length blob still has to be a blob, not NULL.
        Check(sqlite3_bind_blob(FStmt, index, value.empty() ? "" : static_cast<const void*>(value.data()),
                                static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }

    /// True while a row is there; raises on any error.
    bool Step()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }

    std::int64_t Int(int column) { return sqlite3_column_int64(FStmt, column); }
    std::string Text(int column)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, column))) : "";
    }
    std::vector<std::uint8_t> Blob(int column)
    {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(FStmt, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(FStmt, column));
        return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
    }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            Fail();
    }
    [[noreturn]] void Fail()
    {
        const char* file = sqlite3_db_filename(FDb, "main");
        const std::string reason = sqlite3_errmsg(FDb);
        throw EStoreError("Settings store '" + std::string(file ? file : "") + "': " + reason, reason);
    }

    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
    bool FKept = false;
};

void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw EStoreError(message, message);
    }
}

/// BEGIN IMMEDIATE takes the write lock up front, so a read-then-write never fails on the upgrade (the busy
/// handler is not used there); rolled back unless committed.
class TWriteTransaction
{
public:
    explicit TWriteTransaction(sqlite3* db) : FDb(db) { Exec(db, "BEGIN IMMEDIATE"); }
    ~TWriteTransaction()
    {
        if (!FDone)
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;

    void Commit()
    {
        Exec(FDb, "COMMIT");
        FDone = true;
    }

private:
    sqlite3* FDb;
    bool FDone = false;
};

/// Several reads from one state of the store, ended on every path; its two statements are kept, as BEGIN and
/// COMMIT would otherwise be compiled for every use.
class TReadTransaction
{
public:
    explicit TReadTransaction(TConnection& connection) : FConnection(connection)
    {
        TStatement(connection, "BEGIN").Step();
    }
    ~TReadTransaction()
    {
        try {
            if (!sqlite3_get_autocommit(FConnection.Db))
                TStatement(FConnection, "COMMIT").Step();
        } catch (const ERegistryException&) {
            // Left open, the connection is not given to the next object but closed.
        }
    }
    TReadTransaction(const TReadTransaction&) = delete;
    TReadTransaction& operator=(const TReadTransaction&) = delete;

private:
    TConnection& FConnection;
};

struct TValue
{
    int Type;
    std::vector<std::uint8_t> Data;
};

/// Connections not in use, kept because opening one costs far more than the reads an event makes (the last close
/// of a WAL store also checkpoints and removes the WAL). Any thread may take one; one object uses it at a time.
class TConnectionPool
{
public:
    static TConnectionPool& Instance()
    {
        // Never destroyed: objects may give connections back while statics are torn down.
        static TConnectionPool* pool = [] {
            auto* created = new TConnectionPool;
            pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().FMutex.unlock(); },
                           [] { Instance().FMutex.unlock(); });
            std::atexit([] { Instance().CloseIdle(); });
            return created;
        }();
        return *pool;
    }

    /// An idle connection that fits the file as `info` shows it (null: there is no file) and can write when
    /// `write`; null when none. Connections to other files, or that no longer fit, are closed.
    std::unique_ptr<TConnection> Take(const std::string& file, const struct stat* info, bool write)
    {
        const uid_t user = geteuid();
        const pid_t process = getpid();
        std::unique_ptr<TConnection> found;
        std::vector<std::unique_ptr<TConnection>> stale;
        {
            std::lock_guard lock(FMutex);
            for (auto it = FIdle.begin(); it != FIdle.end();) {
                if (!info || !(*it)->Fits(file, *info, user, process)) {
                    stale.push_back(std::move(*it));
                    it = FIdle.erase(it);
                } else if (!found && ((*it)->Writable || !write)) {
                    found = std::move(*it);
                    it = FIdle.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& connection : stale)
            Close(std::move(connection));
        return found;
    }

    /// Keeps `connection` for the next object when `reusable`, unless it is left inside a transaction or enough
    /// are kept; else closes it.
    void Give(std::unique_ptr<TConnection> connection, bool reusable)
    {
        if (reusable && sqlite3_get_autocommit(connection->Db) && connection->Process == getpid()) {
            std::lock_guard lock(FMutex);
            if (FIdle.size() < MaxIdle) {
                FIdle.push_back(std::move(connection));
                return;
            }
        }
        Close(std::move(connection));
    }

private:
    // Threads that read the store at the same time.
    static constexpr std::size_t MaxIdle = 4;

    /// A connection that came through fork() is never used or closed in the child: closing it would drop locks
    /// that the child's own connections hold on the same file. It is kept, unused.
    void Close(std::unique_ptr<TConnection> connection)
    {
        if (connection->Process == getpid()) {
            connection->Close();
            return;
        }
        std::lock_guard lock(FMutex);
        FInherited.push_back(std::move(connection));
    }

    void CloseIdle()
    {
        std::vector<std::unique_ptr<TConnection>> idle;
        {
            std::lock_guard lock(FMutex);
            idle.swap(FIdle);
        }
        for (auto& connection : idle)
            Close(std::move(connection));
    }

    /// SQLite's lock bookkeeping is per process and copied into a child: a connection still open here at fork()
    /// would make the child's own connections to that file believe they hold locks they do not. Held locked
    /// across fork() so the child gets the pool in a consistent state.
    void BeforeFork()
    {
        FMutex.lock();
        for (auto& connection : FIdle) {
            if (connection->Process == getpid())
                connection->Close();
            else
                FInherited.push_back(std::move(connection));
        }
        FIdle.clear();
    }

    std::mutex FMutex;
    std::vector<std::unique_ptr<TConnection>> FIdle;
    std::vector<std::unique_ptr<TConnection>> FInherited;
};

} // namespace

struct TRegistry::Impl
{
    bool FWantWrite = false;
    TRegRootKey FRoot = TRegRootKey::HKEY_LOCAL_MACHINE;

    bool FConnected = false;
    std::unique_ptr<TConnection> FConnection;
    sqlite3* FDb = nullptr; // null when there is no store to read
    bool FDbWritable = false;
    bool FHasSchema = false;

    std::int64_t FKeyId = 0; // 0: no key open
    bool FKeyWritable = false;
    std::string FPath;
    std::string FLastError;

    ~Impl() { Disconnect(); }

    void Disconnect()
    {
        // Only stores with the tables are kept: a reader must see them once another program makes them.
        if (FConnection)
            TConnectionPool::Instance().Give(std::move(FConnection), FHasSchema);
        FDb = nullptr;
        FConnected = false;
    }

    void Adopt(std::unique_ptr<TConnection> connection)
    {
        FDb = connection->Db;
        FDbWritable = FWantWrite && connection->Writable;
        FHasSchema = true;
        FConnection = std::move(connection);
        FConnected = true;
    }

    [[noreturn]] static void OpenError(const std::string& file, const std::string& reason)
    {
        throw ERegistryException("Cannot open the settings store '" + file + "': " + reason);
    }

    /// Opens the store once per object. Without write rights on the file or its folder the store is opened
    /// for reading (that is how missing administrator rights show); a file that is not a database raises.
    void Connect()
    {
        if (FConnected)
            return;
        const std::string file = StorePath();
        struct stat info
        {
        };
        const bool found = stat(file.c_str(), &info) == 0;
        if (auto connection = TConnectionPool::Instance().Take(file, found ? &info : nullptr, FWantWrite)) {
            Adopt(std::move(connection));
            return;
        }
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (FWantWrite && !folder.empty()) {
            std::error_code ec;
            MakeStoreFolder(folder, ec);
            if (ec && !IsDenied(ec.value()))
                OpenError(file, ec.message());
        }
        // Nothing here may open the file itself: closing any descriptor of it would drop the locks that SQLite
        // holds on it for this process's other connections, and another program would then take the store for
        // its own and delete the WAL under them. SQLite creates a missing store.
        bool creating = false;
        if (stat(file.c_str(), &info) != 0) {
            if (errno != ENOENT && !(FWantWrite && IsDenied(errno)))
                OpenError(file, std::strerror(errno));
            if (!FWantWrite || !CanCreateIn(folder, file)) {
                FConnected = true; // nothing to read; writing is impossible
                return;
            }
            creating = true;
        } else if (access(file.c_str(), R_OK) != 0) {
            if (FWantWrite && IsDenied(errno)) {
                FConnected = true;
                return;
            }
            OpenError(file, std::strerror(errno));
        }

        const int flags =
            (FWantWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close_v2(db);
            OpenError(file, reason);
        }
        const bool writable = FWantWrite && sqlite3_db_readonly(db, "main") == 0;
        if (FWantWrite && !writable) {
            // SQLite fell back to reading a file we may not write: no rights, so nothing opens for writing.
            sqlite3_close_v2(db);
            FConnected = true;
            return;
        }
        // SQLite has made the file as the umask allows and nothing is in it yet; the WAL files it makes later take
        // the file's mode. The folder is 0700, so no one else could reach it meanwhile.
        if (creating)
            chmod(file.c_str(), 0600);
        if (stat(file.c_str(), &info) != 0) {
            const std::string reason = std::strerror(errno);
            sqlite3_close_v2(db);
            OpenError(file, reason);
        }
        try {
            sqlite3_busy_timeout(db, BusyTimeoutMs);
            sqlite3_extended_result_codes(db, 1);
            // Reading the header here makes a file that is not a database fail now, with its name.
            FHasSchema = HasSchema(db);
            if (writable) {
                SetWal(db);
                if (!FHasSchema) {
                    TWriteTransaction transaction(db);
                    Exec(db, Schema);
                    transaction.Commit();
                    FHasSchema = true;
                }
            }
            FConnection = std::make_unique<TConnection>(db, writable, file, info);
            FDb = db;
            FDbWritable = writable;
            FConnected = true;
        } catch (const ERegistryException& e) {
            // SQLite's own words, without the file name that the statement's error already carries.
            const std::string reason = sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : e.what();
            sqlite3_close_v2(db);
            OpenError(file, reason);
        }
    }

    /// Makes the store's folder when missing, 0700 whatever the umask (the store holds encoded passwords); the
    /// folders above it as usual.
    static void MakeStoreFolder(const std::filesystem::path& folder, std::error_code& ec)
    {
        if (std::filesystem::is_directory(folder, ec))
            return;
        ec.clear();
        if (folder.has_parent_path()) {
            std::filesystem::create_directories(folder.parent_path(), ec);
            if (ec)
                return;
        }
        if (mkdir(folder.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                ec = std::error_code(errno, std::generic_category());
            return;
        }
        // A umask can take bits away only; this puts back any of the owner's that it took.
        chmod(folder.c_str(), 0700);
        ec.clear();
    }

    /// Whether this user may make `file` in `folder`; asking opens nothing. Missing rights or a missing folder
    /// (one that could not be made) are no error: the store then opens for reading only.
    static bool CanCreateIn(const std::filesystem::path& folder, const std::string& file)
    {
        const std::string where = folder.empty() ? "." : folder.string();
        if (access(where.c_str(), W_OK | X_OK) == 0)
            return true;
        if (!IsDenied(errno) && errno != ENOENT)
            OpenError(file, std::strerror(errno));
        return false;
    }

    /// WAL lets one program read while the other writes; the mode stays in the file. Switching takes an
    /// exclusive lock without calling the busy handler, so when two programs open a new store at once one of them
    /// waits here for the other.
    static void SetWal(sqlite3* db)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
        while (true) {
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
            std::string mode;
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                    mode = text ? text : "";
                    rc = SQLITE_OK;
                }
            }
            sqlite3_finalize(stmt);
            if (rc == SQLITE_OK && mode == "wal")
                return;
            const bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
            if ((rc != SQLITE_OK && !busy) || std::chrono::steady_clock::now() >= deadline)
                throw ERegistryException(rc == SQLITE_OK ? "cannot switch to WAL mode" : sqlite3_errmsg(db));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static bool HasSchema(sqlite3* db)
    {
        TStatement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'regvalues'");
        return query.Step() && query.Int(0) > 0;
    }

    bool CanRead() const { return FDb && FHasSchema && FRoot == TRegRootKey::HKEY_LOCAL_MACHINE; }
    bool CanWrite() const { return CanRead() && FDbWritable; }

    std::int64_t FindKey(const std::vector<std::string>& names)
    {
        std::int64_t id = RootId;
        for (std::size_t done = 0; done < names.size();) {
            const std::size_t step = std::min(names.size() - done, std::size(KeyPathQueries));
            TStatement query(*FConnection, KeyPathQueries[step - 1]);
            query.Bind(1, id);
            for (std::size_t i = 0; i < step; ++i)
                query.Bind(static_cast<int>(i) + 2, names[done + i]);
            if (!query.Step())
                return 0;
            id = query.Int(0);
            done += step;
        }
        return id;
    }

    /// Inside a write transaction.
    std::int64_t CreateKey(const std::vector<std::string>& names)
    {
        std::int64_t id = RootId;
        for (const auto& name : names) {
            TStatement insert(*FConnection,
                              "INSERT INTO regkeys (parent, name) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
            insert.Bind(1, id).Bind(2, name).Step();
            TStatement query(*FConnection, "SELECT id FROM regkeys WHERE parent = ?1 AND name = ?2");
            query.Bind(1, id).Bind(2, name);
            query.Step();
            id = query.Int(0);
        }
        return id;
    }

    bool KeyIdExists(std::int64_t id)
    {
        TStatement query(*FConnection, "SELECT 1 FROM regkeys WHERE id = ?1");
        query.Bind(1, id);
        return query.Step();
    }

    std::optional<TValue> ReadValue(const std::string& name)
    {
        if (!CanRead() || FKeyId == 0)
            return std::nullopt;
        TStatement query(*FConnection, "SELECT type, data FROM regvalues WHERE key = ?1 AND name = ?2");
        query.Bind(1, FKeyId).Bind(2, name);
        if (!query.Step())
            return std::nullopt;
        return TValue{static_cast<int>(query.Int(0)), query.Blob(1)};
    }

    void WriteValue(const std::string& name, int type, const std::vector<std::uint8_t>& data)
    {
        if (!FKeyWritable || !CanWrite() || FKeyId == 0)
            SetDataError(name);
        try {
            TWriteTransaction transaction(FDb);
            // Another process may have deleted the key since it was opened.
            if (!KeyIdExists(FKeyId))
                SetDataError(name);
            // Replacing keeps the row, so the name keeps its first spelling and its place in the order.
            TStatement upsert(*FConnection,
                              "INSERT INTO regvalues (key, name, type, data) VALUES (?1, ?2, ?3, ?4)"
                              " ON CONFLICT (key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
            upsert.Bind(1, FKeyId).Bind(2, name).Bind(3, std::int64_t{type}).BindBlob(4, data).Step();
            transaction.Commit();
        } catch (const EStoreError& e) {
            SetDataError(name, e.Reason);
        }
    }

    std::vector<std::string> Names(const char* sql)
    {
        std::vector<std::string> names;
        if (!CanRead() || FKeyId == 0)
            return names;
        TStatement query(*FConnection, sql);
        query.Bind(1, FKeyId);
        while (query.Step())
            names.push_back(query.Text(0));
        return names;
    }
};

TRegistry::TRegistry(std::uint32_t access) : FImpl(std::make_unique<Impl>())
{
    FImpl->FWantWrite = (access & (KeySetValue | KeyCreateSubKey)) != 0;
}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRegRootKey root)
{
    CloseKey();
    FImpl->FRoot = root;
}

TRegRootKey TRegistry::RootKey() const
{
    return FImpl->FRoot;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    const auto names = SplitKey(key);
    if (!names)
        return false;
    FImpl->FLastError.clear();
    FImpl->Connect();
    Impl& impl = *FImpl;
    if (impl.FWantWrite && !impl.FDbWritable) {
        // Whether the file is there or may not be made, this user cannot write the store.
        impl.FLastError = sqlite3_errstr(SQLITE_READONLY);
        return false;
    }
    if (!impl.CanRead())
        return false;
    // Looking first spares an existing key the write lock, and the commit's sync, that creating it takes.
    const bool create = canCreate && impl.CanWrite();
    std::int64_t id = 0;
    try {
        id = impl.FindKey(*names);
        if (id == 0 && create) {
            TWriteTransaction transaction(impl.FDb);
            id = impl.CreateKey(*names);
            transaction.Commit();
        }
    } catch (const EStoreError& e) {
        if (!create)
            throw;
        impl.FLastError = e.Reason;
        return false;
    }
    if (id == 0)
        return false;
    impl.FKeyId = id;
    impl.FKeyWritable = impl.FWantWrite;
    impl.FPath = JoinKey(*names);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    const auto names = SplitKey(key);
    if (!names)
        return false;
    FImpl->Connect();
    if (!FImpl->CanRead())
        return false;
    const std::int64_t id = FImpl->FindKey(*names);
    if (id == 0)
        return false;
    FImpl->FKeyId = id;
    FImpl->FKeyWritable = false;
    FImpl->FPath = JoinKey(*names);
    return true;
}

std::string TRegistry::LastError() const
{
    return FImpl->FLastError;
}

void TRegistry::CloseKey()
{
    FImpl->FKeyId = 0;
    FImpl->FKeyWritable = false;
    FImpl->FPath.clear();
}

std::string TRegistry::CurrentPath() const
{
    return FImpl->FPath;
}

bool TRegistry::KeyExists(const std::string& key)
{
    const auto names = SplitKey(key);
    if (!names)
        return false;
    FImpl->Connect();
    return FImpl->CanRead() && FImpl->FindKey(*names) != 0;
}

bool TRegistry::DeleteKey(const std::string& key)
{
    const auto names = SplitKey(key);
    if (!names)
        return false;
    FImpl->Connect();
    Impl& impl = *FImpl;
    if (!impl.FWantWrite || !impl.CanWrite())
        return false;
    TWriteTransaction transaction(impl.FDb);
    const std::int64_t id = impl.FindKey(*names);
    if (id == 0)
        return false;
    TStatement(*impl.FConnection, DeleteTreeValues).Bind(1, id).Step();
    TStatement(*impl.FConnection, DeleteTreeKeys).Bind(1, id).Step();
    transaction.Commit();
    return true;
}

std::vector<std::string> TRegistry::GetKeyNames()
{
    return FImpl->Names("SELECT name FROM regkeys WHERE parent = ?1 ORDER BY id");
}

std::vector<std::string> TRegistry::GetValueNames()
{
    return FImpl->Names("SELECT name FROM regvalues WHERE key = ?1 ORDER BY id");
}

bool TRegistry::ValueExists(const std::string& name)
{
    return FImpl->ReadValue(name).has_value();
}

TRegDataType TRegistry::GetDataType(const std::string& name)
{
    const auto value = FImpl->ReadValue(name);
    if (!value)
        return TRegDataType::rdUnknown;
    switch (value->Type) {
    case RegSz:
        return TRegDataType::rdString;
    case RegDword:
        return TRegDataType::rdInteger;
    case RegBinary:
        return TRegDataType::rdBinary;
    default:
        return TRegDataType::rdUnknown;
    }
}

bool TRegistry::DeleteValue(const std::string& name)
{
    Impl& impl = *FImpl;
    if (!impl.FKeyWritable || !impl.CanWrite() || impl.FKeyId == 0)
        return false;
    TStatement erase(*impl.FConnection, "DELETE FROM regvalues WHERE key = ?1 AND name = ?2");
    erase.Bind(1, impl.FKeyId).Bind(2, name).Step();
    return sqlite3_changes(impl.FDb) > 0;
}

std::string TRegistry::ReadString(const std::string& name)
{
    const auto value = FImpl->ReadValue(name);
    if (!value)
        return "";
    if (value->Type != RegSz)
        ReadError(name);
    return std::string(value->Data.begin(), value->Data.end());
}

std::vector<std::string> TRegistry::ReadStrings(const std::vector<std::string>& names)
{
    Impl& impl = *FImpl;
    std::vector<std::string> texts(names.size());
    if (!impl.CanRead() || impl.FKeyId == 0)
        return texts;
    TReadTransaction together(*impl.FConnection);
    for (std::size_t i = 0; i < names.size(); ++i)
        texts[i] = ReadString(names[i]);
    return texts;
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    FImpl->WriteValue(name, RegSz, std::vector<std::uint8_t>(value.begin(), value.end()));
}

std::int32_t TRegistry::ReadInteger(const std::string& name)
{
    const auto value = FImpl->ReadValue(name);
    if (!value)
        GetDataError(name);
    if (value->Type != RegDword || value->Data.size() != 4)
        ReadError(name);
    // REG_DWORD is little-endian, whatever the machine.
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | value->Data[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(bits);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    std::vector<std::uint8_t> data(4);
    for (std::size_t i = 0; i < 4; ++i)
        data[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    FImpl->WriteValue(name, RegDword, data);
}

bool TRegistry::ReadBool(const std::string& name)
{
    return ReadInteger(name) != 0;
}

void TRegistry::WriteBool(const std::string& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

double TRegistry::ReadFloat(const std::string& name)
{
    const auto value = FImpl->ReadValue(name);
    if (!value)
        GetDataError(name);
    if (value->Type != RegBinary || value->Data.size() != sizeof(double))
        ReadError(name);
    double result = 0;
    std::memcpy(&result, value->Data.data(), sizeof result);
    return result;
}

void TRegistry::WriteFloat(const std::string& name, double value)
{
    std::vector<std::uint8_t> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    FImpl->WriteValue(name, RegBinary, data);
}

std::vector<std::uint8_t> TRegistry::ReadBinaryData(const std::string& name)
{
    auto value = FImpl->ReadValue(name);
    if (!value)
        GetDataError(name);
    if (value->Type != RegBinary)
        ReadError(name);
    return std::move(value->Data);
}

void TRegistry::WriteBinaryData(const std::string& name, const std::vector<std::uint8_t>& data)
{
    FImpl->WriteValue(name, RegBinary, data);
}

std::string TRegistry::StorePath()
{
    const char* path = std::getenv("TOVRIN_REGISTRY");
    return path && *path ? path : "/var/lib/tovrin/registry.db";
}
