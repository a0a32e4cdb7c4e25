// fc-admin: the administration client for both services. Connects, logs in, sends one command and prints
// the reply's parameters.
//   fc-admin [options] [COMMAND [Name:type=value ...]]
// A COMMAND not beginning with "TCommCommand" gets the prefix of the family the service named in its login
// request ("GetStatus" becomes "TCommCommandFCSGetStatus" on the streaming server).
// Exit status: 0 done, 1 connection, login or reply failure, 2 usage error.
#include "UAdminClient.h"
#include "UFuncoes.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char* const UsageText =
    "usage: fc-admin [--host HOST] [--port PORT] [--tls] [--password PASSWORD] [--timeout SECONDS]\n"
    "                [--no-login] [--no-reply] [--raw-name] [COMMAND [Name:type=value ...]]\n"
    "  --host HOST          service address (default 127.0.0.1)\n"
    "  --port PORT          administration port (default 8653)\n"
    "  --tls                connect with TLS (the certificate is not verified)\n"
    "  --password PASSWORD  administration password (default: $FC_ADMIN_PASSWORD, else empty)\n"
    "  --timeout SECONDS    bound of every wait (default 10)\n"
    "  --no-login           send the command without logging in\n"
    "  --no-reply           do not wait for a reply\n"
    "  --raw-name           send COMMAND as given, without the family prefix\n"
    "Without COMMAND: logs in and prints the login request.\n"
    "Parameter types: integer, cardinal, int64, single, double, datetime (days or dd/mm/yyyy), boolean,\n"
    "ansistring, string, bytes (hexadecimal, or @FILE).\n";

int Usage(const String& why)
{
    std::cerr << "fc-admin: " << why << "\n" << UsageText;
    return ExitUsage;
}

struct TOptions {
    String Host = "127.0.0.1";
    uint16_t Port = 8653;
    bool Tls = false;
    bool HasPassword = false;
    String Password;
    int TimeoutSeconds = 10;
    bool NoLogin = false;
    bool NoReply = false;
    bool RawName = false;
    String Command;
    std::vector<String> Params;
};

template <class T>
bool ParseInt(const String& text, T low, T high, T& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

// Empty on success, else the reason.
String ParseArguments(int argc, char** argv, TOptions& options, bool& help)
{
    std::vector<String> args(argv + 1, argv + argc);
    size_t i = 0;
    auto value = [&](String& out) {
        if (i + 1 >= args.size()) return false;
        out = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const String& a = args[i];
        String v;
        if (a == "--") {
            ++i;
            break;
        } else if (a == "-h" || a == "--help") {
            help = true;
            return {};
        } else if (a == "--host") {
            if (!value(options.Host) || options.Host.empty()) return "--host needs a host";
        } else if (a == "--port") {
            int port = 0;
            if (!value(v) || !ParseInt(v, 1, 65535, port)) return "--port needs a port from 1 to 65535";
            options.Port = static_cast<uint16_t>(port);
        } else if (a == "--tls") {
            options.Tls = true;
        } else if (a == "--password") {
            if (!value(options.Password)) return "--password needs a value";
            options.HasPassword = true;
        } else if (a == "--timeout") {
            if (!value(v) || !ParseInt(v, 1, 3600, options.TimeoutSeconds))
                return "--timeout needs seconds from 1 to 3600";
        } else if (a == "--no-login") {
            options.NoLogin = true;
        } else if (a == "--no-reply") {
            options.NoReply = true;
        } else if (a == "--raw-name") {
            options.RawName = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else {
            break;
        }
    }
    if (i < args.size()) options.Command = args[i++];
    for (; i < args.size(); ++i) options.Params.push_back(args[i]);
    if (!options.HasPassword) {
        if (const char* env = std::getenv("FC_ADMIN_PASSWORD")) options.Password = env;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    bool help = false;
    if (String why = ParseArguments(argc, argv, options, help); !why.empty()) return Usage(why);
    if (help) {
        std::cout << UsageText;
        return ExitOk;
    }
    TCommParams params;
    try {
        for (const auto& item : options.Params) AddParamFromText(params, item);
    } catch (const EConvertError& e) {
        return Usage(e.what());
    }

    try {
        TAdminClient client(std::chrono::seconds(options.TimeoutSeconds));
        client.Connect(options.Host, options.Port, options.Tls);
        if (!options.NoLogin && !client.Login(options.Password)) {
            std::cerr << "fc-admin: login refused\n";
            return ExitFailed;
        }
        if (options.Command.empty()) {
            const TAdminFrame& request = client.LoginRequest();
            std::cout << FormatFrame(request.Command, *request.Params);
            return ExitOk;
        }
        const String name = options.RawName ? options.Command : client.QualifiedName(options.Command);
        client.Send(name, params.Count() > 0 ? &params : nullptr);
        if (options.NoReply) return ExitOk;
        TAdminFrame reply;
        if (!client.Receive(reply)) {
            std::cerr << "fc-admin: no reply to " << name << " within " << options.TimeoutSeconds << " s\n";
            return ExitFailed;
        }
        std::cout << FormatFrame(reply.Command, *reply.Params);
        return ExitOk;
    } catch (const std::exception& e) {
        std::cerr << "fc-admin: " << e.what() << "\n";
        return ExitFailed;
    }
}
