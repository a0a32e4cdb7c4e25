// What both programs' configuration objects share: the registry form of the settings every service has (the
// administration password, the administration and HTTP ports, TLS), and the store that loads a configuration,
// takes a client's change and hands out copies under its lock.
#pragma once

#include "UCommCommandLibrary.h"
#include "USockets.h"
#include "UStoredValues.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <type_traits>
#include <stdexcept>

namespace fc {

// A configuration change refused: "Invalid configuration data", "Error reading configuration data", "Error saving
// configuration data"; or a first load that could not read the store.
class EServiceConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plain listener port a configuration may hold.
constexpr bool ValidPort(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// ---- Registry form, visited value by value in write order (see UStoredValues.h): a reader takes each stored
// value its check allows, a writer makes the values a save writes. A plain port outside 1 to 65535 and a TLS
// version this build does not name are not taken: the default stands in their place.

// Why a stored plain port is not taken, or empty.
struct TPortCheck {
    String operator()(int32_t port) const { return ValidPort(port) ? String() : "not a port from 1 to 65535"; }
};
// Why a stored TLS version is not taken, or empty.
struct TSSLVersionCheck {
    String operator()(TSSLVersionMethod v) const;
};

// The "General" section: the administration password, never shown in the log.
template <class D, class V>
void VisitServiceGeneral(D& g, V& form)
{
    form.Secret("General", "AdminPassword", g.AdminPassword);
}

// A service with a device stream port stores it after the HTTP port, plain and TLS alike.
template <class TNetwork>
concept CStreamPorts = requires(TNetwork n) {
    n.StreamPort;
    n.SSL.StreamPort;
};

// The "Network" section's listener and TLS values.
template <class D, class V>
void VisitServiceNetwork(D& n, V& form)
{
    constexpr bool stream = CStreamPorts<std::remove_const_t<D>>;
    form.Value("Network", "AdminPort", n.AdminPort, TPortCheck{});
    form.Value("Network", "HTTPPort", n.HTTPPort, TPortCheck{});
    if constexpr (stream) form.Value("Network", "StreamPort", n.StreamPort, TPortCheck{});
    form.Value("Network", "SSL_UseSSL", n.SSL.UseSSL);
    form.Value("Network", "SSL_AdminPort", n.SSL.AdminPort);
    form.Value("Network", "SSL_HTTPPort", n.SSL.HTTPPort);
    if constexpr (stream) form.Value("Network", "SSL_StreamPort", n.SSL.StreamPort);
    form.Value("Network", "SSL_CipherList", n.SSL.CipherList);
    form.Value("Network", "SSL_CryptoGroups", n.SSL.CryptoGroups);
    form.Value("Network", "SSL_MinVersion", n.SSL.MinVersion, TSSLVersionCheck{});
    form.Value("Network", "SSL_MaxVersion", n.SSL.MaxVersion, TSSLVersionCheck{});
}

// Whether two configurations open the same listeners: the same plain ports and the same TLS ports in use (a
// TLS port counts only while TLS is on; the cipher and version settings reach no listener).
template <class TNetwork>
bool SameServiceListeners(const TNetwork& x, const TNetwork& y)
{
    bool same = x.AdminPort == y.AdminPort && x.HTTPPort == y.HTTPPort &&
                x.SSL.GetAdminPort() == y.SSL.GetAdminPort() && x.SSL.GetHTTPPort() == y.SSL.GetHTTPPort();
    if constexpr (CStreamPorts<TNetwork>)
        same = same && x.StreamPort == y.StreamPort && x.SSL.GetStreamPort() == y.SSL.GetStreamPort();
    return same;
}

// A form's reading and writing under HKEY_LOCAL_MACHINE of the process-wide store: Visit(data, form) visits
// a configuration's values below Key.
template <class TData, class Visit>
TStoreReading ReadServiceForm(const char* Key, TData& data, Visit visit)
{
    TStoreReading reading;
    TRegistryFormReader form(TRegistryStore::Default(), THive::LocalMachine, Key, reading);
    visit(data, form);
    return reading;
}
template <class TData, class Visit>
TRegistryForm ServiceForm(const char* Key, const TData& data, Visit visit)
{
    TRegistryFormWriter form(Key);
    visit(data, form);
    return form.Form;
}

// A configuration that holds the administration password: a client changes it only when it asks to.
template <class TData>
concept CAdminPasswordConfig = requires(TData d) {
    d.General.AdminPassword;
    d.General.SaveAdminPassword;
};

// ---- The store. TData has SetDefaults() and Validate(), and where it holds the administration password
// (CAdminPasswordConfig) the password rules below apply to it. Read gives the defaults under what the registry
// holds now (a reading whose checks keep whatever Validate refuses from being taken); Form gives the values a
// save writes; Keep copies what only the registry sets (never a client) from one configuration to another, or
// is null. Every change starts from what the store holds now, so a value set by hand since the last read is
// kept, and no change writes a default over a stored value the service could not read.
template <class TData>
class TServiceConfigStore {
public:
    using TRead = TStoreReading (*)(TData&);
    using TForm = TRegistryForm (*)(const TData&);
    using TKeep = void (*)(const TData& from, TData& to);

    TServiceConfigStore(TRead read, TForm form, TKeep keep = nullptr) : FRead(read), FForm(form), FKeep(keep) {}
    virtual ~TServiceConfigStore() = default;

    // Lines for the log: a stored value not taken (once each), a reload that could not read the store, a change
    // refused and why.
    std::function<void(const String& line)> OnNote;
    // Before a change is written: takes ahead what applying it needs and could fail to get (a listener's new port,
    // a log folder to write in), or refuses it by raising EServiceConfigError with the reason, and nothing is
    // written. OnAbandon gives back what it took when the write then fails; Changed uses it otherwise.
    std::function<void(const TData& next)> OnPrepare;
    std::function<void()> OnAbandon;

    // Reads every value over the defaults. A value missing keeps its default; one of another type or outside its
    // range keeps it too and is told (OnNote, once). A store that cannot be read: at the first load,
    // EServiceConfigError with the reason, since a service that started on its defaults would store them over
    // the operator's settings at its next change; later, what is served stays and OnNote tells why. Calls Changed
    // in every case but that first failure.
    void Load()
    {
        std::lock_guard order(FChangeOrder);
        const TData previous = GetData();
        TData loaded;
        const TStoreReading reading = FRead(loaded);
        if (reading.Failed()) {
            if (!FEverLoaded) throw EServiceConfigError(reading.Failure + "; the service does not start on its defaults");
            Note(reading.Failure + "; the configuration stays as it was last read");
            Changed(previous, previous);
            return;
        }
        NoteUnread(reading.Unread);
        {
            std::lock_guard lock(FLock);
            FData = loaded;
            FUnread = reading.Unread;
        }
        FEverLoaded = true;
        Changed(previous, loaded);
    }

    // Writes the current configuration whole but for the values it did not read; answers whether it was stored.
    bool Save() const
    {
        TData data;
        std::vector<TUnreadValue> unread;
        {
            std::lock_guard lock(FLock);
            data = FData;
            unread = FUnread;
        }
        return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, FForm(data), unread);
    }

    // A client's change: "Invalid configuration data" when it fails Validate; "Error reading configuration data"
    // when the store cannot be read, and "Error saving configuration data" when it refuses the write (nothing
    // changed either way: the write stores all of its values or none). The password stored now stays unless
    // SaveAdminPassword is set. Saves, then calls Changed. Changes (and loads) run one at a time, each whole with
    // its Changed before the next begins: of two sets, the last wins whole.
    void SetConfig(const TData& config)
    {
        if (!config.Validate()) throw EServiceConfigError("Invalid configuration data");
        std::lock_guard order(FChangeOrder);
        TData stored;
        const TStoreReading reading = ReadForChange(stored);
        TData next = config;
        std::vector<String> forced;
        if constexpr (CAdminPasswordConfig<TData>) {
            if (config.General.SaveAdminPassword) forced.push_back("AdminPassword");
            else next.General.AdminPassword = stored.General.AdminPassword;
        }
        Store(stored, reading, next, forced);
    }

    // The administration commands' forms, which never raise: empty when the change went through, else why not
    // (told once through OnNote).
    String TrySetConfig(const TData& config) noexcept
    {
        return Refusal([&] { SetConfig(config); });
    }
    // Empties the stored password and keeps every other stored value.
    String ResetAdminPassword() noexcept
        requires CAdminPasswordConfig<TData>
    {
        return Refusal([&] {
            std::lock_guard order(FChangeOrder);
            TData stored;
            const TStoreReading reading = ReadForChange(stored);
            TData next = stored;
            next.General.AdminPassword.clear();
            next.General.SaveAdminPassword = true;
            Store(stored, reading, next, {"AdminPassword"});
        });
    }
    // False while the stored password could not be read: no login is checked against a default in its place.
    bool AdminPasswordReadable() const
        requires CAdminPasswordConfig<TData>
    {
        std::lock_guard lock(FLock);
        return std::none_of(FUnread.begin(), FUnread.end(), [](const TUnreadValue& u) { return u.Secret; });
    }

    // A service's configuration commands: Get answered by Answer holding the configuration read again from the
    // registry (what is served when it cannot be read), Set by SetAnswer (a TCommCommandChangeReply) with whether
    // the change went through and why not (a change whose configuration did not decode whole, ConfigLoaded false,
    // is refused). False for any other command.
    template <class Get, class Answer, class Set, class SetAnswer>
    bool ProcessConfigCommand(TCommCommand& command, const TCommCommandReply& reply)
    {
        if (dynamic_cast<Get*>(&command)) {
            Load();
            Answer answer(GetData());
            reply(answer);
            return true;
        }
        if (auto* set = dynamic_cast<Set*>(&command)) {
            const String refusal = set->ConfigLoaded ? TrySetConfig(set->Config) : Refused("Invalid configuration data");
            SetAnswer answer(refusal.empty());
            answer.Reason = refusal;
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
        const String refusal = ResetAdminPassword();
        ResetAnswer answer(refusal.empty());
        answer.Reason = refusal;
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
    String Refusal(Proc proc) noexcept
    {
        try {
            proc();
            return {};
        } catch (const std::exception& e) {
            return Refused(e.what());
        } catch (...) {
            return Refused("Error saving configuration data");
        }
    }
    String Refused(const String& why) noexcept
    {
        Note("Configuration change refused: " + why);
        return why;
    }

    void Note(const String& line) const
    {
        if (!OnNote) return;
        try {
            OnNote(line);
        } catch (...) {
        }
    }
    // Each stored value not taken is told once, until what is stored there changes.
    void NoteUnread(const std::vector<TUnreadValue>& unread)
    {
        for (const TUnreadValue& u : unread) {
            const bool told = std::any_of(FTold.begin(), FTold.end(), [&](const TUnreadValue& t) {
                return SameStoredValue(t, u.Key, u.Name) && t.Shown == u.Shown && t.Reason == u.Reason;
            });
            if (told) continue;
            FTold.push_back(u);
            Note(UnreadValueLine(u));
        }
    }

    // What the store holds now, for a change to start from.
    TStoreReading ReadForChange(TData& stored)
    {
        TStoreReading reading = FRead(stored);
        if (reading.Failed()) throw EServiceConfigError("Error reading configuration data: " + reading.Failure);
        NoteUnread(reading.Unread);
        return reading;
    }

    // Writes next over what the store holds (stored, as read), leaving the values not read as stored unless next
    // changes them or forced names them; then serves next.
    void Store(const TData& stored, const TStoreReading& reading, TData next, const std::vector<String>& forced)
    {
        if (FKeep) FKeep(stored, next);
        const TData previous = GetData();
        const TRegistryForm form = FForm(next);
        std::vector<TUnreadValue> kept = UnreadKept(reading.Unread, FForm(stored), form, forced);
        if (OnPrepare) OnPrepare(next);
        if (!WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, form, kept)) {
            if (OnAbandon) OnAbandon();
            throw EServiceConfigError("Error saving configuration data");
        }
        {
            std::lock_guard lock(FLock);
            FData = next;
            FUnread = std::move(kept);
        }
        Changed(previous, next);
    }

    TRead FRead;
    TForm FForm;
    TKeep FKeep;
    mutable std::mutex FLock;
    // Held from a change's read of the store to its Changed; re-entrant so that a Changed may read again.
    std::recursive_mutex FChangeOrder;
    TData FData;
    // The stored values served by their defaults, which no change writes over unless it sets them; under FLock.
    std::vector<TUnreadValue> FUnread;
    // Under FChangeOrder.
    std::vector<TUnreadValue> FTold;
    bool FEverLoaded = false;
};

} // namespace fc
