/*
 * Hand-written codecs for the registration result's Integer ordinal and the list replies' Bytes
 * "List", plus the two list replies' template instances.
 */
#include "URegistrationLibrary.h"

namespace fc {

bool TCommCommandRegistrationResult::SaveRegistrationResult(TCommParams& params) const
{
    params.CreateIntegerParam("RegistrationError", static_cast<int32_t>(RegistrationError));
    return true;
}

bool TCommCommandRegistrationResult::LoadRegistrationResult(TCommParams& params)
{
    try {
        // EnumFromInteger keeps an ordinal the enumeration does not name, so a later save writes
        // it back unchanged.
        RegistrationError = EnumFromInteger<TRegistrationError>(params.ReadIntegerParam("RegistrationError"));
        return true;
    } catch (...) {
        return false;
    }
}

template <class TList>
bool TCommCommandObjectListBase<TList>::SaveParams(TCommParams& params)
{
    return SaveListParam(params, "List", List, TListForm::Plain);
}

template <class TList>
bool TCommCommandObjectListBase<TList>::LoadParams(TCommParams& params)
{
    try {
        // The read is strict, so a missing "List" throws and answers false.
        return List.Deserialize(params.ReadBytesParam("List", true));
    } catch (...) {
        return false;
    }
}

// These two lists are the only instances this unit compiles.
template class TCommCommandObjectListBase<TSerializableObjectDescriptionList>;
template class TCommCommandObjectListBase<TSerializableObjectStatusList>;

} // namespace fc
