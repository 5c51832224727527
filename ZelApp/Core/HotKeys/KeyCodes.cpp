/*
 * Translates between stored virtual key codes and X11 key codes by a linear search over two
 * constant lists of virtual-to-kernel pairs, adding or removing the fixed X11 offset. A virtual
 * code found in neither list has no X11 code. In each direction the first matching pair wins.
 */
#include "ZelApp/Core/HotKeys/KeyCodes.h"

#include <array>
#include <span>
#include <utility>

namespace zel::keyCodes {
namespace {

// Virtual key code → kernel input code, one physical key each.
constexpr std::array<std::pair<uint32_t, uint16_t>, 101> table = {{
    {0, 30},    {1, 31},    {2, 32},    {3, 33},    {4, 35},    {5, 34},    {6, 44},    {7, 45},    {8, 46},
    {9, 47},    {10, 86},   {11, 48},   {12, 16},   {13, 17},   {14, 18},   {15, 19},   {16, 21},   {17, 20},
    {18, 2},    {19, 3},    {20, 4},    {21, 5},    {22, 7},    {23, 6},    {24, 13},   {25, 10},   {26, 8},
    {27, 12},   {28, 9},    {29, 11},   {30, 27},   {31, 24},   {32, 22},   {33, 26},   {34, 23},   {35, 25},
    {36, 28},   {37, 38},   {38, 36},   {39, 40},   {40, 37},   {41, 39},   {42, 43},   {43, 51},   {44, 53},
    {45, 49},   {46, 50},   {47, 52},   {48, 15},   {49, 57},   {50, 41},   {51, 14},   {53, 1},    {54, 126},
    {55, 125},  {56, 42},   {57, 58},   {58, 56},   {59, 29},   {60, 54},   {61, 100},  {62, 97},   {65, 83},
    {67, 55},   {69, 78},   {71, 69},   {75, 98},   {76, 96},   {78, 74},   {81, 117},  {82, 82},   {83, 79},
    {84, 80},   {85, 81},   {86, 75},   {87, 76},   {88, 77},   {89, 71},   {91, 72},   {92, 73},   {96, 63},
    {97, 64},   {98, 65},   {99, 61},   {100, 66},  {101, 67},  {103, 87},  {105, 183}, {107, 184}, {109, 68},
    {111, 88},  {113, 185}, {114, 110}, {115, 102}, {116, 104}, {117, 111}, {118, 62},  {119, 107}, {120, 60},
    {121, 109}, {122, 59},
}};
// Arrow keys, kept apart for readability.
constexpr std::array<std::pair<uint32_t, uint16_t>, 4> arrows = {{{123, 105}, {124, 106}, {125, 108}, {126, 103}}};

// Under the evdev model an X11 key code is the kernel code plus this offset.
constexpr uint16_t x11Offset = 8;

}  // namespace

// A match whose kernel code plus offset exceeds 255 is skipped, because X11 key codes fit in one
// byte.
std::optional<uint8_t> x11FromVirtual(uint32_t virtualKeyCode) {
    for (const auto& list : {std::span<const std::pair<uint32_t, uint16_t>>(table),
                             std::span<const std::pair<uint32_t, uint16_t>>(arrows)}) {
        for (const auto& [v, kernel] : list)
            if (v == virtualKeyCode && kernel + x11Offset <= 255) return static_cast<uint8_t>(kernel + x11Offset);
    }
    return std::nullopt;
}

std::optional<uint32_t> virtualFromX11(uint8_t x11KeyCode) {
    // X11 codes below the offset have no kernel counterpart. For example, X11 code 38 becomes
    // kernel code 30 before the search.
    if (x11KeyCode < x11Offset) return std::nullopt;
    const uint16_t kernel = x11KeyCode - x11Offset;
    // This returns the first virtual code that carries the kernel code. A round trip back to the
    // same virtual code therefore holds only while each kernel code appears once across both
    // lists.
    for (const auto& list : {std::span<const std::pair<uint32_t, uint16_t>>(table),
                             std::span<const std::pair<uint32_t, uint16_t>>(arrows)}) {
        for (const auto& [v, k] : list)
            if (k == kernel) return v;
    }
    return std::nullopt;
}

}  // namespace zel::keyCodes
