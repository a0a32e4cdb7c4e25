/*
 * Gives the NeuralLabs configuration its country list as a nested container that follows the base
 * pieces. Two static key codecs describe the list. One maps "Item" to a pair's key, which is
 * required, and "Name" to its value. The other wraps these as an array counted by "Count".
 * WriteParams and ReadParams both go through the outer codec.
 */
#include "ULPRLibraryNeuralLabs.h"

#include "UKeyCodec.h"

namespace fc {

namespace {

const TKeyCodec<TLPRNeuralLabsCountry>& CountryCodec()
{
    // A function-local static is built once, on the first call, and both directions then share it.
    static const TKeyCodec<TLPRNeuralLabsCountry> c = TKeyCodec<TLPRNeuralLabsCountry>()
        .Field("Item", &TLPRNeuralLabsCountry::Key, 0, {.Required = true})
        .Field("Name", &TLPRNeuralLabsCountry::Value);
    return c;
}

const TKeyCodec<TLPRConfigurationDataNeuralLabs>& CountryListCodec()
{
    using R = TLPRConfigurationDataNeuralLabs;
    static const TKeyCodec<R> c = TKeyCodec<R>().Array("Count", &R::CountryList, CountryCodec(), 0);
    return c;
}

} // namespace

void TLPRConfigurationDataNeuralLabs::WriteParams(TCommParams& Params) const
{
    TCustomLPRConfigurationData::WriteParams(Params);
    TCommParams list;
    CountryListCodec().SaveParams(*this, list);
    Params.CreateBytesParam("CountryList", list.Serialize());
}

bool TLPRConfigurationDataNeuralLabs::ReadParams(TCommParams& Params)
{
    // Exceptions from the base read, the container decode or the codec all end in false below.
    try {
        if (!TCustomLPRConfigurationData::ReadParams(Params)) return false;
        TCommParams list;
        if (!list.Deserialize(Params.ReadBytesParam("CountryList", true))) return false;
        return CountryListCodec().LoadParams(*this, list);
    } catch (...) {
        return false;
    }
}

void TLPRConfigurationDataNeuralLabs::SetDefaults()
{
    TCustomLPRConfigurationData::SetDefaults();
    CountryList.clear();
}

void TLPRConfigurationDataNeuralLabs::Assign(const TCustomLPRConfigurationData& Value)
{
    // The list is copied from the source before the base Assign runs.
    CountryList = AssignSource<TLPRConfigurationDataNeuralLabs>(Value).CountryList;
    TCustomLPRConfigurationData::Assign(Value);
}

} // namespace fc
