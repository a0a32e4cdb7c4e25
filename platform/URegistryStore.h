// The registry: hives of keys and typed values kept in one SQLite file that several processes share.
// Key paths use backslashes ("Software\Tervalon\Global"); key and value names match without regard to
// ASCII case and keep the case they were first written with. Every write is one transaction (a batch of them
// too), and every read goes to the file, so a write of one process is seen by the next read of another. A change
// that reads what it starts from runs whole in one write transaction (Change), and each write is folded into the
// file itself once committed, so a copy of the file alone holds it unless that fold failed (a full disk), which
// is told (SetNotice); Backup copies it whole at any moment.
#pragma once

#include "UPlatformTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace fc {

enum class THive { LocalMachine, CurrentUser }; // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER

// Value types, numbered as the registry numbers them.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_QWORD = 11;

// What a checked read found: a failure of the store (a damaged or unreadable file) is never a missing value.
enum class TStoreRead { Found, Missing, Failed };

// A stored value: texts are UTF-8 without a terminator, numbers little-endian (4 or 8 bytes).
struct TRegValue {
    String Name;
    uint32_t Type = REG_NONE;
    TBytes Data;
};

// Value data as the typed writes store it, and back; a value of another type or size gives nothing.
TBytes DWordData(uint32_t value);
TBytes QWordData(uint64_t value);
std::optional<String> StringOf(const TRegValue& value); // REG_SZ, REG_EXPAND_SZ
std::optional<uint32_t> DWordOf(const TRegValue& value);
std::optional<uint64_t> QWordOf(const TRegValue& value);
std::optional<TBytes> BinaryOf(const TRegValue& value);

// Changes collected to be applied together (TRegistryStore::Apply): in the order given, in one transaction,
// so the file holds all of them or none, whatever fails in between (a full disk, a kill).
class TRegistryBatch {
public:
    // Creates the key with its missing parents; nothing when it exists.
    void CreateKey(THive hive, const String& key);
    // The key must exist when the batch runs (created before it, in the batch or not).
    void WriteValue(THive hive, const String& key, const String& name, uint32_t type, const TBytes& data);
    // A key or value already missing is no failure: the batch only asks that it be gone.
    void DeleteValue(THive hive, const String& key, const String& name);
    void DeleteKey(THive hive, const String& key);

    bool Empty() const { return Changes.empty(); }
    size_t Size() const { return Changes.size(); }
    void Clear() { Changes.clear(); }

private:
    friend class TRegistryStore;
    enum class TKind { CreateKey, WriteValue, DeleteValue, DeleteKey };
    struct TChange {
        TKind Kind;
        THive Hive;
        String Key;
        TRegValue Value; // Name alone for DeleteValue
    };
    std::vector<TChange> Changes;
};

class TRegistryStore {
public:
    // Without a path the store uses DefaultPath(), resolved when the file is first needed.
    TRegistryStore();
    explicit TRegistryStore(String path);
    ~TRegistryStore();
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    // The process-wide store that the configuration storage uses.
    static TRegistryStore& Default();
    // $FIELDCASTER_REGISTRY, else /var/lib/fieldcaster/registry.db as root,
    // else $XDG_STATE_HOME/fieldcaster/registry.db (default ~/.local/state).
    static String DefaultPath();

    // Points the store at another file (tests use a throw-away file); empty returns to DefaultPath().
    void SetPath(const String& path);
    String Path();
    // How long a write waits for another process's write to finish before it fails (DefaultBusyTimeoutMs, well
    // under what an administration client waits for its answer, so a refusal for a busy store reaches it).
    static constexpr int DefaultBusyTimeoutMs = 4000;
    void SetBusyTimeout(int milliseconds);
    // Text of the last failure (opening the file, a refused write), for tools that report it.
    String LastError();
    // Empty while the file may be written; otherwise why it can only be read ("... can only be read: ..."). A
    // write made once the file can be written again opens it anew for writing.
    String ReadOnlyReason();

    // What an operator should hear of that no call fails for: a wait for another program when the file is opened
    // and the mode it went on in, a committed change that could not be folded into the file itself (once, until a
    // fold goes through). Called on the thread that met it, under the store's lock: it must not use the store.
    void SetNotice(std::function<void(const String&)> notice);
    // A whole copy of the store at file, through SQLite's online backup: one consistent view, whatever other
    // programs write meanwhile, made under another name and renamed into place. False with LastError telling why.
    bool Backup(const String& file);

    // Runs body in one write transaction: the store's reads and writes that body makes on this thread join it, so
    // what a change read is still what the store holds when its result is written, whatever another process or
    // thread writes meanwhile (they wait for it, or it for them, up to the busy wait). Commits when body answers
    // true; false, with nothing written and LastError telling why, when body answers false or the store refuses:
    // busy past the wait, a file (or a file beside it) that can only be read, or one moved or replaced since it was
    // opened, before the change took the lock or while it ran (a change would go to a file nobody reads).
    bool Change(const std::function<bool()>& body);
    // Runs body with the store's reads on this thread in one transaction: one consistent view of several keys.
    void ReadTogether(const std::function<void()>& body);

    // Keys. An empty path (or only delimiters) names the hive itself.
    bool KeyExists(THive hive, const String& key);
    // True when the key exists or, with canCreate, was created with its missing parents.
    bool OpenKey(THive hive, const String& key, bool canCreate);
    // Deletes the key with all its sub-keys and values; false when missing or the write failed.
    bool DeleteKey(THive hive, const String& key);
    // Names of the direct sub-keys, ordered without regard to case; false when the key is missing.
    bool SubKeyNames(THive hive, const String& key, std::vector<String>& names);

    // Values. Writes need the key to exist (open it with canCreate first) and report failure by false.
    std::optional<TRegValue> ReadValue(THive hive, const String& key, const String& name);
    // All values of the key in the order they were first written; false when the key is missing.
    bool ReadValues(THive hive, const String& key, std::vector<TRegValue>& values);
    bool WriteValue(THive hive, const String& key, const String& name, uint32_t type, const TBytes& data);
    // False when the value is missing or the write failed.
    bool DeleteValue(THive hive, const String& key, const String& name);

    // Checked reads, for what must not take a store that cannot be read for an empty one: Missing when the key is
    // not there, and also when the file is (or is empty: a new installation); Failed, with LastError telling why,
    // when the file is there and cannot be read.
    TStoreRead TryReadValues(THive hive, const String& key, std::vector<TRegValue>& values);
    TStoreRead TrySubKeyNames(THive hive, const String& key, std::vector<String>& names);

    // Every change of the batch in one transaction; false (and the file as it was) when one fails.
    bool Apply(const TRegistryBatch& batch);

    // Typed helpers over ReadValue and WriteValue; a read of another type gives nothing.
    std::optional<String> ReadString(THive hive, const String& key, const String& name); // REG_SZ, REG_EXPAND_SZ
    std::optional<uint32_t> ReadDWord(THive hive, const String& key, const String& name);
    std::optional<uint64_t> ReadQWord(THive hive, const String& key, const String& name);
    std::optional<TBytes> ReadBinary(THive hive, const String& key, const String& name);
    bool WriteString(THive hive, const String& key, const String& name, const String& value,
                     uint32_t type = REG_SZ);
    bool WriteDWord(THive hive, const String& key, const String& name, uint32_t value);
    bool WriteQWord(THive hive, const String& key, const String& name, uint64_t value);
    bool WriteBinary(THive hive, const String& key, const String& name, const TBytes& value);

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

// Splits "HKLM\Software\X" (or HKCU, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, any case) into hive and key path.
bool ParseRegistryKey(const String& text, THive& hive, String& key);

} // namespace fc
