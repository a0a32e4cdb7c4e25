/*
 * Tests command-line parsing and usage text for a service with three port options.
 * ParseServiceArguments writes each port through the pointer its option lists, so the fixture's
 * Admin, HTTP and Stream show what a parse changed. It returns an empty answer when parsing
 * succeeds, or otherwise a message saying what is wrong.
 */
#include "UServiceShell.h"

#include <gtest/gtest.h>

namespace fc {
namespace {

struct TParseCase {
    std::vector<const char*> Args;
    const char* Answer; // empty: parsed
    int32_t Admin, Stream;
    const char* Registry;
};

class ServiceShell : public ::testing::Test {
protected:
    int32_t Admin = 8653, HTTP = 8654, Stream = 8655;
    TServiceProgram Program{"Prog",
                            {{"--admin-port", "administration", &Admin},
                             {"--http-port", "HTTP", &HTTP},
                             {"--stream-port", "devices", &Stream}},
                            nullptr,
                            {}};

    String Parse(std::vector<const char*> args, String& registry)
    {
        // The parser reads argv with the program name first, so the test puts Prog in front of the
        // arguments.
        args.insert(args.begin(), "Prog");
        return ParseServiceArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), Program, registry);
    }
};

TEST_F(ServiceShell, ArgumentsSetThePortsAndTheRegistryOrSayWhatIsWrong)
{
    // A refused port keeps its default: 70000 is above 65535, -1 is below zero, and 12ab is not a
    // number. A help flag before an unknown option answers help.
    const std::vector<TParseCase> cases = {
        {{}, "", 8653, 8655, ""},
        {{"--admin-port", "0", "--stream-port", "9000"}, "", 0, 9000, ""},
        {{"--registry", "/tmp/r.json", "--stream-port", "65535"}, "", 8653, 65535, "/tmp/r.json"},
        {{"--help"}, "help", 8653, 8655, ""},
        {{"-h", "--bogus"}, "help", 8653, 8655, ""},
        {{"--stream-port", "70000"}, "bad port: 70000", 8653, 8655, ""},
        {{"--admin-port", "-1"}, "bad port: -1", 8653, 8655, ""},
        {{"--admin-port", "12ab"}, "bad port: 12ab", 8653, 8655, ""},
        {{"--admin-port"}, "missing value after --admin-port", 8653, 8655, ""},
        {{"--registry", ""}, "empty registry path", 8653, 8655, ""},
        {{"--control-port", "1"}, "unknown option --control-port", 8653, 8655, ""},
    };
    for (const TParseCase& c : cases) {
        // Each case goes back to the defaults, since an earlier case may have moved them, for
        // example to 0 and 9000.
        Admin = 8653;
        Stream = 8655;
        String registry;
        SCOPED_TRACE(c.Answer);
        EXPECT_EQ(Parse(c.Args, registry), c.Answer);
        EXPECT_EQ(Admin, c.Admin);
        EXPECT_EQ(Stream, c.Stream);
        EXPECT_EQ(registry, c.Registry);
    }
}

TEST_F(ServiceShell, UsageNamesEveryOptionOfTheProgramInColumns)
{
    // The option column is 18 characters wide: the longest options, such as --registry FILE at 15
    // characters, get three spaces before their text.
    EXPECT_EQ(ServiceUsageText(Program),
              "usage: Prog [--registry FILE] [--admin-port N] [--http-port N] [--stream-port N]\n"
              "  --registry FILE   the registry file (default: $FIELDCASTER_REGISTRY, else the standard path)\n"
              "  --admin-port N    listen for administration on N instead of the configured port (0: a free port)\n"
              "  --http-port N     listen for HTTP on N instead of the configured port (0: a free port)\n"
              "  --stream-port N   listen for devices on N instead of the configured port (0: a free port)\n");
}

} // namespace
} // namespace fc
