// Recording bookmarks with their optional recording locks, and the commands that set and remove them.
#pragma once

#include "UArrayLibrary.h"
#include "UCommCommandLibrary.h"
#include "UFastDIB.h"
#include "URegistrationLibrary.h"

namespace fc {

// Blob: "HashCode", "Title", "Color" (Integer), "StartDate", "EndDate" (DateTime), "Remarks", "User".
struct TBookmarkDBData {
    String HashCode; // the bookmark's key
    String Title;
    TColor Color = 0;
    TDateTime StartDate = 0;
    TDateTime EndDate = 0;
    String Remarks;
    String User;

    TBytes Serialize() const;
    // False for non-empty bytes that are not a container, and when "Color" or a date is missing or mistyped.
    bool Deserialize(const TBytes& Data);
};

// Blob: "Bookmark" and "Cameras" (Bytes), "LockRecording", "LockRecordingExpirationEnabled" (Boolean),
// "LockRecordingExpiration" (DateTime), "LockRecordings" (Bytes).
struct TBookmarkData {
    TBookmarkDBData Bookmark;
    TSerializableStringArray Cameras;
    bool LockRecording = false;
    bool LockRecordingExpirationEnabled = false;
    TDateTime LockRecordingExpiration = 0;
    TSerializableStringArray LockRecordings;

    TBytes Serialize() const;
    // False for non-empty bytes that are not a container and without "LockRecordingExpiration"; the nested
    // bookmark and arrays are read as far as they go without changing the answer.
    bool Deserialize(const TBytes& Data);
};

// ---- Commands

// "Data": the bookmark blob; the load answers its decoding.
class TCommCommandSetBookmark : public TCommCommand {
public:
    TBookmarkData Data;
    TCommCommandSetBookmark() = default;
    explicit TCommCommandSetBookmark(const TBookmarkData& AData) : Data(AData) {}
    FC_CLASS(TCommCommandSetBookmark, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "ErrorMsg" before the inherited "OK".
class TCommCommandSetBookmarkOK : public TCommCommandOK {
public:
    String ErrorMsg;
    TCommCommandSetBookmarkOK() = default;
    TCommCommandSetBookmarkOK(bool AOK, const String& AErrorMsg) : TCommCommandOK(AOK), ErrorMsg(AErrorMsg) {}
    FC_CLASS(TCommCommandSetBookmarkOK, TCommCommandOK, ErrorMsg)
};

// "HashCode", "RemoveRecordingLocks" (Boolean), "BookmarkTitle", "Cameras" (string array blob); the load
// answers the array's decoding.
class TCommCommandDelBookmark : public TCommCommand {
public:
    String HashCode;
    bool RemoveRecordingLocks = false;
    String BookmarkTitle;
    TSerializableStringArray Cameras;
    TCommCommandDelBookmark() = default;
    TCommCommandDelBookmark(const String& AHashCode, bool ARemoveRecordingLocks, const String& ABookmarkTitle,
                            const TSerializableStringArray& ACameras)
        : HashCode(AHashCode), RemoveRecordingLocks(ARemoveRecordingLocks), BookmarkTitle(ABookmarkTitle),
          Cameras(ACameras)
    {
    }
    FC_CLASS(TCommCommandDelBookmark, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// The registration result by its field table: "RegistrationError" as the enumerator's name.
class TCommCommandDelBookmarkOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandDelBookmarkOK, TCommCommandRegistrationResult)
};

// Registers the command classes above, in order.
void RegisterBookmarkCommands();
// Queues the command registration.
void InitBookmarkLibraryUnit();

} // namespace fc
