#include "UHTTPLiveAnswer.h"

namespace fc {

THTTPPiece THTTPPiece::Text(String Text)
{
    auto owned = std::make_shared<const String>(std::move(Text));
    THTTPPiece piece;
    piece.Data = owned->data();
    piece.Len = owned->size();
    piece.Owner = std::move(owned);
    return piece;
}

THTTPPiece THTTPPiece::Shared(std::shared_ptr<const void> Owner, const void* Data, size_t Len)
{
    THTTPPiece piece;
    piece.Owner = std::move(Owner);
    piece.Data = static_cast<const char*>(Data);
    piece.Len = Len;
    return piece;
}

void THTTPLiveWaker::Wake() const
{
    std::lock_guard g(FLock);
    if (FOnWake) FOnWake();
}

void THTTPLiveWaker::Set(std::function<void()> OnWake)
{
    std::lock_guard g(FLock);
    FOnWake = std::move(OnWake);
}

void THTTPLiveWaker::Clear()
{
    std::function<void()> old;
    std::lock_guard g(FLock);
    old.swap(FOnWake);
}

} // namespace fc
