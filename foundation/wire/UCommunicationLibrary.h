// The typed parameter container: the one serialization container of the system. Every command, record and
// list travels as the binary form of a TCommParams; nested records and lists as Bytes parameters inside one.
#pragma once

#include "UBaseTypes.h"
#include "UFuncoes.h"
#include "UPeerLoad.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace fc {

// The kind of a parameter; its ordinal is the tag byte of the binary form.
enum TCommParamType : uint8_t {
    ptInvalid = 0,
    ptInteger = 1,
    ptCardinal = 2,
    ptInt64 = 3,
    ptDouble = 4,
    ptDateTime = 5,
    ptBoolean = 6,
    ptAnsiString = 7,
    ptString = 8,
    ptBytes = 9,
    ptSingle = 10,
};

class EParamNotFound : public std::runtime_error {
public:
    EParamNotFound() : std::runtime_error("Parameter not found") {}
};

class EInvalidParamType : public std::runtime_error {
public:
    EInvalidParamType() : std::runtime_error("Invalid parameter type") {}
};

// Raised by a lookup in a container that holds two parameters of one name (ignoring case).
class EDuplicateParamName : public std::runtime_error {
public:
    explicit EDuplicateParamName(const String& name)
        : std::runtime_error("Duplicates not allowed: " + name) {}
};

// ---- Counts a peer sends --------------------------------------------------------------------------------

// A count follows the bytes of the form that carries it: a form that could not hold that many items, each at the
// fewest bytes one item can take, is refused before anything is allocated. Up to this many items a count is
// taken whenever the form has a byte for each, however small its items.
constexpr int64_t kPeerCountFloor = 4096;
// Past the floor, a count is also refused when its items would take more memory than this per byte of the
// form: an item of a large record can be a few bytes on the wire (an empty blob reads as a record at its
// defaults), and no item this build saves is smaller than its memory over this. An item's memory is counted
// as its size alone, so this leaves as much again for what items hold on the heap and for the parsed form.
constexpr size_t kPeerMemoryPerFormByte = 16;

// One item of a list a peer counts: the fewest bytes it takes in the form that carries the count (where each
// item's name carries its index in decimal, from FirstIndex, the digits add to them), and the memory it takes
// once loaded.
struct TPeerItem {
    size_t Bytes = 1;
    bool Numbered = false;
    int64_t FirstIndex = 0;
    size_t Memory = 0;
};

// One parameter per item, its name the prefix of prefixBytes and the index, its value at least valueBytes.
constexpr TPeerItem NumberedParam(size_t prefixBytes, size_t valueBytes, int64_t firstIndex, size_t memory)
{
    // The name's length byte, the tag and the value's length take six bytes.
    return {6 + prefixBytes + valueBytes, true, firstIndex, memory};
}

// One piece per item in a length-prefixed text ("12-REC1:..."), its key of keyBytes and the index before ":".
constexpr TPeerItem NumberedTextPiece(size_t keyBytes, int64_t firstIndex, size_t memory)
{
    // At least one digit of length and its "-", and the ":" after the key.
    return {3 + keyBytes, true, firstIndex, memory};
}

// The fewest bytes count items take (no more than UINT64_MAX); 0 for a count below 1.
uint64_t PeerItemsBytes(int64_t count, const TPeerItem& item);

// Whether a count read from a form of formBytes bytes is one a load sizes its list to: never negative, never
// above INT32_MAX, and either within the floor and the form's bytes, or no more items than the form could hold
// taking no more than kPeerMemoryPerFormByte per byte of it; and, inside a peer load, items whose memory the
// load can still take (TPeerLoad::Afford): a forged count is refused before its list is made.
bool PeerCountFits(int64_t count, size_t formBytes, const TPeerItem& item);

// ---- One parameter --------------------------------------------------------------------------------------

class TCommParam {
public:
    explicit TCommParam(const String& name);
    virtual ~TCommParam() = default;

    const String& Name() const { return FName; }

    virtual TCommParamType GetParamType() const { return ptInvalid; }
    virtual uint32_t DataSize() const { return 0; }
    // Copies DataSize() bytes; false (nothing written) when len is too small.
    virtual bool WriteData(uint8_t* buffer, size_t len) const;
    // Takes the value from len bytes; false when they cannot hold it.
    virtual bool ReadData(const uint8_t* buffer, size_t len);

private:
    String FName;
};

// Fixed-size kinds: a little-endian value of sizeof(T) bytes; a longer input takes the first bytes.
template <class T, TCommParamType Tag>
class TCommParamFixed : public TCommParam {
public:
    static constexpr TCommParamType Kind = Tag;
    explicit TCommParamFixed(const String& name, T value = T{}) : TCommParam(name), FData(value) {}
    T Data() const { return FData; }
    TCommParamType GetParamType() const override { return Tag; }
    uint32_t DataSize() const override { return sizeof(T); }
    bool WriteData(uint8_t* buffer, size_t len) const override;
    bool ReadData(const uint8_t* buffer, size_t len) override;

private:
    T FData;
};

using TCommParamInteger = TCommParamFixed<int32_t, ptInteger>;
using TCommParamCardinal = TCommParamFixed<uint32_t, ptCardinal>;
using TCommParamInt64 = TCommParamFixed<int64_t, ptInt64>;
using TCommParamDouble = TCommParamFixed<double, ptDouble>;
using TCommParamDateTime = TCommParamFixed<TDateTime, ptDateTime>;
using TCommParamSingle = TCommParamFixed<float, ptSingle>;

class TCommParamBoolean : public TCommParam {
public:
    static constexpr TCommParamType Kind = ptBoolean;
    explicit TCommParamBoolean(const String& name, bool value = false) : TCommParam(name), FData(value) {}
    bool Data() const { return FData; }
    TCommParamType GetParamType() const override { return ptBoolean; }
    uint32_t DataSize() const override { return 1; }
    bool WriteData(uint8_t* buffer, size_t len) const override;
    // True only for the byte 1.
    bool ReadData(const uint8_t* buffer, size_t len) override;

private:
    bool FData;
};

// Variable-size kinds: the bytes as held (AnsiString, Bytes) or the UTF-8 form (String).
template <class T, TCommParamType Tag>
class TCommParamBlob : public TCommParam {
public:
    static constexpr TCommParamType Kind = Tag;
    explicit TCommParamBlob(const String& name, T value = T{}) : TCommParam(name), FData(std::move(value)) {}
    const T& Data() const { return FData; }
    TCommParamType GetParamType() const override { return Tag; }
    uint32_t DataSize() const override { return static_cast<uint32_t>(FData.size()); }
    bool WriteData(uint8_t* buffer, size_t len) const override;
    bool ReadData(const uint8_t* buffer, size_t len) override;

private:
    T FData;
};

using TCommParamAnsiString = TCommParamBlob<AnsiString, ptAnsiString>;
using TCommParamString = TCommParamBlob<String, ptString>;
using TCommParamBytes = TCommParamBlob<TBytes, ptBytes>;

// ---- The container --------------------------------------------------------------------------------------

class TCommParams {
public:
    TCommParams();
    ~TCommParams();
    TCommParams(const TCommParams&) = delete;
    TCommParams& operator=(const TCommParams&) = delete;

    void ClearParams();
    int Count() const { return static_cast<int>(FParams.size()); }
    const TCommParam& Param(int index) const { return *FParams.at(index); }

    // Lookup ignores the case of A to Z; raises EDuplicateParamName when the container holds a name twice.
    bool ParamExists(const String& name);

    // Create*: append a parameter; existing names are not looked at.
    void CreateIntegerParam(const String& name, int32_t value);
    void CreateCardinalParam(const String& name, uint32_t value);
    void CreateInt64Param(const String& name, int64_t value);
    void CreateSingleParam(const String& name, float value);
    void CreateDoubleParam(const String& name, double value);
    void CreateDateTimeParam(const String& name, TDateTime value);
    void CreateBooleanParam(const String& name, bool value);
    void CreateAnsiStringParam(const String& name, const AnsiString& value);
    void CreateStringParam(const String& name, const String& value);
    void CreateBytesParam(const String& name, const TBytes& value);
    void CreateBytesParam(const String& name, TBytes&& value);
    // Appends a copy of p's value under the name given; false, and nothing added, for a kind it does not know.
    bool CreateParamCopy(const String& name, const TCommParam& p);

    // Read*: the value of a parameter of exactly that kind. Missing: EParamNotFound, other kind: EInvalidParamType,
    // unless useDefaultOnException, which answers the default instead.
    int32_t ReadIntegerParam(const String& name, bool useDefaultOnException = false, int32_t defaultValue = 0);
    uint32_t ReadCardinalParam(const String& name, bool useDefaultOnException = false, uint32_t defaultValue = 0);
    int64_t ReadInt64Param(const String& name, bool useDefaultOnException = false, int64_t defaultValue = 0);
    float ReadSingleParam(const String& name, bool useDefaultOnException = false, float defaultValue = 0);
    double ReadDoubleParam(const String& name, bool useDefaultOnException = false, double defaultValue = 0);
    TDateTime ReadDateTimeParam(const String& name, bool useDefaultOnException = false, TDateTime defaultValue = 0);
    bool ReadBooleanParam(const String& name, bool useDefaultOnException = false, bool defaultValue = false);
    AnsiString ReadAnsiStringParam(const String& name, bool useDefaultOnException = false,
                                   const AnsiString& defaultValue = {});
    String ReadStringParam(const String& name, bool useDefaultOnException = false, const String& defaultValue = {});
    TBytes ReadBytesParam(const String& name, bool useDefaultOnException = false, const TBytes& defaultValue = {});

    // The binary form; cached until the next change.
    const TBytes& Serialize();
    // The length of the binary form, without building it.
    size_t FormSize() const;
    // Replaces the content with the parameters read from data; false (and empty) when it is not a whole form.
    // Inside a peer load each parameter is checked against it before it is made: a form the load cannot take
    // raises EPeerLoadExceeded.
    bool Deserialize(const uint8_t* data, size_t len);
    bool Deserialize(const TBytes& data) { return Deserialize(data.data(), data.size()); }

    // Completes a nested section's prefix; no separator is used in this system, so the prefix stays as it is.
    static void DottedParamPrefix(String& prefix) { (void)prefix; }

    void AddParam(std::unique_ptr<TCommParam> param);
    // Removes every parameter of that name (compared as lookup does); false when there was none.
    bool DeleteParam(const String& name);
    // The parameter of that name, or none; raises EDuplicateParamName as every lookup does.
    const TCommParam* FindParam(std::string_view name);
    // FindParam without raising, for the loads that read a container field by field: false (and none) where
    // FindParam raises. The second form finds only a parameter of P's kind.
    bool LookupParam(std::string_view name, const TCommParam*& param);
    template <class P>
    bool LookupParam(std::string_view name, const P*& param)
    {
        const TCommParam* found = nullptr;
        const bool ok = LookupParam(name, found);
        param = found && found->GetParamType() == P::Kind ? static_cast<const P*>(found) : nullptr;
        return ok;
    }

private:
    template <class P, class V>
    V ReadParam(const String& name, bool useDefault, const V& defaultValue);
    void RebuildIndex();
    // The parameters of a form whose version byte has been checked; false when they are not all there.
    bool ReadForm(const uint8_t* data, size_t len);

    // A container of fewer parameters than this is searched in order: a record's nested blob holds a handful,
    // and hashing every field's name would cost more than comparing it with each.
    static constexpr size_t kIndexedFrom = 9;

    std::vector<std::unique_ptr<TCommParam>> FParams;
    // The index chains the parameters through two arrays, so building it allocates nothing per parameter: the
    // first position + 1 of each bucket (0: none), and per position its parameter, its name's hash and the
    // position + 1 of the next one in its bucket.
    struct TIndexLink {
        const TCommParam* Param;
        uint32_t Hash;
        uint32_t Next;
    };
    std::vector<uint32_t> FBuckets;
    std::vector<TIndexLink> FLinks;
    int FBucketBits = 0;
    // The position after the last parameter found: loads read a container in the order it was written, so
    // the next lookup is most often for the parameter there.
    size_t FNext = 0;
    bool FIndexValid = true;
    // The later of two parameters of one name, which every lookup raises for until the container changes.
    const TCommParam* FDuplicate = nullptr;
    TBytes FCache;
};

} // namespace fc
