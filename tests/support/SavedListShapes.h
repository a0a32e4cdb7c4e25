// Lists of records as an installation fills them, for the lists a client saves in one frame: cameras with a
// name, a description, a model, a firmware, an address and an account of their own, and users with a name, a
// hashed password and a description. Fields vary as real ones do, so the packed form is as large as a real one.
// Beside them, the shapes that cost most for their bytes: texts that pack far, rights texts packed inside a plain
// list's items, and byte fields.
#pragma once

#include "UCamerasLibrary.h"
#include "UCommCommandLibrary.h"
#include "UFuncoesCrypt.h"
#include "ULPRLibraryCommands.h"
#include "UUsersLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <utility>

namespace fc::test {

// Pseudo-random bits of a number.
inline uint64_t ShapeMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// n characters drawn from alphabet by the bits of seed.
inline String ShapeText(uint64_t seed, size_t n, const char* alphabet, size_t letters)
{
    String text(n, ' ');
    for (size_t k = 0; k < n; ++k) text[k] = alphabet[ShapeMix(seed * 131 + k) % letters];
    return text;
}

inline TCameraData ShapedCamera(int i)
{
    static const char* const kModels[] = {"Dome 2MP IR", "Bullet 4MP", "PTZ 30x",
                                          "Fisheye 12MP", "Box 8MP", "Turret 5MP"};
    static const char* const kPlaces[] = {"Entrance", "Parking level", "Loading dock", "Corridor", "Lobby", "Gate"};
    const uint64_t r = ShapeMix(static_cast<uint64_t>(i));
    char text[96];
    TCameraData camera;
    std::snprintf(text, sizeof text, "Camera %05d", i);
    camera.General.Name = text;
    std::snprintf(text, sizeof text, "%s %d, building %c", kPlaces[r % 6], int(r >> 8) % 40 + 1, char('A' + (r >> 16) % 8));
    camera.General.Description = text;
    camera.General.Model = kModels[(r >> 24) % 6];
    std::snprintf(text, sizeof text, "V%d.%d.%d", int(r >> 28) % 3 + 1, int(r >> 30) % 10, int(r >> 34) % 20);
    camera.General.Firmware = text;
    std::snprintf(text, sizeof text, "10.%d.%d.%d", i / 62500 % 256, i / 250 % 250, i % 250 + 2);
    camera.General.Connection.Address = text;
    camera.General.Connection.Username = (r >> 44) % 2 ? "admin" : "operator" + std::to_string((r >> 45) % 100);
    camera.General.Connection.Password =
        ShapeText(r, 12, "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%", 60);
    return camera;
}

inline TDadosUsuario ShapedUser(int i)
{
    static const char* const kRoles[] = {"Operator, control room", "Supervisor, night shift", "Guard, gate",
                                         "Technician", "Auditor"};
    const uint64_t r = ShapeMix(static_cast<uint64_t>(i) + 7777);
    char text[96];
    TDadosUsuario user;
    std::snprintf(text, sizeof text, "user%06d", i);
    user.Usuario = text;
    user.Senha = ShapeText(r, 64, "0123456789abcdef", 16);
    user.Descricao = kRoles[r % 5];
    return user;
}

// The frame of the command as its save makes it, whole whatever the save answers; saved tells whether the save
// took it (a save that would cost the other side more than the frame's bytes pay for answers false).
inline TBytes SavedListsFrame(TCommCommand& command, bool& saved)
{
    TCommParams params;
    saved = command.Save(params);
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &params, frame);
    return frame;
}

// The frame of the command with the parameters a peer wrote, as they are; saved tells whether the sender's
// read-back of it takes it, as a save of the command would answer.
inline TBytes ReadBackFrame(const TCommCommand& command, TCommParams& params, bool& saved)
{
    saved = FrameReadBackFault(command, params).empty();
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &params, frame);
    return frame;
}

// A text of n characters that packs as far as any: a list of such items costs the most memory its packed bytes
// can carry.
inline String RepeatedText(int i, size_t n)
{
    String text = "Site " + std::to_string(i % 7) + ";";
    text.resize(std::max(n, text.size()), 'x');
    return text;
}

// How many items of itemBytes each make a list's form of about listBytes: each item also takes its name, its
// tag and its length in the form.
inline int ItemsInForm(size_t listBytes, size_t itemBytes) { return static_cast<int>(listBytes / (itemBytes + 16)); }

// Plate-recognition cameras and their groups, each list's form about listBytes long.
inline void FillLongTextCameraList(TCommCommandLPRConfigurationCameraList& command, size_t listBytes)
{
    constexpr size_t kText = 16000;
    auto camera = [](int i) {
        TLPRConfigurationCamera c;
        c.Camera = "Camera " + std::to_string(i);
        c.Model = "Plate reader";
        c.MediaProfiles = RepeatedText(i, kText);
        return c;
    };
    auto group = [](int i) {
        TSystemObjectGroupData g;
        g.Name = RepeatedText(i, kText) + std::to_string(i);
        return g;
    };
    const int n = ItemsInForm(listBytes, command.Cameras.SerializeItem(camera(0)).size());
    const int m = ItemsInForm(listBytes, command.Groups.SerializeItem(group(0)).size());
    for (int i = 0; i < n; ++i) command.Cameras.Add(camera(i));
    for (int i = 0; i < m; ++i) command.Groups.Add(group(i));
}

// Users whose compressed form is about usersBytes long once inflated, with the extended information of the first
// of them plain beside them: descriptions and groups repeated from user to user.
inline void FillLongTextUserList(TCommCommandUserDataList& command, size_t usersBytes, int extended)
{
    auto user = [](int i) {
        TDadosUsuario u = ShapedUser(i % 16);
        u.Usuario = "user" + std::to_string(i);
        u.Descricao = RepeatedText(i, 2000);
        return u;
    };
    const int n = ItemsInForm(usersBytes, command.Users.SerializeItem(user(0)).size());
    for (int i = 0; i < n; ++i) command.Users.Add(user(i));
    for (int i = 0; i < extended; ++i) {
        TExtendedUserInfo info;
        info.User = "user" + std::to_string(i);
        info.Groups = RepeatedText(i, 200);
        command.ExtendedInfo.Add(info);
    }
}

inline void FillShapedCameras(TCommCommandSetCameras& command, int n)
{
    for (int i = 0; i < n; ++i) command.Cameras.Add(ShapedCamera(i));
}

inline void FillShapedUsers(TCommCommandUserDataList& command, int n)
{
    for (int i = 0; i < n; ++i) command.Users.Add(ShapedUser(i));
}

// The plain extended information of n users, each with rights entries over objects named by a text of
// namesBytes (none for 0): a rights text that packs far, inside a list that is not packed.
inline void FillExtendedRights(TCommCommandUserDataList& command, int n, int rights, size_t namesBytes = 0)
{
    for (int i = 0; i < n; ++i) {
        TExtendedUserInfo info;
        info.User = "user" + std::to_string(i);
        info.Groups = "Operators";
        info.SystemObjectsRights.Rights.resize(static_cast<size_t>(rights));
        for (int r = 0; r < rights; ++r) {
            TSystemObjectRightsData& right = info.SystemObjectsRights.Rights[size_t(r)];
            right.Right = TUserRightType(r % 8);
            if (namesBytes) right.ObjNames = RepeatedText(r, namesBytes);
        }
        command.ExtendedInfo.Add(info);
    }
}

// n users, each with bytes of fingerprints that pack far.
inline void FillFingerprints(TUserDataList& users, int n, size_t bytes)
{
    for (int i = 0; i < n; ++i) {
        TDadosUsuario user = ShapedUser(i);
        user.Fingerprints.assign(bytes, static_cast<uint8_t>(0x5A + i));
        users.Add(user);
    }
}

} // namespace fc::test
