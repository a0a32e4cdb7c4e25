// The OpenALPR engine's configuration: the four pieces, then "OpenALPRData".
#pragma once

#include "ULPRLibrary.h"

namespace fc {

// Its field table: "ClassifyVehicle" as the String "True" or "False".
struct TLPRConfigurationOpenALPRSpecific : TRecordForm<TLPRConfigurationOpenALPRSpecific> {
    bool ClassifyVehicle = false;
    FC_RECORD(TLPRConfigurationOpenALPRSpecific, ClassifyVehicle)
};

class TLPRConfigurationDataOpenALPR : public TCustomLPRConfigurationData {
public:
    TLPRConfigurationOpenALPRSpecific OpenALPRData;

    void WriteParams(TCommParams& Params) const override;
    // After the pieces, "OpenALPRData" (missing reads as no bytes, which keep the default).
    bool ReadParams(TCommParams& Params) override;
    void SetDefaults() override;
    void Assign(const TCustomLPRConfigurationData& Value) override;
};

} // namespace fc
