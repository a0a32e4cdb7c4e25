// The NeuralLabs engine's configuration: the four pieces, then "CountryList".
#pragma once

#include "ULPRLibrary.h"

#include <vector>

namespace fc {

struct TLPRNeuralLabsCountry {
    int32_t Key = 0;
    String Value;
    bool operator==(const TLPRNeuralLabsCountry&) const = default;
};
using TLPRNeuralLabsRegion = std::vector<TLPRNeuralLabsCountry>;

class TLPRConfigurationDataNeuralLabs : public TCustomLPRConfigurationData {
public:
    TLPRNeuralLabsRegion CountryList;

    // "CountryList": a container of "Count", then "Item<i>" (the key) and "Name<i>" (the value) from 0.
    void WriteParams(TCommParams& Params) const override;
    // After the pieces, "CountryList", which must be a container: a missing one fails the read. The list has
    // as many pairs as "Count" says, read in order; a pair without "Item<i>" ends the read with false.
    bool ReadParams(TCommParams& Params) override;
    void SetDefaults() override;
    void Assign(const TCustomLPRConfigurationData& Value) override;
};

} // namespace fc
