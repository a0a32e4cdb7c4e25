// What both programs' configuration objects share: the registry form of the settings every service has (the
// administration password, the administration and HTTP ports, TLS), and the store that loads a configuration,
// takes a client's change and hands out copies under its lock.
#pragma once

#include "UCommCommandLibrary.h"
#include "USockets.h"
#include "UTConfig.h"

#include <mutex>
#include <stdexcept>

namespace fc {

// A configuration change refused: "Invalid configuration data", "Error saving configuration data".
class EServiceConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plain listener port a configuration may hold.
constexpr bool ValidPort(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// ---- Registry form. Reads keep the value given where the stored one is missing or unreadable; a section that
// cannot be opened keeps its defaults (reading on would read the parent key). Writes stop at the first refusal;
// the callers collect them in a batch (TConfig::BeginBatch), so a refusal stores nothing.

// An ordinal stored outside the enumeration reads as unreadable: the default stays.
TSSLVersionMethod ReadSSLVersion(TConfig& reg, const char* ident, TSSLVersionMethod defaultValue);

// The "General" section: the administration password.
template <class TGeneral>
void ReadServiceGeneral(TConfig& reg, TGeneral& g)
{
    if (reg.OpenSection("General", true)) g.AdminPassword = reg.ReadString("AdminPassword", g.AdminPassword);
}

template <class TGeneral>
bool WriteServiceGeneral(TConfig& reg, const TGeneral& g)
{
    return reg.OpenSection("General", true) && reg.WriteString("AdminPassword", g.AdminPassword);
}

// A service with a device stream port stores it after the HTTP port, plain and TLS alike.
template <class TNetwork>
concept CStreamPorts = requires(TNetwork n) {
    n.StreamPort;
    n.SSL.StreamPort;
};

// The "Network" section's listener and TLS values; it stays open for the program's own (false: not opened).
template <class TNetwork>
bool ReadServiceNetwork(TConfig& reg, TNetwork& n)
{
    if (!reg.OpenSection("Network", true)) return false;
    n.AdminPort = reg.ReadInteger("AdminPort", n.AdminPort);
    n.HTTPPort = reg.ReadInteger("HTTPPort", n.HTTPPort);
    if constexpr (CStreamPorts<TNetwork>) n.StreamPort = reg.ReadInteger("StreamPort", n.StreamPort);
    n.SSL.UseSSL = reg.ReadBoolean("SSL_UseSSL", n.SSL.UseSSL);
    n.SSL.AdminPort = reg.ReadInteger("SSL_AdminPort", n.SSL.AdminPort);
    n.SSL.HTTPPort = reg.ReadInteger("SSL_HTTPPort", n.SSL.HTTPPort);
    if constexpr (CStreamPorts<TNetwork>) n.SSL.StreamPort = reg.ReadInteger("SSL_StreamPort", n.SSL.StreamPort);
    n.SSL.CipherList = reg.ReadString("SSL_CipherList", n.SSL.CipherList);
    n.SSL.CryptoGroups = reg.ReadString("SSL_CryptoGroups", n.SSL.CryptoGroups);
    n.SSL.MinVersion = ReadSSLVersion(reg, "SSL_MinVersion", n.SSL.MinVersion);
    n.SSL.MaxVersion = ReadSSLVersion(reg, "SSL_MaxVersion", n.SSL.MaxVersion);
    return true;
}

template <class TNetwork>
bool WriteServiceNetwork(TConfig& reg, const TNetwork& n)
{
    if (!reg.OpenSection("Network", true) || !reg.WriteInteger("AdminPort", n.AdminPort) ||
        !reg.WriteInteger("HTTPPort", n.HTTPPort))
        return false;
    if constexpr (CStreamPorts<TNetwork>) {
        if (!reg.WriteInteger("StreamPort", n.StreamPort)) return false;
    }
    if (!reg.WriteBoolean("SSL_UseSSL", n.SSL.UseSSL) || !reg.WriteInteger("SSL_AdminPort", n.SSL.AdminPort) ||
        !reg.WriteInteger("SSL_HTTPPort", n.SSL.HTTPPort))
        return false;
    if constexpr (CStreamPorts<TNetwork>) {
        if (!reg.WriteInteger("SSL_StreamPort", n.SSL.StreamPort)) return false;
    }
    return reg.WriteString("SSL_CipherList", n.SSL.CipherList) &&
           reg.WriteString("SSL_CryptoGroups", n.SSL.CryptoGroups) &&
           reg.WriteInteger("SSL_MinVersion", n.SSL.MinVersion) && reg.WriteInteger("SSL_MaxVersion", n.SSL.MaxVersion);
}

// A configuration that holds the administration password: a client changes it only when it asks to.
template <class TData>
concept CAdminPasswordConfig = requires(TData d) {
    d.General.AdminPassword;
    d.General.SaveAdminPassword;
};

// ---- The store. TData has SetDefaults() and Validate(), and where it holds the administration password
// (CAdminPasswordConfig) the password rules below apply to it; Read and Write are its registry form (false:
// the key could not be opened, or a value was refused); Keep copies what only the registry sets (never a
// client) from one configuration to another, or is null.
template <class TData>
class TServiceConfigStore {
public:
    using TRead = bool (*)(TData&);
    using TWrite = bool (*)(const TData&);
    using TKeep = void (*)(const TData& from, TData& to);

    TServiceConfigStore(TRead read, TWrite write, TKeep keep = nullptr) : FRead(read), FWrite(write), FKeep(keep) {}
    virtual ~TServiceConfigStore() = default;

    // Reads every value over the defaults; a result that fails Validate becomes the defaults with the stored
    // administration password kept (nothing is written back), and a key that cannot be opened keeps the
    // current configuration. Calls Changed in every case.
    void Load()
    {
        std::lock_guard order(FChangeOrder);
        const TData previous = GetData();
        TData loaded;
        if (FRead(loaded)) {
            if (!loaded.Validate()) {
                TData defaults;
                // A bad port must not also clear the password: an empty one lets anyone administer the server.
                if constexpr (CAdminPasswordConfig<TData>) defaults.General.AdminPassword = loaded.General.AdminPassword;
                if (FKeep) FKeep(loaded, defaults);
                loaded = defaults;
            }
            std::lock_guard lock(FLock);
            FData = loaded;
        }
        Changed(previous, GetData());
    }

    // Answers whether every value was written.
    bool Save() const { return FWrite(GetData()); }

    // A client's change: "Invalid configuration data" when it fails Validate; the stored password stays unless
    // SaveAdminPassword is set; "Error saving configuration data" (and nothing changed) when the registry
    // refuses it (the write stores all of its values or none). Saves, then calls Changed. Changes (and loads)
    // run one at a time, each whole with its Changed before the next begins: of two sets, the last wins whole.
    void SetConfig(const TData& config)
    {
        if (!config.Validate()) throw EServiceConfigError("Invalid configuration data");
        std::lock_guard order(FChangeOrder);
        const TData previous = GetData();
        TData next = config;
        if constexpr (CAdminPasswordConfig<TData>) {
            if (!config.General.SaveAdminPassword) next.General.AdminPassword = previous.General.AdminPassword;
        }
        if (FKeep) FKeep(previous, next);
        if (!FWrite(next)) throw EServiceConfigError("Error saving configuration data");
        {
            std::lock_guard lock(FLock);
            FData = next;
        }
        Changed(previous, next);
    }

    // The administration commands' forms, which answer whether the change went through and never raise.
    bool TrySetConfig(const TData& config) noexcept
    {
        return Succeeds([&] { SetConfig(config); });
    }
    bool ResetAdminPassword() noexcept
        requires CAdminPasswordConfig<TData>
    {
        return Succeeds([&] {
            std::lock_guard order(FChangeOrder);
            TData config = GetData();
            config.General.AdminPassword.clear();
            config.General.SaveAdminPassword = true;
            SetConfig(config);
        });
    }

    // A service's configuration commands: Get answered by Answer holding the current configuration (read again
    // from the registry first when Reload), Set by SetAnswer with whether the change went through (a change
    // whose configuration did not decode whole, ConfigLoaded false, is refused). False for any other command.
    template <class Get, class Answer, class Set, class SetAnswer>
    bool ProcessConfigCommand(TCommCommand& command, const TCommCommandReply& reply, bool Reload = false)
    {
        if (dynamic_cast<Get*>(&command)) {
            if (Reload) Load();
            Answer answer(GetData());
            reply(answer);
            return true;
        }
        if (auto* set = dynamic_cast<Set*>(&command)) {
            SetAnswer answer(set->ConfigLoaded && TrySetConfig(set->Config));
            reply(answer);
            return true;
        }
        return false;
    }
    // Reset answered by ResetAnswer with whether the password was cleared; false for any other command.
    template <class Reset, class ResetAnswer>
    bool ProcessResetPasswordCommand(TCommCommand& command, const TCommCommandReply& reply)
        requires CAdminPasswordConfig<TData>
    {
        if (!dynamic_cast<Reset*>(&command)) return false;
        ResetAnswer answer(ResetAdminPassword());
        reply(answer);
        return true;
    }

    // The current configuration, a copy taken under the lock (other threads read it too).
    TData GetData() const
    {
        std::lock_guard lock(FLock);
        return FData;
    }

protected:
    // After every load and change, outside the lock, on the thread that made it.
    virtual void Changed(const TData& previous, const TData& current) = 0;

    // Reads one value of the current configuration under the lock.
    template <class Get>
    auto Read(Get get) const
    {
        std::lock_guard lock(FLock);
        return get(FData);
    }

private:
    template <class Proc>
    static bool Succeeds(Proc proc) noexcept
    {
        try {
            proc();
            return true;
        } catch (...) {
            return false;
        }
    }

    TRead FRead;
    TWrite FWrite;
    TKeep FKeep;
    mutable std::mutex FLock;
    // Held from a change's read of the current configuration to its Changed; re-entrant for the password
    // reset, which reads, then sets.
    std::recursive_mutex FChangeOrder;
    TData FData;
};

} // namespace fc
