// End-to-end fan-out of the streaming server: phones send JPEG frames, viewers read them back as
// multipart streams, and the figures are set against a trivial relay in this process.
//
//   fanout [--phones P] [--viewers V] [--size BYTES] [--fps F] [--seconds T]
//          [--server-cpus LIST] [--load-cpus LIST] [--receive-threads N]
//
// With CPU lists ("0-3", "4,6"), the server program and the relay's thread run on the server's CPUs and the
// phones and viewers on the load's, so both sides are measured on the same cores. --receive-threads sets
// the server's ReceiveThreads (unset: its default, one per core it may run on).
//
// The server is the FieldCasterServer program next to this one, started with a throw-away registry
// that holds enough device slots. Every phone sends the same frame of about BYTES (a small test picture
// padded with comment segments), stamped with the send time just before the write; a viewer takes the
// time when a part has fully arrived. The relay is one thread that reads each phone's frames and writes
// them, framed as the server frames them, to that phone's viewers: the ceiling for this machine.
// Figures count only the measured seconds, after a warm-up; the server's memory is also read before the first
// client and once every client has gone.
#include "UPhoneSimulator.h"
#include "UStreamProtocol.h"
#include "URegistryStore.h"

#include "ProcessStatTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using fc::test::ParseCpuList;
using fc::test::ProcessCpuSeconds;
using fc::test::ProcessThreads;
using fc::test::ResidentKilobytes;
using Clock = std::chrono::steady_clock;

namespace {

// Phones and viewers run this long before counting starts, so connection set-up and the first
// frames stay out of every figure.
constexpr double WarmUpSeconds = 5;
// The longest RunServer waits, after the clients have gone, for the server's thread count to fall
// back to its start count before it reads the after-RSS.
constexpr int AfterCrowdSeconds = 30;
// Viewers are dealt round-robin over this many epoll threads, so viewer V lands on thread V mod 4.
constexpr int ViewerThreads = 4;
// The relay's part header, with %zu filled by the JPEG length; ContentLength accepts a header only
// if it holds both "image/jpeg" and "Content-Length:", so a change here must keep both.
constexpr const char* PartHeadFormat = "--TervalonBoundary\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n";

// The defaults match the usage text in main; ReceiveThreads stays at -1 unless given, and then
// nothing is written to the registry for it.
struct TArgs {
    std::string ServerCpus;
    std::string LoadCpus;
    int ReceiveThreads = -1;
    int Phones = 1;
    int Viewers = 1;
    size_t Size = 100 * 1024;
    double Fps = 25;
    double Seconds = 10;
};

// RssMiB is read at the end of the measured seconds. Only RunServer fills StartRssMiB and
// AfterRssMiB. Sent counts every frame the phones wrote, warm-up included.
struct TResult {
    double FramesPerSecond = 0;
    double MBPerSecond = 0;
    double P50Ms = 0;
    double P99Ms = 0;
    double CpuSecondsPerGB = 0;
    double RssMiB = 0;
    double StartRssMiB = 0;
    double AfterRssMiB = 0;
    uint64_t Sent = 0;
};

// Ends the whole process with status 1 through std::exit, so local objects such as sockets,
// threads and the server child are not cleaned up by destructors.
[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "fanout: %s\n", what.c_str());
    std::exit(1);
}

cpu_set_t CpusOf(const std::string& text)
{
    cpu_set_t set;
    if (!ParseCpuList(text, set)) Die("bad CPU list " + text);
    return set;
}

// Set by main before either run; the forked server child and the relay thread both read it, which
// puts both sides on the same cores.
std::string ServerCpus;

// ---- Sockets

int Connect(uint16_t port)
{
    // Loopback only, and any failure ends the program; TCP_NODELAY below lets small writes such as
    // the handshake answer and the viewer request go out at once.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Die("cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Binds port 0 so the kernel picks a free port, then getsockname writes that port back through the
// reference.
int Listen(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Die(std::string("cannot listen: ") + std::strerror(errno));
    port = ntohs(a.sin_port);
    return fd;
}

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL makes a closed peer return false
// instead of raising SIGPIPE, and a zero length returns true without sending.
bool SendAll(int fd, const void* data, size_t len)
{
    auto p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Changes the caller's array. After a partial write, every fully written entry is skipped and the
// first unfinished one is advanced. For example, with lengths 80 and 1000 and 500 bytes written,
// the first entry goes, n drops to 420, and the second is left at offset 420 with 580 bytes.
bool WritevAll(int fd, iovec* iov, int count)
{
    while (count > 0) {
        ssize_t n = writev(fd, iov, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + n;
            iov->iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ---- The frame every phone sends

// A test picture padded to about size bytes with comment segments, with a stamp right after its start
// marker; Packet is what goes on the wire and StampAt where the stamp's time sits in it.
struct TFrameTemplate {
    TBytes Packet;
    size_t StampAt = 0;
    size_t JpegSize = 0;
};

TBytes PaddedJpeg(size_t size)
{
    // The padding goes between the picture's first two bytes and the rest, so the result stays a
    // JPEG whose stamp and comment segments follow the start marker.
    TTestFrameEncoder encoder(320, 240, 80);
    TBytes jpeg = encoder.Encode(0);
    if (jpeg.size() < 2) Die("cannot encode the test picture");
    // Room left for padding once the picture and the stamp segment are counted; zero when they
    // already reach size.
    size_t pad = size > jpeg.size() + StampSegmentSize ? size - jpeg.size() - StampSegmentSize : 0;
    TBytes out(jpeg.begin(), jpeg.begin() + 2);
    // A remainder under 4 bytes cannot hold a segment header and is dropped, so the frame can come
    // out up to 3 bytes short of size.
    while (pad >= 4) {
        // A comment segment is at most 65537 bytes: a 2-byte marker plus a length field of at most
        // 65535 that counts itself and the payload. A pad of 70000 gives one full segment, then
        // one of 4463.
        const size_t segment = std::min<size_t>(pad, 65535 + 2);
        const size_t length = segment - 2;
        out.push_back(0xFF);
        out.push_back(0xFE);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), segment - 4, 'p');
        pad -= segment;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    // The stamp is written with time and number zero; RunPhone overwrites both in place at StampAt
    // before each send.
    return InsertStamp(out, {0, 0});
}

// Returns the offset just past the first match of the four-byte tag, where RunPhone writes the
// 8-byte time and then the 4-byte frame number.
size_t FindStamp(const TBytes& packet)
{
    static const uint8_t tag[] = {'F', 'C', 'T', 'S'};
    const auto it = std::search(packet.begin(), packet.end(), std::begin(tag), std::end(tag));
    if (it == packet.end()) Die("no stamp in the frame");
    return static_cast<size_t>(it - packet.begin()) + 4;
}

// StampAt is an offset into the whole wire packet, so phones stamp the bytes they send without
// rebuilding the packet.
TFrameTemplate ServerFrame(size_t size)
{
    const TBytes jpeg = PaddedJpeg(size);
    TFrameTemplate t;
    t.Packet = BuildMediaPacket("fanout", KRXMediaVideo, KRXVideoJPEG, jpeg.data(), jpeg.size());
    t.StampAt = FindStamp(t.Packet);
    t.JpegSize = jpeg.size();
    return t;
}

// The relay's phones send a 4-byte big-endian length, then the JPEG.
TFrameTemplate RelayFrame(size_t size)
{
    const TBytes jpeg = PaddedJpeg(size);
    TFrameTemplate t;
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    t.Packet.resize(4 + jpeg.size());
    // Writes the length big-endian, most significant byte first; 102400 (0x00019000) becomes 00 01
    // 90 00.
    for (int i = 0; i < 4; ++i) t.Packet[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
    std::memcpy(t.Packet.data() + 4, jpeg.data(), jpeg.size());
    t.StampAt = FindStamp(t.Packet);
    t.JpegSize = jpeg.size();
    return t;
}

// Fills p[bytes-1] down to p[0] from the low byte up; v = 0x0102 with bytes = 4 gives 00 00 01 02.
void PutBE(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// ---- Phones: one thread each, blocking writes at the frame rate; a late phone skips ticks, not time

struct TPhone {
    int Fd = -1;
    std::thread Thread;
    // Written only by the phone's own thread; Measure reads it after joining that thread.
    uint64_t Sent = 0;
};

// Phones start spread over one frame period, as real phones are not in step.
void RunPhone(TPhone& phone, TFrameTemplate frame, double fps, double phase, const std::atomic<bool>& stop)
{
    // One frame period; at 25 fps this is 40 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    // The first send is delayed by a fraction of a period: with phase 0.5 at 25 fps, 20 ms.
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(period * phase);
    uint8_t sink[4096];
    for (uint32_t number = 0; !stop.load(std::memory_order_relaxed); ++number) {
        std::this_thread::sleep_until(due);
        // Throws away whatever the server sends back without waiting, so the socket's receive side
        // does not fill up.
        while (recv(phone.Fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        // The time goes in just before the write, so measured latency includes this phone's own
        // send.
        PutBE(frame.Packet.data() + frame.StampAt, SteadyMicros(), 8);
        PutBE(frame.Packet.data() + frame.StampAt + 8, number, 4);
        // Measure's shutdown makes this fail, which ends the thread even while a send is blocked.
        if (!SendAll(phone.Fd, frame.Packet.data(), frame.Packet.size())) break;
        ++phone.Sent;
        due += period;
        const auto now = Clock::now();
        // A late phone resumes from now rather than catching up: after a 100 ms stall at 25 fps it
        // sends at once and then 40 ms later, never in a burst.
        if (due < now) due = now;
    }
}

// Connects to the server's stream port and completes the handshake; phones are accepted in order.
int ConnectServerPhone(uint16_t port)
{
    const int fd = Connect(port);
    timeval tv{10, 0};
    // The 10 s receive timeout turns a silent server during the handshake into a failed recv and
    // Die instead of a hang.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    TPhoneSimOptions options;
    TPhoneStreamReader reader;
    int result = -1;
    bool failed = false;
    // The answer is computed from the server's nonce and the options' AppKey. A failed send sets
    // failed, which ends the loop with result still below zero, so the check after the loop
    // refuses the phone.
    reader.OnChallenge = [&](const TAuthBytes& nonce) {
        const TBytes answer = BuildAuthAnswerPacket(options.DeviceName, ComputeAuthAnswer(nonce, options.AppKey));
        failed = failed || !SendAll(fd, answer.data(), answer.size());
    };
    reader.OnResult = [&](uint8_t command, uint8_t code) {
        if (command == KRXPacketAuth) result = code;
    };
    TBytes received;
    uint8_t block[4096];
    while (result < 0 && !failed) {
        const ssize_t n = recv(fd, block, sizeof block, 0);
        if (n <= 0) Die("phone handshake failed");
        received.insert(received.end(), block, block + n);
        // InputData returns how many bytes it used, or a negative value for bad input; the unused
        // tail is kept and completed by the next recv.
        const int64_t used = reader.InputData(received.data(), received.size());
        if (used < 0) Die("bad packet from the server");
        received.erase(received.begin(), received.begin() + used);
    }
    if (result != KRXResultAccepted) Die("phone refused: " + AuthResultText(static_cast<uint8_t>(result)));
    // Only after the server accepts the answer does the phone send its device description;
    // RunServer then treats the socket as ready for frames.
    const TBytes description = BuildTextPacket(BuildDeviceDescription(options));
    if (!SendAll(fd, description.data(), description.size())) Die("phone description not sent");
    return fd;
}

// ---- Viewers: a few epoll threads parse the multipart streams and time each complete part

std::atomic<bool> Measuring{false};

// Per-viewer parser state. Head collects header bytes up to the blank line, and BodyLeft counts
// the body still due. First keeps the part's opening bytes, the start marker plus the stamp
// segment, which is enough for ReadStamp.
struct TViewerConn {
    int Fd = -1;
    std::string Head;
    bool InBody = false;
    size_t BodyLeft = 0;
    size_t PartSize = 0;
    uint8_t First[2 + StampSegmentSize]{};
    size_t FirstHave = 0;
};

struct TViewerStats {
    uint64_t Frames = 0;
    uint64_t Bytes = 0;
    std::vector<double> LatencyMs;
};

size_t ContentLength(const std::string& head)
{
    // Returns npos for any header that is not a JPEG part, such as the HTTP response head that
    // opens each stream, so Feed skips it and keeps looking for a header.
    if (head.find("image/jpeg") == std::string::npos) return std::string::npos;
    const size_t at = head.find("Content-Length:");
    if (at == std::string::npos) return std::string::npos;
    // 15 is the length of "Content-Length:". strtoull skips the space after it, and the match is
    // case-sensitive.
    return std::strtoull(head.c_str() + at + 15, nullptr, 10);
}

// Both the send time and this reading come from SteadyMicros in this process. A part whose opening
// bytes hold no readable stamp still counts as a frame but adds no latency sample.
void PartDone(TViewerConn& c, TViewerStats& stats, size_t size)
{
    if (!Measuring.load(std::memory_order_relaxed)) return;
    ++stats.Frames;
    stats.Bytes += size;
    TPhoneStamp stamp;
    if (ReadStamp(c.First, c.FirstHave, stamp))
        stats.LatencyMs.push_back(static_cast<double>(SteadyMicros() - stamp.SendMicros) / 1000.0);
}

void Feed(TViewerConn& c, TViewerStats& stats, const uint8_t* p, size_t n)
{
    while (n > 0) {
        if (!c.InBody) {
            const size_t old = c.Head.size();
            // Appends at most 512 bytes at a time, so a large body that follows a header is not
            // copied into Head.
            c.Head.append(reinterpret_cast<const char*>(p), std::min<size_t>(n, 512));
            // The search starts 3 bytes back so a blank line split across two appends is still
            // found: Head ending in "\r\n\r" with the next bytes starting "\n".
            const size_t end = c.Head.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
            if (end == std::string::npos) {
                // No blank line yet, so every appended byte is header and is used up.
                const size_t used = c.Head.size() - old;
                p += used;
                n -= used;
                if (c.Head.size() > 65536) Die("viewer: no part header");
                continue;
            }
            // Only the appended bytes up to and including the blank line belong to the header, and
            // the rest go to the body. With 10 old bytes and the blank line at 12, 6 of the new
            // bytes are used.
            const size_t used = end + 4 - old;
            p += used;
            n -= used;
            c.Head.resize(end);
            const size_t length = ContentLength(c.Head);
            c.Head.clear();
            // A header that is not a JPEG part is dropped, and parsing stays in header mode.
            if (length == std::string::npos) continue;
            c.InBody = true;
            c.BodyLeft = length;
            c.FirstHave = 0;
            c.PartSize = length;
            // A zero-length part is counted at once, since no body byte will arrive to finish it.
            if (length == 0) {
                c.InBody = false;
                PartDone(c, stats, 0);
            }
            continue;
        }
        const size_t take = std::min(n, c.BodyLeft);
        // Copies from the part's first bytes only, and keeps filling across reads until First is
        // full or the body ends.
        if (c.FirstHave < sizeof c.First) {
            const size_t k = std::min(take, sizeof c.First - c.FirstHave);
            std::memcpy(c.First + c.FirstHave, p, k);
            c.FirstHave += k;
        }
        p += take;
        n -= take;
        c.BodyLeft -= take;
        if (c.BodyLeft == 0) {
            c.InBody = false;
            PartDone(c, stats, c.PartSize);
        }
    }
}

// Each thread owns its epoll set, its connections and its stats, and after Start only that thread
// touches them. Collect is meant to be read after Stop, so no lock is used.
class TViewerPool {
public:
    explicit TViewerPool(int threads) : FThreads(static_cast<size_t>(threads))
    {
        for (auto& t : FThreads) t.Epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    ~TViewerPool() { Stop(); }

    void Add(int fd)
    {
        SetNonBlocking(fd);
        // Asks for a 4 MiB receive buffer per viewer; the kernel may grant a different size.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        auto& t = FThreads[FNext++ % FThreads.size()];
        // Each connection lives behind unique_ptr so the pointer stored in epoll stays valid as
        // Conns grows.
        t.Conns.push_back(std::make_unique<TViewerConn>());
        t.Conns.back()->Fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = t.Conns.back().get();
        // Level-triggered, so a socket that still holds data is reported again.
        epoll_ctl(t.Epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    void Start()
    {
        // Threads keep references into FThreads, so the pool gets every Add before Start and is
        // never resized while threads run.
        for (auto& t : FThreads) t.Thread = std::thread([this, &t] { Run(t); });
    }
    // Threads see FStop within epoll_wait's 100 ms timeout. A second call, as from the destructor,
    // finds no joinable thread, no connections and Epoll at -1, and does nothing.
    void Stop()
    {
        FStop = true;
        for (auto& t : FThreads) {
            if (t.Thread.joinable()) t.Thread.join();
            for (auto& c : t.Conns) close(c->Fd);
            t.Conns.clear();
            if (t.Epoll >= 0) close(t.Epoll);
            t.Epoll = -1;
        }
    }
    TViewerStats Collect() const
    {
        TViewerStats all;
        for (const auto& t : FThreads) {
            all.Frames += t.Stats.Frames;
            all.Bytes += t.Stats.Bytes;
            all.LatencyMs.insert(all.LatencyMs.end(), t.Stats.LatencyMs.begin(), t.Stats.LatencyMs.end());
        }
        return all;
    }

private:
    struct TThread {
        int Epoll = -1;
        std::vector<std::unique_ptr<TViewerConn>> Conns;
        TViewerStats Stats;
        std::thread Thread;
    };

    void Run(TThread& t)
    {
        std::vector<uint8_t> buffer(1 << 20);
        epoll_event events[64];
        while (!FStop.load(std::memory_order_relaxed)) {
            const int n = epoll_wait(t.Epoll, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                auto& c = *static_cast<TViewerConn*>(events[i].data.ptr);
                // Reads until the socket is empty, because the loop stops only on EAGAIN, EINTR,
                // end of stream or an error.
                for (;;) {
                    const ssize_t got = recv(c.Fd, buffer.data(), buffer.size(), 0);
                    if (got > 0) {
                        Feed(c, t.Stats, buffer.data(), static_cast<size_t>(got));
                        continue;
                    }
                    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
                    // On end of stream or an error the socket leaves the epoll set but stays open
                    // until Stop closes it.
                    epoll_ctl(t.Epoll, EPOLL_CTL_DEL, c.Fd, nullptr);
                    break;
                }
            }
        }
    }

    std::vector<TThread> FThreads;
    size_t FNext = 0;
    std::atomic<bool> FStop{false};
};

// ---- Figures

double Percentile(std::vector<double>& v, double q)
{
    if (v.empty()) return 0;
    // k is floor(q*n), capped at n-1. With 200 samples, p99 picks index 198 and p50 index 100; a
    // single sample gives index 0.
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    // Partly reorders v, which is why it takes the vector by non-const reference.
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

double RssMiB(pid_t pid) { return static_cast<double>(ResidentKilobytes(pid)) / 1024.0; }

double ThreadCpuSeconds(std::thread& t)
{
    clockid_t id;
    timespec ts{};
    // CPU time of that one thread only, read from its CPU clock; 0 if the clock cannot be read.
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the phones and viewers through the warm-up and the measured seconds; cpu() is the sender's CPU time.
template <class CpuFn>
TResult Measure(const TArgs& args, std::vector<TPhone>& phones, const TFrameTemplate& frame, TViewerPool& viewers,
                CpuFn cpu, pid_t rssOf)
{
    std::atomic<bool> stop{false};
    viewers.Start();
    for (size_t i = 0; i < phones.size(); ++i) {
        // Start offsets spread evenly: with 4 phones they are 0, 0.25, 0.5 and 0.75 of a period.
        const double phase = static_cast<double>(i) / static_cast<double>(phones.size());
        phones[i].Thread = std::thread(
            [&p = phones[i], &frame, &args, &stop, phase] { RunPhone(p, frame, args.Fps, phase, stop); });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(WarmUpSeconds));
    const double cpu0 = cpu();
    const auto t0 = Clock::now();
    Measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(args.Seconds));
    Measuring = false;
    // Uses the real elapsed time, which runs a little past args.Seconds, as the divisor for the
    // rates.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu1 = cpu();
    TResult r;
    // RSS is taken while every phone and viewer is still connected.
    r.RssMiB = RssMiB(rssOf);
    stop = true;
    for (auto& p : phones) {
        // shutdown frees a phone blocked in send so its thread can see stop and be joined.
        shutdown(p.Fd, SHUT_RDWR);
        p.Thread.join();
        r.Sent += p.Sent;
        close(p.Fd);
    }
    viewers.Stop();
    TViewerStats s = viewers.Collect();
    r.FramesPerSecond = static_cast<double>(s.Frames) / seconds;
    r.MBPerSecond = static_cast<double>(s.Bytes) / seconds / 1e6;
    r.P50Ms = Percentile(s.LatencyMs, 0.50);
    r.P99Ms = Percentile(s.LatencyMs, 0.99);
    // CPU seconds per GB that viewers received: 2 CPU seconds over 4e9 bytes gives 0.5; zero when
    // nothing arrived.
    r.CpuSecondsPerGB = s.Bytes ? (cpu1 - cpu0) / (static_cast<double>(s.Bytes) / 1e9) : 0;
    return r;
}

// ---- The server

struct TServer {
    pid_t Pid = -1;
    uint16_t HttpPort = 0;
    uint16_t StreamPort = 0;
    // Keeps reading the server's standard output after start-up, so the server never blocks
    // writing to a full pipe.
    std::thread Drain;
    int Out = -1;
};

std::string ServerPath()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "FieldCasterServer").string();
}

void StartServer(TServer& s, const std::string& registry)
{
    const std::string path = ServerPath();
    if (access(path.c_str(), X_OK) != 0) Die("no server program at " + path);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) Die("pipe failed");
    s.Pid = fork();
    if (s.Pid < 0) Die("fork failed");
    if (s.Pid == 0) {
        const cpu_set_t cpus = CpusOf(ServerCpus);
        // Affinity is set in the child before exec and carries over into the server program.
        sched_setaffinity(0, sizeof cpus, &cpus);
        // dup2 leaves fd 1 without close-on-exec, so the server keeps the pipe as standard output
        // while both original ends close at exec.
        dup2(pipeFds[1], 1);
        // Every port is 0, so the server chooses its own ports, and the parent learns them from
        // its output.
        execl(path.c_str(), path.c_str(), "--registry", registry.c_str(), "--admin-port", "0", "--http-port", "0",
              "--stream-port", "0", static_cast<char*>(nullptr));
        // If exec fails the child exits and the pipe closes, which the parent reports as the
        // server ending at start.
        _exit(127);
    }
    // The parent closes its write end so the pipe reaches end of file once the server exits.
    close(pipeFds[1]);
    s.Out = pipeFds[0];
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (s.StreamPort == 0) {
        pollfd pfd{s.Out, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || poll(&pfd, 1, left) <= 0) Die("the server did not report its ports");
        char block[512];
        const ssize_t n = read(s.Out, block, sizeof block);
        if (n <= 0) Die("the server ended at start");
        text.append(block, static_cast<size_t>(n));
        // A port counts only once its whole line has arrived, and the line must start the output
        // or follow a newline: "stream port 40123\n" gives 40123. The text is scanned again after
        // each read until the stream port is known.
        for (const char* key : {"http port ", "stream port "}) {
            const size_t at = text.find(std::string("\n") + key);
            const size_t at0 = text.rfind(key, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
            if (at0 == std::string::npos) continue;
            const size_t eol = text.find('\n', at0);
            if (eol == std::string::npos) continue;
            const auto port = static_cast<uint16_t>(std::atoi(text.c_str() + at0 + std::strlen(key)));
            (key[0] == 'h' ? s.HttpPort : s.StreamPort) = port;
        }
    }
    if (s.HttpPort == 0) Die("the server reported no http port");
    const int out = s.Out;
    s.Drain = std::thread([out] {
        char block[512];
        while (read(out, block, sizeof block) > 0) {
        }
    });
}

// Does nothing if the server was never started or was already stopped. Otherwise it asks with
// SIGTERM, checks every 20 ms for up to 15 s, then kills.
void StopServer(TServer& s)
{
    if (s.Pid <= 0) return;
    kill(s.Pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    int status = 0;
    while (waitpid(s.Pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(s.Pid, SIGKILL);
            waitpid(s.Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.Pid = -1;
    // Once the server is gone its write end of the pipe is closed, so Drain's read returns 0 and
    // the join ends.
    if (s.Drain.joinable()) s.Drain.join();
    close(s.Out);
}

void OpenViewer(int fd, int device)
{
    // Devices are numbered from 1. The relay reads the same request but does not parse its path.
    const std::string request = "GET /Interface/Stream/GetStream?Device=DEVICE_" + std::to_string(device) +
                                "&Media=Video HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!SendAll(fd, request.data(), request.size())) Die("viewer request not sent");
}

TResult RunServer(const TArgs& args)
{
    char dir[] = "/tmp/fanout-XXXXXX";
    if (!mkdtemp(dir)) Die("no temporary folder");
    const std::string registry = std::string(dir) + "/registry.db";
    {
        TRegistryStore store(registry);
        const String key = "Software\\Tervalon Field Caster Server\\Config\\Stream";
        if (!store.OpenKey(THive::LocalMachine, key, true) ||
            !store.WriteDWord(THive::LocalMachine, key, "DeviceSlots",
                              static_cast<uint32_t>(std::clamp(args.Phones, 1, 1024))))
            Die("cannot write the registry: " + store.LastError());
        if (args.ReceiveThreads >= 0 &&
            !store.WriteDWord(THive::LocalMachine, key, "ReceiveThreads", static_cast<uint32_t>(args.ReceiveThreads)))
            Die("cannot write the registry: " + store.LastError());
    }
    TServer server;
    StartServer(server, registry);
    // Memory and thread count are read before the first client connects.
    const double start = RssMiB(server.Pid);
    const int startThreads = ProcessThreads(server.Pid);
    const TFrameTemplate frame = ServerFrame(args.Size);
    std::vector<TPhone> phones(static_cast<size_t>(args.Phones));
    // Phones connect one at a time, each finishing its handshake before the next starts.
    for (auto& p : phones) p.Fd = ConnectServerPhone(server.StreamPort);
    TViewerPool viewers(ViewerThreads);
    // Viewers of device d are meant to see the d-th phone connected above.
    for (int d = 1; d <= args.Phones; ++d)
        for (int v = 0; v < args.Viewers; ++v) {
            const int fd = Connect(server.HttpPort);
            OpenViewer(fd, d);
            viewers.Add(fd);
        }
    const pid_t pid = server.Pid;
    // CPU is the whole server process's time.
    TResult r = Measure(args, phones, frame, viewers, [pid] { return ProcessCpuSeconds(pid); }, pid);
    r.StartRssMiB = start;
    // Once the server has seen every client go and ended the threads it made for them.
    const auto deadline = Clock::now() + std::chrono::seconds(AfterCrowdSeconds);
    // Waits, for up to AfterCrowdSeconds, until the server is back to its starting thread count
    // before reading the after-RSS.
    while (ProcessThreads(pid) > startThreads && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r.AfterRssMiB = RssMiB(pid);
    StopServer(server);
    std::filesystem::remove_all(dir);
    return r;
}

// ---- The relay: one thread, phones read through epoll, viewers written with blocking writes

class TRelay {
public:
    std::thread Thread;

    void AddPhone(int fd)
    {
        SetNonBlocking(fd);
        // A phone's index in FPhones is its epoll key and the index AddViewer takes, so every
        // phone and viewer is added before Start.
        FPhones.push_back({fd, {}, {}});
    }
    void AddViewer(int phone, int fd)
    {
        // Viewer sockets stay blocking. With one thread, a viewer that stops reading stalls
        // forwarding for every phone once this send buffer fills.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        FPhones[static_cast<size_t>(phone)].Viewers.push_back(fd);
    }
    void Start()
    {
        FEpoll = epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = 0; i < FPhones.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            epoll_ctl(FEpoll, EPOLL_CTL_ADD, FPhones[i].Fd, &ev);
        }
        Thread = std::thread([this] { Run(); });
        // Affinity is set from outside after the thread is created, so it may briefly run on the
        // load's CPUs.
        const cpu_set_t cpus = CpusOf(ServerCpus);
        pthread_setaffinity_np(Thread.native_handle(), sizeof cpus, &cpus);
    }
    void Stop()
    {
        FStop = true;
        if (Thread.joinable()) Thread.join();
        for (auto& p : FPhones) {
            close(p.Fd);
            for (int v : p.Viewers) close(v);
        }
        close(FEpoll);
    }

private:
    struct TPhoneSide {
        int Fd;
        TBytes Buffer;
        std::vector<int> Viewers;
    };

    void Run()
    {
        epoll_event events[64];
        while (!FStop.load(std::memory_order_relaxed)) {
            const int n = epoll_wait(FEpoll, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                // One bounded read per wake-up keeps the phones fair; epoll reports the rest again.
                TPhoneSide& p = FPhones[events[i].data.u64];
                const size_t have = p.Buffer.size();
                // The buffer grows by one chunk for the read and is then cut back to what arrived.
                p.Buffer.resize(have + ReadChunk);
                const ssize_t got = recv(p.Fd, p.Buffer.data() + have, ReadChunk, 0);
                p.Buffer.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
                // On end of stream or a hard error the phone leaves epoll; its socket is closed in
                // Stop.
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    epoll_ctl(FEpoll, EPOLL_CTL_DEL, p.Fd, nullptr);
                if (got > 0) Forward(p);
            }
        }
    }

    void Forward(TPhoneSide& p)
    {
        size_t at = 0;
        // Forwards every complete frame in the buffer. If the buffer holds 250000 bytes and frames
        // are 4 + 102400, two go out, at ends at 204808, and 45192 bytes stay for the next read.
        while (p.Buffer.size() - at >= 4) {
            const uint8_t* h = p.Buffer.data() + at;
            const size_t len = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
            // A frame not yet complete waits at the front of the buffer for more bytes.
            if (p.Buffer.size() - at - 4 < len) break;
            char head[128];
            const int headLen = std::snprintf(head, sizeof head, PartHeadFormat, len);
            for (int v : p.Viewers) {
                iovec iov[2] = {{head, static_cast<size_t>(headLen)}, {const_cast<uint8_t*>(h + 4), len}};
                // Each viewer gets the header and the JPEG in one writev; a failed write is
                // ignored and the next viewer is served.
                WritevAll(v, iov, 2);
            }
            at += 4 + len;
        }
        p.Buffer.erase(p.Buffer.begin(), p.Buffer.begin() + static_cast<long>(at));
    }

    static constexpr size_t ReadChunk = 256 * 1024;
    std::vector<TPhoneSide> FPhones;
    int FEpoll = -1;
    std::atomic<bool> FStop{false};
};

int Accept(int listener)
{
    // The accepted side also gets TCP_NODELAY, like the connecting side.
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Die(std::string("accept failed: ") + std::strerror(errno));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

TResult RunRelay(const TArgs& args)
{
    // Phones and viewers all reach the relay through this one listener; they are told apart only
    // by the order of each connect and the accept that follows it.
    uint16_t port = 0;
    const int listener = Listen(port);
    TRelay relay;
    const TFrameTemplate frame = RelayFrame(args.Size);
    std::vector<TPhone> phones(static_cast<size_t>(args.Phones));
    for (auto& p : phones) {
        p.Fd = Connect(port);
        relay.AddPhone(Accept(listener));
    }
    TViewerPool viewers(ViewerThreads);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                                 "boundary=--TervalonBoundary\r\nConnection: close\r\n\r\n";
    for (int d = 0; d < args.Phones; ++d)
        for (int v = 0; v < args.Viewers; ++v) {
            const int fd = Connect(port);
            // The viewer sends the same request as to the server; the relay waits for its blank
            // line but does not read its contents.
            OpenViewer(fd, d + 1);
            const int served = Accept(listener);
            std::string request;
            char block[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(served, block, sizeof block, 0);
                if (n <= 0) Die("relay: no request");
                request.append(block, static_cast<size_t>(n));
            }
            SendAll(served, response.data(), response.size());
            // d is zero-based here, while the request above names device d + 1.
            relay.AddViewer(d, served);
            viewers.Add(fd);
        }
    close(listener);
    relay.Start();
    // CPU here is the relay thread's alone, while RSS is this whole process.
    TResult r = Measure(args, phones, frame, viewers, [&relay] { return ThreadCpuSeconds(relay.Thread); }, getpid());
    relay.Stop();
    return r;
}

bool ParseArgs(int argc, char** argv, TArgs& a)
{
    // Options come as name and value pairs, and any unknown name fails parsing.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        const char* v = argv[i + 1];
        if (o == "--phones") a.Phones = std::atoi(v);
        else if (o == "--viewers") a.Viewers = std::atoi(v);
        else if (o == "--size") a.Size = std::strtoull(v, nullptr, 10);
        else if (o == "--fps") a.Fps = std::atof(v);
        else if (o == "--seconds") a.Seconds = std::atof(v);
        else if (o == "--server-cpus") a.ServerCpus = v;
        else if (o == "--load-cpus") a.LoadCpus = v;
        else if (o == "--receive-threads") a.ReceiveThreads = std::atoi(v);
        else return false;
    }
    cpu_set_t check;
    // An odd argc means every option has a value. atoi and atof give 0 for text that is not a
    // number, which the range checks then reject.
    return argc % 2 == 1 && ParseCpuList(a.ServerCpus, check) && ParseCpuList(a.LoadCpus, check) && a.Phones >= 1 && a.Phones <= 1024 && a.Viewers >= 1 && a.Size >= 1024 &&
           a.Size <= 8 * 1024 * 1024 && a.Fps > 0 && a.Fps <= PhoneSimMaxFps && a.Seconds > 0;
}

void Print(const char* name, const TResult& r)
{
    std::printf("%-7s %10.1f %9.1f %9.2f %9.2f %10.2f %9.1f %11llu\n", name, r.FramesPerSecond, r.MBPerSecond,
                r.P50Ms, r.P99Ms, r.CpuSecondsPerGB, r.RssMiB, static_cast<unsigned long long>(r.Sent));
}

// Gives 0 when the relay figure is 0, instead of dividing by zero.
double Ratio(double a, double b) { return b != 0 ? a / b : 0; }

} // namespace

int main(int argc, char** argv)
{
    TArgs args;
    if (!ParseArgs(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: fanout [--phones P] [--viewers V] [--size BYTES] [--fps F] [--seconds T]\n"
                     "              [--server-cpus LIST] [--load-cpus LIST] [--receive-threads N]\n"
                     "  defaults: 1 phone, 1 viewer per phone, 102400 bytes, 25 fps, 10 s (after a %g s warm-up)\n",
                     WarmUpSeconds);
        return 2;
    }
    // The relay's writev does not pass MSG_NOSIGNAL, so without this a closed viewer would end the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Set before RunServer forks, because the child and the relay thread read it.
    ServerCpus = args.ServerCpus;
    // Every thread made from here on (phones, viewers) inherits the load's CPUs.
    const cpu_set_t load = CpusOf(args.LoadCpus);
    // Phone and viewer threads take the load's CPUs from here; the relay thread later sets its
    // own.
    sched_setaffinity(0, sizeof load, &load);
    std::printf("phones %d, viewers per phone %d, frame %zu bytes, %g fps, %g s (offered %.0f frames/s out)\n",
                args.Phones, args.Viewers, args.Size, args.Fps, args.Seconds,
                args.Phones * args.Viewers * args.Fps);
    std::fflush(stdout);
    // The server run finishes, and its child is stopped, before the relay run starts, so the two
    // never share the machine.
    const TResult server = RunServer(args);
    const TResult relay = RunRelay(args);
    std::printf("%-7s %10s %9s %9s %9s %10s %9s %11s\n", "", "frames/s", "MB/s", "p50 ms", "p99 ms", "CPU s/GB",
                "RSS MiB", "phone sent");
    Print("server", server);
    Print("relay", relay);
    std::printf("%-7s %10.2f %9.2f %9.2f %9.2f %10.2f %9.2f\n", "ratio",
                Ratio(server.FramesPerSecond, relay.FramesPerSecond), Ratio(server.MBPerSecond, relay.MBPerSecond),
                Ratio(server.P50Ms, relay.P50Ms), Ratio(server.P99Ms, relay.P99Ms),
                Ratio(server.CpuSecondsPerGB, relay.CpuSecondsPerGB), Ratio(server.RssMiB, relay.RssMiB));
    std::printf("relay RSS is this whole bench process (phones, viewers and relay)\n");
    // The whole server RSS is split evenly: 200 MiB over 10 phones gives 20480 KiB per phone,
    // start-up memory included.
    std::printf("server RSS per phone %.0f KiB, per viewer %.0f KiB\n", server.RssMiB * 1024 / args.Phones,
                server.RssMiB * 1024 / (static_cast<double>(args.Phones) * args.Viewers));
    std::printf("server RSS at start %.1f MiB, once every phone and viewer has left %.1f MiB\n", server.StartRssMiB,
                server.AfterRssMiB);
    return 0;
}
