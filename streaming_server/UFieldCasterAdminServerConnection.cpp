/*
 * Implements the streaming server's administration connection. The login handshake sends the base
 * connection's nonce with the product version and later answers with the LoggedIn outcome.
 * ProcessCommCommand sorts each incoming command by its dynamic class: Pong and login always,
 * everything else only once logged in. Device, status, configuration and log work is handed to the
 * shared FHandlers, and any part left unset turns its commands into no-ops. The drive and folder
 * commands are answered directly as raw parameter sets.
 */
#include "UFieldCasterAdminServerConnection.h"

#include "UFuncoes.h"
#include "UVersion.h"

#include <algorithm>

namespace fc {

namespace {

// Raw answers of the folder browsing, named as the administration client expects them.
const char* const DrivesAnswer = "DRIVES";
const char* const FolderListAnswer = "LISTA_DIR";
const char* const CreateFolderAnswer = "CRT_DIR";

// Builds the numbered parameter names: IndexedName("DSK", 2) gives "DSK2". Entries count from 0,
// so the last name is one less than the "CO" count.
String IndexedName(const char* prefix, int index)
{
    return prefix + std::to_string(index);
}

} // namespace

// Only fixed and remote drives are kept. Fixed ones get their label and probed size; remote ones
// get their display name and keep Size at -1.
std::vector<TDrive> ListAdminDrives(const TDriveTable& Table)
{
    std::vector<TDrive> drives;
    for (const TDriveInfo& info : Table.Drives()) {
        TDrive drive;
        drive.Drive = info.Drive;
        if (info.DriveType == dtFixed) {
            drive.VolumeName = Table.VolumeLabel(info.Drive);
            drive.Size = GetDriveTotalSize(info.Drive);
        } else if (info.DriveType == dtRemote) {
            drive.VolumeName = Table.DisplayName(info.Drive);
        } else {
            continue; // removable, optical and memory drives are not offered
        }
        drives.push_back(std::move(drive));
    }
    // Sorting happens after filtering, by the Drive text alone, so the order does not depend on
    // the table's order.
    std::sort(drives.begin(), drives.end(), [](const TDrive& a, const TDrive& b) { return a.Drive < b.Drive; });
    return drives;
}

TFieldCasterAdminServerConnection::TFieldCasterAdminServerConnection(
    TCustomTervalonProtocolServerClientSocket* ClientSocket, std::shared_ptr<const TFieldCasterAdminHandlers> Handlers)
    : TAdminServerConnection(ClientSocket), FHandlers(std::move(Handlers))
{
}

void TFieldCasterAdminServerConnection::SendLoginRequired()
{
    TCommCommandFCSLoginRequired request(NOnce, GetProductVersionString());
    SendCommCommand(request);
}

void TFieldCasterAdminServerConnection::SendLoginResponse()
{
    // LoggedIn here already holds the outcome of HandleLogin, so the answer reports whether this
    // login succeeded.
    TCommCommandFCSLoginResponse response(LoggedIn);
    SendCommCommand(response);
}

bool TFieldCasterAdminServerConnection::AcceptsBeforeLogin(const String& Command) const
{
    return IsLoginOrPong<TCommCommandFCSLogin, TCommCommandFCSPong>(Command);
}

void TFieldCasterAdminServerConnection::ProcessCommCommand(TCommCommand& Command)
{
    // Pong and login are tested before the LoggedIn gate below, which would otherwise drop a login
    // and leave no way to log in.
    if (dynamic_cast<TCommCommandFCSPong*>(&Command)) {
        HandlePong();
        return;
    }
    if (auto* login = dynamic_cast<TCommCommandFCSLogin*>(&Command)) {
        HandleLogin(login->CNOnce, login->Auth, login->Version);
        return;
    }
    // Configuration, password reset, device control and the file system are for the administrator only.
    if (!LoggedIn) return;

    if (auto* disconnect = dynamic_cast<TCommCommandFCSMobileDisconnect*>(&Command)) {
        if (FHandlers->StopConnections) FHandlers->StopConnections(disconnect->Device);
    } else if (dynamic_cast<TCommCommandFCSGetDir*>(&Command)) {
        SendDrives();
    } else if (auto* list = dynamic_cast<TCommCommandFCSListDir*>(&Command)) {
        SendFolderList(list->Param);
    } else if (auto* create = dynamic_cast<TCommCommandFCSCreateDir*>(&Command)) {
        SendCreateFolder(create->Param);
    } else if (dynamic_cast<TCommCommandFCSGetStatus*>(&Command)) {
        // SendStatus calls GetConnectionInfo unconditionally, so this guard is what keeps an unset
        // handler from being invoked.
        if (FHandlers->GetConnectionInfo) SendStatus();
    } else {
        // The configuration gets first refusal, then the log commands. The log result is ignored,
        // so a command neither takes gets no answer.
        const TCommCommandReply reply = [this](TCommCommand& answer) { Reply(answer); };
        if (FHandlers->Config && FHandlers->Config->ProcessCommCommand(Command, reply)) return;
        ProcessLogCommand(Command);
    }
}

bool TFieldCasterAdminServerConnection::AdminPassword(String& Password) const
{
    // A stored password that could not be read checks no login: its default, empty, would let loopback in.
    return FHandlers->Config && FHandlers->Config->LoginPassword(Password);
}

void TFieldCasterAdminServerConnection::SendStatus()
{
    TCommCommandFCSStatus status;
    FHandlers->GetConnectionInfo(status.DeviceConnections);
    // The count and traffic are derived from the list just filled, so the summary always agrees
    // with the entries sent with it.
    status.Status.DeviceConnections = status.DeviceConnections.Count();
    status.Status.DeviceTraffic = status.DeviceConnections.TotalTraffic();
    SendCommCommand(status);
}

// Returns whether the command was consumed. A log-data request with no usable date is consumed
// without any answer, and only the day read is guarded against exceptions.
bool TFieldCasterAdminServerConnection::ProcessLogCommand(TCommCommand& Command)
{
    if (!FHandlers->LogConfig) return false;
    const TCommCommandReply reply = [this](TCommCommand& answer) { Reply(answer); };
    auto* logData = dynamic_cast<TCommCommandFCSGetLogData*>(&Command);
    if (!logData) return FHandlers->LogConfig->ProcessCommCommand(Command, reply);
    // Without a usable date there is no day to read.
    if (!logData->DateLoaded) return true;
    try {
        return FHandlers->LogConfig->ProcessCommCommand(Command, reply);
    } catch (const std::exception&) {
        // A day without a readable file has no lines; the client still gets its answer.
        TCommCommandFCSGetLogDataResponse empty;
        Reply(empty);
        return true;
    }
}

void TFieldCasterAdminServerConnection::SendDrives()
{
    // The list is kept in FDrives so Drives() reports exactly what was last sent. Two drives give
    // CO=2, DSK0 and DSK1, each a serialized set of DRV, VOL and SIZ.
    FDrives = ListAdminDrives(FHandlers->Drives ? FHandlers->Drives() : TDriveTable::System());
    TCommParams params;
    params.CreateIntegerParam("CO", static_cast<int32_t>(FDrives.size()));
    for (size_t i = 0; i < FDrives.size(); ++i) {
        TCommParams drive;
        drive.CreateStringParam("DRV", FDrives[i].Drive);
        drive.CreateStringParam("VOL", FDrives[i].VolumeName);
        drive.CreateInt64Param("SIZ", FDrives[i].Size);
        params.CreateBytesParam(IndexedName("DSK", static_cast<int>(i)), drive.Serialize());
    }
    SendCommand(DrivesAnswer, &params);
}

void TFieldCasterAdminServerConnection::SendFolderList(const String& Folder)
{
    TZRSDirList list;
    ListDirectories(Folder, &list, 0);
    TCommParams params;
    // The answer echoes the folder asked for, so the client can match it to its request.
    params.CreateStringParam("DIR", Folder);
    params.CreateIntegerParam("CO", list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) params.CreateStringParam(IndexedName("SUB", i), list.GetItem(i)->Name);
    SendCommand(FolderListAnswer, &params);
}

void TFieldCasterAdminServerConnection::SendCreateFolder(const String& Folder)
{
    TCommParams params;
    // A successful creation answers "OK"; any failure answers the other text.
    params.CreateStringParam("STAT", CreateSingleDir(Folder) ? "OK" : "FALHA");
    SendCommand(CreateFolderAnswer, &params);
}

} // namespace fc
