// The streaming server's administration connection: the login of its command family, then the commands of
// a logged-in client (status, configuration, log, device disconnect, drives and folders), each answered to
// the connection that asked. Runs on the administration server's thread.
#pragma once

#include "UAdminServerConnection.h"
#include "UFieldCasterLogConfig.h"
#include "UFieldCasterServerConfig.h"
#include "UFieldCasterServerLibrary.h"
#include "UFileSystem.h"

#include <functional>
#include <memory>
#include <vector>

namespace fc {

// ---- What the commands act on, filled by the owner of the administration server

struct TFieldCasterAdminHandlers {
    // The login password and the configuration commands. Without it every login is refused.
    TFieldCasterServerConfig* Config = nullptr;
    // The log configuration commands and the log lines of a day.
    TFieldCasterLogConfig* LogConfig = nullptr;
    // The status list: one entry per device stream connection, authenticated or not.
    std::function<void(TFieldCasterServerDeviceConnectionInfoList& List)> GetConnectionInfo;
    // Closes the device connections of that device name; an empty name closes every one.
    std::function<void(const String& Device)> StopConnections;
    // The drives to list; empty means the running system's mount table.
    std::function<TDriveTable()> Drives;
};

// ---- One drive of the "DRIVES" answer

struct TDrive {
    String Drive;      // the mount path
    String VolumeName; // "[LABEL]", or a network drive's remote name, in upper case
    int64_t Size = -1; // total bytes, -1 when unknown
    bool operator==(const TDrive&) const = default;
};

// ---- The connection

class TFieldCasterAdminServerConnection : public TAdminServerConnection {
public:
    TFieldCasterAdminServerConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket,
                                      std::shared_ptr<const TFieldCasterAdminHandlers> Handlers);

    // The login request (nonce and version text) and the login answer (OK = LoggedIn).
    void SendLoginRequired() override;
    void SendLoginResponse() override;

    // The dispatcher. Until a login succeeds only the login and Pong are taken; anything else is dropped
    // unanswered, as is a command nobody handles.
    void ProcessCommCommand(TCommCommand& Command) override;
    // The login and Pong.
    bool AcceptsBeforeLogin(const String& Command) const override;
    // The configuration's; none without a configuration.
    bool AdminPassword(String& Password) const override;

    // The drives of the last "DRIVES" answer.
    const std::vector<TDrive>& Drives() const { return FDrives; }

private:
    void SendStatus();
    void SendDrives();
    void SendFolderList(const String& Folder);
    void SendCreateFolder(const String& Folder);
    bool ProcessLogCommand(TCommCommand& Command);
    void Reply(TCommCommand& Answer) { SendCommCommand(Answer); }

    std::shared_ptr<const TFieldCasterAdminHandlers> FHandlers; // shared with the server
    std::vector<TDrive> FDrives;
};

// The drives worth listing (fixed and network ones, in path order) with their volume texts and sizes.
// Network drives are not probed for their size (a dead server would hold the caller): -1.
std::vector<TDrive> ListAdminDrives(const TDriveTable& Table);

} // namespace fc
