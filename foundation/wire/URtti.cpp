#include "URtti.h"

#include "UFuncoes.h"

namespace fc {

std::string_view TEnumInfo::NameOf(int64_t value) const
{
    for (size_t i = 0; i < Count; ++i)
        if (Names[i].Value == value) return Names[i].Name;
    return {};
}

bool TEnumInfo::ValueOf(std::string_view name, int64_t& value) const
{
    for (size_t i = 0; i < Count; ++i) {
        if (SameTextAZ(Names[i].Name, name)) {
            value = Names[i].Value;
            return true;
        }
    }
    return false;
}

std::recursive_mutex& TRtti::Lock()
{
    // Lives for the whole process: walks may run from any thread until exit.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace fc
