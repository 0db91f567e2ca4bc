/*
 * Turns a refusal reason into the sentence an EMetafileRefused carries as its message; each named
 * kind gets its own wording, and Damaged, None or any other value falls to the default.
 */
#include "classlib/MetafileRefusal.h"

namespace classlib {

std::wstring MetafileRefusalText(TMetafileRefusal Why)
{
    switch (Why) {
    case TMetafileRefusal::TooLarge: return L"Metafile is too large to draw";
    case TMetafileRefusal::TooComplex: return L"Metafile is too complex to draw";
    case TMetafileRefusal::Unsupported: return L"Metafile holds records that cannot be drawn";
    case TMetafileRefusal::Stopped: return L"Metafile reading was stopped";
    case TMetafileRefusal::OverBudget: return L"Metafile needs more memory than loading may take";
    default: return L"Metafile is not valid";
    }
}

}  // namespace classlib
