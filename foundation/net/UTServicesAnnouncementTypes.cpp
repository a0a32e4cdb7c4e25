/*
 * Holds the announced-service list and the datagram format both ends share. A datagram is a 9-byte
 * header (six magic bytes, the version, the message type and an entry count) followed by entries,
 * each a big-endian port, length-prefixed network and service texts, one data-version byte and
 * length-prefixed data. BuildAnnouncementPacket writes a list in that form.
 * ParseAnnouncementPacket checks every entry before adding any to the caller's list, whose Add
 * keeps names and ports unique. The tag helpers add and strip the " @SECURE" suffix.
 */
#include "UTServicesAnnouncementTypes.h"

#include "UFuncoes.h"

#include <algorithm>
#include <cstring>

namespace fc {

namespace {

constexpr char Magic[6] = {'T', 'V', 'N', 'S', 'V', 'C'};
// The largest length a two-byte prefix can carry.
constexpr size_t MaxField = 65535;

void Put16(TBytes& out, size_t value)
{
    // High byte first; port 8650 (0x21CA) becomes 0x21, 0xCA.
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutField(TBytes& out, const std::string& bytes)
{
    // Longer texts or data are cut to 65,535 bytes, and the prefix gives the length actually
    // written.
    const size_t n = std::min(bytes.size(), MaxField);
    Put16(out, n);
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool IsBlank(char c)
{
    // Space and every control byte count as blank; bytes above 127 do not, thanks to the unsigned
    // cast.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

// ---- The list ---------------------------------------------------------------------------------------------

bool TAnnouncedServicesList::Add(const String& Network, const String& Service, uint16_t Port, uint8_t DataVersion,
                                 const TBytes& Data)
{
    // Both checks apply: a second service cannot reuse a port even under another name, and a
    // case-insensitive repeat of network and service is refused whatever its port.
    if (LocateByName(Network, Service) || LocateByPort(Port))
        return false;
    auto item = std::make_unique<TAnnouncedService>();
    item->Network = Network;
    item->Service = Service;
    item->Port = Port;
    item->DataVersion = DataVersion;
    item->Data = Data;
    FItems.push_back(std::move(item));
    return true;
}

void TAnnouncedServicesList::Remove(TAnnouncedService* Service)
{
    // Matched by pointer identity, so only an entry of this list is freed.
    auto it = std::find_if(FItems.begin(), FItems.end(), [Service](const auto& i) { return i.get() == Service; });
    if (it != FItems.end())
        FItems.erase(it);
}

TAnnouncedService* TAnnouncedServicesList::LocateByName(const String& Network, const String& Service) const
{
    for (const auto& i : FItems)
        if (SameTextAZ(i->Network, Network) && SameTextAZ(i->Service, Service))
            return i.get();
    return nullptr;
}

TAnnouncedService* TAnnouncedServicesList::LocateByPort(uint16_t Port) const
{
    for (const auto& i : FItems)
        if (i->Port == Port)
            return i.get();
    return nullptr;
}

void TAnnouncedServicesList::Clear()
{
    FItems.clear();
}

TAnnouncedService* TAnnouncedServicesList::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(Index)].get();
}

// ---- The datagram -------------------------------------------------------------------------------------------

TBytes BuildAnnouncementPacket(uint8_t MessageType, const TAnnouncedServicesList& List)
{
    // The count is a single byte, so at most 255 entries go out and any further ones are left out.
    const int count = std::min(List.Count(), MaxServicesPerDatagram);
    TBytes out(Magic, Magic + sizeof(Magic));
    out.push_back(AnnouncementVersion);
    out.push_back(MessageType);
    out.push_back(static_cast<uint8_t>(count));
    for (int i = 0; i < count; ++i) {
        const TAnnouncedService& s = *List.Items(i);
        Put16(out, s.Port);
        PutField(out, StringToAnsi(s.Network));
        PutField(out, StringToAnsi(s.Service));
        // The data version comes before the data length, the order the parser reads them in.
        out.push_back(s.DataVersion);
        PutField(out, std::string(s.Data.begin(), s.Data.end()));
    }
    return out;
}

int32_t ParseAnnouncementPacket(const uint8_t* Data, int32_t Len, uint8_t& MessageType, TAnnouncedServicesList& List)
{
    if (!Data || Len < static_cast<int32_t>(AnnouncementHeaderSize))
        return 0;
    // Offset 7 follows the six magic bytes and the version byte at offset 6.
    MessageType = Data[7];
    if (std::memcmp(Data, Magic, sizeof(Magic)) != 0 || Data[6] != AnnouncementVersion)
        return 0;
    const int count = Data[8];
    const size_t len = static_cast<size_t>(Len);
    size_t pos = AnnouncementHeaderSize;
    // Checked whole before anything is added, so a datagram cut inside an entry adds nothing.
    struct TEntry {
        uint16_t Port;
        size_t Network, NetworkLen, Service, ServiceLen;
        uint8_t DataVersion;
        size_t DataPos, DataLen;
    };
    std::vector<TEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TEntry e{};
        // Each check compares against the bytes left, len - pos. Because pos never passes len,
        // this cannot wrap the way pos + 4 > len could with a large length.
        if (len - pos < 4)
            return 0;
        e.Port = Get16(Data + pos);
        e.NetworkLen = Get16(Data + pos + 2);
        pos += 4;
        if (len - pos < e.NetworkLen)
            return 0;
        e.Network = pos;
        pos += e.NetworkLen;
        if (len - pos < 2)
            return 0;
        e.ServiceLen = Get16(Data + pos);
        pos += 2;
        if (len - pos < e.ServiceLen)
            return 0;
        e.Service = pos;
        pos += e.ServiceLen;
        // Three bytes: the data-version byte and the two-byte data length.
        if (len - pos < 3)
            return 0;
        e.DataVersion = Data[pos];
        e.DataLen = Get16(Data + pos + 1);
        pos += 3;
        if (len - pos < e.DataLen)
            return 0;
        e.DataPos = pos;
        pos += e.DataLen;
        entries.push_back(e);
    }
    auto text = [Data](size_t at, size_t n) {
        return AnsiToString(AnsiString(reinterpret_cast<const char*>(Data + at), n));
    };
    // Add may still refuse an entry that repeats a name or port; the datagram counts as valid all
    // the same.
    for (const auto& e : entries)
        List.Add(text(e.Network, e.NetworkLen), text(e.Service, e.ServiceLen), e.Port, e.DataVersion,
                 TBytes(Data + e.DataPos, Data + e.DataPos + e.DataLen));
    // Bytes after the last entry are not read, so the result can be less than Len; a datagram with
    // a count of 0 returns 9.
    return static_cast<int32_t>(pos);
}

String SecureServiceName(const String& Name)
{
    return Name + " @SECURE";
}

String StripServiceTags(const String& Name)
{
    // Only the first '@' counts: "  Db  @SECURE" gives "Db". A name without '@' comes back
    // untrimmed.
    const size_t at = Name.find('@');
    if (at == String::npos)
        return Name;
    size_t begin = 0, end = at;
    while (begin < end && IsBlank(Name[begin]))
        ++begin;
    while (end > begin && IsBlank(Name[end - 1]))
        --end;
    return Name.substr(begin, end - begin);
}

} // namespace fc
