#include "UFuncoesCrypt.h"

#include "UFuncoes.h"
#include "ULibrary.h"
#include "UPeerLoad.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <new>

namespace fc {
namespace {

// ---- Base64 ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char C)
{
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
}

String EncodeBase64(const uint8_t* P, size_t Len)
{
    String out;
    out.reserve((Len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= Len; i += 3) {
        const uint32_t v = uint32_t(P[i]) << 16 | uint32_t(P[i + 1]) << 8 | P[i + 2];
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (Len - i == 1) {
        const uint32_t v = uint32_t(P[i]) << 16;
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (Len - i == 2) {
        const uint32_t v = uint32_t(P[i]) << 16 | uint32_t(P[i + 1]) << 8;
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

TBytes DecodeBase64(const String& Text)
{
    TBytes out;
    const size_t whole = Text.size() / 4 * 4;
    out.reserve(whole / 4 * 3);
    for (size_t g = 0; g < whole; g += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = Text[g + k];
            if (c == '=' && k >= 2) {
                ++pad;
                v[k] = 0;
            } else {
                v[k] = pad > 0 ? -1 : Base64Value(c);  // a data character after "=" is malformed
                if (v[k] < 0) return out;
            }
        }
        const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(bits));
        if (pad > 0) break;  // padding ends the data
    }
    return out;
}

String BytesAsText(const TBytes& B) { return String(B.begin(), B.end()); }
TBytes TextAsBytes(const std::string& S) { return TBytes(S.begin(), S.end()); }

// ---- zlib ----

// zlib counts in 32 bits; larger buffers are fed in slices.
constexpr size_t kZSlice = UINT_MAX;

TBytes Deflate(const uint8_t* P, size_t Len)
{
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    TBytes out(std::max<size_t>(64, Len / 2 + 64));
    size_t used = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && Len > 0) {
            const size_t slice = std::min(Len, kZSlice);
            zs.next_in = const_cast<Bytef*>(P);
            zs.avail_in = static_cast<uInt>(slice);
            P += slice;
            Len -= slice;
        }
        if (used == out.size()) out.resize(out.size() * 2);
        const size_t room = std::min(out.size() - used, kZSlice);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, Len == 0 ? Z_FINISH : Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            return {};
        }
    }
    deflateEnd(&zs);
    out.resize(used);
    return out;
}

// One pass over a zlib stream: into Dest when given (which holds exactly Limit bytes), else only counted. False
// for a stream that is malformed, cut short, or holds more than Limit bytes; counting stops as soon as it does.
bool InflatePass(const uint8_t* P, size_t Len, uint64_t Limit, uint8_t* Dest, uint64_t& Total)
{
    z_stream zs{};
    // The inflate's state and window are counted into the peer load open on the thread, as any block is.
    zs.zalloc = [](voidpf, uInt items, uInt size) -> voidpf { return PeerHeapAlloc(size_t(items) * size); };
    zs.zfree = [](voidpf, voidpf block) { PeerHeapFree(block); };
    if (inflateInit(&zs) != Z_OK) return false;
    constexpr size_t kScratch = 64 * 1024;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratch]);
    Total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END && Total <= Limit) {
        if (zs.avail_in == 0) {
            if (Len == 0) break;  // cut short
            const size_t slice = std::min(Len, kZSlice);
            zs.next_in = const_cast<Bytef*>(P);
            zs.avail_in = static_cast<uInt>(slice);
            P += slice;
            Len -= slice;
        }
        // Past Dest's end the output lands in the scratch: a byte there is one more than the stream may hold.
        const bool inDest = Dest && Total < Limit;
        const size_t room = inDest ? std::min<uint64_t>(Limit - Total, kZSlice) : kScratch;
        zs.next_out = inDest ? Dest + Total : scratch.get();
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        Total += room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        if (rc == Z_BUF_ERROR && zs.avail_in != 0) break;  // no progress with input left
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END && Total <= Limit;
}

// The stream inflated into Out. The first pass only counts, so a stream that would inflate past MaxSize, or
// past what the open peer load has left (which raises), is refused before anything is allocated for it.
template <class Out>
bool Inflate(const uint8_t* P, size_t Len, size_t MaxSize, Out& Result)
{
    const uint64_t left = TPeerLoad::Left();
    uint64_t total = 0;
    if (!InflatePass(P, Len, std::min<uint64_t>(MaxSize, left), nullptr, total)) {
        if (left < MaxSize && total > left) TPeerLoad::Need(total); // raises, and marks the load refused
        return false;
    }
    TPeerLoad::Need(total);
    Result.resize(static_cast<size_t>(total));
    uint64_t again = 0;
    return InflatePass(P, Len, total, reinterpret_cast<uint8_t*>(Result.data()), again) && again == total;
}

// ---- Length-prefixed lists ----

// Calls Item(start, count) for each item found in the text, in order; positions and lengths count UTF-16 code
// units, which are bytes in an ASCII text.
template <class Char, typename F>
void ScanLengthPrefixed(std::basic_string_view<Char> U, F&& Item)
{
    size_t itemStart = 0;
    for (size_t i = 0; i < U.size(); ++i) {
        if (U[i] != Char('-')) continue;
        if (i == itemStart) return;
        int64_t n = 0;
        for (size_t k = itemStart; k < i; ++k) {
            if (U[k] < Char('0') || U[k] > Char('9')) return;
            n = n * 10 + (U[k] - Char('0'));
            if (n > INT32_MAX) return;
        }
        const size_t start = i + 1;
        // A length that runs past the end takes what remains.
        const size_t count = std::min<size_t>(static_cast<size_t>(n), U.size() - start);
        Item(start, count);
        itemStart = start + count;
        i = itemStart - 1;
    }
}

bool IsAsciiText(std::string_view Text)
{
    return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a text item holds of the heap besides its slot in the list.
uint64_t TextHeap(size_t bytes) { return bytes < sizeof(String) / 2 ? 0 : bytes + 1; }

// ---- Digests ----

constexpr const char* kDigestNames[] = {"MD5", "SHA1", "SHA256", "SHA512"};

struct TDigestObject {
    EVP_MD* Md = nullptr;
    EVP_MD_CTX* Ctx = nullptr;
};

// The lock lives for the whole process; the stop procedure frees only the digest objects behind it,
// so a digest call racing the shutdown never touches a freed lock.
std::mutex& DigestLock()
{
    static std::mutex lock;
    return lock;
}

std::array<TDigestObject, 4>& DigestObjects()
{
    static std::array<TDigestObject, 4> objects;
    return objects;
}

void FreeDigestObjects()
{
    std::lock_guard g(DigestLock());
    for (TDigestObject& d : DigestObjects()) {
        EVP_MD_CTX_free(d.Ctx);
        EVP_MD_free(d.Md);
        d = {};
    }
}

String ToHexUpper(const TBytes& B)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    String out;
    out.reserve(B.size() * 2);
    for (uint8_t b : B) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

TBytes Digest(const void* Data, size_t Len, int Algorithm)
{
    if (Len == 0) return {};
    if (Algorithm < 0 || Algorithm > 3) Algorithm = TCrypt::MD5;
    std::lock_guard g(DigestLock());
    TDigestObject& d = DigestObjects()[static_cast<size_t>(Algorithm)];
    if (d.Md == nullptr) d.Md = EVP_MD_fetch(nullptr, kDigestNames[Algorithm], nullptr);
    if (d.Ctx == nullptr) d.Ctx = EVP_MD_CTX_new();
    if (d.Md == nullptr || d.Ctx == nullptr) return {};
    TBytes out(static_cast<size_t>(EVP_MD_get_size(d.Md)));
    unsigned int outLen = 0;
    if (EVP_DigestInit_ex(d.Ctx, d.Md, nullptr) != 1 || EVP_DigestUpdate(d.Ctx, Data, Len) != 1 ||
        EVP_DigestFinal_ex(d.Ctx, out.data(), &outLen) != 1)
        return {};
    out.resize(outLen);
    return out;
}

} // namespace

// ---- Base64 ----

String BytesToBase64(const TBytes& Bytes) { return EncodeBase64(Bytes.data(), Bytes.size()); }

String AnsiToBase64(const AnsiString& Text)
{
    return EncodeBase64(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

String StringToBase64(const String& Text) { return AnsiToBase64(StringToAnsi(Text)); }

String StringToBase64Utf8(const String& Text)
{
    return EncodeBase64(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

TBytes Base64ToBytes(const String& Text) { return DecodeBase64(Text); }

AnsiString Base64ToUtf8(const String& Text) { return AnsiString(BytesAsText(DecodeBase64(Text))); }

String Base64Utf8ToString(const String& Text)
{
    // Through UTF-16 so malformed sequences come back as U+FFFD, never as invalid UTF-8.
    return Utf16ToUtf8(Utf8ToUtf16(BytesAsText(DecodeBase64(Text))));
}

// ---- zlib ----

TBytes ZCompressBytes(const TBytes& Bytes)
{
    if (Bytes.empty() || Bytes.size() > ZMaxDecompressedSize) return {};
    try {
        return Deflate(Bytes.data(), Bytes.size());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

TBytes ZDecompressBytes(const TBytes& Bytes, size_t MaxSize)
{
    TBytes out;
    try {
        if (Bytes.empty() || !Inflate(Bytes.data(), Bytes.size(), MaxSize, out)) return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

String CompressStringToBase64(const String& Text)
{
    if (Text.empty()) return {};
    return BytesToBase64(ZCompressBytes(TextAsBytes(Text)));
}

String DecompressStringFromBase64(const String& Text)
{
    if (Text.empty()) return {};
    try {
        // The decoded bytes, three quarters of the text.
        TPeerLoad::Need(Text.size());
        const TBytes packed = Base64ToBytes(Text);
        String text;
        if (packed.empty() || !Inflate(packed.data(), packed.size(), ZMaxDecompressedSize, text)) return {};
        if (IsWellFormedUtf8(text)) return text;
        // Malformed sequences become U+FFFD, by way of UTF-16: three more copies of the text.
        TPeerLoad::Need(uint64_t(text.size()) * 6);
        return Utf16ToUtf8(Utf8ToUtf16(text));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// ---- Length-prefixed lists ----

String EncodeLengthPrefixedList(const TStringArray& Items)
{
    String out;
    for (const String& item : Items) {
        if (item.empty()) continue;
        out += std::to_string(IsAsciiText(item) ? item.size() : Utf8ToUtf16(item).size());
        out += '-';
        out += item;
    }
    return out;
}

int64_t CountLengthPrefixedItems(const String& Text)
{
    int64_t n = 0;
    auto count = [&](size_t, size_t) { ++n; };
    if (IsAsciiText(Text))
        ScanLengthPrefixed(std::string_view(Text), count);
    else
        ScanLengthPrefixed(std::u16string_view(Utf8ToUtf16(Text)), count);
    return n;
}

TStringArray DecodeLengthPrefixedList(const String& Text)
{
    // Each item is checked against the load before it is made.
    TStringArray items;
    auto decode = [&](auto units, auto item) {
        size_t n = 0;
        ScanLengthPrefixed(units, [&](size_t, size_t) { ++n; });
        TPeerLoad::Need(uint64_t(n) * sizeof(String));
        items.reserve(n);
        ScanLengthPrefixed(units, [&](size_t start, size_t count) { items.push_back(item(start, count)); });
    };
    if (IsAsciiText(Text)) {
        const std::string_view text(Text);
        decode(text, [&](size_t start, size_t count) {
            TPeerLoad::Need(TextHeap(count));
            return String(text.substr(start, count));
        });
    } else {
        TPeerLoad::Need(uint64_t(Text.size()) * sizeof(char16_t));
        const std::u16string u = Utf8ToUtf16(Text);
        const std::u16string_view units(u);
        decode(units, [&](size_t start, size_t count) {
            // A code unit is at most three bytes of UTF-8.
            TPeerLoad::Need(TextHeap(3 * count));
            return Utf16ToUtf8(units.substr(start, count));
        });
    }
    return items;
}

String FindKeyValue(const TStringArray& Items, const String& Key)
{
    // No other character folds to ":", so a key can only end at the item's ":" that follows as many as the key
    // holds, whatever the byte lengths of its case forms. Trying every ":" instead would copy a long value once
    // per ":" in it.
    const size_t colons = static_cast<size_t>(std::count(Key.begin(), Key.end(), ':'));
    for (const String& item : Items) {
        size_t p = item.find(':');
        for (size_t seen = 0; seen < colons && p != String::npos; ++seen) p = item.find(':', p + 1);
        if (p != String::npos && TextEquals(item.substr(0, p), Key)) {
            // The value is a copy of a text a peer may have made megabytes long.
            TPeerLoad::Need(TextHeap(item.size() - p - 1));
            return item.substr(p + 1);
        }
    }
    return {};
}

TKeyValueIndex::TKeyValueIndex(const TStringArray& Items) : FItems(Items)
{
    TPeerLoad::Need(uint64_t(Items.size()) * sizeof(FByKey[0]));
    FByKey.reserve(Items.size());
    // A text's items are far fewer than 2^32: it is bounded by what inflates, 64 MiB.
    for (size_t i = 0; i < Items.size(); ++i) {
        const size_t colon = Items[i].find(':');
        if (colon != String::npos)
            FByKey.emplace_back(FoldedTextHash(std::string_view(Items[i]).substr(0, colon)), static_cast<uint32_t>(i));
    }
    std::sort(FByKey.begin(), FByKey.end());
}

String TKeyValueIndex::Find(const String& Key) const
{
    // A key with a ":" can only match past an item's first one, which the index does not hold.
    if (Key.find(':') != String::npos) return FindKeyValue(FItems, Key);
    const uint64_t h = FoldedTextHash(Key);
    auto it = std::lower_bound(FByKey.begin(), FByKey.end(), std::make_pair(h, uint32_t{0}));
    for (; it != FByKey.end() && it->first == h; ++it) {
        const String& item = FItems[it->second];
        const size_t colon = item.find(':');
        if (TextEquals(item.substr(0, colon), Key)) return item.substr(colon + 1);
    }
    return {};
}

String ReadLengthPrefixedValue(const String& Text, const String& Key)
{
    return FindKeyValue(DecodeLengthPrefixedList(Text), Key);
}

bool HasKeyItem(const TStringArray& Items, const String& Key)
{
    const String prefix = Key + ":";
    return std::any_of(Items.begin(), Items.end(), [&](const String& item) { return item.starts_with(prefix); });
}

bool HasLengthPrefixedKey(const String& Text, const String& Key)
{
    return HasKeyItem(DecodeLengthPrefixedList(Text), Key);
}

// ---- Digests and tokens ----

String TCrypt::Hash(const String& Text, int Algorithm)
{
    return ToHexUpper(Digest(Text.data(), Text.size(), Algorithm));
}

String TCrypt::Hash(const TBytes& Data, int Algorithm)
{
    return ToHexUpper(Digest(Data.data(), Data.size(), Algorithm));
}

TBytes TCrypt::HashBytes(const TBytes& Data, int Algorithm) { return Digest(Data.data(), Data.size(), Algorithm); }

String CreateRandomToken()
{
    uint32_t r;
    do {
        FillSecureRandom(&r, sizeof r);
        r &= 0x7FFFFFFF;
    } while (r == 0x7FFFFFFF);  // the draw covers 0 to 2147483646
    const String seed = std::to_string(r) + std::to_string(TickCount()) + NewGUIDText();
    return TCrypt::Hash(seed, TCrypt::MD5);
}

void InitUFuncoesCrypt() { RegisterStopProc(FreeDigestObjects); }

} // namespace fc
