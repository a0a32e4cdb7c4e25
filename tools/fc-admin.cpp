// fc-admin: the administration client for both services. Connects, logs in, sends one command and prints
// the reply's parameters.
//   fc-admin [options] [COMMAND [Name:type=value ...]]
//   fc-admin [options] OPERATION [ARGUMENTS]      (status, config get, ... : see the usage text)
// A COMMAND not beginning with "TCommCommand" gets the prefix of the family the service named in its login
// request ("GetStatus" becomes "TCommCommandFCSGetStatus" on the streaming server). An OPERATION is one of
// the conveniences that the service's row in the client's table offers.
// Exit status: 0 done, 1 connection, login or reply failure (or a refused change), 2 usage error.
#include "UAdminClient.h"
#include "UFieldCasterControlAdminClient.h"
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
    "       fc-admin [options] OPERATION [ARGUMENTS]\n"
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
    "ansistring, string, bytes (hexadecimal, or @FILE).\n"
    "Operations (in place of COMMAND; --raw-name turns them off):\n"
    "  status                          the service's status\n"
    "  config get                      the configuration, one Section.Field = value per line\n"
    "  config set Name=value ...       fetches the configuration, changes the named fields, sends it back\n"
    "                                  (Name: Section.Field, or its end when that names one field; a new\n"
    "                                  General.AdminPassword is saved without more ado)\n"
    "  log-config get | set Name=value ...   the same for the log configuration\n"
    "  log-data DD/MM/YYYY             the log lines of that day\n"
    "  disconnect DEVICE               closes that device's connections\n"
    "  drives                          the server's drives\n"
    "  dir PATH                        the sub-folders of PATH\n";

int Usage(const String& why)
{
    std::cerr << "fc-admin: " << why << "\n" << UsageText << ControlAdminUsage();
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

// ---- Operations: the conveniences of the client's service table

struct TOperationArgs {
    String Name;                   // the table's operation name ("config set")
    std::vector<String> Arguments; // what follows it
};

const char* const SettingsGroups[] = {"config", "log-config"};

bool IsSettingsGroup(const String& word)
{
    for (const char* group : SettingsGroups)
        if (word == group) return true;
    return false;
}

bool IsOperationWord(const String& word)
{
    return IsSettingsGroup(word) || word == "status" || word == "log-data" || word == "disconnect" ||
           word == "drives" || word == "dir";
}

// Empty on success, else the reason (a usage error).
String ParseOperation(const TOptions& options, TOperationArgs& op)
{
    const String& word = options.Command;
    const auto& args = options.Params;
    if (IsSettingsGroup(word)) {
        if (args.empty() || (args[0] != "get" && args[0] != "set"))
            return word + " needs get or set";
        op.Name = word + " " + args[0];
        op.Arguments.assign(args.begin() + 1, args.end());
        if (args[0] == "get" && !op.Arguments.empty()) return word + " get takes no arguments";
        if (args[0] == "set" && op.Arguments.empty()) return word + " set needs Name=value";
        for (const auto& a : op.Arguments)
            if (a.find('=') == String::npos || a[0] == '=') return "\"" + a + "\" is not Name=value";
        return {};
    }
    op.Name = word;
    op.Arguments = args;
    const size_t wanted = (word == "log-data" || word == "disconnect" || word == "dir") ? 1 : 0;
    if (args.size() != wanted)
        return word + (wanted ? " needs one argument" : " takes no arguments");
    if (word == "log-data") {
        try {
            TextDMYToDate(args[0]);
        } catch (const EConvertError&) {
            return "log-data needs a date DD/MM/YYYY";
        }
    }
    if (word == "disconnect" && args[0].empty()) return "disconnect needs a device name";
    return {};
}

// Runs the operation on a logged-in client and prints its outcome; the exit status.
int RunOperation(TAdminClient& client, const TOperationArgs& op)
{
    TAdminOperations operations(client);
    if (!operations.Offers(op.Name)) {
        std::cerr << "fc-admin: the service (" << client.Family() << ") does not offer " << op.Name << "\n";
        return ExitFailed;
    }
    const size_t space = op.Name.find(' ');
    const String group = op.Name.substr(0, space);
    if (space != String::npos && op.Name.substr(space + 1) == "get") {
        std::cout << FormatSettings(operations.GetSettings(group));
        return ExitOk;
    }
    if (space != String::npos) {
        TChangeAnswer answer;
        try {
            answer = operations.ChangeSettings(group, op.Arguments);
        } catch (const EConvertError& e) {
            std::cerr << "fc-admin: " << e.what() << "\n";
            return ExitUsage;
        }
        if (!answer.Accepted && !answer.Reason.empty()) return RefusedChange(answer.Reason, std::cerr);
        if (!answer.Accepted) {
            std::cerr << "fc-admin: the service refused the change (values it does not take, or a store that "
                         "could not save them); nothing of it was applied\n";
            return ExitFailed;
        }
        std::cout << "OK\n";
        return ExitOk;
    }
    if (op.Name == "log-data") {
        for (const auto& line : operations.LogLines(TextDMYToDate(op.Arguments[0]))) std::cout << line << "\n";
        return ExitOk;
    }
    TAdminFrame answer = op.Arguments.empty() ? operations.Run(op.Name) : operations.RunWith(op.Name, op.Arguments[0]);
    if (!answer.Command.empty()) std::cout << FormatFrame(answer.Command, *answer.Params);
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    bool help = false;
    if (String why = ParseArguments(argc, argv, options, help); !why.empty()) return Usage(why);
    if (help) {
        std::cout << UsageText << ControlAdminUsage();
        return ExitOk;
    }
    const bool operation = !options.RawName && IsOperationWord(options.Command);
    // The control server's location words and reset-password, apart from the table's operations.
    const bool controlWords = !options.RawName && IsControlAdminWord(options.Command);
    if (controlWords) {
        if (String why = CheckControlAdminWords(options.Command, options.Params); !why.empty()) return Usage(why);
    }
    TOperationArgs op;
    TCommParams params;
    if (operation) {
        if (String why = ParseOperation(options, op); !why.empty()) return Usage(why);
    } else if (!controlWords) {
        try {
            for (const auto& item : options.Params) AddParamFromText(params, item);
        } catch (const EConvertError& e) {
            return Usage(e.what());
        }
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
        if (operation) return RunOperation(client, op);
        if (controlWords) return RunControlAdminWords(client, options.Command, options.Params, std::cout, std::cerr);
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
