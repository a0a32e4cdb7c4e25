/*
 * Runs the whole foundation start-up and shutdown in order. InitFoundationUnits and
 * InitUCommCommandLibrary register their procedures, LibraryInitialize runs them and creates the
 * process-wide objects, and LibraryFinalize frees them. It runs against a temporary registry and
 * with the library tables held in TSavedLibraryTables.
 */
#include "UFoundationUnits.h"

#include "UCommCommandLibrary.h"
#include "UDeferredExecute.h"
#include "ULibrary.h"
#include "ULibraryInit.h"
#include "UPortPool.h"
#include "UTTCPSocketThread.h"
#include "UTTrafego.h"
#include "UTraducao.h"

#include "LibraryTablesTestSupport.h"
#include "TestFiles.h"

#include <gtest/gtest.h>


using namespace fc;

// The whole start-up and shutdown of a program's foundation, in order, against a throw-away registry.
TEST(UFoundationUnits, StartUpCreatesProcessObjectsAndShutdownFreesThem)
{
    const test::TTempRegistry registry;

    const test::TSavedLibraryTables tables;
    InitFoundationUnits();
    // Static, so the lambda, which captures nothing, can still set it.
    static bool registered = false;
    AddCommandRegistration([] { registered = true; RegisterCommCommand<TCommCommandOK>(); });
    InitUCommCommandLibrary();

    LibraryInitialize();
    EXPECT_TRUE(registered);
    ASSERT_NE(CommandMapping(), nullptr);
    EXPECT_NE(CommandMapping()->LocateCommandClass("TCommCommandOK"), nullptr);
    uint64_t in = 0, out = 0;
    // Returns true only while the process traffic object exists. It returns false after
    // finalisation.
    EXPECT_TRUE(ProcessTrafficTotals(in, out));
    EXPECT_NE(SystemThreadScheduler(), nullptr);
    EXPECT_NE(SocketThreadScheduler(), nullptr);
    EXPECT_NE(SocketPoolTCP(), nullptr);
    EXPECT_NE(SocketPoolUDP(), nullptr);
    EXPECT_NE(TCPPortPool(), nullptr);
    EXPECT_NE(UDPPortPool(), nullptr);

    // Frees the process objects, so the accessors below give null afterwards.
    LibraryFinalize(true);
    EXPECT_EQ(SocketThreadScheduler(), nullptr);
    EXPECT_EQ(SocketPoolTCP(), nullptr);
    EXPECT_EQ(UDPPortPool(), nullptr);
    EXPECT_EQ(CommandMapping(), nullptr);
    EXPECT_FALSE(ProcessTrafficTotals(in, out));
}
