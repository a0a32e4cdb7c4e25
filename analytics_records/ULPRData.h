// A licence-plate recognition as it travels: the plate outline, its recognised characters, the plate and
// vehicle details, and the recognition with its picture. Short upper-case keys throughout; the picture is held
// as 24-bit pixels and travels as a fresh JPEG encoding of them, never as the bytes that were received.
#pragma once

#include "UFastDIB.h"
#include "UJPEGImage.h"
#include "UKeyCodec.h"
#include "USerializationLibrary.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fc {

// ---- Records with their own codecs. Serialize gives no bytes on failure; Deserialize never raises.

// The four corners of the plate, in picture pixels.
struct TLPRCoordinates {
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0, X4 = 0, Y4 = 0;

    void SetDefaults();
    TBytes Serialize() const;
    // False for bytes that are not a container, no bytes included.
    bool Deserialize(const TBytes& Data);
    bool operator==(const TLPRCoordinates&) const = default;
};

// One recognised character.
struct TLPRPlateChar {
    TLPRCoordinates Coordinates;
    int32_t BackgroundColor = 0;
    int32_t Color = 0;
    int32_t Code = 0;
    int32_t Confidence = 0;

    void SetDefaults();
    TBytes Serialize() const;
    // False for bytes that are not a container (no bytes included) and for coordinates that do not decode.
    bool Deserialize(const TBytes& Data);
    bool operator==(const TLPRPlateChar&) const = default;
};

// The plate and vehicle details. Value-initialised it is all zero and empty; SetDefaults gives the reader's
// defaults ("-" for the plate, -1 for the vehicle colour).
struct TLPRCustomLicensePlateData {
    String LicensePlate;
    TLPRCoordinates Coordinates;
    int32_t BackgroundColor = 0;
    int32_t Color = 0;
    int32_t PlateType = 0;
    std::vector<TLPRPlateChar> Tips; // travel as "CHR1", "CHR2", ... counted from 1
    String Country;
    int32_t Speed = 0;
    String VehicleType;
    String Manufacturer;
    int32_t VehicleColor = 0;
    String VehicleModel;
    String VehicleYear;
    String DatabaseData;

    void SetDefaults();
    TBytes Serialize() const;
    // A blob without "LicensePlate" reads an empty plate. False for non-empty bytes that are not a container,
    // for coordinates that do not decode, and for a character that does not (the characters after it stay
    // zero).
    bool Deserialize(const TBytes& Data);
    bool operator==(const TLPRCustomLicensePlateData&) const = default;
};

// ---- The recognition with its picture

// Travels as "DateTime" (DateTime), "JPEGData" (Bytes), "LicensePlate" (String) and "Data" (Bytes, the details).
class TLPRLicensePlateData : public TSerializableObject {
public:
    TLPRLicensePlateData() = default;
    // A copy of Data, picture included.
    TLPRLicensePlateData(const TLPRLicensePlateData& Data) : TSerializableObject() { Assign(Data); }
    TLPRLicensePlateData& operator=(const TLPRLicensePlateData&) = delete;

    TDateTime DateTime = 0;
    String LicensePlate;
    TLPRCustomLicensePlateData Data; // all zero and empty until a load sets the reader's defaults
    TFastDIB Picture;                // 24-bit pixels; empty until a load decodes one

    FC_CLASS(TLPRLicensePlateData, TSerializableObject)
    // False when a value cannot be written. The picture goes out freshly encoded (JPEGData).
    bool SaveParams(TCommParams& Params) override;
    // Every value is required: a missing or mistyped one answers false, keeping those read before it. The
    // details' own answer is not looked at; a picture that does not decode (no bytes included, over the JPEG
    // decoder's limits, or costing more than the peer load has left) answers false after the details are read.
    bool LoadParams(TCommParams& Params) override;
    virtual void Assign(const TLPRLicensePlateData& Source);
    // The picture as a baseline JPEG file image at quality 70; no bytes for an empty picture or a failure.
    TBytes JPEGData();

    static constexpr int32_t kJPEGQuality = 70;

private:
    TJPEGImage FJPEG{kJPEGQuality, TJPEGPerformance::BestQuality};
    std::unique_ptr<TFastDIB> FBitmap = CreateBitmap24(); // working picture of the codec
};

// An empty recognition for the command readers; never none.
std::unique_ptr<TLPRLicensePlateData> CreateLPRLicensePlateData();

} // namespace fc
