// Lists that travel inside a parameter container: the Integer "CO" with the item count, then one Bytes
// parameter "REC<i>" per item (i from 0) holding the item's own serialized form.
#pragma once

#include "UCommunicationLibrary.h"
#include "UListsLibrary.h"
#include "USerializationLibrary.h"
#include "UWholeSave.h"

namespace fc {

// ---- Non-template parts of the list codec
String SerializableListItemName(int index);
// "CO", read leniently (0 when missing or of another kind); -1 for a count the container's form could not hold
// (PeerCountFits: each item a "REC<i>" parameter taking itemMemory once loaded), which the load refuses.
int ReadSerializableListCount(TCommParams& params, size_t itemMemory);
void WriteSerializableListCount(TCommParams& params, int count);
// What a list's node costs besides its item: its slot in the list and the allocator's header.
constexpr size_t kListNodeOverhead = 24;
// What sorting a loaded list takes for each item: its key entry and its slot in the sorted order.
constexpr size_t kListSortBytes = 24;

template <class T>
class TSerializableSimpleDataList : public TSimpleDataList<T> {
public:
    // A record with a field table travels by it; any other item type as an empty array.
    virtual TBytes SerializeItem(const T& item)
    {
        if constexpr (HasFieldTable<T>) {
            return TRecordSerialization<T>::Serialize(item);
        } else {
            (void)item;
            return {};
        }
    }
    // False for an item type without a field table, and for item bytes that are not a container.
    virtual bool DeserializeItem(T& item, const TBytes& data)
    {
        if constexpr (HasFieldTable<T>) {
            return TRecordSerialization<T>::DeserializeForm(item, data);
        } else {
            (void)item;
            (void)data;
            return false;
        }
    }

    // The memory one loaded item takes at the least, which a count pays before its list is made; a list whose
    // items own objects adds them. What the items hold beyond it is counted as they are made.
    virtual size_t ItemMemory() const { return sizeof(typename TSimpleDataList<T>::Node) + kListNodeOverhead; }

    // False on any error, which is reported to the save under way; the parameters already written stay.
    virtual bool SaveParams(TCommParams& params)
    {
        try {
            WriteSerializableListCount(params, this->Count());
            int i = 0;
            for (const T& item : *this) params.CreateBytesParam(SerializableListItemName(i++), SerializeItem(item));
            return true;
        } catch (...) {
            TWholeSave::ReportLoss("a list's items");
            return false;
        }
    }

    // True when every item decoded. A missing "REC<i>" stops the load there, keeping the items before it. An
    // item that does not decode is added as the failed decoding left it, and ends the load: copying it on to the
    // count would let one forged count fill memory with copies of one large item.
    virtual bool LoadParams(TCommParams& params)
    {
        try {
            this->Clear();
            const int count = ReadSerializableListCount(params, ItemMemory());
            if (count < 0) return false;
            T item{};
            typename TSimpleDataList<T>::TLoad load(*this);
            for (int i = 0; i < count; ++i) {
                // What the items before made is counted: a load past what its bytes allow ends here.
                TPeerLoad::Check();
                const TCommParamBytes* data = nullptr;
                if (!params.LookupParam(SerializableListItemName(i), data) || !data) return false;
                const bool ok = DeserializeItem(item, data->Data());
                // The item's copy in its node holds about what its form carried.
                TPeerLoad::Need(data->Data().size());
                this->Add(item);
                if (!ok) return false;
            }
            // A sorted list sorts its load as it ends, on a key entry and a slot for each item.
            if (this->Sorted()) TPeerLoad::Need(uint64_t(count) * kListSortBytes);
            return true;
        } catch (...) {
            return false;
        }
    }

    virtual TBytes Serialize()
    {
        try {
            TCommParams params;
            SaveParams(params);
            return params.Serialize();
        } catch (...) {
            TWholeSave::ReportLoss("a list's form");
            return {};
        }
    }
    // No bytes read as an empty list; bytes that are not a container answer false with the list emptied.
    virtual bool Deserialize(const TBytes& data)
    {
        try {
            TCommParams params;
            if (!params.Deserialize(data) && !data.empty()) {
                this->Clear();
                return false;
            }
            return LoadParams(params);
        } catch (...) {
            return false;
        }
    }
};

// Texts ordered without regard to case; each item a container with the String "Data".
class TSerializableStringList : public TSerializableSimpleDataList<String> {
public:
    TBytes SerializeItem(const String& item) override;
    bool DeserializeItem(String& item, const TBytes& data) override;

protected:
    int CompareItems(const String& a, const String& b) const override;
    TSortText ItemSortText(const String& a) const override { return {a, TSortTextOrder::Folded}; }
};

// Date-and-time values in time order; each item a container with the DateTime "Data".
class TSerializableDateTimeList : public TSerializableSimpleDataList<TDateTime> {
public:
    TBytes SerializeItem(const TDateTime& item) override;
    bool DeserializeItem(TDateTime& item, const TBytes& data) override;

protected:
    int CompareItems(const TDateTime& a, const TDateTime& b) const override;
};

// Compiled once in the unit: the instances on texts, Integer and date-and-time values.
extern template class TSerializableSimpleDataList<String>;
extern template class TSerializableSimpleDataList<int32_t>;
extern template class TSerializableSimpleDataList<TDateTime>;

} // namespace fc
