// The administration client's texts: the login digest, parameters from the command line, the printed
// form of a reply. (Its network side runs in the administration connection tests and the fc-admin test.)
#include "UAdminClient.h"

#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

using namespace fc;

TEST(AdminLoginDigest, IsTheDigestOfThePasswordAndBothNonces)
{
    const String nonce = "00112233445566778899AABBCCDDEEFF";
    const String cnonce = "FFEEDDCCBBAA99887766554433221100";
    // The digest depends on the password and both nonces, and it is checked against fixed texts,
    // so any change to how the three are combined or encoded shows up here.
    EXPECT_EQ(AdminLoginDigest("secret", nonce, cnonce), "934993325D73DD1BC398876C425CDED7");
    // An empty password is not refused. It is digested with the nonces like any other, and the
    // connection tests log in with this same digest.
    EXPECT_EQ(AdminLoginDigest("", nonce, cnonce), "AE80ABCB6E87FCFBA595FFACF2974038");
}

TEST(AddParamFromText, MakesOneParameterOfEachType)
{
    // Each text has the form Name:type=value. Several type words name the same kind: bool and
    // boolean, str and string.
    TCommParams p;
    for (const char* item : {"I:int=-5", "C:cardinal=4000000000", "L:int64=-9000000000", "S:single=1.5",
                             "D:double=0.25", "T:datetime=45000.5", "U:datetime=15/03/2023", "B:bool=true",
                             "F:boolean=0", "A:ansi=caf\xC3\xA9", "W:str=a=b:c", "Y:bytes=01 ab:FF", "E:string="})
        AddParamFromText(p, item);
    // Thirteen texts give thirteen parameters, so no text adds more than one and none is skipped.
    ASSERT_EQ(p.Count(), 13);
    EXPECT_EQ(p.ReadIntegerParam("I"), -5);
    EXPECT_EQ(p.ReadCardinalParam("C"), 4000000000u);
    EXPECT_EQ(p.ReadInt64Param("L"), -9000000000);
    EXPECT_EQ(p.ReadSingleParam("S"), 1.5f);
    EXPECT_EQ(p.ReadDoubleParam("D"), 0.25);
    EXPECT_EQ(p.ReadDateTimeParam("T"), 45000.5);
    // A date written day/month/year with no time reads as the whole day 45000. It is the same day
    // that 45000.5 prints as, at noon, in the printout test below.
    EXPECT_EQ(p.ReadDateTimeParam("U"), 45000.0);
    EXPECT_TRUE(p.ReadBooleanParam("B"));
    EXPECT_FALSE(p.ReadBooleanParam("F"));
    // The ANSI value arrives as UTF-8 (C3 A9) and is stored as the single code-page byte E9.
    EXPECT_EQ(p.ReadAnsiStringParam("A"), AnsiString("caf\xE9"));
    // Only the first '=' after the type ends it; the value may hold more.
    EXPECT_EQ(p.ReadStringParam("W"), "a=b:c");
    // Hexadecimal bytes may be separated by spaces or colons and written in either case, so 01, ab
    // and FF give 01 AB FF.
    EXPECT_EQ(p.ReadBytesParam("Y"), (TBytes{0x01, 0xAB, 0xFF}));
    // An empty value is a valid String, though the same empty value is refused for an int in the
    // next test.
    EXPECT_EQ(p.ReadStringParam("E"), "");
}

TEST(AddParamFromText, RefusesMalformedTexts)
{
    for (const char* item : {"NoType", ":int=1", "A:int", "A:int=", "A:int=x", "A:int=99999999999",
                             "A:cardinal=-1", "A:double=1.5x", "A:bool=maybe", "A:bytes=ABC", "A:bytes=zz",
                             "A:kind=1", "A:datetime=31/02/2023", "A:bytes=@/nonexistent/file"}) {
        // All fourteen texts run in one loop, so the failing text is named in the failure message.
        SCOPED_TRACE(item);
        TCommParams p;
        EXPECT_THROW(AddParamFromText(p, item), EConvertError);
        // A refused text adds no parameter, not even a partial one.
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
    // 1 << 40 is 1099511627776, past 32 bits.
    p.CreateInt64Param("Big", 1LL << 40);
    p.CreateSingleParam("Single", 0.1f);
    p.CreateDoubleParam("Double", 0.1);
    p.CreateDateTimeParam("When", 45000.5);
    p.CreateBooleanParam("Flag", true);
    p.CreateAnsiStringParam("Ansi", AnsiString("caf\xE9"));
    // Quotes, the line break and the control byte 01 are printed escaped in C style, so a value
    // never breaks the one-line-per-parameter layout.
    p.CreateStringParam("Text", "say \"hi\"\n\x01");
    p.CreateBytesParam("Nested", inner.Serialize());
    p.CreateBytesParam("Packed", ZCompressBytes(packed.Serialize()));
    p.CreateBytesParam("Raw", TBytes{0x01, 0x02, 0xFE});
    p.CreateBytesParam("Lookalike", lookalike);
    p.CreateBytesParam("Empty", TBytes{});
    p.CreateBytesParam("Long", TBytes(70, 0x11));
    // A NaN double is printed as the word NaN rather than as a number.
    p.CreateDoubleParam("NaN", std::nan(""));

    // Long holds 70 bytes, but the printer shows only the first 64 and then " ..." to mark the
    // cut.
    const String longHex = [] {
        String s;
        // Bytes are joined by single spaces, so only the first one has no space before it.
        for (int i = 0; i < 64; ++i) s += i ? " 11" : "11";
        return s + " ...";
    }();
    // Each parameter is a line "Name (Type) = value", indented two spaces under the title. A Bytes
    // parameter that reads as a container gets its size and count in its heading, and its own
    // parameters follow two spaces deeper, down to Level inside Deeper.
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
                  // Lookalike is the 20-byte one-Integer container plus a zero, 21 bytes in all.
                  // That is under the 64-byte cut, so every byte is shown and no " ..." follows.
                  String s;
                  static const char d[] = "0123456789ABCDEF";
                  for (size_t i = 0; i < lookalike.size(); ++i) {
                      if (i) s += ' ';
                      // The high nibble comes first, in uppercase: 0xFE gives F, then E.
                      s += d[lookalike[i] >> 4];
                      s += d[lookalike[i] & 15];
                  }
                  return s;
              }() + "\n"
              "  Empty (Bytes, 0 bytes)\n"
              "  Long (Bytes, 70 bytes) = " + longHex + "\n"
              "  NaN (Double) = NaN\n");
}

// A byte block is expanded exactly when a container reads it and writes it back as the same bytes; the
// printer judges it in place, so each way a form can fail to come back is a row here.
TEST(FormatParams, ExpandsExactlyTheBytesAContainerWritesBack)
{
    // A container form is a version byte of 1, then the count as four bytes lowest first, then the
    // entries as given. For example, form(1, {int7}) is 5 + 11 = 16 bytes.
    auto form = [](uint32_t count, std::initializer_list<TBytes> entries) {
        TBytes out{1};
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
        for (const TBytes& e : entries) out.insert(out.end(), e.begin(), e.end());
        return out;
    };
    // An entry is the name's length in one byte, the name, the kind's tag, the value's length in
    // four bytes lowest first, then the value. For example, int7 is 1+1+1+4+4 = 11 bytes.
    auto entry = [](TBytes name, uint8_t tag, TBytes value) {
        TBytes out{static_cast<uint8_t>(name.size())};
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(tag);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value.size() >> (8 * i)));
        out.insert(out.end(), value.begin(), value.end());
        return out;
    };
    const TBytes a{'A'};
    const TBytes int7 = entry(a, ptInteger, {7, 0, 0, 0});
    // In form(1, {int7}), index 0 is the version, 1 to 4 are the count, 5 is the name length, 6 is
    // the name, 7 is the tag and 8 is the low byte of the value length. Setting index 8 to 9
    // claims nine value bytes where only four remain.
    const struct {
        const char* Name;
        TBytes Data;
        bool Expanded;
    } cases[] = {
        {"one parameter", form(1, {int7}), true},
        {"no parameters", form(0, {}), true},
        {"every kind", form(10, {int7, entry(a, ptCardinal, {1, 0, 0, 0}), entry(a, ptInt64, TBytes(8, 1)),
                                 entry(a, ptDouble, TBytes(8, 1)), entry(a, ptDateTime, TBytes(8, 1)),
                                 entry(a, ptBoolean, {1}), entry(a, ptAnsiString, {0xE9}),
                                 entry(a, ptString, {'x'}), entry(a, ptBytes, {}), entry(a, ptSingle, TBytes(4, 1))}),
         true},
        {"an empty name", form(1, {entry({}, ptBoolean, {0})}), true},
        {"a name in the ANSI code page", form(1, {entry({'a', 0xE9}, ptInteger, {7, 0, 0, 0})}), true},
        {"a byte behind the form", [&] { TBytes f = form(1, {int7}); f.push_back(0); return f; }(), false},
        {"a form cut short", [&] { TBytes f = form(1, {int7}); f.pop_back(); return f; }(), false},
        {"more parameters than counted", form(1, {int7, int7}), false},
        {"fewer parameters than counted", form(2, {int7}), false},
        {"a count far past the form", form(0xFFFFFFFF, {int7}), false},
        {"another version", [&] { TBytes f = form(1, {int7}); f[0] = 2; return f; }(), false},
        {"only a header", {1, 0, 0, 0}, false},
        {"an Integer of eight bytes", form(1, {entry(a, ptInteger, TBytes(8, 1))}), false},
        {"an Integer of two bytes", form(1, {entry(a, ptInteger, {7, 0})}), false},
        {"a Boolean that is neither 0 nor 1", form(1, {entry(a, ptBoolean, {2})}), false},
        {"an unknown kind", form(1, {entry(a, 11, {})}), false},
        {"the kind Invalid", form(1, {entry(a, ptInvalid, {})}), false},
        {"a value longer than the form", [&] { TBytes f = form(1, {int7}); f[8] = 9; return f; }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams oracle;
        // The expected verdict comes from a real container, not from the table. A form counts only
        // if it reads and writes back byte for byte, so each row's flag must first agree with
        // that.
        ASSERT_EQ(oracle.Deserialize(c.Data) && oracle.Serialize() == c.Data, c.Expanded);
        TCommParams p;
        p.CreateBytesParam("B", c.Data);
        const String shown = FormatParams(p);
        // The printer's verdict is read off its text, since a container heading is the only place
        // ", container of " appears.
        EXPECT_EQ(shown.find(", container of ") != String::npos, c.Expanded) << shown;
    }
}

namespace {

// A frame whose Bytes parameter "N" holds a container, which holds the next in its own "N", depth containers
// in all, the last of them deepest as it travels. Written straight as bytes: a container is then the tail of
// the one above it, 12 bytes on, so the frame costs its size however deep.
TBytes NestedFrame(int depth, const TBytes& deepest)
{
    TBytes out;
    for (int level = 0; level < depth; ++level) {
        // Each level's value is everything after its own 12-byte head. With depth 2 and a 20-byte
        // deepest, the outer size is 32 and the inner size is 20.
        const uint32_t size = static_cast<uint32_t>(12 * (depth - 1 - level) + deepest.size());
        // These are the eight bytes before the size: version 1, a count of 1 as four bytes, a name
        // of length 1 that is N, and the Bytes tag.
        out.insert(out.end(), {1, 1, 0, 0, 0, 1, 'N', ptBytes});
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    out.insert(out.end(), deepest.begin(), deepest.end());
    return out;
}

TBytes IntegerContainer()
{
    TCommParams p;
    // Its one parameter prints as "I (Integer) = 7", the line the nesting tests look for at the
    // bottom.
    p.CreateIntegerParam("I", 7);
    return p.Serialize();
}

int CountOf(const String& text, const String& part)
{
    int n = 0;
    // Each search starts one past the last match, so overlapping matches are each counted.
    for (size_t at = text.find(part); at != String::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Bytes as shown: the first 64 in hexadecimal.
String ShownHex(std::span<const uint8_t> data)
{
    static const char digits[] = "0123456789ABCDEF";
    String hex;
    for (size_t i = 0; i < data.size() && i < 64; ++i) {
        if (i) hex += ' ';
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    // Past 64 bytes the text ends in " ..." as the printer's does; exactly 64 bytes show in full
    // with no mark.
    return data.size() > 64 ? hex + " ..." : hex;
}

// The line of a Bytes parameter "N" shown as bytes.
String BytesLine(int indent, std::span<const uint8_t> data)
{
    // The indent is given in spaces, two per nesting level.
    return String(static_cast<size_t>(indent), ' ') + "N (Bytes, " + std::to_string(data.size()) + " bytes) = " +
           ShownHex(data) + "\n";
}

} // namespace

TEST(FormatParams, ExpandsContainersDownToTheNestingLimit)
{
    const int limit = FormatNestingLimit;
    const struct {
        int Depth;
        bool Zlib;
    } cases[] = {
        {1, false},         {limit - 1, false}, {limit, false},    {limit + 1, false},
        {limit + 2, false}, {limit, true},      {limit + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.Depth) + (c.Zlib ? ", the deepest compressed" : ""));
        const TBytes frame = NestedFrame(c.Depth, c.Zlib ? ZCompressBytes(IntegerContainer()) : IntegerContainer());
        TCommParams params;
        ASSERT_TRUE(params.Deserialize(frame));
        const String shown = FormatParams(params);

        // The frame's own parameters are not a container, so at most limit containers get a
        // heading. The N inside the limit-th container is the first that stays bytes.
        const int expanded = std::min(c.Depth, limit);
        EXPECT_EQ(CountOf(shown, "container of 1):\n"), expanded) << shown;
        // A compressed deepest container is expanded only when it lies within the limit. Past the
        // limit its zlib stream is shown as raw bytes.
        EXPECT_EQ(CountOf(shown, "zlib container"), c.Zlib && c.Depth <= limit ? 1 : 0) << shown;
        if (c.Depth <= limit) {
            // The last line is indented two spaces per expanded container, so the padding is cut
            // to 2 * expanded.
            EXPECT_TRUE(shown.ends_with(String(2 * static_cast<size_t>(limit), ' ').substr(0, 2 * expanded) +
                                        "I (Integer) = 7\n"))
                << shown;
        } else {
            // The first container past the limit is shown as the bytes that hold it, parsed or not.
            const auto past = std::span<const uint8_t>(frame).subspan(12 * static_cast<size_t>(limit + 1));
            EXPECT_TRUE(shown.ends_with(BytesLine(2 * limit, past))) << shown;
        }
    }
}

TEST(FormatParams, ShowsAFrameNestedFarPastTheLimitAsBytesBeneathIt)
{
    // Sixteen thousand levels make a frame of 192,020 bytes, yet the printout must stay as short
    // as at the limit.
    const int depth = 16000;
    const TBytes frame = NestedFrame(depth, IntegerContainer());
    TCommParams params;
    ASSERT_TRUE(params.Deserialize(frame));

    const String shown = FormatFrame("TCommCommandXStatus", params);
    const int limit = FormatNestingLimit;
    // The printout is one title line, one heading per expanded container, and the single bytes
    // line beneath them.
    EXPECT_EQ(CountOf(shown, "\n"), 1 + limit + 1);
    EXPECT_EQ(CountOf(shown, "container of 1):\n"), limit);
    const auto past = std::span<const uint8_t>(frame).subspan(12 * static_cast<size_t>(limit + 1));
    // FormatFrame indents parameters two spaces under its title, hence two spaces more than in
    // FormatParams.
    EXPECT_TRUE(shown.ends_with(BytesLine(2 + 2 * limit, past)));
}

// One printout inflates no more than the frame's own size allows, in all its compressed containers together.
TEST(FormatParams, InflatesNoMoreThanTheFrameAllows)
{
    // A container that inflates to about size bytes, compressed to a few.
    auto packed = [](size_t size) {
        TCommParams p;
        p.CreateBytesParam("Zeros", TBytes(size, 0));
        return ZCompressBytes(p.Serialize());
    };
    const size_t floor = FormatInflateFloor;
    // One half inflates to 16 KiB past half the floor. One alone fits under the floor, but two
    // together go 32 KiB past it.
    const TBytes half = packed(floor / 2 + 16 * 1024);
    // This blob inflates to four times the floor, and the frame holds little else, so its share
    // cannot cover it.
    const TBytes past = packed(4 * floor);
    const TBytes garbled = [&] {
        TBytes g = packed(1024);
        // Cutting the stream in half leaves one that cannot finish inflating.
        g.resize(g.size() / 2);
        return g;
    }();
    const TBytes small = ZCompressBytes(IntegerContainer());
    // Padding whose share covers what two halves take past the floor.
    const TBytes padding(16 * 1024, 0x55);

    const struct {
        const char* Name;
        std::vector<TBytes> Blobs;
        bool Padded;
        std::vector<bool> Expanded;
    } cases[] = {
        {"within the floor", {half}, false, {true}},
        {"past the floor and the frame's share", {past}, false, {false}},
        {"two within the floor one by one, not together", {half, half}, false, {true, false}},
        {"two together within the floor and the frame's share", {half, half}, true, {true, true}},
        // Inflating it made as much as was left before it failed.
        {"one that runs past what is left spends it", {half, half, small}, false, {true, false, false}},
        {"a stream cut short costs no more than it could have made", {garbled, small}, false, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams params;
        // The padding comes first, so its size adds to the frame's share.
        if (c.Padded) params.CreateBytesParam("Padding", padding);
        for (const TBytes& blob : c.Blobs) params.CreateBytesParam("N", blob);
        const String shown = FormatParams(params);
        size_t at = 0;
        for (size_t i = 0; i < c.Blobs.size(); ++i) {
            SCOPED_TRACE("blob " + std::to_string(i));
            const String head = "N (Bytes, " + std::to_string(c.Blobs[i].size()) + " bytes";
            // The search starts from the end of the last match because all the blobs share the
            // name N; this keeps them matched in order.
            at = shown.find(head, at);
            ASSERT_NE(at, String::npos) << shown;
            // This takes the whole line, its line break included.
            const String line = shown.substr(at, shown.find('\n', at) + 1 - at);
            if (c.Expanded[i])
                EXPECT_EQ(line, head + ", zlib container of 1):\n");
            else
                EXPECT_EQ(line, BytesLine(0, c.Blobs[i]));
            at += line.size();
        }
    }
}

// Settings are walked as deep as frames are printed: past the limit a section is a leaf, shown as bytes and
// kept byte for byte by a change.
TEST(Settings, StopAtTheNestingLimit)
{
    const int limit = FormatNestingLimit;
    // A setting's path names each section with "N." before its leaf, one per section.
    auto path = [](int sections, const char* leaf) {
        String s;
        for (int i = 0; i < sections; ++i) s += "N.";
        return s + leaf;
    };
    for (int depth : {limit, limit + 1, 16000}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const TBytes chain = NestedFrame(depth, IntegerContainer());
        if (depth <= limit) {
            // Within the limit, every section is walked down to the one Integer, which prints as
            // path = value.
            EXPECT_EQ(FormatSettings(chain), path(depth, "I") + " = 7\n");
        } else {
            const auto past = std::span<const uint8_t>(chain).subspan(12 * static_cast<size_t>(limit + 1));
            // Past the limit, the deepest section reached becomes a leaf named N, shown as the hex
            // of the container it holds.
            EXPECT_EQ(FormatSettings(chain), path(limit, "N") + " = " + ShownHex(past) + "\n");
        }

        TCommParams settings;
        settings.CreateIntegerParam("Port", 1);
        settings.CreateBytesParam("N", chain);
        TCommParams expected;
        expected.CreateIntegerParam("Port", 9);
        expected.CreateBytesParam("N", chain);
        // Changing Port rewrites only that value. The N chain, however deep, is written back as
        // the same bytes.
        EXPECT_EQ(ChangeSettings(settings.Serialize(), {"Port=9"}), expected.Serialize());
        if (depth > limit) {
            EXPECT_THROW(ChangeSettings(settings.Serialize(), {"I=8"}), EConvertError);
        }
    }
}

TEST(ListFormTexts, ReadsEveryTextAndRefusesWhatTheFormCannotHold)
{
    // One list item is a container holding the text as a String under the given name.
    auto item = [](const String& text) {
        TCommParams p;
        p.CreateStringParam("Line", text);
        return p.Serialize();
    };
    auto form = [&](int32_t count, const std::vector<String>& lines) {
        TCommParams p;
        // The form holds its count in CO and its items in REC0, REC1 and so on.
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
        // The list starts with a stale entry, so each case checks that it is replaced. On refusal
        // the list is left empty rather than kept.
        std::vector<String> texts{"stale"};
        EXPECT_EQ(ListFormTexts(c.Form, "Line", texts), c.Ok);
        EXPECT_EQ(texts, c.Texts);
    }
}
