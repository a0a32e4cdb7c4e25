// Plate-recognition commands of the plate lists, the plate-recognition events, the registered plates and the
// plate categories. Both programs register them; neither acts on them. Classes without SaveParams/LoadParams
// travel by their field tables.
#pragma once

#include "UArrayLibrary.h"
#include "UCommCommandLibrary.h"
#include "ULPRLibraryLists.h"
#include "URegistrationLibrary.h"

namespace fc {

// ---- Plate lists

class TCommCommandDelLPRLists : public TCommCommand {
public:
    String Lists;
    FC_CLASS(TCommCommandDelLPRLists, TCommCommand, Lists)
};

// "Data": the list with its plates and masks, plain.
class TCommCommandSetLPRList : public TCommCommand {
public:
    TLPRListData Data;
    FC_CLASS(TCommCommandSetLPRList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRListList : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRListList, TCommCommand)
};

class TCommCommandLPRListList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandLPRListList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetLPRList : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandGetLPRList, TCommCommand, Name)
};

// "Data" (the list with its plates and masks, plain), then "RegistrationError" as its ordinal, which the load
// requires before it reads "Data".
class TCommCommandLPRList : public TCommCommandRegistrationResult {
public:
    TLPRListData Data;
    FC_CLASS(TCommCommandLPRList, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// The base codec: "ClientID", then "RegistrationError" by the enumerator's name.
class TCommCommandLPRListOK : public TCommCommandRegistrationResult {
public:
    int32_t ClientID = 0;
    FC_CLASS(TCommCommandLPRListOK, TCommCommandRegistrationResult, ClientID)
};

// "ClientID", "LicensePlate", "Lists" (the text array's form). Every key reads with its default; the load
// answers true.
class TCommCommandLPRListAddLicensePlate : public TCommCommand {
public:
    int32_t ClientID = 0;
    String LicensePlate;
    TSerializableStringArray Lists;
    FC_CLASS(TCommCommandLPRListAddLicensePlate, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "LicensePlate", "Lists". Every key reads with its default; the load answers true.
class TCommCommandLPRListRemoveLicensePlate : public TCommCommand {
public:
    String LicensePlate;
    TSerializableStringArray Lists;
    FC_CLASS(TCommCommandLPRListRemoveLicensePlate, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRListLicensePlates : public TCommCommand {
public:
    String List;
    FC_CLASS(TCommCommandGetLPRListLicensePlates, TCommCommand, List)
};

// "LicensePlates" (the text list's form, plain) only: the registration result does not travel. The load
// answers true.
class TCommCommandLPRListLicensePlates : public TCommCommandRegistrationResult {
public:
    TSerializableStringList LicensePlates;
    FC_CLASS(TCommCommandLPRListLicensePlates, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Plate-recognition events

class TCommCommandGetLPREvents : public TCommCommand {
    FC_CLASS(TCommCommandGetLPREvents, TCommCommand)
};

class TCommCommandLPREvents : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandLPREvents, TCommCommandObjectDescriptionList)
};

class TCommCommandGetLPREvent : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandGetLPREvent, TCommCommand, Name)
};

// "Data": the event rule's form, zlib-compressed.
class TCommCommandSetLPREvent : public TCommCommand {
public:
    TLPREventData Data;
    FC_CLASS(TCommCommandSetLPREvent, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data" (the event rule's form, zlib-compressed) only: the registration result does not travel.
class TCommCommandLPREvent : public TCommCommandRegistrationResult {
public:
    TLPREventData Data;
    FC_CLASS(TCommCommandLPREvent, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelLPREvents : public TCommCommand {
public:
    String Events;
    FC_CLASS(TCommCommandDelLPREvents, TCommCommand, Events)
};

class TCommCommandLPREventOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandLPREventOK, TCommCommandRegistrationResult)
};

// ---- Registered plates

class TCommCommandGetLPRPlateNames : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRPlateNames, TCommCommand)
};

class TCommCommandLPRPlateNames : public TCommCommand {
public:
    String Plates;
    FC_CLASS(TCommCommandLPRPlateNames, TCommCommand, Plates)
};

class TCommCommandGetLPRPlatesDataList : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRPlatesDataList, TCommCommand)
};

class TCommCommandGetLPRPlate : public TCommCommand {
public:
    String LicensePlate;
    FC_CLASS(TCommCommandGetLPRPlate, TCommCommand, LicensePlate)
};

// "Data" (the plate's field-table form), "LPRLists" (the text array's form), then "RegistrationError" as its
// ordinal, which the load requires first; the plate and its lists must both decode.
class TCommCommandLPRPlate : public TCommCommandRegistrationResult {
public:
    TLPRPlateData Data;
    TSerializableStringArray LPRLists;
    FC_CLASS(TCommCommandLPRPlate, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "ClientID", "Data". Every key reads with its default; the load answers true.
class TCommCommandSetLPRPlate : public TCommCommand {
public:
    int32_t ClientID = 0;
    TLPRPlateData Data;
    FC_CLASS(TCommCommandSetLPRPlate, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data": the import list's form, plain. The load answers true.
class TCommCommandLPRPlateImportFromFile : public TCommCommand {
public:
    TLPRPlateImportFromFileList Data;
    FC_CLASS(TCommCommandLPRPlateImportFromFile, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data": the plate list's form, plain. The load answers true.
class TCommCommandLPRPlatesDataList : public TCommCommand {
public:
    TLPRPlateDataList Data;
    FC_CLASS(TCommCommandLPRPlatesDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelLPRPlates : public TCommCommand {
public:
    String LicensePlates;
    FC_CLASS(TCommCommandDelLPRPlates, TCommCommand, LicensePlates)
};

// The base codec: "ClientID", then "RegistrationError" by the enumerator's name.
class TCommCommandLPRPlateOK : public TCommCommandRegistrationResult {
public:
    int32_t ClientID = 0;
    FC_CLASS(TCommCommandLPRPlateOK, TCommCommandRegistrationResult, ClientID)
};

// ---- Plate categories

class TCommCommandGetLPRPlateCategoryGroupByCategoryText : public TCommCommand {
public:
    String CategoryText;
    FC_CLASS(TCommCommandGetLPRPlateCategoryGroupByCategoryText, TCommCommand, CategoryText)
};

class TCommCommandLPRPlateCategoryGroupByCategoryText : public TCommCommand {
public:
    String GroupName;
    String GroupDescription;
    FC_CLASS(TCommCommandLPRPlateCategoryGroupByCategoryText, TCommCommand, GroupName, GroupDescription)
};

class TCommCommandGetLPRPlateCategoryGroups : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRPlateCategoryGroups, TCommCommand)
};

class TCommCommandLPRPlateCategoryGroups : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandLPRPlateCategoryGroups, TCommCommandObjectDescriptionList)
};

class TCommCommandGetLPRPlateCategoryGroup : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandGetLPRPlateCategoryGroup, TCommCommand, Name)
};

// "Data" (the group's form), then "RegistrationError" as its ordinal, which the load requires before it
// reads "Data".
class TCommCommandLPRPlateCategoryGroup : public TCommCommandRegistrationResult {
public:
    TLPRPlateCategoryGroupData Data;
    FC_CLASS(TCommCommandLPRPlateCategoryGroup, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data": the group's form. The load answers true.
class TCommCommandSetLPRPlateCategoryGroup : public TCommCommand {
public:
    TLPRPlateCategoryGroupData Data;
    FC_CLASS(TCommCommandSetLPRPlateCategoryGroup, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelLPRPlateCategoryGroups : public TCommCommand {
public:
    String Names;
    FC_CLASS(TCommCommandDelLPRPlateCategoryGroups, TCommCommand, Names)
};

class TCommCommandLPRPlateCategoryGroupOK : public TCommCommand {
public:
    int32_t ClientID = 0;
    TLPRPlateCategoryRegistrationStatus RegistrationStatus = crOK;
    String DuplicatedID;
    String DuplicatedIDCategory;
    FC_CLASS(TCommCommandLPRPlateCategoryGroupOK, TCommCommand, ClientID, RegistrationStatus, DuplicatedID,
             DuplicatedIDCategory)
};

class TCommCommandSetLPRCategoryToPlate : public TCommCommand {
public:
    int32_t ClientID = 0;
    TSetLPRCategoryToPlateData Data;
    FC_CLASS(TCommCommandSetLPRCategoryToPlate, TCommCommand, ClientID, Data)
};

// ---- Registration

// Registers the plate list, event, plate and category commands.
void RegisterLPRPlateCommands();

} // namespace fc
