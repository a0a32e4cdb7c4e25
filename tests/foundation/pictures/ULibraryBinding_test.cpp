/*
 * Tests TLibraryBinding against fake library sources whose tables map entry-point names to
 * functions and which count closes and record state at open time. Bind opens the described file,
 * resolves its entry points and then runs the description's Check. A refused library is closed at
 * once and leaves the binding unloaded. Binding again closes the earlier library, as do Release
 * and destruction. Version checks call the library's own GetMajorVersion and GetMinorVersion entry
 * points.
 */
#include "ULibraryBinding.h"

#include "FakeLibrarySource.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace fc;
using namespace fc::test;

namespace {

// Builds a description that needs Work plus the names in kVersionEntryPoints. The given check
// decides whether the library is kept.
TLibraryDescription VersionedLibrary(TLibraryCheck Check)
{
    TLibraryDescription s;
    s.FileName = "libFake.so";
    s.EntryPoints = {"Work"};
    for (const char* v : kVersionEntryPoints) s.EntryPoints.emplace_back(v);
    s.Check = std::move(Check);
    return s;
}

// Major and Minor are the functions the fake library returns as its version, or null to leave that
// entry point out. Kept is the expected result of Bind.
struct VersionCase {
    const char* Name;
    void* Major;
    void* Minor;
    bool Kept;
};

} // namespace

TEST(ULibraryBinding, VersionCheckNeedsTheMajorAndAtLeastTheMinor)
{
    // VersionCheck(1,1) wants major exactly 1 and minor at least 1. A library without version
    // entry points, or with only a major, fails it.
    const VersionCase cases[] = {
        {"1.1 exact", Fn(Answer<1>), Fn(Answer<1>), true},
        {"1.2 newer minor", Fn(Answer<1>), Fn(Answer<2>), true},
        {"1.0 older minor", Fn(Answer<1>), Fn(Answer<0>), false},
        {"2.1 other major", Fn(Answer<2>), Fn(Answer<1>), false},
        {"no version entry points", nullptr, nullptr, false},
        {"major without minor", Fn(Answer<1>), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeLibrarySource src;
        auto& lib = src.Libraries["libFake.so"];
        lib["Work"] = Fn(Answer<42>);
        if (c.Major) lib["GetMajorVersion"] = c.Major;
        if (c.Minor) lib["GetMinorVersion"] = c.Minor;

        TLibraryBinding b;
        // Bind returns whether the library was kept, and Loaded and EntryPoint must agree with
        // that result.
        EXPECT_EQ(b.Bind(VersionedLibrary(VersionCheck(1, 1)), src), c.Kept);
        EXPECT_EQ(b.Loaded(), c.Kept);
        EXPECT_EQ(b.EntryPoint("Work") != nullptr, c.Kept);
        EXPECT_EQ(src.Closes, c.Kept ? 0 : 1); // a refused library is released at once
        // The file name is reported even when the library was refused.
        EXPECT_EQ(b.FileName(), "libFake.so");
    }
}

TEST(ULibraryBinding, VersionCheckWhenPresentKeepsALibraryWithoutVersion)
{
    // VersionCheckWhenPresent(1,2) passes a library with no version at all. A library that has a
    // version must still be 1.2 or newer, and a major without a minor is refused.
    const VersionCase cases[] = {
        {"no version entry points", nullptr, nullptr, true},
        {"1.2", Fn(Answer<1>), Fn(Answer<2>), true},
        {"1.1", Fn(Answer<1>), Fn(Answer<1>), false},
        {"major without minor", Fn(Answer<1>), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeLibrarySource src;
        auto& lib = src.Libraries["libFake.so"];
        if (c.Major) lib["GetMajorVersion"] = c.Major;
        if (c.Minor) lib["GetMinorVersion"] = c.Minor;
        TLibraryBinding b;
        EXPECT_EQ(b.Bind(VersionedLibrary(VersionCheckWhenPresent(1, 2)), src), c.Kept);
    }
}

TEST(ULibraryBinding, EntryPointChecks)
{
    TFakeLibrarySource src;
    src.Libraries["libFake.so"] = {{"A", Fn(Answer<1>)}, {"B", Fn(Answer<2>)}};
    TLibraryDescription desc;
    desc.FileName = "libFake.so";
    desc.EntryPoints = {"A", "B", "C"};

    TLibraryBinding b;
    desc.Check = AllEntryPointsCheck();
    // C is absent, so requiring every entry point refuses the library and closes it. This is the
    // first close.
    EXPECT_FALSE(b.Bind(desc, src));
    desc.Check = EntryPointsCheck({"A", "B"});
    EXPECT_TRUE(b.Bind(desc, src));
    EXPECT_EQ(b.EntryPoint("C"), nullptr); // resolved as missing, the library stays
    // EntryPointAs casts the resolved pointer to the given function type, and the call reaches the
    // fake's Answer<2>.
    EXPECT_EQ(b.EntryPointAs<int32_t (*)()>("B")(), 2);
    // Without a check, any library that opens is kept.
    desc.Check = nullptr;
    desc.EntryPoints = {"A", "B"};
    EXPECT_TRUE(b.Bind(desc, src));
    EXPECT_EQ(src.Closes, 2); // the refused one, then the earlier binding replaced by the last
}

TEST(ULibraryBinding, MissingLibraryStaysOff)
{
    TFakeLibrarySource src;
    TLibraryBinding b;
    TLibraryDescription desc;
    desc.FileName = "libAbsent.so";
    desc.EntryPoints = {"A"};
    EXPECT_FALSE(b.Bind(desc, src));
    EXPECT_FALSE(b.Loaded());
    EXPECT_EQ(b.EntryPoint("A"), nullptr);

    desc.FileName = "libTVN32NoSuchLibrary.so";
    // DllLibrarySource opens real files, and no file by this name exists.
    EXPECT_FALSE(b.Bind(desc, DllLibrarySource()));
    EXPECT_FALSE(b.Loaded());
}

TEST(ULibraryBinding, ReleaseForgetsEntryPoints)
{
    TFakeLibrarySource src;
    src.Libraries["libFake.so"] = {{"A", Fn(Answer<1>)}};
    TLibraryDescription desc;
    desc.FileName = "libFake.so";
    desc.EntryPoints = {"A"};
    {
        TLibraryBinding b;
        ASSERT_TRUE(b.Bind(desc, src));
        // Release closes the library and clears its entry points, and the binding can be bound
        // again afterwards.
        b.Release();
        EXPECT_FALSE(b.Loaded());
        EXPECT_EQ(b.EntryPoint("A"), nullptr);
        EXPECT_EQ(src.Closes, 1);
        ASSERT_TRUE(b.Bind(desc, src));
    }
    EXPECT_EQ(src.Closes, 2); // released when the binding goes
}

TEST(ULibraryBinding, BuiltInSourceServesItsTable)
{
    // The built-in source serves entry points from a table in this process instead of opening a
    // file.
    TBuiltInLibrarySource src(
        {{"A", Fn(Answer<7>)}, {"GetMajorVersion", Fn(Answer<1>)}, {"GetMinorVersion", Fn(Answer<0>)}});
    TLibraryDescription desc = VersionedLibrary(VersionCheck(1, 0));
    desc.EntryPoints.push_back("A");
    TLibraryBinding b;
    ASSERT_TRUE(b.Bind(desc, src));
    EXPECT_EQ(b.EntryPointAs<int32_t (*)()>("A")(), 7);
    // Work is listed in the description but missing from the table, so it resolves to null and the
    // library is still kept.
    EXPECT_EQ(b.EntryPoint("Work"), nullptr);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(ULibraryBinding, MaskedLoadRestoresTheControlWordAlsoWhenTheLoadRaises)
{
    const uint16_t before = GetFPUControlWord();
    TFakeLibrarySource src;
    src.Libraries["libFake.so"] = {};
    TLibraryDescription desc;
    desc.FileName = "libFake.so";
    desc.MaskFPU = true;
    TLibraryBinding b;
    EXPECT_TRUE(b.Bind(desc, src));
    EXPECT_EQ(src.ControlWordAtOpen & ~0x40, 0x133F); // bit 6 is reserved and reads as set
    EXPECT_EQ(GetFPUControlWord(), before);

    src.ThrowOnOpen = true;
    // The caller's control word is restored even when opening throws.
    EXPECT_THROW(b.Bind(desc, src), std::runtime_error);
    EXPECT_EQ(GetFPUControlWord(), before);

    src.ThrowOnOpen = false;
    desc.MaskFPU = false;
    EXPECT_TRUE(b.Bind(desc, src));
    // Without MaskFPU, the open sees the caller's control word unchanged.
    EXPECT_EQ(src.ControlWordAtOpen, before);
}
#endif
