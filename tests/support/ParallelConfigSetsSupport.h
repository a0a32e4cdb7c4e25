// For the end-to-end test and the bench of administrators who set a service's configuration at once: eight
// clients, logged in beforehand, each fetch the whole configuration, change a field of their own and send it
// back together, as fc-admin's "config set" does. Then what the registry file holds and what the service
// serves are held against the configurations that were acknowledged: with the whole form, the last set wins
// whole, so the stored one must be one of them, never a mix. No test framework. Header-only.
#pragma once

#include "TestFiles.h"
#include "UAdminClient.h"
#include "UFieldCasterControlServerConfig.h"
#include "UFieldCasterServerConfig.h"
#include "URegistryStore.h"

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace fc::test {

// A field one client changes: its settings name and new value, and how the registry holds that value (its
// name in the configuration's Network section, and its text as StoredText reads it).
struct TSetField {
    const char* Name;
    const char* Value;
    const char* StoredName;
    const char* StoredValue;
};

// A service and the distinct fields its clients set, one each. None moves a listener: the plain ports are set by
// the command line, which refuses a change of them, and TLS stays off, so its ports and ciphers are only stored.
struct TParallelSetsService {
    const char* Name;
    bool Control;
    const char* ConfigKey;
    std::vector<TSetField> Fields;
};

inline const std::vector<TParallelSetsService>& ParallelSetsServices()
{
    static const std::vector<TParallelSetsService> services{
        {"Streaming",
         false,
         FieldCasterServerConfigKey,
         {{"Streaming.WaitingInputMessage", "False", "Streaming_WaitingInputMessage", "0"},
          {"Network.SSL.MinVersion", "sslVerTLS1_2", "SSL_MinVersion", "4"},
          {"Network.SSL.MaxVersion", "sslVerTLS1_3", "SSL_MaxVersion", "5"},
          {"Network.SSL.AdminPort", "10040", "SSL_AdminPort", "10040"},
          {"Network.SSL.HTTPPort", "10035", "SSL_HTTPPort", "10035"},
          {"Network.SSL.StreamPort", "10036", "SSL_StreamPort", "10036"},
          {"Network.SSL.CipherList", "HIGH:!aNULL", "SSL_CipherList", "HIGH:!aNULL"},
          {"Network.SSL.CryptoGroups", "X25519", "SSL_CryptoGroups", "X25519"}}},
        {"Control",
         true,
         FieldCasterControlServerConfigKey,
         {{"Network.SSL.AdminPort", "10040", "SSL_AdminPort", "10040"},
          {"Network.SSL.HTTPPort", "10045", "SSL_HTTPPort", "10045"},
          {"Network.SSL.CipherList", "HIGH:!aNULL", "SSL_CipherList", "HIGH:!aNULL"},
          {"Network.SSL.CryptoGroups", "X25519", "SSL_CryptoGroups", "X25519"},
          // Stored as the enumeration's ordinal.
          {"Network.SSL.MinVersion", "sslVerTLS1_2", "SSL_MinVersion", "4"},
          {"Network.SSL.MaxVersion", "sslVerTLS1_3", "SSL_MaxVersion", "5"}}},
    };
    return services;
}

// The registry's value of a field as text: a DWORD in decimal, a string as it is, "(none)" when missing.
inline String StoredText(const String& registry, const TParallelSetsService& service, const TSetField& field)
{
    TRegistryStore store(registry);
    const String key = String(service.ConfigKey) + "\\Network";
    if (const auto n = store.ReadDWord(THive::LocalMachine, key, field.StoredName))
        return std::to_string(static_cast<int32_t>(*n));
    if (const auto s = store.ReadString(THive::LocalMachine, key, field.StoredName)) return *s;
    return "(none)";
}

inline std::vector<String> StoredTexts(const String& registry, const TParallelSetsService& service)
{
    std::vector<String> texts;
    for (const auto& field : service.Fields) texts.push_back(StoredText(registry, service, field));
    return texts;
}

// Whether a configuration, as FormatSettings writes it, holds the field's new value.
inline bool Holds(const String& settings, const TSetField& field)
{
    return ("\n" + settings).find("\n" + String(field.Name) + " = " + field.Value + "\n") != String::npos;
}

// One round on a running service whose registry file is Registry.
class TParallelConfigSets {
public:
    TParallelConfigSets(const TParallelSetsService& service, uint16_t adminPort, String registry,
                        String password = "")
        : FService(service), FPort(adminPort), FRegistry(std::move(registry)), FPassword(std::move(password))
    {
    }

    // First one set of the configuration as it is, so every field is stored (Baseline), then the eight sets
    // at once. False, with the reason in Error, when the service could not be reached for the set up.
    bool Run()
    {
        try {
            auto reader = LoggedIn();
            TAdminOperations ops(*reader);
            if (!ops.SetSettings("config", ops.GetSettings("config")).Accepted) return Fail("the first set was refused");
            Baseline = FormatSettings(ops.GetSettings("config"));
            BaselineStored = StoredTexts(FRegistry, FService);

            std::vector<std::unique_ptr<TAdminClient>> clients;
            for (size_t i = 0; i < FService.Fields.size(); ++i) clients.push_back(LoggedIn());
            Sets.assign(clients.size(), {});
            std::latch go(static_cast<ptrdiff_t>(clients.size()));
            std::vector<std::thread> threads;
            for (size_t i = 0; i < clients.size(); ++i)
                threads.emplace_back([&, i] {
                    go.arrive_and_wait();
                    try {
                        TAdminOperations mine(*clients[i]);
                        const TBytes sent = ChangeSettings(
                            mine.GetSettings("config"),
                            {String(FService.Fields[i].Name) + "=" + FService.Fields[i].Value}, &mine.Service());
                        Sets[i].Sent = FormatSettings(sent);
                        Sets[i].Acknowledged = mine.SetSettings("config", sent).Accepted;
                    } catch (const std::exception&) {
                        // Not acknowledged: a lost connection or a reply that did not come.
                    }
                });
            for (auto& t : threads) t.join();
            Served = FormatSettings(ops.GetSettings("config"));
            Stored = StoredTexts(FRegistry, FService);
            return true;
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }

    // What the service serves now, read again (after a restart, say).
    String ServedNow() const
    {
        auto client = LoggedIn();
        TAdminOperations ops(*client);
        return FormatSettings(ops.GetSettings("config"));
    }
    std::vector<String> StoredNow() const { return StoredTexts(FRegistry, FService); }

    size_t AcknowledgedCount() const
    {
        return static_cast<size_t>(
            std::count_if(Sets.begin(), Sets.end(), [](const TClientSet& s) { return s.Acknowledged; }));
    }

    // The acknowledged configuration that settings equals, or -1.
    int Matching(const String& settings) const
    {
        for (size_t i = 0; i < Sets.size(); ++i)
            if (Sets[i].Acknowledged && Sets[i].Sent == settings) return static_cast<int>(i);
        return -1;
    }

    // Empty when settings (served) and stored (the registry's texts) are one acknowledged configuration
    // whole; else what is wrong: a mix (every line was sent by someone, the whole by no one), something no one
    // sent, or a registry that holds other than what is served.
    String Check(const String& settings, const std::vector<String>& stored) const
    {
        if (AcknowledgedCount() == 0) return "no set was acknowledged";
        const int match = Matching(settings);
        if (match < 0) {
            const bool mix = std::all_of(FService.Fields.begin(), FService.Fields.end(), [&](const TSetField& f) {
                return !Holds(settings, f) || std::any_of(Sets.begin(), Sets.end(), [&](const TClientSet& s) {
                    return Holds(s.Sent, f);
                });
            });
            return String(mix ? "a mix of acknowledged configurations" : "a configuration no one sent") +
                   " is served:\n" + settings;
        }
        String wrong;
        for (size_t i = 0; i < FService.Fields.size(); ++i) {
            const TSetField& f = FService.Fields[i];
            const String expected = Holds(settings, f) ? String(f.StoredValue) : BaselineStored[i];
            if (stored[i] != expected)
                wrong += String(f.Name) + ": stored " + stored[i] + ", served as the set of client " +
                         std::to_string(match) + " that holds " + expected + "\n";
        }
        return wrong;
    }

    // Of the fields whose set was acknowledged, how many the served configuration no longer holds (the last
    // set wins whole, so earlier ones go whenever their client fetched before another's set).
    size_t Overwritten(const String& settings) const
    {
        size_t n = 0;
        for (size_t i = 0; i < Sets.size(); ++i) n += Sets[i].Acknowledged && !Holds(settings, FService.Fields[i]);
        return n;
    }

    String Baseline;
    std::vector<String> BaselineStored;
    struct TClientSet {
        String Sent;               // the client's whole configuration, formatted (empty when not sent)
        bool Acknowledged = false; // the service answered OK
    };
    std::vector<TClientSet> Sets;
    String Served;
    std::vector<String> Stored;
    String Error;

private:
    std::unique_ptr<TAdminClient> LoggedIn() const
    {
        auto client = std::make_unique<TAdminClient>();
        client->Connect("127.0.0.1", FPort, false);
        if (!client->Login(FPassword)) throw EAdminClientError("login refused");
        return client;
    }
    bool Fail(const String& why)
    {
        Error = why;
        return false;
    }

    const TParallelSetsService& FService;
    uint16_t FPort;
    String FRegistry;
    String FPassword;
};

} // namespace fc::test
