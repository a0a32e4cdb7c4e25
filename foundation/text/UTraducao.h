// Translated texts: every user-visible text is looked up by an identifier ("IDS_" and a number). The
// built-in texts are Portuguese (Brazil); the language library may add translations for other languages.
// Lookups may run on any thread.
#pragma once

#include "UBaseTypes.h"
#include "ULocalization.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fc {

// The built-in Portuguese text of an identifier; nullopt for an identifier we do not carry.
std::optional<String> BuiltInText(std::string_view TextID);
// Every built-in identifier, in ascending number.
std::vector<String> BuiltInTextIDs();

// Translation data: UTF-16 (little-endian, optional byte-order mark) lines separated by CR LF, each the
// identifier followed, per language column (1, 2, ...), by the delimiter character 1 and the text, and a
// closing delimiter character 1. Lines without a delimiter (section heads) are skipped.
class TTranslationTable {
public:
    // Replaces the table; answers whether any identifier was read.
    bool LoadFromStream(const TBytes& Data);
    // The non-empty text of TextID in column Language, else in column DefaultLanguage; nullopt otherwise.
    std::optional<String> Text(std::string_view TextID, int32_t Language, int32_t DefaultLanguage) const;
    size_t Count() const { return FTexts.size(); }

private:
    std::unordered_map<String, std::vector<String>> FTexts;
};

// The translation data module: one per process.
class TD_Traducao {
public:
    // Loads the library's translations (module lmLibrary) when there are any and follows the active language.
    TD_Traducao();
    ~TD_Traducao();
    TD_Traducao(const TD_Traducao&) = delete;
    TD_Traducao& operator=(const TD_Traducao&) = delete;

    // The text in the current language, else the default language's, else the built-in Portuguese text;
    // empty for an identifier that none of them has.
    String GetTextOrDefault(std::string_view TextID) const;
    int32_t ActiveLanguage() const { return FActiveLanguage; }
    bool TranslationsLoaded() const { return FLoaded; }

private:
    void LanguageChanged();

    TTranslationTable FTranslations;
    bool FLoaded = false;
    int32_t FDefaultLanguage = 1;
    std::atomic<int32_t> FActiveLanguage{1};
};

// The process's instance: the start procedure creates it (or the first GetTranslatedText), the stop
// procedure frees it.
std::shared_ptr<TD_Traducao> D_Traducao();
void CreateD_Traducao();
void FreeD_Traducao();
String GetTranslatedText(std::string_view TextID);

// Registers the start and stop procedures of the translation data module.
void InitUTraducao();

// Texts a unit keeps in the active language: a start procedure subscribes Update to the language notifier
// (calling it at once when a language is active); the stop procedure unsubscribes it and calls Release.
void RegisterLanguageTexts(TProcedure Update, TProcedure Release);

} // namespace fc
