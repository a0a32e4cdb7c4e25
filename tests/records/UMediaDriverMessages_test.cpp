/*
 * Checks that the media driver message table is filled from translated texts when the start
 * procedures run, follows later language changes, and is empty again once the stop procedures run.
 * The fixture installs fake Portuguese and English data that translates only two of the
 * identifiers. Each test runs StartProcs before reading and StopProcs before it ends. The second
 * test reads from three threads while the main thread switches the language.
 */
#include "UMediaDriverMessages.h"

#include "FakeLocalizationLibrary.h"
#include "LibraryTablesTestSupport.h"
#include "ULibrary.h"
#include "ThreadTestSupport.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

// The identifiers behind the entries, in ID order, with each entry's type (A for attention).
const struct {
    // Entry k of the table must carry ID k + 1 with this identifier and type. Past IDS_10015 the
    // identifiers are not in numeric order, so this array has to keep the table's order and not
    // the numeric one.
    const char* TextID;
    TMediaDriverMessageType Type;
} kExpected[kMediaDriverMessageCount] = {
    {"IDS_10000", cmtInfo},      {"IDS_10001", cmtInfo},      {"IDS_10002", cmtInfo},
    {"IDS_10003", cmtInfo},      {"IDS_10004", cmtInfo},      {"IDS_10005", cmtInfo},
    {"IDS_10006", cmtInfo},      {"IDS_10007", cmtAttention}, {"IDS_10008", cmtInfo},
    {"IDS_10009", cmtInfo},      {"IDS_10010", cmtInfo},      {"IDS_10011", cmtInfo},
    {"IDS_10012", cmtInfo},      {"IDS_10013", cmtInfo},      {"IDS_10014", cmtInfo},
    {"IDS_10015", cmtInfo},      {"IDS_10021", cmtInfo},      {"IDS_10022", cmtInfo},
    {"IDS_10023", cmtInfo},      {"IDS_10016", cmtAttention}, {"IDS_10017", cmtAttention},
    {"IDS_10018", cmtAttention}, {"IDS_10024", cmtAttention}, {"IDS_10028", cmtAttention},
    {"IDS_10019", cmtAttention}, {"IDS_10020", cmtAttention}, {"IDS_10025", cmtAttention},
    {"IDS_10026", cmtAttention}, {"IDS_10027", cmtAttention},
};

class MediaDriverMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Data must be filled before the scope is made from it. FreeD_Traducao then drops texts
        // cached by an earlier test, and only after that is the unit initialised.
        UsePortugueseAndEnglish(Data, TranslationLine(u"IDS_10028", u"Atenção: H.265", u"Attention: H.265") +
                                          TranslationLine(u"IDS_10000", u"Sem suporte", u"Not supported"));
        Scope = std::make_unique<FakeLocalizationScope>(Data);
        LoadLanguageList();
        FreeD_Traducao();
        InitMediaDriverMessagesUnit();
    }
    void TearDown() override
    {
        // The fake scope ends first, so reloading the language list and freeing the cache leave
        // nothing of it for the next test.
        Scope.reset();
        LoadLanguageList();
        FreeD_Traducao();
    }
    static void Run(const std::vector<TStartStopProc>& Procs)
    {
        for (const auto& proc : Procs) proc();
    }
    TSavedLibraryTables Tables;
    FakeLocalizationData Data;
    std::unique_ptr<FakeLocalizationScope> Scope;
};

} // namespace

TEST_F(MediaDriverMessagesTest, TableFollowsTheLanguageFromStartToStop)
{
    SetActiveLanguage("pt-BR");
    EXPECT_EQ(MediaDriverMessage(midConfigH265).Msg, ""); // not built before start-up
    Run(StartProcs());

    const TMediaDriverMessages table = MediaDriverMessages();
    for (size_t k = 0; k < kMediaDriverMessageCount; ++k) {
        SCOPED_TRACE(kExpected[k].TextID);
        // Table positions start at 0 while IDs start at 1.
        EXPECT_EQ(table[k].ID, static_cast<TMediaDriverMessageID>(k + 1));
        EXPECT_EQ(table[k].MsgType, kExpected[k].Type);
        EXPECT_EQ(table[k].Msg, GetTranslatedText(kExpected[k].TextID));
        EXPECT_FALSE(table[k].Msg.empty());
    }
    // Position 23 holds IDS_10028, one of the two identifiers that have a translation line.
    EXPECT_EQ(table[23].Msg, "Atenção: H.265");
    EXPECT_EQ(MediaDriverMessage(midNotSupFrameRateResolutionImageQuality).Msg, "Sem suporte");

    // The table changes here without a new start-up, so after start-up it follows language changes
    // by itself.
    SetActiveLanguage("en-US");
    EXPECT_EQ(MediaDriverMessages()[23].Msg, "Attention: H.265");
    EXPECT_EQ(MediaDriverMessage(midConfigH265).Msg, "Attention: H.265");
    EXPECT_EQ(MediaDriverMessage(midNotSupFrameRateResolutionImageQuality).Msg, "Not supported");
    // Texts the translation data lacks: the built-in Portuguese ones.
    EXPECT_EQ(MediaDriverMessage(midStreamMethodTCP).Msg,
              "O método de streaming do seu equipamento deve estar configurado como TCP");

    Run(StopProcs());
    EXPECT_EQ(MediaDriverMessage(midConfigH265).Msg, "");
    SetActiveLanguage("pt-BR"); // no longer listening
    EXPECT_EQ(MediaDriverMessage(midConfigH265).Msg, "");
    EXPECT_EQ(MediaDriverMessage(midNone).ID, midNone);
    // 30 is one past the last of the 29 entries, and it yields an empty text.
    EXPECT_EQ(MediaDriverMessage(static_cast<TMediaDriverMessageID>(30)).Msg, "");
}

TEST_F(MediaDriverMessagesTest, ReadersWhileTheLanguageChanges)
{
    SetActiveLanguage("pt-BR");
    Run(StartProcs());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // Each reader compares every read with the two translations. Any other text read during a
    // switch, empty ones included, counts as bad.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const String s = MediaDriverMessage(midConfigH265).Msg;
                if (s != "Atenção: H.265" && s != "Attention: H.265") ++bad;
            }
        });
    // Even i selects en-US and odd i selects pt-BR, so the last switch, at i = 99, is to
    // Portuguese.
    for (int i = 0; i < 100; ++i) SetActiveLanguage(i % 2 ? "pt-BR" : "en-US");
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(MediaDriverMessages()[23].Msg, "Atenção: H.265"); // the last change was to Portuguese
    Run(StopProcs());
}
