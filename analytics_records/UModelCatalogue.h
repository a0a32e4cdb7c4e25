// The shape every process-wide catalogue of device models shares: an owner list of models ordered by name
// without regard to case, and a manager holding it with a loading thread that exists only while a load runs.
// The services create the catalogues empty at start-up and free them at shutdown; nothing loads them here.
#pragma once

#include "UFuncoes.h"
#include "ULibrary.h"
#include "UListsLibrary.h"
#include "UThreads.h"

#include <functional>
#include <memory>

namespace fc {

// Models carry their name in a String member Model.
template <class TModel>
class TModelCatalogueList : public TSimpleObjectOwnerList<TModel> {
protected:
    int CompareItems(TModel* const& A, TModel* const& B) const override { return CompareTextAZ(A->Model, B->Model); }
};

// The thread a catalogue load runs on.
class TModelCatalogueLoadThread final : public TSimpleThread {
public:
    explicit TModelCatalogueLoadThread(std::function<void()> Method);
    ~TModelCatalogueLoadThread() override;

protected:
    void Execute() override;

private:
    std::function<void()> FMethod;
};

template <class TList>
class TModelCatalogueManager {
public:
    TModelCatalogueManager() = default;
    // Waits for a running load to end before the models go.
    virtual ~TModelCatalogueManager()
    {
        WaitForLoad();
        FModels.Clear();
    }
    TModelCatalogueManager(const TModelCatalogueManager&) = delete;
    TModelCatalogueManager& operator=(const TModelCatalogueManager&) = delete;

    TList& Models() { return FModels; }
    bool LoadThreadExists() const { return FLoadThread != nullptr; }

    // Runs Method on a loading thread of its own, after any load before it has ended.
    void ThreadedLoad(std::function<void()> Method)
    {
        WaitForLoad();
        FLoadThread = std::make_unique<TModelCatalogueLoadThread>(std::move(Method));
    }

protected:
    // Waits for the loading thread, when there is one, and frees it. Derived destructors call it first, while
    // their own members still exist.
    void WaitForLoad()
    {
        if (!FLoadThread) return;
        FLoadThread->WaitFor();
        FLoadThread.reset();
    }

    TList FModels;

private:
    std::unique_ptr<TModelCatalogueLoadThread> FLoadThread;
};

// Registers the start procedure that creates the catalogue's global manager and the stop procedure that frees
// it, the global being absent while it is freed.
template <class TManager>
void RegisterModelCatalogue(std::unique_ptr<TManager>& Global)
{
    RegisterStartProc([&Global] { Global = std::make_unique<TManager>(); });
    RegisterStopProc([&Global] { std::unique_ptr<TManager>(Global.release()).reset(); });
}

} // namespace fc
