/*
 * Resolves user-visible texts by identifier. A per-process translation module loads the language
 * library's translation resource into a table of language columns. It looks a text up in the
 * active language, then the default language, then the built-in Portuguese list. The module sits
 * in a mutex-guarded slot: the start procedure or the first GetTranslatedText creates it, and the
 * stop procedure drops the slot's reference while holders of a shared_ptr keep it alive. The
 * module subscribes to the language notifier when constructed and unsubscribes when destroyed, so
 * its copy of the active language follows SetActiveLanguage.
 */
#include "UTraducao.h"

#include "UFuncoes.h"
#include "ULibrary.h"

#include <algorithm>
#include <mutex>

namespace fc {
namespace {

// Both pointers refer to string literals with static storage, so nothing owns or frees them.
struct TBuiltInText {
    const char* ID;
    const char* Text;
};

// The Portuguese (Brazil) texts, in ascending identifier number.
const TBuiltInText kBuiltInTexts[] = {
    {"IDS_10000",
     "O seu equipamento não suporta configuração de taxa de quadros, resolução e qualidade de imagem "
     "em sessões de mídia."},
    {"IDS_10001",
     "Para configurar a taxa de quadros, resolução e a qualidade de imagem desejada você deve entrar "
     "nas configurações do seu equipamento diretamente pelo seu browser."},
    {"IDS_10002",
     "OBS: As configurações de taxa de quadros, resolução e qualidade de imagem configuradas "
     "diretamente no equipamento serão válidas para todos os perfis de mídia criados."},
    {"IDS_10003",
     "O seu equipamento não suporta configuração de resolução e qualidade de imagem em sessões de "
     "mídia."},
    {"IDS_10004",
     "Para configurar a resolução e a qualidade de imagem desejada você deve entrar nas configurações "
     "do seu equipamento diretamente pelo seu browser."},
    {"IDS_10005",
     "OBS: As configurações de resolução e qualidade de imagem configuradas diretamente no "
     "equipamento serão válidas para todos os perfis de mídia criados."},
    {"IDS_10006",
     "O driver genérico de HTTP-Push não suporta configuração de taxa de quadros, resolução e "
     "qualidade de imagem em sessões de mídia."},
    {"IDS_10007",
     "Como o driver não suporta configuração de taxa de quadros por sessão de mídia, o sistema poderá "
     "limitar os quadros recebidos através de um mecanismo que descarta os quadros não desejados, "
     "isto porém acarreta em um maior consumo de banda, uma vez que o equipamento poderá estar "
     "transmitindo em uma taxa de 30 FPS e o software poderá estar configurado para limitar em 7 FPS, "
     "então 23 quadros serão recebidos e descartados. Para desabilitar o limitador de frames "
     "configure em 30 quadros por segundo."},
    {"IDS_10008", "O seu equipamento não suporta configuração de taxa de quadros em sessões de mídia."},
    {"IDS_10009",
     "OBS: A configuração de taxa de quadros configurada diretamente no equipamento será válida para "
     "todos os perfis de mídia criados."},
    {"IDS_10010", "O seu equipamento não suporta configuração de qualidade de imagem em sessões de mídia."},
    {"IDS_10011",
     "Para configurar a qualidade de imagem desejada você deve entrar nas configurações do seu "
     "equipamento diretamente pelo seu browser."},
    {"IDS_10012",
     "OBS: A configuração de qualidade de imagem configurada diretamente no equipamento será válida "
     "para todos os perfis de mídia criados."},
    {"IDS_10013",
     "O seu equipamento não suporta configuração de taxa de quadros e qualidade de imagem em sessões "
     "de mídia."},
    {"IDS_10014",
     "Para configurar a taxa de quadros e a qualidade de imagem desejada você deve entrar nas "
     "configurações do seu equipamento diretamente pelo seu browser."},
    {"IDS_10015",
     "OBS: As configurações de taxa de quadros e qualidade de imagem configuradas diretamente no "
     "equipamento serão válidas para todos os perfis de mídia criados."},
    {"IDS_10016",
     "Atenção: A configuração de compressão de vídeo do Encoder no seu equipamento deve estar "
     "configurada em \"MPEG4 Compliant\""},
    {"IDS_10017",
     "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para "
     "enviar vídeo no formato MJPEG. Para isto, acesse a página de configurações da sua câmera "
     "através do seu browser."},
    {"IDS_10018",
     "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para "
     "enviar vídeo no formato MPEG-4. Para isto, acesse a página de configurações da sua câmera "
     "através do seu browser."},
    {"IDS_10019",
     "O seu equipamento não tem suporte nativo para a compressão Motion JPEG. Este recurso é emulado "
     "pelo sistema utilizando pooling e devido a isto a taxa de quadros pode ser baixa."},
    {"IDS_10020", "O método de streaming do seu equipamento deve estar configurado como TCP"},
    {"IDS_10021", "O seu equipamento não suporta configuração de resolução de imagem em sessões de mídia."},
    {"IDS_10022",
     "Para configurar a resolução de imagem desejada você deve entrar nas configurações do seu "
     "equipamento diretamente pelo seu browser."},
    {"IDS_10023",
     "OBS: A configuração de resolução de imagem configurada diretamente no equipamento será válida "
     "para todos os perfis de mídia criados."},
    {"IDS_10024",
     "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para "
     "enviar vídeo no formato H.264. Para isto, acesse a página de configurações da sua câmera "
     "através do seu browser."},
    {"IDS_10025",
     "Atenção: Para utilizar este perfil de vídeo corretamente, você deve desativar a transmissão por "
     "RTSP."},
    {"IDS_10026",
     "Atenção: Para utilizar este perfil de vídeo corretamente, você deve ativar a transmissão por "
     "RTSP."},
    {"IDS_10027",
     "Atenção: Para utilizar este perfil de vídeo corretamente, você deve desativar o transporte por "
     "HTTP."},
    {"IDS_10028",
     "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para "
     "enviar vídeo no formato H.265. Para isto, acesse a página de configurações da sua câmera "
     "através do seu browser."},
    {"IDS_11002", "Sim"},
    {"IDS_11003", "Não"},
    {"IDS_16000", "Gravacao"},
    {"IDS_16002", "Visualizacao"},
    {"IDS_33001", "Perfil padrão de gravação de vídeo"},
    {"IDS_33003", "Perfil padrão de visualização de vídeo"},
    {"IDS_41011", "Pessoa"},
    {"IDS_41012", "Grupo de pessoas"},
    {"IDS_41013", "Veículo"},
    {"IDS_42000", "Erro de conexão: %d (%s)"},
    {"IDS_42001", "Erro no parsing do HTTP"},
    {"IDS_42003", "Erro: Buffer cheio"},
    {"IDS_119000", "Aguardando Entrada de Vídeo..."},
    {"IDS_201000", "Gravação de borda"},
    {"IDS_201001", "Troca de perfil de gravação"},
};

// Column separator in translation lines: the UTF-16 code unit 1. A line whose first delimiter is
// at position 0 has no identifier and is skipped.
constexpr char16_t kDelimiter = 1;

// Holds the single module behind a mutex, and every accessor below locks it. Handing out
// shared_ptr copies lets a lookup finish on a module the stop procedure has already dropped from
// the slot.
struct TInstanceSlot {
    std::mutex Lock;
    std::shared_ptr<TD_Traducao> Instance;
};

TInstanceSlot& InstanceSlot()
{
    // A function-local static is built on its first call, so the slot exists before any start
    // procedure or lookup reaches it.
    static TInstanceSlot slot;
    return slot;
}

} // namespace

std::optional<String> BuiltInText(std::string_view TextID)
{
    // Linear scan with exact, case-sensitive comparison; the first match wins.
    for (const auto& t : kBuiltInTexts)
        if (TextID == t.ID) return String(t.Text);
    return std::nullopt;
}

std::vector<String> BuiltInTextIDs()
{
    std::vector<String> ids;
    for (const auto& t : kBuiltInTexts) ids.emplace_back(t.ID);
    return ids;
}

// ---- translation data ----

bool TTranslationTable::LoadFromStream(const TBytes& Data)
{
    std::u16string text;
    text.reserve(Data.size() / 2);
    // Assembles little-endian code units two bytes at a time: bytes 0x41 0x00 give u'A'. The i + 1
    // bound drops an odd trailing byte.
    for (size_t i = 0; i + 1 < Data.size(); i += 2)
        text.push_back(static_cast<char16_t>(Data[i] | (Data[i + 1] << 8)));
    // A leading byte-order mark is removed so it does not become part of the first identifier.
    if (!text.empty() && text.front() == u'\xFEFF') text.erase(0, 1);

    // Clearing before parsing means a stream with no usable line leaves the table empty, and the
    // call answers false.
    FTexts.clear();
    size_t start = 0;
    while (start < text.size()) {
        // The last line may end at the end of the text instead of at CR LF. Then start becomes
        // size + 2 and the loop ends.
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line(text.data() + start, end - start);
        start = end + 2;

        // Example: for the line "IDS_1", 1, "Sim", 1, "Yes", 1, first is 5. The columns become
        // "Sim" (column 1) and "Yes" (column 2), and since pos ends at the line's size, nothing
        // more is added.
        const size_t first = line.find(kDelimiter);
        if (first == std::u16string_view::npos || first == 0) continue;
        std::vector<String> columns;
        size_t pos = first + 1;
        // Each column ends at the next delimiter; text after the closing one is not a column.
        for (size_t next; (next = line.find(kDelimiter, pos)) != std::u16string_view::npos; pos = next + 1)
            columns.push_back(Utf16ToUtf8(line.substr(pos, next - pos)));
        // A line without the closing delimiter still keeps its last text: for "IDS_1", 1, "Sim"
        // the remainder "Sim" becomes column 1.
        if (pos < line.size()) columns.push_back(Utf16ToUtf8(line.substr(pos)));
        // A later line with the same identifier replaces the earlier one's columns. Empty columns
        // are kept so that column numbers stay aligned with language indexes.
        FTexts[Utf16ToUtf8(line.substr(0, first))] = std::move(columns);
    }
    return !FTexts.empty();
}

std::optional<String> TTranslationTable::Text(std::string_view TextID, int32_t Language,
                                              int32_t DefaultLanguage) const
{
    auto it = FTexts.find(String(TextID));
    if (it == FTexts.end()) return std::nullopt;
    // Columns are numbered from 1, so Language 2 reads element 1. A column below 1, past the end
    // or empty falls through to DefaultLanguage. When both fail, the caller moves on to the
    // built-in text.
    for (int32_t column : {Language, DefaultLanguage})
        if (column >= 1 && static_cast<size_t>(column) <= it->second.size() &&
            !it->second[static_cast<size_t>(column) - 1].empty())
            return it->second[static_cast<size_t>(column) - 1];
    return std::nullopt;
}

// ---- the data module ----

TD_Traducao::TD_Traducao()
{
    // Module lmLibrary is resource 1 of the library. When it does not load, FLoaded stays false
    // and every lookup uses the built-in texts.
    TLocalizationResources resources(lmLibrary);
    if (resources.Loaded()) {
        FLoaded = FTranslations.LoadFromStream(resources.Stream());
        // Read only when translations loaded; otherwise FDefaultLanguage keeps 1.
        FDefaultLanguage = GetDefaultLanguageIndex();
    }
    // With CallNow, LanguageChanged runs at once when a language is already active, so a module
    // created after SetActiveLanguage starts in that language.
    LanguageUpdateNotifier().Subscribe(this, &TD_Traducao::LanguageChanged, true);
}

TD_Traducao::~TD_Traducao()
{
    // The key is this object and method, which matches the subscription, so the notifier stops
    // calling into the module before it is freed.
    LanguageUpdateNotifier().Unsubscribe(this, &TD_Traducao::LanguageChanged);
}

void TD_Traducao::LanguageChanged()
{
    // Runs on whichever thread calls the notifier. The atomic store lets GetTextOrDefault read the
    // value from other threads.
    FActiveLanguage = GetActiveLanguageIndex();
}

String TD_Traducao::GetTextOrDefault(std::string_view TextID) const
{
    if (FLoaded) {
        // The process's active language rather than this module's copy: language listeners that run before
        // this module's own (procedures run before methods) read their texts in the new language.
        const int32_t active = GetActiveLanguageIndex();
        // An active index of 0 means no language has been set yet, so the module's own copy,
        // initially 1, is used.
        const int32_t language = active >= 1 ? active : FActiveLanguage.load();
        if (auto text = FTranslations.Text(TextID, language, FDefaultLanguage)) return *text;
    }
    // Reached both when no translations are loaded and when neither column has a non-empty text.
    // An identifier missing from the built-in list gives an empty String.
    return BuiltInText(TextID).value_or(String());
}

// Returns null before CreateD_Traducao or after FreeD_Traducao; only GetTranslatedText creates on
// demand.
std::shared_ptr<TD_Traducao> D_Traducao()
{
    auto& slot = InstanceSlot();
    std::lock_guard g(slot.Lock);
    return slot.Instance;
}

void CreateD_Traducao()
{
    auto& slot = InstanceSlot();
    std::lock_guard g(slot.Lock);
    // A second call keeps the existing module, so the start procedure and an earlier lazy creation
    // never make two.
    if (!slot.Instance) slot.Instance = std::make_shared<TD_Traducao>();
}

void FreeD_Traducao()
{
    // Declared before the guard so that it is destroyed after it. When this held the last
    // reference, the module's destructor, which unsubscribes from the notifier, runs with the slot
    // mutex already released.
    std::shared_ptr<TD_Traducao> released;
    auto& slot = InstanceSlot();
    std::lock_guard g(slot.Lock);
    released = std::move(slot.Instance);
}

String GetTranslatedText(std::string_view TextID)
{
    std::shared_ptr<TD_Traducao> instance;
    {
        auto& slot = InstanceSlot();
        std::lock_guard g(slot.Lock);
        // Covers lookups made before the start procedure or after the stop procedure. Building
        // under the slot mutex means concurrent first lookups create one module.
        if (!slot.Instance) slot.Instance = std::make_shared<TD_Traducao>();
        instance = slot.Instance;
    }
    // The lookup runs outside the slot mutex on a held reference, so a concurrent FreeD_Traducao
    // cannot destroy the module during the lookup.
    return instance->GetTextOrDefault(TextID);
}

void InitUTraducao()
{
    RegisterStartProc(CreateD_Traducao);
    RegisterStopProc(FreeD_Traducao);
}

void RegisterLanguageTexts(TProcedure Update, TProcedure Release)
{
    // Subscribing inside the start procedure delays the listener until start-up runs. With
    // CallNow, the unit gets its texts at once when a language is already active.
    RegisterStartProc([Update] { LanguageUpdateNotifier().Subscribe(Update, true); });
    RegisterStopProc([Update, Release] {
        // Unsubscribing before Release keeps a later language change from calling Update on texts
        // that Release has freed.
        LanguageUpdateNotifier().Unsubscribe(Update);
        Release();
    });
}

} // namespace fc
