// Raising an owner's event so that no exception leaves it: a std::exception goes to the owner's
// background-exception handler (Sender, E, CanClose, with CanClose preset to false), which may ask for a
// close; anything else, and anything that handler throws, is dropped.
#pragma once

#include <exception>

namespace fc {

template <class TSender, class TBgHandler, class TRaise, class TClose>
void RaiseGuarded(TSender& Sender, const TBgHandler& OnBgException, TRaise&& Raise, TClose&& Close)
{
    try {
        Raise();
    } catch (const std::exception& e) {
        bool canClose = false;
        try {
            if (OnBgException)
                OnBgException(Sender, e, canClose);
        } catch (...) {
        }
        if (canClose)
            Close();
    } catch (...) {
    }
}

} // namespace fc
