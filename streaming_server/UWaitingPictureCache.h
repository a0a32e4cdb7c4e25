// Waiting pictures already drawn, kept by their text so that watchers of the same device share one encoded
// copy and a request for a name seen before costs no drawing. Bounded by count and by bytes (names and
// pictures together); the least recently asked for goes first.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace fc {

constexpr size_t kWaitingPicturesKept = 128;
constexpr size_t kWaitingPictureBytesKept = size_t(4) * 1024 * 1024;

class TWaitingPictureCache {
public:
    // Draws the picture of a device name into its bytes; false when it cannot.
    using TRender = std::function<bool(const String& DeviceName, TBytes& Picture)>;

    explicit TWaitingPictureCache(size_t MaxPictures = kWaitingPicturesKept,
                                  size_t MaxBytes = kWaitingPictureBytesKept);
    TWaitingPictureCache(TRender Render, size_t MaxPictures, size_t MaxBytes);

    // The picture for DeviceName, drawn (outside the lock) when not kept; null when it cannot be drawn,
    // which is not kept, so a later request tries again.
    std::shared_ptr<const TBytes> Picture(const String& DeviceName);

    size_t Count() const;
    size_t Bytes() const;

private:
    struct TEntry {
        std::shared_ptr<const TBytes> Picture;
        size_t Cost = 0;
        std::list<const String*>::iterator Place;
    };

    // The kept picture of Key: Picture, or the one kept first when two requests drew it at once.
    std::shared_ptr<const TBytes> Keep(const String& Key, std::shared_ptr<const TBytes> Picture);

    const TRender FRender;
    const size_t FMaxPictures;
    const size_t FMaxBytes;
    mutable std::mutex FLock;
    std::unordered_map<String, TEntry> FByKey;
    // The keys of FByKey, most recently asked for first.
    std::list<const String*> FOrder;
    size_t FBytes = 0;
};

} // namespace fc
