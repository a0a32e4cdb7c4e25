// Service announcement: the list of announced services and the datagram that carries it ("TVNSVC",
// big-endian, texts in the ANSI code page), and where the datagrams go.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fc {

// ---- Where and how often -----------------------------------------------------------------------------------

constexpr const char* AnnouncementGroup = "225.0.0.100";
constexpr uint16_t AnnouncementPort = 8650;
constexpr int32_t AnnouncementInterval = 5000;   // ms between datagrams
constexpr int32_t AnnouncementExpiry = 20000;    // ms of silence before a heard service is dropped
// The registry switch read at every start of the announcement.
constexpr const char* AnnouncementConfigPath = "Software\\Tervalon\\Global\\ServicesAnnouncement";
constexpr const char* AnnouncementActivateValue = "Activate";

// The group, port and local addresses the announcer and the listener use. Empty LocalAddresses: the
// machine's list, taken at creation. Without Multicast the datagrams go to GroupAddr as a unicast
// address and the listener binds each local address instead of joining a group.
struct TAnnouncementEndpoint {
    String GroupAddr = AnnouncementGroup;
    uint16_t Port = AnnouncementPort;
    bool Multicast = true;
    TStringArray LocalAddresses;
};

// ---- The service list -----------------------------------------------------------------------------------

class TAnnouncedService {
public:
    String Network;
    String Service;
    uint16_t Port = 0;
    uint8_t DataVersion = 0;
    TBytes Data;
};

// No two entries share Network and Service (without regard to case) or Port.
class TAnnouncedServicesList {
public:
    // False, and nothing added, for a name or port already present.
    bool Add(const String& Network, const String& Service, uint16_t Port, uint8_t DataVersion = 0,
             const TBytes& Data = {});
    // Removes and frees the entry; nothing for null or a stranger.
    void Remove(TAnnouncedService* Service);
    TAnnouncedService* LocateByName(const String& Network, const String& Service) const;
    TAnnouncedService* LocateByPort(uint16_t Port) const;
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TAnnouncedService* Items(int Index) const; // null out of range

private:
    std::vector<std::unique_ptr<TAnnouncedService>> FItems;
};

// ---- The datagram ---------------------------------------------------------------------------------------

constexpr uint8_t AnnouncementServiceList = 1;
constexpr uint8_t AnnouncementWithdrawal = 2;
constexpr uint8_t AnnouncementVersion = 1;
constexpr size_t AnnouncementHeaderSize = 9;
constexpr int MaxServicesPerDatagram = 255;   // the count is one byte

// The datagram of the list, entries in list order; entries past the 255th are left out, and texts and
// data longer than 65,535 bytes are cut there.
TBytes BuildAnnouncementPacket(uint8_t MessageType, const TAnnouncedServicesList& List);
// Decodes a datagram, adding its entries to List (a repeated name or port keeps the first); the bytes
// used, or 0 when it is not a whole valid datagram.
int32_t ParseAnnouncementPacket(const uint8_t* Data, int32_t Len, uint8_t& MessageType, TAnnouncedServicesList& List);

// Name followed by " @SECURE"; and back: the text before the first '@', trimmed.
String SecureServiceName(const String& Name);
String StripServiceTags(const String& Name);

} // namespace fc
