// The picture a watcher of a device receives while the device sends no video: black, 640 x 480, with the
// translated waiting text, an empty line and the device's name in grey, centred from 180 pixels down.
#pragma once

#include "UBaseTypes.h"
#include "UFastDIB.h"

namespace fc {

constexpr int32_t kWaitingPictureWidth = 640;
constexpr int32_t kWaitingPictureHeight = 480;
constexpr int32_t kWaitingTextTop = 180;
constexpr int32_t kWaitingPictureQuality = 70;
constexpr TColor kWaitingTextColor = RGBColor(128, 128, 128);

// The text drawn: the waiting text, then CR LF twice, then the device's name.
String WaitingPictureText(const String& DeviceName);
// Sizes Picture and draws the waiting picture of DeviceName into it.
void DrawWaitingPicture(TFastDIB& Picture, const String& DeviceName);
// Draws the picture and encodes it by the JPEG codec library at quality 70 into WaitingPicture. False, and
// WaitingPicture untouched, when that library is not bound or the encoding fails.
bool RenderWaitingImage(const String& DeviceName, TBytes& WaitingPicture);

} // namespace fc
