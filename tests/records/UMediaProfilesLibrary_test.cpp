/*
 * Checks the length-prefixed text form of media profiles, the field table a single profile travels
 * by, and the default camera profiles text. Each item is written as the length of "KEY:value", a
 * dash, then that text. A list writes CO with its count, then AC1, AC2 and so on, each holding one
 * profile's own items. The default text is cached by the first call, in that call's language,
 * until the stop procedures release it.
 */
#include "UMediaProfilesLibrary.h"

#include "CommParamsTestSupport.h"
#include "FakeLocalizationLibrary.h"
#include "ParamsDumpTestSupport.h"
#include "ThreadTestSupport.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "ULibrary.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fc;
using namespace fc::test;

TEST(MediaProfiles, VideoProfileText)
{
    const struct {
        String Resolution;
        int32_t Quality;
        uint8_t Mode;
        const char* Expected;
    } cases[] = {
        {"", 4, 0, "4-RES:5-TXQ:45-TQM:0"}, // the empty resolution keeps its item
        {"1280x720", 7, 2, "12-RES:1280x7205-TXQ:75-TQM:2"},
        {"", -1, 255, "4-RES:6-TXQ:-17-TQM:255"},
    };
    // Worked case: "RES:1280x720" has 12 characters, so it is written as "12-RES:1280x720". A mode
    // of 255 is written as the number 255 and not as a character.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeVideoProfileDescription(c.Resolution, c.Quality, c.Mode), c.Expected) << c.Expected;
}

TEST(MediaProfiles, DescriptionOfAList)
{
    TMediaProfileData p;
    p.Name = "HD";
    p.Description = "";
    p.Video.Compression = vcH264;
    p.Video.Profile = "x";
    p.Audio.Activate = true;
    const String plain = EncodeMediaProfilesDescription({p}, false);
    // The profile's items, "5-NO:HD" through "4-AA:1", total 30 characters. With "AC1:" in front,
    // the nested item is 34 long and follows "4-CO:1".
    EXPECT_EQ(plain, "4-CO:134-AC1:5-NO:HD3-DE:4-CV:54-PV:x4-AA:1");
    EXPECT_EQ(DecompressStringFromBase64(EncodeMediaProfilesDescription({p}, true)), plain);
    EXPECT_EQ(EncodeMediaProfilesDescription({}, false), "4-CO:0");

    // A list whose compressed form could not be read back is refused, never saved as a text that reads as none.
    p.Description = String(ZMaxDecompressedSize, 'x');
    EXPECT_THROW(EncodeMediaProfilesDescription({p}, true), EConvertError);
}

TEST(MediaProfiles, ProfileTravelsByItsFieldTable)
{
    TMediaProfileData p;
    p.Name = "Mobile";
    p.Description = "Baixa";
    p.Video.Compression = vcH265;
    p.Video.Profile = EncodeVideoProfileDescription("640x360", 3, 1);
    p.Audio.Activate = true;
    // Layout lists each field's name and stored type in order. Video and Audio travel as nested
    // byte forms, and Dump shows Compression by its enumeration name.
    EXPECT_EQ(Layout(p.Serialize()), "Name:String Description:String Video:Bytes Audio:Bytes");
    EXPECT_EQ(Dump(p.Serialize()),
              "Name=Mobile;Description=Baixa;Video={Compression=vcH265;Profile=11-RES:640x3605-TXQ:35-TQM:1};"
              "Audio={Activate=True}");

    TMediaProfileData back;
    ASSERT_TRUE(back.Deserialize(p.Serialize()));
    EXPECT_EQ(back.Video.Compression, vcH265);
    EXPECT_TRUE(back.Audio.Activate);
    EXPECT_EQ(back.Serialize(), p.Serialize());
    // Three bytes that do not decode make Deserialize return false, and the Name read earlier
    // stays as it was.
    EXPECT_FALSE(back.Deserialize({0x03, 0x00, 0x01}));
    EXPECT_EQ(back.Name, "Mobile");
}

TEST(MediaProfiles, DefaultDescriptionIsBuiltOnceInTheLanguageOfTheFirstCall)
{
    FakeLocalizationData data;
    UsePortugueseAndEnglish(data, TranslationLine(u"IDS_16000", u"Gravacao", u"Recording") +
                                      TranslationLine(u"IDS_16002", u"Visualizacao", u"Live view") +
                                      TranslationLine(u"IDS_33001", u"Perfil padrão de gravação de vídeo", u"Rec") +
                                      TranslationLine(u"IDS_33003", u"Perfil padrão de visualização de vídeo",
                                                      u"View"));
    FakeLocalizationScope scope(data);
    LoadLanguageList();
    FreeD_Traducao();
    // The procedure lists are emptied before the two Init calls, so the start run below does not
    // rerun earlier tests' procedures.
    ClearStartStopProcs();
    InitUTypes();
    InitMediaProfilesLibraryUnit();
    SetActiveLanguage("pt-BR");
    for (const auto& proc : StartProcs()) proc();

    const String expected = "4-CO:2"
                            "96-AC1:11-NO:Gravacao37-DE:Perfil padrão de gravação de vídeo4-CV:0"
                            "23-PV:4-RES:5-TXQ:45-TQM:04-AA:0"
                            "104-AC2:15-NO:Visualizacao41-DE:Perfil padrão de visualização de vídeo4-CV:0"
                            "23-PV:4-RES:5-TXQ:75-TQM:04-AA:0";
    const String first = GetDefaultCameraMediaProfiles();
    EXPECT_EQ(first, expected);
    // The accented Portuguese letters take one UTF-16 unit each but more than one UTF-8 byte, so
    // the byte size exceeds 213.
    EXPECT_EQ(Utf8ToUtf16(first).size(), 213u); // UTF-16 units; the UTF-8 form is longer
    EXPECT_GT(first.size(), 213u);

    SetActiveLanguage("en-US");
    EXPECT_EQ(RecordingProfileName(), "Recording");
    // RecordingProfileName already answers in English, yet the cached text keeps the Portuguese
    // built by the first call.
    EXPECT_EQ(GetDefaultCameraMediaProfiles(), first);

    for (const auto& proc : StopProcs()) proc(); // releases the cache
    for (const auto& proc : StartProcs()) proc();
    // After the restart the text is built again in the now active English, so the lengths shrink:
    // the AC1 item is 65 characters long instead of 96.
    EXPECT_EQ(GetDefaultCameraMediaProfiles(),
              "4-CO:265-AC1:12-NO:Recording6-DE:Rec4-CV:023-PV:4-RES:5-TXQ:45-TQM:04-AA:0"
              "66-AC2:12-NO:Live view7-DE:View4-CV:023-PV:4-RES:5-TXQ:75-TQM:04-AA:0");
    for (const auto& proc : StopProcs()) proc();
    ClearStartStopProcs();
    FreeD_Traducao();
}

// Threads that ask at once all get the one text, built once.
TEST(MediaProfiles, DefaultDescriptionIsFilledOnceAcrossThreads)
{
    // Any cached text is freed first, so the threads race to build it instead of reading an
    // earlier result.
    FreeDefaultCameraMediaProfiles();
    // The gate holds all six threads until Open, so their first calls overlap.
    TGate start;
    std::vector<String> seen(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            start.Wait();
            seen[i] = GetDefaultCameraMediaProfiles();
        });
    start.Open();
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(GetDefaultCameraMediaProfiles(), seen[0]);
    FreeDefaultCameraMediaProfiles();
}
