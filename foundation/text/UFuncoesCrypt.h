// Encodings and digests: Base64, zlib compression, the length-prefixed text list, digests and random
// tokens. Nothing here raises: a failure answers an empty result. Inside a peer load (UPeerLoad.h) the inflate
// and the length-prefixed lists check what they are about to make against it, and raise what it cannot take.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fc {

// Base64 (standard alphabet, "=" padding, no line breaks). Decoding reads whole groups of four
// characters and stops at a character outside the alphabet or after a padded group.
String BytesToBase64(const TBytes& Bytes);
String AnsiToBase64(const AnsiString& Text);
String StringToBase64(const String& Text);        // of the text's Windows-1252 form
String StringToBase64Utf8(const String& Text);    // of the text's UTF-8 form
TBytes Base64ToBytes(const String& Text);
AnsiString Base64ToUtf8(const String& Text);      // the decoded bytes, as they are
String Base64Utf8ToString(const String& Text);    // the decoded bytes read as UTF-8

// zlib format at the default level. Data that would inflate past MaxSize counts as a failure, and so does data
// past ZMaxDecompressedSize given to compress: its compressed form could not be read back. Inside a peer load
// a stream is counted before its bytes are made, and raises when the load cannot take them.
constexpr size_t ZMaxDecompressedSize = 64u * 1024 * 1024;
TBytes ZCompressBytes(const TBytes& Bytes);
TBytes ZDecompressBytes(const TBytes& Bytes, size_t MaxSize = ZMaxDecompressedSize);
String CompressStringToBase64(const String& Text);     // UTF-8, zlib, Base64
String DecompressStringFromBase64(const String& Text); // Base64, zlib, UTF-8

// Length-prefixed lists: each non-empty item written as its length in UTF-16 code units, "-" and the
// item ("2-ab3-xyz"). A keyed item reads "Key:Value".
String EncodeLengthPrefixedList(const TStringArray& Items);
int64_t CountLengthPrefixedItems(const String& Text);
TStringArray DecodeLengthPrefixedList(const String& Text);
String FindKeyValue(const TStringArray& Items, const String& Key);      // key without regard to case
String ReadLengthPrefixedValue(const String& Text, const String& Key);
bool HasKeyItem(const TStringArray& Items, const String& Key);          // key compared exactly
bool HasLengthPrefixedKey(const String& Text, const String& Key);

// FindKeyValue over one list for many keys: the items are indexed once by the key before their first ":", so
// reading every entry of a list of n items takes about n steps, not n squared. The items must outlive it.
class TKeyValueIndex {
public:
    explicit TKeyValueIndex(const TStringArray& Items);
    // What FindKeyValue(Items, Key) answers.
    String Find(const String& Key) const;

private:
    const TStringArray& FItems;
    std::vector<std::pair<uint64_t, uint32_t>> FByKey; // hash of the folded key, item index; sorted
};

// Digests, as upper-case hexadecimal or raw bytes; an empty input gives an empty digest. Every call
// goes through one process-wide lock around digest objects made once per algorithm.
class TCrypt {
public:
    static constexpr int MD5 = 0;
    static constexpr int SHA1 = 1;
    static constexpr int SHA256 = 2;
    static constexpr int SHA512 = 3;  // any other number selects MD5

    static String Hash(const String& Text, int Algorithm = MD5);  // of the text's UTF-8 form
    static String Hash(const TBytes& Data, int Algorithm = MD5);
    static TBytes HashBytes(const TBytes& Data, int Algorithm = MD5);
};

// 32 upper-case hexadecimal characters, fresh on every call (login and session nonces).
String CreateRandomToken();

// Registers the stop procedure that frees the digest objects.
void InitUFuncoesCrypt();

} // namespace fc
