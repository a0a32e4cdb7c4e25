/*
 * A least-recently-used cache: FByKey maps each text to its picture, cost and place in FOrder, a
 * list of key pointers in recency order, so a hit moves its key to the front without a search.
 * Picture looks up under the lock, renders outside it and then stores through Keep, which takes
 * the lock again and evicts from the back of FOrder.
 */
#include "UWaitingPictureCache.h"

#include "UWaitingPicture.h"

namespace fc {

TWaitingPictureCache::TWaitingPictureCache(size_t MaxPictures, size_t MaxBytes)
    : TWaitingPictureCache(RenderWaitingImage, MaxPictures, MaxBytes)
{
}

// The default constructor passes RenderWaitingImage; another TRender lets a caller draw without
// the encoder.
TWaitingPictureCache::TWaitingPictureCache(TRender Render, size_t MaxPictures, size_t MaxBytes)
    : FRender(std::move(Render)), FMaxPictures(MaxPictures), FMaxBytes(MaxBytes)
{
}

std::shared_ptr<const TBytes> TWaitingPictureCache::Picture(const String& DeviceName)
{
    // Keyed by the whole text, so a change of language draws anew.
    const String key = WaitingPictureText(DeviceName);
    {
        std::lock_guard g(FLock);
        if (const auto it = FByKey.find(key); it != FByKey.end()) {
            // splice moves the node to the front without invalidating the iterator held in the
            // entry.
            FOrder.splice(FOrder.begin(), FOrder, it->second.Place);
            return it->second.Picture;
        }
    }
    TBytes bytes;
    // Rendering happens outside the lock, so two requests may draw the same text; Keep decides
    // which copy is shared.
    if (!FRender(DeviceName, bytes)) return nullptr;
    return Keep(key, std::make_shared<const TBytes>(std::move(bytes)));
}

std::shared_ptr<const TBytes> TWaitingPictureCache::Keep(const String& Key, std::shared_ptr<const TBytes> Picture)
{
    const size_t cost = Key.size() + Picture->size();
    // Cost is the key's length plus the picture's bytes. With no room for pictures, or a picture
    // dearer than the whole budget, the picture is returned without being kept.
    if (FMaxPictures == 0 || cost > FMaxBytes) return Picture;
    std::lock_guard g(FLock);
    // Another request kept this text first: its copy is returned so every watcher shares one.
    if (const auto it = FByKey.find(Key); it != FByKey.end()) return it->second.Picture;
    // Evicts the least recently asked for until there is room for one more entry and its cost.
    while (!FOrder.empty() && (FOrder.size() >= FMaxPictures || FBytes + cost > FMaxBytes)) {
        const auto oldest = FByKey.find(*FOrder.back());
        FBytes -= oldest->second.Cost;
        FOrder.pop_back();
        FByKey.erase(oldest);
    }
    const auto [it, added] = FByKey.emplace(Key, TEntry{Picture, cost, {}});
    // The list holds the address of the map's key, which stays fixed while that element exists,
    // even across rehashing.
    FOrder.push_front(&it->first);
    it->second.Place = FOrder.begin();
    FBytes += cost;
    return Picture;
}

size_t TWaitingPictureCache::Count() const
{
    std::lock_guard g(FLock);
    return FOrder.size();
}

size_t TWaitingPictureCache::Bytes() const
{
    std::lock_guard g(FLock);
    return FBytes;
}

} // namespace fc
