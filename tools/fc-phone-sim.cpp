// fc-phone-sim: a simulated phone on the device stream port (see UPhoneSimulator.h for what it sends).
#include "UPhoneSimulator.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <optional>

using namespace fc;

namespace {

const char* const Usage =
    "usage: fc-phone-sim [options]\n"
    "  --host HOST        server address (default 127.0.0.1)\n"
    "  --port PORT        stream port (default 8655)\n"
    "  --tls              connect with TLS; any server certificate is accepted unless --ca is given\n"
    "  --ca FILE          with --tls: verify the server's certificate and name against FILE (PEM)\n"
    "  --app-key KEY      application key for the challenge answer (default the server's default)\n"
    "  --name NAME        device name in the packets (default fc-phone-sim)\n"
    "  --brand TEXT --model TEXT --user TEXT --email TEXT --phone TEXT --notes TEXT\n"
    "                     device description\n"
    "  --lat DEG --lng DEG position (default -23.550520, -46.633308)\n"
    "  --fps N            frames per second (default 10, at most 240)\n"
    "  --width N --height N  picture size (default 320x240, 16 to 4096)\n"
    "  --quality N        JPEG quality 1 to 100 (default 70)\n"
    "  --frames N         stop after N frames\n"
    "  --seconds S        stop after S seconds (default: run until interrupted)\n"
    "  --audio            also send AAC-typed audio blocks, 20 per second\n"
    "  --stamp            put the send time in each frame: a JPEG comment right after the start marker,\n"
    "                     FF FE 00 12 \"FCTS\", steady-clock microseconds (8 bytes), frame number (4 bytes),\n"
    "                     big-endian\n"
    "  --timeout MS       limit for connecting, the challenge and the result (default 10000)\n"
    "  --verbose          print a line per frame sent\n"
    "exit status: 0 normal end, 2 authentication failed, 3 no free slot, 1 other errors\n";

std::optional<double> ParseNumber(const std::string& text, double low, double high)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<int64_t> ParseInteger(const std::string& text, int64_t low, int64_t high)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

// Fills options from argv; false with a message on stderr for a bad command line.
bool ParseArguments(int argc, char** argv, TPhoneSimOptions& o, bool& help)
{
    const std::map<std::string, String*> texts = {
        {"--host", &o.Host},       {"--ca", &o.CAFile},      {"--app-key", &o.AppKey}, {"--name", &o.DeviceName},
        {"--brand", &o.Brand},     {"--model", &o.Model},    {"--user", &o.UserName},  {"--email", &o.UserEmail},
        {"--phone", &o.UserPhone}, {"--notes", &o.UserNotes},
    };
    const std::map<std::string, bool*> flags = {
        {"--tls", &o.Tls}, {"--audio", &o.Audio}, {"--stamp", &o.Stamp}, {"--verbose", &o.Verbose}};

    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--help" || name == "-h") {
            help = true;
            return true;
        }
        if (const auto f = flags.find(name); f != flags.end() && !value) {
            *f->second = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                std::cerr << "fc-phone-sim: " << name << " needs a value\n";
                return false;
            }
            value = argv[++i];
        }
        auto bad = [&] {
            std::cerr << "fc-phone-sim: bad value for " << name << ": " << *value << "\n";
            return false;
        };
        if (const auto t = texts.find(name); t != texts.end()) {
            *t->second = *value;
        } else if (name == "--port") {
            const auto v = ParseInteger(*value, 1, 65535);
            if (!v) return bad();
            o.Port = static_cast<uint16_t>(*v);
        } else if (name == "--lat" || name == "--lng") {
            const double limit = name == "--lat" ? 90 : 180;
            const auto v = ParseNumber(*value, -limit, limit);
            if (!v) return bad();
            (name == "--lat" ? o.Lat : o.Lng) = *v;
        } else if (name == "--fps") {
            const auto v = ParseNumber(*value, 0, PhoneSimMaxFps);
            if (!v || *v <= 0) return bad();
            o.Fps = *v;
        } else if (name == "--width" || name == "--height") {
            const auto v = ParseInteger(*value, PhoneSimMinSide, PhoneSimMaxSide);
            if (!v) return bad();
            (name == "--width" ? o.Width : o.Height) = static_cast<int>(*v);
        } else if (name == "--quality") {
            const auto v = ParseInteger(*value, 1, 100);
            if (!v) return bad();
            o.Quality = static_cast<int>(*v);
        } else if (name == "--frames") {
            const auto v = ParseInteger(*value, 1, std::numeric_limits<int64_t>::max());
            if (!v) return bad();
            o.Frames = static_cast<uint64_t>(*v);
        } else if (name == "--seconds") {
            const auto v = ParseNumber(*value, 0, 1e9);
            if (!v || *v <= 0) return bad();
            o.Seconds = *v;
        } else if (name == "--timeout") {
            const auto v = ParseInteger(*value, 1, 3600000);
            if (!v) return bad();
            o.TimeoutMs = static_cast<int>(*v);
        } else {
            std::cerr << "fc-phone-sim: unknown option " << name << "\n";
            return false;
        }
    }
    if (!o.CAFile.empty() && !o.Tls) {
        std::cerr << "fc-phone-sim: --ca needs --tls\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    TPhoneSimOptions options;
    options.StopOnSignals = true;
    bool help = false;
    if (!ParseArguments(argc, argv, options, help)) {
        std::cerr << Usage;
        return psxError;
    }
    if (help) {
        std::cout << Usage;
        return psxOK;
    }
    std::signal(SIGPIPE, SIG_IGN);

    TPhoneSimulator phone(options);
    phone.OnLog = [](const String& line) { std::cout << line << std::endl; };
    return phone.Run();
}
