/*
 * Tests TBuffer, a byte buffer that keeps Size bytes of content at the front of its Data storage,
 * grows storage exactly to fit, writes bits most significant first with BitPos counting the bits
 * used in the last byte, and gives storage back only after a minute without resizing. Content and
 * Append reach the buffer through its public Data and Size fields and through AppendBuffer, so the
 * tests check the raw storage as well as the accessors. The last tests take the buffer's reentrant
 * lock to read and cut whole records while other threads append.
 */
#include "UBuffer.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

using namespace fc;

namespace {

using test::Bytes;

String Content(const TBuffer& b)
{
    // Reads Data only up to Size, because the storage past Size may still hold bytes from earlier
    // content.
    return String(b.Data.begin(), b.Data.begin() + b.Size);
}

void Append(TBuffer& b, const String& s)
{
    // AppendBuffer takes an int32_t count, so the string length is narrowed here.
    b.AppendBuffer(s.data(), static_cast<int32_t>(s.size()));
}

} // namespace

TEST(TBuffer, StartsEmptyWithoutStorage)
{
    TBuffer b;
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 0);
    EXPECT_EQ(b.BitPos, 0);
    EXPECT_TRUE(b.GetBytes().empty());
}

TEST(TBuffer, GrowsExactlyAndKeepsCapacityWhenDrained)
{
    TBuffer b;
    Append(b, "0123456789");
    // Growth is exact, with no slack: 10 bytes give capacity 10, and 5 more give 15.
    EXPECT_EQ(b.GetCapacity(), 10);
    Append(b, "abcde");
    EXPECT_EQ(b.GetCapacity(), 15);
    EXPECT_EQ(Content(b), "0123456789abcde");

    // Cutting 4 bytes from the front moves the remaining 11 down to offset 0; the storage stays at
    // 15.
    b.DeleteBuffer(4);
    EXPECT_EQ(Content(b), "456789abcde");
    EXPECT_EQ(b.GetCapacity(), 15);
    Append(b, "XY"); // fits: no growth
    EXPECT_EQ(Content(b), "456789abcdeXY");
    EXPECT_EQ(b.GetCapacity(), 15);
    // GetBytes is the first Size bytes of Data, here 13 of the 15.
    EXPECT_EQ(b.GetBytes(), TBytes(b.Data.begin(), b.Data.begin() + 13));
}

TEST(TBuffer, DeleteClampsAndResetsBitPos)
{
    TBuffer b;
    Append(b, "abc");
    // Three bits open one new byte, so Size becomes 4 and BitPos 3.
    b.PutBits(1, 3);
    ASSERT_EQ(b.BitPos, 3);
    // A negative count removes nothing but still resets BitPos, so the next bit write starts a
    // fresh byte.
    b.DeleteBuffer(-1);
    EXPECT_EQ(b.GetSize(), 4);
    EXPECT_EQ(b.BitPos, 0);
    // A count past the end is clamped to the whole content; the 4 bytes of storage are kept.
    b.DeleteBuffer(b.GetSize() + 5);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 4);
}

TEST(TBuffer, RewriteAndClear)
{
    TBuffer b;
    Append(b, "old content");
    // A zero-length rewrite leaves the old content in place.
    b.RewriteBuffer("x", 0);
    EXPECT_EQ(Content(b), "old content");
    b.RewriteBuffer("new", 3);
    EXPECT_EQ(Content(b), "new");
    // Rewriting with shorter content shrinks Size only; the capacity stays at the 11 of the old
    // text.
    EXPECT_EQ(b.GetCapacity(), 11);

    // The flag decides whether the storage is freed: false keeps capacity 11, true drops it to 0.
    b.ClearBuffer(false);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 11);
    Append(b, "z");
    b.ClearBuffer(true);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 0);
}

TEST(TBuffer, AddBufferInserts)
{
    struct Case {
        int32_t Pos;
        const char* Expect;
    } cases[] = {{0, "XYabc"}, {1, "aXYbc"}, {3, "abcXY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pos);
        TBuffer b;
        Append(b, "abc");
        b.AddBuffer("XY", c.Pos, 2);
        EXPECT_EQ(Content(b), c.Expect);
        // A zero count inserts nothing, whatever the position.
        b.AddBuffer("Q", c.Pos, 0);
        EXPECT_EQ(Content(b), c.Expect);
    }
}

TEST(TBuffer, AddBufferOutsideTheContentStaysInside)
{
    TBuffer b;
    Append(b, "abc");
    // Positions are clamped: 10 past a 3-byte content appends at the end, and -4 inserts at the
    // front.
    b.AddBuffer("X", 10, 1);
    EXPECT_EQ(Content(b), "abcX");
    b.AddBuffer("Y", -4, 1);
    EXPECT_EQ(Content(b), "YabcX");
}

TEST(TBuffer, CopiesFromAnotherBufferAndFromItself)
{
    TBuffer a, b;
    Append(a, "abc");
    Append(b, "12");
    b.AppendFromBuffer(a);
    EXPECT_EQ(Content(b), "12abc");
    b.RewriteFromBuffer(a);
    EXPECT_EQ(Content(b), "abc");

    // The source lies in storage that the append reallocates.
    a.AppendFromBuffer(a);
    EXPECT_EQ(Content(a), "abcabc");
    // Source and destination are the same storage: "bc" from offset 1 goes in at 0, giving
    // "bcabcabc".
    a.AddBuffer(a.Data.data() + 1, 0, 2);
    EXPECT_EQ(Content(a), "bcabcabc");
    // The source starts at offset 5 of the content being replaced, and the result is its 3 bytes
    // "abc".
    a.RewriteBuffer(a.Data.data() + 5, 3);
    EXPECT_EQ(Content(a), "abc");

    TBuffer empty;
    b.AppendFromBuffer(empty);
    // Empty sources change nothing.
    b.AppendBuffer(TBytes{});
    EXPECT_EQ(Content(b), "abc");
    b.AppendBuffer(Bytes({'d'}));
    EXPECT_EQ(Content(b), "abcd");
}

TEST(TBuffer, SetSizeAndPhysicalGrowth)
{
    TBuffer b;
    // Growing through SetSize fills the new bytes with zeros and sizes the storage exactly.
    b.SetSize(8);
    EXPECT_EQ(b.GetSize(), 8);
    EXPECT_EQ(b.GetCapacity(), 8);
    EXPECT_EQ(b.GetBytes(), TBytes(8, 0));
    b.SetSize(3);
    EXPECT_EQ(b.GetCapacity(), 8);
    // A negative size clamps to 0; shrinking never reduces capacity.
    b.SetSize(-3);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 8);

    // Counts of zero or less are ignored; a positive count adds to the capacity (8 + 4 = 12)
    // without touching Size.
    b.IncreasePhysicalBufferMemory(0);
    b.IncreasePhysicalBufferMemory(-5);
    EXPECT_EQ(b.GetCapacity(), 8);
    b.IncreasePhysicalBufferMemory(4);
    EXPECT_EQ(b.GetCapacity(), 12);
    EXPECT_EQ(b.GetSize(), 0);
}

TEST(TBuffer, PutBitsWritesMostSignificantFirst)
{
    struct Step {
        uint32_t Value;
        int32_t Bits;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        TBytes Expect;
        int32_t BitPos;
    } cases[] = {
        {"three then one", {{5, 3}, {1, 1}}, Bytes({0xB0}), 4},
        {"twelve bits", {{0xABC, 12}}, Bytes({0xAB, 0xC0}), 4},
        {"whole word", {{0x12345678, 32}}, Bytes({0x12, 0x34, 0x56, 0x78}), 0},
        {"word after one bit", {{1, 1}, {0xFFFFFFFF, 32}}, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80}), 1},
        {"word after seven bits", {{0, 7}, {0x80000001, 32}}, Bytes({0x01, 0x00, 0x00, 0x00, 0x02}), 7},
        {"high bits beyond the count are dropped", {{0xFF, 4}}, Bytes({0xF0}), 4},
        {"fills a byte exactly", {{0x3, 2}, {0x3F, 6}, {0x1, 1}}, Bytes({0xFF, 0x80}), 1},
        {"counts outside 1 to 32 add nothing", {{1, 0}, {1, 33}, {1, -2}}, TBytes{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBuffer b;
        // The steps run on a fresh buffer. For example, 5 in three bits is 101 and then 1 adds a
        // fourth bit, giving 1011 0000 = 0xB0 with BitPos 4.
        for (const auto& s : c.Steps) b.PutBits(s.Value, s.Bits);
        EXPECT_EQ(b.GetBytes(), c.Expect);
        // BitPos 0 means the last byte is full, as after exactly 32 bits.
        EXPECT_EQ(b.BitPos, c.BitPos);
    }
}

TEST(TBuffer, ByteWritesRealignAfterBits)
{
    TBuffer b;
    b.PutBits(0xABC, 12);
    // A byte write ends the partial byte and resets BitPos, so the next bit goes into a new byte
    // after 0x01.
    Append(b, "\x01");
    EXPECT_EQ(b.BitPos, 0);
    EXPECT_EQ(b.GetBytes(), Bytes({0xAB, 0xC0, 0x01}));
    b.PutBits(1, 1);
    EXPECT_EQ(b.GetBytes(), Bytes({0xAB, 0xC0, 0x01, 0x80}));
}

TEST(TBuffer, PutBitsIntoReusedStorageLeavesNoOldBits)
{
    TBuffer b;
    Append(b, "\xFF\xFF\xFF");
    b.ClearBuffer(false);
    b.PutBits(1, 1);
    // The ten bits fall into bytes whose storage held 0xFF, and the result shows those bytes are
    // written as zeros first.
    b.PutBits(0, 9);
    EXPECT_EQ(b.GetBytes(), Bytes({0x80, 0x00}));
}

TEST(TBuffer, PutBitsAfterTheLastByteWasTakenStartsANewByte)
{
    TBuffer b;
    b.PutBits(1, 3);
    b.SetSize(-1); // keeps BitPos, but there is no last byte to finish
    // With Size 0, the bit cannot finish a removed byte, so it opens a new one and BitPos restarts
    // at 1.
    b.PutBits(1, 1);
    EXPECT_EQ(b.GetBytes(), Bytes({0x80}));
    EXPECT_EQ(b.BitPos, 1);
}

TEST(TBuffer, MemoryGoesBackOnlyAfterAMinuteWithoutResize)
{
    TBuffer b;
    TBytes block(1 << 20, 0x5A);
    b.AppendBuffer(block);
    b.DeleteBuffer(b.GetSize());
    Append(b, "abc");
    EXPECT_EQ(b.GetCapacity(), 1 << 20);

    // Only 30 seconds since the last resize: the 1 MiB of storage stays.
    b.LastResizeTick = TBuffer::TickCount() - 30000;
    Append(b, "d");
    EXPECT_EQ(b.GetCapacity(), 1 << 20);

    // More than 60000 ticks since the last resize: the next write cuts the storage to fit the
    // content exactly, 5 bytes.
    b.LastResizeTick = TBuffer::TickCount() - 60001;
    Append(b, "e");
    EXPECT_EQ(b.GetCapacity(), 5);
    EXPECT_EQ(Content(b), "abcde");
    // The cut counts as a resize, so the next write keeps the new capacity: its tick is now, where without it
    // the tick would stay a minute back; half a minute leaves a stalled machine its room.
    uint32_t now = TBuffer::TickCount();
    EXPECT_LE(static_cast<uint32_t>(now - b.LastResizeTick), 30000u);
}

TEST(TBuffer, LockIsReentrant)
{
    TBuffer b;
    b.Lock();
    Append(b, "inside"); // takes the lock again on this thread
    b.DeleteBuffer(2);
    b.Unlock();
    EXPECT_EQ(Content(b), "side");
}

// Producers append records while a consumer cuts complete records off the front under the buffer's
// lock: every record arrives once, in each producer's order.
TEST(TBuffer, ConcurrentAppendAndDrain)
{
    constexpr int Producers = 4;
    constexpr uint32_t PerProducer = 2000;
    struct Record {
        uint32_t Producer;
        uint32_t Sequence;
    };
    TBuffer b;
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (uint32_t i = 0; i < PerProducer; ++i) {
                Record r{p, i};
                b.AppendBuffer(&r, sizeof r);
            }
        });
    }
    std::vector<uint32_t> next(Producers, 0);
    bool inOrder = true;
    uint32_t received = 0;
    auto drain = [&] {
        b.Lock();
        // Rounds Size down to whole 8-byte records, so a record still being appended stays; 20
        // bytes give 16.
        int32_t whole = b.Size / static_cast<int32_t>(sizeof(Record)) * static_cast<int32_t>(sizeof(Record));
        for (int32_t at = 0; at < whole; at += sizeof(Record)) {
            Record r;
            std::memcpy(&r, b.Data.data() + at, sizeof r);
            // A producer index out of range or a skipped sequence number marks the run as failed.
            if (r.Producer >= Producers || r.Sequence != next[r.Producer]) inOrder = false;
            else ++next[r.Producer];
            ++received;
        }
        // Only the whole records read above are cut, and the cut happens under the same lock as
        // the read.
        b.DeleteBuffer(whole);
        b.Unlock();
    };
    go = true;
    // The loop also stops on the first failure, so a broken order cannot make it wait forever.
    while (received < Producers * PerProducer && inOrder) {
        drain();
        std::this_thread::yield();
    }
    for (auto& t : producers) t.join();
    // The last drain after the joins collects whatever the producers appended after the loop's
    // final pass.
    drain();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, Producers * PerProducer);
    EXPECT_EQ(b.GetSize(), 0);
}
