// For the control server's administration tests: a throw-away registry file, the process-wide pieces the
// administration server needs, and the control server's administration server hosted on its own
// message-loop thread with a configuration and a location directory, driven by the real administration
// client. Header-only: the programs that include it link the control server library.
#pragma once

#include "AdminTestSupport.h"
#include "TestFiles.h"
#include "UAdminClient.h"
#include "UFieldCasterControlServerAdminServer.h"
#include "URegistryStore.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fc::test {

// A registry file that cannot be created: no folder can be made under /proc, not even by root.
inline const String UnopenableRegistry = "/proc/fc-no-such-folder/registry.db";

// The timer engine and the control server's command families; the translated texts the location list uses
// are freed as the library's stop procedure would.
class TControlAdminEnvironment {
public:
    TControlAdminEnvironment()
    {
        CreateSharedTimerEngine();
        RegisterControlServerCommands();
        RegisterLocationCommands();
    }
    ~TControlAdminEnvironment()
    {
        FreeSharedTimerEngine();
        FreeD_Traducao();
    }
    TControlAdminEnvironment(const TControlAdminEnvironment&) = delete;
    TControlAdminEnvironment& operator=(const TControlAdminEnvironment&) = delete;

private:
    TSavedLibraryTables FTables;
};

// The administration server on its own thread, on a free port, with a loaded configuration and an
// initialized location directory of the current registry file.
class THostedControlAdmin {
public:
    THostedControlAdmin()
    {
        Config = std::make_unique<TFieldCasterControlServerConfig>();
        Config->Load();
        Locations = std::make_unique<TFieldCasterControlServerLocationManager>();
        Locations->Initialize();
        Hosted = std::make_unique<THostedServer<TFieldCasterControlServerAdminServer>>(
            [this](TFieldCasterControlServerAdminServer& s) {
                s.SetConfig(Config.get());
                s.SetLocations(Locations.get());
            });
        Port = Hosted->Port;
    }
    ~THostedControlAdmin() { Hosted.reset(); }
    THostedControlAdmin(const THostedControlAdmin&) = delete;
    THostedControlAdmin& operator=(const THostedControlAdmin&) = delete;

    // A connected client (the login request read), not logged in.
    std::unique_ptr<TAdminClient> Client()
    {
        auto client = std::make_unique<TAdminClient>(Deadline);
        client->Connect("127.0.0.1", Port, false);
        return client;
    }
    // A connected client logged in with the password.
    std::unique_ptr<TAdminClient> LoggedIn(const String& password)
    {
        auto client = Client();
        if (!client->Login(password)) throw std::runtime_error("login refused");
        return client;
    }

    void Run(const std::function<void()>& proc) { Hosted->Run(proc); }
    int ConnectionCount() { return Hosted->ConnectionCount(); }

    std::unique_ptr<TFieldCasterControlServerConfig> Config;
    std::unique_ptr<TFieldCasterControlServerLocationManager> Locations;
    std::unique_ptr<THostedServer<TFieldCasterControlServerAdminServer>> Hosted;
    uint16_t Port = 0;
};

// Sends the command by its class name and its parameters.
inline void SendCommand(TAdminClient& client, TCommCommand& command)
{
    TCommParams& params = command.GetParams();
    client.Send(command.CommandName(), params.Count() > 0 ? &params : nullptr);
}

// The next frame decoded into its registered class (none at the time-out or for an unknown name).
inline TCommCommandPtr ReceiveCommand(TAdminClient& client, String* name = nullptr)
{
    TAdminFrame frame;
    if (!client.Receive(frame)) return nullptr;
    if (name) *name = frame.Command;
    return CreateCommCommand(frame.Command, *frame.Params);
}

// Sends the command and decodes the one answer it gets as a T; fails the test when another frame comes.
template <class T>
std::unique_ptr<T> Ask(TAdminClient& client, TCommCommand& command)
{
    SendCommand(client, command);
    String name;
    TCommCommandPtr answer = ReceiveCommand(client, &name);
    auto* typed = dynamic_cast<T*>(answer.get());
    EXPECT_NE(typed, nullptr) << "expected " << T::ClassName() << ", received " << (name.empty() ? "nothing" : name);
    if (!typed) return nullptr;
    answer.release();
    return std::unique_ptr<T>(typed);
}

} // namespace fc::test
