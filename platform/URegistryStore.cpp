#include "URegistryStore.h"

#include "URegistryFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fc {
namespace {

constexpr int64_t NoKey = -1;
// How long folding a committed write into the file waits for another process's reader: past it, what can be
// folded without waiting is, and the rest goes with the next write.
constexpr int FoldWaitMs = 1000;
// How long opening the file waits for another program that keeps it in rollback-journal mode (by reading it)
// before going on in that mode: within the 5 s a start may take before it listens.
constexpr int WriteAheadWaitMs = 3000;

// Hive roots are fixed rows, so every other key has a parent and one walk serves both hives.
constexpr const char* SchemaSql =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " lname TEXT NOT NULL,"
    " UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " lname TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, lname));"
    "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');"
    "PRAGMA user_version = 1;";

int64_t HiveRoot(THive hive)
{
    return hive == THive::LocalMachine ? 1 : 2;
}

String AsciiLower(const String& s)
{
    String r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::vector<String> SplitKeyPath(const String& key)
{
    std::vector<String> parts;
    String part;
    for (char c : key) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

String HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return "/tmp";
}

class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) : Db(db)
    {
        Rc = sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr);
    }
    ~TStatement() { sqlite3_finalize(Stmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    bool Ok() const { return Rc == SQLITE_OK || Rc == SQLITE_ROW || Rc == SQLITE_DONE; }
    TStatement& Bind(int i, int64_t v)
    {
        if (Ok()) Rc = sqlite3_bind_int64(Stmt, i, v);
        return *this;
    }
    TStatement& Bind(int i, const String& v)
    {
        if (Ok()) Rc = sqlite3_bind_text(Stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    TStatement& BindBlob(int i, const TBytes& v)
    {
        // A zero-length blob must still be a blob, not NULL.
        if (Ok()) Rc = sqlite3_bind_blob(Stmt, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                                         static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is available; errors end the walk and leave Ok() false.
    bool Row()
    {
        if (!Ok()) return false;
        Rc = sqlite3_step(Stmt);
        return Rc == SQLITE_ROW;
    }
    bool Exec()
    {
        if (!Ok()) return false;
        Rc = sqlite3_step(Stmt);
        return Rc == SQLITE_DONE || Rc == SQLITE_ROW;
    }
    int64_t Int(int col) { return sqlite3_column_int64(Stmt, col); }
    String Text(int col)
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, col));
        return p ? String(p, static_cast<size_t>(sqlite3_column_bytes(Stmt, col))) : String();
    }
    TBytes Blob(int col)
    {
        auto p = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, col));
        int n = sqlite3_column_bytes(Stmt, col);
        return p ? TBytes(p, p + n) : TBytes();
    }
    String Error() const { return sqlite3_errmsg(Db); }

private:
    sqlite3* Db;
    sqlite3_stmt* Stmt = nullptr;
    int Rc;
};

bool ExecSql(sqlite3* db, const char* sql, String& error)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

} // namespace

struct TRegistryStore::TImpl {
    // Recursive: a change's body calls the store's own methods on its thread.
    std::recursive_mutex Mutex;
    String ExplicitPath;
    String ResolvedPath;
    int BusyTimeoutMs = DefaultBusyTimeoutMs;
    sqlite3* Db = nullptr;
    bool NoSchema = false; // a read-only file without the tables: read as empty
    String Error;
    String ReadOnly;       // why the open file can only be read, or empty
    TFileIdentity Opened; // the file the connection holds, to tell it from one put in its place
    std::function<void(const String&)> Notice;
    bool FoldFailed = false;     // told once, until a fold goes through again
    bool WriteAheadHeld = false; // write-ahead mode not taken: another program held the file
    bool NoWait = false;         // a write that is not worth waiting for
    // Transactions open on the connection: 0 none; a nested one joins the outer (a write as a savepoint).
    int Depth = 0;
    bool OuterWrite = false;

    ~TImpl() { CloseDb(); }

    void CloseDb()
    {
        if (Db) sqlite3_close_v2(Db);
        Db = nullptr;
        ReadOnly.clear();
    }

    const String& FilePath()
    {
        if (ResolvedPath.empty()) ResolvedPath = ExplicitPath.empty() ? DefaultPath() : ExplicitPath;
        return ResolvedPath;
    }

    bool Fail(const String& what)
    {
        Error = what;
        return false;
    }

    // Opens the file on first use, and again after a failed attempt, so a store made before its folder
    // exists still works later.
    bool Connect()
    {
        if (Db) return true;
        const String& path = FilePath();
        std::error_code ec;
        auto folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        if (ec) return Fail("cannot create folder " + folder.string() + ": " + ec.message());
        // Created here rather than by SQLite so the file (and the WAL files that copy its mode) is private.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        } else if (errno != EEXIST) {
            return Fail("cannot create " + path + ": " + std::strerror(errno));
        }
        OwnerMayUseSideFiles(path);
        // Looked at before SQLite opens them: run as root, it gives them to root, though it opened them read-only.
        const String side = MayWrite(path) ? SideFileRefusal(path) : String();
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            String msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close_v2(db);
            return Fail("cannot open " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        sqlite3_extended_result_codes(db, 1);
        String error;
        // A file that is no database (or a damaged one) fails here, not as an empty store.
        const int schema = SchemaState(db, error);
        if (schema < 0) {
            sqlite3_close_v2(db);
            // A side file this user may not read fails the open too: it is the one to name, not the file.
            if (const String side = SideFileRefusal(path, true); !side.empty()) return Fail(side);
            // A file shared through the write-ahead log is read only where the files beside it can be made.
            if (!MayWrite(path)) error += "; the file or its folder is read-only";
            return Fail("cannot read " + path + ": " + error);
        }
        NoSchema = false;
        FileIdentityAt(path, Opened);
        // A side file that cannot be written makes the file read-only too: named, where the file itself may be.
        if (sqlite3_db_readonly(db, "main") || !side.empty()) {
            // A read-only file (or one beside it) is still read; its writes are refused with ReadOnly. One without
            // the tables is an empty store.
            NoSchema = schema == 0;
            ReadOnly = (side.empty() ? "the registry file " + path + " can only be read: " + ReadOnlyCause(path) : side) +
                       "; changes are refused until it can be written";
            OwnerMayUseSideFiles(path);
        } else {
            TakeWriteAhead(db, path);
            if (schema == 0 && !ExecSql(db, (String("BEGIN IMMEDIATE;") + SchemaSql + "COMMIT;").c_str(), error)) {
                ExecSql(db, "ROLLBACK", error);
                sqlite3_close_v2(db);
                return Fail("cannot prepare " + path + ": " + error);
            }
        }
        Db = db;
        return true;
    }

    void Tell(const String& line)
    {
        if (Notice) Notice(line);
    }

    // Write-ahead mode lets a change go on while another program reads. A program reading a file in
    // rollback-journal mode keeps it from being taken: the wait for it is said, and bounded; past it the store goes
    // on in the mode the file has, says so, and takes write-ahead mode at a later change.
    bool TakeWriteAhead(sqlite3* db, const String& path, bool quiet = false)
    {
        String error;
        const auto tryMode = [&](int waitMs) {
            sqlite3_busy_timeout(db, waitMs);
            TStatement st(db, "PRAGMA journal_mode=WAL");
            const bool taken = st.Row() && AsciiLower(st.Text(0)) == "wal";
            sqlite3_busy_timeout(db, BusyTimeoutMs);
            return taken;
        };
        if (tryMode(0)) return !(WriteAheadHeld = false);
        if (quiet) return false;
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", WriteAheadWaitMs / 1000.0);
        Tell("the registry file " + path + " is held by another program (one reading or writing it in "
             "rollback-journal mode): waiting up to " + waited + " s for it to let go, to take write-ahead mode");
        if (tryMode(WriteAheadWaitMs)) {
            Tell("the registry file " + path + " was let go: write-ahead mode taken");
            return !(WriteAheadHeld = false);
        }
        WriteAheadHeld = true;
        Tell("the registry file " + path + " is still held by another program after " + waited + " s: going on "
             "in rollback-journal mode, in which each change waits for that program (up to " +
             std::to_string(BusyTimeoutMs / 1000) + " s); write-ahead mode is taken at a change once it lets go");
        return false;
    }

    // 1: the tables are there; 0: not yet (a new file); -1: the file could not be read (error tells why).
    static int SchemaState(sqlite3* db, String& error)
    {
        TStatement st(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')");
        if (st.Row()) return st.Int(0) == 2 ? 1 : 0;
        error = st.Error();
        // What the system said, where it said something ("No space left on device", "File too large").
        if (const int code = sqlite3_system_errno(db)) error += String(" (") + std::strerror(code) + ")";
        return -1;
    }

    // Nothing stored yet: no file, or an empty one (a new installation), which may be all a full disk or a
    // read-only folder left of it.
    bool NothingStored()
    {
        struct stat st {};
        if (::stat(FilePath().c_str(), &st) != 0) return errno == ENOENT;
        return S_ISREG(st.st_mode) && st.st_size == 0;
    }

    // A read in one transaction that tells a failure of the store from a missing key: body answers Found or
    // Missing, or Failed with Error set. Inside an open transaction it joins it.
    template <class F>
    TStoreRead CheckedRead(F&& body)
    {
        if (!Connect()) return NothingStored() ? TStoreRead::Missing : TStoreRead::Failed;
        if (NoSchema) return TStoreRead::Missing;
        if (Depth > 0) return body();
        String error;
        if (!ExecSql(Db, "BEGIN", error)) {
            Fail(error);
            return TStoreRead::Failed;
        }
        ++Depth;
        const TStoreRead result = body();
        --Depth;
        ExecSql(Db, result == TStoreRead::Failed ? "ROLLBACK" : "COMMIT", error);
        return result;
    }

    // The key's id, or Missing or Failed.
    TStoreRead FindChecked(THive hive, const String& key, int64_t& id)
    {
        bool failed = false;
        id = FindKey(hive, key, &failed);
        if (failed) return TStoreRead::Failed;
        return id == NoKey ? TStoreRead::Missing : TStoreRead::Found;
    }

    // The rows of a walk ended whole, or the walk failed.
    TStoreRead Walked(const TStatement& st)
    {
        if (st.Ok()) return TStoreRead::Found;
        Fail(st.Error());
        return TStoreRead::Failed;
    }

    // Key id by path, or NoKey (failed tells a look-up that failed from a key that is missing); the hive
    // itself for an empty path.
    int64_t FindKey(THive hive, const String& key, bool* failed = nullptr)
    {
        int64_t id = HiveRoot(hive);
        for (const String& part : SplitKeyPath(key)) {
            TStatement st(Db, "SELECT id FROM keys WHERE parent=?1 AND lname=?2");
            st.Bind(1, id).Bind(2, AsciiLower(part));
            if (!st.Row()) {
                if (!st.Ok()) Error = st.Error();
                if (failed) *failed = !st.Ok();
                return NoKey;
            }
            id = st.Int(0);
        }
        return id;
    }

    int64_t CreateKey(THive hive, const String& key)
    {
        int64_t id = HiveRoot(hive);
        for (const String& part : SplitKeyPath(key)) {
            String lname = AsciiLower(part);
            TStatement find(Db, "SELECT id FROM keys WHERE parent=?1 AND lname=?2");
            find.Bind(1, id).Bind(2, lname);
            if (find.Row()) {
                id = find.Int(0);
                continue;
            }
            if (!find.Ok()) {
                Fail(find.Error());
                return NoKey;
            }
            TStatement ins(Db, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
            ins.Bind(1, id).Bind(2, part).Bind(3, lname);
            if (!ins.Exec()) {
                Fail(ins.Error());
                return NoKey;
            }
            id = sqlite3_last_insert_rowid(Db);
        }
        return id;
    }

    // Runs body inside one transaction: deferred for reads (one consistent view), immediate for writes
    // (waits for another writer instead of failing on upgrade). A body that returns false rolls back. Inside an
    // open transaction a read joins it and a write is a savepoint of it, undone alone when it fails.
    template <class F>
    bool Transaction(bool write, F&& body)
    {
        if (!Connect()) return false;
        String error;
        if (Depth > 0) {
            if (!write) return body();
            if (!OuterWrite) return Fail("a write inside a read transaction");
            if (!ExecSql(Db, "SAVEPOINT part", error)) return Fail(error);
            const bool ok = Guarded(body, "ROLLBACK TO part; RELEASE part");
            if (!ok) ExecSql(Db, "ROLLBACK TO part", error);
            ExecSql(Db, "RELEASE part", error);
            return ok;
        }
        if (write && !Writable()) return false;
        if (write && WriteAheadHeld) TakeWriteAhead(Db, FilePath(), true);
        // A write not worth waiting for fails at once when another program holds the file; the wait comes back
        // however it ends.
        struct TWait {
            sqlite3* Db;
            int Ms;
            ~TWait()
            {
                if (Db) sqlite3_busy_timeout(Db, Ms);
            }
        } const wait{write && NoWait ? Db : nullptr, BusyTimeoutMs};
        if (wait.Db) sqlite3_busy_timeout(Db, 0);
        if (!ExecSql(Db, write ? "BEGIN IMMEDIATE" : "BEGIN", error)) return Fail(Refusal(error));
        // A file put in the path's place while this change waited for the lock: it would go where nobody reads.
        if (write && !StillAtPath()) {
            ExecSql(Db, "ROLLBACK", error);
            return Fail(Moved());
        }
        OuterWrite = write;
        const bool ok = Guarded(body, "ROLLBACK");
        OuterWrite = false;
        if (ok && ExecSql(Db, "COMMIT", error)) {
            if (!write) return true;
            Fold();
            // Put in its place while the change ran: what was written is in a file nobody reads, so it is
            // refused rather than acknowledged.
            return StillAtPath() || Fail(Moved());
        }
        if (ok) Error = Refusal(error);
        ExecSql(Db, "ROLLBACK", error);
        return false;
    }

    // body one level deeper; what it raises leaves after undo has undone its part.
    template <class F>
    bool Guarded(F&& body, const char* undo)
    {
        ++Depth;
        try {
            const bool ok = body();
            --Depth;
            return ok;
        } catch (...) {
            --Depth;
            if (Depth == 0) OuterWrite = false;
            String error;
            ExecSql(Db, undo, error);
            throw;
        }
    }

    // A transaction that could not begin or end, said for an operator: a busy file by who holds it and how long
    // the change waited.
    String Refusal(const String& error)
    {
        const int code = sqlite3_errcode(Db) & 0xFF;
        if (code == SQLITE_READONLY) {
            if (const String side = SideFileRefusal(FilePath()); !side.empty()) return error + ": " + side;
        }
        if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return error;
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", BusyTimeoutMs / 1000.0);
        return "the registry file " + FilePath() + " is busy: another program has held it for more than the " +
               waited + " s a change waits; nothing was changed";
    }

    bool StillAtPath()
    {
        TFileIdentity now;
        return FileIdentityAt(FilePath(), now) && now == Opened;
    }

    String Moved()
    {
        return "the registry file " + FilePath() + " was moved, deleted or replaced while this program had it open; "
               "changes are refused, since they would go to a file nobody reads: restart the program to take the "
               "file now at that path";
    }

    // Whether a write may begin: the connection may write (reopened for writing once the file and the files beside
    // it can be written again), and the file at the path is still the one it holds.
    bool Writable()
    {
        if (!StillAtPath()) return Fail(Moved());
        if (ReadOnly.empty()) return true;
        if (MayWrite(FilePath())) {
            CloseDb();
            if (!Connect()) return false;
            if (ReadOnly.empty()) return true;
        }
        return Fail(ReadOnly);
    }

    // Copies what the write-ahead log holds into the file itself and empties the log, so a copy of the file alone
    // holds every committed write. A reader of another process may hold part of it back for a moment; what it
    // holds back goes with a later fold. A fold that fails (a full disk, a file-size limit) leaves the change in
    // the log beside the file, told once; the next change folds it again.
    void Fold()
    {
        int logged = 0, folded = 0;
        sqlite3_busy_timeout(Db, std::min(FoldWaitMs, BusyTimeoutMs));
        const int rc = sqlite3_wal_checkpoint_v2(Db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &folded);
        sqlite3_busy_timeout(Db, BusyTimeoutMs);
        if (rc == SQLITE_OK || (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
            FoldFailed = false;
            return;
        }
        if (FoldFailed) return;
        FoldFailed = true;
        const String path = FilePath();
        const String name = std::filesystem::path(path).filename().string();
        String why = sqlite3_errmsg(Db);
        if (const int code = sqlite3_system_errno(Db)) why += String(" (") + std::strerror(code) + ")";
        Tell("the last change could not be folded into the registry file " + path + " (" + why + "): " + name +
             " alone does not hold the last change; copy it with `fcreg backup`. The change is kept in " + name +
             "-wal beside it, and the fold is tried again at the next change");
    }

    std::optional<TRegValue> ReadValue(THive hive, const String& key, const String& name)
    {
        std::optional<TRegValue> result;
        Transaction(false, [&] {
            int64_t id = FindKey(hive, key);
            if (id == NoKey) return true;
            TStatement st(Db, "SELECT name, type, data FROM vals WHERE key=?1 AND lname=?2");
            st.Bind(1, id).Bind(2, AsciiLower(name));
            if (st.Row()) result = TRegValue{st.Text(0), static_cast<uint32_t>(st.Int(1)), st.Blob(2)};
            return true;
        });
        return result;
    }

    // The upsert keeps the name's first-written case and the value's place in the enumeration.
    bool UpsertValue(int64_t id, const TRegValue& value)
    {
        TStatement st(Db,
                      "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                      " ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data");
        st.Bind(1, id).Bind(2, value.Name).Bind(3, AsciiLower(value.Name)).Bind(4, static_cast<int64_t>(value.Type));
        st.BindBlob(5, value.Data);
        return st.Exec() || Fail(st.Error());
    }

    // False with the reason when the statement failed; removed tells whether the value was there.
    bool RemoveValue(int64_t id, const String& name, bool& removed)
    {
        TStatement st(Db, "DELETE FROM vals WHERE key=?1 AND lname=?2");
        st.Bind(1, id).Bind(2, AsciiLower(name));
        if (!st.Exec()) return Fail(st.Error());
        removed = sqlite3_changes(Db) > 0;
        return true;
    }

    bool RemoveTree(int64_t id)
    {
        TStatement vals(Db,
                        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                        " DELETE FROM vals WHERE key IN (SELECT id FROM sub)");
        vals.Bind(1, id);
        if (!vals.Exec()) return Fail(vals.Error());
        TStatement keys(Db,
                        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                        " DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
        keys.Bind(1, id);
        return keys.Exec() || Fail(keys.Error());
    }

    // One change of a batch, inside its transaction.
    bool ApplyChange(const TRegistryBatch::TChange& change)
    {
        using TKind = TRegistryBatch::TKind;
        if (change.Kind == TKind::CreateKey) return CreateKey(change.Hive, change.Key) != NoKey;
        if (change.Kind == TKind::DeleteKey && SplitKeyPath(change.Key).empty()) return Fail("a hive cannot be deleted");
        bool failed = false;
        const int64_t id = FindKey(change.Hive, change.Key, &failed);
        if (id == NoKey) {
            if (change.Kind == TKind::WriteValue && !failed) return Fail("key not found: " + change.Key);
            // A key already gone is what a delete asks.
            return !failed;
        }
        if (change.Kind == TKind::WriteValue) return UpsertValue(id, change.Value);
        if (change.Kind == TKind::DeleteKey) return RemoveTree(id);
        bool removed = false;
        return RemoveValue(id, change.Value.Name, removed);
    }
};

TRegistryStore::TRegistryStore() : Impl(std::make_unique<TImpl>()) {}

TRegistryStore::TRegistryStore(String path) : Impl(std::make_unique<TImpl>())
{
    Impl->ExplicitPath = std::move(path);
}

TRegistryStore::~TRegistryStore() = default;

TRegistryStore& TRegistryStore::Default()
{
    static TRegistryStore store;
    return store;
}

String TRegistryStore::DefaultPath()
{
    if (const char* env = std::getenv("FIELDCASTER_REGISTRY"); env && *env) return env;
    if (geteuid() == 0) return "/var/lib/fieldcaster/registry.db";
    String state;
    // A relative XDG_STATE_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') state = xdg;
    else state = HomeFolder() + "/.local/state";
    return state + "/fieldcaster/registry.db";
}

void TRegistryStore::SetPath(const String& path)
{
    std::lock_guard lock(Impl->Mutex);
    Impl->CloseDb();
    Impl->ExplicitPath = path;
    Impl->ResolvedPath.clear();
    Impl->Error.clear();
}

String TRegistryStore::Path()
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->FilePath();
}

void TRegistryStore::SetBusyTimeout(int milliseconds)
{
    std::lock_guard lock(Impl->Mutex);
    Impl->BusyTimeoutMs = milliseconds;
    if (Impl->Db) sqlite3_busy_timeout(Impl->Db, milliseconds);
}

String TRegistryStore::LastError()
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->Error;
}

String TRegistryStore::ReadOnlyReason()
{
    std::lock_guard lock(Impl->Mutex);
    Impl->Connect();
    return Impl->ReadOnly;
}

void TRegistryStore::SetNotice(std::function<void(const String&)> notice)
{
    std::lock_guard lock(Impl->Mutex);
    Impl->Notice = std::move(notice);
}

bool TRegistryStore::Backup(const String& file)
{
    std::lock_guard lock(Impl->Mutex);
    if (Impl->NothingStored()) return Impl->Fail("the registry file " + Impl->FilePath() + " holds nothing to copy");
    if (!Impl->Connect()) return false;
    // Made whole under another name, then renamed: the copy at file is whole at any moment, the old one until then.
    const String part = file + ".part" + std::to_string(::getpid());
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Impl->Fail("cannot create " + part + ": " + std::strerror(errno));
    ::close(fd);
    sqlite3* copy = nullptr;
    String error;
    bool ok = sqlite3_open_v2(part.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(copy, Impl->BusyTimeoutMs);
        // One step: the whole store as one read transaction sees it, whatever commits meanwhile.
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", Impl->Db, "main");
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup) sqlite3_backup_finish(backup);
        ok = ok && sqlite3_errcode(copy) == SQLITE_OK;
        if (!ok) error = sqlite3_errmsg(copy);
        // The copy stands alone: a file in rollback-journal mode, which a service takes back to write-ahead mode.
        // The mode copied with the first page is seen once the copy is opened again.
        sqlite3_close_v2(copy);
        copy = nullptr;
        ok = ok && sqlite3_open_v2(part.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
             ExecSql(copy, "PRAGMA journal_mode=DELETE", error);
        if (!ok && error.empty() && copy) error = sqlite3_errmsg(copy);
    } else {
        error = copy ? sqlite3_errmsg(copy) : "cannot open";
    }
    if (const int code = copy ? sqlite3_system_errno(copy) : 0; !ok && code) error += String(" (") + std::strerror(code) + ")";
    sqlite3_close_v2(copy);
    if (ok && ::rename(part.c_str(), file.c_str()) != 0) {
        ok = false;
        error = String("cannot rename it to ") + file + ": " + std::strerror(errno);
    }
    if (!ok) {
        ::unlink(part.c_str());
        return Impl->Fail("cannot copy the registry file " + Impl->FilePath() + " to " + file + ": " + error);
    }
    return true;
}

bool TRegistryStore::Change(const std::function<bool()>& body)
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->Transaction(true, body);
}

void TRegistryStore::ReadTogether(const std::function<void()>& body)
{
    std::lock_guard lock(Impl->Mutex);
    bool ran = false;
    Impl->Transaction(false, [&] {
        ran = true;
        body();
        return true;
    });
    // A store that could not be opened: the reads fail one by one, as they would alone.
    if (!ran) body();
}

bool TRegistryStore::KeyExists(THive hive, const String& key)
{
    std::lock_guard lock(Impl->Mutex);
    bool found = false;
    Impl->Transaction(false, [&] {
        found = Impl->FindKey(hive, key) != NoKey;
        return true;
    });
    return found;
}

bool TRegistryStore::OpenKey(THive hive, const String& key, bool canCreate)
{
    std::lock_guard lock(Impl->Mutex);
    bool found = false;
    // Look first: opening an existing key writes nothing, so it also works on a read-only file.
    Impl->Transaction(false, [&] {
        found = Impl->FindKey(hive, key) != NoKey;
        return true;
    });
    if (found || !canCreate) return found;
    // While another program holds the file in rollback-journal mode, a key missing is not waited for: it reads as
    // missing all the same, and a start that opens many keys would wait for each.
    Impl->NoWait = Impl->WriteAheadHeld && Impl->Depth == 0;
    const bool created = Impl->Transaction(true, [&] { return Impl->CreateKey(hive, key) != NoKey; });
    Impl->NoWait = false;
    return created;
}

bool TRegistryStore::DeleteKey(THive hive, const String& key)
{
    std::lock_guard lock(Impl->Mutex);
    if (SplitKeyPath(key).empty()) return Impl->Fail("a hive cannot be deleted");
    return Impl->Transaction(true, [&] {
        int64_t id = Impl->FindKey(hive, key);
        return id != NoKey && Impl->RemoveTree(id);
    });
}

bool TRegistryStore::SubKeyNames(THive hive, const String& key, std::vector<String>& names)
{
    return TrySubKeyNames(hive, key, names) == TStoreRead::Found;
}

TStoreRead TRegistryStore::TrySubKeyNames(THive hive, const String& key, std::vector<String>& names)
{
    std::lock_guard lock(Impl->Mutex);
    names.clear();
    const TStoreRead read = Impl->CheckedRead([&] {
        int64_t id = NoKey;
        if (TStoreRead found = Impl->FindChecked(hive, key, id); found != TStoreRead::Found) return found;
        TStatement st(Impl->Db, "SELECT name FROM keys WHERE parent=?1 ORDER BY lname");
        st.Bind(1, id);
        while (st.Row()) names.push_back(st.Text(0));
        return Impl->Walked(st);
    });
    if (read != TStoreRead::Found) names.clear();
    return read;
}

std::optional<TRegValue> TRegistryStore::ReadValue(THive hive, const String& key, const String& name)
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->ReadValue(hive, key, name);
}

bool TRegistryStore::ReadValues(THive hive, const String& key, std::vector<TRegValue>& values)
{
    return TryReadValues(hive, key, values) == TStoreRead::Found;
}

TStoreRead TRegistryStore::TryReadValues(THive hive, const String& key, std::vector<TRegValue>& values)
{
    std::lock_guard lock(Impl->Mutex);
    values.clear();
    const TStoreRead read = Impl->CheckedRead([&] {
        int64_t id = NoKey;
        if (TStoreRead found = Impl->FindChecked(hive, key, id); found != TStoreRead::Found) return found;
        TStatement st(Impl->Db, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY rowid");
        st.Bind(1, id);
        while (st.Row()) values.push_back(TRegValue{st.Text(0), static_cast<uint32_t>(st.Int(1)), st.Blob(2)});
        return Impl->Walked(st);
    });
    if (read != TStoreRead::Found) values.clear();
    return read;
}

bool TRegistryStore::WriteValue(THive hive, const String& key, const String& name, uint32_t type,
                                const TBytes& data)
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->Transaction(true, [&] {
        int64_t id = Impl->FindKey(hive, key);
        if (id == NoKey) return Impl->Fail("key not found: " + key);
        return Impl->UpsertValue(id, TRegValue{name, type, data});
    });
}

bool TRegistryStore::DeleteValue(THive hive, const String& key, const String& name)
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->Transaction(true, [&] {
        int64_t id = Impl->FindKey(hive, key);
        bool removed = false;
        return id != NoKey && Impl->RemoveValue(id, name, removed) && removed;
    });
}

bool TRegistryStore::Apply(const TRegistryBatch& batch)
{
    std::lock_guard lock(Impl->Mutex);
    return Impl->Transaction(true, [&] {
        for (const auto& change : batch.Changes)
            if (!Impl->ApplyChange(change)) return false;
        return true;
    });
}

std::optional<String> TRegistryStore::ReadString(THive hive, const String& key, const String& name)
{
    auto v = ReadValue(hive, key, name);
    return v ? StringOf(*v) : std::nullopt;
}

std::optional<uint32_t> TRegistryStore::ReadDWord(THive hive, const String& key, const String& name)
{
    auto v = ReadValue(hive, key, name);
    return v ? DWordOf(*v) : std::nullopt;
}

std::optional<uint64_t> TRegistryStore::ReadQWord(THive hive, const String& key, const String& name)
{
    auto v = ReadValue(hive, key, name);
    return v ? QWordOf(*v) : std::nullopt;
}

std::optional<TBytes> TRegistryStore::ReadBinary(THive hive, const String& key, const String& name)
{
    auto v = ReadValue(hive, key, name);
    return v ? BinaryOf(*v) : std::nullopt;
}

bool TRegistryStore::WriteString(THive hive, const String& key, const String& name, const String& value,
                                 uint32_t type)
{
    return WriteValue(hive, key, name, type, TBytes(value.begin(), value.end()));
}

bool TRegistryStore::WriteDWord(THive hive, const String& key, const String& name, uint32_t value)
{
    return WriteValue(hive, key, name, REG_DWORD, DWordData(value));
}

bool TRegistryStore::WriteQWord(THive hive, const String& key, const String& name, uint64_t value)
{
    return WriteValue(hive, key, name, REG_QWORD, QWordData(value));
}

bool TRegistryStore::WriteBinary(THive hive, const String& key, const String& name, const TBytes& value)
{
    return WriteValue(hive, key, name, REG_BINARY, value);
}

// ---- Value data

namespace {

template <class T>
TBytes LittleEndian(T value)
{
    TBytes data(sizeof value);
    for (size_t i = 0; i < sizeof value; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    return data;
}

template <class T>
std::optional<T> FromLittleEndian(const TRegValue& v, uint32_t type)
{
    if (v.Type != type || v.Data.size() != sizeof(T)) return std::nullopt;
    T r = 0;
    for (size_t i = sizeof(T); i-- > 0;) r = static_cast<T>((r << 8) | v.Data[i]);
    return r;
}

} // namespace

TBytes DWordData(uint32_t value)
{
    return LittleEndian(value);
}

TBytes QWordData(uint64_t value)
{
    return LittleEndian(value);
}

std::optional<String> StringOf(const TRegValue& v)
{
    if (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ) return std::nullopt;
    String s(v.Data.begin(), v.Data.end());
    // Writers that kept the terminator still read as the same text.
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::optional<uint32_t> DWordOf(const TRegValue& v)
{
    return FromLittleEndian<uint32_t>(v, REG_DWORD);
}

std::optional<uint64_t> QWordOf(const TRegValue& v)
{
    return FromLittleEndian<uint64_t>(v, REG_QWORD);
}

std::optional<TBytes> BinaryOf(const TRegValue& v)
{
    if (v.Type != REG_BINARY) return std::nullopt;
    return v.Data;
}

// ---- TRegistryBatch

void TRegistryBatch::CreateKey(THive hive, const String& key)
{
    Changes.push_back({TKind::CreateKey, hive, key, {}});
}

void TRegistryBatch::WriteValue(THive hive, const String& key, const String& name, uint32_t type, const TBytes& data)
{
    Changes.push_back({TKind::WriteValue, hive, key, TRegValue{name, type, data}});
}

void TRegistryBatch::DeleteValue(THive hive, const String& key, const String& name)
{
    Changes.push_back({TKind::DeleteValue, hive, key, TRegValue{name, REG_NONE, {}}});
}

void TRegistryBatch::DeleteKey(THive hive, const String& key)
{
    Changes.push_back({TKind::DeleteKey, hive, key, {}});
}

bool ParseRegistryKey(const String& text, THive& hive, String& key)
{
    static const std::pair<const char*, THive> hives[] = {
        {"hklm", THive::LocalMachine},
        {"hkcu", THive::CurrentUser},
        {"hkey_local_machine", THive::LocalMachine},
        {"hkey_current_user", THive::CurrentUser},
    };
    size_t sep = text.find('\\');
    String head = AsciiLower(text.substr(0, sep));
    for (const auto& [name, h] : hives) {
        if (head != name) continue;
        hive = h;
        key = sep == String::npos ? String() : text.substr(sep + 1);
        return true;
    }
    return false;
}

} // namespace fc
