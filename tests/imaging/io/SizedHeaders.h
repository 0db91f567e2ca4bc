// Pictures of a chosen size built in code from their headers alone, over a
// few bytes of data: enough for a reader to judge the size the header states
// without anything of that size being made. Little- and big-endian fields
// as each format stores them.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace sizedheaders {

inline void Le(std::string& B, uint32_t V, int Bytes)
{
    for (int i = 0; i < Bytes; ++i) B.push_back(static_cast<char>(V >> (8 * i)));
}

inline void Be(std::string& B, uint32_t V)
{
    for (int shift = 24; shift >= 0; shift -= 8) B.push_back(static_cast<char>(V >> shift));
}

// A run-length BMP of Side x Side pixels at 8 bits (two colours) whose data
// end the picture at once.
inline std::string RleBmp(uint32_t Side)
{
    std::string b = "BM";
    Le(b, 14 + 40 + 8 + 2, 4);
    Le(b, 0, 4);
    Le(b, 14 + 40 + 8, 4);
    for (uint32_t v : {40u, Side, Side}) Le(b, v, 4);
    Le(b, 1, 2);   // planes
    Le(b, 8, 2);   // bits
    Le(b, 1, 4);   // run-length, 8 bits
    Le(b, 2, 4);   // data bytes
    Le(b, 0, 4);
    Le(b, 0, 4);
    Le(b, 2, 4);   // colours used
    Le(b, 0, 4);
    Le(b, 0, 4);            // black
    Le(b, 0x00FFFFFF, 4);   // white
    b += std::string("\x00\x01", 2);  // end of the picture
    return b;
}

inline void PngChunk(std::string& B, const char* Type, const std::string& Data)
{
    Be(B, static_cast<uint32_t>(Data.size()));
    const std::string typed = std::string(Type, 4) + Data;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : typed) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    B += typed;
    Be(B, ~crc);
}

// An 8-bit grey PNG of Side x Side pixels over an empty deflate stream.
inline std::string GreyPng(uint32_t Side)
{
    std::string b = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Be(ihdr, Side);
    Be(ihdr, Side);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    PngChunk(b, "IHDR", ihdr);
    PngChunk(b, "IDAT", std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    PngChunk(b, "IEND", "");
    return b;
}

// A grey 8-bit TIFF of Side x Side pixels in one strip of a few bytes.
inline std::string GreyTiff(uint32_t Side)
{
    std::string b = "II*";
    b.push_back('\0');
    Le(b, 8, 4);
    const uint32_t entries[][3] = {{256, 4, Side}, {257, 4, Side}, {258, 3, 8},    {259, 3, 1},
                                   {262, 3, 1},    {273, 4, 0},    {277, 3, 1},    {278, 4, Side},
                                   {279, 4, 16}};
    const uint32_t count = static_cast<uint32_t>(std::size(entries));
    const uint32_t data = 8 + 2 + 12 * count + 4;
    Le(b, count, 2);
    for (const auto& e : entries) {
        Le(b, e[0], 2);
        Le(b, e[1], 2);
        Le(b, 1, 4);
        Le(b, e[0] == 273 ? data : e[2], 4);
    }
    Le(b, 0, 4);
    return b + std::string(16, '\x40');
}

// A run-length PCX of Side x Side pixels in three 8-bit planes over a few
// bytes of data.
inline std::string RgbPcx(uint32_t Side)
{
    std::string b = {10, 5, 1, 8};
    for (uint32_t v : {0u, 0u, Side - 1, Side - 1, 96u, 96u}) Le(b, v, 2);
    b += std::string(48, '\0');
    b.push_back('\0');
    b.push_back(3);                     // planes
    Le(b, Side + (Side & 1), 2);        // bytes a plane's row
    Le(b, 1, 2);                        // colour
    b += std::string(128 - b.size(), '\0');
    return b + std::string("\xC1\x10\xC1\x20", 4);
}

// A binary PPM of Side x Side pixels over a few bytes of samples.
inline std::string RgbPpm(uint32_t Side)
{
    return "P6\n" + std::to_string(Side) + " " + std::to_string(Side) + "\n255\n" + std::string(30, '\x40');
}

// An 8-bit RGB PSD of Side x Side pixels, its merged image run-length coded:
// with DataBytes bytes of rows after the row counts (each row's count states
// its share), or none. The bytes are no real rows: a size past the caps is
// refused before any row is decoded, and too few bytes before allocating.
inline std::string RgbPsd(uint32_t Side, uint32_t DataBytes)
{
    std::string b = "8BPS";
    b += std::string("\x00\x01", 2) + std::string(6, '\0');
    b += std::string("\x00\x03", 2);  // channels
    Be(b, Side);
    Be(b, Side);
    b += std::string("\x00\x08\x00\x03", 4);  // depth 8, RGB
    b += std::string(12, '\0');                   // no colour data, resources or layers
    b += std::string("\x00\x01", 2);            // run-length rows
    const uint32_t rows = 3 * Side, count = DataBytes / rows;
    for (uint32_t r = 0; r < rows; ++r) {
        b += char(count >> 8);
        b += char(count & 0xFF);
    }
    return b + std::string(DataBytes, '\x80');
}

}  // namespace sizedheaders
