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
#include <optional>
#include <type_traits>
#include <stdexcept>

namespace fc {

// A configuration change refused: "Invalid configuration data", "Error reading configuration data", "Error saving
// configuration data"; or a first load that could not read the store. Reason says why, for the operator (the
// store's own words where it refused: busy, read-only, moved); it is the text itself where nothing more is known.
class EServiceConfigError : public std::runtime_error {
public:
    explicit EServiceConfigError(const String& what, String reason = {})
        : std::runtime_error(what), Reason(reason.empty() ? what : std::move(reason))
    {
    }
    String Reason;
};

// A plain listener port a configuration may hold.
constexpr bool ValidPort(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// ---- Registry form, visited value by value in write order (see UStoredValues.h): a reader takes each stored
// value its check allows, a writer makes the values a save writes. A plain port outside 1 to 65535 and a TLS version
// this build does not name are not taken: the default stands in their place. TLS ports are taken as stored: one
// outside 1 to 65535 opens no TLS listener (0 asks for none), which TLSPortNotes tells.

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

// Lines for the log at start: each TLS port outside 1 to 65535, which opens no TLS listener.
template <class TNetwork>
std::vector<String> TLSPortNotes(const TNetwork& n)
{
    std::vector<String> lines;
    const auto tell = [&](const char* name, int32_t port) {
        if (ValidPort(port)) return;
        lines.push_back("Network.SSL." + String(name) + " " + std::to_string(port) +
                        " is not a port from 1 to 65535: no TLS listener opens for it" +
                        (n.SSL.UseSSL ? String() : " once TLS is switched on"));
    };
    tell("AdminPort", n.SSL.AdminPort);
    tell("HTTPPort", n.SSL.HTTPPort);
    if constexpr (CStreamPorts<TNetwork>) tell("StreamPort", n.SSL.StreamPort);
    return lines;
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
// is null. Every change reads what the store holds and writes its result in one write transaction, so a value
// another program stored before it is the one it starts from, and one stored after it wins whole.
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

    // Reads every value over the defaults, all in one view of the store. A value missing keeps its default; one of
    // another type or outside its range keeps it too and is told (OnNote, once). A store that cannot be read: at
    // the first load, EServiceConfigError with the reason, since a service that started on its defaults would
    // store them over the operator's settings at its next change; later, what is served stays and OnNote tells
    // why. Calls Changed in every case but that first failure.
    void Load()
    {
        std::lock_guard order(FChangeOrder);
        const TData previous = GetData();
        TData loaded;
        TStoreReading reading;
        TRegistryStore::Default().ReadTogether([&] { reading = FRead(loaded); });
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

    // Writes the current configuration whole but for the secrets it did not read; answers whether it was stored.
    bool Save() const
    {
        TData data;
        std::vector<TUnreadValue> unread;
        {
            std::lock_guard lock(FLock);
            data = FData;
            unread = FUnread;
        }
        return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, FForm(data), UnreadKept(unread));
    }

    // A client's change: "Invalid configuration data" when it fails Validate; "Error reading configuration data"
    // when the store cannot be read, and "Error saving configuration data" when it refuses the write (nothing
    // changed either way: the write stores all of its values or none). The password stored now stays unless
    // SaveAdminPassword is set. Every value is written as it will be served, a default in place of one the
    // service could not read included, but for an unread password. Saves, then calls Changed. Changes (and
    // loads) run one at a time, each whole with its Changed before the next begins: of two sets, the last wins
    // whole.
    void SetConfig(const TData& config)
    {
        if (!config.Validate()) throw EServiceConfigError("Invalid configuration data");
        std::lock_guard order(FChangeOrder);
        Change([&](const TData& stored, const TStoreReading& reading, TRegistryForm& form) {
            TData next = config;
            std::vector<String> forced;
            if constexpr (CAdminPasswordConfig<TData>) {
                if (config.General.SaveAdminPassword) forced.push_back("AdminPassword");
                else next.General.AdminPassword = stored.General.AdminPassword;
            }
            if (FKeep) FKeep(stored, next);
            form = FForm(next);
            return TChanged{next, UnreadKept(reading.Unread, forced)};
        });
    }

    // The administration commands' forms, which never raise: empty when the change went through, else why not
    // (told once through OnNote).
    String TrySetConfig(const TData& config) noexcept
    {
        return Refusal([&] { SetConfig(config); });
    }
    // Empties the stored password and writes nothing else: every other stored value stays as it is.
    String ResetAdminPassword() noexcept
        requires CAdminPasswordConfig<TData>
    {
        return Refusal([&] {
            std::lock_guard order(FChangeOrder);
            Change([&](const TData& stored, const TStoreReading& reading, TRegistryForm& form) {
                TData next = stored;
                next.General.AdminPassword.clear();
                next.General.SaveAdminPassword = true;
                form = OnlyValues(FForm(next), {"AdminPassword"});
                // What stays unread is still served by its default, as before the reset.
                std::vector<TUnreadValue> unread;
                for (const TUnreadValue& u : reading.Unread)
                    if (!u.Secret) unread.push_back(u);
                return TChanged{next, unread};
            });
        });
    }
    // False while the stored password could not be read: no login is checked against a default in its place.
    bool AdminPasswordReadable() const
        requires CAdminPasswordConfig<TData>
    {
        std::lock_guard lock(FLock);
        return std::none_of(FUnread.begin(), FUnread.end(), [](const TUnreadValue& u) { return u.Secret; });
    }
    // The password a login is checked against; false while the stored one cannot be read. While it cannot, each
    // login reads the stored password again first (that value alone: nothing else is read, no change is raised),
    // so a password stored again by hand lets the next login in.
    bool LoginPassword(String& password)
        requires CAdminPasswordConfig<TData>
    {
        if (!AdminPasswordReadable()) ReadAdminPasswordAgain();
        std::lock_guard lock(FLock);
        if (std::any_of(FUnread.begin(), FUnread.end(), [](const TUnreadValue& u) { return u.Secret; })) return false;
        password = FData.General.AdminPassword;
        return true;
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
        } catch (const EServiceConfigError& e) {
            // The system's text, with the store's or the listener's own words where they say more.
            return Refused(e.Reason == e.what() ? e.Reason : String(e.what()) + ": " + e.Reason);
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

    void ReadAdminPasswordAgain()
        requires CAdminPasswordConfig<TData>
    {
        std::lock_guard order(FChangeOrder);
        TData data;
        {
            std::lock_guard lock(FLock);
            data = FData;
        }
        const TRegistryForm form = OnlyValues(FForm(data), {"AdminPassword"});
        if (form.empty()) return;
        TStoreReading reading;
        TRegistryFormReader reader(TRegistryStore::Default(), THive::LocalMachine, form.front().Key, reading);
        TData defaults;
        defaults.SetDefaults();
        String stored = defaults.General.AdminPassword;
        const TValueFound found = reader.Secret("", "AdminPassword", stored);
        if (reading.Failed() || found == TValueFound::Unread) return;
        const auto secret = [](const TUnreadValue& u) { return u.Secret; };
        std::erase_if(FTold, secret);
        std::lock_guard lock(FLock);
        std::erase_if(FUnread, secret);
        FData.General.AdminPassword = stored;
    }

    // A change's result: the configuration to serve, and the stored values it leaves unread.
    struct TChanged {
        TData Next;
        std::vector<TUnreadValue> Unread;
    };

    // One change in one write transaction of the store: what it holds now is read, make(stored, reading, form)
    // answers what to serve and fills form with what to write, the form is written; then what was stored is
    // served and Changed called. EServiceConfigError when the store cannot be read or refuses the write (busy,
    // read-only, moved), with the store's reason, and nothing is written.
    template <class Make>
    void Change(Make make)
    {
        TRegistryStore& store = TRegistryStore::Default();
        std::optional<TChanged> changed;
        String unreadable;
        bool opened = false, prepared = false;
        const bool stored = store.Change([&] {
            opened = true;
            TData current;
            const TStoreReading reading = FRead(current);
            if (reading.Failed()) {
                unreadable = reading.Failure;
                return false;
            }
            NoteUnread(reading.Unread);
            TRegistryForm form;
            TChanged result = make(current, reading, form);
            const std::vector<TUnreadValue> kept = UnreadKept(result.Unread);
            if (OnPrepare) OnPrepare(result.Next);
            prepared = true;
            if (!WriteRegistryForm(store, THive::LocalMachine, form, kept)) return false;
            changed = std::move(result);
            return true;
        });
        if (!stored || !changed) {
            if (prepared && OnAbandon) OnAbandon();
            const String refused = store.LastError();
            // A file that could not be opened: one that is there cannot be read; one that is not, nor can be made,
            // cannot be saved to.
            if (!opened) {
                TData current;
                unreadable = FRead(current).Failure;
            }
            const bool reading = !unreadable.empty();
            throw EServiceConfigError(reading ? "Error reading configuration data" : "Error saving configuration data",
                                      reading ? unreadable : refused);
        }
        const TData previous = GetData();
        {
            std::lock_guard lock(FLock);
            FData = changed->Next;
            FUnread = std::move(changed->Unread);
        }
        Changed(previous, changed->Next);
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
