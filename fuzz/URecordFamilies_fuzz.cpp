// Builds any registered record-family command from an arbitrary parameter container: the first byte is the
// length of a class name that follows (a name the registry does not hold picks a class by its bytes), the
// rest is the container. The command loads it, saves itself, and loads what it saved, each load inside a peer
// load as a frame's is.
#include "UCommCommandLibrary.h"
#include "URecordFamilies.h"

#include <cstdlib>

namespace {

const fc::TCommCommandMapping& Mapping()
{
    static const fc::TCommCommandMapping* mapping = [] {
        fc::InitRecordFamilies();
        fc::RunCommandRegistrations();
        if (!fc::CommandMapping() || fc::CommandMapping()->Count() == 0) std::abort();
        return fc::CommandMapping();
    }();
    return *mapping;
}

const fc::TCommCommandClass& PickClass(const fc::String& name)
{
    if (const fc::TCommCommandClass* cls = Mapping().LocateCommandClass(name)) return *cls;
    size_t sum = 0;
    for (unsigned char ch : name) sum += ch;
    return Mapping().Class(sum % Mapping().Count());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t nameLen = std::min<size_t>(data[0], size - 1);
    const fc::String name(reinterpret_cast<const char*>(data + 1), nameLen);
    const fc::TCommCommandClass& cls = PickClass(name);

    // Each load is paid for by the bytes that carried it, as a service's frame is.
    fc::TCommParams params;
    fc::TCommCommandPtr command(cls.Create());
    {
        const fc::TPeerLoad frame(size);
        if (!params.Deserialize(data + 1 + nameLen, size - 1 - nameLen)) return 0;
        command->LoadParams(params);
    }
    fc::TCommParams saved;
    command->SaveParams(saved);
    fc::TCommCommandPtr again(cls.Create());
    const fc::TPeerLoad back(saved.FormSize());
    again->LoadParams(saved);
    return 0;
}
