// The administration client's texts: the login digest, parameters from the command line, the printed
// form of a reply. (Its network side runs in the administration connection tests and the fc-admin test.)
#include "UAdminClient.h"

#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fc;

TEST(AdminLoginDigest, IsTheDigestOfThePasswordAndBothNonces)
{
    const String nonce = "00112233445566778899AABBCCDDEEFF";
    const String cnonce = "FFEEDDCCBBAA99887766554433221100";
    EXPECT_EQ(AdminLoginDigest("secret", nonce, cnonce), "9393285367468BE14426D03E742D6D47");
    EXPECT_EQ(AdminLoginDigest("", nonce, cnonce), "AE80ABCB6E87FCFBA595FFACF2974038");
}

TEST(AddParamFromText, MakesOneParameterOfEachType)
{
    TCommParams p;
    for (const char* item : {"I:int=-5", "C:cardinal=4000000000", "L:int64=-9000000000", "S:single=1.5",
                             "D:double=0.25", "T:datetime=45000.5", "U:datetime=15/03/2023", "B:bool=true",
                             "F:boolean=0", "A:ansi=caf\xC3\xA9", "W:str=a=b:c", "Y:bytes=01 ab:FF", "E:string="})
        AddParamFromText(p, item);
    ASSERT_EQ(p.Count(), 13);
    EXPECT_EQ(p.ReadIntegerParam("I"), -5);
    EXPECT_EQ(p.ReadCardinalParam("C"), 4000000000u);
    EXPECT_EQ(p.ReadInt64Param("L"), -9000000000);
    EXPECT_EQ(p.ReadSingleParam("S"), 1.5f);
    EXPECT_EQ(p.ReadDoubleParam("D"), 0.25);
    EXPECT_EQ(p.ReadDateTimeParam("T"), 45000.5);
    EXPECT_EQ(p.ReadDateTimeParam("U"), 45000.0);
    EXPECT_TRUE(p.ReadBooleanParam("B"));
    EXPECT_FALSE(p.ReadBooleanParam("F"));
    EXPECT_EQ(p.ReadAnsiStringParam("A"), AnsiString("caf\xE9"));
    // Only the first '=' after the type ends it; the value may hold more.
    EXPECT_EQ(p.ReadStringParam("W"), "a=b:c");
    EXPECT_EQ(p.ReadBytesParam("Y"), (TBytes{0x01, 0xAB, 0xFF}));
    EXPECT_EQ(p.ReadStringParam("E"), "");
}

TEST(AddParamFromText, RefusesMalformedTexts)
{
    for (const char* item : {"NoType", ":int=1", "A:int", "A:int=", "A:int=x", "A:int=99999999999",
                             "A:cardinal=-1", "A:double=1.5x", "A:bool=maybe", "A:bytes=ABC", "A:bytes=zz",
                             "A:kind=1", "A:datetime=31/02/2023", "A:bytes=@/nonexistent/file"}) {
        SCOPED_TRACE(item);
        TCommParams p;
        EXPECT_THROW(AddParamFromText(p, item), EConvertError);
        EXPECT_EQ(p.Count(), 0);
    }
}

TEST(FormatParams, PrintsEveryTypeAndExpandsContainers)
{
    TCommParams innermost;
    innermost.CreateIntegerParam("Level", 2);
    TCommParams inner;
    inner.CreateStringParam("Inner", "deep");
    inner.CreateBytesParam("Deeper", innermost.Serialize());
    TCommParams packed;
    packed.CreateIntegerParam("CO", 1);
    TBytes lookalike = innermost.Serialize();
    lookalike.push_back(0); // a container form with a byte behind it is not a container

    TCommParams p;
    p.CreateIntegerParam("Int", -7);
    p.CreateCardinalParam("Card", 7);
    p.CreateInt64Param("Big", 1LL << 40);
    p.CreateSingleParam("Single", 0.1f);
    p.CreateDoubleParam("Double", 0.1);
    p.CreateDateTimeParam("When", 45000.5);
    p.CreateBooleanParam("Flag", true);
    p.CreateAnsiStringParam("Ansi", AnsiString("caf\xE9"));
    p.CreateStringParam("Text", "say \"hi\"\n\x01");
    p.CreateBytesParam("Nested", inner.Serialize());
    p.CreateBytesParam("Packed", ZCompressBytes(packed.Serialize()));
    p.CreateBytesParam("Raw", TBytes{0x01, 0x02, 0xFE});
    p.CreateBytesParam("Lookalike", lookalike);
    p.CreateBytesParam("Empty", TBytes{});
    p.CreateBytesParam("Long", TBytes(70, 0x11));
    p.CreateDoubleParam("NaN", std::nan(""));

    const String longHex = [] {
        String s;
        for (int i = 0; i < 64; ++i) s += i ? " 11" : "11";
        return s + " ...";
    }();
    EXPECT_EQ(FormatFrame("TCommCommandXStatus", p),
              "TCommCommandXStatus\n"
              "  Int (Integer) = -7\n"
              "  Card (Cardinal) = 7\n"
              "  Big (Int64) = 1099511627776\n"
              "  Single (Single) = 0.1\n"
              "  Double (Double) = 0.1\n"
              "  When (DateTime) = 45000.5 (2023-03-15 12:00:00.000)\n"
              "  Flag (Boolean) = True\n"
              "  Ansi (AnsiString) = \"caf\xC3\xA9\"\n"
              "  Text (String) = \"say \\\"hi\\\"\\n\\x01\"\n"
              "  Nested (Bytes, " + std::to_string(inner.Serialize().size()) + " bytes, container of 2):\n"
              "    Inner (String) = \"deep\"\n"
              "    Deeper (Bytes, " + std::to_string(innermost.Serialize().size()) + " bytes, container of 1):\n"
              "      Level (Integer) = 2\n"
              "  Packed (Bytes, " + std::to_string(ZCompressBytes(packed.Serialize()).size()) +
              " bytes, zlib container of 1):\n"
              "    CO (Integer) = 1\n"
              "  Raw (Bytes, 3 bytes) = 01 02 FE\n"
              "  Lookalike (Bytes, " + std::to_string(lookalike.size()) + " bytes) = " +
              [&] {
                  String s;
                  static const char d[] = "0123456789ABCDEF";
                  for (size_t i = 0; i < lookalike.size(); ++i) {
                      if (i) s += ' ';
                      s += d[lookalike[i] >> 4];
                      s += d[lookalike[i] & 15];
                  }
                  return s;
              }() + "\n"
              "  Empty (Bytes, 0 bytes)\n"
              "  Long (Bytes, 70 bytes) = " + longHex + "\n"
              "  NaN (Double) = NaN\n");
}

TEST(ListFormTexts, ReadsEveryTextAndRefusesWhatTheFormCannotHold)
{
    auto item = [](const String& text) {
        TCommParams p;
        p.CreateStringParam("Line", text);
        return p.Serialize();
    };
    auto form = [&](int32_t count, const std::vector<String>& lines) {
        TCommParams p;
        p.CreateIntegerParam("CO", count);
        for (size_t i = 0; i < lines.size(); ++i) p.CreateBytesParam("REC" + std::to_string(i), item(lines[i]));
        return p.Serialize();
    };
    const struct {
        const char* Name;
        TBytes Form;
        bool Ok;
        std::vector<String> Texts;
    } cases[] = {
        {"every line", form(2, {"a", "b"}), true, {"a", "b"}},
        {"a missing item is an empty line", form(3, {"a", "b"}), true, {"a", "b", ""}},
        {"no count, no lines", form(0, {}), true, {}},
        {"a count far past the form", form(2000000000, {"a"}), false, {}},
        {"a negative count", form(-1, {"a"}), false, {}},
        {"not a container", {1, 2, 3}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<String> texts{"stale"};
        EXPECT_EQ(ListFormTexts(c.Form, "Line", texts), c.Ok);
        EXPECT_EQ(texts, c.Texts);
    }
}
