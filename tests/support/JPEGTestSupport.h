// JPEG files made by libjpeg itself (not by the codec under test) and a look at their markers.
#pragma once

#include "UFastDIB.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace fc::test {

// A JPEG of one or three components encoded by libjpeg: greyscale pictures are one level, colour ones a red
// ramp unless Flat; progressive with libjpeg's own scan script, or with Script when given. Colour is kept at
// half the resolution each way, as libjpeg's defaults do, unless FullChroma.
inline TBytes LibjpegEncode(int Width, int Height, int Components, int Quality, bool Progressive,
                            const std::vector<jpeg_scan_info>& Script, uint8_t Level, bool Flat = false,
                            bool FullChroma = false)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&info, &out, &len);
    info.image_width = static_cast<JDIMENSION>(Width);
    info.image_height = static_cast<JDIMENSION>(Height);
    info.input_components = Components;
    info.in_color_space = Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Quality, TRUE);
    if (FullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (Progressive) jpeg_simple_progression(&info);
    if (!Script.empty()) {
        info.scan_info = Script.data();
        info.num_scans = static_cast<int>(Script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(Width) * Components, Level);
    if (Components == 3 && !Flat)
        for (int x = 0; x < Width; ++x) row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(x * 7);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    TBytes bytes(out, out + len);
    std::free(out);
    return bytes;
}

inline TBytes MakeJPEG(int Width = 16, int Height = 16, int Quality = 75, bool Progressive = false,
                       const std::vector<jpeg_scan_info>& Script = {})
{
    return LibjpegEncode(Width, Height, 3, Quality, Progressive, Script, 0);
}

inline TBytes GreyJPEG(int Width, int Height, uint8_t Level)
{
    return LibjpegEncode(Width, Height, 1, 75, false, {}, Level);
}

// A colour picture of one level, which takes few bytes however large it is: in a progressive file, the cheapest
// bytes that make a decoder hold the whole picture's coefficients, 3 bytes a pixel, or 6 with FullChroma.
inline TBytes FlatJPEG(int Width, int Height, bool Progressive, bool FullChroma)
{
    return LibjpegEncode(Width, Height, 3, 75, Progressive, {}, 0x80, true, FullChroma);
}

// What decoding a picture holds at once beside libjpeg's strips and tables: its 24-bit rows, padded to 4 bytes,
// and for a file of several scans every component's coefficients (2 bytes each, 64 for every 8 x 8 pixels of the
// component, in whole groups of its sampling). Full chroma samples every component at every pixel; otherwise
// colour is at half the resolution each way.
inline uint64_t JPEGDecodeHolds(int Width, int Height, bool Progressive, bool FullChroma)
{
    const uint64_t rows = (uint64_t(Width) * 3 + 3) / 4 * 4 * uint64_t(Height);
    if (!Progressive) return rows;
    auto blocks = [](int pixels, int per) { return (uint64_t(pixels) + 8 * per - 1) / (8 * per); };
    if (FullChroma) return rows + 3 * blocks(Width, 1) * blocks(Height, 1) * 128;
    auto even = [](uint64_t n) { return (n + 1) / 2 * 2; };
    return rows + (even(blocks(Width, 1)) * even(blocks(Height, 1)) + 2 * blocks(Width, 2) * blocks(Height, 2)) * 128;
}

// Each channel within Tolerance.
inline bool NearColour(TColor A, TColor B, int Tolerance)
{
    return std::abs(ColorRed(A) - ColorRed(B)) <= Tolerance && std::abs(ColorGreen(A) - ColorGreen(B)) <= Tolerance &&
           std::abs(ColorBlue(A) - ColorBlue(B)) <= Tolerance;
}

inline constexpr size_t kNoJPEGMarker = static_cast<size_t>(-1);

// The offset of the first marker FF <Code>, or kNoJPEGMarker.
inline size_t FindJPEGMarker(const TBytes& Jpeg, uint8_t Code)
{
    for (size_t i = 0; i + 1 < Jpeg.size(); ++i)
        if (Jpeg[i] == 0xFF && Jpeg[i + 1] == Code) return i;
    return kNoJPEGMarker;
}

// The offset of the frame header: baseline (SOF0) or progressive (SOF2).
inline size_t FindJPEGFrame(const TBytes& Jpeg)
{
    const size_t sof0 = FindJPEGMarker(Jpeg, 0xC0);
    return sof0 != kNoJPEGMarker ? sof0 : FindJPEGMarker(Jpeg, 0xC2);
}

// Width and height as the frame header gives them; 0 and 0 without one.
inline std::pair<int, int> JPEGFrameSize(const TBytes& Jpeg)
{
    const size_t sof = FindJPEGFrame(Jpeg);
    if (sof == kNoJPEGMarker || sof + 9 > Jpeg.size()) return {0, 0};
    return {Jpeg[sof + 7] << 8 | Jpeg[sof + 8], Jpeg[sof + 5] << 8 | Jpeg[sof + 6]};
}

// The same file with the frame header claiming another size.
inline TBytes WithJPEGFrameSize(TBytes Jpeg, uint16_t W, uint16_t H)
{
    const size_t sof = FindJPEGFrame(Jpeg);
    EXPECT_NE(sof, kNoJPEGMarker);
    if (sof == kNoJPEGMarker) return Jpeg;
    Jpeg[sof + 5] = static_cast<uint8_t>(H >> 8);
    Jpeg[sof + 6] = static_cast<uint8_t>(H);
    Jpeg[sof + 7] = static_cast<uint8_t>(W >> 8);
    Jpeg[sof + 8] = static_cast<uint8_t>(W);
    return Jpeg;
}

// The first entry of the first quantisation table (luminance, 8-bit); -1 without one.
inline int FirstLuminanceQuantizer(const TBytes& Jpeg)
{
    const size_t dqt = FindJPEGMarker(Jpeg, 0xDB);
    if (dqt == kNoJPEGMarker || dqt + 6 > Jpeg.size() || Jpeg[dqt + 4] != 0x00) return -1;
    return Jpeg[dqt + 5];
}

} // namespace fc::test
