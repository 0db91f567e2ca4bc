// Why the class library refuses a metafile, so that a program can tell the
// user in words that fit: the file contradicts itself (damaged), it would
// cost the player more than a picture of its size should (too large: a
// shape, pen, glyph or bitmap far larger than the picture; too complex: a
// filled shape whose edges keep the filler busy), or it is a sound form the
// system does not draw the same way twice (unsupported); or the caller's
// stop request ended the work (stopped: nothing is said of the file); or
// the memory the load would make is more than the caller's charge lets it
// take (over budget: MetafileMemory.h).
//
// EMetafileRefused is an EInvalidGraphic, so callers that catch those need
// not know it. No state; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/Exceptions.h"

namespace classlib {

enum class TMetafileRefusal : uint8_t { None, Damaged, TooLarge, TooComplex, Unsupported, Stopped, OverBudget };

// A caller's stop request, asked between records by the walks that may take
// long (true: stop). Empty asks nothing. It runs on the walking thread and
// typically reads a flag another thread sets.
using TMetafileStop = std::function<bool()>;

// The message of a refusal: "Metafile is not valid" for a damaged one (and
// for None), else a sentence naming the kind.
std::wstring MetafileRefusalText(TMetafileRefusal Why);

class EMetafileRefused : public EInvalidGraphic {
public:
    explicit EMetafileRefused(TMetafileRefusal Why) : EInvalidGraphic(MetafileRefusalText(Why)), Reason(Why) {}
    TMetafileRefusal Reason;
};

}  // namespace classlib
