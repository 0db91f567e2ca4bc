/*
 * Picks the status text for a wait behind memory held outside the build, and tells the host when
 * such a wait begins, lasts or ends. Look keeps the wait's start and the last state and text
 * reported, so the host hears only changes.
 */
#include "app/MemoryWait.h"

#include "app/ReadMemory.h"
#include "app/Translations.h"

namespace album {

std::wstring OutsideMemoryWaitText(const TReadMemory& Budget, const TTranslation& Texts)
{
    // The holders a window stands for, each with the text that names it.
    struct TNamed {
        TReadHolder Holder;
        const wchar_t* Key;
    };
    static constexpr TNamed kNamed[] = {
        {TReadHolder::EnlargedPreview, L"msgMemoryWaitPreview"},
        {TReadHolder::SmallPreview, L"msgMemoryWaitSmallPreview"},
    };
    // When no holder holds anything, this text stays. On a tie the earlier entry wins, since only
    // a strictly larger amount replaces it.
    const wchar_t* key = L"msgMemoryWaitOutside";
    int64_t most = 0;
    for (const TNamed& named : kNamed) {
        const int64_t held = Budget.HeldBy(named.Holder);
        if (held > most) {
            most = held;
            key = named.Key;
        }
    }
    return Texts.Text(std::wstring(key));
}

void TOutsideMemoryWaitTeller::Look(bool Waits)
{
    const ULONGLONG now = ::GetTickCount64();
    if (!Waits)
        since_ = 0;
    else if (since_ == 0)
        since_ = now;
    // Example: a wait first seen at 1000 ms stays Begun until a Look at 1500 ms or later.
    const TOutsideMemoryWait state = !Waits                       ? TOutsideMemoryWait::None
                                     : now - since_ >= kToldAfterMs ? TOutsideMemoryWait::Told
                                                                    : TOutsideMemoryWait::Begun;
    if (state != state_) {
        state_ = state;
        host_.MemoryWaitOutside(state);
    }
    const std::wstring text =
        state == TOutsideMemoryWait::Told ? OutsideMemoryWaitText(TReadMemory::Process(), texts_) : std::wstring();
    // With a cancel asked for, told_ stays unchanged, so a later Look without one still sets the
    // text.
    if (text == told_ || host_.CancelRequested == 1) return;
    told_ = text;
    host_.SetStatusText(text.empty() ? texts_.Text(std::wstring(L"msgESC")) : text);
}

}  // namespace album
