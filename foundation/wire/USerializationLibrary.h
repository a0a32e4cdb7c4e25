// Field-table serialization: the fields of a record, or the public fields of an object (its own class's first,
// then its ancestors'), written into a TCommParams one parameter per field, named after the field, and read back.
#pragma once

#include "UCommunicationLibrary.h"
#include "URtti.h"

#include <functional>

namespace fc {

// Called for a field of a kind the walker does not write itself (object references, other arrays, ...).
using TUnsupportedFieldTypeProc = std::function<void(const String& fieldName, TCommParams& params)>;

// ---- Walkers over a field table. None lets an exception out: an error ends the walk with false. ------------

bool SaveRecordParams(const TFieldTable& type, const void* data, TCommParams& params,
                      const TUnsupportedFieldTypeProc& hook = {});
bool LoadRecordParams(const TFieldTable& type, void* data, TCommParams& params,
                      const TUnsupportedFieldTypeProc& hook = {});
TBytes SerializeRecord(const TFieldTable& type, const void* data, const TUnsupportedFieldTypeProc& hook = {});
bool DeserializeRecord(const TFieldTable& type, void* data, const TBytes& bytes,
                       const TUnsupportedFieldTypeProc& hook = {});

// The front for one record type: takes the walk lock around the walk.
template <HasFieldTable T>
struct TRecordSerialization {
    static TBytes Serialize(const T& record, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return SerializeRecord(T::FcFieldTable(), &record, hook);
    }
    static bool Deserialize(T& record, const TBytes& data, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return DeserializeRecord(T::FcFieldTable(), &record, data, hook);
    }
    // Non-empty bytes that are not a container answer false and change nothing.
    static bool DeserializeForm(T& record, const TBytes& data)
    {
        TRtti lock;
        TCommParams params;
        if (!params.Deserialize(data) && !data.empty()) return false;
        return LoadRecordParams(T::FcFieldTable(), &record, params);
    }
    static bool SaveParams(const T& record, TCommParams& params, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return SaveRecordParams(T::FcFieldTable(), &record, params, hook);
    }
    static bool LoadParams(T& record, TCommParams& params, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return LoadRecordParams(T::FcFieldTable(), &record, params, hook);
    }
};

// Base of a record that travels as its field-table form: Serialize and Deserialize by the record's own table.
template <class R>
struct TRecordForm {
    TBytes Serialize() const { return TRecordSerialization<R>::Serialize(static_cast<const R&>(*this)); }
    // Non-empty bytes that are not a container answer false and change nothing.
    bool Deserialize(const TBytes& data) { return TRecordSerialization<R>::DeserializeForm(static_cast<R&>(*this), data); }
};

// Objects: the table of the object's own (most derived) class, then its parents' tables. The save skips
// unsupported public fields; the load hands them to the hook.
struct TClassSerialization {
    static bool SaveClassParams(const TFieldTable& type, const void* data, TCommParams& params,
                                const TUnsupportedFieldTypeProc& hook = {});
    static bool LoadClassParams(const TFieldTable& type, void* data, TCommParams& params,
                                const TUnsupportedFieldTypeProc& hook = {});

    template <class C>
    static bool SaveClassParams(const C& object, TCommParams& params, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return SaveClassParams(object.GetFieldTable(), dynamic_cast<const void*>(&object), params, hook);
    }
    template <class C>
    static bool LoadClassParams(C& object, TCommParams& params, const TUnsupportedFieldTypeProc& hook = {})
    {
        TRtti lock;
        return LoadClassParams(object.GetFieldTable(), dynamic_cast<void*>(&object), params, hook);
    }
};

// Base of objects that serialize themselves.
class TSerializableObject {
    FC_CLASS_ROOT(TSerializableObject)
public:
    virtual ~TSerializableObject() = default;
    // The base writes and reads nothing and answers false.
    virtual bool SaveParams(TCommParams& params);
    virtual bool LoadParams(TCommParams& params);
    // Neither lets an exception out: a failed save gives no bytes, a failed load false. Non-empty bytes that
    // are not a container answer false without a load; no bytes load as an empty container.
    TBytes Serialize();
    bool Deserialize(const TBytes& data);
};

// ---- Geometry records ------------------------------------------------------------------------------------

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    FC_RECORD(TPoint, X, Y)
    bool operator==(const TPoint&) const = default;
};

// The corners TopLeft and BottomRight share storage with Left, Top, Right and Bottom, so they travel twice.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    TPoint TopLeft() const { return {Left, Top}; }
    TPoint BottomRight() const { return {Right, Bottom}; }
    bool operator==(const TRect&) const = default;

    using FcFieldTableOwner = TRect;
    static const TFieldTable& FcFieldTable();
};

using TPointArray = std::vector<TPoint>;

// "CO" and one Bytes "PT<k>" per point, k from 1. On any failure the output stays empty.
void SerializePointArray(const TPointArray& points, TBytes& data);
// True only when every point decoded; a blob without "CO" leaves the array as it was and answers true.
bool DeserializePointArray(const TBytes& data, TPointArray& points);

} // namespace fc
