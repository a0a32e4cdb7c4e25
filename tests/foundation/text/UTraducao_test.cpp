/*
 * Tests translation lookups: a fixed set of built-in Portuguese texts, a translation table parsed
 * from UTF-16LE data, and the data module that picks the table column for the active language. In
 * the data, each line holds an identifier and one field per language, and every field ends with
 * U+0001. The fixture installs a fake localization library with two languages and one compressed
 * resource, then reloads the language list. Lookups fall back in order: the active column, then
 * the default language's column, then the built-in text, then an empty string. Language changes
 * reach subscribed procedures and the module through one notifier.
 */
#include "UTraducao.h"

#include "FakeLocalizationLibrary.h"
#include "LibraryTablesTestSupport.h"
#include "ULibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

// Translation data in two language columns: Portuguese (1) and English (2).
TBytes TwoColumnData()
{
    // The byte order mark and the section head line are not entries, so the table holds four
    // identifiers. An empty field is two delimiters in a row.
    return Utf16LE(u"\xFEFF[Strings]\r\n"
                   u"IDS_11002\x0001Sim\x0001Yes\x0001\r\n"
                   u"IDS_11003\x0001Não\x0001\x0001\r\n"        // no English text: the default language's
                   u"IDS_50000\x0001Só aqui\x0001Only here\x0001\r\n"
                   u"IDS_50001\x0001\x0001\x0001");             // no text at all: the built-in text or nothing
}

class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last member is the data column: pt-BR reads column 1 and en-US reads column 2, the
        // order of the fields in TwoColumnData.
        Data.Languages = {{"pt-BR", "Português", 0, 1}, {"en-US", "English", 0, 2}};
        Data.DefaultID = "pt-BR";
        Data.SystemDefaultID = "pt-BR";
        // The table is stored compressed, so a load must inflate it before parsing.
        Data.Resources[1] = Compress(TwoColumnData());
        Scope = std::make_unique<FakeLocalizationScope>(Data);
        // The list is reloaded after the scope exists, so it is read from the fake library.
        LoadLanguageList();
    }
    void TearDown() override
    {
        // The fake goes first so the reload sees no library, and the module is freed last so the
        // next test builds a new one.
        Scope.reset();
        LoadLanguageList();
        FreeD_Traducao();
    }
    FakeLocalizationData Data;
    std::unique_ptr<FakeLocalizationScope> Scope;
};

} // namespace

TEST(UTraducao, BuiltInTextsAreThePortugueseDefaults)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IDS_11002", "Sim"},
        {"IDS_11003", "Não"},
        {"IDS_16000", "Gravacao"},
        {"IDS_16002", "Visualizacao"},
        {"IDS_33001", "Perfil padrão de gravação de vídeo"},
        {"IDS_41013", "Veículo"},
        {"IDS_42000", "Erro de conexão: %d (%s)"},
        {"IDS_119000", "Aguardando Entrada de Vídeo..."},
        {"IDS_201001", "Troca de perfil de gravação"},
        {"IDS_10016", "Atenção: A configuração de compressão de vídeo do Encoder no seu equipamento deve estar "
                      "configurada em \"MPEG4 Compliant\""},
        {"IDS_10020", "O método de streaming do seu equipamento deve estar configurado como TCP"},
        {"IDS_10028", "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera "
                      "para enviar vídeo no formato H.265. Para isto, acesse a página de configurações da sua "
                      "câmera através do seu browser."},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(BuiltInText(id), text) << id;
    EXPECT_EQ(BuiltInText("IDS_99999"), std::nullopt);

    const auto ids = BuiltInTextIDs();
    // The 29 are IDS_10000 through IDS_10028 inclusive (10028 - 10000 + 1).
    EXPECT_EQ(ids.size(), 44u); // 29 driver advice texts and 15 others
    // The list holds no duplicates: the set built from it is the same size.
    EXPECT_EQ(std::set<String>(ids.begin(), ids.end()).size(), ids.size());
    for (int n = 10000; n <= 10028; ++n) EXPECT_TRUE(BuiltInText("IDS_" + std::to_string(n))) << n;
    for (const auto& id : ids) EXPECT_FALSE(BuiltInText(id)->empty()) << id;
}

TEST(UTraducao, WithoutTheLibraryTranslatedTextsAreTheBuiltInOnes)
{
    // With no opener nothing is loaded, so each text is its built-in value, and an unknown
    // identifier gives an empty string.
    SetLocalizationLibraryOpener(nullptr);
    LoadLanguageList();
    FreeD_Traducao();
    EXPECT_EQ(GetTranslatedText("IDS_11002"), "Sim");
    EXPECT_EQ(GetTranslatedText("IDS_119000"), "Aguardando Entrada de Vídeo...");
    EXPECT_EQ(GetTranslatedText("IDS_99999"), "");
    // GetTranslatedText creates the module, even though it found no translations.
    ASSERT_NE(D_Traducao(), nullptr); // made on first use
    EXPECT_FALSE(D_Traducao()->TranslationsLoaded());
    EXPECT_EQ(GetActiveLanguageCharset(), 1);
    FreeD_Traducao();
}

TEST(UTraducao, TranslationDataLines)
{
    TTranslationTable t;
    // An empty stream does not load.
    EXPECT_FALSE(t.LoadFromStream({}));
    ASSERT_TRUE(t.LoadFromStream(TwoColumnData()));
    EXPECT_EQ(t.Count(), 4u); // the section head is not an identifier
    // The arguments are the identifier, the column, and the fallback column. IDS_11003 has an
    // empty column 2, so it answers column 1, and column 5 does not exist, so that lookup also
    // falls back to column 1.
    EXPECT_EQ(t.Text("IDS_11002", 2, 1), "Yes");
    EXPECT_EQ(t.Text("IDS_11002", 1, 1), "Sim");
    EXPECT_EQ(t.Text("IDS_11003", 2, 1), "Não");
    EXPECT_EQ(t.Text("IDS_11002", 5, 1), "Sim"); // no such column
    // Both columns are empty, so no text is found.
    EXPECT_EQ(t.Text("IDS_50001", 2, 1), std::nullopt);
    EXPECT_EQ(t.Text("IDS_12345", 1, 1), std::nullopt);

    // A last line without its closing delimiter still counts; a later load replaces the table.
    ASSERT_TRUE(t.LoadFromStream(Utf16LE(u"IDS_7\x0001" u"a\x0001" u"b")));
    // The earlier entries are gone, so the load replaced the table instead of adding to it.
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Text("IDS_7", 2, 1), "b");
    EXPECT_EQ(t.Text("IDS_11002", 1, 1), std::nullopt);
}

TEST_F(TranslationsTest, TextsFollowTheActiveLanguage)
{
    SetActiveLanguage("pt-BR");
    TD_Traducao d;
    ASSERT_TRUE(d.TranslationsLoaded());
    // The module reads the language when it is constructed, then follows later changes through its
    // listener.
    EXPECT_EQ(d.ActiveLanguage(), 1); // took the active language when made
    EXPECT_EQ(d.GetTextOrDefault("IDS_11002"), "Sim");

    SetActiveLanguage("en-US");
    EXPECT_EQ(d.ActiveLanguage(), 2);
    const std::pair<const char*, const char*> cases[] = {
        {"IDS_11002", "Yes"},
        {"IDS_11003", "Não"},                             // no English text: the default language's
        {"IDS_50000", "Only here"},                       // only in the library's data
        {"IDS_119000", "Aguardando Entrada de Vídeo..."}, // not in the library's data: the built-in text
        {"IDS_50001", ""},                                // in no data at all
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(d.GetTextOrDefault(id), text) << id;

    SetActiveLanguage("pt-BR");
    EXPECT_EQ(d.GetTextOrDefault("IDS_11002"), "Sim");
}

namespace {
String HeardByProcedure;
void ReadTextOnLanguageChange() { HeardByProcedure = GetTranslatedText("IDS_11002"); }
} // namespace

TEST_F(TranslationsTest, ProcedureListenersReadTextsInTheNewLanguage)
{
    SetActiveLanguage("pt-BR");
    CreateD_Traducao(); // its own listener is a method, called after every procedure
    // Passing true calls the procedure once at subscription, which is why it already holds "Sim"
    // before any change.
    LanguageUpdateNotifier().Subscribe(ReadTextOnLanguageChange, true);
    EXPECT_EQ(HeardByProcedure, "Sim");
    SetActiveLanguage("en-US");
    EXPECT_EQ(HeardByProcedure, "Yes");
    SetActiveLanguage("pt-BR");
    EXPECT_EQ(HeardByProcedure, "Sim");
    // Unsubscribing keeps this procedure from running in later tests.
    LanguageUpdateNotifier().Unsubscribe(ReadTextOnLanguageChange);
}

TEST_F(TranslationsTest, DataModuleStopsListeningWhenFreed)
{
    // The count is relative, because other code may already be subscribed.
    const size_t before = LanguageUpdateNotifier().Count();
    {
        TD_Traducao d;
        EXPECT_EQ(LanguageUpdateNotifier().Count(), before + 1);
    }
    EXPECT_EQ(LanguageUpdateNotifier().Count(), before);
    // If the module's destructor did not unsubscribe, this notification would call into a
    // destroyed object.
    SetActiveLanguage("en-US"); // must not reach the freed module
}

TEST_F(TranslationsTest, StartAndStopProceduresMakeAndFreeTheDataModule)
{
    // The saved tables restore the process-wide start and stop lists when they go, so whatever
    // InitUTraducao registers leaves with this test.
    const test::TSavedLibraryTables tables;
    FreeD_Traducao();
    // InitUTraducao only registers procedures: no module exists until a start procedure runs.
    InitUTraducao();
    EXPECT_EQ(D_Traducao(), nullptr);
    for (auto& p : StartProcs()) p();
    const auto made = D_Traducao();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->TranslationsLoaded());
    for (auto& p : StartProcs()) p(); // a second start keeps the instance
    EXPECT_EQ(D_Traducao(), made);
    for (auto& p : StopProcs()) p();
    EXPECT_EQ(D_Traducao(), nullptr);
}

TEST_F(TranslationsTest, LookupsOnManyThreadsWhileTheLanguageChanges)
{
    SetActiveLanguage("pt-BR");
    CreateD_Traducao();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const String s = GetTranslatedText("IDS_11002");
                if (s != "Sim" && s != "Yes") ++bad;
                GetActiveLanguageCharset();
            }
        });
    // Index 199 is odd, so the last of the 200 changes is to en-US.
    for (int i = 0; i < 200; ++i) SetActiveLanguage(i % 2 ? "en-US" : "pt-BR");
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(GetTranslatedText("IDS_11002"), "Yes"); // the last change was to English
}
