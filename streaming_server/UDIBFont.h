// Fonts for drawing text on our pictures, rendered by FreeType from the DejaVu Sans family, which stands in
// for every face name the services ask for.
#pragma once

#include "UBaseTypes.h"
#include "UFastDIB.h"

#include <cstdint>
#include <memory>

namespace fc {

// Style bits of SetDIBFont.
constexpr uint8_t kFontStyleBold = 1;
constexpr uint8_t kFontStyleItalic = 2;
constexpr uint8_t kFontStyleUnderline = 4;
constexpr uint8_t kFontStyleStrikeOut = 8;

// Output qualities of SetDIBFont, numbered as the platform numbers them; only the non-antialiased one
// draws without grey levels.
constexpr int32_t kFontQualityDefault = 0;
constexpr int32_t kFontQualityNonAntialiased = 3;
constexpr int32_t kFontQualityAntialiased = 4;

// Where the DejaVu fonts are installed.
extern const char* const kDejaVuFontFolder;

struct TDIBFontOptions {
    String FaceName;
    int32_t Height = 0; // negative: character height in pixels, as the platform's font height
    int32_t Orientation = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    int32_t Quality = kFontQualityDefault;
};

// A font with those options, or none when its font file cannot be loaded. Rotated text (a non-zero Orientation)
// is drawn upright. Calls with the same options share one font, safe to draw with from any thread, whose glyphs
// are rendered once.
std::shared_ptr<TDIBFont> CreateDIBFont(const TDIBFontOptions& Options);

// Creates a font and selects it into Picture: the height is the point size at the picture's vertical
// resolution (as the platform's multiply-divide rounds), weight bold by style bit 0, italic, underline and
// strike-out by bits 1 to 3. False, and the picture's font unchanged, when the font cannot be made.
bool SetDIBFont(TFastDIB& Picture, const String& FaceName, int32_t PointSize, int32_t Orientation, uint8_t Style,
                int32_t Quality);

// The platform's multiply-divide: Number * Numerator / Denominator rounded half away from zero; -1 when
// Denominator is 0.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);

} // namespace fc
