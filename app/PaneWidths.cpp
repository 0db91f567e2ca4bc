#include "app/PaneWidths.h"

#include <algorithm>
#include <vector>

namespace album {

namespace {

// Total split among the panes Which in proportion to Weights (indexed by
// pane): each gets the floor of its share, and the pixels the floors leave
// go one each, in pane order, to panes of a weight above what they got
// (Capped: the share may not pass the weight) or of any weight.
TPaneWidths Apportion(int Total, const std::vector<int>& Which, const TPaneWidths& Weights, bool Capped)
{
    TPaneWidths parts{};
    long long sum = 0;
    for (int i : Which) sum += std::max(Weights[i], 0);
    if (Which.empty() || Total <= 0) return parts;
    int given = 0;
    for (int i : Which) {
        parts[i] = sum > 0 ? static_cast<int>(static_cast<long long>(Total) * std::max(Weights[i], 0) / sum)
                           : Total / static_cast<int>(Which.size());
        given += parts[i];
    }
    for (bool any = true; given < Total && any;) {
        any = false;
        for (int i : Which) {
            if (given == Total) break;
            if (Capped && parts[i] >= Weights[i]) continue;
            ++parts[i];
            ++given;
            any = true;
        }
    }
    return parts;
}

// Takes Excess pixels from the panes Which of Widths, each giving in
// proportion to what it has above its Floor (never more).
void Reduce(TPaneWidths& Widths, const std::vector<int>& Which, const TPaneWidths& Floor, int Excess)
{
    TPaneWidths above{};
    for (int i : Which) above[i] = std::max(Widths[i] - Floor[i], 0);
    const TPaneWidths cuts = Apportion(Excess, Which, above, true);
    for (int i : Which) Widths[i] -= cuts[i];
}

// Gives Extra pixels to the panes Which of Widths in proportion to their
// widths.
void Grow(TPaneWidths& Widths, const std::vector<int>& Which, int Extra)
{
    const TPaneWidths adds = Apportion(Extra, Which, Widths, false);
    for (int i : Which) Widths[i] += adds[i];
}

int SumOf(const TPaneWidths& Widths, const std::vector<int>& Which)
{
    int sum = 0;
    for (int i : Which) sum += Widths[i];
    return sum;
}

}  // namespace

TPaneWidths SharePaneWidths(const TPaneWidths& Now, int Room, const TPaneNeeds& Needs, const TPanePins& Pinned)
{
    Room = std::max(Room, 0);
    TPaneWidths least{}, want{};
    for (int i = 0; i < pnCount; ++i) {
        least[i] = std::max(Needs.Least[i], 0);
        want[i] = std::max(Needs.Want[i], least[i]);
    }
    std::vector<int> all, pinned, free;
    for (int i = 0; i < pnCount; ++i) {
        all.push_back(i);
        (Pinned[i] ? pinned : free).push_back(i);
    }
    if (SumOf(least, all) > Room) return Apportion(Room, all, least, false);

    // The panes the user sized keep their widths as far as the others keep
    // their least.
    TPaneWidths widths{};
    for (int i : pinned) widths[i] = std::max(Now[i], least[i]);
    const int pinnedRoom = Room - SumOf(least, free);
    if (SumOf(widths, pinned) > pinnedRoom) Reduce(widths, pinned, least, SumOf(widths, pinned) - pinnedRoom);
    const int rest = Room - SumOf(widths, pinned);
    if (free.empty()) {
        Grow(widths, pinned, rest);
        return widths;
    }

    // The others' floors: their wants when these fit, else the same part of
    // the way from least to want for each.
    TPaneWidths floor = want;
    const int leastFree = SumOf(least, free), wantFree = SumOf(want, free);
    if (wantFree > rest)
        for (int i : free)
            floor[i] = least[i] + static_cast<int>(static_cast<long long>(want[i] - least[i]) * (rest - leastFree) /
                                                   (wantFree - leastFree));
    for (int i : free) widths[i] = std::max(Now[i], floor[i]);
    const int sum = SumOf(widths, free);
    if (sum > rest)
        Reduce(widths, free, floor, sum - rest);
    else if (sum < rest)
        Grow(widths, free, rest - sum);
    return widths;
}

}  // namespace album
