// Settings storage: a registry key or an INI file behind the same calls, with sub-keys (INI sections) as
// sections. Reads never fail: they give the caller's default when the store is not open, the value is
// missing or it cannot be read as the asked type. Writes report failure by false and never raise.
#pragma once

#include "UBaseTypes.h"
#include "URegistryStore.h"

#include <cstdint>
#include <memory>

namespace fc {

enum TConfigType { ctRegistry = 0, ctIniFile = 1 };

class TConfig {
public:
    // Registry configurations start at HKEY_LOCAL_MACHINE in the process-wide store.
    explicit TConfig(TConfigType configType = ctRegistry);
    TConfig(TConfigType configType, TRegistryStore& store);
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // Opening: the key path (or INI file name); the section is a sub-key of it (or an INI section).
    void SetRootKey(THive hive);
    bool Open(const String& path, bool canCreate);
    void Close();
    bool OpenSection(const String& section, bool canCreate);

    // Reads: the stored value, or Default.
    String ReadString(const String& ident, const String& defaultValue);
    int32_t ReadInteger(const String& ident, int32_t defaultValue);
    bool ReadBoolean(const String& ident, bool defaultValue);
    double ReadFloat(const String& ident, double defaultValue);
    TBytes ReadBytes(const String& ident, const TBytes& defaultValue);
    // Value names of the current key (INI: the section's "name=value" lines); sub-key (INI section) names.
    void ReadValueNames(TStringArray& list);
    void ReadSectionNames(TStringArray& list);

    // Batches (registry only): after BeginBatch, the writes, deletes and keys made are collected (each answers
    // true when open) until Commit applies them all in one transaction: all of them are stored, or none.
    // Reads still see the store as it is. A batch not committed is dropped with the object.
    void BeginBatch();
    bool Commit();

    // Writes: false when not open or the store refused the write.
    bool WriteString(const String& ident, const String& value);
    bool WriteInteger(const String& ident, int32_t value);
    bool WriteBoolean(const String& ident, bool value);
    bool WriteFloat(const String& ident, double value);
    bool WriteBytes(const String& ident, const TBytes& value);
    bool DeleteValue(const String& ident);
    // Registry: only while no section is open, on a sub-key of the opened key.
    bool DeleteSection(const String& section);
    bool SectionExists(const String& section);

    // State.
    TConfigType ConfigType() const { return FConfigType; }
    const String& Path() const { return FPath; }
    bool Opened() const { return FOpened; }
    const String& Section() const { return FSection; }
    bool SectionOpened() const { return FSectionOpened; }

private:
    class TIniFile;

    String CurrentKey() const;
    // The key exists, or with canCreate is created (in a batch: when the batch is committed).
    bool OpenKey(const String& key, bool canCreate);
    bool WriteValue(const String& ident, uint32_t type, const TBytes& data);

    TConfigType FConfigType;
    TRegistryStore& Store;
    THive RootKey = THive::LocalMachine;
    std::unique_ptr<TIniFile> IniFile;
    std::unique_ptr<TRegistryBatch> Batch;
    String FPath;
    bool FOpened = false;
    String FSection;
    bool FSectionOpened = false;
};

// A single switch of a shared key: HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER when the key cannot be
// opened there; Default when neither opens.
bool ReadMachineOrUserBoolean(const String& path, const String& ident, bool defaultValue);
int32_t ReadMachineOrUserInteger(const String& path, const String& ident, int32_t defaultValue);

} // namespace fc
