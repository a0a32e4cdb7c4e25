/*
 * Checks the announcement datagram against fixed bytes, the parser's rules, and the rules of
 * TAnnouncedServicesList. A datagram is a nine-byte header, with the version at byte 6, the type
 * at byte 7 and the entry count at byte 8, followed by entries. Each entry holds a big-endian
 * port, the network and service as texts with a two-byte length, a data version byte, and data
 * with a two-byte length. Parsing returns the bytes consumed, or 0 for any invalid datagram, in
 * which case nothing is added to the list.
 */
#include "UTServicesAnnouncementTypes.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Passes the vector's size as int32_t, the parser's length type.
int32_t Parse(const TBytes& data, uint8_t& type, TAnnouncedServicesList& list)
{
    return ParseAnnouncementPacket(data.data(), static_cast<int32_t>(data.size()), type, list);
}

TEST(AnnouncementPacket, OneServiceEncodesAsPinned)
{
    TAnnouncedServicesList list;
    ASSERT_TRUE(list.Add("N", "A", 8653));
    // The port comes first, 8653 as 21 CD; each one-letter text has the length 00 01, and the
    // trailing 00 00 00 is data version 0 with empty data.
    EXPECT_EQ(ToHex(BuildAnnouncementPacket(AnnouncementServiceList, list)),
              ToHex(Hex("54 56 4E 53 56 43  01  01  01  21 CD  00 01 4E  00 01 41  00  00 00")));
}

TEST(AnnouncementPacket, EntriesWithDataAndAnsiTextsEncodeAndDecode)
{
    TAnnouncedServicesList list;
    ASSERT_TRUE(list.Add("Tervalon", "Câmera", 7001));
    ASSERT_TRUE(list.Add("Tervalon", SecureServiceName("Câmera"), 7002, 3, {0xAB, 0xCD}));
    const TBytes datagram = BuildAnnouncementPacket(AnnouncementWithdrawal, list);
    // "Câmera" goes out as six bytes, one per character, under the length 00 06. Ports 7001 and
    // 7002 appear as 1B 59 and 1B 5A, and the second entry ends with data version 3 and two data
    // bytes.
    const TBytes expected = Hex("54 56 4E 53 56 43 01 02 02"
                                "1B 59 00 08 54 65 72 76 61 6C 6F 6E 00 06 43 E2 6D 65 72 61 00 00 00"
                                "1B 5A 00 08 54 65 72 76 61 6C 6F 6E 00 0E 43 E2 6D 65 72 61 20 40 53 45 43 55 52 45"
                                "03 00 02 AB CD");
    EXPECT_EQ(ToHex(datagram), ToHex(expected));

    TAnnouncedServicesList back;
    uint8_t type = 0;
    // The whole datagram is consumed, and the texts come back unchanged.
    EXPECT_EQ(Parse(datagram, type, back), static_cast<int32_t>(datagram.size()));
    EXPECT_EQ(type, AnnouncementWithdrawal);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0)->Service, "Câmera");
    EXPECT_EQ(back.Items(1)->Service, "Câmera @SECURE");
    EXPECT_EQ(back.Items(1)->Port, 7002);
    EXPECT_EQ(back.Items(1)->DataVersion, 3);
    EXPECT_EQ(back.Items(1)->Data, TBytes({0xAB, 0xCD}));
}

TEST(AnnouncementPacket, InvalidOrCutDatagramsGiveZeroAndAddNothing)
{
    TAnnouncedServicesList one;
    one.Add("N", "A", 8653);
    const TBytes good = BuildAnnouncementPacket(AnnouncementServiceList, one);
    struct TCase {
        const char* Name;
        TBytes Data;
    };
    // Each case changes one thing: a header one byte short, a changed header byte, version 2, or a
    // count larger than the entries present; the loop below then adds lengths 10 up to one byte
    // short, cutting the single entry at every position.
    std::vector<TCase> cases = {
        {"short header", Hex("54 56 4E 53 56 43 01 01")},
        {"wrong magic", Hex("54 56 4E 53 56 44 01 01 00")},
        {"version 2", Hex("54 56 4E 53 56 43 02 01 00")},
        {"count 2, one entry", [&] { TBytes d = good; d[8] = 2; return d; }()},
    };
    // Every cut inside the entry.
    for (size_t len = 10; len < good.size(); ++len)
        cases.push_back({"cut", TBytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(len))});
    // Every case must return 0 and leave its list empty, so a bad datagram is all or nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.Name) + " " + ToHex(c.Data));
        TAnnouncedServicesList list;
        uint8_t type = 0;
        EXPECT_EQ(Parse(c.Data, type, list), 0);
        EXPECT_EQ(list.Count(), 0);
    }
}

TEST(AnnouncementPacket, EmptyListsTrailingBytesAndRepeatsInOneDatagram)
{
    TAnnouncedServicesList list;
    uint8_t type = 0;
    // A header with count 0 is valid: it consumes nine bytes and sets the type.
    EXPECT_EQ(Parse(Hex("54 56 4E 53 56 43 01 01 00"), type, list), 9);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(type, 1);

    TAnnouncedServicesList one;
    one.Add("N", "A", 8653);
    TBytes trailing = BuildAnnouncementPacket(AnnouncementServiceList, one);
    const int32_t size = static_cast<int32_t>(trailing.size());
    trailing.push_back(0xEE);
    // The returned length stops at the last entry; the extra byte is not counted and does not fail
    // the parse.
    EXPECT_EQ(Parse(trailing, type, list), size);
    EXPECT_EQ(list.Count(), 1);

    // Three entries: a repeated name (other case) and a repeated port; the first of each wins.
    const TBytes repeats = Hex("54 56 4E 53 56 43 01 01 03"
                               "00 01 00 01 4E 00 01 41 00 00 00"
                               "00 02 00 01 6E 00 01 61 00 00 00"
                               "00 01 00 01 4E 00 01 42 00 00 00");
    TAnnouncedServicesList kept;
    // All three entries are read, so the whole size is returned. The second repeats N/A in lower
    // case and the third repeats port 1, so only the first is kept.
    EXPECT_EQ(Parse(repeats, type, kept), static_cast<int32_t>(repeats.size()));
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept.Items(0)->Service, "A");
}

TEST(AnnouncementPacket, AtMost255EntriesGoOut)
{
    TAnnouncedServicesList list;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(list.Add("N", "S" + std::to_string(i), static_cast<uint16_t>(1000 + i)));
    const TBytes datagram = BuildAnnouncementPacket(AnnouncementServiceList, list);
    // Byte 8, the count, stops at 255, and the other 45 services are left out.
    EXPECT_EQ(datagram[8], 255);
    TAnnouncedServicesList back;
    uint8_t type = 0;
    EXPECT_EQ(Parse(datagram, type, back), static_cast<int32_t>(datagram.size()));
    EXPECT_EQ(back.Count(), 255);
}

TEST(AnnouncedServicesList, NamesAndPortsAreUnique)
{
    TAnnouncedServicesList list;
    EXPECT_TRUE(list.Add("Net", "Svc", 100));
    // Ports are unique across all networks, and 100 is taken by Net/Svc.
    EXPECT_FALSE(list.Add("Other", "Other", 100));
    // Names are unique regardless of case, even when the port is free.
    EXPECT_FALSE(list.Add("NET", "svc", 101));
    EXPECT_TRUE(list.Add("Net", "Svc2", 101));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.LocateByName("net", "SVC2"), list.Items(1));
    EXPECT_EQ(list.LocateByPort(100), list.Items(0));
    // An index past either end gives nullptr.
    EXPECT_EQ(list.Items(2), nullptr);
    EXPECT_EQ(list.Items(-1), nullptr);

    list.Remove(list.Items(0));
    // Removing nullptr changes nothing.
    list.Remove(nullptr);
    ASSERT_EQ(list.Count(), 1);
    // Removing the first entry freed both its name and port 100.
    EXPECT_TRUE(list.Add("Other", "Other", 100));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(AnnouncedServiceNames, SecureTagComesAndGoes)
{
    EXPECT_EQ(SecureServiceName("FieldCaster"), "FieldCaster @SECURE");
    EXPECT_EQ(StripServiceTags(SecureServiceName("FieldCaster")), "FieldCaster");
    EXPECT_EQ(StripServiceTags("  Plain  "), "  Plain  ");
    // Every word starting with @ is removed, along with the spaces around what remains. Without a
    // tag, as with "  Plain  ", the text comes back unchanged, and a text that is only a tag
    // becomes empty.
    EXPECT_EQ(StripServiceTags(" A B @X @Y"), "A B");
    EXPECT_EQ(StripServiceTags("@only"), "");
}

} // namespace
