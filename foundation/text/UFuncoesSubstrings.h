// Pieces of texts and buffers: separated item lists, lines, name=value pairs, byte arrays, paths and
// file masks. Trimming removes blanks (control characters and spaces). Positions and counts are
// 64-bit and count bytes of the UTF-8 text.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace fc {

// Separated texts: the whole text and each item are trimmed; a trailing separator adds no item.
int64_t CountSeparatedItems(const String& Text, char Sep);
int64_t SplitSeparatedText(const String& Text, TStringArray& Items, char Sep);
bool StringArrayContains(const TStringArray& Items, const String& Text);   // trimmed, TextEquals
bool SeparatedTextContains(const String& Text, const String& Item, char Sep);

// Lines (ended by CR, LF or CR LF) and name=value texts. The line readers answer the bytes consumed,
// line break included, or -1 for an empty input.
int64_t ReadTextLine(const String& Text, int64_t From, String& Line);       // From is 1-based
int64_t ReadAnsiLine(const void* Data, int64_t Len, AnsiString& Line);
int64_t ReadBufferLine(const void* Data, int64_t Len, String& Line);        // line read as Windows-1252
bool SplitNameValue(const String& Text, char Sep, String& Name, String& Value);
bool FindNameValueInArray(const TStringArray& Items, char Sep, const String& Name, String& Value);
bool FindDelimitedParam(const String& Text, char Delim, char Sep, const String& Name, String& Value);
bool FindNameValueInLines(const String& Text, char Sep, const String& Name, String& Value);
String ReplaceLineBreaksWithSpaces(const String& Text);

// Bytes.
TBytes HexTextToBytes(const String& Text);    // empty for an odd length; EConvertError on a non-hex pair
int64_t FindBytes(const void* Data, int64_t Len, std::string_view Pattern);  // 0-based offset or -1
TBytes AnsiToBytes(const AnsiString& Text);
TBytes ConcatByteArrays(const std::vector<TBytes>& Arrays);
void MoveBytes(void* Dest, const void* Source, int64_t Count);  // overlapping ranges allowed
void FillBytes(void* Dest, int64_t Count, uint8_t Value);

// Paths and file masks.
String PathWithDelimiter(const String& Path);
bool MatchFileMask(const String& FileName, const String& Mask);  // only a whole "*" part is a wildcard

} // namespace fc
