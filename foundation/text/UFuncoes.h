// Runtime helpers every unit leans on: text encodings, case-blind comparison and hashing, dates and
// times, millisecond ticks and secure random values.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fc {

// Raised by the strict converters (date texts, hexadecimal texts) on malformed input.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text encodings. Invalid UTF-8 and lone surrogates become U+FFFD; characters that Windows-1252 cannot
// hold become '?'.
std::u16string Utf8ToUtf16(std::string_view Text);
String Utf16ToUtf8(std::u16string_view Text);
String AnsiToString(const AnsiString& Text);
AnsiString StringToAnsi(const String& Text);
// Whether the conversions above would give the text back unchanged: no byte outside a well-formed sequence.
bool IsWellFormedUtf8(std::string_view Text);

// Comparison and hashing of texts.
bool TextEquals(const String& A, const String& B);          // Unicode case folding
// Order under Unicode case folding (never the process locale): <0, 0, >0. Sorted lists of names use it.
int CompareTextIgnoringCase(const String& A, const String& B);
// Equal for any two texts TextEquals finds equal.
uint64_t FoldedTextHash(std::string_view Text);
bool SameTextOrBothNil(const String& A, const String& B);   // folds A to Z only
uint32_t CaseInsensitiveHash(const String& Text);           // over UTF-16 code units, A to Z folded
int CompareTextAZ(std::string_view A, std::string_view B);  // byte order with A to Z folded: <0, 0, >0
bool SameTextAZ(std::string_view A, std::string_view B);    // equal ignoring the case of A to Z only

// Keys that order texts as CompareTextAZ and CompareTextIgnoringCase do, read one piece at a time from Offset,
// which each read moves on. Two texts compare as their pieces read in turn, each compared as the pair (Value,
// Units): the first pair that differs decides; equal pairs whose Units is kTextKeyMore go on to the next piece,
// and equal pairs of fewer Units mean equal texts. A list sorting many texts reads each piece once, where the
// comparisons would fold every text again at each of their N log N calls.
constexpr uint8_t kTextKeyMore = 0xFF;
struct TTextKeyPiece {
    uint64_t Value = 0; // the piece's units, the first highest, zeros past the text's end
    uint8_t Units = 0;  // the units the text gave the piece, or kTextKeyMore when it goes on past it
};
TTextKeyPiece TextKeyPieceAZ(std::string_view Text, size_t& Offset);     // eight bytes, A to Z folded
TTextKeyPiece TextKeyPieceFolded(std::string_view Text, size_t& Offset); // three code points, case folded

// Hash and equality for keys compared without regard to the case of A to Z (parameter names, dictionary keys).
struct TTextKeyHash {
    size_t operator()(std::string_view key) const noexcept;
};
struct TTextKeyEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return SameTextAZ(a, b); }
};

// Dates and times (TDateTime: days since 1899-12-30, fraction = time of day).
struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
TDateTime Now();                                            // local date and time
TDateTime EncodeDate(int Year, int Month, int Day);         // EConvertError when invalid
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDateTime(const TDateTimeParts& Parts, TDateTime& Value);
TDateTimeParts DecodeDateTime(TDateTime Value);             // all zero outside years 1 to 9999
String DateToTextDMY(TDateTime Value);                      // "dd/mm/yyyy", "-1" when negative
String TimeToTextHMS(TDateTime Value);                      // "hh:mm:ss", "-1" when negative
TDateTime TextDMYToDate(const String& Text);                // EConvertError when not a date
bool SameSecond(TDateTime A, TDateTime B);

// Millisecond ticks: 32 bits, wrapping.
uint32_t TickCount();
uint32_t TickDiff(uint32_t Start, uint32_t NowTick);        // one less than the modular difference once wrapped
uint32_t TickElapsed(uint32_t Start);

// Secure random values.
void FillSecureRandom(void* Data, size_t Count);
String NewGUIDText();                                       // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

} // namespace fc
