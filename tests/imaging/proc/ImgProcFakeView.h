// A view for the processing object's tests: in-memory layers with a state
// number and an image each, a selection mask with a state number, vector
// objects as one state number, and call counters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "classlib/Component.h"
#include "classlib/Exceptions.h"
#include "classlib/Stream.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxRawDump.h"
#include "imaging/proc/ImgProcView.h"

namespace procfake {

using namespace imaging;

class TFakeView : public classlib::TComponent, public TPxProcView {
public:
    struct Layer {
        std::unique_ptr<TPxBitmap> Image;
        TPxLayerIdentifier Id;
        int32_t State = 0;
    };

    // The constructor leaves one 8x6 layer filled with 0, so layers is never empty unless a test
    // shrinks it; Vect is only what IsVectView reports.
    explicit TFakeView(bool Vect = false) : classlib::TComponent(nullptr), vect_(Vect) { AddLayer(8, 6, 0); }
    // Handlers get true here and false from FireChanged, so a registered object can tell the end
    // of the view from an ordinary change.
    ~TFakeView() override
    {
        // Registered objects hear of the end first, as from a real view.
        auto handlers = handlers_;
        // The loop runs over a copy, so a handler that removes its own registration during the
        // call cannot invalidate the iteration.
        for (auto& h : handlers)
            h.second(this, true);
    }

    // Adds a layer of a fresh px24RGB image filled with Value (a TColor).
    Layer& AddLayer(int W, int H, int32_t Value)
    {
        Layer l;
        l.Image = std::make_unique<TPxBitmap>(W, H, px24RGB);
        l.Image->Fill(Value);
        // nextId_ starts at 1, so the constructor's layer gets 1 and each later layer the next
        // number; byte 15 is the same for all layers, so only byte 0 tells them apart and it wraps
        // after 255 layers.
        l.Id.Bytes[0] = static_cast<uint8_t>(nextId_++);
        l.Id.Bytes[15] = 0xA5;
        // The layer is moved in, so the returned reference stays valid only until the next
        // push_back reallocates layers.
        layers.push_back(std::move(l));
        return layers.back();
    }
    // Index is not checked against layers; the change is announced as a real view would announce a
    // new current layer.
    void SetCurrent(int Index)
    {
        current = Index;
        FireChanged();
    }
    void FireChanged()
    {
        // The copy is taken for the same reason as in the destructor.
        auto handlers = handlers_;
        for (auto& h : handlers)
            h.second(this, false);
    }
    int RegistrationCount() const { return static_cast<int>(handlers_.size()); }

    // ---- TPxProcView
    classlib::TComponent* GetViewComponent() override { return this; }
    // A view holding a TBitmap (vcl set) offers no TPxBitmap.
    TPxBitmap* GetPxBitmap() override
    {
        // With vcl set this returns null even when layers exist, and with no layers it returns
        // null instead of indexing an empty vector.
        return vcl || layers.empty() ? nullptr : layers[current].Image.get();
    }
    classlib::TBitmap* GetBitmap() override { return vcl; }
    // Handles start at 0 and rise by one per call; the second argument is ignored.
    intptr_t RegisterBitmapChangeEvent(const TPxProcBitmapChangeEvent& Handler, classlib::TObject*) override
    {
        handlers_.push_back({nextHandle_, Handler});
        return nextHandle_++;
    }
    // Only the first entry with a matching handle is removed; an unknown handle changes nothing.
    void RemoveBitmapChangeEvent(intptr_t Handle) override
    {
        for (size_t i = 0; i < handlers_.size(); ++i)
            if (handlers_[i].first == Handle) {
                handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }
    classlib::TColor GetBackground() override { return background; }
    void SetBackground(classlib::TColor Value) override { background = Value; }
    void Update() override { ++updates; }
    void DoImageChange() override { ++imageChanges; }
    bool IsImageView() override { return true; }
    bool IsVectView() override { return vect_; }

    bool HasSelection() override { return selected; }
    TPxMask* GetSelectionMask() override { return &mask; }
    // An empty polygon reports Count 0 and a null pointer.
    const POINT* GetSelectionPolygon(int& Count) override
    {
        Count = static_cast<int>(polygon.size());
        return polygon.empty() ? nullptr : polygon.data();
    }
    // The whole selection stands as the 4 bytes of selectionState.
    void SaveSelectionToStream(classlib::TStream* Stream) override { Stream->WriteBuffer(&selectionState, 4); }
    // Mode is kept so tests can check which mode an undo passed.
    void LoadSelectionFromStream(classlib::TStream* Stream, int Mode) override
    {
        Stream->ReadBuffer(&selectionState, 4);
        lastSelectionMode = Mode;
    }

    int GetLayersCount() override { return static_cast<int>(layers.size()); }
    int GetLayersCurrent() override { return current; }
    // Neither accessor checks Index.
    TPxBitmap* GetLayerBitmap(int Index) override { return layers[Index].Image.get(); }
    TPxLayerIdentifier GetLayerIdentifier(int Index) override { return layers[Index].Id; }
    // Record: int32 length, 16-byte id, int32 state, int32 image flag, and
    // with the image its raw dump.
    void LayerSaveToStream(int Index, classlib::TStream* Stream, bool WithBitmap) override
    {
        // The length field is written as 0 first and patched once the record is complete. Without
        // the image the record is 4 + 16 + 4 + 4 = 28 bytes, so 28 is written back at start and
        // the stream is left at the record's end.
        const int64_t start = Stream->GetPosition();
        int32_t length = 0;
        const int32_t flag = WithBitmap ? 1 : 0;
        Stream->WriteBuffer(&length, 4);
        Stream->WriteBuffer(layers[Index].Id.Bytes, 16);
        Stream->WriteBuffer(&layers[Index].State, 4);
        Stream->WriteBuffer(&flag, 4);
        if (WithBitmap)
            SaveRawToStream(*layers[Index].Image, nullptr, 0, Stream);
        const int64_t end = Stream->GetPosition();
        length = static_cast<int32_t>(end - start);
        Stream->SetPosition(start);
        Stream->WriteBuffer(&length, 4);
        Stream->SetPosition(end);
    }
    // Fields are read in the order LayerSaveToStream writes them and the state goes to layer Index
    // as given; the image is read only when the flag is nonzero. layerLoads counts calls so tests
    // can see how many records were applied.
    void LayerLoadFromStream(int Index, classlib::TStream* Stream) override
    {
        int32_t length = 0, flag = 0;
        uint8_t id[16];
        Stream->ReadBuffer(&length, 4);
        Stream->ReadBuffer(id, 16);
        Stream->ReadBuffer(&layers[Index].State, 4);
        Stream->ReadBuffer(&flag, 4);
        if (flag)
            LoadRawFromStream(*layers[Index].Image, nullptr, 0, Stream);
        ++layerLoads;
    }
    // The layout is a count followed by each layer's State in list order; Coding is recorded in
    // lastCoding for tests.
    void LayersSaveToStream(classlib::TStream* Stream, int Coding) override
    {
        lastCoding = Coding;
        const int32_t count = GetLayersCount();
        Stream->WriteBuffer(&count, 4);
        for (auto& l : layers)
            Stream->WriteBuffer(&l.State, 4);
    }
    // Only as many states are read as the view has layers: with a count of 3 and 2 layers, 2
    // states are read and the third is left in the stream. The call always reports success.
    bool LayersLoadFromStream(classlib::TStream* Stream) override
    {
        int32_t count = 0;
        Stream->ReadBuffer(&count, 4);
        for (int i = 0; i < count && i < GetLayersCount(); ++i)
            Stream->ReadBuffer(&layers[i].State, 4);
        ++layersFileLoads;
        return true;
    }

    // The vector objects stand as the 4 bytes of objectsState.
    void SaveToStreamPxV(classlib::TStream* Stream) override { Stream->WriteBuffer(&objectsState, 4); }
    // objectLoadFailure 1: the load refuses the data (false), 2: it raises;
    // either way the objects' state is left as it was.
    bool LoadFromStreamPxV(classlib::TStream* Stream) override
    {
        // Both failure modes act before anything is read, so objectsState keeps its value and the
        // stream does not advance.
        if (objectLoadFailure == 1)
            return false;
        if (objectLoadFailure == 2)
            throw classlib::EReadError(L"objects unreadable");
        Stream->ReadBuffer(&objectsState, 4);
        return true;
    }
    // The layout is objectsState followed by exactly what LayersSaveToStream writes.
    void SaveToStreamAll(classlib::TStream* Stream, int Coding) override
    {
        lastCoding = Coding;
        Stream->WriteBuffer(&objectsState, 4);
        LayersSaveToStream(Stream, Coding);
    }
    // Reading mirrors SaveToStreamAll, and the result is that of the layers part.
    bool LoadFromStreamAll(classlib::TStream* Stream) override
    {
        Stream->ReadBuffer(&objectsState, 4);
        return LayersLoadFromStream(Stream);
    }

    std::vector<Layer> layers;
    int current = 0;
    // When set, the view offers this TBitmap and no TPxBitmap.
    classlib::TBitmap* vcl = nullptr;
    TPxMask mask;
    bool selected = false;
    std::vector<POINT> polygon;
    int32_t selectionState = 0;
    // -1 until a selection has been loaded.
    int lastSelectionMode = -1;
    int32_t objectsState = 0;
    // 0 lets LoadFromStreamPxV read normally.
    int objectLoadFailure = 0;
    int lastCoding = 0;
    classlib::TColor background = 0;
    int updates = 0;
    int imageChanges = 0;
    int layerLoads = 0;
    int layersFileLoads = 0;

private:
    bool vect_;
    int nextId_ = 1;
    intptr_t nextHandle_ = 0;
    // Pairs of a handle and its handler, in registration order.
    std::vector<std::pair<intptr_t, TPxProcBitmapChangeEvent>> handlers_;
};

}  // namespace procfake
