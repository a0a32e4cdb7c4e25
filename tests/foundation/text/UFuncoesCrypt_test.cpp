#include "UFuncoesCrypt.h"

#include "LibraryTablesTestSupport.h"
#include "ULibrary.h"
#include "UPeerLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace fc;

namespace {

TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }
std::string Text(const TBytes& B) { return std::string(B.begin(), B.end()); }

// zlib form of "hello" at the default level.
const TBytes kHelloZ = {0x78, 0x9C, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15};

} // namespace

// ---- Base64 ----

TEST(UFuncoesBase64, Rfc4648Vectors)
{
    const struct {
        const char* Plain;
        const char* Encoded;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Plain);
        EXPECT_EQ(BytesToBase64(Bytes(c.Plain)), c.Encoded);
        EXPECT_EQ(AnsiToBase64(AnsiString(c.Plain)), c.Encoded);
        EXPECT_EQ(StringToBase64Utf8(c.Plain), c.Encoded);
        EXPECT_EQ(Base64ToBytes(c.Encoded), Bytes(c.Plain));
    }
}

TEST(UFuncoesBase64, DecodingReadsWholeGroupsOnly)
{
    const struct {
        const char* Encoded;
        const char* Plain;
    } cases[] = {
        {"Zm9vYg", "foo"},       // a short tail is ignored
        {"Zm9", ""},             // fewer than four characters
        {"Zm9vYmFy=", "foobar"},
        {"Zm9v!mFy", "foo"},     // stops at a character outside the alphabet
        {"Zg==Zm8=", "f"},       // padding ends the data
        {"Z===", ""},
        {"Zg=v", ""},            // data after padding is malformed
    };
    for (const auto& c : cases) EXPECT_EQ(Text(Base64ToBytes(c.Encoded)), c.Plain) << c.Encoded;
}

TEST(UFuncoesBase64, EveryByteValueRoundTrips)
{
    TBytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    const String encoded = BytesToBase64(all);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), String::npos);
    EXPECT_EQ(Base64ToBytes(encoded), all);
}

TEST(UFuncoesBase64, TextForms)
{
    EXPECT_EQ(StringToBase64("é"), "6Q==");      // Windows-1252 form: E9
    EXPECT_EQ(StringToBase64Utf8("é"), "w6k=");  // UTF-8 form: C3 A9
    EXPECT_EQ(StringToBase64("€"), "gA==");
    EXPECT_EQ(Base64Utf8ToString("w6k="), "é");
    EXPECT_EQ(Base64ToUtf8("w6k="), AnsiString("\xC3\xA9"));
    EXPECT_EQ(Base64Utf8ToString("/w=="), "\xEF\xBF\xBD");  // a lone FF byte is no UTF-8
    EXPECT_EQ(Base64Utf8ToString(""), "");
}

// ---- zlib ----

TEST(UFuncoesZlib, KnownVectorAndHeader)
{
    EXPECT_EQ(Text(ZDecompressBytes(kHelloZ)), "hello");
    const TBytes z = ZCompressBytes(Bytes("hello"));
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x9C);
    EXPECT_EQ(Text(ZDecompressBytes(z)), "hello");
}

TEST(UFuncoesZlib, LargeAndIncompressibleDataRoundTrip)
{
    TBytes text;
    for (int i = 0; i < 200000; ++i) text.push_back(static_cast<uint8_t>("field caster "[i % 13]));
    const TBytes z = ZCompressBytes(text);
    EXPECT_LT(z.size(), text.size() / 10);
    EXPECT_EQ(ZDecompressBytes(z), text);

    TBytes noise(100000);
    uint32_t x = 2463534242u;
    for (auto& b : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    EXPECT_EQ(ZDecompressBytes(ZCompressBytes(noise)), noise);
}

TEST(UFuncoesZlib, FailuresAnswerEmpty)
{
    const TBytes truncated(kHelloZ.begin(), kHelloZ.end() - 1);
    TBytes badCheck = kHelloZ;
    badCheck.back() ^= 1;
    TBytes badHeader = kHelloZ;
    badHeader[1] = 0x9D;
    const TBytes cases[] = {{}, {1, 2, 3}, Bytes("hello"), truncated, badCheck, badHeader, {0x78, 0x9C}};
    for (const TBytes& c : cases) EXPECT_TRUE(ZDecompressBytes(c).empty()) << BytesToBase64(c);
    EXPECT_TRUE(ZCompressBytes({}).empty());
}

TEST(UFuncoesZlib, InflationStopsAtTheSizeLimit)
{
    const TBytes zeros(1 << 20, 0);
    const TBytes z = ZCompressBytes(zeros);
    EXPECT_LT(z.size(), 2048u);
    EXPECT_TRUE(ZDecompressBytes(z, zeros.size() - 1).empty());
    EXPECT_EQ(ZDecompressBytes(z, zeros.size()), zeros);

    // What could not be inflated back is not compressed at all.
    EXPECT_TRUE(ZCompressBytes(TBytes(ZMaxDecompressedSize + 1, 0)).empty());
    EXPECT_TRUE(CompressStringToBase64(String(ZMaxDecompressedSize + 1, 'a')).empty());
}

TEST(UFuncoesZlib, StringsThroughBase64)
{
    for (const char* text : {"hello", "ação € 😀", "2-ab3-xyz"}) {
        const String packed = CompressStringToBase64(text);
        EXPECT_EQ(packed.substr(0, 2), "eJ") << text;  // Base64 of 78 9C
        EXPECT_EQ(DecompressStringFromBase64(packed), text);
    }
    EXPECT_EQ(DecompressStringFromBase64("eJzLSM3JyQcABiwCFQ=="), "hello");
    EXPECT_EQ(CompressStringToBase64(""), "");
    for (const char* bad : {"", "not base64!", "Zm9vYmFy", "eJzLSM3JyQcABiwCFA=="})
        EXPECT_EQ(DecompressStringFromBase64(bad), "") << bad;
}

// Inside a peer load, what a stream inflates to is checked before anything is made of it, and counted once made;
// outside one it is not.
TEST(UFuncoesZlib, InsideAPeerLoadTheInflatedBytesAreCheckedFirst)
{
    const TBytes zeros(1 << 20, 0);
    const TBytes z = ZCompressBytes(zeros);
    // The inflate's state, window and scratch, which the count sees as well.
    constexpr uint64_t kWorking = 256 * 1024;
    {
        const TPeerLoad load = TPeerLoad::Apart(zeros.size() - 1);
        EXPECT_THROW(ZDecompressBytes(z), EPeerLoadExceeded);
        EXPECT_THROW(DecompressStringFromBase64(BytesToBase64(z)), EPeerLoadExceeded);
        EXPECT_LT(TPeerLoad::Peak(), kWorking + z.size() * 2);
        EXPECT_TRUE(TPeerLoad::Refused());
    }
    {
        const TPeerLoad load = TPeerLoad::Apart(zeros.size() - 1);
        // A size limit below what the load has left is no refusal of the load's.
        EXPECT_TRUE(ZDecompressBytes(z, 1000).empty());
        EXPECT_FALSE(TPeerLoad::Refused());
    }
    {
        const TPeerLoad load = TPeerLoad::Apart(zeros.size() + kWorking);
        const TBytes inflated = ZDecompressBytes(z);
        EXPECT_EQ(inflated, zeros);
        EXPECT_GE(TPeerLoad::Held(), zeros.size());
        // The block's whole pages, with the allocator's header.
        EXPECT_LE(TPeerLoad::Held(), zeros.size() + 4096);
        EXPECT_FALSE(TPeerLoad::Refused());
    }
    EXPECT_EQ(ZDecompressBytes(z), zeros);
}

// ---- Length-prefixed lists ----

TEST(UFuncoesLengthPrefixed, Encode)
{
    const struct {
        TStringArray Items;
        const char* Text;
    } cases[] = {
        {{"ab", "", "xyz"}, "2-ab3-xyz"},
        {{"a-b", ""}, "3-a-b"},
        {{}, ""},
        {{"", ""}, ""},
        {{"RES:", "TXQ:4", "TQM:0"}, "4-RES:5-TXQ:45-TQM:0"},
        {{"é"}, "1-é"},     // lengths count UTF-16 units, not bytes
        {{"😀x"}, "3-😀x"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeLengthPrefixedList(c.Items), c.Text) << c.Text;
}

TEST(UFuncoesLengthPrefixed, Decode)
{
    const struct {
        const char* Text;
        TStringArray Items;
    } cases[] = {
        {"2-ab3-xyz", {"ab", "xyz"}},
        {"2-abx-1", {"ab"}},           // stops at a length that is no number
        {"5-ab", {"ab"}},              // a length past the end takes what remains
        {"3-a-b", {"a-b"}},
        {"", {}},
        {"x-ab", {}},
        {"-ab", {}},
        {"12", {}},
        {"0-1-a", {"", "a"}},
        {"1-é2-😀", {"é", "😀"}},
        {"1-😀", {"\xEF\xBF\xBD"}},      // half a surrogate pair
        {"2-a\xFF" "3-bcd", {"a\xEF\xBF\xBD", "bcd"}}, // a byte that is no UTF-8 is one unit
        {"99999999999-ab", {}},        // beyond 32 bits
        {"4-RES:5-TXQ:45-TQM:0", {"RES:", "TXQ:4", "TQM:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(DecodeLengthPrefixedList(c.Text), c.Items);
        EXPECT_EQ(CountLengthPrefixedItems(c.Text), static_cast<int64_t>(c.Items.size()));
    }
    const TStringArray nested{"CO:2", "REC0:" + EncodeLengthPrefixedList({"ID:7", "CAM:Gate-1"}), "ação:ü"};
    EXPECT_EQ(DecodeLengthPrefixedList(EncodeLengthPrefixedList(nested)), nested);
}

// Inside a peer load a list's items are checked before they are made: the slots, a non-ASCII text's wide copy
// and each item; one past what the load has left is refused before its block exists.
TEST(UFuncoesLengthPrefixed, InsideAPeerLoadAnItemIsCheckedBeforeItIsMade)
{
    const String longItem(100000, 'x');
    for (const String& text :
         {EncodeLengthPrefixedList({"ab", "xyz", longItem}), EncodeLengthPrefixedList({"ab", "é", longItem})}) {
        SCOPED_TRACE(text.substr(0, 12));
        {
            const TPeerLoad load = TPeerLoad::Apart(uint64_t(1) << 30);
            const TStringArray items = DecodeLengthPrefixedList(text);
            EXPECT_EQ(items.size(), 3u);
            EXPECT_GE(TPeerLoad::Held(), longItem.size());
        }
        const TPeerLoad load = TPeerLoad::Apart(longItem.size() / 2);
        EXPECT_THROW(DecodeLengthPrefixedList(text), EPeerLoadExceeded);
        EXPECT_LE(TPeerLoad::Peak(), longItem.size() / 2);
    }
}

TEST(UFuncoesLengthPrefixed, KeyedItems)
{
    const String list = EncodeLengthPrefixedList({"Name:Joe"});
    EXPECT_EQ(list, "8-Name:Joe");
    EXPECT_EQ(ReadLengthPrefixedValue(list, "name"), "Joe");
    EXPECT_FALSE(HasLengthPrefixedKey(list, "name"));
    EXPECT_TRUE(HasLengthPrefixedKey(list, "Name"));

    const TStringArray items{"K:a:b", "Empty:", "key:second", "AÇÃO:1", "NoColon", "Gate:Lane:Exit:3"};
    const struct {
        const char* Key;
        const char* Value;
    } cases[] = {
        {"k", "a:b"},  // first item wins, the value keeps its colons
        {"EMPTY", ""},
        {"ação", "1"},
        {"Missing", ""},
        {"NoColon", ""},
        {"K:a", "b"},
        {"gate:lane:exit", "3"}, // a key holding ":" ends at the item's ":" after as many
        {"Lane", ""},            // a key never starts inside an item
    };
    for (const auto& c : cases) EXPECT_EQ(FindKeyValue(items, c.Key), c.Value) << c.Key;
    EXPECT_TRUE(HasKeyItem(items, "K"));
    EXPECT_FALSE(HasKeyItem(items, "k"));
    EXPECT_FALSE(HasKeyItem(items, "NoColon"));
}

// ---- Digests and tokens ----

TEST(UFuncoesDigest, PublishedDigestsOfAbc)
{
    const struct {
        int Algorithm;
        const char* Hex;
    } cases[] = {
        {TCrypt::MD5, "900150983CD24FB0D6963F7D28E17F72"},
        {TCrypt::SHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {TCrypt::SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {TCrypt::SHA512, "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                         "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
        {7, "900150983CD24FB0D6963F7D28E17F72"},   // unknown numbers select MD5
        {-1, "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Algorithm);
        EXPECT_EQ(TCrypt::Hash(String("abc"), c.Algorithm), c.Hex);
        EXPECT_EQ(TCrypt::Hash(Bytes("abc"), c.Algorithm), c.Hex);
        EXPECT_EQ(TCrypt::HashBytes(Bytes("abc"), c.Algorithm).size(), std::strlen(c.Hex) / 2);
    }
    EXPECT_EQ(TCrypt::HashBytes(Bytes("abc"), TCrypt::MD5)[0], 0x90);
}

TEST(UFuncoesDigest, EmptyInputGivesEmptyDigestAndTextIsHashedAsUtf8)
{
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(TCrypt::Hash(String()), "");
        EXPECT_EQ(TCrypt::Hash(String(), a), "");
        EXPECT_EQ(TCrypt::Hash(TBytes(), a), "");
        EXPECT_TRUE(TCrypt::HashBytes({}, a).empty());
    }
    EXPECT_EQ(TCrypt::Hash(String("é"), TCrypt::SHA256), TCrypt::Hash(TBytes{0xC3, 0xA9}, TCrypt::SHA256));
}

TEST(UFuncoesDigest, ConcurrentCallsShareTheObjectsSafely)
{
    const String md5 = TCrypt::Hash(String("abc"), TCrypt::MD5);
    const String sha512 = TCrypt::Hash(String("abc"), TCrypt::SHA512);
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const int a = (t + i) % 2 == 0 ? TCrypt::MD5 : TCrypt::SHA512;
                if (TCrypt::Hash(String("abc"), a) != (a == TCrypt::MD5 ? md5 : sha512)) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(UFuncoesDigest, StopProcedureFreesAndNextCallRecreates)
{
    const test::TSavedLibraryTables tables;
    InitUFuncoesCrypt();
    ASSERT_EQ(TCrypt::Hash(String("abc"), TCrypt::SHA1), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    const auto stops = StopProcs();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(StartProcs().empty());
    stops[0]();
    stops[0]();  // a second shutdown finds nothing to free
    EXPECT_EQ(TCrypt::Hash(String("abc"), TCrypt::SHA1), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(UFuncoesDigest, RandomTokensAreFreshUpperCaseHex)
{
    std::set<String> seen;
    for (int i = 0; i < 200; ++i) {
        const String token = CreateRandomToken();
        EXPECT_EQ(token.size(), 32u);
        const auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
        EXPECT_TRUE(std::all_of(token.begin(), token.end(), upperHex)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
}
