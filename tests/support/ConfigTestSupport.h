// Tests of a server's configuration object: a throw-away registry file that the process-wide store points
// at, the change events the configuration signals and the replies it sends.
#pragma once

#include "TestFiles.h"
#include "UCommCommandLibrary.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace fc::test {

// One value of a configuration's registry form: a REG_DWORD Number, or a REG_SZ Text when Text is set.
struct TStoredValue {
    String Key;
    const char* Name;
    uint32_t Number;
    const char* Text = nullptr;
};

// TConfigObject is the configuration under test (OnChange, ProcessCommCommand), TConfigData its data and
// TConfigReply the command that carries that data in its Config member.
template <class TConfigObject, class TConfigData, class TConfigReply>
class TConfigObjectTest : public ::testing::Test {
protected:
    explicit TConfigObjectTest(const String& prefix) : Dir(prefix)
    {
        Store.SetPath(File);
        Config.OnChange = [this] { ++Changes; };
    }
    ~TConfigObjectTest() override { Store.SetPath({}); }

    void WriteDWord(const String& key, const String& name, uint32_t value)
    {
        ASSERT_TRUE(Store.OpenKey(THive::LocalMachine, key, true));
        ASSERT_TRUE(Store.WriteDWord(THive::LocalMachine, key, name, value));
    }
    void WriteString(const String& key, const String& name, const String& value)
    {
        ASSERT_TRUE(Store.OpenKey(THive::LocalMachine, key, true));
        ASSERT_TRUE(Store.WriteString(THive::LocalMachine, key, name, value));
    }

    // Writes each value as its registry type.
    void WriteStored(const std::vector<TStoredValue>& values)
    {
        for (const auto& v : values) {
            if (v.Text) WriteString(v.Key, v.Name, v.Text);
            else WriteDWord(v.Key, v.Name, v.Number);
        }
    }
    // Each value is stored with its registry type and content.
    void ExpectStored(const std::vector<TStoredValue>& values)
    {
        for (const auto& v : values) {
            auto stored = Store.ReadValue(THive::LocalMachine, v.Key, v.Name);
            ASSERT_TRUE(stored.has_value()) << v.Name;
            EXPECT_EQ(stored->Type, v.Text ? REG_SZ : REG_DWORD) << v.Name;
            if (v.Text) EXPECT_EQ(Store.ReadString(THive::LocalMachine, v.Key, v.Name), String(v.Text)) << v.Name;
            else EXPECT_EQ(Store.ReadDWord(THive::LocalMachine, v.Key, v.Name), v.Number) << v.Name;
        }
    }

    bool Process(TCommCommand& command)
    {
        return Config.ProcessCommCommand(command, [this](TCommCommand& reply) {
            Replies.push_back(reply.CommandName());
            if (auto* ok = dynamic_cast<TCommCommandOK*>(&reply)) ReplyOK.push_back(ok->OK);
            if (auto* c = dynamic_cast<TConfigReply*>(&reply)) SentConfig = c->Config;
        });
    }

    TTempDir Dir;
    String File = Dir.Path + "/reg.db";
    TRegistryStore& Store = TRegistryStore::Default();
    TConfigObject Config;
    int Changes = 0;
    std::vector<String> Replies;
    std::vector<bool> ReplyOK;
    TConfigData SentConfig;
};

} // namespace fc::test
