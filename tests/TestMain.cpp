// The main of every test program. Before any test runs, the default registry of this process and of every
// program a test starts is a scratch file of the run's own (FIELDCASTER_REGISTRY): a test that forgets to
// point the store at its own file, or a service it starts without --registry, never reaches the machine's
// settings (as root, the installed service's own file). The scratch folder goes when the run ends, pass or
// fail.
#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace {

// Main's own, so a forked child that ends by exit() never removes it.
const fc::test::TTempDir* RunScratch = nullptr;

fc::String ScratchRegistry()
{
    return RunScratch ? RunScratch->Path + "/registry.db" : fc::String();
}

} // namespace

// A test that opens the default registry finds the run's scratch file, whichever test ran before it.
TEST(TestProgram, TheDefaultRegistryIsTheRunsScratchFile)
{
    ASSERT_NE(RunScratch, nullptr);
    const std::filesystem::path scratch = ScratchRegistry();
    EXPECT_EQ(fc::TRegistryStore::DefaultPath(), scratch.string());
    // A test before this one that left the store pointed at a folder of its own (now removed) fails here.
    EXPECT_EQ(fc::TRegistryStore::Default().Path(), scratch.string());
    EXPECT_TRUE(std::filesystem::equivalent(scratch.parent_path().parent_path(),
                                            std::filesystem::temp_directory_path()));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A death test's child runs this program again: it keeps its parent's scratch registry, since it may end
    // by exit() and leave a folder of its own behind.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();
    std::unique_ptr<fc::test::TTempDir> scratch;
    try {
        scratch = std::make_unique<fc::test::TTempDir>("fctests");
    } catch (const std::exception& e) {
        std::cerr << e.what() << " (TMPDIR names a folder that cannot be written?)\n";
        return 1;
    }
    RunScratch = scratch.get();
    ::setenv("FIELDCASTER_REGISTRY", ScratchRegistry().c_str(), 1);
    const int status = RUN_ALL_TESTS();
    RunScratch = nullptr;
    return status;
}
