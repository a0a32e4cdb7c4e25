/*
 * Tests the server-information commands. A sample table builds one instance of each command and
 * gives its expected parameter layout, and every entry is sent through a frame. Further tests open
 * the nested containers to pin each part's form, including which lists are zlib-compressed and
 * which enums travel by name or by ordinal. The TServerInfo record is tested in two forms, its own
 * codec and the field-table form used inside commands, with a matrix of damaged inputs showing
 * which fields a failed read has already replaced. A last test checks that the disk usage list's
 * lock is reentrant and released for other threads.
 */
#include "UServerInfoLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

using namespace fc;
using namespace fc::test;

namespace {

// Values are chosen to stress the codecs. UpTime 0xFFFFFFF0 lies above the signed 32-bit range, so
// it needs the unsigned Cardinal. InputTraffic 1<<40 needs 64 bits, OutputTraffic -3 checks that
// the sign survives, and both times carry fractions.
TServerInfo SampleServerInfo()
{
    TServerInfo s;
    s.Version.Version = "3.2.1";
    s.Version.ReleaseDate = "2026-11-30";
    s.Version.ReleaseType = "Release";
    s.Version.ReleasePlatform = "Linux x64";
    s.UpTime = 0xFFFFFFF0u;
    s.LocalDateTime = 46000.25;
    s.UTCDateTime = 46000.375;
    // msSlave is expected as ordinal 2 inside the record but as the name "msSlave" in the
    // ServerType command.
    s.ServerType = msSlave;
    s.MasterStatus = "connected";
    s.Usage = {{}, 37, 1024, 2048, 16384, 12, 5, 1LL << 40, -3};
    s.Archiving.InProgress = true;
    s.Archiving.Camera = "Dock 4";
    s.DatabaseStatus = "ok";
    return s;
}

// Sizes from 2^39 to 2^42 bytes exceed 32 bits, which is why the layouts expect Int64. The two day
// triples are read as Minimum, Maximum and Average, so EstRecordingDays.Maximum is 40.5.
TServerDiskUsage SampleDisk()
{
    TServerDiskUsage d;
    d.VolumeID = "/srv/video";
    d.VolumeSize = 4LL << 40;
    d.FreeDiskSpace = 1LL << 40;
    d.AllocatedDiskSpace = 3LL << 40;
    d.Recordings.UsedDiskSpace = 5LL << 39;
    d.Recordings.RecordingDays = {12.5, 30, 21.25};
    d.Recordings.EstRecordingDays = {10, 40.5, 28};
    return d;
}

// Each entry pairs a factory with the expected layout of its saved parameters, where an empty
// string means none. Later tests pick entries by index: 3 ServerType, 5 sync items, 7 features, 11
// server info, 13 disk usage, 18 IP list. Inserting or reordering entries therefore breaks them.
// The static vector is built once, on first call.
const std::vector<TCommandSample>& ServerInfoSamples()
{
    static const std::vector<TCommandSample> samples = {
        {MakeCommand<TCommCommandGetServerID>(), ""},
        {MakeCommand<TCommCommandServerID>([](auto& c) { c.ID = "7F1C"; }), "ID:String"},
        {MakeCommand<TCommCommandGetServerType>(), ""},
        // The role travels by name here, as an Integer inside TServerInfo.
        {MakeCommand<TCommCommandServerType>([](auto& c) { c.ServerType = msSlave; c.IsFailover = true; }),
         "ServerType:String IsFailover:String"},
        {MakeCommand<TCommCommandGetSlaveServerSyncItems>(), ""},
        {MakeCommand<TCommCommandSlaveServerSyncItems>([](auto& c) { c.SyncItems.Include(msiUsers); c.SyncItems.Include(msiLPR); }),
         "SyncItems:Bytes"},
        {MakeCommand<TCommCommandGetServerFeatures>(), ""},
        {MakeCommand<TCommCommandServerFeatures>([](auto& c) { c.Features.Maps = c.Features.Bookmark = c.Features.RecordingLock = true; }),
         "Features:Bytes"},
        {MakeCommand<TCommCommandGetServerTime>(), ""},
        {MakeCommand<TCommCommandServerTime>([](auto& c) { c.LocalTime = 46000.5; c.UTCTime = 46000.625; }),
         "LocalTime:Double UTCTime:Double"},
        {MakeCommand<TCommCommandGetServerInfo>(), ""},
        {MakeCommand<TCommCommandServerInfo>([](auto& c) {
             c.Info = SampleServerInfo();
             // Two entries make the compressed list hold REC0 and REC1 after its CO Integer, and
             // let index 1 be read back as "slave-2".
             c.SlaveConnections.Add({"10.0.0.7", "slave-1"});
             c.SlaveConnections.Add({"10.0.0.8", "slave-2"});
         }),
         "Info:Bytes SlaveConnections:Bytes"},
        {MakeCommand<TCommCommandGetServerDiskUsage>(), ""},
        {MakeCommand<TCommCommandServerDiskUsage>([](auto& c) { c.Usage.Add(SampleDisk()); }), "Usage:Bytes"},
        {MakeCommand<TCommCommandServerMessage>([](auto& c) { c.Title = "Disk"; c.MessageText = "Almost full"; c.MessageType = tmErro; }),
         "Title:String MessageText:String MessageType:String"},
        {MakeCommand<TCommCommandStartManualSystemBackup>(), ""},
        {MakeCommand<TCommCommandManualSystemBackupComplete>(), ""},
        {MakeCommand<TCommCommandGetServerIPList>(), ""},
        {MakeCommand<TCommCommandServerIPList>([](auto& c) { c.IPs.Add("192.168.0.10"); c.IPs.Add("fe80::1"); }), "IPs:Bytes"},
        {MakeCommand<TCommCommandServerGMapsConfig>([](auto& c) { c.APIKey = "key-123"; }), "APIKey:String"},
    };
    return samples;
}

} // namespace

TEST(ServerInfoCommands, EveryClassTravelsThroughAFrameAndRoundTrips)
{
    RegisterOnce<RegisterServerInfoCommands>();
    ExpectSamplesTravel(ServerInfoSamples());
}

TEST(ServerInfoCommands, NestedFormsAndTheirTraps)
{
    RegisterOnce<RegisterServerInfoCommands>();
    auto features = ServerInfoSamples().at(7).Make<TCommCommandServerFeatures>();
    auto info = ServerInfoSamples().at(11).Make<TCommCommandServerInfo>();
    auto disk = ServerInfoSamples().at(13).Make<TCommCommandServerDiskUsage>();
    auto ips = ServerInfoSamples().at(18).Make<TCommCommandServerIPList>();
    auto type = ServerInfoSamples().at(3).Make<TCommCommandServerType>();
    auto sync = ServerInfoSamples().at(5).Make<TCommCommandSlaveServerSyncItems>();

    // The nested forms are opened step by step. Info and Usage are plain containers, a disk item
    // sits under REC0 with its Recordings inside it, and SlaveConnections must be decompressed
    // before it parses.
    TCommParams infoForm;
    ASSERT_TRUE(infoForm.Deserialize(info->GetParams().ReadBytesParam("Info")));
    TCommParams diskList;
    ASSERT_TRUE(diskList.Deserialize(disk->GetParams().ReadBytesParam("Usage")));
    TCommParams diskItem;
    ASSERT_TRUE(diskItem.Deserialize(diskList.ReadBytesParam("REC0")));
    TCommParams recordings;
    ASSERT_TRUE(recordings.Deserialize(diskItem.ReadBytesParam("Recordings")));
    const TBytes slaves = info->GetParams().ReadBytesParam("SlaveConnections");
    TCommParams slaveList;
    ASSERT_TRUE(slaveList.Deserialize(ZDecompressBytes(slaves)));

    // Each row pairs an actual layout or value with the expected one. The same enumerator appears
    // as ordinal "2" in the record and as "msSlave" in the command, and Booleans inside Archiving
    // and Features travel as strings.
    const struct {
        const char* What;
        String Actual;
        String Expected;
    } rows[] = {
        {"TServerInfo form: its own codec", Layout(infoForm),
         "Version:Bytes UpTime:Cardinal LocalDateTime:DateTime UTCDateTime:DateTime ServerType:Integer "
         "MasterStatus:String Usage:Bytes Archiving:Bytes DatabaseStatus:String"},
        {"ServerType: ordinal in the record", std::to_string(infoForm.ReadIntegerParam("ServerType")), "2"},
        {"ServerType: name in the command", type->GetParams().ReadStringParam("ServerType"), "msSlave"},
        {"Version part", Layout(infoForm.ReadBytesParam("Version")),
         "Version:String ReleaseDate:String ReleaseType:String ReleasePlatform:String"},
        {"Usage part", Layout(infoForm.ReadBytesParam("Usage")),
         "GlobalCPU:Integer UsedSystemMemory:Integer UsedGlobalMemory:Integer PhysicalMemory:Integer "
         "TotalConnections:Integer TotalClients:Integer InputTraffic:Int64 OutputTraffic:Int64"},
        {"Archiving part: the Boolean by name", Layout(infoForm.ReadBytesParam("Archiving")),
         "InProgress:String Camera:String"},
        {"SlaveConnections: zlib", Layout(slaveList), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"slave connection item", Layout(slaveList.ReadBytesParam("REC1")), "Address:String ID:String"},
        {"disk usage list: plain", Layout(diskList), "CO:Integer REC0:Bytes"},
        {"disk usage item", Layout(diskItem),
         "VolumeID:String VolumeSize:Int64 FreeDiskSpace:Int64 AllocatedDiskSpace:Int64 Recordings:Bytes"},
        {"disk usage recordings", Layout(recordings), "UsedDiskSpace:Int64 RecordingDays:Bytes EstRecordingDays:Bytes"},
        {"recording days", Layout(recordings.ReadBytesParam("EstRecordingDays")),
         "Minimum:Double Maximum:Double Average:Double"},
        {"IP list: plain", Layout(ips->GetParams().ReadBytesParam("IPs")), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"features: fourteen named flags", Layout(features->GetParams().ReadBytesParam("Features")),
         "Maps:String GlobalEvents:String Analytics:String LicensePlateRecognition:String WebPages:String "
         "PTZPatrol:String PTZLocking:String CameraPrivacyMode:String ReportAuthentication:String "
         "Bookmark:String Archiving:String EdgeRecordingPlayback:String OperationalMap:String RecordingLock:String"},
    };
    // What is streamed as the failure message so a mismatch names its row.
    for (const auto& r : rows) EXPECT_EQ(r.Actual, r.Expected) << r.What;

    // The flags are Boolean strings, "True" or "False". Maps was set by the sample and
    // GlobalEvents was left at its default.
    TCommParams flags;
    ASSERT_TRUE(flags.Deserialize(features->GetParams().ReadBytesParam("Features")));
    EXPECT_EQ(flags.ReadStringParam("Maps"), "True");
    EXPECT_EQ(flags.ReadStringParam("GlobalEvents"), "False");
    // msiUsers and msiLPR: bits 1 and 5 of one byte.
    EXPECT_EQ(sync->GetParams().ReadBytesParam("SyncItems"), TBytes{0x22});
}

TEST(ServerInfoCommands, LoadedValuesMatchTheSent)
{
    RegisterOnce<RegisterServerInfoCommands>();
    auto info = ServerInfoSamples().at(11).Make<TCommCommandServerInfo>();
    auto got = Receive(*info);
    // Loaded is checked first because the dynamic_cast to a reference throws if the received
    // command is of another class.
    ASSERT_TRUE(got.Loaded);
    const auto& loaded = dynamic_cast<TCommCommandServerInfo&>(*got.Command);
    // An unsigned UpTime above 2^31 and a negative OutputTraffic both coming back unchanged shows
    // that neither codec lost a sign.
    EXPECT_EQ(loaded.Info.UpTime, 0xFFFFFFF0u);
    EXPECT_EQ(loaded.Info.ServerType, msSlave);
    EXPECT_EQ(loaded.Info.Usage.InputTraffic, 1LL << 40);
    EXPECT_EQ(loaded.Info.Usage.OutputTraffic, -3);
    EXPECT_TRUE(loaded.Info.Archiving.InProgress);
    EXPECT_EQ(loaded.Info.Version.ReleasePlatform, "Linux x64");
    ASSERT_EQ(loaded.SlaveConnections.Count(), 2);
    EXPECT_EQ(loaded.SlaveConnections[1].ID, "slave-2");

    auto disk = ServerInfoSamples().at(13).Make<TCommCommandServerDiskUsage>();
    auto gotDisk = Receive(*disk);
    ASSERT_TRUE(gotDisk.Loaded);
    const auto& usage = dynamic_cast<TCommCommandServerDiskUsage&>(*gotDisk.Command).Usage;
    ASSERT_EQ(usage.Count(), 1);
    EXPECT_EQ(usage[0].Recordings.EstRecordingDays.Maximum, 40.5);
    EXPECT_EQ(usage[0].AllocatedDiskSpace, 3LL << 40);

    auto sync = ServerInfoSamples().at(5).Make<TCommCommandSlaveServerSyncItems>();
    auto gotSync = Receive(*sync);
    const auto& items = dynamic_cast<TCommCommandSlaveServerSyncItems&>(*gotSync.Command).SyncItems;
    EXPECT_TRUE(items.Contains(msiUsers));
    EXPECT_TRUE(items.Contains(msiLPR));
    // msiScreenStyles was never included, so only the two members set come back.
    EXPECT_FALSE(items.Contains(msiScreenStyles));
}

// ---- The TServerInfo chain

namespace {

// The sample's form with the parameter named key replaced by what edit writes (left out when edit is empty).
TBytes InfoForm(const String& key = {}, const TParamEdit& edit = {})
{
    const TServerInfo s = SampleServerInfo();
    TCommParams p;
    // put writes the sample's parameter for every name except key. For key it runs edit, or writes
    // nothing when edit is empty, so a replacement takes the same place in the order.
    auto put = [&](const char* name, const TParamEdit& write) {
        if (key != name) write(p);
        else if (edit) edit(p);
    };
    put("Version", [&](TCommParams& q) { q.CreateBytesParam("Version", s.Version.Serialize()); });
    put("UpTime", [&](TCommParams& q) { q.CreateCardinalParam("UpTime", s.UpTime); });
    put("LocalDateTime", [&](TCommParams& q) { q.CreateDateTimeParam("LocalDateTime", s.LocalDateTime); });
    put("UTCDateTime", [&](TCommParams& q) { q.CreateDateTimeParam("UTCDateTime", s.UTCDateTime); });
    put("ServerType", [&](TCommParams& q) { q.CreateIntegerParam("ServerType", s.ServerType); });
    put("MasterStatus", [&](TCommParams& q) { q.CreateStringParam("MasterStatus", s.MasterStatus); });
    put("Usage", [&](TCommParams& q) { q.CreateBytesParam("Usage", s.Usage.Serialize()); });
    put("Archiving", [&](TCommParams& q) { q.CreateBytesParam("Archiving", s.Archiving.Serialize()); });
    put("DatabaseStatus", [&](TCommParams& q) { q.CreateStringParam("DatabaseStatus", s.DatabaseStatus); });
    return p.Serialize();
}

// Every field that Replaced inspects differs here from the sample, so a field equal to the sample
// after a read must have been written by that read.
TServerInfo OldInfo()
{
    TServerInfo s;
    s.Version.Version = "old";
    s.UpTime = 1;
    s.LocalDateTime = 1;
    s.UTCDateTime = 1;
    s.ServerType = msMaster;
    s.MasterStatus = "old";
    s.Usage.GlobalCPU = 1;
    s.Archiving.Camera = "old";
    s.DatabaseStatus = "old";
    return s;
}

// The fields that took the sample's values, in declaration order.
String Replaced(const TServerInfo& r)
{
    const TServerInfo s = SampleServerInfo();
    String out;
    auto note = [&](bool replaced, const char* name) {
        if (!replaced) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    // One field stands for each part: Version by its Version string, Usage by GlobalCPU and
    // Archiving by Camera. "Usage" absent from the result therefore only means GlobalCPU was not
    // written.
    note(r.Version.Version == s.Version.Version, "Version");
    note(r.UpTime == s.UpTime, "UpTime");
    note(r.LocalDateTime == s.LocalDateTime, "LocalDateTime");
    note(r.UTCDateTime == s.UTCDateTime, "UTCDateTime");
    note(r.ServerType == s.ServerType, "ServerType");
    note(r.MasterStatus == s.MasterStatus, "MasterStatus");
    note(r.Usage.GlobalCPU == s.Usage.GlobalCPU, "Usage");
    note(r.Archiving.Camera == s.Archiving.Camera, "Archiving");
    note(r.DatabaseStatus == s.DatabaseStatus, "DatabaseStatus");
    return out;
}

// All nine names: the result of a complete read from OldInfo.
const String kEverything =
    "Version UpTime LocalDateTime UTCDateTime ServerType MasterStatus Usage Archiving DatabaseStatus";

} // namespace

// Nested in a command's field table the record travels by its table, which differs from its own codec in
// three kinds: UpTime, the two times and ServerType.
TEST(ServerInfoRecord, FieldTableFormBesideItsOwnCodec)
{
    const TServerInfo sent = SampleServerInfo();
    const TBytes table = TRecordSerialization<TServerInfo>::Serialize(sent);
    // The table form uses Integer for UpTime, Double for the two times and String for ServerType,
    // where the record's own codec uses Cardinal, DateTime and Integer.
    EXPECT_EQ(Layout(table), "Version:Bytes UpTime:Integer LocalDateTime:Double UTCDateTime:Double ServerType:String "
                             "MasterStatus:String Usage:Bytes Archiving:Bytes DatabaseStatus:String");
    EXPECT_NE(Layout(sent.Serialize()), Layout(table));
    TServerInfo back;
    ASSERT_TRUE(TRecordSerialization<TServerInfo>::Deserialize(back, table));
    EXPECT_EQ(TRecordSerialization<TServerInfo>::Serialize(back), table);
    // Equal output from the own codec shows that the table round trip kept every value that codec
    // writes, including UpTime above the signed range.
    EXPECT_EQ(back.Serialize(), sent.Serialize());
}

TEST(ServerInfoRecord, RequiredValuesThenThePartsChain)
{
    // A Usage form that carries only UsedSystemMemory and lacks GlobalCPU, used to make the Usage
    // part fail.
    TCommParams usageWithoutCpu;
    usageWithoutCpu.CreateIntegerParam("UsedSystemMemory", 1);
    // Four bytes the cases expect not to parse as a container.
    const TBytes garbage{9, 9, 9, 9};

    // The expectations trace the read order. UpTime, LocalDateTime, UTCDateTime and ServerType
    // come first, each needing its exact type, and the first one missing stops the read with the
    // earlier ones already replaced. After them MasterStatus and DatabaseStatus are taken whatever
    // happens to the parts. A failing Version leaves Usage and Archiving untouched, and a failing
    // Usage leaves Archiving untouched. A missing Archiving or MasterStatus still reads true.
    const struct {
        const char* What;
        TBytes Form;
        bool Result;
        String Replaced;
    } cases[] = {
        {"complete", InfoForm(), true, kEverything},
        {"no UpTime: nothing read", InfoForm("UpTime"), false, ""},
        {"UpTime as Integer", InfoForm("UpTime", [](TCommParams& p) { p.CreateIntegerParam("UpTime", 5); }), false, ""},
        {"no UTCDateTime: the values before it are taken", InfoForm("UTCDateTime"), false, "UpTime LocalDateTime"},
        {"no ServerType", InfoForm("ServerType"), false, "UpTime LocalDateTime UTCDateTime"},
        {"ServerType by name", InfoForm("ServerType", [](TCommParams& p) { p.CreateStringParam("ServerType", "msSlave"); }),
         false, "UpTime LocalDateTime UTCDateTime"},
        {"ServerType the enumeration lacks: held as sent, the rest read",
         InfoForm("ServerType", [](TCommParams& p) { p.CreateIntegerParam("ServerType", 3); }), true,
         "Version UpTime LocalDateTime UTCDateTime MasterStatus Usage Archiving DatabaseStatus"},
        {"damaged Version: Usage and Archiving untouched, DatabaseStatus taken", InfoForm("Version", PutBytes("Version", garbage)),
         false, "UpTime LocalDateTime UTCDateTime ServerType MasterStatus DatabaseStatus"},
        {"Usage without an Integer", InfoForm("Usage", PutBytes("Usage", usageWithoutCpu.Serialize())), false,
         "Version UpTime LocalDateTime UTCDateTime ServerType MasterStatus DatabaseStatus"},
        {"no Usage", InfoForm("Usage"), false,
         "Version UpTime LocalDateTime UTCDateTime ServerType MasterStatus DatabaseStatus"},
        {"damaged Archiving", InfoForm("Archiving", PutBytes("Archiving", garbage)), false,
         "Version UpTime LocalDateTime UTCDateTime ServerType MasterStatus Usage DatabaseStatus"},
        {"no Archiving: its fields are texts", InfoForm("Archiving"), true,
         "Version UpTime LocalDateTime UTCDateTime ServerType MasterStatus Usage DatabaseStatus"},
        {"no MasterStatus", InfoForm("MasterStatus"), true,
         "Version UpTime LocalDateTime UTCDateTime ServerType Usage Archiving DatabaseStatus"},
        {"no bytes", TBytes{}, false, ""},
        {"not a container", garbage, false, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from OldInfo so Replaced reports only what this read wrote.
        TServerInfo r = OldInfo();
        EXPECT_EQ(r.Deserialize(c.Form), c.Result) << c.What;
        EXPECT_EQ(Replaced(r), c.Replaced) << c.What;
    }

    // A ServerType of 3, which the enumeration lacks, is kept as the raw value 3 and written back
    // as 3 on save, neither dropped nor clamped.
    TServerInfo held;
    ASSERT_TRUE(held.Deserialize(InfoForm("ServerType", [](TCommParams& p) { p.CreateIntegerParam("ServerType", 3); })));
    EXPECT_EQ(static_cast<int>(held.ServerType), 3);
    TCommParams saved;
    ASSERT_TRUE(saved.Deserialize(held.Serialize()));
    EXPECT_EQ(saved.ReadIntegerParam("ServerType"), 3);
}

TEST(ServerInfoCommands, DamagedOrIncompletePartsLoadFalse)
{
    RegisterOnce<RegisterServerInfoCommands>();
    const TBytes garbage{1, 2, 3, 4, 5, 6};
    // Sample is an index into ServerInfoSamples, and Param is the one parameter replaced by Value.
    // The cases show that SlaveConnections must be zlib-compressed while Usage must be plain, so
    // giving either the other's form fails.
    const struct {
        const char* What;
        size_t Sample;
        const char* Param;
        TBytes Value;
    } cases[] = {
        {"Info without UpTime", 11, "Info", InfoForm("UpTime")},
        {"Info not a container", 11, "Info", garbage},
        {"SlaveConnections not zlib", 11, "SlaveConnections", garbage},
        {"SlaveConnections: the plain form", 11, "SlaveConnections", [] {
             TSlaveServerConnectionInfoList l;
             l.Add({"a", "b"});
             return l.Serialize();
         }()},
        {"Features not a container", 7, "Features", garbage},
        {"Usage not a container", 13, "Usage", garbage},
        {"Usage compressed", 13, "Usage", [] {
             TServerDiskUsageList l;
             l.Add(SampleDisk());
             return ZCompressBytes(l.Serialize());
         }()},
        {"IPs not a container", 18, "IPs", garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // sent and target are separate fresh instances of the same sample, so a false load comes
        // from the damaged parameter alone.
        TCommCommandPtr sent = ServerInfoSamples().at(c.Sample).Create();
        TCommParams damaged;
        SavedWith(*sent, c.Param, PutBytes(c.Param, c.Value), damaged);
        TCommCommandPtr target = ServerInfoSamples().at(c.Sample).Create();
        EXPECT_FALSE(target->LoadParams(damaged));
    }

    // Info that does not read leaves the slave list as it was.
    auto command = ServerInfoSamples().at(11).Make<TCommCommandServerInfo>();
    // The slave list sent is a valid compressed empty list, so a count of 2 afterwards can only
    // mean it was never applied.
    TCommParams noUpTime;
    noUpTime.CreateBytesParam("Info", InfoForm("UpTime"));
    noUpTime.CreateBytesParam("SlaveConnections", ZCompressBytes(TSlaveServerConnectionInfoList().Serialize()));
    EXPECT_FALSE(command->LoadParams(noUpTime));
    EXPECT_EQ(command->SlaveConnections.Count(), 2);
}

TEST(ServerDiskUsageList, LockIsReentrantAndReleasedForOtherThreads)
{
    // Locking twice from one thread must not deadlock, and the two matching unlocks must release
    // it fully.
    TServerDiskUsageList list;
    list.Lock();
    list.Lock();
    list.Unlock();
    list.Unlock();
    // The other thread can take the lock only if both unlocks released it. wait_for turns a hang
    // into a failure after 10 seconds.
    auto other = std::async(std::launch::async, [&list] {
        list.Lock();
        list.Unlock();
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
