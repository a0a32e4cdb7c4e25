/*
 * Builds, once per process, the field tables that turn bookmark records into keyed byte blobs, and
 * routes the records' Serialize and Deserialize and the set and delete bookmark commands'
 * parameters through them. TBookmarkData carries the bookmark and two string arrays as inner blobs
 * through NestedBlob, whose loader never changes the outer answer. The command classes write their
 * fields under fixed keys. InitBookmarkLibraryUnit only queues RegisterBookmarkCommands through
 * AddCommandRegistration.
 */
#include "UBookmarkLibrary.h"

#include "UKeyCodec.h"

namespace fc {

namespace {

const TKeyCodec<TBookmarkDBData>& BookmarkDBCodec()
{
    using R = TBookmarkDBData;
    // A function-local static, so the table is built on the first call and shared by every later
    // Serialize and Deserialize. "Color" and both dates are marked Required, with Integer and
    // DateTime wires.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("HashCode", &R::HashCode)
        .Field("Title", &R::Title)
        .Field("Color", &R::Color, TColor(0), {.Wire = TWire::Integer, .Required = true})
        .Field("StartDate", &R::StartDate, 0.0, {.Wire = TWire::DateTime, .Required = true})
        .Field("EndDate", &R::EndDate, 0.0, {.Wire = TWire::DateTime, .Required = true})
        .Field("Remarks", &R::Remarks)
        .Field("User", &R::User);
    return c;
}

// A nested blob whose decoding does not change the answer of the record around it.
template <class R, class M>
TKeyCodec<R>& NestedBlob(TKeyCodec<R>& codec, const char* key, M R::*member)
{
    // Three lambdas: save writes the member's own serialized bytes under key, load feeds the bytes
    // read back to the member's Deserialize, and reset sets the member to M{}. The key is captured
    // as a pointer, so it must outlive the table; every call here passes a string literal.
    return codec.Custom(key,
        [key, member](const R& r, TCommParams& p, const TKeyContext&) { p.CreateBytesParam(key, (r.*member).Serialize()); },
        [key, member](R& r, TCommParams& p, const TKeyContext&) {
            (r.*member).Deserialize(p.ReadBytesParam(key, true));
            // Deserialize's answer is dropped, so a bad inner blob never fails the outer record.
            return true;
        },
        [member](R& r) { r.*member = M{}; });
}

const TKeyCodec<TBookmarkData>& BookmarkCodec()
{
    using R = TBookmarkData;
    // Built in an immediately invoked lambda because NestedBlob adds entries through a reference
    // rather than a chain. Entries go in this order: "Bookmark", "Cameras", the three lock fields,
    // then "LockRecordings".
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> codec;
        NestedBlob(codec, "Bookmark", &R::Bookmark);
        NestedBlob(codec, "Cameras", &R::Cameras);
        codec.Field("LockRecording", &R::LockRecording)
            .Field("LockRecordingExpirationEnabled", &R::LockRecordingExpirationEnabled)
            .Field("LockRecordingExpiration", &R::LockRecordingExpiration, 0.0,
                   {.Wire = TWire::DateTime, .Required = true});
        NestedBlob(codec, "LockRecordings", &R::LockRecordings);
        return codec;
    }();
    return c;
}

} // namespace

TBytes TBookmarkDBData::Serialize() const
{
    return BookmarkDBCodec().Serialize(*this);
}

bool TBookmarkDBData::Deserialize(const TBytes& Data)
{
    return BookmarkDBCodec().Deserialize(*this, Data);
}

TBytes TBookmarkData::Serialize() const
{
    return BookmarkCodec().Serialize(*this);
}

bool TBookmarkData::Deserialize(const TBytes& Data)
{
    return BookmarkCodec().Deserialize(*this, Data);
}

bool TCommCommandSetBookmark::SaveParams(TCommParams& params)
{
    // The "Data" entry holds the whole bookmark record as a nested record under that key.
    return GuardedCodec([&] { return SaveNestedRecord(params, "Data", Data); });
}

bool TCommCommandSetBookmark::LoadParams(TCommParams& params)
{
    // The command's load answer is LoadNestedRecord's answer for "Data".
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandDelBookmark::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        params.CreateStringParam("HashCode", HashCode);
        params.CreateBooleanParam("RemoveRecordingLocks", RemoveRecordingLocks);
        params.CreateStringParam("BookmarkTitle", BookmarkTitle);
        // "Cameras" is written last, after the three plain fields, and its nested save gives the
        // lambda's result.
        return SaveNestedRecord(params, "Cameras", Cameras);
    });
}

bool TCommCommandDelBookmark::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        HashCode = params.ReadStringParam("HashCode", true);
        RemoveRecordingLocks = params.ReadBooleanParam("RemoveRecordingLocks", true, false);
        BookmarkTitle = params.ReadStringParam("BookmarkTitle", true);
        // The three plain fields are read before the array, and the lambda's answer is the array's
        // load result.
        return LoadNestedRecord(params, "Cameras", Cameras);
    });
}

void RegisterBookmarkCommands()
{
    // Each request class is registered just before its reply class.
    RegisterCommCommand<TCommCommandSetBookmark>();
    RegisterCommCommand<TCommCommandSetBookmarkOK>();
    RegisterCommCommand<TCommCommandDelBookmark>();
    RegisterCommCommand<TCommCommandDelBookmarkOK>();
}

void InitBookmarkLibraryUnit()
{
    // Nothing is registered here. The function is handed on to be called later with the other
    // queued registrations.
    AddCommandRegistration(RegisterBookmarkCommands);
}

} // namespace fc
