// The enumerations of plate recognition that the plate-recognition records and commands share. They live in
// a namespace of their own because the analytics types declare enumerators of the same shape; the types are
// brought into fc, the enumerators are named through the unit (ULPRTypes::lsOK).
#pragma once

#include "URtti.h"

namespace fc::ULPRTypes {

// The recognition engine whose configuration a plate-recognition object carries; all but lprNone are outside
// engines.
FC_ENUM(TLPREngineType, lprNone, lprKapta, lprCarmen, lprNeuralLabs, lprOpenALPR)
FC_ENUM(TLPRProcessingType, lpNone, lpServer, lpEdge, lpEdgeServer)
FC_ENUM(TLPRSensorType, lptrVirtual, lptrPhysical, lptrExternal)
FC_ENUM(TLPRExternalSensorAction, lpesInstant, lpesStart, lpesStop)
// 3 has no enumerator: the value is skipped.
FC_ENUM(TLPRSessionError, lsOK = 0, lsNotInitialized = 1, lsAlreadyInitialized = 2, lsErrorDecoding = 4,
        lsLibraryError = 5, lsError = 6)
FC_ENUM(TLPRReliability, ccNone, ccLow, ccMedium, ccHigh)
FC_ENUM(TLPRServerAuthenticationLevel, lalNone, lalAdmin, lalControl)

} // namespace fc::ULPRTypes

namespace fc {

using ULPRTypes::TLPREngineType;
using ULPRTypes::TLPRExternalSensorAction;
using ULPRTypes::TLPRProcessingType;
using ULPRTypes::TLPRReliability;
using ULPRTypes::TLPRSensorType;
using ULPRTypes::TLPRServerAuthenticationLevel;
using ULPRTypes::TLPRSessionError;

} // namespace fc
