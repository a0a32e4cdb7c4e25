// Lists of records as an installation fills them, for the lists a client saves in one frame: cameras with a
// name, a description, a model, a firmware, an address and an account of their own, and users with a name, a
// hashed password and a description. Fields vary as real ones do, so the packed form is as large as a real one.
#pragma once

#include "UCamerasLibrary.h"
#include "UCommCommandLibrary.h"
#include "UFuncoesCrypt.h"
#include "UUsersLibrary.h"

#include <cstdint>
#include <cstdio>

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

// The frame of the command as its save makes it, or, where the save leaves the list out (it would cost more on
// the other side than its bytes pay for), with the list packed as the save would have packed it; saved tells
// whether the save took it.
template <class C, class L>
TBytes SavedListFrame(C& command, L C::*list, const char* param, bool& saved)
{
    TCommParams params;
    command.SaveParams(params);
    saved = params.FindParam(param) != nullptr;
    if (!saved) params.CreateBytesParam(param, ZCompressBytes((command.*list).Serialize()));
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &params, frame);
    return frame;
}

inline void FillShapedCameras(TCommCommandSetCameras& command, int n)
{
    for (int i = 0; i < n; ++i) command.Cameras.Add(ShapedCamera(i));
}

inline void FillShapedUsers(TCommCommandUserDataList& command, int n)
{
    for (int i = 0; i < n; ++i) command.Users.Add(ShapedUser(i));
}

} // namespace fc::test
