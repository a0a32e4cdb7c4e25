#include "UModelCatalogue.h"

namespace fc {

TModelCatalogueLoadThread::TModelCatalogueLoadThread(std::function<void()> Method)
    : TSimpleThread("Model Catalogue Load"), FMethod(std::move(Method))
{
    Start();
}

TModelCatalogueLoadThread::~TModelCatalogueLoadThread()
{
    WaitFor();
}

void TModelCatalogueLoadThread::Execute()
{
    // A failed load leaves what it added; nothing may leave the thread.
    try {
        FMethod();
    } catch (...) {
    }
}

} // namespace fc
