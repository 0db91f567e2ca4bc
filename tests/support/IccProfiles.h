// Small ICC colour profiles (version 2.1) made in memory for the tests: a
// header, a tag table and the tags given, each tag's data padded to four
// bytes. The tag makers give the data of the common tag types.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

using TIccBytes = std::vector<uint8_t>;

inline void IccPut32(TIccBytes& Bytes, uint32_t Value)
{
    for (int shift = 24; shift >= 0; shift -= 8) Bytes.push_back(static_cast<uint8_t>(Value >> shift));
}

inline void IccPut16(TIccBytes& Bytes, uint32_t Value)
{
    Bytes.push_back(static_cast<uint8_t>(Value >> 8));
    Bytes.push_back(static_cast<uint8_t>(Value));
}

inline void IccPutSig(TIccBytes& Bytes, const char* Signature) { Bytes.insert(Bytes.end(), Signature, Signature + 4); }

// A signed 15.16 fixed-point number.
inline void IccPutS15(TIccBytes& Bytes, double Value)
{
    IccPut32(Bytes, static_cast<uint32_t>(static_cast<int32_t>(std::lround(Value * 65536))));
}

// The connection space's white (D50).
inline constexpr double kIccD50[3] = {0.9642, 1.0, 0.8249};

inline TIccBytes IccXYZ(double X, double Y, double Z)
{
    TIccBytes b;
    IccPutSig(b, "XYZ ");
    IccPut32(b, 0);
    IccPutS15(b, X);
    IccPutS15(b, Y);
    IccPutS15(b, Z);
    return b;
}

// A "curv" tone curve: no point the identity, one point a gamma (8.8), more
// a table.
inline TIccBytes IccCurve(const std::vector<uint16_t>& Points)
{
    TIccBytes b;
    IccPutSig(b, "curv");
    IccPut32(b, 0);
    IccPut32(b, static_cast<uint32_t>(Points.size()));
    for (const uint16_t p : Points) IccPut16(b, p);
    return b;
}

inline TIccBytes IccGamma(double Gamma) { return IccCurve({static_cast<uint16_t>(std::lround(Gamma * 256))}); }

inline TIccBytes IccDesc(const std::string& Text)
{
    TIccBytes b;
    IccPutSig(b, "desc");
    IccPut32(b, 0);
    IccPut32(b, static_cast<uint32_t>(Text.size() + 1));
    b.insert(b.end(), Text.begin(), Text.end());
    b.push_back(0);
    b.resize(b.size() + 8 + 3 + 67, 0);  // no Unicode nor ScriptCode text
    return b;
}

// A "mft2" table: identity matrix, input and output curves of two points,
// a grid of GridPoints per input whose entries (Outputs values each, 0 ..
// 65535, the first input varying slowest) are Grid.
inline TIccBytes IccLut16(int Inputs, int Outputs, int GridPoints, const std::vector<double>& Grid)
{
    TIccBytes b;
    IccPutSig(b, "mft2");
    IccPut32(b, 0);
    b.push_back(static_cast<uint8_t>(Inputs));
    b.push_back(static_cast<uint8_t>(Outputs));
    b.push_back(static_cast<uint8_t>(GridPoints));
    b.push_back(0);
    for (int i = 0; i < 9; ++i) IccPutS15(b, i % 4 == 0 ? 1.0 : 0.0);
    IccPut16(b, 2);
    IccPut16(b, 2);
    for (int i = 0; i < Inputs; ++i) IccPut16(b, 0), IccPut16(b, 65535);
    for (const double v : Grid) IccPut16(b, static_cast<uint32_t>(std::lround(std::fmin(65535.0, std::fmax(0.0, v)))));
    for (int i = 0; i < Outputs; ++i) IccPut16(b, 0), IccPut16(b, 65535);
    return b;
}

// A grid of GridPoints per input (Inputs of them) whose every point gets
// Outputs values from Value (the point's inputs as fractions 0 .. 1, the
// values 0 .. 65535).
template <class F>
std::vector<double> IccGrid(int Inputs, int GridPoints, F Value)
{
    std::vector<double> grid;
    std::size_t points = 1;
    for (int i = 0; i < Inputs; ++i) points *= static_cast<std::size_t>(GridPoints);
    for (std::size_t n = 0; n < points; ++n) {
        std::vector<double> at(static_cast<std::size_t>(Inputs));
        std::size_t rest = n;
        for (int i = Inputs - 1; i >= 0; --i) {
            at[static_cast<std::size_t>(i)] = static_cast<double>(rest % GridPoints) / (GridPoints - 1);
            rest /= static_cast<std::size_t>(GridPoints);
        }
        for (const double v : Value(at)) grid.push_back(v);
    }
    return grid;
}

// ---- multi-process-element tags ("mpet") and their elements, whose
// tables are of 32-bit floats

// An element's header: its signature, a reserved word, its inputs and
// outputs.
inline TIccBytes IccElementHead(const char* Signature, int Inputs, int Outputs)
{
    TIccBytes b;
    IccPutSig(b, Signature);
    IccPut32(b, 0);
    IccPut16(b, static_cast<uint32_t>(Inputs));
    IccPut16(b, static_cast<uint32_t>(Outputs));
    return b;
}

// Appends a position table of Parts (an offset from the start of B and a
// size each), then the parts one after another.
inline void IccPutPlaced(TIccBytes& B, const std::vector<TIccBytes>& Parts)
{
    uint32_t at = static_cast<uint32_t>(B.size() + 8 * Parts.size());
    for (const TIccBytes& p : Parts) {
        IccPut32(B, at);
        IccPut32(B, static_cast<uint32_t>(p.size()));
        at += static_cast<uint32_t>(p.size());
    }
    for (const TIccBytes& p : Parts) B.insert(B.end(), p.begin(), p.end());
}

// A grid element ("clut") of Points per input and Outputs values a point,
// followed by Data bytes of its values (zero), however many it states.
inline TIccBytes IccClutElement(const std::vector<uint8_t>& Points, int Outputs, std::size_t Data)
{
    TIccBytes b = IccElementHead("clut", static_cast<int>(Points.size()), Outputs);
    b.insert(b.end(), Points.begin(), Points.end());
    b.resize(12 + 16 + Data, 0);
    return b;
}

// A matrix element ("matf"): Inputs x Outputs factors and Outputs offsets.
inline TIccBytes IccMatrixElement(int Inputs, int Outputs)
{
    TIccBytes b = IccElementHead("matf", Inputs, Outputs);
    b.resize(b.size() + 4 * static_cast<std::size_t>((Inputs + 1) * Outputs), 0);
    return b;
}

// A segmented curve ("curf") of one sampled segment ("samf") that states
// Values values and holds Held of them (a single segment has no break
// points).
inline TIccBytes IccSampledCurve(uint32_t Values, uint32_t Held)
{
    TIccBytes b;
    IccPutSig(b, "curf");
    IccPut32(b, 0);
    IccPut16(b, 1);
    IccPut16(b, 0);
    IccPutSig(b, "samf");
    IccPut32(b, 0);
    IccPut32(b, Values);
    b.resize(b.size() + 4 * static_cast<std::size_t>(Held), 0);
    return b;
}

// A curve set element ("cvst") of one curve per channel, each placed
// after the positions.
inline TIccBytes IccCurveSetElement(const std::vector<TIccBytes>& Curves)
{
    const int channels = static_cast<int>(Curves.size());
    TIccBytes b = IccElementHead("cvst", channels, channels);
    IccPutPlaced(b, Curves);
    return b;
}

// A multi-process-element tag of Inputs and Outputs channels holding
// Elements in their order, each placed where its position says.
inline TIccBytes IccProcessElements(int Inputs, int Outputs, const std::vector<TIccBytes>& Elements)
{
    TIccBytes b;
    IccPutSig(b, "mpet");
    IccPut32(b, 0);
    IccPut16(b, static_cast<uint32_t>(Inputs));
    IccPut16(b, static_cast<uint32_t>(Outputs));
    IccPut32(b, static_cast<uint32_t>(Elements.size()));
    IccPutPlaced(b, Elements);
    return b;
}

struct TIccTag {
    const char* Signature;
    TIccBytes Data;
};

// A whole profile of Class, colour Space and Connection space (four
// characters each) holding Tags in their order.
inline TIccBytes IccProfile(const char* Class, const char* Space, const char* Connection,
                            const std::vector<TIccTag>& Tags)
{
    TIccBytes table, data;
    const uint32_t first = static_cast<uint32_t>(128 + 4 + 12 * Tags.size());
    for (const TIccTag& tag : Tags) {
        IccPutSig(table, tag.Signature);
        IccPut32(table, first + static_cast<uint32_t>(data.size()));
        IccPut32(table, static_cast<uint32_t>(tag.Data.size()));
        data.insert(data.end(), tag.Data.begin(), tag.Data.end());
        data.resize((data.size() + 3) / 4 * 4, 0);
    }
    TIccBytes b;
    IccPut32(b, first + static_cast<uint32_t>(data.size()));
    IccPut32(b, 0);
    IccPut32(b, 0x02100000);
    IccPutSig(b, Class);
    IccPutSig(b, Space);
    IccPutSig(b, Connection);
    for (const uint32_t v : {2024u, 1u, 1u, 0u, 0u, 0u}) IccPut16(b, v);
    IccPutSig(b, "acsp");
    b.resize(68, 0);
    IccPutS15(b, kIccD50[0]);
    IccPutS15(b, kIccD50[1]);
    IccPutS15(b, kIccD50[2]);
    b.resize(128, 0);
    IccPut32(b, static_cast<uint32_t>(Tags.size()));
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace testsupport
