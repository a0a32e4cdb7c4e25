/*
 * Gives the OpenALPR configuration one extra nested record after the base pieces. The record is
 * written as its serialized bytes and read back from them. The base read runs first, so a failing
 * base read skips the record.
 */
#include "ULPRLibraryOpenALPR.h"

namespace fc {

void TLPRConfigurationDataOpenALPR::WriteParams(TCommParams& Params) const
{
    TCustomLPRConfigurationData::WriteParams(Params);
    Params.CreateBytesParam("OpenALPRData", OpenALPRData.Serialize());
}

bool TLPRConfigurationDataOpenALPR::ReadParams(TCommParams& Params)
{
    try {
        if (!TCustomLPRConfigurationData::ReadParams(Params)) return false;
        return OpenALPRData.Deserialize(Params.ReadBytesParam("OpenALPRData", true));
    } catch (...) {
        return false;
    }
}

void TLPRConfigurationDataOpenALPR::SetDefaults()
{
    TCustomLPRConfigurationData::SetDefaults();
    // Beyond the base, defaults touch only ClassifyVehicle.
    OpenALPRData.ClassifyVehicle = false;
}

void TLPRConfigurationDataOpenALPR::Assign(const TCustomLPRConfigurationData& Value)
{
    OpenALPRData = AssignSource<TLPRConfigurationDataOpenALPR>(Value).OpenALPRData;
    TCustomLPRConfigurationData::Assign(Value);
}

} // namespace fc
