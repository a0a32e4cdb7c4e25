/*
 * Hand-codes the three plate-recognition commands whose payload is an owned polymorphic object,
 * writing and reading named params inside GuardedCodec, and registers every plate-recognition
 * command class. Each payload object travels as the byte form of its own Serialize. Reading always
 * builds a fresh object before Deserialize fills it. The registration function is handed to
 * AddCommandRegistration rather than run when the unit initialises.
 */
#include "ULPRNetworkCommands.h"

#include "UKeyCodec.h"

namespace fc {

// ---- TCommCommandLPRCreateSession

bool TCommCommandLPRCreateSession::SaveParams(TCommParams& Params)
{
    // A session without a configuration still writes the "Data" key, as an empty blob.
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        Params.CreateIntegerParam("EngineType", EngineType);
        Params.CreateBytesParam("Data", Data ? Data->Serialize() : TBytes());
        return true;
    });
}

bool TCommCommandLPRCreateSession::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        if (!ReadKeyValue(Params, "Name", Name) || !ReadKeyValue(Params, "EngineType", EngineType)) return false;
        // EngineType must already be read here, since it picks the configuration class; the held
        // configuration is replaced even when the Deserialize below fails.
        Data = TCustomLPRConfigurationData::Create(EngineType);
        return Data->Deserialize(Params.ReadBytesParam("Data", true));
    });
}

// ---- TCommCommandLPRLicensePlateData

bool TCommCommandLPRLicensePlateData::SaveParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        if (!Data) return false;
        Params.CreateBytesParam("Data", Data->Serialize());
        return true;
    });
}

bool TCommCommandLPRLicensePlateData::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        if (!ReadKeyValue(Params, "Name", Name)) return false;
        // Any held recognition is replaced before decoding, so after a failed read Data holds the
        // new object, never the earlier one.
        Data = CreateLPRLicensePlateData();
        return Data->Deserialize(Params.ReadBytesParam("Data", true));
    });
}

// ---- TCommCommandLPRProcessSingleFrameResponse

bool TCommCommandLPRProcessSingleFrameResponse::SaveParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        // This text wire form must match the one LoadParams reads RequestID with.
        WriteKeyValue(Params, "RequestID", RequestID, TWire::Text);
        Params.CreateIntegerParam("ErrorCode", ErrorCode);
        if (Data) Params.CreateBytesParam("Data", Data->Serialize());
        return true;
    });
}

bool TCommCommandLPRProcessSingleFrameResponse::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        if (!ReadKeyValue(Params, "Name", Name) || !ReadKeyValue(Params, "ErrorCode", ErrorCode) ||
            !ReadKeyValue(Params, "RequestID", RequestID, TWire::Text))
            return false;
        // Dropped before reading so that a message without "Data" leaves none, not the recognition
        // from an earlier read.
        Data.reset();
        TBytes form;
        // An absent "Data" is a success: a frame with no plate answers true with Data empty.
        if (!ReadKeyValue(Params, "Data", form)) return true;
        Data = CreateLPRLicensePlateData();
        return Data->Deserialize(form);
    });
}

// ---- Unit lifecycle

void RegisterLPRNetworkCommands()
{
    RegisterCommCommand<TCommCommandLPRLoginRequired>();
    RegisterCommCommand<TCommCommandLPRLogin>();
    RegisterCommCommand<TCommCommandLPRLoginResponse>();
    RegisterCommCommand<TCommCommandLPRPing>();
    RegisterCommCommand<TCommCommandLPRPong>();
    RegisterCommCommand<TCommCommandLPRGetServerHealth>();
    RegisterCommCommand<TCommCommandLPRServerHealth>();
    RegisterCommCommand<TCommCommandLPRGetServerConfig>();
    RegisterCommCommand<TCommCommandLPRServerConfig>();
    RegisterCommCommand<TCommCommandLPRSetServerConfig>();
    RegisterCommCommand<TCommCommandLPRSetServerConfigResponse>();
    RegisterCommCommand<TCommCommandLPRResetAdminPassword>();
    RegisterCommCommand<TCommCommandLPRResetAdminPasswordResponse>();
    RegisterCommCommand<TCommCommandLPRCreateSession>();
    RegisterCommCommand<TCommCommandLPRCreateSessionResponse>();
    RegisterCommCommand<TCommCommandLPRDeleteSession>();
    RegisterCommCommand<TCommCommandLPRDeleteSessionResponse>();
    RegisterCommCommand<TCommCommandLPRClearSessions>();
    RegisterCommCommand<TCommCommandLPRClearSessionsResponse>();
    RegisterCommCommand<TCommCommandLPRSessionReady>();
    RegisterCommCommand<TCommCommandLPRSessionInputData>();
    RegisterCommCommand<TCommCommandLPRSessionInputDataResponse>();
    RegisterCommCommand<TCommCommandLPRSessionRecognizeLicensePlate>();
    RegisterCommCommand<TCommCommandLPRSessionExternalSensorControl>();
    RegisterCommCommand<TCommCommandLPRSessionProcessSingleFrame>();
    RegisterCommCommand<TCommCommandLPRLicensePlateData>();
    RegisterCommCommand<TCommCommandLPRProcessSingleFrameResponse>();
}

// The function is passed, not called, so these classes enter the registry only when the queued
// registrations run.
void InitLPRNetworkCommandsUnit() { AddCommandRegistration(RegisterLPRNetworkCommands); }

} // namespace fc
