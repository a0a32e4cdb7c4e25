/*
 * Builds the waiting text, draws it onto a black picture of the waiting size and encodes that
 * picture as a JPEG through the kind 1 encoder. The cache keys its pictures by the same text.
 */
#include "UWaitingPicture.h"

#include "UDIBFont.h"
#include "UTraducao.h"
#include "UVideoEncoding.h"

namespace fc {

String WaitingPictureText(const String& DeviceName)
{
    // The translation is looked up at each call, so the text follows the current language.
    return GetTranslatedText("IDS_119000") + "\r\n\r\n" + DeviceName;
}

void DrawWaitingPicture(TFastDIB& Picture, const String& DeviceName)
{
    Picture.SetSize(kWaitingPictureWidth, kWaitingPictureHeight);
    Picture.Fill(clBlack);
    Picture.TransparentText = false;
    Picture.BackgroundColor = clBlack;
    Picture.TextColor = kWaitingTextColor;
    // A missing font file leaves the picture black: the watcher still sees that no video is coming.
    SetDIBFont(Picture, "Verdana", 20, 0, kFontStyleBold, kFontQualityAntialiased);
    Picture.DrawText(TRect{0, kWaitingTextTop, kWaitingPictureWidth, kWaitingPictureHeight},
                     WaitingPictureText(DeviceName), TTextAlignment::Center);
}

bool RenderWaitingImage(const String& DeviceName, TBytes& WaitingPicture)
{
    try {
        TFastDIB picture;
        DrawWaitingPicture(picture, DeviceName);
        // Width and height -1 take the picture's own 640 x 480, with no fitting.
        return EncodeJPEGBytes(picture, WaitingPicture, -1, kWaitingPictureQuality, false, -1);
    } catch (...) {
        return false;
    }
}

} // namespace fc
