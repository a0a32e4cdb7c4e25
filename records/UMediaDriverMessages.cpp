/*
 * Keeps a process-wide table of media-driver notices in the active language, guarded by one mutex.
 * BuildMediaDriverMessages fills a local table from kSources, fetching each translation outside
 * the lock, then moves it in. Readers copy entries under the same lock, and the release procedure
 * empties them. InitMediaDriverMessagesUnit hands build and release to the language registration.
 */
#include "UMediaDriverMessages.h"

#include "UTraducao.h"

#include <mutex>

namespace fc {

namespace {

// The fixed part of one row: its type and the identifier of its translated text.
struct TMessageSource {
    TMediaDriverMessageType Type;
    const char* TextID;
};

// In ID order; the text identifiers leave their own order from ID 17 on.
constexpr TMessageSource kSources[kMediaDriverMessageCount] = {
    {cmtInfo, "IDS_10000"},      {cmtInfo, "IDS_10001"},      {cmtInfo, "IDS_10002"},
    {cmtInfo, "IDS_10003"},      {cmtInfo, "IDS_10004"},      {cmtInfo, "IDS_10005"},
    {cmtInfo, "IDS_10006"},      {cmtAttention, "IDS_10007"}, {cmtInfo, "IDS_10008"},
    {cmtInfo, "IDS_10009"},      {cmtInfo, "IDS_10010"},      {cmtInfo, "IDS_10011"},
    {cmtInfo, "IDS_10012"},      {cmtInfo, "IDS_10013"},      {cmtInfo, "IDS_10014"},
    {cmtInfo, "IDS_10015"},      {cmtInfo, "IDS_10021"},      {cmtInfo, "IDS_10022"},
    {cmtInfo, "IDS_10023"},      {cmtAttention, "IDS_10016"}, {cmtAttention, "IDS_10017"},
    {cmtAttention, "IDS_10018"}, {cmtAttention, "IDS_10024"}, {cmtAttention, "IDS_10028"},
    {cmtAttention, "IDS_10019"}, {cmtAttention, "IDS_10020"}, {cmtAttention, "IDS_10025"},
    {cmtAttention, "IDS_10026"}, {cmtAttention, "IDS_10027"},
};

// Readers may run on any thread while the language listener rebuilds the table.
std::mutex TableLock;
TMediaDriverMessages Table;

void ReleaseMediaDriverMessages()
{
    std::lock_guard g(TableLock);
    for (TMediaDriverMessage& m : Table) m = {};
}

} // namespace

void BuildMediaDriverMessages()
{
    TMediaDriverMessages built;
    for (size_t k = 0; k < kMediaDriverMessageCount; ++k)
        built[k] = {static_cast<TMediaDriverMessageID>(k + 1), kSources[k].Type, GetTranslatedText(kSources[k].TextID)};
    std::lock_guard g(TableLock);
    Table = std::move(built);
}

TMediaDriverMessages MediaDriverMessages()
{
    std::lock_guard g(TableLock);
    // Returned by value, so the caller reads the copy outside the lock.
    return Table;
}

TMediaDriverMessage MediaDriverMessage(TMediaDriverMessageID ID)
{
    // Checked before locking: ID 0, or 30 and above, returns an empty entry; ID 1 reads Table[0].
    if (ID == midNone || ID > kMediaDriverMessageCount) return {};
    std::lock_guard g(TableLock);
    return Table[ID - 1];
}

void InitMediaDriverMessagesUnit() { RegisterLanguageTexts(BuildMediaDriverMessages, ReleaseMediaDriverMessages); }

} // namespace fc
